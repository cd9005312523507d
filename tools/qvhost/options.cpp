/*
 * Turns the argument list of qvhost into a Command, and builds the help texts that describe the
 * same options. ParseCommandLine first lets ParseVerb read the leading word. Help, version and
 * errors end there, while run and functions go on to ParseOptions, which fills the command's
 * RunOptions one argument at a time, and then to CheckOptions, which judges the finished set.
 * Failures travel back as false with a message in the caller's error string, and the first one
 * stops the parse. The help texts are written by hand, not derived from the parser, so an option
 * that is added, renamed or given another default has to be changed in both.
 */
#include "qvhost/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "host/exports.h"
#include "host/names.h"
#include "store/ini_text.h"
#include "store/server_profile.h"

namespace qv::qvhost {
namespace {

// The operations that --fail can name: the host's and the loader's.
constexpr std::string_view kFaultOperations[] = {"GetVariable",
                                                 "SetVariable",
                                                 "EvalExpression",
                                                 "StringToValue",
                                                 "IntegerToValue",
                                                 "GetValueTextLength",
                                                 "GetValueText",
                                                 "GetValueInteger",
                                                 "ReleaseValue",
                                                 "GetAppInfo",
                                                 "QueryService",
                                                 "GetVariablesInterface",
                                                 "Allocate",
                                                 "GetAttributeStore",
                                                 "PutEntry",
                                                 qv::kPostUrlFunction,
                                                 "Load",
                                                 qv::kGetClassInfoName,
                                                 qv::kGetClassFormName,
                                                 qv::kGetInterfaceName,
                                                 "CreateInstance",
                                                 qv::kGetClassObjectName,
                                                 qv::kCanUnloadNowName,
                                                 "Register",
                                                 qv::kProcName};

// The limit is inclusive: 86400 passes and 86401 is refused.
constexpr double kMaxTimeoutSeconds = 86400;

// Accepts the text only if the whole of it is one decimal number from low to high, both included.
// On failure *out keeps its old value, so callers can go by the return value alone.
bool ParseInteger(std::string_view text, int64_t low, int64_t high, int64_t* out) {
  // The longest 64-bit value, -9223372036854775808, has 20 characters, so nothing longer needs
  // converting. Refusing empty text also makes the front() call further down valid.
  if (text.empty() || text.size() > 20) return false;
  // strtoll needs a terminating NUL, which a view into the middle of an argument does not have.
  const std::string copy(text);
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise look like a failure of this number.
  errno = 0;
  const long long n = std::strtoll(copy.c_str(), &end, 10);
  // Comparing end with the end of the copy refuses trailing text: for "12x", end stops at the x.
  if (errno != 0 || end != copy.c_str() + copy.size() || n < low || n > high) return false;
  // strtoll skips leading blanks by itself, so " 5" would get through the checks above.
  if (copy.front() == ' ' || copy.front() == '\t') return false;
  *out = n;
  return true;
}

// The comparison is exact, letter case included: "allocate" is not known, "Allocate" is.
bool KnownOperation(std::string_view op) {
  for (std::string_view known : kFaultOperations) {
    if (op == known) return true;
  }
  return false;
}

}  // namespace

// Splits the text from the outside in: the last '=' parts target from outcome, the first ':' parts
// operation from name, and '@' parts status from count. "GetVariable:WindowHandle=-5" gives op
// GetVariable, name WindowHandle, status -5 and count -1. The fields are written as they are read,
// so after a false return *fault may be half filled and must not be used.
bool ParseFault(std::string_view text, FaultSpec* fault, std::string* error) {
  const auto bad = [&](const std::string& why) {
    *error = "bad --fail " + std::string(text) + ": " + why;
    return false;
  };
  // The name may hold '=' itself ("PostURL:Command=SignOn=12029"): STATUS follows the last.
  const size_t equals = text.rfind('=');
  if (equals == std::string_view::npos) return bad("expected OP[:NAME]=STATUS[@COUNT]");
  std::string_view target = text.substr(0, equals);
  std::string_view outcome = text.substr(equals + 1);
  // The first colon ends the operation, and later ones belong to the name. Without a colon, find
  // gives npos, substr(0, npos) takes the whole target as the operation, and the name is empty.
  const size_t colon = target.find(':');
  fault->op = std::string(target.substr(0, colon));
  fault->name =
      colon == std::string_view::npos ? std::string() : std::string(target.substr(colon + 1));
  // Checked here so that a misspelt operation is an error at once, and not a fault that silently
  // matches no call.
  if (!KnownOperation(fault->op)) return bad("unknown operation " + fault->op);
  // With no '@', at is npos and the substr below hands the whole outcome to the status. "1@1"
  // splits into status 1 and count 1.
  const size_t at = outcome.find('@');
  int64_t status = 0;
  if (!ParseInteger(outcome.substr(0, at), INT32_MIN, INT32_MAX, &status)) {
    return bad("the status must be a 32-bit integer");
  }
  fault->status = static_cast<int32_t>(status);
  // Set explicitly, as the caller's FaultSpec may hold a count from earlier use; -1 means that the
  // fault has no limit.
  fault->count = -1;
  if (at != std::string_view::npos) {
    int64_t count = 0;
    // A count of 0 is refused, and so is a bare '@' with nothing after it, because ParseInteger
    // refuses empty text.
    if (!ParseInteger(outcome.substr(at + 1), 1, INT32_MAX, &count)) {
      return bad("the count must be a positive integer");
    }
    fault->count = static_cast<int>(count);
  }
  return true;
}

namespace {

// Reads the command's word. A line that is done with it (help, a version, an error)
// comes back settled: true if it parses, false with the error. Otherwise the command
// is run or functions and its options come next.
std::optional<bool> ParseVerb(const std::vector<std::string>& args, Command* command,
                              std::string* error) {
  // Has to come first: args[0] below needs at least one element.
  if (args.empty()) {
    *error = "no command given";
    return false;
  }
  const std::string& verb = args[0];
  if (verb == "--help" || verb == "-h") {
    command->kind = Command::Kind::kHelp;
    if (args.size() == 1) return true;
    *error = verb + " takes no arguments";
    return false;
  }
  if (verb == "help") {
    command->kind = Command::Kind::kReference;
    // "help --help" asks about the help command itself. Without this case "--help" would be taken
    // for the name of a script function.
    if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
      command->kind = Command::Kind::kHelp;
      command->help_for = verb;
      return true;
    }
    if (args.size() > 2) {
      *error = "help takes one function name at most";
      return false;
    }
    // The name is stored unchecked; whether such a function exists is not decided while parsing.
    // With no name help_for stays empty, which asks for the whole reference.
    if (args.size() == 2) command->help_for = args[1];
    return true;
  }
  if (verb == "--version") {
    command->kind = Command::Kind::kVersion;
    if (args.size() == 1) return true;
    *error = verb + " takes no arguments";
    return false;
  }
  if (verb == "run") {
    command->kind = Command::Kind::kRun;
  } else if (verb == "functions") {
    command->kind = Command::Kind::kFunctions;
  } else {
    *error = "unknown command " + verb;
    return false;
  }
  // "run --help" anywhere on the line asks for the help of the command, whatever else
  // the line holds.
  for (size_t i = 1; i < args.size(); ++i) {
    // This scan runs before any option is read, so it also wins over a bad option, and over a word
    // that would have been an option's value: "run --plugin --help" shows the help.
    if (args[i] == "--help" || args[i] == "-h") {
      command->kind = Command::Kind::kHelp;
      command->help_for = verb;
      return true;
    }
  }
  // An empty optional is not a failure: it tells ParseCommandLine to go on with the options.
  return std::nullopt;
}

// The list must agree with the branches of SetValuedOption. A name that is here but has no branch
// there would take its value and be accepted without any effect.
bool IsValuedOption(const std::string& name) {
  static constexpr std::string_view kValued[] = {
      "--plugin",      "--windir",      "--launch",        "--app-kind",
      "--app-product", "--app-version", "--window-answer", "--auto-erase-answer",
      "--fail",        "--transcript",  "--timeout",       "--server-profile",
      "--param"};
  bool known = false;
  for (std::string_view valued : kValued) known = known || name == valued;
  return known;
}

// Sets the option that takes a value, checking the value.
bool SetValuedOption(const std::string& name, const std::string& value, RunOptions& options,
                     std::string* error) {
  // Either way the outer optional ends up holding something, which marks the option as given. For
  // "-" it holds an empty inner optional, for other values the text itself. Assigning std::nullopt
  // instead would clear the outer one and mean "not given".
  const auto app_info = [&](AppInfoChoice* item) {
    *item = value == "-" ? std::optional<std::string>() : std::optional<std::string>(value);
  };
  if (name == "--plugin") {
    options.plugin = value;
  } else if (name == "--windir") {
    options.windir = value;
  } else if (name == "--launch") {
    options.launch = value;
  } else if (name == "--app-kind") {
    app_info(&options.app_kind);
  } else if (name == "--app-product") {
    app_info(&options.app_product);
  } else if (name == "--app-version") {
    app_info(&options.app_version);
  } else if (name == "--window-answer" || name == "--auto-erase-answer") {
    int64_t answer = 0;
    // The option is stored in 64 bits, but the range is checked as 32 bits, so 2147483648 is
    // refused.
    if (!ParseInteger(value, INT32_MIN, INT32_MAX, &answer)) {
      *error = name + " must be a 32-bit integer: " + value;
      return false;
    }
    (name == "--window-answer" ? options.window_answer : options.auto_erase_answer) = answer;
  } else if (name == "--fail") {
    FaultSpec fault;
    // ParseFault has already written the message, and the half-filled fault is dropped before it
    // reaches the list.
    if (!ParseFault(value, &fault, error)) return false;
    // Faults add up in the order given, whereas repeating another valued option replaces its
    // earlier value.
    options.faults.push_back(std::move(fault));
  } else if (name == "--param") {
    options.param = value;
  } else if (name == "--transcript") {
    options.transcript = value;
  } else if (name == "--server-profile") {
    // The plug-in takes the profile's name in any letter case; so does qvhost, for both
    // names, and writes the value as given.
    if (!qv::ini::EqualNoCase(value, kDefaultServerProfileName) && !qv::NamesStandardHacp(value)) {
      *error = "--server-profile must be " + std::string(kDefaultServerProfileName) + " or " +
               qv::kStandardHacpProfileName + ": " + value;
      return false;
    }
    options.server_profile = value;
  } else if (name == "--timeout") {
    char* end = nullptr;
    const double seconds = std::strtod(value.c_str(), &end);
    // Empty text needs its own test, since strtod then leaves end at the start, which is also the
    // end of the string. isfinite catches "nan", for which both range comparisons are false.
    if (value.empty() || end != value.c_str() + value.size() || !std::isfinite(seconds) ||
        seconds <= 0 || seconds > kMaxTimeoutSeconds) {
      *error = "--timeout must be a number of seconds above 0: " + value;
      return false;
    }
    options.timeout_seconds = seconds;
  }
  return true;
}

// Reads the options and the lesson script after the command's word.
bool ParseOptions(const std::vector<std::string>& args, Command* command, bool* have_lesson,
                  std::string* error) {
  RunOptions& options = command->options;
  // Starts at 1 because args[0] is the command's word, already handled by ParseVerb.
  for (size_t i = 1; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inline_value;
    if (name.starts_with("--")) {
      // Splits at the first '=', so that the value may contain more of them:
      // "--fail=StringToValue=3" becomes the name --fail and the value StringToValue=3.
      if (const size_t equals = name.find('='); equals != std::string::npos) {
        inline_value = name.substr(equals + 1);
        name.resize(equals);
      }
    } else {
      // Only run takes a plain argument, and only one. A word counts as plain unless it begins
      // with two dashes.
      if (command->kind != Command::Kind::kRun || *have_lesson) {
        *error = "unexpected argument " + name;
        return false;
      }
      options.lesson = name;
      *have_lesson = true;
      continue;
    }
    // An inline value, as in "--long=1", keeps the option from matching here, and it ends as an
    // unknown option below.
    if (name == "--long" && command->kind == Command::Kind::kFunctions && !inline_value) {
      options.long_listing = true;
      continue;
    }
    // --plugin is the one valued option that functions shares with run; --long has been dealt with
    // above.
    const bool run_only = name != "--plugin";
    if (run_only && command->kind != Command::Kind::kRun) {
      *error = "unknown option " + name + " for functions";
      return false;
    }
    // Flags take no value, so "--strict=1" falls through to the unknown-option error and does not
    // switch strict on.
    if ((name == "--strict" || name == "--verbose") && !inline_value) {
      (name == "--strict" ? options.strict : options.verbose) = true;
      continue;
    }
    // Must be tested before a value is fetched, or an unknown option would swallow the next
    // argument and the message could name the wrong problem.
    if (!IsValuedOption(name)) {
      *error = "unknown option " + name;
      return false;
    }
    std::string value;
    // The optional tells "--param=" (an empty value) from "--param" (the value is the next
    // argument).
    if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like, which lets "--window-answer -1" and
      // "--app-kind -" work. Advancing i keeps the loop from reading it again as an option or a
      // lesson.
      value = args[++i];
    } else {
      *error = name + " needs a value";
      return false;
    }
    if (!SetValuedOption(name, value, options, error)) return false;
  }
  return true;
}

