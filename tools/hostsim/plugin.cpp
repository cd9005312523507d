/*
 * Loads a plug-in library and drives it through its six exports in the role of the host. Load
 * resolves the exports and builds a Plugin, which owns the instances made by CreateInstance; their
 * blocks come from the Host's allocator and go back to it in DestroyInstance. Register and
 * OpenScriptObject build on CreateInstance and GetInterface, and a successful Register hands the
 * message table to the Host. Steps ask the Host for an injected fault before they reach the
 * plug-in. The Plugin keeps a reference to the Host, so the Host must outlive it.
 */
#include "hostsim/plugin.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "host/exports.h"
#include "host/names.h"
#include "hostsim/host_impl.h"

namespace hostsim {
namespace {

// Bounds the walk of a class table whose block the Host did not allocate.
constexpr size_t kMaxClassTableEntries = 64;

#if defined(_WIN32)
void* OpenLibrary(const std::string& path, std::string* reason) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) *reason = "system error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
}
void* FindSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
#else
void* OpenLibrary(const std::string& path, std::string* reason) {
  // RTLD_NOW makes unresolved functions fail here, with a reason to report, instead of at the
  // first call. RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded
  // later.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror clears its message when read, so it is called once and kept. It may also give null,
    // which a std::string cannot be assigned from.
    const char* why = dlerror();
    *reason = why != nullptr ? why : "unknown reason";
  }
  return library;
}
void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }
void CloseLibrary(void* library) { dlclose(library); }
#endif

// Stores the symbol in `out` with the type of that export. On failure `out` keeps its value and
// `missing` takes the name only if still empty, so with two exports absent the error names the one
// looked up first.
template <typename Function>
bool Resolve(void* library, const char* name, Function* out, std::string* missing) {
  void* symbol = FindSymbol(library, name);
  if (symbol == nullptr) {
    if (missing->empty()) *missing = name;
    return false;
  }
  *out = reinterpret_cast<Function>(symbol);
  return true;
}

// Both ids must be zero to end the table; an entry with just one zero id is still an ordinary
// entry.
bool IsTerminator(const qv::ClassTableEntry& entry) {
  const qv::Guid zero{};
  return qv::SameGuid(entry.id, zero) && qv::SameGuid(entry.second_id, zero);
}

}  // namespace

// These names are also the subjects that GetClassForm, GetInterface and CreateInstance pass to
// Fault, so changing one changes which injected faults match.
std::string ClassName(const qv::Guid& class_id) {
  if (qv::SameGuid(class_id, qv::kRegistrationClassId)) return "RegistrationClass";
  if (qv::SameGuid(class_id, qv::kScriptClassId)) return "ScriptClass";
  return "unknown";
}

qv::ScriptInstance* PluginInstance::script() const {
  // The size is checked as well as the class, because a plug-in may report a ScriptClass size
  // smaller than the layout, and the cast would then reach past the block.
  if (!qv::SameGuid(class_id, qv::kScriptClassId) || size < sizeof(qv::ScriptInstance)) {
    return nullptr;
  }
  return reinterpret_cast<qv::ScriptInstance*>(header);
}

std::unique_ptr<Plugin> Plugin::Load(Host& host, const std::string& path, std::string* error) {
  std::string ignored;
  // Lets the code below write a reason without checking whether the caller passed a null `error`.
  std::string& why = error != nullptr ? *error : ignored;
  if (auto status = host.impl().TakeFault("Load", path)) {
    why = "cannot load plug-in " + path + ": refused with status " + std::to_string(*status);
    return nullptr;
  }
  std::string reason;
  void* library = OpenLibrary(path, &reason);
  if (library == nullptr) {
    why = "cannot load plug-in " + path + ": " + reason;
    return nullptr;
  }
  // Starts with null pointers. All six lookups run before the check, and a library lacking any of
  // them is closed again, so a Plugin's exports are never null.
  PluginExports exports{};
  std::string missing;
  Resolve(library, qv::kGetClassFormName, &exports.get_class_form, &missing);
  Resolve(library, qv::kGetClassInfoName, &exports.get_class_info, &missing);
  Resolve(library, qv::kGetInterfaceName, &exports.get_interface, &missing);
  Resolve(library, qv::kGetClassObjectName, &exports.get_class_object, &missing);
  Resolve(library, qv::kCanUnloadNowName, &exports.can_unload_now, &missing);
  Resolve(library, qv::kProcName, &exports.proc, &missing);
  if (!missing.empty()) {
    CloseLibrary(library);
    why = "cannot use plug-in " + path + ": it does not export " + missing;
    return nullptr;
  }
  // Token is private to Plugin, so the constructor can be public for make_unique and still be out
  // of reach for other callers.
  return std::make_unique<Plugin>(Token{}, host, path, library, exports);
}

