// The qvhost program as a lesson developer runs it: exit statuses, the errors that
// stop a run before anything is called, what the screen shows, and the POSTs it sends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "scenarios/qvhost_harness.h"
#include "scenarios/scenario_files.h"

namespace {

using namespace qvhost_test;

// Base fixture for the tests here. GoogleTest builds a new fixture object for each test, so a test
// gets its own directory, which holds the lesson, PARAM.CMI and any transcript it asks for.
// QVHOST_PROGRAM is run as a separate process, so a test sees its exit status, its two output
// streams and the files it leaves.
class QvhostTest : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test body. With an empty path,
  // lesson() would be the relative name "lesson.qvs" and would land in whatever directory the
  // tests were started from.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  // Writes `script` as lesson.qvs and runs qvhost on it in the Windows directory.
  ProgramResult RunLesson(const std::string& script, std::vector<std::string> options = {}) {
    // The file is rewritten on each call, so one test can run several lessons in turn; PARAM.CMI,
    // if the test needs it, must be written before this call.
    WriteFile(lesson(), script);
    std::vector<std::string> argv = {QVHOST_PROGRAM, "run", lesson().string(), "--windir",
                                     dir_.path().string()};
    // The extra options follow --windir, so a test that needs another Windows directory, or none,
    // builds its command line with Run instead.
    argv.insert(argv.end(), options.begin(), options.end());
    return RunProgram(argv, dir_.path());
  }
  // Passes the arguments exactly as given, with no lesson written and no --windir added. `args` is
  // taken by value, so putting the program's path in front changes a local copy and not the
  // caller's list.
  ProgramResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), QVHOST_PROGRAM);
    return RunProgram(args, dir_.path());
  }
  // Script errors begin with this path as it was given on the command line, so the expected texts
  // are built from it and not from a bare file name.
  fs::path lesson() const { return dir_.path() / "lesson.qvs"; }
  // A minimal LAN parameter file. The values are relied on elsewhere: the screen test expects S7
  // from QVGetUserID and 70 from QVGetScore. Its presence also keeps the warning about a missing
  // PARAM.CMI out of runs whose standard error is compared whole.
  void WriteParamFile() {
    WriteFile(dir_.path() / "PARAM.CMI",
              "[Core]\r\nStudent_ID=S7\r\nScore=70\r\nOutput_file=RESULT.INI\r\n");
  }

  // Declared in the base class so that derived fixtures, including the one with a server, share
  // the same directory rules.
  TempDir dir_;
};

