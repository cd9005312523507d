#include "qvhost/runner.h"

#include <array>
#include <cctype>
#include <cerrno>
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

#include "hostsim/hostsim.h"
#include "hostsim/plugin.h"
#include "platform/platform.h"
#if defined(_WIN32)
#include "hostsim/win32_window.h"
#else
#include "platform/posix/desktop/desktop.h"
#endif
#include "qvhost/curl_post.h"
#include "qvhost/message_table.h"
#include "qvhost/script.h"
#include "qvhost/transcript.h"

namespace qv::qvhost {
namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr char kPluginFileName[] = "QVInt.x32";
constexpr uint32_t kMaxPath = 260;
#else
constexpr char kPluginFileName[] = "libqvint.so";
#endif
constexpr char kNewMethod[] = "new";
constexpr char kPasswordMask[] = "********";
constexpr std::string_view kPasswordParameter = "password";
constexpr std::string_view kCommandField = "command=";
constexpr uint32_t kMessageCreatePresentation = 0x6000;
// The host's record for QVProc: the plug-in reads the icon ID from the third word.
constexpr size_t kProcRecordWords = 8;
constexpr size_t kProcIconWord = 2;
constexpr int kAppInfoKind = 1;
constexpr int kAppInfoProduct = 5;
constexpr int kAppInfoVersion = 6;
constexpr uint32_t kIconMask = 0xF0;
constexpr const char* kContinuation = "    ";

std::string FormatStatus(int64_t status) {
  if (status >= 0) return std::to_string(status);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<uint32_t>(status));
  return buffer;
}

std::string Hex(uint64_t n) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%04llX", static_cast<unsigned long long>(n));
  return buffer;
}

std::string IconName(uint32_t flags) {
#if defined(_WIN32)
  const char* name = hostsim::win32::IconName(flags & kIconMask);
#else
  const char* name = QvDesktopIconName(flags & kIconMask);
#endif
  return name != nullptr ? name : Hex(flags & kIconMask);
}

bool IsPasswordParameter(const Parameter& parameter) {
  std::string lower;
  for (char c : parameter.name)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower.find(kPasswordParameter) != std::string::npos;
}

Value ToValue(const hostsim::Arg& arg) {
  if (const auto* n = std::get_if<int32_t>(&arg)) return *n;
  return std::get<std::string>(arg);
}

// The value of "Command=" in a form-encoded body, or empty.
std::string CommandOf(std::string_view body) {
  size_t at = 0;
  while (at < body.size()) {
    const size_t end = std::min(body.find('&', at), body.size());
    std::string_view pair = body.substr(at, end - at);
    if (pair.size() >= kCommandField.size()) {
      bool same = true;
      for (size_t i = 0; i < kCommandField.size(); ++i) {
        same = same && std::tolower(static_cast<unsigned char>(pair[i])) == kCommandField[i];
      }
      if (same) return std::string(pair.substr(kCommandField.size()));
    }
    at = end + 1;
  }
  return {};
}