Plugin::Plugin(Token, Host& host, std::string path, void* library, const PluginExports& exports)
    : host_(host), path_(std::move(path)), library_(library), exports_(exports) {
  // Lets the host answer an interface query on an instance header through this Plugin. The
  // callback captures `this`, so the destructor has to take it out again.
  host_.impl().instance_query = [this](qv::InstanceHeader* header, const qv::Guid* iid,
                                       void** out) { return QueryInstance(header, iid, out); };
}

Plugin::~Plugin() {
  while (!instances_.empty()) DestroyInstance(instances_.back().get());
  // Cleared only after the instances are gone, since their destroy routines may still query
  // through it, and before the captured `this` becomes invalid.
  host_.impl().instance_query = nullptr;
  // A library with interface objects still alive stays loaded: their tables are in it.
  if (exports_.can_unload_now() == qv::kStatusOk) CloseLibrary(library_);
}

std::optional<int32_t> Plugin::Fault(const char* op, const std::string& subject) {
  return host_.impl().TakeFault(op, subject);
}

ClassTable Plugin::GetClassTable() {
  ClassTable result;
  if (auto status = Fault(qv::kGetClassInfoName, "")) {
    result.status = *status;
    return result;
  }
  qv::HostAllocator* allocator = host_.allocator();
  qv::ClassTableEntry* table = nullptr;
  result.status = exports_.get_class_info(allocator, &table);
  // Without a table there is nothing to read or free. With one, it is read and freed even when the
  // status is a failure.
  if (table == nullptr) return result;
  result.block_size = host_.BlockSize(table);
  // A block known to the Host bounds the walk by its own size: one with room for three entries is
  // read up to index 2, even if no terminator turns up. The terminator in the result then stays
  // zero. BlockSize gives 0 for an unknown block, and the fixed limit applies.
  const size_t capacity = result.block_size != 0 ? result.block_size / sizeof(qv::ClassTableEntry)
                                                 : kMaxClassTableEntries;
  for (size_t i = 0; i < capacity; ++i) {
    qv::ClassTableEntry entry;
    std::memcpy(&entry, &table[i], sizeof entry);
    if (IsTerminator(entry)) {
      result.terminator = entry;
      break;
    }
    result.entries.push_back(entry);
  }
  // The plug-in took the block from this allocator, so it goes back to the same one; the result
  // holds copies of the entries.
  allocator->ops->Free(allocator, table);
  return result;
}

ClassForm Plugin::GetClassForm(const qv::Guid& class_id) {
  ClassForm form;
  // On a fault the form keeps its defaults: size 0 and null routines.
  if (auto status = Fault(qv::kGetClassFormName, ClassName(class_id))) {
    form.status = *status;
    return form;
  }
  form.status =
      exports_.get_class_form(&class_id, &form.instance_size, &form.create, &form.destroy);
  return form;
}

