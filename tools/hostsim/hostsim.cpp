#include "hostsim/hostsim.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "hostsim/host_impl.h"
#include "platform/platform.h"
#if defined(_WIN32)
#include "hostsim/win32_window.h"
#else
#include "platform/posix/desktop/desktop.h"
#endif

namespace hostsim {
namespace {

using Impl = Host::Impl;

Host* g_live_host = nullptr;

template <typename T>
Impl* ImplOf(T* self) {
  return reinterpret_cast<Impl::Object<T>*>(self)->impl;
}

const char* NameOf(qv::HostValueInterface*) { return "values"; }
const char* NameOf(qv::HostVariablesInterface*) { return "variables"; }
const char* NameOf(qv::HostAppInfoInterface*) { return "app_info"; }
const char* NameOf(qv::HostAllocator*) { return "allocator"; }
const char* NameOf(qv::HostServiceProvider*) { return "services"; }
const char* NameOf(qv::HostUnknown*) { return "held"; }
const char* NameOf(qv::HostVariablesProvider*) { return "variables_provider"; }
const char* NameOf(qv::HostRegistration*) { return "registration"; }
const char* NameOf(qv::HostAttributeStore*) { return "attribute_store"; }

uint32_t CountOf(const References& refs) {
  return static_cast<uint32_t>(refs.held());
}

// The three first operations of every host interface. None of them gives another
// interface: the plug-in asks the service provider for those.
template <typename T>
int32_t QV_CALL QueryOf(T*, const qv::Guid*, void** out) {
  if (out != nullptr) *out = nullptr;
  return qv::kStatusNoInterface;
}

template <typename T>
uint32_t QV_CALL AddRefOf(T* self) {
  References& refs = ImplOf(self)->Refs(NameOf(self));
  ++refs.added;
  return CountOf(refs);
}

template <typename T>
uint32_t QV_CALL ReleaseOf(T* self) {
  References& refs = ImplOf(self)->Refs(NameOf(self));
  ++refs.released;
  return CountOf(refs);
}

// The value, variables and application-information tables keep the three operations
// in their first (otherwise unnamed) slots.
template <typename T>
void* Slot(int32_t(QV_CALL* op)(T*, const qv::Guid*, void**)) {
  return reinterpret_cast<void*>(op);
}
template <typename T>
void* Slot(uint32_t(QV_CALL* op)(T*)) {
  return reinterpret_cast<void*>(op);
}

std::string Decimal(int64_t n) { return std::to_string(n); }

// ---- Values.

int32_t QV_CALL ReleaseValueOp(qv::HostValueInterface* self, qv::HostValue* value) {
  Impl* impl = ImplOf(self);
  if (auto status = impl->TakeFault("ReleaseValue", "")) return *status;
  if (value == nullptr || !impl->Release(*value)) return kStatusBadValue;
  return qv::kStatusOk;
}

int32_t QV_CALL GetValueIntegerOp(qv::HostValueInterface* self, qv::HostValue* value,
                                  int32_t* out) {
  Impl* impl = ImplOf(self);
  if (auto status = impl->TakeFault("GetValueInteger", "")) return *status;
  const Impl::Value* found = impl->FindValue(value);
  if (found == nullptr) return kStatusBadValue;
  if (out == nullptr) return kStatusBadArgument;
  *out = Impl::IntegerOf(*found);
  return qv::kStatusOk;
}

int32_t QV_CALL GetValueTextLengthOp(qv::HostValueInterface* self, qv::HostValue* value,
                                     uint32_t* out_length) {
  Impl* impl = ImplOf(self);
  if (auto status = impl->TakeFault("GetValueTextLength", "")) return *status;
  const Impl::Value* found = impl->FindValue(value);
  if (found == nullptr) return kStatusBadValue;
  if (out_length == nullptr) return kStatusBadArgument;
  *out_length = static_cast<uint32_t>(Impl::TextOf(*found).size());
  return qv::kStatusOk;
}

int32_t QV_CALL GetValueTextOp(qv::HostValueInterface* self, qv::HostValue* value,
                               char* buffer, uint32_t capacity) {
  Impl* impl = ImplOf(self);
  if (auto status = impl->TakeFault("GetValueText", "")) return *status;
  const Impl::Value* found = impl->FindValue(value);
  if (found == nullptr) return kStatusBadValue;
  if (capacity == 0) return qv::kStatusOk;
  if (buffer == nullptr) return kStatusBadArgument;
  const std::string text = Impl::TextOf(*found);
  const size_t count = std::min<size_t>(text.size(), capacity - 1);
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return qv::kStatusOk;
}

int32_t QV_CALL IntegerToValueOp(qv::HostValueInterface* self, int32_t n, qv::HostValue* out) {
  Impl* impl = ImplOf(self);
  if (auto status = impl->TakeFault("IntegerToValue", Decimal(n))) return *status;
  if (out == nullptr) return kStatusBadArgument;
  *out = impl->MakeValue({n, false});
  return qv::kStatusOk;
}

int32_t QV_CALL StringToValueOp(qv::HostValueInterface* self, const char* text,
                                qv::HostValue* out) {
  Impl* impl = ImplOf(self);
  if (text == nullptr || out == nullptr) return kStatusBadArgument;
  if (auto status = impl->TakeFault("StringToValue", text)) return *status;
  *out = impl->MakeValue({std::string(text), false});
  return qv::kStatusOk;
}

const qv::HostValueOps kValueOps = {
    Slot(&QueryOf<qv::HostValueInterface>),
    Slot(&AddRefOf<qv::HostValueInterface>),
    Slot(&ReleaseOf<qv::HostValueInterface>),
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    ReleaseValueOp,
    GetValueIntegerOp,
    nullptr,
    nullptr,
    GetValueTextLengthOp,
    GetValueTextOp,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    IntegerToValueOp,
    nullptr,
    nullptr,
    StringToValueOp,
};

// ---- Variables and expressions.

int32_t QV_CALL EvalExpressionOp(qv::HostVariablesInterface* self, const char* expression,
                                 qv::HostValue* out, int32_t, uint32_t* word1,
                                 uint32_t* word2) {
  if (word1 != nullptr) *word1 = 0;
  if (word2 != nullptr) *word2 = 0;
  return ImplOf(self)->Evaluate(expression, out);
}

int32_t QV_CALL GetVariableOp(qv::HostVariablesInterface* self, const char* name, int32_t,
                              qv::HostValue* out) {
  Impl* impl = ImplOf(self);
  if (name == nullptr || out == nullptr) return kStatusBadArgument;
  HostEvent event{"get_variable", name, "", 0, 0, "", ""};
  int32_t status = qv::kStatusOk;
  if (auto fault = impl->TakeFault("GetVariable", name)) {
    status = *fault;
  } else if (auto found = impl->variables.find(name); found == impl->variables.end()) {
    status = kStatusNoVariable;
  } else {
    *out = {{found->second, kValueTag}};
    event.text = Impl::TextOf(impl->values.at(found->second));
  }
  event.number = status;
  impl->Record(std::move(event));
  return status;
}

int32_t QV_CALL SetVariableOp(qv::HostVariablesInterface* self, const char* name, int32_t,
                              int32_t, qv::HostValue* value) {
  Impl* impl = ImplOf(self);
  if (name == nullptr) return kStatusBadArgument;
  HostEvent event{"set_variable", name, "", 0, 0, "", ""};
  int32_t status = qv::kStatusOk;
  const Impl::Value* found = impl->FindValue(value);
  if (auto fault = impl->TakeFault("SetVariable", name)) {
    status = *fault;
  } else if (found == nullptr) {
    status = kStatusBadValue;
  } else {
    event.text = Impl::TextOf(*found);
    impl->PutVariable(name, found->data);
  }
  event.number = status;
  impl->Record(std::move(event));
  return status;
}

const qv::HostVariablesOps kVariablesOps = {
    Slot(&QueryOf<qv::HostVariablesInterface>),
    Slot(&AddRefOf<qv::HostVariablesInterface>),
    Slot(&ReleaseOf<qv::HostVariablesInterface>),
    nullptr,
    nullptr,
    EvalExpressionOp,
    nullptr,
    GetVariableOp,
    SetVariableOp,
};

// ---- Application information.

int32_t QV_CALL GetAppInfoOp(qv::HostAppInfoInterface* self, int32_t item, char* buffer,
                             int32_t size) {
  Impl* impl = ImplOf(self);
  if (auto status = impl->TakeFault("GetAppInfo", Decimal(item))) return *status;
  if (buffer == nullptr || size <= 0) return kStatusBadArgument;
  auto found = impl->app_info.find(item);
  if (found == impl->app_info.end() || !found->second) return kStatusNotAvailable;
  const std::string& text = *found->second;
  const size_t count = std::min<size_t>(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return qv::kStatusOk;
}

const qv::HostAppInfoOps kAppInfoOps = {
    Slot(&QueryOf<qv::HostAppInfoInterface>),
    Slot(&AddRefOf<qv::HostAppInfoInterface>),
    Slot(&ReleaseOf<qv::HostAppInfoInterface>),
    GetAppInfoOp,
};

// ---- Allocator.

void* QV_CALL AllocateOp(qv::HostAllocator* self, uint32_t size) {
  Impl* impl = ImplOf(self);
  if (impl->TakeFault("Allocate", Decimal(size))) return nullptr;
  return impl->Allocate(size);
}

void QV_CALL FreeOp(qv::HostAllocator* self, void* block) { ImplOf(self)->Free(block); }

const qv::HostAllocatorOps kAllocatorOps = {
    QueryOf<qv::HostAllocator>, AddRefOf<qv::HostAllocator>, ReleaseOf<qv::HostAllocator>,
    AllocateOp, FreeOp,
};

// ---- Service provider and the interfaces it gives.

int32_t QV_CALL QueryServiceOp(qv::HostServiceProvider* self, const qv::Guid* iid, void** out) {
  Impl* impl = ImplOf(self);
  if (iid == nullptr || out == nullptr) return kStatusBadArgument;
  *out = nullptr;
  std::string name;
  void* service = impl->ServiceById(*iid, &name);
  if (service == nullptr) return qv::kStatusNoInterface;
  if (auto status = impl->TakeFault("QueryService", name)) return *status;
  ++impl->Refs(name).given;
  *out = service;
  return qv::kStatusOk;
}

const qv::HostServiceProviderOps kServiceOps = {
    QueryServiceOp, AddRefOf<qv::HostServiceProvider>, ReleaseOf<qv::HostServiceProvider>,
};

const qv::HostUnknownOps kHeldOps = {
    QueryOf<qv::HostUnknown>, AddRefOf<qv::HostUnknown>, ReleaseOf<qv::HostUnknown>,
};

int32_t QV_CALL GetVariablesInterfaceOp(qv::HostVariablesProvider* self, void** out) {
  Impl* impl = ImplOf(self);
  if (out == nullptr) return kStatusBadArgument;
  *out = nullptr;
  if (auto status = impl->TakeFault("GetVariablesInterface", "")) return *status;
  ++impl->Refs("variables").given;
  *out = &impl->variables_object.base;
  return qv::kStatusOk;
}

const qv::HostVariablesProviderOps kVariablesProviderOps = {
    QueryOf<qv::HostVariablesProvider>, AddRefOf<qv::HostVariablesProvider>,
    ReleaseOf<qv::HostVariablesProvider>, GetVariablesInterfaceOp,
};

// ---- Registration.

int32_t QV_CALL GetAttributeStoreOp(qv::HostRegistration* self, void*, const qv::Guid*,
                                    const qv::Guid*, qv::HostAttributeStore** out) {
  Impl* impl = ImplOf(self);
  if (out == nullptr) return kStatusBadArgument;
  *out = nullptr;
  if (auto status = impl->TakeFault("GetAttributeStore", "")) return *status;
  ++impl->Refs("attribute_store").given;
  *out = &impl->attribute_store_object.base;
  return qv::kStatusOk;
}

const qv::HostRegistrationOps kRegistrationOps = {
    QueryOf<qv::HostRegistration>, AddRefOf<qv::HostRegistration>,
    ReleaseOf<qv::HostRegistration>, nullptr, nullptr, nullptr, nullptr, GetAttributeStoreOp,
};

int32_t QV_CALL PutEntryOp(qv::HostAttributeStore* self, int32_t kind, const void* data,
                           int32_t size, const char* key) {
  Impl* impl = ImplOf(self);
  if (size < 0 || (size > 0 && data == nullptr)) return kStatusBadArgument;
  // A size of 0 stands for a NUL-terminated text (the message table comes so).
  const auto* bytes = static_cast<const char*>(data);
  const size_t length = size > 0 ? static_cast<size_t>(size)
                        : bytes != nullptr ? strnlen(bytes, kMaxEntryText) : 0;
  AttributeEntry entry{kind, key != nullptr ? key : "", size, std::string(bytes, length)};
  HostEvent event{"put_entry", entry.key, entry.data, 0, kind, "", ""};
  int32_t status = qv::kStatusOk;
  if (auto fault = impl->TakeFault("PutEntry", entry.key)) {
    status = *fault;
  } else {
    impl->attribute_entries.push_back(std::move(entry));
  }
  event.number = status;
  impl->Record(std::move(event));
  return status;
}

const qv::HostAttributeStoreOps kAttributeStoreOps = {
    QueryOf<qv::HostAttributeStore>, AddRefOf<qv::HostAttributeStore>,
    ReleaseOf<qv::HostAttributeStore>, nullptr, nullptr, nullptr, PutEntryOp,
};

// ---- Instance headers: the host keeps its Impl in the header's second field.

Impl* ImplOfInstance(qv::HostUnknown* self) {
  return static_cast<Impl*>(reinterpret_cast<qv::InstanceHeader*>(self)->host_field1);
}

int32_t QV_CALL InstanceQueryOp(qv::HostUnknown* self, const qv::Guid* iid, void** out) {
  Impl* impl = ImplOfInstance(self);
  if (impl->instance_query) {
    return impl->instance_query(reinterpret_cast<qv::InstanceHeader*>(self), iid, out);
  }
  if (out != nullptr) *out = nullptr;
  return qv::kStatusNoInterface;
}

uint32_t QV_CALL InstanceAddRefOp(qv::HostUnknown* self) {
  References& refs = ImplOfInstance(self)->instances[reinterpret_cast<qv::InstanceHeader*>(self)];
  ++refs.added;
  return CountOf(refs);
}

uint32_t QV_CALL InstanceReleaseOp(qv::HostUnknown* self) {
  References& refs = ImplOfInstance(self)->instances[reinterpret_cast<qv::InstanceHeader*>(self)];
  ++refs.released;
  return CountOf(refs);
}

const qv::HostUnknownOps kInstanceOps = {InstanceQueryOp, InstanceAddRefOp, InstanceReleaseOp};

// ---- The host window and the message boxes.

std::string ReadRequestText(const char* text) {
  if (text == nullptr) return {};
  return std::string(text, strnlen(text, kMaxRequestText));
}

std::string HexMessage(uint32_t message) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%04X", message);
  return buffer;
}

intptr_t WindowProc(void* context, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  auto* impl = static_cast<Impl*>(context);
  WindowRequest request{message, wparam, lparam, 0, {}, {}, {}};
  HostEvent event{"window_message", HexMessage(message), Decimal(lparam), 0,
                  static_cast<int64_t>(wparam), "", ""};
  if (message == kMessageCreatePresentation) {
    request.answer = impl->window_answer;
    if (lparam != 0) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(lparam);
      request.record_bytes.assign(bytes, bytes + sizeof(qv::PresentationObjectRequest));
      qv::PresentationObjectRequest record;
      std::memcpy(&record, bytes, sizeof record);
      request.module_path = ReadRequestText(record.module_path);
      request.callback = ReadRequestText(record.callback);
    }
    event.text = request.module_path;
    event.extra = request.callback;
  } else if (message == kMessageSetAutoErase) {
    request.answer = impl->auto_erase_answer;
  }
  event.number = request.answer;
  impl->window_requests.push_back(request);
  impl->Record(std::move(event));
  return request.answer;
}

void MessageBoxHandler(void* context, const char* text, const char* caption, uint32_t icon) {
  auto* impl = static_cast<Impl*>(context);
  MessageBoxShown shown{text != nullptr ? text : "", caption != nullptr ? caption : "", icon};
  impl->Record({"message_box", shown.caption, shown.text, icon, 0, "", ""});
  impl->message_boxes.push_back(std::move(shown));
}

bool IsNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

}  // namespace