// Checks the options that go together, or do not.
bool CheckOptions(const Command& command, bool have_lesson, std::string* error) {
  // Runs after all options are read, so the result does not depend on their order on the command
  // line.
  const RunOptions& options = command.options;
  if (command.kind == Command::Kind::kRun && !have_lesson) {
    *error = "run needs a lesson script";
    return false;
  }
  // An empty string stands for "not given", so "--param=" passes as if the option were absent.
  if (!options.param.empty()) {
    // The fresh directory is the Windows directory of a LAN run, which the plug-in
    // takes from --windir on Linux and from the system on Windows.
    if (options.windir) {
      *error = "--param makes a fresh Windows directory: it goes without --windir";
      return false;
    }
    // The prefix covers http and https alike, in lower case only. A launch value that begins
    // otherwise may go together with --param.
    if (options.launch && options.launch->starts_with("http")) {
      *error =
          "--param is for a LAN run: a Web run (--launch http...) takes its data from the "
          "server";
      return false;
    }
#if defined(_WIN32)
    *error =
        "--param needs a Windows directory of its own, and on Windows the plug-in always "
        "uses the system's: copy PARAM.CMI there instead";
    // Compiled for Windows only, where a non-empty --param is refused in every case; the two tests
    // above merely give a more specific reason first.
    return false;
#endif
  }
  return true;
}

}  // namespace

