// The set-up of a run before its first statement: the lesson read and checked, the
// --param directory and its output, the host and the transcript, the plug-in loaded
// and the script objects opened.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "qvhost/call_check.h"
#include "qvhost/host_setup.h"
#include "qvhost/lesson_runner.h"
#include "qvhost/runner.h"

namespace qv::qvhost {
namespace {

namespace fs = std::filesystem;

constexpr char kNewMethod[] = "new";
constexpr char kWebScheme[] = "http";
constexpr char kParamFile[] = "PARAM.CMI";
constexpr char kLoginFunction[] = "QVLogin";
// The longest lesson script read; a script is a few thousand lines at most.
constexpr uintmax_t kMaxLessonBytes = uintmax_t{16} << 20;

}  // namespace

bool Runner::ReadScript() {
  // Only a regular file is read: a device would be read without end, and a FIFO with no
  // writer would wait for ever.
  std::error_code ec;
  const fs::file_status status = fs::status(options_.lesson, ec);
  if (fs::is_directory(status)) {
    return Error("cannot read the lesson " + options_.lesson + ": it is a directory");
  }
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    return Error("cannot read the lesson " + options_.lesson +
                 ": it is not a regular file (a device, a FIFO or a socket)");
  }
  const std::string too_large = "cannot read the lesson " + options_.lesson +
                                ": it is larger than " + std::to_string(kMaxLessonBytes >> 20) +
                                " MiB, the most qvhost reads";
  std::ifstream file(options_.lesson, std::ios::binary | std::ios::ate);
  if (!file) {
    return Error("cannot read the lesson " + options_.lesson + ": " + std::strerror(errno));
  }
  if (static_cast<uintmax_t>(file.tellg()) > kMaxLessonBytes) return Error(too_large);
  file.seekg(0);
  std::ostringstream stream;
  stream << file.rdbuf();
  if (file.bad()) return Error("cannot read the lesson " + options_.lesson);
  std::string text = stream.str();
  if (text.size() > kMaxLessonBytes) return Error(too_large);  // it grew meanwhile
  // The errors are shown with those of the call check, once the plug-in's table is known.
  ParseScript(text, &script_, &script_errors_);
  return true;
}

bool Runner::CheckLesson() {
  std::ostringstream checked;
  const bool calls_ok = CheckScript(table_, script_, options_.lesson, checked);
  // Every message of the check begins with "LESSON:LINE: ".
  std::vector<std::pair<int, std::string>> messages;
  for (const ScriptError& error : script_errors_) {
    messages.emplace_back(error.line, Where(error.line) + ": " + error.message + "\n");
  }
  std::istringstream lines(checked.str());
  const size_t prefix = options_.lesson.size() + 1;
  for (std::string line; std::getline(lines, line);) {
    messages.emplace_back(std::atoi(line.c_str() + std::min(prefix, line.size())), line + "\n");
  }
  std::stable_sort(messages.begin(), messages.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [line, message] : messages) {
    err_ << message;
    if (message.find(": warning: ") != std::string::npos) ++warnings_;
  }
  return calls_ok && script_errors_.empty();
}

void Runner::ShowMode() {
  // The plug-in takes Web mode when the launch URL begins with "http".
  if (options_.launch && options_.launch->starts_with(kWebScheme)) {
    out_ << "mode: Web (the --launch URL begins with " << kWebScheme << ")\n";
    return;
  }
  char windir[4096] = {};  // a Linux path may be longer than MAX_PATH
  qv::platform::WindowsDirectory(windir, sizeof windir);
  out_ << "mode: LAN ("
       << (options_.launch ? "the --launch URL does not begin with http" : "no --launch URL")
       << "): PARAM.CMI in " << windir << '\n';
  // A lesson that signs on with QVLogin takes its data from the server it names.
  const TableEntry* login = table_.FindFunction(kLoginFunction);
  bool signs_on = false;
  for (const Statement& statement : script_.statements) {
    for (const Call* call : {&statement.call, &statement.left.call, &statement.right.call}) {
      signs_on = signs_on || (login != nullptr && table_.FindFunction(call->function) == login);
    }
  }
  std::error_code ec;
  if (!signs_on && !fs::exists(fs::path(windir) / kParamFile, ec)) {
    ++warnings_;
    err_ << "qvhost: warning: no " << kParamFile
         << " in the Windows directory, so the lesson has no student or lesson data"
#if defined(_WIN32)
         << " (put one there"
#else
         << " (put one there or name its folder with --windir"
#endif
         << "; a Web lesson needs --launch URL)\n";
  }
}