namespace {

// The form encoding the plug-in sends: letters, digits, "_" and "-" as they are, a
// space as "+", every other byte as "%XX".
std::string FormEncode(std::string_view text) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '_' || c == '-') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

}  // namespace

std::string MaskPasswords(std::string_view text, const std::vector<std::string>& passwords) {
  std::string out = MaskPassword(text);
  for (const std::string& password : passwords) {
    if (password.empty()) continue;
    for (size_t at = out.find(password); at != std::string::npos;
         at = out.find(password, at + std::strlen(kPasswordMask))) {
      out.replace(at, password.size(), kPasswordMask);
    }
  }
  return out;
}

std::string MaskPassword(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::string_view field = kPasswordField;
  size_t at = 0;
  while (at < text.size()) {
    const size_t found = text.find(field, at);
    if (found == std::string_view::npos) break;
    const size_t value_start = found + field.size();
    size_t value_end = text.find_first_of("&\"", value_start);
    if (value_end == std::string_view::npos) value_end = text.size();
    out.append(text.substr(at, value_start - at));
    if (value_end > value_start) out.append(kPasswordMask);
    at = value_end;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

// ---------------------------------------------------------------------------
// Host::Impl

Impl::Impl() {
  values_object = {{&kValueOps}, this};
  variables_object = {{&kVariablesOps}, this};
  app_info_object = {{&kAppInfoOps}, this};
  allocator_object = {{&kAllocatorOps}, this};
  services_object = {{&kServiceOps}, this};
  held_object = {{&kHeldOps}, this};
  variables_provider_object = {{&kVariablesProviderOps}, this};
  registration_object = {{&kRegistrationOps}, this};
  attribute_store_object = {{&kAttributeStoreOps}, this};
  app_info[1] = "KorimboApp";
  app_info[5] = "Korimbo";
  app_info[6] = "4.0.3";
}

Impl::~Impl() = default;

qv::HostValue Impl::MakeValue(Value value) {
  uint32_t id = next_value_id++;
  if (next_value_id == 0) next_value_id = 1;
  values[id] = std::move(value);
  return {{id, kValueTag}};
}

Impl::Value* Impl::FindValue(const qv::HostValue* handle) {
  if (handle == nullptr || handle->word[1] != kValueTag) return nullptr;
  auto found = values.find(handle->word[0]);
  return found == values.end() ? nullptr : &found->second;
}

const Impl::Value* Impl::FindValue(const qv::HostValue* handle) const {
  return const_cast<Impl*>(this)->FindValue(handle);
}

std::string Impl::TextOf(const Value& value) {
  if (const auto* n = std::get_if<int32_t>(&value.data)) return Decimal(*n);
  return std::get<std::string>(value.data);
}

// Read as atoi reads: leading blanks, a sign, then digits; kept within 32 bits.
int32_t Impl::IntegerOf(const Value& value) {
  if (const auto* n = std::get_if<int32_t>(&value.data)) return *n;
  const std::string& text = std::get<std::string>(value.data);
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int64_t n = 0;
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) {
    n = n * 10 + (text[at++] - '0');
    if (n > static_cast<int64_t>(INT32_MAX) + 1) break;
  }
  if (negative) n = -n;
  if (n > INT32_MAX) return INT32_MAX;
  if (n < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(n);
}

bool Impl::Release(const qv::HostValue& handle) {
  Value* found = FindValue(&handle);
  if (found == nullptr || found->host_kept) {
    ++bad_releases;
    return false;
  }
  values.erase(handle.word[0]);
  return true;
}

void Impl::PutVariable(const std::string& name, std::variant<int32_t, std::string> data) {
  auto found = variables.find(name);
  if (found != variables.end()) {
    values.at(found->second).data = std::move(data);
    return;
  }
  variables[name] = MakeValue({std::move(data), true}).word[0];
}

const Impl::Value* Impl::Variable(const std::string& name) const {
  auto found = variables.find(name);
  return found == variables.end() ? nullptr : &values.at(found->second);
}

std::optional<int32_t> Impl::TakeFault(std::string_view op, std::string_view subject,
                                       bool by_containment) {
  for (Fault& fault : faults) {
    if (fault.op != op || fault.remaining == 0) continue;
    const bool matches = fault.name.empty() ||
                         (by_containment ? subject.find(fault.name) != std::string_view::npos
                                         : subject == fault.name);
    if (!matches) continue;
    if (fault.remaining > 0) --fault.remaining;
    return fault.status;
  }
  return std::nullopt;
}

bool Impl::HoldsWatchedPassword(std::string_view text) const {
  for (const std::string& password : watched_passwords) {
    if (text.find(password) != std::string_view::npos) return true;
  }
  return false;
}

void Impl::Record(HostEvent event) {
  const bool leak = (event.kind == "message_box" || event.kind == "set_variable") &&
                    HoldsWatchedPassword(event.text);
  event.name = MaskPasswords(event.name, watched_passwords);
  event.text = MaskPasswords(event.text, watched_passwords);
  event.extra = MaskPasswords(event.extra, watched_passwords);
  event.detail = MaskPasswords(event.detail, watched_passwords);
  if (leak) {
    HostEvent found{"leak", event.kind, event.text, 0, 0, "", ""};
    if (event.kind == "set_variable") {
      found.extra = event.name;
      unposted_password_variables[event.name] = std::move(found);
    } else {
      leaks.push_back(std::move(found));
    }
  }
  events.push_back(std::move(event));
}

// Evaluates PostURL("url"SEP arg): arg is a string literal without inner quotes or the
// name of an existing variable. Anything else is refused before anything is posted.
int32_t Impl::Evaluate(const char* expression, qv::HostValue* out) {
  if (expression == nullptr) return kStatusBadExpression;
  const std::string text = expression;
  auto finish = [&](int32_t status) {
    Record({"eval", text, "", status, 0, "", ""});
    return status;
  };
  if (auto status = TakeFault("EvalExpression", text, true)) return finish(*status);

  char separator_buffer[kSeparatorBufferSize] = {};
  qv::platform::WindowsProfileRead("intl", "sList", ",", separator_buffer,
                                   sizeof separator_buffer);
  const std::string_view separator(separator_buffer,
                                   strnlen(separator_buffer, sizeof separator_buffer));

  std::string_view rest = text;
  constexpr std::string_view kOpening = "PostURL(\"";
  if (!rest.starts_with(kOpening)) return finish(kStatusBadExpression);
  rest.remove_prefix(kOpening.size());
  const size_t url_end = rest.find('"');
  if (url_end == std::string_view::npos) return finish(kStatusBadExpression);
  const std::string url(rest.substr(0, url_end));
  rest.remove_prefix(url_end + 1);
  if (!rest.starts_with(separator)) return finish(kStatusBadExpression);
  rest.remove_prefix(separator.size());
  if (!rest.ends_with(')')) return finish(kStatusBadExpression);
  rest.remove_suffix(1);

  std::string body;
  if (rest.starts_with('"')) {
    if (rest.size() < 2 || !rest.ends_with('"')) return finish(kStatusBadExpression);
    const std::string_view inner = rest.substr(1, rest.size() - 2);
    if (inner.find('"') != std::string_view::npos) return finish(kStatusBadExpression);
    body = inner;
  } else {
    if (rest.empty()) return finish(kStatusBadExpression);
    for (char c : rest) {
      if (!IsNameCharacter(c)) return finish(kStatusBadExpression);
    }
    const Value* variable = Variable(std::string(rest));
    if (variable == nullptr) return finish(kStatusBadExpression);
    // Posted with the password still in it: the variable held POST data.
    if (HoldsWatchedPassword(TextOf(*variable))) {
      unposted_password_variables.erase(std::string(rest));
    }
    body = TextOf(*variable);
  }
  finish(qv::kStatusOk);

  PostReply reply = Post(url, body);
  Record({"post", url, body, reply.io_status, reply.io_status, reply.body, reply.io_message});
  PutVariable("IOStatus", reply.io_status);
  PutVariable("IOMessage", reply.io_message);
  if (eval_result_id == 0) {
    eval_result_id = MakeValue({std::move(reply.body), true}).word[0];
  } else {
    values.at(eval_result_id).data = std::move(reply.body);
  }
  if (out != nullptr) *out = {{eval_result_id, kValueTag}};
  return qv::kStatusOk;
}

PostReply Impl::Post(const std::string& url, const std::string& body) {
  if (auto status = TakeFault("PostURL", url + "\n" + body, true)) {
    return {"", *status, "PostURL failed"};
  }
  if (!post_handler) return {"", kIoStatusNoConnection, "no PostURL handler"};
  return post_handler(url, body);
}

void* Impl::Allocate(uint32_t size) {
  auto block = std::make_unique<std::byte[]>(size == 0 ? 1 : size);
  void* address = block.get();
  blocks[address] = {std::move(block), size};
  return address;
}

void Impl::Free(void* block) {
  if (block == nullptr) return;
  if (blocks.erase(block) == 0) ++bad_frees;
}

void Impl::TrackInstance(qv::InstanceHeader* header) { instances[header] = References{}; }

void Impl::UntrackInstance(qv::InstanceHeader* header) { instances.erase(header); }

References Impl::InstanceReferences(const qv::InstanceHeader* header) const {
  auto found = instances.find(header);
  return found == instances.end() ? References{} : found->second;
}

void Impl::FillHeader(qv::InstanceHeader* header) {
  header->ops = &kInstanceOps;
  header->host_field1 = this;
  header->services = &services_object.base;
  header->allocator = &allocator_object.base;
  header->host_field4 = nullptr;
  header->host_field5 = nullptr;
}

void* Impl::ServiceById(const qv::Guid& id, std::string* name_out) {
  struct Service {
    const qv::Guid& id;
    const char* name;
    void* object;
  };
  const Service services[] = {
      {qv::kAppInfoInterfaceId, "app_info", &app_info_object.base},
      {qv::kValueInterfaceId, "values", &values_object.base},
      {qv::kHeldInterfaceId, "held", &held_object.base},
      {qv::kVariablesProviderId, "variables_provider", &variables_provider_object.base},
  };
  for (const Service& service : services) {
    if (qv::SameGuid(service.id, id)) {
      *name_out = service.name;
      return service.object;
    }
  }
  return nullptr;
}

int32_t Impl::AcquireScriptInterfaces(qv::ScriptInstance* instance) {
  qv::HostServiceProvider* services = instance->header.services;
  auto query = [&](const qv::Guid& id, void** out) {
    return services->ops->QueryService(services, &id, out);
  };
  void* out = nullptr;
  if (int32_t status = query(qv::kAppInfoInterfaceId, &out); status != 0) return status;
  instance->app_info = static_cast<qv::HostAppInfoInterface*>(out);
  if (int32_t status = query(qv::kValueInterfaceId, &out); status != 0) return status;
  instance->values = static_cast<qv::HostValueInterface*>(out);
  if (int32_t status = query(qv::kHeldInterfaceId, &out); status != 0) return status;
  instance->held = static_cast<qv::HostUnknown*>(out);
  if (int32_t status = query(qv::kVariablesProviderId, &out); status != 0) return status;
  instance->variables_provider = static_cast<qv::HostVariablesProvider*>(out);
  qv::HostVariablesProvider* provider = instance->variables_provider;
  if (int32_t status = provider->ops->GetVariablesInterface(provider, &out); status != 0) {
    return status;
  }
  instance->variables = static_cast<qv::HostVariablesInterface*>(out);
  return qv::kStatusOk;
}

void Impl::ReleaseScriptInterfaces(qv::ScriptInstance* instance) {
  void* held_interfaces[] = {instance->app_info, instance->values, instance->held,
                             instance->variables, instance->variables_provider};
  for (void* held_interface : held_interfaces) {
    if (held_interface == nullptr) continue;
    auto* unknown = static_cast<qv::HostUnknown*>(held_interface);
    unknown->ops->Release(unknown);
  }
  instance->app_info = nullptr;
  instance->values = nullptr;
  instance->held = nullptr;
  instance->variables = nullptr;
  instance->variables_provider = nullptr;
}

// ---------------------------------------------------------------------------
// PreparedCall

PreparedCall::PreparedCall(Host& host, uint32_t method_index, const std::vector<Arg>& args)
    : host_(host) {
  Impl& impl = *host_.impl_;
  const std::vector<bool>* declared = host_.DeclaredArguments(method_index);
  const size_t count = declared != nullptr ? declared->size() : args.size();
  args_.reserve(count);
  for (size_t at = 0; at < count; ++at) {
    if (at >= args.size()) {
      const bool integer = (*declared)[at];
      args_.push_back(integer ? impl.MakeValue({int32_t{0}, false})
                              : impl.MakeValue({std::string(), false}));
    } else if (const auto* n = std::get_if<int32_t>(&args[at])) {
      args_.push_back(impl.MakeValue({*n, false}));
    } else {
      args_.push_back(impl.MakeValue({std::get<std::string>(args[at]), false}));
    }
  }
  record_.method_index = method_index;
  record_.host_private = kHostPrivateWord;
  record_.arguments = args_.empty() ? nullptr : args_.data();
  initial_result_ = {{0, 0}};
  record_.result = initial_result_;
}

PreparedCall::~PreparedCall() {
  Impl& impl = *host_.impl_;
  for (const qv::HostValue& arg : args_) impl.Release(arg);
  if (has_result()) impl.Release(record_.result);
}

bool PreparedCall::has_result() const {
  const bool changed = record_.result.word[0] != initial_result_.word[0] ||
                       record_.result.word[1] != initial_result_.word[1];
  return changed && host_.IsLiveValue(record_.result);
}

std::optional<std::string> PreparedCall::result_text() const {
  if (!has_result()) return std::nullopt;
  return host_.ValueText(record_.result);
}

std::optional<int32_t> PreparedCall::result_integer() const {
  if (!has_result()) return std::nullopt;
  return host_.ValueInteger(record_.result);
}

std::optional<Arg> PreparedCall::result() const {
  if (!has_result()) return std::nullopt;
  const Impl::Value* found = host_.impl_->FindValue(&record_.result);
  if (found == nullptr) return std::nullopt;
  return found->data;
}

// ---------------------------------------------------------------------------
// Host

Host::Host() : impl_(std::make_unique<Impl>()) {
  assert(g_live_host == nullptr && "only one hostsim::Host lives at a time");
  g_live_host = this;
#if defined(_WIN32)
  impl_->window = win32::OpenHostWindow(WindowProc, impl_.get());
  win32::WatchMessageBoxes(MessageBoxHandler, impl_.get());
#else
  impl_->window = QvDesktopRegisterWindow(WindowProc, impl_.get());
  QvDesktopSetMessageBoxHandler(MessageBoxHandler, impl_.get());
#endif
  impl_->PutVariable("WindowHandle", static_cast<int32_t>(impl_->window));
  impl_->PutVariable("IOStatus", 0);
  impl_->PutVariable("IOMessage", std::string());
}

Host::~Host() {
  if (impl_->script) impl_->ReleaseScriptInterfaces(impl_->script.get());
#if defined(_WIN32)
  win32::WatchMessageBoxes(nullptr, nullptr);
  win32::CloseHostWindow(impl_->window);
#else
  QvDesktopSetMessageBoxHandler(nullptr, nullptr);
  QvDesktopUnregisterWindow(impl_->window);
#endif
  g_live_host = nullptr;
}

qv::HostValueInterface* Host::values() { return &impl_->values_object.base; }
qv::HostVariablesInterface* Host::variables() { return &impl_->variables_object.base; }
qv::HostAppInfoInterface* Host::app_info() { return &impl_->app_info_object.base; }
qv::HostAllocator* Host::allocator() { return &impl_->allocator_object.base; }
qv::HostServiceProvider* Host::services() { return &impl_->services_object.base; }
qv::HostRegistration* Host::registration() { return &impl_->registration_object.base; }

qv::ScriptInstance* Host::script_instance() {
  if (!impl_->script) {
    impl_->script = std::make_unique<qv::ScriptInstance>();
    impl_->FillHeader(&impl_->script->header);
    impl_->TrackInstance(&impl_->script->header);
    impl_->AcquireScriptInterfaces(impl_->script.get());
  }
  return impl_->script.get();
}

void Host::DeclareFunctions(std::string_view message_table) {
  constexpr std::string_view kGlobalMark = "* ";
  constexpr std::string_view kDescriptionMark = " -- ";
  constexpr std::string_view kParameterSeparator = ", ";
  constexpr std::string_view kIntegerType = "integer ";
  auto trim = [](std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.remove_suffix(1);
    return text;
  };
  std::map<uint32_t, std::vector<bool>>& declared = impl_->declared_arguments;
  declared.clear();
  const size_t first_end = message_table.find('\n');
  if (first_end == std::string_view::npos) return;
  std::string_view rest = message_table.substr(first_end + 1);
  for (uint32_t index = 0; !rest.empty(); ++index) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.starts_with(kGlobalMark)) continue;
    line.remove_prefix(kGlobalMark.size());
    std::string_view head = trim(line.substr(0, line.find(kDescriptionMark)));
    const size_t space = head.find(' ');
    std::vector<bool>& kinds = declared[index];
    if (space == std::string_view::npos) continue;
    std::string_view parameters = trim(head.substr(space + 1));
    while (!parameters.empty()) {
      const size_t separator = parameters.find(kParameterSeparator);
      kinds.push_back(trim(parameters.substr(0, separator)).starts_with(kIntegerType));
      if (separator == std::string_view::npos) break;
      parameters.remove_prefix(separator + kParameterSeparator.size());
    }
  }
}

