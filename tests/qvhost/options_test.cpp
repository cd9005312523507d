// The command line: commands, options of run, --fail specifications, usage errors.
#include "qvhost/options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace qv::qvhost {
namespace {

// Passes argument lists to ParseCommandLine, and single --fail texts to ParseFault, then checks
// the Command or FaultSpec they fill. For input that must be refused it checks the exact error
// text. Plain tests cover the options, their defaults and the other commands; the tables of cases
// run through parameterized fixtures, one test for each row. Nothing here runs a lesson or loads a
// plug-in: paths and addresses are only text.
TEST(OptionsTest, RunTakesEveryOption) {
  Command command;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"run",
                                "lesson.qvs",
                                "--plugin",
                                "/p/libqvint.so",
                                "--windir=/w",
                                "--launch",
                                "http://h/a.htm?AICC_SID=1",
                                "--app-kind",
                                "Korim",
                                "--app-product",
                                "-",
                                "--app-version",
                                "4.1",
                                "--window-answer",
                                "-5",
                                "--auto-erase-answer",
                                "7",
                                "--fail",
                                "GetAppInfo:6=1",
                                "--fail",
                                "Allocate=1@1",
                                "--transcript",
                                "t.jsonl",
                                "--timeout",
                                "2.5",
                                "--server-profile",
                                "standard-hacp",
                                "--strict",
                                "--verbose"},
                               &command, &error))
      << error;
  // A reference into command, so the assignment of a fresh Command further down also changes what
  // it shows. Checks on the first parse must stay above that.
  const RunOptions& options = command.options;
  EXPECT_EQ(Command::Kind::kRun, command.kind);
  EXPECT_EQ("lesson.qvs", options.lesson);
  EXPECT_EQ("/p/libqvint.so", options.plugin);
  EXPECT_EQ("/w", options.windir.value_or(""));
  EXPECT_EQ("http://h/a.htm?AICC_SID=1", options.launch.value_or(""));
  // An optional within an optional: the outer one says whether the option was given, the inner one
  // holds the text or, for "-", nothing.
  EXPECT_EQ(std::optional<std::string>("Korim"), options.app_kind.value());
  ASSERT_TRUE(options.app_product.has_value());
  EXPECT_FALSE(options.app_product->has_value());  // "-": unavailable
  EXPECT_EQ(std::optional<std::string>("4.1"), options.app_version.value());
  // "-5" starts with a dash but follows an option that needs a value, so it is taken as that value
  // and not as an option.
  EXPECT_EQ(-5, options.window_answer);
  EXPECT_EQ(7, options.auto_erase_answer);
  // --fail may be repeated; the faults keep the order of the command line, so faults[0] is the
  // GetAppInfo one.
  ASSERT_EQ(2u, options.faults.size());
  EXPECT_EQ("GetAppInfo", options.faults[0].op);
  EXPECT_EQ("6", options.faults[0].name);
  // "GetAppInfo:6=1" has no "@" part, and a missing count is stored as -1. "Allocate=1@1" gives 1.
  EXPECT_EQ(-1, options.faults[0].count);
  EXPECT_EQ(1, options.faults[1].count);
  EXPECT_EQ("t.jsonl", options.transcript);
  EXPECT_DOUBLE_EQ(2.5, options.timeout_seconds);
  EXPECT_EQ("standard-hacp", options.server_profile.value_or(""));
  EXPECT_TRUE(options.strict);
  EXPECT_TRUE(options.verbose);
  // Starts over so that strict, set by the first parse, can't reach the check below. --param also
  // needs a command line of its own: kUsageErrors shows that it is refused beside --windir or a
  // Web launch.
  command = Command();
  ASSERT_TRUE(ParseCommandLine({"run", "lesson.qvs", "--param", "P.CMI"}, &command, &error))
      << error;
  EXPECT_EQ("P.CMI", command.options.param);
  EXPECT_FALSE(command.options.strict);
}

TEST(OptionsTest, DefaultsPassTheHostCheckAndKeepTheHostsItems) {
  Command command;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"run", "l.qvs"}, &command, &error));
  EXPECT_TRUE(command.options.plugin.empty());
  EXPECT_FALSE(command.options.windir);
  EXPECT_FALSE(command.options.launch);
  EXPECT_FALSE(command.options.server_profile) << "WIN.INI is left as it is";
  // The outer optional is empty when the option is absent, which differs from "-", where it is set
  // and the inner one is empty.
  EXPECT_FALSE(command.options.app_kind.has_value());
  EXPECT_EQ(1, command.options.window_answer);
  EXPECT_EQ(0, command.options.auto_erase_answer);
  EXPECT_DOUBLE_EQ(30, command.options.timeout_seconds);
}

// --server-profile takes the names that the plug-in tells apart, in any letter case as
// the plug-in reads them, and writes the value as given.
struct ServerProfileCase {
  // Becomes the end of the test's name. GoogleTest takes only letters, digits and underscores
  // there, hence "standard_hacp" beside the value "standard-hacp".
  const char* name;
  const char* value;
};

