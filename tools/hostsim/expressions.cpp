/*
 * Implements the variables interface that the plug-in calls, and the host's own access to the same
 * variables. A variable is a name that maps to the number of a value in Impl, and the operations
 * pass handles to that value. Evaluate reads a PostURL expression, takes the body from its literal
 * or variable, sends it through Post, and puts the outcome into the status and message variables
 * and the reply into a result value. The plug-in's operations record events and can be made to
 * fail by planned faults; the Host methods at the end do neither.
 */
#include "hostsim/expressions.h"

#include <cstring>
#include <string_view>
#include <variant>

#include "hostsim/host_impl.h"
#include "platform/platform.h"

namespace hostsim {
namespace {

// ---- Variables and expressions.

int32_t QV_CALL EvalExpressionOp(qv::HostVariablesInterface* self, const char* expression,
                                 qv::HostValue* out, int32_t, uint32_t* word1, uint32_t* word2) {
  if (word1 != nullptr) *word1 = 0;
  if (word2 != nullptr) *word2 = 0;
  return ImplOf(self)->Evaluate(expression, out);
}

int32_t QV_CALL GetVariableOp(qv::HostVariablesInterface* self, const char* name, int32_t,
                              qv::HostValue* out) {
  Impl* impl = ImplOf(self);
  // Checked before the event is made, as a std::string cannot be built from a null name. Such a
  // call leaves no event.
  if (name == nullptr || out == nullptr) return kStatusBadArgument;
  VariableRead event{name, "", qv::kStatusOk};
  // A planned fault comes before the lookup, so it also decides the status for a variable that
  // does not exist. On any failure *out stays untouched.
  if (auto fault = impl->TakeFault("GetVariable", name)) {
    event.status = *fault;
  } else if (auto found = impl->variables.find(name); found == impl->variables.end()) {
    event.status = kStatusNoVariable;
  } else {
    *out = {{found->second, kValueTag}};
    // The handle given out is the variable's own value, not a copy: a later set of the variable
    // shows through it. The event has its own copy of the text, so masking does not reach the
    // variable.
    event.text = Impl::TextOf(impl->values.at(found->second));
  }
  // Read out first, because the event is moved away by the next statement.
  const int32_t status = event.status;
  impl->Record(std::move(event));
  return status;
}

int32_t QV_CALL SetVariableOp(qv::HostVariablesInterface* self, const char* name, int32_t, int32_t,
                              qv::HostValue* value) {
  Impl* impl = ImplOf(self);
  if (name == nullptr) return kStatusBadArgument;
  VariableSet event{name, "", qv::kStatusOk};
  const Impl::Value* found = impl->FindValue(value);
  if (auto fault = impl->TakeFault("SetVariable", name)) {
    event.status = *fault;
  } else if (found == nullptr) {
    event.status = kStatusBadValue;
  } else {
    event.text = Impl::TextOf(*found);
    // The kind is kept: an integer value makes an integer variable. The value may be the
    // variable's own, when the plug-in hands back what GetVariable gave it.
    if (const auto* text = std::get_if<std::string>(&found->data)) {
      impl->PutVariableText(name, *text);
    } else {
      impl->PutVariable(name, std::get<int32_t>(found->data));
    }
  }
  const int32_t status = event.status;
  impl->Record(std::move(event));
  return status;
}

// The entries stand in the order of the ABI table, and a null one is an operation this host does
// not offer. The first three go through Slot because the plug-in calls them with a HostUnknown*.
const qv::HostVariablesOps kVariablesOps = {
    Slot(&UnknownQueryOf<qv::HostVariablesInterface>),
    Slot(&UnknownAddRefOf<qv::HostVariablesInterface>),
    Slot(&UnknownReleaseOf<qv::HostVariablesInterface>),
    nullptr,
    nullptr,
    EvalExpressionOp,
    nullptr,
    GetVariableOp,
    SetVariableOp,
};

bool IsNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

}  // namespace

const qv::HostVariablesOps& VariablesOps() { return kVariablesOps; }

void Impl::PutVariable(std::string_view name, std::variant<int32_t, std::string> data) {
  auto found = variables.find(name);
  if (found != variables.end()) {
    // Only the data changes. The value keeps its number, so handles to it that the plug-in already
    // holds stay live.
    values.at(found->second).data = std::move(data);
    return;
  }
  variables.emplace(std::string(name), MakeValue({std::move(data), true}).word[0]);
}

void Impl::PutVariableText(std::string_view name, std::string_view text) {
  auto found = variables.find(name);
  if (found != variables.end()) {
    // A variable set again and again (the POST data) keeps its memory: the text is
    // copied into it (assign copes with a text that is the string's own).
    auto& data = values.at(found->second).data;
    if (auto* old = std::get_if<std::string>(&data)) {
      old->assign(text.data(), text.size());
      return;
    }
    // A copy that runs out of memory throws before the variant is changed.
    std::string copy(text);
    data = std::move(copy);
    return;
  }
  PutVariable(name, std::string(text));
}

// Null for an unknown name. The pointer leads into the values map and holds until that value is
// erased, as UnsetVariable does.
const Impl::Value* Impl::Variable(std::string_view name) const {
  auto found = variables.find(name);
  return found == variables.end() ? nullptr : &values.at(found->second);
}

namespace {

// Reads PostURL("url"SEP arg): arg is a string literal without inner quotes or what can
// be the name of a variable. False for anything else.
bool ReadPostExpression(std::string_view rest, std::string_view separator,
                        Impl::PostExpression* out) {
  constexpr std::string_view kOpening = "PostURL(\"";
  if (!rest.starts_with(kOpening)) return false;
  rest.remove_prefix(kOpening.size());
  const size_t url_end = rest.find('"');
  if (url_end == std::string_view::npos) return false;
  out->url = rest.substr(0, url_end);
  rest.remove_prefix(url_end + 1);
  if (!rest.starts_with(separator)) return false;
  rest.remove_prefix(separator.size());
  if (!rest.ends_with(')')) return false;
  rest.remove_suffix(1);
  if (rest.starts_with('"')) {
    // A lone quote both begins and ends with '"'; without the size check it would pass as an empty
    // literal.
    if (rest.size() < 2 || !rest.ends_with('"')) return false;
    const std::string_view inner = rest.substr(1, rest.size() - 2);
    if (inner.find('"') != std::string_view::npos) return false;
    out->literal = true;
    out->argument = inner;
    return true;
  }
  // The loop below would accept an empty name.
  if (rest.empty()) return false;
  for (char c : rest) {
    if (!IsNameCharacter(c)) return false;
  }
  out->literal = false;
  out->argument = rest;
  return true;
}

}  // namespace

// Evaluates PostURL("url"SEP arg): arg is a string literal without inner quotes or the
// name of an existing variable. Anything else is refused before anything is posted.
int32_t Impl::Evaluate(const char* expression, qv::HostValue* out) {
  if (expression == nullptr) return kStatusBadExpression;
  std::string text = expression;
  // The text goes into the event: nothing reads it after the event is recorded.
  auto finish = [&](int32_t status) {
    Record(ExpressionEvaluated{std::move(text), status});
    return status;
  };
  if (auto status = TakeFault("EvalExpression", text, true)) return finish(*status);

  char separator_buffer[kSeparatorBufferSize] = {};
  // The buffer starts zeroed and strnlen stops at its end, so the view stays inside it whatever
  // the length of the separator.
  qv::platform::WindowsProfileRead("intl", "sList", ",", separator_buffer, sizeof separator_buffer);
  const std::string_view separator(separator_buffer,
                                   strnlen(separator_buffer, sizeof separator_buffer));

  PostExpression& parsed = last_expression;
  // A refused reading is kept as well, through valid. The separator has to match too:
  // PostURL("u";data) is read with ";" but refused with ",".
  if (parsed.text != text || parsed.separator != separator) {
    parsed.valid = ReadPostExpression(text, separator, &parsed);
    parsed.text = text;
    parsed.separator = separator;
  }
  if (!parsed.valid) return finish(kStatusBadExpression);

  std::string body;
  if (parsed.literal) {
    body = parsed.argument;
  } else {
    // Looked up for every evaluation, since the kept reading holds just the name and the variable
    // may have changed or gone.
    const Value* variable = Variable(parsed.argument);
    if (variable == nullptr) return finish(kStatusBadExpression);
    // Has to outlive value_text, which points into it when the variable is an integer.
    std::string digits;
    const std::string_view value_text = TextIn(*variable, digits);
    // Posted with the password still in it: the variable held POST data.
    if (HoldsWatchedPassword(value_text)) unposted_password_variables.erase(parsed.argument);
    body = value_text;
  }
  // Recorded before the POST, so the expression precedes its PostMade event. The status is success
  // even if the POST then fails; that failure shows in the status variable only.
  finish(qv::kStatusOk);

  PostReply reply = Post(parsed.url, body);
  // The reply is copied, since its parts are still needed below. Masking changes the event's copy,
  // and the plug-in gets the reply as it came.
  Record(PostMade{parsed.url, std::move(body), reply});
  PutVariable(qv::kIoStatusVariable, reply.io_status);
  PutVariableText(qv::kIoMessageVariable, reply.io_message);
  // One value serves every evaluation, and 0 means that none has been made yet. A handle from an
  // earlier evaluation therefore reads the newest reply.
  if (eval_result_id == 0) {
    eval_result_id = MakeValue({std::move(reply.body), true}).word[0];
  } else {
    values.at(eval_result_id).data = std::move(reply.body);
  }
  if (out != nullptr) *out = {{eval_result_id, kValueTag}};
  return qv::kStatusOk;
}

// A planned fault is taken before the handler, which then is not called; the fault's status goes
// into io_status with an empty body. The subject joins url and body, so a fault can be matched by
// a part of either.
PostReply Impl::Post(const std::string& url, const std::string& body) {
  // The subject of a planned fault is made only when a fault is planned at all.
  if (!faults.empty()) {
    if (auto status = TakeFault(qv::kPostUrlFunction, url + "\n" + body, true)) {
      return {"", *status, "PostURL failed"};
    }
  }
  if (!post_handler) return {"", kIoStatusNoConnection, "no PostURL handler"};
  return post_handler(url, body);
}

void Host::SetVariableText(const std::string& name, std::string_view text) {
  impl_->PutVariable(name, std::string(text));
}

void Host::SetVariableInteger(const std::string& name, int32_t n) { impl_->PutVariable(name, n); }

void Host::UnsetVariable(const std::string& name) {
  auto found = impl_->variables.find(name);
  if (found == impl_->variables.end()) return;
  if (auto value = impl_->values.find(found->second); value != impl_->values.end()) {
    // plugin_values counts only values that are not host_kept, so only for those does it go down.
    if (!value->second.host_kept) --impl_->plugin_values;
    impl_->values.erase(value);
  }
  impl_->variables.erase(found);
}

// Nothing for an unknown variable, as distinct from an empty text for one that is set to "".
std::optional<std::string> Host::VariableText(const std::string& name) const {
  const Impl::Value* value = impl_->Variable(name);
  if (value == nullptr) return std::nullopt;
  return Impl::TextOf(*value);
}

std::optional<int32_t> Host::VariableInteger(const std::string& name) const {
  const Impl::Value* value = impl_->Variable(name);
  if (value == nullptr) return std::nullopt;
  return Impl::IntegerOf(*value);
}

void Host::SetLaunchUrl(std::string_view url) {
  // The query is cut off before the last slash is looked for, as it may hold slashes itself.
  // "/cgi/page?p=/a" splits into "/cgi/" and "page?p=/a"; without a slash in the path the first
  // part is empty.
  const std::string_view path = url.substr(0, url.find('?'));
  const size_t slash = path.rfind('/');
  const size_t split = slash == std::string_view::npos ? 0 : slash + 1;
  SetVariableText(qv::kNetLocationVariable, url.substr(0, split));
  SetVariableText(qv::kFileNameVariable, url.substr(split));
}

// An empty handler is allowed: Post then reports kIoStatusNoConnection. The owner noted for the
// handler before is dropped with it.
void Host::SetPostHandler(PostHandler handler) {
  impl_->post_handler = std::move(handler);
  impl_->post_handler_owner = nullptr;
}

}  // namespace hostsim