const std::vector<bool>* Host::DeclaredArguments(uint32_t index) const {
  auto found = impl_->declared_arguments.find(index);
  return found == impl_->declared_arguments.end() ? nullptr : &found->second;
}

qv::HostValue Host::NewText(std::string_view text) {
  return impl_->MakeValue({std::string(text), false});
}

qv::HostValue Host::NewInteger(int32_t n) { return impl_->MakeValue({n, false}); }

void Host::ReleaseHostValue(const qv::HostValue& value) { impl_->Release(value); }

std::optional<std::string> Host::ValueText(const qv::HostValue& value) const {
  const Impl::Value* found = impl_->FindValue(&value);
  if (found == nullptr) return std::nullopt;
  return Impl::TextOf(*found);
}

std::optional<int32_t> Host::ValueInteger(const qv::HostValue& value) const {
  const Impl::Value* found = impl_->FindValue(&value);
  if (found == nullptr) return std::nullopt;
  return Impl::IntegerOf(*found);
}

bool Host::IsLiveValue(const qv::HostValue& value) const {
  return impl_->FindValue(&value) != nullptr;
}

int64_t Host::LiveValues() const {
  int64_t count = 0;
  for (const auto& [id, value] : impl_->values) {
    if (!value.host_kept) ++count;
  }
  return count;
}