const ServerProfileCase kServerProfiles[] = {
    {"standard_hacp", "standard-hacp"},
    {"standard_hacp_capitals", "Standard-HACP"},
    {"standard_hacp_upper_case", "STANDARD-HACP"},
    {"default_profile", "default"},
    {"default_capitals", "Default"},
};

// GoogleTest finds this by argument-dependent look-up, so it must stay in the namespace of the
// struct. Without it a failure would show the raw bytes of two pointers.
void PrintTo(const ServerProfileCase& c, std::ostream* os) { *os << c.name; }

class ServerProfileOptionTest : public testing::TestWithParam<ServerProfileCase> {};

TEST_P(ServerProfileOptionTest, TakesTheNameAsThePluginDoes) {
  Command command;
  std::string error;
  ASSERT_TRUE(
      ParseCommandLine({"run", "a.qvs", "--server-profile", GetParam().value}, &command, &error))
      << error;
  // An option that was not stored reads as "(none)" and fails the comparison, where value() would
  // throw. The letter case must come back unchanged: "Standard-HACP" is not folded.
  EXPECT_EQ(GetParam().value, command.options.server_profile.value_or("(none)"));
}

// The generated names must differ within the suite, so a new row needs a name not used above.
INSTANTIATE_TEST_SUITE_P(All, ServerProfileOptionTest, testing::ValuesIn(kServerProfiles),
                         [](const auto& info) { return std::string(info.param.name); });

// One Command serves several parses here. It is replaced only where a value left by an earlier
// parse could make a check pass or fail wrongly.
TEST(OptionsTest, OtherCommands) {
  Command command;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"functions", "--plugin", "x.so"}, &command, &error));
  EXPECT_EQ(Command::Kind::kFunctions, command.kind);
  EXPECT_EQ("x.so", command.options.plugin);
  ASSERT_TRUE(ParseCommandLine({"--help"}, &command, &error));
  EXPECT_EQ(Command::Kind::kHelp, command.kind);
  ASSERT_TRUE(ParseCommandLine({"--version"}, &command, &error));
  EXPECT_EQ(Command::Kind::kVersion, command.kind);
  ASSERT_TRUE(ParseCommandLine({"functions", "--long"}, &command, &error));
  EXPECT_TRUE(command.options.long_listing);
  ASSERT_TRUE(ParseCommandLine({"help", "qvsettime"}, &command, &error));
  EXPECT_EQ(Command::Kind::kReference, command.kind);
  // The name is kept as typed; matching it to a function, whatever its case, is not done by the
  // parser.
  EXPECT_EQ("qvsettime", command.help_for);
  // help_for still holds "qvsettime" from the parse above. With a fresh Command the empty string
  // below is what a bare "help" gives.
  command = Command();
  ASSERT_TRUE(ParseCommandLine({"help"}, &command, &error));
  EXPECT_EQ(Command::Kind::kReference, command.kind);
  EXPECT_EQ("", command.help_for);
  // After a command, --help asks about that command: the kind becomes kHelp and help_for names it.
  // The reverse order, "--help run", is refused in kUsageErrors.
  ASSERT_TRUE(ParseCommandLine({"help", "--help"}, &command, &error));
  EXPECT_EQ(Command::Kind::kHelp, command.kind);
  EXPECT_EQ("help", command.help_for);
}

struct FaultCase {
  const char* name;
  const char* text;
  const char* op;
  // The part between the first colon and the "=" before the status; empty when the text has no
  // colon.
  const char* subject;
  int32_t status;
  // The number after "@", or -1 when there is none.
  int count;
};

// A name may itself hold "=", so the status follows the last one: "PostURL:Command=SignOn=12029@2"
// gives op PostURL, name "Command=SignOn", status 12029 and count 2. A status may be negative;
// -2147221500 still fits in 32 signed bits, whose lowest value is -2147483648.
const FaultCase kFaults[] = {
    {"variable", "GetVariable:WindowHandle=-5", "GetVariable", "WindowHandle", -5, -1},
    {"set_variable", "SetVariable:QVInternalAICCPData=2", "SetVariable", "QVInternalAICCPData", 2,
     -1},
    {"every_call", "StringToValue=3", "StringToValue", "", 3, -1},
    {"app_info_item", "GetAppInfo:6=1", "GetAppInfo", "6", 1, -1},
    {"counted", "Allocate=1@1", "Allocate", "", 1, 1},
    {"post", "PostURL=12029", "PostURL", "", 12029, -1},
    {"name_holding_equals", "PostURL:Command=SignOn=12029@2", "PostURL", "Command=SignOn", 12029,
     2},
    {"hresult_status", "DllGetInterface=-2147221500", "DllGetInterface", "", -2147221500, -1},
};

class FaultSpecTest : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultSpecTest, Parses) {
  FaultSpec fault;
  std::string error;
  // An ASSERT, since after a refused text the fields compared below would mean nothing.
  ASSERT_TRUE(ParseFault(GetParam().text, &fault, &error)) << error;
  EXPECT_EQ(GetParam().op, fault.op);
  EXPECT_EQ(GetParam().subject, fault.name);
  EXPECT_EQ(GetParam().status, fault.status);
  EXPECT_EQ(GetParam().count, fault.count);
}

