#include "script/dispatch.h"

#include <cstring>

#include "host/value_text.h"
#include "script/session.h"

namespace qv {
namespace {

const std::span<const Binding>* g_test_bindings = nullptr;

Body FindBody(std::span<const Binding> bindings, uint32_t index) {
  for (const Binding& binding : bindings) {
    if (binding.index == index) return binding.body;
  }
  return nullptr;
}

Body BoundBody(uint32_t index) {
  if (g_test_bindings != nullptr) return FindBody(*g_test_bindings, index);
  // The rows of the bodies run from index 1 in order (checked where they are made): an
  // index's row is at its place.
  const std::span<const Binding> bodies = FunctionBodies();
  if (index >= 1 && index <= bodies.size() && bodies[index - 1].index == index) {
    return bodies[index - 1].body;
  }
  return FindBody(bodies, index);
}

void RunSessionStart(SessionStart start) {
  // Bodies bound by a test run as they are.
  if (g_test_bindings != nullptr) return;
  switch (start) {
    case SessionStart::kEnsureSession:
      EnsureSession();
      break;
    case SessionStart::kEnsureHostLink:
      EnsureHostLink();
      break;
    case SessionStart::kNone:
      break;
  }
}

HostValueInterface* ValuesOf(const ScriptInstance& instance) {
  HostValueInterface* values = instance.values;
  return values != nullptr && values->ops != nullptr ? values : nullptr;
}

// The host hands as many arguments as the function declares; the record holds no count
// that the plug-in could trust, so only a missing array and a position outside the
// declared ones go unread.
bool HasArgument(const CallRecord& record, uint32_t position) {
  return record.arguments != nullptr && position >= 1 && position <= kMaxArguments;
}

HostValue CopyOfArgument(const CallRecord& record, uint32_t position) {
  HostValue copy;
  std::memcpy(&copy, &record.arguments[position - 1], sizeof copy);
  return copy;
}

void StoreResult(const ScriptInstance& instance, CallRecord& record, ResultKind kind,
                 FunctionResult& result) {
  switch (kind) {
    case ResultKind::kText:
      SetTextResult(instance, record, result.text.release());
      break;
    case ResultKind::kInteger:
      SetIntegerResult(instance, record, result.integer);
      break;
    case ResultKind::kBoolean:
      SetIntegerResult(instance, record, result.integer != 0 ? 1 : 0);
      break;
    case ResultKind::kNone:
      break;
  }
}

// The wrapper of one function: texts fetched first, then integers; a text that gets no
// memory skips the session start and the body, and leaves the result. Then the row's
// session start, then the body. The text buffers are freed on return, after the result
// has been stored.
void RunFunction(const ScriptInstance& instance, CallRecord& record, const FunctionSpec& function,
                 Body body) {
  std::array<TextBuffer, kMaxArguments> texts;
  Arguments arguments;
  const FetchOrder order = FetchOrderOf(function.arguments);
  for (uint32_t at = 0; at < order.count; ++at) {
    const uint32_t position = order.positions[at];
    if (function.arguments[position - 1].kind == ArgumentKind::kText) {
      TextBuffer& text = texts[position - 1];
      text = GetTextArgument(instance, record, position);
      if (!text) {
        // The functions without a result are the ones that write: what they were
        // given to write is lost, which the lesson learns from LastError.
        if (function.result == ResultKind::kNone) NoteWriteFailure();
        return;
      }
      arguments.SetText(position, text.get());
    } else {
      arguments.SetInteger(position, GetIntegerArgument(instance, record, position));
    }
  }
  RunSessionStart(function.session_start);
  // A start that ran out of memory has decided nothing: the body would read and write
  // in a mode that may not be the lesson's. The function fails; the next one starts anew.
  // What a function without a result was given to write is lost (608), which the start
  // that succeeds later keeps.
  if (function.session_start != SessionStart::kNone && StartFailedForMemory()) {
    if (function.result == ResultKind::kNone) NoteWriteFailure();
    return;
  }
  FunctionResult result = body(arguments);
  StoreResult(instance, record, function.result, result);
}

}  // namespace

int32_t Call(ScriptInstance* instance, CallRecord* record) noexcept {
  if (record == nullptr) return kStatusUnknownMethod;
  const uint32_t index = record->method_index;
  if (index == 0) return kStatusOk;
  const FunctionSpec* function = FindFunction(index);
  if (function == nullptr) return kStatusUnknownMethod;
  if (instance == nullptr || ValuesOf(*instance) == nullptr) return kStatusOk;
  const Body body = BoundBody(index);
  if (body == nullptr) return kStatusOk;
  // A body that throws (out of memory in the standard library) has failed like any
  // other failing function: the host sees status 0 and the result as it was.
  try {
    RunFunction(*instance, *record, *function, body);
  } catch (...) {
    if (function->result == ResultKind::kNone) NoteWriteFailure();
  }
  return kStatusOk;
}

TextBuffer GetTextArgument(const ScriptInstance& instance, const CallRecord& record,
                           uint32_t position) {
  HostValueInterface* values = ValuesOf(instance);
  const bool asked = values != nullptr && HasArgument(record, position);
  HostValue copy{};
  uint32_t length = 0;
  if (asked) {
    copy = CopyOfArgument(record, position);
    values->ops->GetValueTextLength(values, &copy, &length);
  }
  // Zero-filled: the text ends in a NUL whatever the host copies into its capacity.
  return ReadHostText<TextBuffer>(
      length, [](size_t bytes) { return TextBuffer(static_cast<char*>(BlockAllocate(bytes))); },
      [&](const TextBuffer& buffer, uint32_t capacity) {
        if (asked) values->ops->GetValueText(values, &copy, buffer.get(), capacity);
        return true;
      });
}

int32_t GetIntegerArgument(const ScriptInstance& instance, const CallRecord& record,
                           uint32_t position) {
  HostValueInterface* values = ValuesOf(instance);
  if (values == nullptr || !HasArgument(record, position)) return 0;
  HostValue copy = CopyOfArgument(record, position);
  int32_t n = 0;
  values->ops->GetValueInteger(values, &copy, &n);
  return n;
}

void SetTextResult(const ScriptInstance& instance, CallRecord& record, MemHandle handle) {
  const UniqueMem owned(handle);
  const char* text = MemLock(handle);
  if (text == nullptr) return;
  if (HostValueInterface* values = ValuesOf(instance)) {
    values->ops->StringToValue(values, text, &record.result);
  }
  MemUnlock(handle);
}

void SetIntegerResult(const ScriptInstance& instance, CallRecord& record, int32_t n) {
  if (HostValueInterface* values = ValuesOf(instance)) {
    values->ops->IntegerToValue(values, n, &record.result);
  }
}

const char* Arguments::text(uint32_t position) const {
  if (position < 1 || position > kMaxArguments) return "";
  const char* text = texts_[position - 1];
  return text != nullptr ? text : "";
}

int32_t Arguments::integer(uint32_t position) const {
  if (position < 1 || position > kMaxArguments) return 0;
  return integers_[position - 1];
}

void Arguments::SetText(uint32_t position, const char* text) {
  if (position < 1 || position > kMaxArguments) return;
  texts_[position - 1] = text;
}

void Arguments::SetInteger(uint32_t position, int32_t n) {
  if (position < 1 || position > kMaxArguments) return;
  integers_[position - 1] = n;
}

namespace dispatch_test {

ScopedBindings::ScopedBindings(std::span<const Binding> bindings)
    : previous_(g_test_bindings), bindings_(bindings) {
  g_test_bindings = &bindings_;
}

ScopedBindings::~ScopedBindings() { g_test_bindings = previous_; }

}  // namespace dispatch_test
}  // namespace qv