void Host::SetVariableText(const std::string& name, std::string_view text) {
  impl_->PutVariable(name, std::string(text));
}

void Host::SetVariableInteger(const std::string& name, int32_t n) { impl_->PutVariable(name, n); }

void Host::UnsetVariable(const std::string& name) {
  auto found = impl_->variables.find(name);
  if (found == impl_->variables.end()) return;
  impl_->values.erase(found->second);
  impl_->variables.erase(found);
}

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
  const std::string_view path = url.substr(0, url.find('?'));
  const size_t slash = path.rfind('/');
  const size_t split = slash == std::string_view::npos ? 0 : slash + 1;
  SetVariableText("NetLocation", url.substr(0, split));
  SetVariableText("FileName", url.substr(split));
}

void Host::SetPostHandler(PostHandler handler) {
  impl_->post_handler = std::move(handler);
  impl_->post_handler_owner = nullptr;
}

void Host::SetAppInfo(int32_t item, std::optional<std::string> text) {
  impl_->app_info[item] = std::move(text);
}

void Host::Fail(const std::string& op, const std::string& name, int32_t status, int count) {
  impl_->faults.push_back({op, name, status, count < 0 ? -1 : count});
}

void Host::ClearFaults() { impl_->faults.clear(); }

uint32_t Host::window() const { return impl_->window; }
void Host::SetWindowAnswer(intptr_t answer) { impl_->window_answer = answer; }
void Host::SetAutoEraseAnswer(intptr_t answer) { impl_->auto_erase_answer = answer; }
const std::vector<WindowRequest>& Host::window_requests() const {
  return impl_->window_requests;
}