// Two outcomes need telling apart. Null means that no instance exists; a non-null instance may
// still come with a failing status from its create routine, and the caller then has to destroy it.
PluginInstance* Plugin::CreateInstance(const qv::Guid& class_id, int32_t* status) {
  int32_t ignored = 0;
  int32_t& result = status != nullptr ? *status : ignored;
  if (auto fault = Fault("CreateInstance", ClassName(class_id))) {
    result = *fault;
    return nullptr;
  }
  const ClassForm form = GetClassForm(class_id);
  if (form.status != qv::kStatusOk) {
    result = form.status;
    return nullptr;
  }
  // Never less than the header the host writes, whatever size the class reports.
  const uint32_t size = std::max<uint32_t>(form.instance_size, sizeof(qv::InstanceHeader));
  qv::HostAllocator* allocator = host_.allocator();
  void* block = allocator->ops->Allocate(allocator, size);
  if (block == nullptr) {
    result = qv::kStatusNoMemory;
    return nullptr;
  }
  // The create routine finds zeros in everything beyond the header that the host fills next.
  std::memset(block, 0, size);
  auto instance = std::make_unique<PluginInstance>();
  instance->header = static_cast<qv::InstanceHeader*>(block);
  instance->class_id = class_id;
  instance->size = size;
  instance->destroy = form.destroy;
  host_.impl().FillHeader(instance->header);
  // Tracking starts before the create routine runs, so references it takes on the instance are
  // counted too.
  host_.impl().TrackInstance(instance->header);
  // A class without a create routine counts as created successfully.
  instance->create_status = form.create != nullptr ? form.create(instance->header) : qv::kStatusOk;
  result = instance->create_status;
  instances_.push_back(std::move(instance));
  return instances_.back().get();
}

void Plugin::DestroyInstance(PluginInstance* instance) {
  // The pointer is only compared until it is found, so null or an instance already destroyed is
  // ignored without being read.
  auto found = std::find_if(instances_.begin(), instances_.end(),
                            [&](const auto& owned) { return owned.get() == instance; });
  if (found == instances_.end()) return;
  // The destroy routine needs the block and its header intact, so it runs before the block is
  // untracked and freed. The erase comes last because it deletes the PluginInstance that
  // `instance` points to.
  if (instance->destroy != nullptr) instance->destroy(instance->header);
  host_.impl().UntrackInstance(instance->header);
  qv::HostAllocator* allocator = host_.allocator();
  allocator->ops->Free(allocator, instance->header);
  instances_.erase(found);
}

References Plugin::InstanceReferences(const PluginInstance* instance) const {
  // Reads the header through `instance`, so ask before DestroyInstance; null gives zero counts.
  return instance != nullptr ? host_.impl().InstanceReferences(instance->header) : References{};
}

int32_t Plugin::GetInterface(PluginInstance* instance, const qv::Guid& interface_id, void** out) {
  // Reads the class from the instance, which must not be null here. The overload below accepts
  // null and any class id, for asking in ways a well-behaved host would not.
  return GetInterface(instance, instance->class_id, interface_id, out);
}

int32_t Plugin::GetInterface(PluginInstance* instance, const qv::Guid& class_id,
                             const qv::Guid& interface_id, void** out) {
  if (auto status = Fault(qv::kGetInterfaceName, ClassName(class_id))) {
    // The plug-in is not called on a fault, so the caller's pointer is cleared here instead of
    // keeping an old value.
    if (out != nullptr) *out = nullptr;
    return *status;
  }
  return exports_.get_interface(instance != nullptr ? instance->header : nullptr, &class_id,
                                &interface_id, out);
}

// Answers the host's instance_query. The host knows only the header, so the class id that the
// export needs is looked up among the live instances. It calls the export directly, so faults set
// for GetInterface do not apply.
int32_t Plugin::QueryInstance(qv::InstanceHeader* header, const qv::Guid* iid, void** out) {
  auto found = std::find_if(instances_.begin(), instances_.end(),
                            [&](const auto& owned) { return owned->header == header; });
  if (found == instances_.end() || iid == nullptr) {
    if (out != nullptr) *out = nullptr;
    return qv::kStatusNoInterface;
  }
  return exports_.get_interface(header, &(*found)->class_id, iid, out);
}

