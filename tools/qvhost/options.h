// The command line of qvhost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::qvhost {

// --fail OP[:NAME]=STATUS[@COUNT]: a host operation fails with STATUS, for COUNT calls
// or always (count -1).
struct FaultSpec {
  std::string op;
  std::string name;
  int32_t status = 0;
  int count = -1;
};

// An application-information item: nullopt keeps the host's default, a nullopt text
// ("-" on the command line) makes the item unavailable.
using AppInfoChoice = std::optional<std::optional<std::string>>;

struct RunOptions {
  std::string lesson;
  std::string plugin;  // empty: DefaultPluginPath()
  std::optional<std::string> windir;
  std::optional<std::string> launch;
  AppInfoChoice app_kind;
  AppInfoChoice app_product;
  AppInfoChoice app_version;
  int64_t window_answer = 1;
  int64_t auto_erase_answer = 0;
  std::vector<FaultSpec> faults;
  std::string transcript;
  double timeout_seconds = 30;
  // --server-profile: the server profile to write into WIN.INI before the run.
  std::optional<std::string> server_profile;
  // --param FILE: copied as PARAM.CMI into a fresh Windows directory for the run.
  std::string param;
  // --strict: a run that gave a warning fails (kExitWarnings).
  bool strict = false;
  // --verbose: every request and reply body shown under its POST.
  bool verbose = false;
  // functions --long: the reference of each function.
  bool long_listing = false;
};

// The names that --server-profile takes: the plug-in's default profile, and the one for
// the HACP handlers of other learning management systems.
inline constexpr char kDefaultServerProfileName[] = "default";

struct Command {
  enum class Kind { kRun, kFunctions, kHelp, kVersion, kReference };
  Kind kind = Kind::kHelp;
  RunOptions options;
  // kHelp: the command whose help was asked for ("run --help"), or empty.
  // kReference: the function (or "errors") whose reference was asked for, or empty.
  std::string help_for;
};

// `args` without the program name. False with a message for a usage error.
bool ParseCommandLine(const std::vector<std::string>& args, Command* command, std::string* error);
bool ParseFault(std::string_view text, FaultSpec* fault, std::string* error);
std::string UsageText();
// The help of one command ("run", "functions"); UsageText() for any other.
std::string UsageText(std::string_view command);
// "qvhost VERSION", the project's version.
std::string VersionText();

}  // namespace qv::qvhost
