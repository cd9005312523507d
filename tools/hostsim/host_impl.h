// The inside of hostsim's Host, shared by its parts and the plug-in loader
// (plugin.cpp). Not for tests: they use hostsim.h. The parts, each a file pair:
//   values       the value interface and the values both sides make
//   calls        script calls as the host builds them, and the functions it knows
//   expressions  the variables interface: variables, expressions and PostURL
//   services     the service provider and what it gives (application information,
//                the held interface, the variables provider), the allocator, the
//                registration with its attribute store, and the instance headers
//   window       the host window and the message boxes, through the desktop layer
//   events       what the host records, and the sign-on password watch
//   scripted_cmi a CMI for tests behind PostURL
// hostsim.cpp makes and ends the Host and keeps its faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/messages.h"
#include "host/names.h"
#include "hostsim/hostsim.h"

namespace hostsim {

// Statuses of the host's own failures (any non-zero number serves; these are ours).
inline constexpr int32_t kStatusBadArgument = 1;
inline constexpr int32_t kStatusBadValue = 2;
inline constexpr int32_t kStatusNoVariable = 3;
inline constexpr int32_t kStatusNotAvailable = 4;
inline constexpr int32_t kStatusBadExpression = 7;
// What WinINet reports when a connection could not be made.
inline constexpr int32_t kIoStatusNoConnection = 12029;

// The second word of every live value; the first is the value's number (never 0).
inline constexpr uint32_t kValueTag = 0x48564C31;
// The list separator buffer of the expression reader: at most 9 characters.
inline constexpr uint32_t kSeparatorBufferSize = 10;
// The longest text read behind a pointer of a window request.
inline constexpr size_t kMaxRequestText = 32768;
// The longest NUL-terminated text read as the data of an attribute-store entry.
inline constexpr size_t kMaxEntryText = size_t{1} << 20;
inline constexpr intptr_t kDefaultWindowAnswer = 1;
inline constexpr intptr_t kDefaultAutoEraseAnswer = 0;
inline constexpr char kPasswordField[] = "SignOn_Password=";

struct Host::Impl {
  Impl();
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  struct Value {
    std::variant<int32_t, std::string> data;
    bool host_kept = false;  // a variable's value or an expression result
  };

  struct Fault {
    std::string op;
    std::string name;
    int32_t status;
    int remaining;  // -1: always
  };

  // Every ABI object starts with its table pointer; the back pointer follows it.
  template <typename Base>
  struct Object {
    Base base;
    Impl* impl;
  };

  // ---- Values.
  qv::HostValue MakeValue(Value value);
  // A text value, made in a spare node's string where there is one.
  qv::HostValue MakeText(std::string_view text, bool host_kept);
  Value* FindValue(const qv::HostValue* handle);
  const Value* FindValue(const qv::HostValue* handle) const;
  static std::string TextOf(const Value& value);
  // The text of a value without a copy of a text value: an integer's digits are made in
  // `digits`, which the view then points into.
  static std::string_view TextIn(const Value& value, std::string& digits);
  static int32_t IntegerOf(const Value& value);
  // False when the value is unknown or not the caller's to release.
  bool Release(const qv::HostValue& handle);

  // ---- Variables.
  void PutVariable(std::string_view name, std::variant<int32_t, std::string> data);
  // The same for a text, into the variable's own string when it holds one.
  void PutVariableText(std::string_view name, std::string_view text);
  const Value* Variable(std::string_view name) const;

  // ---- Expressions.
  int32_t Evaluate(const char* expression, qv::HostValue* out);
  PostReply Post(const std::string& url, const std::string& body);

  // ---- Faults: the status of a fault planned for this call, counting it down.
  std::optional<int32_t> TakeFault(std::string_view op, std::string_view subject,
                                   bool by_containment = false);

  void Record(HostEvent event);
  References& Refs(const std::string& name) { return references[name]; }

  // ---- Allocator.
  void* Allocate(uint32_t size);
  void Free(void* block);

  // ---- Instances: the header ops count references per instance.
  void TrackInstance(qv::InstanceHeader* header);
  void UntrackInstance(qv::InstanceHeader* header);
  References InstanceReferences(const qv::InstanceHeader* header) const;
  // Fills a header as the host does: its ops, the services and the allocator.
  void FillHeader(qv::InstanceHeader* header);
  // Fills the five fields as the plug-in's create routine does; the status of the
  // first interface refused, else 0.
  int32_t AcquireScriptInterfaces(qv::ScriptInstance* instance);
  void ReleaseScriptInterfaces(qv::ScriptInstance* instance);
  // The service with this id, one reference given; null for an unknown id.
  void* ServiceById(const qv::Guid& id, std::string* name_out);

  std::map<uint32_t, Value> values;
  // Nodes of released values, kept to make the next values in.
  static constexpr size_t kSpareValues = 8;
  std::vector<std::map<uint32_t, Value>::node_type> spare_values;
  // The values of `values` that are not host_kept: those the plug-in made or was given.
  int64_t plugin_values = 0;
  uint32_t next_value_id = 1;
  int64_t bad_releases = 0;
  // Looked up by views as well: a variable's name is not copied to find it.
  std::map<std::string, uint32_t, std::less<>> variables;
  uint32_t eval_result_id = 0;