void WriteIndented(std::ostream& out, std::string_view text, const char* indent) {
  size_t at = 0;
  while (true) {
    const size_t end = text.find('\n', at);
    out << indent << text.substr(at, end == std::string_view::npos ? end : end - at) << '\n';
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
}

class Runner {
 public:
  Runner(const RunOptions& options, std::ostream& out, std::ostream& err)
      : options_(options), out_(out), err_(err) {}
  ~Runner() { Finish(); }

  int Run();
  int List();

 private:
  bool Error(const std::string& message) {
    err_ << "qvhost: " << message << '\n';
    return false;
  }
  std::string Where(int line) const { return options_.lesson + ":" + std::to_string(line); }

  bool ReadScript();
  bool PrepareEnvironment();
  bool LoadPlugin();
  bool CheckCall(const Call& call, int line);
  bool CheckScript();
  void SetLaunch();
  bool OpenScriptObject(int line);
  bool Execute(const Statement& statement);
  bool Evaluate(const Operand& operand, int line, MaybeValue* out);
  bool RunCall(const Call& call, int line, MaybeValue* out);
  void RunProc(const Statement& statement);
  void RunExpect(const Statement& statement, const MaybeValue& left, const MaybeValue& right);
  // Writes the host's events since the last drain; their screen lines go to `lines`.
  // A text that the plug-in showed or set holding a sign-on password is a leak: written
  // to the transcript and reported (masked) on standard error; the run then exits 1.
  void DrainEvents(std::vector<std::string>* lines);
  void ReportLeaks();
  void ShowLines(const std::vector<std::string>& lines);
  void Finish();

  const RunOptions& options_;
  std::ostream& out_;
  std::ostream& err_;
  std::string plugin_path_;
  Script script_;
  MessageTable table_;
  std::ofstream transcript_file_;
  Transcript transcript_{nullptr};
  // The host must outlive the plug-in: declared first, destroyed last.
  std::unique_ptr<hostsim::Host> host_;
  std::unique_ptr<hostsim::Plugin> plugin_;
  std::vector<hostsim::Plugin::ScriptObject> objects_;
  std::map<std::string, MaybeValue> variables_;
  size_t events_seen_ = 0;
  size_t windows_seen_ = 0;
  size_t entries_seen_ = 0;
  int held_ = 0;
  int failed_ = 0;
  int leaks_ = 0;
  // The line of the statement that runs; 0 before the first.
  int line_ = 0;
};

bool Runner::ReadScript() {
  std::error_code ec;
  if (fs::is_directory(options_.lesson, ec)) {
    return Error("cannot read the lesson " + options_.lesson + ": it is a directory");
  }
  std::ifstream file(options_.lesson, std::ios::binary);
  if (!file) {
    return Error("cannot read the lesson " + options_.lesson + ": " + std::strerror(errno));
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return Error("cannot read the lesson " + options_.lesson);
  ScriptError error;
  if (!ParseScript(text.str(), &script_, &error)) {
    err_ << Where(error.line) << ": " << error.message << '\n';
    return false;
  }
  return true;
}

bool Runner::PrepareEnvironment() {
  if (options_.windir) {
    std::error_code ec;
    if (!fs::is_directory(*options_.windir, ec)) {
      return Error("--windir " + *options_.windir + ": not a directory");
    }
    const std::string windir = fs::absolute(*options_.windir, ec).lexically_normal().string();
#if defined(_WIN32)
    // Windows gives every program the one Windows directory of the system, which no
    // program can move for itself: the option may only name that directory.
    char system_windir[kMaxPath] = {};
    if (qv::platform::WindowsDirectory(system_windir, sizeof system_windir) == 0 ||
        !fs::equivalent(windir, system_windir, ec)) {
      return Error("--windir " + *options_.windir +
                   ": on Windows the plug-in always uses the Windows directory " +
                   system_windir + "; put PARAM.CMI there");
    }
#else
    // The plug-in and the host read the Windows directory from the environment.
    setenv("WINDIR", windir.c_str(), 1);
#endif
  }
  if (!options_.transcript.empty()) {
    transcript_file_.open(options_.transcript, std::ios::binary | std::ios::trunc);
    if (!transcript_file_) {
      return Error("cannot write the transcript " + options_.transcript + ": " +
                   std::strerror(errno));
    }
    transcript_ = Transcript(&transcript_file_);
  }
  host_ = std::make_unique<hostsim::Host>();
  const double timeout = options_.timeout_seconds;
  host_->SetPostHandler([timeout](const std::string& url, const std::string& body) {
    return HttpPost(url, body, timeout);
  });
  const std::pair<int, const AppInfoChoice*> app_info[] = {
      {kAppInfoKind, &options_.app_kind},
      {kAppInfoProduct, &options_.app_product},
      {kAppInfoVersion, &options_.app_version}};
  for (const auto& [item, choice] : app_info) {
    if (choice->has_value()) host_->SetAppInfo(item, **choice);
  }
  host_->SetWindowAnswer(static_cast<intptr_t>(options_.window_answer));
  host_->SetAutoEraseAnswer(static_cast<intptr_t>(options_.auto_erase_answer));
  for (const FaultSpec& fault : options_.faults) {
    host_->Fail(fault.op, fault.name, fault.status, fault.count);
  }
  return true;
}

bool Runner::LoadPlugin() {
  plugin_path_ = options_.plugin.empty() ? DefaultPluginPath() : options_.plugin;
  std::string error;
  plugin_ = hostsim::Plugin::Load(*host_, plugin_path_, &error);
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

bool Runner::CheckCall(const Call& call, int line) {
  const TableEntry* entry = table_.FindFunction(call.function);
  if (entry == nullptr) {
    err_ << Where(line) << ": unknown function " << call.function << '\n';
    return false;
  }
  const size_t declared = entry->parameters.size();
  const size_t given = call.arguments.size();
  if (given > declared) {
    err_ << Where(line) << ": bad argument: " << entry->name << " takes " << declared
         << (declared == 1 ? " argument, " : " arguments, ") << given << " given\n";
    return false;
  }
  for (size_t i = 0; i < given; ++i) {
    const Argument& argument = call.arguments[i];
    const Parameter& parameter = entry->parameters[i];
    if (!argument.literal || parameter.type == ParameterType::kAny) continue;
    const bool is_integer = std::holds_alternative<int32_t>(*argument.literal);
    if (is_integer != (parameter.type == ParameterType::kInteger)) {
      err_ << Where(line) << ": bad argument " << i + 1 << " of " << entry->name << ": "
           << FormatParameter(parameter) << " takes "
           << (parameter.type == ParameterType::kInteger ? "an integer" : "a text") << ", not "
           << (IsPasswordParameter(parameter) ? std::string("\"") + kPasswordMask + "\""
                                              : FormatValue(*argument.literal))
           << '\n';
      return false;
    }
  }
  if (given < declared) {
    err_ << Where(line) << ": warning: " << entry->name << " declares " << declared
         << (declared == 1 ? " argument" : " arguments") << "; the call passes " << given << '\n';
  }
  return true;
}

bool Runner::CheckScript() {
  bool ok = true;
  for (const Statement& statement : script_.statements) {
    std::vector<const Call*> calls;
    if (statement.kind == Statement::Kind::kCall) calls.push_back(&statement.call);
    if (statement.kind == Statement::Kind::kPrint || statement.kind == Statement::Kind::kExpect) {
      if (statement.left.kind == Operand::Kind::kCall) calls.push_back(&statement.left.call);
    }
    if (statement.kind == Statement::Kind::kExpect &&
        statement.right.kind == Operand::Kind::kCall) {
      calls.push_back(&statement.right.call);
    }
    for (const Call* call : calls) ok = CheckCall(*call, statement.line) && ok;
  }
  return ok;
}

void Runner::SetLaunch() {
  if (options_.launch) {
    host_->SetLaunchUrl(*options_.launch);
    return;
  }
  std::error_code ec;
  const fs::path lesson = fs::absolute(options_.lesson, ec).lexically_normal();
  std::string folder = lesson.parent_path().string();
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  host_->SetVariableText("NetLocation", folder);
  host_->SetVariableText("FileName", lesson.filename().string());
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
  transcript_.Write(JsonObject()
                        .Text("event", "call")
                        .Text("function", method->name)
                        .Number("index", method->index)
                        .Values("args", {})
                        .Number("status", status)
                        .Value("result", result));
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
    shown.push_back(secret ? Value(std::string(kPasswordMask)) : value);
    if (const auto* text = std::get_if<std::string>(&value); secret && text != nullptr) {
      host_->WatchPassword(*text);
    }
  }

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
  transcript_.Write(JsonObject()
                        .Text("event", "call")
                        .Text("function", entry->name)
                        .Number("index", entry->index)
                        .Values("args", shown)
                        .Number("status", status)
                        .Value("result", result));

  if (const int64_t left = host_->LiveValues() - values_before; left > 0) {
    err_ << Where(line) << ": warning: " << entry->name << " left " << left
         << " host value(s) unreleased\n";
  }
  if (const int64_t bad = host_->BadReleases() - bad_releases_before; bad > 0) {
    err_ << Where(line) << ": warning: " << entry->name << " released " << bad
         << " host value(s) that were not its own\n";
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
  std::array<uint32_t, kProcRecordWords> record{};
  record[kProcIconWord] = static_cast<uint32_t>(statement.icon);
  const int32_t result = plugin_->Proc(record.data(), statement.message);
  std::vector<std::string> lines;
  DrainEvents(&lines);
  out_ << "proc " << statement.message;
  if (statement.message == 0) out_ << " (icon " << statement.icon << ")";
  out_ << " -> " << result << '\n';
  ShowLines(lines);
  transcript_.Write(JsonObject()
                        .Text("event", "proc")
                        .Number("message", statement.message)
                        .Number("result", result));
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
  transcript_.Write(JsonObject()
                        .Text("event", "expect")
                        .Number("line", statement.line)
                        .Bool("ok", ok)
                        .Text("detail", detail));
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
  const std::vector<hostsim::HostEvent>& events = host_->events();
  for (; events_seen_ < events.size(); ++events_seen_) {
    const hostsim::HostEvent& event = events[events_seen_];
    if (event.kind == "message_box") {
      const uint32_t icon = static_cast<uint32_t>(event.number);
      transcript_.Write(JsonObject()
                            .Text("event", "message_box")
                            .Text("caption", event.name)
                            .Text("icon", IconName(icon))
                            .Text("text", event.text));
      std::ostringstream shown;
      shown << "message box " << FormatValue(Value(event.name)) << " (" << IconName(icon) << "):\n";
      WriteIndented(shown, event.text, kContinuation);
      std::string text = shown.str();
      text.pop_back();
      lines->push_back(std::move(text));
    } else if (event.kind == "window_message") {
      const std::vector<hostsim::WindowRequest>& requests = host_->window_requests();
      if (windows_seen_ >= requests.size()) continue;
      const hostsim::WindowRequest& request = requests[windows_seen_++];
      JsonObject json;
      json.Text("event", "window_message")
          .Number("message", request.message)
          .Number("wparam", static_cast<int64_t>(request.wparam));
      std::string line = "window message " + Hex(request.message);
      if (request.message == kMessageCreatePresentation) {
        // The record's address differs from run to run: the record itself is shown.
        uint32_t size = 0;
        if (request.record_bytes.size() >= sizeof size) {
          std::memcpy(&size, request.record_bytes.data(), sizeof size);
        }
        json.Null("lparam")
            .Number("answer", request.answer)
            .Object("request", JsonObject()
                                   .Number("size", size)
                                   .Text("module_path", request.module_path)
                                   .Text("callback", request.callback));
        line += " (" + request.callback + ")";
      } else {
        json.Number("lparam", request.lparam).Number("answer", request.answer);
        line += " lparam " + Hex(static_cast<uint64_t>(request.lparam));
      }
      transcript_.Write(json);
      lines->push_back(line + " -> " + std::to_string(request.answer));
    } else if (event.kind == "set_variable") {
      transcript_.Write(JsonObject()
                            .Text("event", "set_variable")
                            .Text("name", event.name)
                            .Text("value", event.text)
                            .Number("status", event.number));
    } else if (event.kind == "eval") {
      transcript_.Write(JsonObject()
                            .Text("event", "eval")
                            .Text("expression", event.name)
                            .Number("status", event.number));
    } else if (event.kind == "post") {
      transcript_.Write(JsonObject()
                            .Text("event", "post")
                            .Text("url", event.name)
                            .Text("body", event.text)
                            .Number("io_status", event.number)
                            .Text("io_message", event.detail)
                            .Text("reply", event.extra));
      const std::string command = CommandOf(event.text);
      std::string line = "POST " + event.name + " " +
                         (command.empty() ? std::string("(no command)") : "Command=" + command) +
                         " -> IOStatus " + std::to_string(event.number);
      if (event.number != 0) line += " (" + event.detail + ")";
      lines->push_back(std::move(line));
    } else if (event.kind == "put_entry") {
      const std::vector<hostsim::AttributeEntry>& entries = host_->attribute_entries();
      if (event.number != 0 || entries_seen_ >= entries.size()) continue;
      const hostsim::AttributeEntry& entry = entries[entries_seen_++];
      transcript_.Write(JsonObject()
                            .Text("event", "register")
                            .Text("key", entry.key)
                            .Number("kind", entry.kind)
                            .Number("size", entry.size)
                            .Text("data", entry.data));
    }
  }
  ReportLeaks();
}

void Runner::ReportLeaks() {
  for (const hostsim::HostEvent& leak : host_->TakeLeaks()) {
    ++leaks_;
    const bool box = leak.name == "message_box";
    JsonObject json;
    json.Text("event", "leak").Text("where", leak.name);
    if (!box) json.Text("name", leak.extra);
    transcript_.Write(json.Text("text", leak.text));
    err_ << (line_ > 0 ? Where(line_) + ": " : std::string("qvhost: ")) << "the plug-in "
         << (box ? "shows the sign-on password in a message box"
                 : "puts the sign-on password into the host variable " + leak.extra)
         << ": " << FormatValue(Value(leak.text)) << '\n';
  }
}

void Runner::ShowLines(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    WriteIndented(out_, line, "  ");
  }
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

int Runner::Run() {
  if (!ReadScript() || !PrepareEnvironment() || !LoadPlugin()) return kExitUsage;
  if (!CheckScript()) return kExitUsage;
  out_ << "plug-in " << table_.plugin_name << ": " << plugin_path_ << '\n';
  SetLaunch();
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
  if (held_ + failed_ > 0) {
    out_ << held_ + failed_ << (held_ + failed_ == 1 ? " expectation: " : " expectations: ")
         << held_ << " held, " << failed_ << " failed\n";
  }
  if (leaks_ > 0) return kExitPasswordLeaked;
  return failed_ > 0 ? kExitExpectationFailed : kExitOk;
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
  }
  return kExitOk;
}

}  // namespace

std::string DefaultPluginPath() {
#if defined(_WIN32)
  char program[kMaxPath] = {};
  if (qv::platform::ModuleFilePath(nullptr, program, sizeof program) == 0) return kPluginFileName;
  const fs::path self(program);
#else
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return kPluginFileName;
#endif
  return (self.parent_path() / kPluginFileName).string();
}

int RunLesson(const RunOptions& options, std::ostream& out, std::ostream& err) {
  return Runner(options, out, err).Run();
}

int ListFunctions(const RunOptions& options, std::ostream& out, std::ostream& err) {
  return Runner(options, out, err).List();
}

}  // namespace qv::qvhost
