#include "hostlink/host_calls.h"

#include "store/session_state.h"

namespace qv {
namespace {

// The constants that the host expects in its variable and expression operations.
constexpr int32_t kZeroArgument = 0;
constexpr int32_t kOneArgument = 1;

HostVariablesInterface* Variables() {
  const ScriptInstance* object = Session().current_script_object;
  if (object == nullptr || object->variables == nullptr) return nullptr;
  if (object->variables->ops == nullptr) return nullptr;
  return object->variables;
}

HostValueInterface* Values() {
  const ScriptInstance* object = Session().current_script_object;
  if (object == nullptr || object->values == nullptr) return nullptr;
  if (object->values->ops == nullptr) return nullptr;
  return object->values;
}

}  // namespace

int32_t HostGetVariable(const char* name, HostValue* out) {
  HostVariablesInterface* variables = Variables();
  if (variables == nullptr || variables->ops->GetVariable == nullptr) return kHostMissing;
  return variables->ops->GetVariable(variables, name, kZeroArgument, out);
}

int32_t HostSetVariable(const char* name, HostValue* value) {
  HostVariablesInterface* variables = Variables();
  if (variables == nullptr || variables->ops->SetVariable == nullptr) return kHostMissing;
  return variables->ops->SetVariable(variables, name, kZeroArgument, kOneArgument, value);
}

int32_t HostEvalExpression(const char* expression, HostValue* out) {
  HostVariablesInterface* variables = Variables();
  if (variables == nullptr || variables->ops->EvalExpression == nullptr) return kHostMissing;
  uint32_t unread_word1 = 0;
  uint32_t unread_word2 = 0;
  return variables->ops->EvalExpression(variables, expression, out, kZeroArgument, &unread_word1,
                                        &unread_word2);
}

int32_t HostStringToValue(const char* text, HostValue* out) {
  HostValueInterface* values = Values();
  if (values == nullptr || values->ops->StringToValue == nullptr) return kHostMissing;
  return values->ops->StringToValue(values, text, out);
}

void HostReleaseValue(HostValue* value) {
  HostValueInterface* values = Values();
  if (values == nullptr || values->ops->ReleaseValue == nullptr) return;
  values->ops->ReleaseValue(values, value);
}

uint32_t HostValueTextLength(HostValue* value) {
  HostValueInterface* values = Values();
  if (values == nullptr || values->ops->GetValueTextLength == nullptr) return 0;
  uint32_t length = 0;
  values->ops->GetValueTextLength(values, value, &length);
  return length;
}

void HostValueText(HostValue* value, char* buffer, uint32_t capacity) {
  HostValueInterface* values = Values();
  if (values == nullptr || values->ops->GetValueText == nullptr) return;
  values->ops->GetValueText(values, value, buffer, capacity);
}

int32_t HostValueInteger(HostValue* value) {
  HostValueInterface* values = Values();
  if (values == nullptr || values->ops->GetValueInteger == nullptr) return 0;
  int32_t n = 0;
  values->ops->GetValueInteger(values, value, &n);
  return n;
}

}  // namespace qv