  // The last PostURL expression read, and what it was read as: a host reads an
  // expression once and evaluates it again while its text stays the same. The list
  // separator is read for every evaluation all the same, and the reading is kept only
  // for the separator it was made with.
  struct PostExpression {
    std::string text;
    std::string separator;
    bool valid = false;
    std::string url;
    bool literal = false;  // the argument is a string literal, else a variable's name
    std::string argument;  // the literal's text, or the name
  };
  PostExpression last_expression;

  PostHandler post_handler;
  const void* post_handler_owner = nullptr;
  std::map<int32_t, std::optional<std::string>> app_info;
  std::vector<Fault> faults;

  uint32_t window = 0;
  intptr_t window_answer = kDefaultWindowAnswer;
  intptr_t auto_erase_answer = kDefaultAutoEraseAnswer;
  std::vector<WindowRequest> window_requests;
  std::vector<MessageBoxShown> message_boxes;
  std::vector<HostEvent> events;

  struct Block {
    std::unique_ptr<std::byte[]> bytes;
    uint32_t size;
  };
  std::map<const void*, Block> blocks;
  int64_t bad_frees = 0;
  std::map<std::string, References> references;
  std::map<const qv::InstanceHeader*, References> instances;
  // Answers the query of an instance's own ops; none set: no interface.
  std::function<int32_t(qv::InstanceHeader*, const qv::Guid*, void**)> instance_query;
  std::vector<AttributeEntry> attribute_entries;

  Object<qv::HostValueInterface> values_object{};
  Object<qv::HostVariablesInterface> variables_object{};
  Object<qv::HostAppInfoInterface> app_info_object{};
  Object<qv::HostAllocator> allocator_object{};
  Object<qv::HostServiceProvider> services_object{};
  Object<qv::HostUnknown> held_object{};
  Object<qv::HostVariablesProvider> variables_provider_object{};
  Object<qv::HostRegistration> registration_object{};
  Object<qv::HostAttributeStore> attribute_store_object{};

  std::unique_ptr<qv::ScriptInstance> script;
  // By method index: the declared arguments, true for an integer.
  std::map<uint32_t, std::vector<bool>> declared_arguments;

  // ---- Watched passwords, each as given and form-encoded.
  std::vector<std::string> watched_passwords;
  bool HoldsWatchedPassword(std::string_view text) const;
  // Whether masking could change `text`: it holds the sign-on field or a watched password.
  bool MayHoldPassword(std::string_view text) const;
  // Leaks found and not yet taken; variables set to a password and not (yet) posted.
  std::vector<PasswordLeak> leaks;
  std::map<std::string, PasswordLeak> unposted_password_variables;
};

// ---- Helpers of every host interface object.

using Impl = Host::Impl;

template <typename T>
Impl* ImplOf(T* self) {
  return reinterpret_cast<Impl::Object<T>*>(self)->impl;
}

inline const char* NameOf(qv::HostValueInterface*) { return "values"; }
inline const char* NameOf(qv::HostVariablesInterface*) { return "variables"; }
inline const char* NameOf(qv::HostAppInfoInterface*) { return "app_info"; }
inline const char* NameOf(qv::HostAllocator*) { return "allocator"; }
inline const char* NameOf(qv::HostServiceProvider*) { return "services"; }
inline const char* NameOf(qv::HostUnknown*) { return "held"; }
inline const char* NameOf(qv::HostVariablesProvider*) { return "variables_provider"; }
inline const char* NameOf(qv::HostRegistration*) { return "registration"; }
inline const char* NameOf(qv::HostAttributeStore*) { return "attribute_store"; }

inline uint32_t CountOf(const References& refs) { return static_cast<uint32_t>(refs.held()); }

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
// in their first (otherwise unnamed) slots, which a plug-in calls through the shared
// query, add-reference, release table (HostUnknownOps). The functions in those slots
// therefore take a HostUnknown*, so that the call matches the function's own type, and
// turn it back into the interface they belong to.
template <typename T>
int32_t QV_CALL UnknownQueryOf(qv::HostUnknown* self, const qv::Guid* iid, void** out) {
  return QueryOf(reinterpret_cast<T*>(self), iid, out);
}
template <typename T>
uint32_t QV_CALL UnknownAddRefOf(qv::HostUnknown* self) {
  return AddRefOf(reinterpret_cast<T*>(self));
}
template <typename T>
uint32_t QV_CALL UnknownReleaseOf(qv::HostUnknown* self) {
  return ReleaseOf(reinterpret_cast<T*>(self));
}
inline void* Slot(int32_t(QV_CALL* op)(qv::HostUnknown*, const qv::Guid*, void**)) {
  return reinterpret_cast<void*>(op);
}
inline void* Slot(uint32_t(QV_CALL* op)(qv::HostUnknown*)) { return reinterpret_cast<void*>(op); }

inline std::string Decimal(int64_t n) { return std::to_string(n); }

}  // namespace hostsim