// The && stops at the first failing step, so the message of ParseOptions is not overwritten by
// CheckOptions. The command is filled in place and not reset, so callers should pass a fresh one
// and ignore its contents after false.
bool ParseCommandLine(const std::vector<std::string>& args, Command* command, std::string* error) {
  if (const std::optional<bool> settled = ParseVerb(args, command, error)) return *settled;
  bool have_lesson = false;
  return ParseOptions(args, command, &have_lesson, error) &&
         CheckOptions(*command, have_lesson, error);
}

#if defined(_WIN32)
// qvhost.exe runs the real QVInt.x32 on Windows, where the plug-in always works in the
// Windows directory of the system and reads the list separator from the regional
// settings.
constexpr std::string_view kPlatformHelp =
    R"(  --plugin FILE               the plug-in library (default: QVInt.x32 beside qvhost.exe)
  --windir DIR                only the Windows directory itself (see below)
)";
constexpr char kPlatformNotes[] = R"(
on Windows: the plug-in reads PARAM.CMI from the Windows directory of the system
(GetWindowsDirectoryA; C:\Windows, say) and writes the files that it names there, so
put PARAM.CMI there before a LAN run (--param, which needs a Windows directory of its
own, is refused); the list separator that PostURL expects comes
from the regional settings (List separator). Message boxes of the plug-in are caught
and written to the screen and the transcript, and closed with OK. PostURL posts with
WinHTTP.
)";
#else
// Both platforms' texts must list --plugin first and then --windir on a line starting with two
// blanks, because UsageText for functions cuts the text there. Each must also end with a newline,
// as the shared options follow directly.
constexpr std::string_view kPlatformHelp =
    R"(  --plugin FILE               the plug-in library (default: libqvint.so beside qvhost,
                              else the installed one)
  --windir DIR                the Windows directory (PARAM.CMI, WIN.INI);
                              default $WINDIR, else the current directory
)";
constexpr char kPlatformNotes[] = "";
#endif