TEST_F(QvhostTest, HelpAndVersion) {
  const ProgramResult help = Run({"--help"});
  EXPECT_EQ(0, help.exit_code);
  EXPECT_NE(std::string::npos, help.out.find("qvhost run LESSON [options]"));
  EXPECT_NE(std::string::npos, help.out.find("--fail OP[:NAME]=STATUS[@COUNT]"));
  const ProgramResult version = Run({"--version"});
  EXPECT_EQ(0, version.exit_code);
  // regex_match must cover the whole output, so extra text or a missing final newline fails.
  // "qvhost 1.2.3\n" would pass, "qvhost 1.2\n" would not.
  EXPECT_TRUE(std::regex_match(version.out, std::regex("qvhost [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.out;
  // The whole help, or run's own, which names no other command.
  const ProgramResult whole = Run({"-h"});
  EXPECT_EQ(0, whole.exit_code);
  EXPECT_TRUE(whole.out.starts_with("usage:\n  qvhost run LESSON [options]")) << whole.out;
  EXPECT_EQ("", whole.err);
  // The second list asks for help after an unknown option and with a lesson that was never
  // written; exit status 0 shows that a help request wins over both errors. The first list spells
  // out its type because the element type of the outer braces is deduced from it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"run", "--help"}, {"run", "x.qvs", "--bogus", "-h"}}) {
    const ProgramResult run = Run(args);
    EXPECT_EQ(0, run.exit_code) << args[1];
    EXPECT_TRUE(run.out.starts_with("usage: qvhost run LESSON [options]\n")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("--server-profile NAME")) << run.out;
    // The general help lists the other commands, so finding one here would mean that the whole
    // help was printed in place of run's own.
    EXPECT_EQ(std::string::npos, run.out.find("qvhost functions")) << run.out;
    EXPECT_EQ("", run.err);
  }
  // The usage line names this command's own options, so a new option for `functions` has to be
  // added to this text as well.
  const ProgramResult functions = Run({"functions", "--help"});
  EXPECT_EQ(0, functions.exit_code);
  EXPECT_TRUE(functions.out.starts_with("usage: qvhost functions [--long] [--plugin FILE]\n"))
      << functions.out;
}

// The function reference: one function, the codes, all of it, and beside the plug-in's
// own listing.
TEST_F(QvhostTest, HelpShowsTheReference) {
  // The name is given in lower case and the answer is headed QVSetTime, which pins that the lookup
  // ignores case.
  const ProgramResult one = Run({"help", "qvsettime"});
  EXPECT_EQ(0, one.exit_code) << one.err;
  EXPECT_TRUE(
      one.out.starts_with("QVSetTime (index 17)\n"
                          "  table:      \"Passes the total time in the lesson to Quorvane\"\n"
                          "  help line:  \"QVSetTime(Data)\"\n"))
      << one.out;
  // The searched text runs across a line break and eight spaces of indent, so this also pins where
  // a long parameter description is wrapped. Rewording it can move the break and fail the test.
  EXPECT_NE(std::string::npos,
            one.out.find("    integer Time: the total time the student has spent "
                         "in the lesson, in\n        seconds, 0 or more;"))
      << one.out;
  EXPECT_NE(std::string::npos, one.out.find("  example:    QVSetTime(754)\n")) << one.out;

  const ProgramResult codes = Run({"help", "errors"});
  EXPECT_EQ(0, codes.exit_code);
  EXPECT_TRUE(codes.out.starts_with("LastError codes (QVGetLastError):\n  0     no error."))
      << codes.out;

  // One letter short of a real name: the run ends with status 2, as for other usage errors, and
  // the message offers the nearest name. It is compared whole, so the count of 55 in it must
  // follow the function table.
  const ProgramResult unknown = Run({"help", "QVSetTim"});
  EXPECT_EQ(2, unknown.exit_code);
  EXPECT_EQ(
      "qvhost: no function QVSetTim (did you mean QVSetTime?); qvhost help lists all 55, "
      "qvhost help errors the LastError codes\n",
      unknown.err);

  const ProgramResult all = Run({"help"});
  const ProgramResult listed = Run({"functions", "--long"});
  EXPECT_EQ(0, listed.exit_code) << listed.err;
  // The full help and the long listing must carry the same reference, so both go through the same
  // checks; pointers avoid copying the two results.
  for (const ProgramResult* shown : {&all, &listed}) {
    size_t examples = 0;
    // Counts the example lines. The pattern starts with a newline, so only a match at the start of
    // a line counts, and searching again from one past the last hit steps on to the next one.
    for (size_t at = shown->out.find("\n  example:    "); at != std::string::npos;
         at = shown->out.find("\n  example:    ", at + 1)) {
      ++examples;
    }
    // One example for each of the 55 functions, indexes 1 to 55. The method `new` at index 0 is
    // not part of that number.
    EXPECT_EQ(55u, examples) << shown->out;
    // A row of the LastError table, which shows that the codes follow the functions in both
    // outputs.
    EXPECT_NE(std::string::npos, shown->out.find("\n  610   ")) << shown->out;
  }
  // Indexes are right-aligned in three columns, hence the space before 45.
  EXPECT_NE(std::string::npos, listed.out.find("\n 45  QVSetObj(integer index, string id, "))
      << listed.out;
}

// One command line that is refused before a lesson can run. A new row needs nothing else, because
// the suite is built from the table.
struct UsageCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // Without the program's path, which Run adds; an empty list therefore starts qvhost with no
  // arguments at all.
  std::vector<std::string> args;
  // Only the start of standard error, so text that follows the first message does not break a row.
  const char* message;
};

// The lesson rows tell apart three ways of not being a readable file: absent, a directory, and a
// device. /dev/zero matters most, since reading it to the end would never finish.
const UsageCase kUsage[] = {
    {"no_command", {}, "qvhost: no command given\n"},
    {"bad_option", {"run", "x.qvs", "--windows", "/w"}, "qvhost: unknown option --windows\n"},
    {"bad_fault",
     {"run", "x.qvs", "--fail", "GetVariable=x"},
     "qvhost: bad --fail GetVariable=x: the status must be a 32-bit integer\n"},
    {"missing_lesson",
     {"run", "/nonexistent/x.qvs"},
     "qvhost: cannot read the lesson /nonexistent/x.qvs: No such file or directory\n"},
    {"lesson_is_a_directory",
     {"run", "/"},
     "qvhost: cannot read the lesson /: it is a directory\n"},
    {"lesson_is_a_device",
     {"run", "/dev/zero"},
     "qvhost: cannot read the lesson /dev/zero: it is not a regular file (a device, a FIFO or "
     "a socket)\n"},
};

// Takes the directory and the helpers from QvhostTest and the row from WithParamInterface, which
// lets one fixture serve both plain and table-driven tests.
class QvhostUsageTest : public QvhostTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(QvhostUsageTest, ExitsWithTwoAndSaysWhy) {
  const ProgramResult run = Run(GetParam().args);
  EXPECT_EQ(2, run.exit_code);
  EXPECT_TRUE(run.err.starts_with(GetParam().message)) << run.err;
  // A usage error leaves standard output empty, so a caller that captures it gets nothing to
  // mistake for a result.
  EXPECT_EQ("", run.out);
}

// The lambda names each test after its row, as in
// Errors/QvhostUsageTest.ExitsWithTwoAndSaysWhy/no_command, so a failing row can be found and run
// by name.
INSTANTIATE_TEST_SUITE_P(Errors, QvhostUsageTest, testing::ValuesIn(kUsage),
                         [](const auto& info) { return std::string(info.param.name); });

// A lesson that is refused as a whole because of errors that can be found by reading it.
struct ScriptErrorCase {
  const char* name;
  const char* script;
  // Empty in the present rows, so these lessons run with nothing but --windir.
  std::vector<std::string> options;
  const char* message;  // after "<lesson path>:"
};

const ScriptErrorCase kScriptErrors[] = {
    {"unknown_function",
     "QVGetScore()\nQVGetUserId2()\n",
     {},
     "2: unknown function QVGetUserId2 (did you mean QVGetUserID?)\n"},
    {"unknown_function_far_from_every_name",
     "Frobnicate()\n",
     {},
     "1: unknown function Frobnicate\n"},
    {"every_error_by_line",
     "QVSetScor(1)\nx = QVGetScroe()\nprint x\nQVSetData(\"abc)\nexpect y == 1\nQVGetUserID(1)\n",
     {},
     "1: unknown function QVSetScor (did you mean QVSetScore?)\n"
     "LESSON:2: unknown function QVGetScroe (did you mean QVGetScore?)\n"
     "LESSON:4: unterminated text\n"
     "LESSON:5: unknown variable: y\n"
     "LESSON:6: bad argument: QVGetUserID takes 0 arguments, 1 given\n"},
    {"text_for_integer",
     "QVSetScore(\"80\")\n",
     {},
     "1: bad argument 1 of QVSetScore: integer Score takes an integer, not \"80\"\n"},
    {"integer_for_text",
     "QVSetLocation(3)\n",
     {},
     "1: bad argument 1 of QVSetLocation: string Location takes a text, not 3\n"},
    {"password_not_shown",
     "QVLogin(\"ann\", 1234, \"L1\", \"http://x/cgi\")\n",
     {},
     "1: bad argument 2 of QVLogin: string Password takes a text, not \"********\"\n"},
    {"too_many_arguments",
     "QVGetUserID(1)\n",
     {},
     "1: bad argument: QVGetUserID takes 0 arguments, 1 given\n"},
    {"unknown_function_in_expect",
     "expect QVGetScore() == QVNoSuch()\n",
     {},
     "1: unknown function QVNoSuch\n"},
    {"syntax", "QVSetData(\"abc)\n", {}, "1: unterminated text\n"},
};

class QvhostScriptErrorTest : public QvhostTest,
                              public testing::WithParamInterface<ScriptErrorCase> {};

TEST_P(QvhostScriptErrorTest, NothingRuns) {
  const ProgramResult run = RunLesson(GetParam().script, GetParam().options);
  EXPECT_EQ(2, run.exit_code);
  // The first message begins with its line number, so path and colon are put in front; later
  // messages in the same text carry the word LESSON, which is replaced by the path. "1:
  // unterminated text" becomes "<path>:1: unterminated text". Equality also catches an additional
  // error.
  EXPECT_EQ(lesson().string() + ":" + ReplaceAll(GetParam().message, "LESSON", lesson().string()),
            run.err);
  // Creating the script object is the first thing a run shows after its heading lines, so its
  // absence means that the plug-in's object was never asked for.
  EXPECT_EQ(std::string::npos, run.out.find("new -> script object")) << run.out;
  // 1234 is the wrongly typed password in password_not_shown. A type error normally quotes the
  // value it refuses, and this checks that a password is masked even then.
  EXPECT_EQ(std::string::npos, run.err.find("1234"));
}

INSTANTIATE_TEST_SUITE_P(Errors, QvhostScriptErrorTest, testing::ValuesIn(kScriptErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// The path must appear as it was given, and the reason after it; the text between the two is left
// open.
TEST_F(QvhostTest, AMissingPluginNamesTheFileAndTheReason) {
  const ProgramResult run = RunLesson("QVGetScore()\n", {"--plugin", "/nonexistent/libqvint.so"});
  EXPECT_EQ(2, run.exit_code);
  EXPECT_TRUE(run.err.starts_with("qvhost: cannot load plug-in /nonexistent/libqvint.so: "))
      << run.err;
  EXPECT_NE(std::string::npos, run.err.find("No such file")) << run.err;
}

// A fault injected while the plug-in is being loaded, registered or instantiated, that is, before
// the first line of the lesson.
struct StartFaultCase {
  const char* name;
  // The value for --fail in the form OP[:NAME]=STATUS, with an optional @COUNT. NAME narrows the
  // fault, as in CreateInstance:ScriptClass.
  const char* fault;
  const char* message;  // after "qvhost: "
};

// Statuses are given as signed 32-bit integers and some are shown in hexadecimal: -2147221502 +
// 4294967296 = 2147745794, which is 0x80040002. In the Allocate row the injected status is 1 but
// the message shows 0x80040002, so the number in a message need not be the one that was injected.
const StartFaultCase kStartFaults[] = {
    {"load_refused", "Load=5", "cannot load plug-in PLUGIN: refused with status 5\n"},
    {"no_memory_for_the_class_table", "Allocate=1@1",
     "the plug-in PLUGIN gave no class table (status 0x80040002)\n"},
    {"registration_refused", "GetAttributeStore=9",
     "registering the plug-in PLUGIN failed with status 9\n"},
    {"no_script_object", "CreateInstance:ScriptClass=-2147221502",
     "the script object could not be created (status 0x80040002)\n"},
};

class QvhostStartFaultTest : public QvhostTest,
                             public testing::WithParamInterface<StartFaultCase> {};

TEST_P(QvhostStartFaultTest, ThePluginCannotStart) {
  // Standard error is compared whole below, and a LAN run without this file would be warned of
  // there.
  WriteParamFile();
  // The plug-in is named explicitly so that the path in the messages is known to be
  // QV_PLUGIN_PATH, which then replaces the word PLUGIN.
  const ProgramResult run =
      RunLesson("QVGetScore()\n", {"--plugin", QV_PLUGIN_PATH, "--fail", GetParam().fault});
  EXPECT_EQ(2, run.exit_code);
  EXPECT_EQ("qvhost: " + ReplaceAll(GetParam().message, "PLUGIN", QV_PLUGIN_PATH), run.err);
  // The lesson is valid, so only the failed start can keep its call from being shown.
  EXPECT_EQ(std::string::npos, run.out.find("QVGetScore")) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Faults, QvhostStartFaultTest, testing::ValuesIn(kStartFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// Every run says which mode the plug-in takes and why; a LAN run without PARAM.CMI
// is warned of, unless the lesson signs on to a server itself.
struct ModeCase {
  const char* name;
  // Whether PARAM.CMI is written before the run. It decides about the warning, not about the mode,
  // which follows from --launch alone.
  bool param_file;
  const char* script;
  std::vector<std::string> options;
  const char* mode;  // the line after the plug-in's; WINDIR: the Windows directory
  // Whether the missing-file warning is expected; a false here is checked as strictly as a true.
  bool warned;
};

// The rows vary the launch URL and the file separately. lan_signing_on has no file and yet no
// warning, because the lesson calls QVLogin; web has none because its URL begins with http. Both
// aim at port 1 of the local machine so that no test server is needed, and --timeout 5 bounds the
// wait.
const ModeCase kModes[] = {
    {"lan", true, "QVGetUserID()\n", {}, "mode: LAN (no --launch URL): PARAM.CMI in WINDIR", false},
    {"lan_without_param_file",
     false,
     "QVGetUserID()\n",
     {},
     "mode: LAN (no --launch URL): PARAM.CMI in WINDIR",
     true},
    {"lan_signing_on",
     false,
     "x = QVLogin(\"ann\", \"pw\", \"L1\", \"http://127.0.0.1:1/cgi\")\n",
     {"--timeout", "5"},
     "mode: LAN (no --launch URL): PARAM.CMI in WINDIR",
     false},
    {"web",
     false,
     "QVGetUserID()\n",
     {"--launch", "http://127.0.0.1:1/a.htm?AICC_SID=1&AICC_URL=http://127.0.0.1:1/cgi",
      "--timeout", "5"},
     "mode: Web (the --launch URL begins with http)",
     false},
    {"launch_not_http",
     true,
     "QVGetUserID()\n",
     {"--launch", "file:///lessons/a.htm"},
     "mode: LAN (the --launch URL does not begin with http): PARAM.CMI in WINDIR",
     false},
};

class QvhostModeTest : public QvhostTest, public testing::WithParamInterface<ModeCase> {};

// The exit status is left out of the checks, since these rows are about the heading and the
// warning and not about how the calls end.
TEST_P(QvhostModeTest, SaysWhichModeAndWhy) {
  const ModeCase& c = GetParam();
  if (c.param_file) WriteParamFile();
  const ProgramResult run = RunLesson(c.script, c.options);
  const std::vector<std::string> lines = Lines(run.out);
  // Must be fatal: lines[1] would be read past the end if the program had printed fewer than two
  // lines. The first line names the plug-in, the second the mode.
  ASSERT_GE(lines.size(), 2u) << run.out << run.err;
  EXPECT_EQ(ReplaceAll(c.mode, "WINDIR", dir_.path().string()), lines[1]);
  const std::string warning =
      "qvhost: warning: no PARAM.CMI in the Windows directory, so the lesson has no student or "
      "lesson data (put one there or name its folder with --windir; a Web lesson needs "
      "--launch URL)\n";
  // Comparing the two booleans covers both directions: a missing warning fails the rows that want
  // it, and a needless one fails the others.
  EXPECT_EQ(c.warned, run.err.find(warning) != std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(All, QvhostModeTest, testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QvhostTest, AWindowsDirectoryThatIsNotThereIsAUsageError) {
  // The lesson is there and valid, so the directory is the one thing wrong. RunLesson cannot be
  // used, as it passes a --windir of its own.
  WriteFile(lesson(), "QVGetScore()\n");
  const ProgramResult run = Run({"run", lesson().string(), "--windir", "/nonexistent/windir"});
  EXPECT_EQ(2, run.exit_code);
  EXPECT_EQ("qvhost: --windir /nonexistent/windir: not a directory\n", run.err);
}

TEST_F(QvhostTest, ATranscriptThatCannotBeWrittenIsAUsageError) {
  // The directory of the transcript does not exist, so opening the file fails. The run is refused
  // with status 2 and does not go on without its record.
  const ProgramResult run = RunLesson("QVGetScore()\n", {"--transcript", "/nonexistent/t.jsonl"});
  EXPECT_EQ(2, run.exit_code);
  EXPECT_TRUE(run.err.starts_with("qvhost: cannot write the transcript /nonexistent/t.jsonl"))
      << run.err;
}

TEST_F(QvhostTest, AVariableWithoutAValueStopsTheRun) {
  WriteParamFile();
  const ProgramResult run = RunLesson("x = QVSetScore(1)\nQVSetLocation(x)\nQVSetScore(2)\n");
  EXPECT_EQ(2, run.exit_code);
  EXPECT_EQ(lesson().string() + ":2: x holds no value\n", run.err);
  EXPECT_EQ(std::string::npos, run.out.find("QVSetScore(2)")) << run.out;
}

// A FIFO with no writer is refused, not waited on; a file past the limit is not read.
TEST_F(QvhostTest, ALessonThatIsAFifoOrTooLargeIsNotRead) {
  const fs::path fifo = dir_.path() / "fifo.qvs";
  // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
  // does here. Without a check of the file's type first, the program would hang and not fail.
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const ProgramResult waited = Run({"run", fifo.string()});
  EXPECT_EQ(2, waited.exit_code);
  EXPECT_NE(std::string::npos, waited.err.find(": it is not a regular file")) << waited.err;
  const fs::path large = dir_.path() / "large.qvs";
  WriteFile(large, "QVGetScore()\n");
  // Growing the file fills it with zero bytes, so nothing large has to be written. The size is 16
  // * 1048576 + 1 = 16777217 bytes, the smallest that goes over the limit.
  fs::resize_file(large, (std::uintmax_t{16} << 20) + 1);
  const ProgramResult too_large = Run({"run", large.string()});
  EXPECT_EQ(2, too_large.exit_code);
  // Compared whole, so the limit named in the text must change together with the one in force.
  EXPECT_EQ("qvhost: cannot read the lesson " + large.string() +
                ": it is larger than 16 MiB, the most qvhost reads\n",
            too_large.err);
}

// A plug-in named without a directory is the file in the current directory.
TEST_F(QvhostTest, APluginNamedWithoutADirectoryIsFoundInTheCurrentOne) {
  // The copy has a short name of its own, so it cannot be mistaken for the default plug-in beside
  // the program.
  fs::copy_file(QV_PLUGIN_PATH, dir_.path() / "g.so");
  // A name without a slash given to the system's loader is looked for in the library directories
  // and not in the current one, so it has to be turned into a path first. The program runs in
  // dir_, where the copy lies.
  const ProgramResult run = Run({"functions", "--plugin", "g.so"});
  EXPECT_EQ(0, run.exit_code) << run.err;
  // The listing shows the name as typed and not the path that it was resolved to.
  EXPECT_TRUE(run.out.starts_with("QVInt: 55 functions (g.so)\n")) << run.out;
}

TEST_F(QvhostTest, FunctionsListsTheRegisteredTable) {
  const ProgramResult run = Run({"functions"});
  ASSERT_EQ(0, run.exit_code) << run.err;
  // The default plug-in is the one beside the program.
  const std::string beside = (fs::path(QVHOST_PROGRAM).parent_path() / "libqvint.so").string();
  // The path is built from the program's own directory, so the test holds wherever the build puts
  // the two files, as long as they stay together.
  EXPECT_TRUE(run.out.starts_with("QVInt: 55 functions (" + beside + ")\n")) << run.out;
  // Samples from both ends of the table and between them. They pin the alignment of the index, the
  // parameter types and names, and the mark on `new`, which is a method.
  for (const char* line :
       {"  0  new(object me)  (method)\n", "  1  QVGetUserID()\n",
        " 15  QVSetScore(integer Score)\n",
        " 53  QVLogin(string SignOnName, string Password, string LessonID, string URL)\n",
        " 55  QVGetLastError()\n"}) {
    EXPECT_NE(std::string::npos, run.out.find(line)) << line;
  }
  const ProgramResult missing = Run({"functions", "--plugin", "/nonexistent/p.so"});
  EXPECT_EQ(2, missing.exit_code);
}

// The one test that compares the whole screen, so a change to the layout of the output shows up
// here first.
TEST_F(QvhostTest, TheScreenShowsCallsMessageBoxesAndExpectations) {
  WriteParamFile();
  const ProgramResult run = RunLesson(
      "QVSetScore()\n"
      "id = QVGetUserID()\n"
      "print id\n"
      "expect QVGetScore() == 80\n"
      "expect id == \"S7\"\n",
      {"--window-answer", "0"});
  // Status 1 means that the lesson ran and an expectation failed; 2 is kept for runs that could
  // not start or had to stop.
  EXPECT_EQ(1, run.exit_code);
  const std::string beside = (fs::path(QVHOST_PROGRAM).parent_path() / "libqvint.so").string();
  // What happens during a call is indented below it. The trace quotes the text that a call
  // returned, \"S7\", while print writes the bare S7. QVSetScore() has no arrow, as it returns
  // nothing.
  EXPECT_EQ("plug-in QVInt: " + beside +
                "\n"
                "mode: LAN (no --launch URL): PARAM.CMI in " +
                dir_.path().string() +
                "\n"
                "new -> script object 1\n"
                "QVSetScore()\n"
                "  window message 0x6000 (QVProc) -> 0\n"
                "  message box \"Quorvane Message\" (stop):\n"
                "      Unable to create KSW object.\n"
                "      \tError: 0\n"
                "QVGetUserID() -> \"S7\"\n"
                "S7\n"
                "QVGetScore() -> 70\n"
                "expect 70 == 80: FAILED at line 4\n"
                "expect \"S7\" == \"S7\": ok\n"
                "2 expectations: 1 held, 1 failed\n",
            run.out);
  // The warning goes to standard error with the script's path and line, so it does not disturb the
  // order of the screen.
  EXPECT_EQ(lesson().string() + ":1: warning: QVSetScore declares 1 argument; the call passes 0\n",
            run.err);
}

TEST_F(QvhostTest, TheLaunchUrlIsSplitSoThatTheTwoPartsJoinAgain) {
  // The plug-in refuses the URL and quotes what it joined from NetLocation and FileName.
  const std::string url = "http:srv/dir/a.htm?AICC_SID=1&AICC_URL=srv/cgi";
  const ProgramResult run =
      RunLesson("QVGetUserID()\nexpect QVGetLastError() == 603\n", {"--launch", url});
  // Status 0 means that the expectation of LastError 603 held, so the refusal itself is the wanted
  // outcome.
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_NE(std::string::npos,
            run.out.find("Bad HTTP URL format: No colon found: \n      \t" + url + "\n"))
      << run.out;
}

// Adds a local server whose replies are queued before the program starts and whose received
// requests are read afterwards.
class QvhostWebTest : public QvhostTest {
 protected:
  void SetUp() override {
    // The base check has to be called by hand, since this SetUp replaces it. A fatal failure in
    // there returns only from the base function, but GoogleTest still skips the test body.
    QvhostTest::SetUp();
    ASSERT_GT(server_.port(), 0);
  }
  // A launch URL that already carries a session, so the lesson can start with QVInitialize and
  // need not sign on. The address of the server is appended as it is, without escaping. Tests that
  // call QVLogin use a URL with ?x=1 instead, which names no session.
  std::string Launch() const {
    return server_.url("/lessons/a.htm") + "?AICC_SID=S1&AICC_URL=" + server_.url("/cgi");
  }
  // Replies are given out in the order they were queued: status, body and a delay, with {} for no
  // delay. A test queues one for each POST that it expects.
  ScriptedServer server_;
};

// A refused exchange shows the reply's error and error_text; --verbose shows every body,
// the password masked.
TEST_F(QvhostWebTest, ShowsTheServersErrorAndWithVerboseEveryBody) {
  // The HTTP status is 200 and the refusal is in the body. That is why the screen shows IOStatus 0
  // and the reply's error=2 on a line of its own.
  server_.Queue({200, "error=2\r\nerror_text=Invalid password\r\nversion=2.0\r\n", {}});
  const std::string login =
      "expect QVLogin(\"ann\", \"pa ss&w\", \"L1\", \"" + server_.url("/cgi") + "\") == 0\n";
  const ProgramResult quiet = RunLesson(login, {"--launch", server_.url("/lessons/login.htm?x=1")});
  EXPECT_EQ(0, quiet.exit_code) << quiet.out << quiet.err;
  EXPECT_NE(std::string::npos,
            quiet.out.find("Command=SignOn -> IOStatus 0\n  reply error=2 error_text=Invalid "
                           "password\n"))
      << quiet.out;
  // Without --verbose the bodies stay off the screen, and the short line with the error is what
  // remains.
  EXPECT_EQ(std::string::npos, quiet.out.find("  request: ")) << quiet.out;

  // The first run used up its reply, so the second needs another one.
  server_.Queue({200, "error=2\r\nerror_text=Invalid password\r\nversion=2.0\r\n", {}});
  const ProgramResult verbose =
      RunLesson(login, {"--launch", server_.url("/lessons/login.htm?x=1"), "--verbose"});
  EXPECT_EQ(0, verbose.exit_code) << verbose.out << verbose.err;
  // Each line of the reply is indented and loses its carriage return. The body ends with a line
  // break, which leaves the empty last line, two spaces and nothing more.
  EXPECT_NE(std::string::npos,
            verbose.out.find("Command=SignOn -> IOStatus 0\n"
                             "  request: Command=SignOn&Version=2%2E0&Lesson_Id=L1&SignOn_Name=ann&"
                             "SignOn_Password=********\n"
                             "  reply: error=2\n  error_text=Invalid password\n  version=2.0\n  \n"
                             "  reply error=2 error_text=Invalid password\n"))
      << verbose.out;
  // The password has a space and an ampersand so that its two forms differ: pa ss&w as written in
  // the lesson and pa+ss%26w in the posted form. Masking just one of them would leave the other in
  // view.
  for (const std::string& seen : {verbose.out, verbose.err}) {
    EXPECT_EQ(std::string::npos, seen.find("pa ss&w"));
    EXPECT_EQ(std::string::npos, seen.find("pa+ss%26w"));
  }
}

TEST_F(QvhostWebTest, TheServerGetsThePasswordAndNobodyElseSeesIt) {
  // Signing on takes two exchanges: the first reply hands out the session id and the second
  // delivers the lesson's data.
  server_.Queue({200, OkReply("session_id=N1\r\n"), {}});
  server_.Queue({200, OkReply("aicc_data=\r\n[Core]\r\nStudent_ID=W9\r\n"), {}});
  const fs::path transcript = dir_.path() / "t.jsonl";
  const ProgramResult run = RunLesson(
      "expect QVLogin(\"ann\", \"pa ss&w\", \"L1\", \"" + server_.url("/cgi") + "\") == 1\n",
      {"--launch", server_.url("/lessons/login.htm?x=1"), "--transcript", transcript.string()});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  const auto requests = server_.requests();
  // Fatal, because the two requests are indexed right after it.
  ASSERT_EQ(2u, requests.size());
  // The real password must reach the server, encoded for the form; masking applies to what is
  // shown or recorded and not to what is sent.
  EXPECT_EQ("Command=SignOn&Version=2%2E0&Lesson_Id=L1&SignOn_Name=ann&SignOn_Password=pa+ss%26w",
            requests[0].body);
  // N1 comes from the first reply, which shows that the session id was carried over into the next
  // request.
  EXPECT_EQ("Command=GetParam&Version=2%2E0&Session_ID=N1", requests[1].body);
  // The transcript is a third place where a password could end up, so it is searched along with
  // both streams.
  for (const std::string& seen : {run.out, run.err, ReadFile(transcript)}) {
    EXPECT_EQ(std::string::npos, seen.find("pa ss&w"));
    EXPECT_EQ(std::string::npos, seen.find("pa+ss%26w"));
  }
  // The masked argument keeps its place and its quotes, so the shown call still reads like the one
  // in the lesson, with its result.
  EXPECT_NE(std::string::npos, run.out.find("QVLogin(\"ann\", \"********\", \"L1\", \"" +
                                            server_.url("/cgi") + "\") -> 1"))
      << run.out;
  EXPECT_NE(std::string::npos,
            run.out.find("  POST " + server_.url("/cgi") + " Command=SignOn -> IOStatus 0\n"))
      << run.out;
}

// A server (or a proxy) that echoes the sign-on request gives no error pair: the
// plug-in shows the reply whole, with the password masked, and qvhost finds no leak.
TEST_F(QvhostWebTest, AnEchoedSignOnShowsNoPassword) {
  // The reply holds the password twice, percent-encoded with %21 and as plain text, so both forms
  // must be recognised within one body.
  server_.Queue({200,
                 "Command=SignOn&Version=2%2E0&Lesson_Id=L1&SignOn_Name=ann&SignOn_Password="
                 "Hunter-2x%21&echo=password Hunter-2x!",
                 {}});
  const fs::path transcript = dir_.path() / "t.jsonl";
  const ProgramResult run = RunLesson(
      "expect QVLogin(\"ann\", \"Hunter-2x!\", \"L1\", \"" + server_.url("/cgi") + "\") == 0\n",
      {"--launch", server_.url("/lessons/login.htm?x=1"), "--transcript", transcript.string()});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_NE(std::string::npos, run.out.find("SignOn_Password=********&echo=password ********"))
      << run.out;
  // Hunter-2x is the part that the two forms share, so one search covers both; they differ only in
  // how the exclamation mark is written.
  for (const std::string& seen : {run.out, run.err, ReadFile(transcript)}) {
    EXPECT_EQ(std::string::npos, seen.find("Hunter-2x")) << seen;
  }
  // The plug-in masks the text before it shows it, so what reaches qvhost holds no password and no
  // leak is recorded.
  EXPECT_EQ(std::string::npos, ReadFile(transcript).find("\"event\":\"leak\""));
}

TEST_F(QvhostWebTest, AFailedPostShowsItsStatusAndReason) {
  // Here the HTTP exchange itself fails, so the status takes the place of the 0 that an HTTP 200
  // gives.
  server_.Queue({503, "busy", {}});
  const ProgramResult run = RunLesson("expect QVInitialize() == 0\n", {"--launch", Launch()});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_NE(std::string::npos,
            run.out.find("  POST " + server_.url("/cgi") +
                         " Command=GetParam -> IOStatus 503 (Service Unavailable)\n"))
      << run.out;
  // The plug-in's own message box repeats the status and the reason, which shows that the host
  // passed both on to it and did not merely print them.
  EXPECT_NE(std::string::npos,
            run.out.find("Korimbo PostURL() failed.  \n      \tIOStatus: 503 \n      \tIOMessage: "
                         "Service Unavailable\n"))
      << run.out;
}

TEST_F(QvhostWebTest, EachPostIsBoundedByTheTimeout) {
  // The reply is held back for 1500 ms while the limit is 0.2 s, that is 200 ms. The wide gap
  // keeps a slow machine from turning the timeout into a success.
  server_.Queue({200, OkReply(), std::chrono::milliseconds(1500)});
  const ProgramResult run =
      RunLesson("expect QVInitialize() == 0\n", {"--launch", Launch(), "--timeout", "0.2"});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  // The search stops at the bracket, so the wording of the reason is left open.
  EXPECT_NE(std::string::npos, run.out.find("Command=GetParam -> IOStatus 28 (")) << run.out;
}

// The examples that the README and the demo show keep running; with --param the LAN
// one runs again and again, each time in a fresh Windows directory of its own.
TEST_F(QvhostTest, TheLanExampleWritesItsResultsRunAfterRun) {
  const fs::path param = fs::path(QV_EXAMPLES_DIR) / "lan" / "PARAM.CMI";
  std::vector<fs::path> windirs;
  // Two rounds with the same arguments: the second shows that the first left nothing behind that
  // gets in its way, such as a used-up parameter file.
  for (int run_number = 1; run_number <= 2; ++run_number) {
    const ProgramResult run =
        Run({"run", (fs::path(QV_EXAMPLES_DIR) / "lan" / "lesson.qvs").string(), "--param",
             param.string()});
    EXPECT_EQ(0, run.exit_code) << run.out << run.err;
    // The examples are meant to run without a single warning, so anything on standard error fails
    // the test.
    EXPECT_EQ("", run.err);
    // The name of the fresh directory is not known beforehand, so it is cut out of the output: it
    // runs from the end of this phrase to the next line break.
    const std::string made =
        "PARAM.CMI: a copy of " + param.string() + " in the fresh Windows directory ";
    const size_t at = run.out.find(made);
    // Fatal, because `at` is used to compute a position; npos plus the phrase's length would wrap
    // round to a meaningless one.
    ASSERT_NE(std::string::npos, at) << run.out;
    const size_t start = at + made.size();
    const fs::path windir = run.out.substr(start, run.out.find('\n', start) - start);
    EXPECT_NE(std::string::npos,
              run.out.find("output in " + windir.string() + ": ITEMS.CSV RESULT.INI\n"))
        << run.out;
    // The copy of PARAM.CMI is gone after the run while the original is still there. Working on a
    // copy is what makes the example repeatable.
    EXPECT_FALSE(fs::exists(windir / "PARAM.CMI"));
    EXPECT_TRUE(fs::exists(param));
    // The contents of the results are checked on disk, down to the CR LF line end, and not just
    // the names that the program printed.
    EXPECT_NE(std::string::npos, ReadFile(windir / "RESULT.INI").find("Score=90\r\n"));
    EXPECT_NE(std::string::npos, ReadFile(windir / "ITEMS.CSV").find("\"Q2\",\"OBJ-INTRO\""));
    windirs.push_back(windir);
  }
  // Different directories show that the second run did not reuse or overwrite the results of the
  // first.
  EXPECT_NE(windirs[0], windirs[1]);
  // The fresh directories still exist after the program ends, since the files in them were just
  // read, and they lie outside dir_, so the test removes them itself.
  for (const fs::path& windir : windirs) fs::remove_all(windir);
}

TEST_F(QvhostWebTest, TheWebExampleTalksToTheServer) {
  // The data of the example's lesson on a fresh CMI system (examples/web/lesson.ini).
  server_.Queue({200,
                 OkReply("aicc_data=\r\n[Core]\r\nStudent_ID=S1042\r\nStudent_Name=Web, Wanda\r\n"
                         "Lesson_Status=not attempted\r\n[Core_Vendor]\r\ntheme=dark\r\n"
                         "[Evaluation]\r\nCourse_ID=SAFETY-101\r\n[Student_Data]\r\n"
                         "Mastery_Score=80\r\nAttempt_Number=1\r\n[Objectives_Status]\r\n"
                         "J_ID.1=OBJ-WEB\r\n[Student_Demographics]\r\nNative_Language=English\r\n"),
                 {}});
  // One reply for the lesson's data and four plain ones make five, the number of commands compared
  // below. If the example posts more or less often, both places change.
  for (int i = 0; i < 4; ++i) server_.Queue({200, OkReply(), {}});
  const ProgramResult run = Run(
      {"run", (fs::path(QV_EXAMPLES_DIR) / "web" / "lesson.qvs").string(), "--launch", Launch()});
  EXPECT_EQ(0, run.exit_code) << run.out << run.err;
  EXPECT_EQ("", run.err);
  std::vector<std::string> commands;
  for (const ScriptedServer::Request& request : server_.requests()) {
    // Keeps what stands before the first ampersand: \"Command=PutParam&Version=...\" becomes
    // \"Command=PutParam\". The order of the commands is what counts here, not their data.
    commands.push_back(request.body.substr(0, request.body.find('&')));
  }
  EXPECT_EQ(
      (std::vector<std::string>{"Command=GetParam", "Command=PutParam", "Command=PutInteractions",
                                "Command=PutParam", "Command=LogOff"}),
      commands);
}

// A plug-in that shows or sets a text holding the sign-on password: qvhost records a
// leak, says so on standard error and exits 1, the password masked everywhere. The
// test plug-in leaks as the lesson id of its QVLogin says.
struct LeakCase {
  const char* name;
  // Passed as the third argument of QVLogin, where a lesson id normally goes, and read by the test
  // plug-in as the way to leak.
  const char* how;
  // The expectation in the lesson holds in these rows, so a 1 here can come only from the leak.
  int want_exit;
  // Empty for rows without a leak, which also switches the test to its stricter branch for them:
  // standard error must then be empty.
  const char* want_error;  // the start of the line on standard error after "lesson.qvs:1: "
  const char* want_event;  // in the transcript; "" for none
};

// The last two rows mark the limits of the rule. A variable that is posted as data may hold the
// password, because the server has to get it, and a message box that already masks it gives
// nothing away.
const LeakCase kLeaks[] = {
    {"message_box", "box", 1, "the plug-in shows the sign-on password in a message box: ",
     "{\"event\":\"leak\",\"where\":\"message_box\",\"text\":\"Welcome back. Your password is "
     "********.\"}"},
    {"host_variable", "variable", 1,
     "the plug-in puts the sign-on password into the host variable LeakyText: ",
     "{\"event\":\"leak\",\"where\":\"set_variable\",\"name\":\"LeakyText\",\"text\":"
     "\"Welcome back. Your password is ********.\"}"},
    {"posted_variable_is_post_data", "post_data", 0, "", ""},
    {"masked_message_box", "masked", 0, "", ""},
};

class QvhostLeakTest : public QvhostTest, public testing::WithParamInterface<LeakCase> {};

TEST_P(QvhostLeakTest, ALeakedPasswordFailsTheRun) {
  const LeakCase& c = GetParam();
  const fs::path transcript = dir_.path() / "t.jsonl";
  const ProgramResult run = RunLesson(
      std::string("expect QVLogin(\"ann\", \"Hunter-2x\", \"") + c.how +
          "\", \"http://127.0.0.1:1/cgi\") == 1\n",
      {"--plugin", QV_LEAKY_PLUGIN_PATH, "--transcript", transcript.string(), "--timeout", "5"});
  // With an expected result of 1 from QVLogin, an expectation that failed would also end in status
  // 1, so the texts checked below are what tie the status to the leak.
  EXPECT_EQ(c.want_exit, run.exit_code) << run.out << run.err;
  const std::string shown = ReadFile(transcript);
  // The report of a leak must not repeat it, so the message, the screen and the transcript are
  // searched in all rows, including those that do leak.
  for (const std::string& seen : {run.out, run.err, shown}) {
    EXPECT_EQ(std::string::npos, seen.find("Hunter-2x")) << seen;
  }
  if (*c.want_error == '\0') {
    EXPECT_EQ("", run.err);
    EXPECT_EQ(std::string::npos, shown.find("\"event\":\"leak\"")) << shown;
  } else {
    // Compared from the start of the stream, so the leak must be the first thing reported and must
    // carry the line of the call that caused it.
    EXPECT_TRUE(run.err.starts_with(lesson().string() + ":1: " + c.want_error)) << run.err;
    EXPECT_NE(std::string::npos, shown.find(c.want_event)) << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(All, QvhostLeakTest, testing::ValuesIn(kLeaks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