const std::vector<MessageBoxShown>& Host::message_boxes() const { return impl_->message_boxes; }
void Host::ClearMessageBoxes() { impl_->message_boxes.clear(); }

const std::vector<HostEvent>& Host::events() const { return impl_->events; }
void Host::ClearEvents() { impl_->events.clear(); }

void Host::WatchPassword(std::string_view password) {
  if (password.empty()) return;
  std::vector<std::string>& watched = impl_->watched_passwords;
  for (std::string form : {std::string(password), FormEncode(password)}) {
    if (std::find(watched.begin(), watched.end(), form) == watched.end()) {
      watched.push_back(std::move(form));
    }
  }
}

std::vector<HostEvent> Host::TakeLeaks() {
  std::vector<HostEvent> taken = std::move(impl_->leaks);
  impl_->leaks.clear();
  for (auto& [name, leak] : impl_->unposted_password_variables) taken.push_back(std::move(leak));
  impl_->unposted_password_variables.clear();
  return taken;
}

int64_t Host::LiveBlocks() const { return static_cast<int64_t>(impl_->blocks.size()); }

uint32_t Host::BlockSize(const void* block) const {
  auto found = impl_->blocks.find(block);
  return found == impl_->blocks.end() ? 0 : found->second.size;
}

References Host::InterfaceReferences(const std::string& name) const {
  if (name == "instance") {
    return impl_->script ? impl_->InstanceReferences(&impl_->script->header) : References{};
  }
  auto found = impl_->references.find(name);
  return found == impl_->references.end() ? References{} : found->second;
}

