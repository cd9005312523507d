#include "qvhost/runner.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "host/messages.h"
#include "hostsim/calls.h"
#include "hostsim/hostsim.h"
#include "hostsim/plugin.h"
#include "platform/platform.h"
#include "qvhost/call_check.h"
#include "qvhost/cmi_checks.h"
#include "qvhost/event_view.h"
#include "qvhost/host_setup.h"
#include "qvhost/message_table.h"
#include "qvhost/reference.h"
#include "qvhost/script.h"
#include "qvhost/transcript.h"

namespace qv::qvhost {
namespace {

namespace fs = std::filesystem;

constexpr char kNewMethod[] = "new";
constexpr char kWebScheme[] = "http";
constexpr char kParamFile[] = "PARAM.CMI";
constexpr char kLoginFunction[] = "QVLogin";
// The longest lesson script read; a script is a few thousand lines at most.
constexpr uintmax_t kMaxLessonBytes = uintmax_t{16} << 20;

Value ToValue(const hostsim::Arg& arg) {
  if (const auto* n = std::get_if<int32_t>(&arg)) return *n;
  return std::get<std::string>(arg);
}

class Runner {
 public:
  Runner(const RunOptions& options, std::ostream& out, std::ostream& err)
      : options_(options), out_(out), err_(err) {
    view_.set_verbose(options_.verbose);
  }
  ~Runner() { Finish(); }

  int Run();
  int List();

 private:
  bool Error(const std::string& message) {
    err_ << "qvhost: " << message << '\n';
    return false;
  }
  std::string Where(int line) const { return options_.lesson + ":" + std::to_string(line); }
  // A warning at `line` of the lesson (0: of qvhost); --strict fails the run after one.
  void Warn(int line, const std::string& text) {
    err_ << (line > 0 ? Where(line) : std::string("qvhost")) << ": warning: " << text << '\n';
    ++warnings_;
  }
  void Warn(int line, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) Warn(line, text);
  }
  // --param: a fresh Windows directory holding a copy of the file as PARAM.CMI.
  bool MakeParamDirectory();
  // --param: the files that the run left in that directory.
  void ShowParamOutput();

  // False when the lesson cannot be read; its syntax errors go to script_errors_.
  bool ReadScript();
  // Checks the calls against the plug-in's table and shows every error of the
  // lesson, syntax and calls, by line. False when there was one.
  bool CheckLesson();
  // Says which mode the plug-in will take and why; warns of a LAN run that has no
  // PARAM.CMI to read.
  void ShowMode();
  bool PrepareEnvironment();
  bool LoadPlugin();
  bool OpenScriptObject(int line);
  bool Execute(const Statement& statement);
  bool Evaluate(const Operand& operand, int line, MaybeValue* out);
  bool RunCall(const Call& call, int line, MaybeValue* out);
  void RunProc(const Statement& statement);
  void RunExpect(const Statement& statement, const MaybeValue& left, const MaybeValue& right);
  // The host's events since the last drain into the transcript; their screen lines
  // into `lines`.
  void DrainEvents(std::vector<std::string>* lines);
  void ShowLines(const std::vector<std::string>& lines) { qvhost::ShowLines(out_, lines); }
  void Finish();