INSTANTIATE_TEST_SUITE_P(Specs, FaultSpecTest, testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

struct UsageCase {
  const char* name;
  // The arguments without the program's name, as the first one is read as the command. An empty
  // list is therefore the case of no command at all.
  std::vector<std::string> args;
  // The whole message, compared word for word, so a change of wording in the parser needs the same
  // change here.
  const char* error;
};

// Several rows sit on an edge. 4294967296 is 2 to the power 32, far above 2147483647, the largest
// signed 32-bit value. "5s" starts with a number but must be one to its end. "--strict=yes" is
// refused because a flag takes no value, and the message leaves the "=yes" out.
// "--server-profile=" does give a value, an empty one, so the message is about the allowed names
// and not about a missing value.
const UsageCase kUsageErrors[] = {
    {"nothing", {}, "no command given"},
    {"unknown_command", {"play", "x.qvs"}, "unknown command play"},
    {"run_without_lesson", {"run"}, "run needs a lesson script"},
    {"two_lessons", {"run", "a.qvs", "b.qvs"}, "unexpected argument b.qvs"},
    {"unknown_option", {"run", "a.qvs", "--loud"}, "unknown option --loud"},
    {"flag_with_value", {"run", "a.qvs", "--strict=yes"}, "unknown option --strict"},
    {"long_for_run", {"run", "a.qvs", "--long"}, "unknown option --long"},
    {"run_flag_for_functions", {"functions", "--strict"}, "unknown option --strict for functions"},
    {"param_with_windir",
     {"run", "a.qvs", "--param", "P.CMI", "--windir", "/w"},
     "--param makes a fresh Windows directory: it goes without --windir"},
    {"param_for_web",
     {"run", "a.qvs", "--param", "P.CMI", "--launch", "http://127.0.0.1/?AICC_SID=1"},
     "--param is for a LAN run: a Web run (--launch http...) takes its data from the server"},
    {"help_of_two", {"help", "QVSetTime", "QVSetScore"}, "help takes one function name at most"},
    {"missing_value", {"run", "a.qvs", "--plugin"}, "--plugin needs a value"},
    {"run_option_for_functions",
     {"functions", "--windir", "/w"},
     "unknown option --windir for functions"},
    {"lesson_for_functions", {"functions", "a.qvs"}, "unexpected argument a.qvs"},
    {"bad_answer",
     {"run", "a.qvs", "--window-answer", "yes"},
     "--window-answer must be a 32-bit integer: yes"},
    {"answer_too_big",
     {"run", "a.qvs", "--auto-erase-answer", "4294967296"},
     "--auto-erase-answer must be a 32-bit integer: 4294967296"},
    {"zero_timeout",
     {"run", "a.qvs", "--timeout", "0"},
     "--timeout must be a number of seconds above 0: 0"},
    {"bad_timeout",
     {"run", "a.qvs", "--timeout", "5s"},
     "--timeout must be a number of seconds above 0: 5s"},
    {"fail_without_status",
     {"run", "a.qvs", "--fail", "GetVariable"},
     "bad --fail GetVariable: expected OP[:NAME]=STATUS[@COUNT]"},
    {"fail_unknown_operation",
     {"run", "a.qvs", "--fail", "Explode=1"},
     "bad --fail Explode=1: unknown operation Explode"},
    {"fail_bad_status",
     {"run", "a.qvs", "--fail", "EvalExpression=seven"},
     "bad --fail EvalExpression=seven: the status must be a 32-bit integer"},
    {"fail_zero_count",
     {"run", "a.qvs", "--fail", "Allocate=1@0"},
     "bad --fail Allocate=1@0: the count must be a positive integer"},
    {"unknown_server_profile",
     {"run", "a.qvs", "--server-profile", "standard-hacp-2"},
     "--server-profile must be default or standard-hacp: standard-hacp-2"},
    {"server_profile_prefix",
     {"run", "a.qvs", "--server-profile", "standard"},
     "--server-profile must be default or standard-hacp: standard"},
    {"empty_server_profile",
     {"run", "a.qvs", "--server-profile="},
     "--server-profile must be default or standard-hacp: "},
    {"help_with_arguments", {"--help", "run"}, "--help takes no arguments"},
};

class UsageErrorTest : public testing::TestWithParam<UsageCase> {};

// Only the return value and the message are checked; what a refused command line leaves in command
// is not laid down here.
TEST_P(UsageErrorTest, SaysWhatIsWrong) {
  Command command;
  std::string error;
  EXPECT_FALSE(ParseCommandLine(GetParam().args, &command, &error));
  EXPECT_EQ(GetParam().error, error);
}

INSTANTIATE_TEST_SUITE_P(Errors, UsageErrorTest, testing::ValuesIn(kUsageErrors),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::qvhost