int64_t Host::BadReleases() const { return impl_->bad_releases; }
int64_t Host::BadFrees() const { return impl_->bad_frees; }

const std::vector<AttributeEntry>& Host::attribute_entries() const {
  return impl_->attribute_entries;
}
void Host::ClearAttributeEntries() { impl_->attribute_entries.clear(); }

// ---------------------------------------------------------------------------
// ScriptedCmi

ScriptedCmi::ScriptedCmi(Host& host) : host_(host) {
  host_.SetPostHandler(
      [this](const std::string& url, const std::string& body) { return Answer(url, body); });
  host_.impl_->post_handler_owner = this;
}

ScriptedCmi::~ScriptedCmi() {
  if (host_.impl_->post_handler_owner == this) {
    host_.impl_->post_handler = nullptr;
    host_.impl_->post_handler_owner = nullptr;
  }
}

void ScriptedCmi::QueueReply(std::string body) { queue_.push_back({std::move(body), 0, ""}); }

void ScriptedCmi::QueueFailure(int32_t io_status, std::string io_message, std::string body) {
  queue_.push_back({std::move(body), io_status, std::move(io_message)});
}

std::string ScriptedCmi::OkReply(std::string_view extra) {
  std::string reply = "error=0\r\nerror_text=Successful\r\nversion=2.0\r\n";
  reply.append(extra);
  return reply;
}

PostReply ScriptedCmi::Answer(const std::string& url, const std::string& body) {
  requests_.push_back({url, body});
  if (next_ >= queue_.size()) return {"", kIoStatusNoConnection, "no reply queued"};
  return queue_[next_++];
}

}  // namespace hostsim