std::string VersionText() { return std::string("qvhost ") + QV_VERSION; }

namespace {
// The options of run and its exit status, for its own help and the whole help.
std::string RunOptionsText() {
  // The copy to std::string is needed because a string_view cannot be added to a literal. The
  // defaults quoted in the text (1, 0 and 30) repeat the initial values in RunOptions and must
  // change with them.
  return std::string(kPlatformHelp) +
         R"(  --launch URL                the launch URL (default: the lesson file, a local launch)
  --param FILE                a LAN run in a fresh Windows directory holding a copy of
                              FILE as PARAM.CMI (which QVReadComplete deletes), so a
                              lesson runs again and again; the run says where its
                              output went (not with --windir or a Web --launch)
  --app-kind TEXT             application information item 1 ("-": unavailable)
  --app-product TEXT          item 5
  --app-version TEXT          item 6
  --window-answer N           the host window's answer to 0x6000 (default 1)
  --auto-erase-answer N       the host window's answer to 0x600A (default 0)
  --fail OP[:NAME]=STATUS[@COUNT]
                              make a host operation fail with STATUS, for COUNT calls
                              or always; repeatable. Examples:
                              GetVariable:WindowHandle=-5  SetVariable:QVInternalAICCPData=2
                              StringToValue=3  EvalExpression=7  GetAppInfo:6=1
                              Allocate=1@1  PostURL=12029
                              Faults hold from the start, loading included.
  --transcript FILE           write every event as JSON Lines to FILE
  --timeout SECONDS           for each HTTP POST (default 30)
  --server-profile NAME       write ServerProfile=NAME into [QVInt] of WIN.INI in the
                              Windows directory before the run (it stays there):
                              standard-hacp for the HACP handler of an open LMS,
                              default for the Quorvane form (either in any
                              letter case)
  --strict                    fail the run (exit status 3) when qvhost warned
  --verbose                   show the body of every request and reply under its POST

qvhost warns, at the line that caused it, of what a CMI refuses and the plug-in
passes on unchanged: a status outside the AICC words and letters, a score outside 0
to 100 or not a number, a negative or malformed time, an interaction date not in
DD/MM/YY or time not in HH:MM:SS, an interaction type or result outside the AICC
codes, a Web session that ends without QVLogout (under the default server profile
QVFinish leaves it open), and a write after the session ended. A failed exchange
shows the reply's error and error_text.

exit status: 0 every expectation held, 1 an expectation failed or the plug-in
             showed or set the sign-on password, 2 a usage or script error, or a
             plug-in that cannot be loaded, 3 with --strict: no expectation
             failed, but qvhost warned
)" + kPlatformNotes;
}
}  // namespace