bool Runner::PrepareEnvironment() {
  std::string error;
  host_ = SetUpHost(options_, &error);
  if (!host_) return Error(error);
  if (!options_.transcript.empty()) {
    transcript_file_.open(options_.transcript, std::ios::binary | std::ios::trunc);
    if (!transcript_file_) {
      return Error("cannot write the transcript " + options_.transcript + ": " +
                   std::strerror(errno));
    }
    transcript_ = Transcript(&transcript_file_);
  }
  return true;
}

bool Runner::LoadPlugin() {
  plugin_path_ = options_.plugin.empty() ? DefaultPluginPath() : options_.plugin;
  std::string error;
  // A bare file name is the file in the current directory, as it is for the lesson:
  // the system's loader would look for it on its library path instead.
  const fs::path given(plugin_path_);
  const std::string load_path =
      given.has_parent_path() || given.empty() ? plugin_path_ : (fs::path(".") / given).string();
  plugin_ = hostsim::Plugin::Load(*host_, load_path, &error);
  if (!plugin_) return Error(error);
  const hostsim::ClassTable classes = plugin_->GetClassTable();
  if (classes.status != 0) {
    return Error("the plug-in " + plugin_path_ + " gave no class table (status " +
                 FormatStatus(classes.status) + ")");
  }
  bool scriptable = false;
  for (const qv::ClassTableEntry& entry : classes.entries) {
    scriptable = scriptable || qv::SameGuid(entry.second_id, qv::kScriptInterfaceId);
  }
  if (!scriptable) return Error("the plug-in " + plugin_path_ + " offers no script interface");
  const int32_t status = plugin_->Register();
  std::vector<std::string> lines;
  DrainEvents(&lines);
  ShowLines(lines);
  if (status != 0) {
    return Error("registering the plug-in " + plugin_path_ + " failed with status " +
                 FormatStatus(status));
  }
  const std::optional<std::string> text = plugin_->MessageTable();
  if (!text) return Error("the plug-in " + plugin_path_ + " registered no message table");
  if (!ParseMessageTable(*text, &table_, &error)) {
    return Error("the message table of " + plugin_path_ + " cannot be read: " + error);
  }
  return true;
}

bool Runner::OpenScriptObject(int line) {
  int32_t status = 0;
  hostsim::Plugin::ScriptObject object = plugin_->OpenScriptObject(&status);
  std::vector<std::string> lines;
  DrainEvents(&lines);
  if (object.script == nullptr) {
    ShowLines(lines);
    const std::string why =
        "the script object could not be created (status " + FormatStatus(status) + ")";
    if (line == 0) return Error(why);
    out_ << "new: " << why << '\n';
    return true;  // the lesson goes on with the objects it has
  }
  objects_.push_back(object);
  out_ << "new -> script object " << objects_.size() << '\n';
  ShowLines(lines);
  // Every object the host creates receives the "new" method first.
  const TableEntry* method = table_.FindMethod(kNewMethod);
  if (method == nullptr) return true;
  MaybeValue result;
  {
    hostsim::PreparedCall prepared(*host_, method->index, {});
    status = hostsim::Plugin::Call(object.script, prepared.record());
    if (auto made = prepared.result()) result = ToValue(*made);
    lines.clear();
    DrainEvents(&lines);
  }
  ShowLines(lines);
  if (transcript_.on()) {
    transcript_.Write(JsonObject()
                          .Text("event", "call")
                          .Text("function", method->name)
                          .Number("index", method->index)
                          .Values("args", {})
                          .Number("status", status)
                          .Value("result", result));
  }
  return true;
}

bool Runner::MakeParamDirectory() {
  std::error_code ec;
  if (!fs::is_regular_file(options_.param, ec)) {
    return Error("--param " + options_.param + ": not a readable file");
  }
#if defined(_WIN32)
  return Error("--param needs a Windows directory of its own");  // refused on the command line
#else
  std::string pattern = (fs::temp_directory_path(ec) / "qvhost-run-XXXXXX").string();
  if (ec || mkdtemp(pattern.data()) == nullptr) {
    return Error("cannot make a fresh Windows directory: " + std::string(std::strerror(errno)));
  }
  if (!fs::copy_file(options_.param, fs::path(pattern) / kParamFile, ec)) {
    return Error("cannot copy " + options_.param + " into " + pattern + ": " + ec.message());
  }
  options_.windir = pattern;
  out_ << kParamFile << ": a copy of " << options_.param << " in the fresh Windows directory "
       << pattern << '\n';
  return true;
#endif
}

void Runner::ShowParamOutput() {
  std::error_code ec;
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(*options_.windir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  out_ << "output in " << *options_.windir << ":";
  for (const std::string& name : names) out_ << ' ' << name;
  out_ << (names.empty() ? " nothing\n" : "\n");
}

}  // namespace qv::qvhost