int32_t Plugin::Register() {
  if (auto status = Fault("Register", "")) return *status;
  int32_t status = qv::kStatusOk;
  PluginInstance* instance = CreateInstance(qv::kRegistrationClassId, &status);
  if (instance == nullptr) return status;
  void* out = nullptr;
  status = GetInterface(instance, qv::kRegistrationInterfaceId, &out);
  if (status == qv::kStatusOk && out != nullptr) {
    auto* object = static_cast<qv::InterfaceObject*>(out);
    const auto* ops = static_cast<const qv::RegistrationOps*>(object->ops);
    // The handle names this registration to the host; the plug-in passes it back.
    static int registration_handle = 0;
    status = ops->Register(object, host_.registration(), &registration_handle);
    // The interface is released while its instance still exists; DestroyInstance below frees the
    // block.
    ops->Release(object);
  }
  DestroyInstance(instance);
  // The host learns the functions and their parameters from the registered table.
  if (status == qv::kStatusOk) {
    if (const std::optional<std::string> table = MessageTable()) host_.DeclareFunctions(*table);
  }
  return status;
}

std::optional<std::string> Plugin::MessageTable() const {
  const auto& entries = host_.attribute_entries();
  // Walks from the newest entry back, because the store keeps earlier registrations: after tables
  // A and then B were put, B is returned.
  for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
    if (entry->key == qv::kMessageTableKey) return entry->data;
  }
  return std::nullopt;
}

Plugin::ScriptObject Plugin::OpenScriptObject(int32_t* status) {
  int32_t ignored = 0;
  int32_t& result = status != nullptr ? *status : ignored;
  ScriptObject object;
  PluginInstance* instance = CreateInstance(qv::kScriptClassId, &result);
  if (instance == nullptr) return object;
  // The create routine failed but the instance exists, so it is destroyed here; the caller gets
  // null members and that status.
  if (result != qv::kStatusOk) {
    DestroyInstance(instance);
    return object;
  }
  void* out = nullptr;
  result = GetInterface(instance, qv::kScriptInterfaceId, &out);
  if (result != qv::kStatusOk || out == nullptr) {
    // Success with a null interface is turned into a failure, so an OK status means that both
    // members are set.
    if (result == qv::kStatusOk) result = qv::kStatusNoInterface;
    DestroyInstance(instance);
    return object;
  }
  object.instance = instance;
  object.script = static_cast<qv::InterfaceObject*>(out);
  return object;
}

// Releases before destroying, for the same reason as Register. The reset makes a second close do
// nothing, and an object from a failed open can be closed too.
void Plugin::CloseScriptObject(ScriptObject& object) {
  if (object.script != nullptr) Release(object.script);
  if (object.instance != nullptr) DestroyInstance(object.instance);
  object = ScriptObject{};
}

int32_t Plugin::Call(qv::InterfaceObject* script, qv::CallRecord* record) {
  // The table's type is not checked, so `script` must be a non-null ScriptInterface object, such
  // as OpenScriptObject gives.
  return static_cast<const qv::ScriptOps*>(script->ops)->Call(script, record);
}

// The first three operations are the same in both tables of the plug-in's objects.
uint32_t Plugin::AddRef(qv::InterfaceObject* object) {
  return static_cast<const qv::ScriptOps*>(object->ops)->AddRef(object);
}

uint32_t Plugin::Release(qv::InterfaceObject* object) {
  return static_cast<const qv::ScriptOps*>(object->ops)->Release(object);
}

int32_t Plugin::GetClassObject() {
  if (auto status = Fault(qv::kGetClassObjectName, "")) return *status;
  // Passes null for all three arguments, so the status is the only result.
  return exports_.get_class_object(nullptr, nullptr, nullptr);
}

// Subject to injected faults, unlike the destructor, which asks the export directly before
// unloading.
int32_t Plugin::CanUnloadNow() {
  if (auto status = Fault(qv::kCanUnloadNowName, "")) return *status;
  return exports_.can_unload_now();
}

int32_t Plugin::Proc(void* record, uint32_t message) {
  // The message number becomes decimal text for the fault lookup: message 12 is looked up as "12".
  if (auto status = Fault(qv::kProcName, std::to_string(message))) return *status;
  return exports_.proc(record, message);
}

}  // namespace hostsim
