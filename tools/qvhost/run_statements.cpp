// The lesson's statements as the host runs them: a call with its arguments, a print,
// an expectation, a window message to the plug-in, a new script object; each shown on
// the screen and written to the transcript with the host's events that it caused.
#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/messages.h"
#include "hostsim/calls.h"
#include "qvhost/call_check.h"
#include "qvhost/cmi_checks.h"
#include "qvhost/lesson_runner.h"

namespace qv::qvhost {

namespace {

// Whether the call's argument `i` is a password, which the screen and the transcript mask.
bool IsSecretArgument(const TableEntry& entry, size_t i) {
  // The size test comes first so that an argument beyond the declared parameters counts as not
  // secret instead of being read past the end of the list.
  return i < entry.parameters.size() && IsPasswordParameter(entry.parameters[i]);
}

}  // namespace

// Calls the newest script object and returns false only when an argument variable holds no value;
// a nonzero status is shown and the run goes on. The function must be in the table and an object
// must be open, as neither is tested here. `*out` is set only on success and is empty when the
// call gave no result.
bool Runner::RunCall(const Call& call, int line, MaybeValue* out) {
  const TableEntry* entry = table_.FindFunction(call.function);
  if (!GatherArguments(*entry, call, line)) return false;
  const std::vector<hostsim::Arg>& args = call_args_;

  // An argument is a value of the script as it is (both are an integer or a text).
  static_assert(std::is_same_v<hostsim::Arg, Value>);
  Warn(line, session_watch_.BeforeCall(entry->name, line));
  Warn(line, CheckCallValues(entry->name, args));

  // Both counters are read before the call because they cover the whole run; only the difference
  // belongs to this call.
  const int64_t values_before = host_->LiveValues();
  const int64_t bad_releases_before = host_->BadReleases();
  int32_t status = 0;
  MaybeValue result;
  call_lines_.clear();
  {
    // The block ends the prepared call before the live values are counted again, so what it gives
    // back on destruction is not blamed on the plug-in. The result is therefore converted inside
    // the block.
    hostsim::PreparedCall prepared(*host_, entry->index, args);
    status = hostsim::Plugin::Call(objects_.back().script, prepared.record());
    if (auto made = prepared.result()) result = ToValue(*made);
    DrainEvents(&call_lines_);
  }
  ShowCall(*entry, status, result);

  Warn(line, session_watch_.AfterCall(entry->name, line, view_.commands()));
  // The commands are cleared once the session watch has seen them, so the next call is judged by
  // its own alone.
  view_.ClearCommands();
  // With 10 live values before and 12 after, 2 are reported; an equal or lower count says nothing.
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

// Fills call_args_, which RunCall passes on and ShowCall prints. Arguments are literals or
// variables, never calls, so gathering cannot start another call that overwrites the shared list.
bool Runner::GatherArguments(const TableEntry& entry, const Call& call, int line) {
  // The argument values, kept from call to call with their memory.
  std::vector<hostsim::Arg>& args = call_args_;
  args.clear();
  for (size_t i = 0; i < call.arguments.size(); ++i) {
    const Argument& argument = call.arguments[i];
    const Value* value = nullptr;
    if (argument.literal) {
      value = &*argument.literal;
    } else {
      // A variable last assigned from a call without a result is empty too, and stops the
      // statement here.
      const MaybeValue& held = variables_[argument.variable];
      if (!held) {
        err_ << Where(line) << ": " << argument.variable << " holds no value\n";
        return false;
      }
      value = &*held;
    }
    args.push_back(*value);
    if (const auto* text = std::get_if<std::string>(value);
        text != nullptr && IsSecretArgument(entry, i)) {
      // The host is told of the password before the call is made, so it knows the text by the time
      // the call's events are drained.
      host_->WatchPassword(*text);
    }
  }
  return true;
}

// Reads the arguments and event lines that RunCall left in call_args_ and call_lines_, so it must
// run before the next call refills them.
void Runner::ShowCall(const TableEntry& entry, int32_t status, const MaybeValue& result) {
  const std::vector<hostsim::Arg>& args = call_args_;
  // The call as the screen shows it (a password argument masked), with its result and
  // the lines of what it caused, in one write.
  std::string& shown = call_text_;
  shown.clear();
  shown.append(entry.name).push_back('(');
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) shown.append(", ");
    if (IsSecretArgument(entry, i)) {
      AppendValue(shown, Value(std::string(hostsim::kPasswordMask)));
    } else {
      AppendValue(shown, args[i]);
    }
  }
  shown.push_back(')');
  // A call without a result gets no arrow, and status 0 is left out.
  if (result) shown.append(" -> ").append(FormatValue(result));
  if (status != 0) shown.append(" [status ").append(FormatStatus(status)).append("]");
  shown.push_back('\n');
  AppendLines(shown, call_lines_);
  out_ << shown;
  if (transcript_.on()) {
    std::vector<Value> shown_args;
    for (size_t i = 0; i < args.size(); ++i) {
      shown_args.push_back(IsSecretArgument(entry, i) ? Value(std::string(hostsim::kPasswordMask))
                                                      : args[i]);
    }
    transcript_.Write(JsonObject()
                          .Text("event", "call")
                          .Text("function", entry.name)
                          .Number("index", entry.index)
                          .Values("args", shown_args)
                          .Number("status", status)
                          .Value("result", result));
  }
}

// An empty variable is a valid operand here, unlike in an argument list; only a call can fail.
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
  // Every word except the icon's is zero.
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
  // Only the end-of-session message is checked by the session watch, under kFinalSend in place of
  // a function name.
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
  // Two missing values are equal, a missing one differs from any value, and the integer 1 differs
  // from the text "1".
  const bool same = left == right;
  // A failed expectation is counted and shown, but does not stop the lesson.
  const bool ok = statement.equal ? same : !same;
  std::string detail;
  AppendValue(detail, left);
  detail.append(statement.equal ? " == " : " != ");
  AppendValue(detail, right);
  (ok ? held_ : failed_) += 1;
  // One write for the line.
  std::string& shown = call_text_;
  shown.assign("expect ").append(detail).append(": ");
  if (ok) {
    shown.append("ok");
  } else {
    shown.append("FAILED at line ").append(std::to_string(statement.line));
  }
  shown.push_back('\n');
  out_ << shown;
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
      // A call without a result empties its target, replacing any earlier value.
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
        // Text is printed as it is, without FormatValue.
        out_ << std::get<std::string>(*value) << '\n';
      }
      return true;
    }
    case Statement::Kind::kExpect: {
      MaybeValue left;
      MaybeValue right;
      // The left side runs first; if it fails, a call on the right is not made.
      if (!Evaluate(statement.left, statement.line, &left)) return false;
      if (!Evaluate(statement.right, statement.line, &right)) return false;
      RunExpect(statement, left, right);
      return true;
    }
    case Statement::Kind::kProc:
      RunProc(statement);
      return true;
    case Statement::Kind::kNew:
      // Later calls go to the new object, as RunCall uses the last one.
      return OpenScriptObject(statement.line);
  }
  return false;
}

// The line comes from line_, which must already be that of the running statement. Callers drain
// before they read the commands from view_.
void Runner::DrainEvents(std::vector<std::string>* lines) {
  view_.Drain(*host_, options_.lesson, line_, lines);
}

}  // namespace qv::qvhost