  RunOptions options_;
  std::ostream& out_;
  std::ostream& err_;
  std::string plugin_path_;
  Script script_;
  std::vector<ScriptError> script_errors_;
  MessageTable table_;
  std::ofstream transcript_file_;
  Transcript transcript_{nullptr};
  EventView view_{transcript_, err_};
  // The host must outlive the plug-in: declared first, destroyed last.
  std::unique_ptr<hostsim::Host> host_;
  std::unique_ptr<hostsim::Plugin> plugin_;
  std::vector<hostsim::Plugin::ScriptObject> objects_;
  std::map<std::string, MaybeValue> variables_;
  int held_ = 0;
  int failed_ = 0;
  int warnings_ = 0;
  SessionWatch session_watch_;
  // The line of the statement that runs; 0 before the first.
  int line_ = 0;
};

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

bool Runner::RunCall(const Call& call, int line, MaybeValue* out) {
  const TableEntry* entry = table_.FindFunction(call.function);
  std::vector<hostsim::Arg> args;
  std::vector<Value> shown;
  for (size_t i = 0; i < call.arguments.size(); ++i) {
    const Argument& argument = call.arguments[i];
    Value value;
    if (argument.literal) {
      value = *argument.literal;
    } else {
      const MaybeValue& held = variables_[argument.variable];
      if (!held) {
        err_ << Where(line) << ": " << argument.variable << " holds no value\n";
        return false;
      }
      value = *held;
    }
    if (const auto* n = std::get_if<int32_t>(&value)) {
      args.emplace_back(*n);
    } else {
      args.emplace_back(std::get<std::string>(value));
    }
    const bool secret = i < entry->parameters.size() && IsPasswordParameter(entry->parameters[i]);
    shown.push_back(secret ? Value(std::string(hostsim::kPasswordMask)) : value);
    if (const auto* text = std::get_if<std::string>(&value); secret && text != nullptr) {
      host_->WatchPassword(*text);
    }
  }

  std::vector<Value> passed;
  for (const hostsim::Arg& arg : args) passed.push_back(ToValue(arg));
  Warn(line, session_watch_.BeforeCall(entry->name, line));
  Warn(line, CheckCallValues(entry->name, passed));

  const int64_t values_before = host_->LiveValues();
  const int64_t bad_releases_before = host_->BadReleases();
  int32_t status = 0;
  MaybeValue result;
  std::vector<std::string> lines;
  {
    hostsim::PreparedCall prepared(*host_, entry->index, args);
    status = hostsim::Plugin::Call(objects_.back().script, prepared.record());
    if (auto made = prepared.result()) result = ToValue(*made);
    DrainEvents(&lines);
  }

  std::string shown_call = entry->name + "(";
  for (size_t i = 0; i < shown.size(); ++i) {
    if (i > 0) shown_call += ", ";
    shown_call += FormatValue(shown[i]);
  }
  shown_call += ")";
  out_ << shown_call;
  if (result) out_ << " -> " << FormatValue(result);
  if (status != 0) out_ << " [status " << FormatStatus(status) << "]";
  out_ << '\n';
  ShowLines(lines);
  if (transcript_.on()) {
    transcript_.Write(JsonObject()
                          .Text("event", "call")
                          .Text("function", entry->name)
                          .Number("index", entry->index)
                          .Values("args", shown)
                          .Number("status", status)
                          .Value("result", result));
  }

  Warn(line, session_watch_.AfterCall(entry->name, line, view_.TakeCommands()));
  if (const int64_t left = host_->LiveValues() - values_before; left > 0) {
    Warn(line, entry->name + " left " + std::to_string(left) + " host value(s) unreleased");
  }
  if (const int64_t bad = host_->BadReleases() - bad_releases_before; bad > 0) {
    Warn(line,
         entry->name + " released " + std::to_string(bad) + " host value(s) that were not its own");
  }
  *out = std::move(result);
  return true;
}

bool Runner::Evaluate(const Operand& operand, int line, MaybeValue* out) {
  switch (operand.kind) {
    case Operand::Kind::kLiteral:
      *out = operand.literal;
      return true;
    case Operand::Kind::kVariable:
      *out = variables_[operand.variable];
      return true;
    case Operand::Kind::kCall:
      return RunCall(operand.call, line, out);
  }
  return false;
}

void Runner::RunProc(const Statement& statement) {
  std::array<uint32_t, qv::kCallbackRecordWords> record{};
  record[qv::kCallbackIconWord] = static_cast<uint32_t>(statement.icon);
  const int32_t result = plugin_->Proc(record.data(), statement.message);
  std::vector<std::string> lines;
  DrainEvents(&lines);
  out_ << "proc " << statement.message;
  if (statement.message == 0) out_ << " (icon " << statement.icon << ")";
  out_ << " -> " << result << '\n';
  ShowLines(lines);
  const std::vector<PostedCommand> commands = view_.TakeCommands();
  if (statement.message == qv::kCallbackEndSession) {
    Warn(statement.line,
         session_watch_.AfterCall(SessionWatch::kFinalSend, statement.line, commands));
  }
  if (transcript_.on()) {
    transcript_.Write(JsonObject()
                          .Text("event", "proc")
                          .Number("message", statement.message)
                          .Number("result", result));
  }
}

void Runner::RunExpect(const Statement& statement, const MaybeValue& left,
                       const MaybeValue& right) {
  const bool same = left == right;
  const bool ok = statement.equal ? same : !same;
  const std::string detail =
      FormatValue(left) + (statement.equal ? " == " : " != ") + FormatValue(right);
  (ok ? held_ : failed_) += 1;
  out_ << "expect " << detail << ": "
       << (ok ? "ok" : "FAILED at line " + std::to_string(statement.line)) << '\n';
  if (transcript_.on()) {
    transcript_.Write(JsonObject()
                          .Text("event", "expect")
                          .Number("line", statement.line)
                          .Bool("ok", ok)
                          .Text("detail", detail));
  }
}

bool Runner::Execute(const Statement& statement) {
  switch (statement.kind) {
    case Statement::Kind::kCall: {
      MaybeValue result;
      if (!RunCall(statement.call, statement.line, &result)) return false;
      if (!statement.target.empty()) variables_[statement.target] = std::move(result);
      return true;
    }
    case Statement::Kind::kPrint: {
      MaybeValue value;
      if (!Evaluate(statement.left, statement.line, &value)) return false;
      if (!value) {
        out_ << "none\n";
      } else if (const auto* n = std::get_if<int32_t>(&*value)) {
        out_ << *n << '\n';
      } else {
        out_ << std::get<std::string>(*value) << '\n';
      }
      return true;
    }
    case Statement::Kind::kExpect: {
      MaybeValue left;
      MaybeValue right;
      if (!Evaluate(statement.left, statement.line, &left)) return false;
      if (!Evaluate(statement.right, statement.line, &right)) return false;
      RunExpect(statement, left, right);
      return true;
    }
    case Statement::Kind::kProc:
      RunProc(statement);
      return true;
    case Statement::Kind::kNew:
      return OpenScriptObject(statement.line);
  }
  return false;
}

void Runner::DrainEvents(std::vector<std::string>* lines) {
  view_.Drain(*host_, options_.lesson, line_, lines);
}

void Runner::Finish() {
  if (!plugin_) return;
  while (!objects_.empty()) {
    plugin_->CloseScriptObject(objects_.back());
    objects_.pop_back();
  }
  std::vector<std::string> lines;
  DrainEvents(&lines);
  ShowLines(lines);
  plugin_.reset();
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

int Runner::Run() {
  if (!ReadScript()) return kExitUsage;
  if (!options_.param.empty() && !MakeParamDirectory()) return kExitUsage;
  if (!PrepareEnvironment() || !LoadPlugin()) return kExitUsage;
  if (!CheckLesson()) return kExitUsage;
  out_ << "plug-in " << table_.plugin_name << ": " << plugin_path_ << '\n';
  ShowMode();
  SetLaunchVariables(*host_, options_);
  if (!OpenScriptObject(0)) return kExitUsage;
  for (const Statement& statement : script_.statements) {
    line_ = statement.line;
    if (!Execute(statement)) {
      Finish();
      return kExitUsage;
    }
  }
  line_ = 0;
  Finish();
  const int last_line = script_.statements.empty() ? 0 : script_.statements.back().line;
  Warn(last_line, session_watch_.AtEnd(last_line, view_.TakeCommands()));
  if (held_ + failed_ > 0) {
    out_ << held_ + failed_ << (held_ + failed_ == 1 ? " expectation: " : " expectations: ")
         << held_ << " held, " << failed_ << " failed\n";
  }
  if (!options_.param.empty()) ShowParamOutput();
  if (view_.leaks() > 0) return kExitPasswordLeaked;
  if (failed_ > 0) return kExitExpectationFailed;
  if (options_.strict && warnings_ > 0) {
    err_ << "qvhost: --strict: " << warnings_ << (warnings_ == 1 ? " warning" : " warnings")
         << ", so the run fails\n";
    return kExitWarnings;
  }
  return kExitOk;
}

int Runner::List() {
  if (!PrepareEnvironment() || !LoadPlugin()) return kExitUsage;
  size_t functions = 0;
  for (const TableEntry& entry : table_.entries) functions += entry.global ? 1 : 0;
  out_ << table_.plugin_name << ": " << functions << " functions (" << plugin_path_ << ")\n";
  for (const TableEntry& entry : table_.entries) {
    char index[16];
    std::snprintf(index, sizeof index, "%3u  ", entry.index);
    out_ << index << FormatSignature(entry) << (entry.global ? "" : "  (method)") << '\n';
    if (!options_.long_listing || !entry.global) continue;
    if (const FunctionReference* reference = FindReference(entry.name)) {
      out_ << FunctionHelpText(*reference) << '\n';
    } else {
      out_ << "     (no reference: this qvhost does not know " << entry.name << ")\n\n";
    }
  }
  if (options_.long_listing) out_ << ErrorTableText();
  return kExitOk;
}

}  // namespace

int RunLesson(const RunOptions& options, std::ostream& out, std::ostream& err) {
  return Runner(options, out, err).Run();
}

int ListFunctions(const RunOptions& options, std::ostream& out, std::ostream& err) {
  return Runner(options, out, err).List();
}

}  // namespace qv::qvhost