// Takes the word that ParseVerb left in help_for. An empty or other word falls through to the
// general text at the end.
std::string UsageText(std::string_view command) {
  if (command == "functions") {
    // Only the part of the platform help before --windir is used, since functions accepts no other
    // valued option than --plugin.
    return std::string(R"(usage: qvhost functions [--long] [--plugin FILE]

Loads the plug-in, registers it as the host does and lists the functions of its
message table: the method index, the name and the parameters of each.

  --long                      the reference of each function (as qvhost help NAME)
)") + std::string(kPlatformHelp.substr(0, kPlatformHelp.find("  --windir"))) +
           R"(
exit status: 0 listed, 2 a usage error or a plug-in that cannot be loaded
)";
  }
  if (command == "help") {
    return R"(usage: qvhost help [NAME | errors]

The reference of the 55 script functions, as the man page qvint-functions(7) has
it: for NAME (any letter case) its method index, the plug-in's own texts, its
arguments with their kinds and units, its result, the AICC section and key it
reads or writes, what differs between LAN and Web, its LastError effects and an
example line; "errors" gives the table of LastError codes and what to do about
each; without NAME, all of it.

exit status: 0 shown, 2 no function of that name
)";
  }
  if (command == "run") {
    return R"(usage: qvhost run LESSON [options]

Runs the lesson script LESSON through the plug-in as the host does. A LAN run (no
--launch) reads PARAM.CMI from the Windows directory; a Web run
(--launch http://...?AICC_SID=...&AICC_URL=...) talks to the CMI server in the URL.

options:
)" + RunOptionsText();
  }
  // Calls the overload without parameters, so this does not recurse.
  return UsageText();
}

// Ends with the same RunOptionsText as the help of run, so the option list is kept in one place
// and the two cannot drift apart.
std::string UsageText() {
  return std::string(R"(usage:
  qvhost run LESSON [options]     run a lesson script through the plug-in
  qvhost functions [--plugin F]   list the functions that the plug-in registered
  qvhost functions --long         the same, with the reference of each function
  qvhost help [NAME | errors]     the reference of the functions, or the LastError codes
  qvhost --help | --version       this text, or the version
  qvhost COMMAND --help           the help of one command

A LAN run (no --launch) reads PARAM.CMI from the Windows directory; a Web run
(--launch http://...?AICC_SID=...&AICC_URL=...) talks to the CMI server in the URL.

options of run:
)") + RunOptionsText();
}

}  // namespace qv::qvhost
