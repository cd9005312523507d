#include "hostsim/services.h"

#include <algorithm>
#include <cstring>

#include "hostsim/host_impl.h"

namespace hostsim {
namespace {

// ---- Application information.

int32_t QV_CALL GetAppInfoOp(qv::HostAppInfoInterface* self, int32_t item, char* buffer,
                             int32_t size) {
  Impl* impl = ImplOf(self);
  // The fault check comes first, so a scripted fault wins even over a null buffer. The item number
  // goes along as text to tell the calls apart.
  if (auto status = impl->TakeFault("GetAppInfo", Decimal(item))) return *status;
  if (buffer == nullptr || size <= 0) return kStatusBadArgument;
  auto found = impl->app_info.find(item);
  // An item that SetAppInfo stored as nullopt answers like an item that was never set.
  if (found == impl->app_info.end() || !found->second) return kStatusNotAvailable;
  const std::string& text = *found->second;
  // One byte is kept for the NUL; size is at least 1 here, so the subtraction cannot wrap. Longer
  // text is cut and still reported as success: "abcdef" with size 4 gives "abc".
  const size_t count = std::min<size_t>(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return qv::kStatusOk;
}

// The entries are matched by position, so their order must follow the fields of the table in the
// ABI header.
const qv::HostAppInfoOps kAppInfoOps = {
    Slot(&UnknownQueryOf<qv::HostAppInfoInterface>),
    Slot(&UnknownAddRefOf<qv::HostAppInfoInterface>),
    Slot(&UnknownReleaseOf<qv::HostAppInfoInterface>),
    GetAppInfoOp,
};

// ---- Allocator.

void* QV_CALL AllocateOp(qv::HostAllocator* self, uint32_t size) {
  Impl* impl = ImplOf(self);
  // The call returns a pointer and has no place for a status, so a fault of whatever status shows
  // as null.
  if (impl->TakeFault("Allocate", Decimal(size))) return nullptr;
  return impl->Allocate(size);
}

void QV_CALL FreeOp(qv::HostAllocator* self, void* block) { ImplOf(self)->Free(block); }

const qv::HostAllocatorOps kAllocatorOps = {
    QueryOf<qv::HostAllocator>,
    AddRefOf<qv::HostAllocator>,
    ReleaseOf<qv::HostAllocator>,
    AllocateOp,
    FreeOp,
};

// ---- Service provider and the interfaces it gives.

int32_t QV_CALL QueryServiceOp(qv::HostServiceProvider* self, const qv::Guid* iid, void** out) {
  Impl* impl = ImplOf(self);
  // Past this check `out` is cleared at once, so a caller sees null after any later failure.
  if (iid == nullptr || out == nullptr) return kStatusBadArgument;
  *out = nullptr;
  std::string name;
  void* service = impl->ServiceById(*iid, &name);
  // An unknown id is answered before the fault check, because faults go by the service name and
  // ServiceById sets that only on a match.
  if (service == nullptr) return qv::kStatusNoInterface;
  if (auto status = impl->TakeFault("QueryService", name)) return *status;
  // Counted only on success: a query that fails leaves the caller nothing to release.
  ++impl->Refs(name).given;
  *out = service;
  return qv::kStatusOk;
}

const qv::HostServiceProviderOps kServiceOps = {
    QueryServiceOp,
    AddRefOf<qv::HostServiceProvider>,
    ReleaseOf<qv::HostServiceProvider>,
};

const qv::HostUnknownOps kHeldOps = {
    QueryOf<qv::HostUnknown>,
    AddRefOf<qv::HostUnknown>,
    ReleaseOf<qv::HostUnknown>,
};

int32_t QV_CALL GetVariablesInterfaceOp(qv::HostVariablesProvider* self, void** out) {
  Impl* impl = ImplOf(self);
  if (out == nullptr) return kStatusBadArgument;
  *out = nullptr;
  if (auto status = impl->TakeFault("GetVariablesInterface", "")) return *status;
  // Counted under "variables", apart from "variables_provider", so that each of the two must be
  // released for its own count to balance.
  ++impl->Refs("variables").given;
  *out = &impl->variables_object.base;
  return qv::kStatusOk;
}

const qv::HostVariablesProviderOps kVariablesProviderOps = {
    QueryOf<qv::HostVariablesProvider>,
    AddRefOf<qv::HostVariablesProvider>,
    ReleaseOf<qv::HostVariablesProvider>,
    GetVariablesInterfaceOp,
};

// ---- Registration.

int32_t QV_CALL GetAttributeStoreOp(qv::HostRegistration* self, void*, const qv::Guid*,
                                    const qv::Guid*, qv::HostAttributeStore** out) {
  // The unnamed parameters are ignored: whatever ids a caller passes, it gets the one attribute
  // store of this Impl.
  Impl* impl = ImplOf(self);
  if (out == nullptr) return kStatusBadArgument;
  *out = nullptr;
  if (auto status = impl->TakeFault("GetAttributeStore", "")) return *status;
  ++impl->Refs("attribute_store").given;
  *out = &impl->attribute_store_object.base;
  return qv::kStatusOk;
}

const qv::HostRegistrationOps kRegistrationOps = {
    QueryOf<qv::HostRegistration>,
    AddRefOf<qv::HostRegistration>,
    ReleaseOf<qv::HostRegistration>,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    GetAttributeStoreOp,
};

int32_t QV_CALL PutEntryOp(qv::HostAttributeStore* self, int32_t kind, const void* data,
                           int32_t size, const char* key) {
  Impl* impl = ImplOf(self);
  if (size < 0 || (size > 0 && data == nullptr)) return kStatusBadArgument;
  // A size of 0 stands for a NUL-terminated text (the message table comes so).
  const auto* bytes = static_cast<const char*>(data);
  const size_t length = size > 0           ? static_cast<size_t>(size)
                        : bytes != nullptr ? strnlen(bytes, kMaxEntryText)
                                           : 0;
  AttributeEntry entry{kind, key != nullptr ? key : "", size, std::string(bytes, length)};
  EntryPut event{entry, qv::kStatusOk};
  if (auto fault = impl->TakeFault("PutEntry", entry.key)) {
    event.status = *fault;
  } else {
    impl->attribute_entries.push_back(std::move(entry));
  }
  const int32_t status = event.status;
  impl->Record(std::move(event));
  return status;
}

const qv::HostAttributeStoreOps kAttributeStoreOps = {
    QueryOf<qv::HostAttributeStore>,
    AddRefOf<qv::HostAttributeStore>,
    ReleaseOf<qv::HostAttributeStore>,
    nullptr,
    nullptr,
    nullptr,
    PutEntryOp,
};

// ---- Instance headers: the host keeps its Impl in the header's second field.

Impl* ImplOfInstance(qv::HostUnknown* self) {
  // The cast treats the interface pointer as the address of the whole header, so it works only for
  // an `ops` pointer at the header's start. FillHeader must have stored the Impl in host_field1
  // before.
  return static_cast<Impl*>(reinterpret_cast<qv::InstanceHeader*>(self)->host_field1);
}

int32_t QV_CALL InstanceQueryOp(qv::HostUnknown* self, const qv::Guid* iid, void** out) {
  Impl* impl = ImplOfInstance(self);
  // A query function set by the test replaces the default answer completely, including the
  // clearing of `out`.
  if (impl->instance_query) {
    return impl->instance_query(reinterpret_cast<qv::InstanceHeader*>(self), iid, out);
  }
  if (out != nullptr) *out = nullptr;
  return qv::kStatusNoInterface;
}

uint32_t QV_CALL InstanceAddRefOp(qv::HostUnknown* self) {
  // The lookup adds an entry with zero counts when the header is not tracked, so the call is
  // counted in that case too.
  References& refs = ImplOfInstance(self)->instances[reinterpret_cast<qv::InstanceHeader*>(self)];
  ++refs.added;
  return CountOf(refs);
}

uint32_t QV_CALL InstanceReleaseOp(qv::HostUnknown* self) {
  // Releasing only counts. The instance's memory stays with its owner, even when the count reaches
  // zero.
  References& refs = ImplOfInstance(self)->instances[reinterpret_cast<qv::InstanceHeader*>(self)];
  ++refs.released;
  return CountOf(refs);
}

const qv::HostUnknownOps kInstanceOps = {InstanceQueryOp, InstanceAddRefOp, InstanceReleaseOp};

}  // namespace

const ServiceTables& ServiceOps() {
  // Built on the first call and shared by all later ones. It holds references to the constant
  // tables above, which live as long as the program.
  static const ServiceTables kTables = {
      kAppInfoOps,           kAllocatorOps,    kServiceOps,        kHeldOps,
      kVariablesProviderOps, kRegistrationOps, kAttributeStoreOps,
  };
  return kTables;
}

void* Impl::Allocate(uint32_t size) {
  // A request for 0 bytes gets one real byte, so its address is distinct and can be found again,
  // while the recorded size stays 0. make_unique clears the bytes.
  auto block = std::make_unique<std::byte[]>(size == 0 ? 1 : size);
  // Taken before the move below, which leaves `block` empty.
  void* address = block.get();
  blocks[address] = {std::move(block), size};
  return address;
}

void Impl::Free(void* block) {
  if (block == nullptr) return;
  // Erasing the map entry is what frees the memory. An address that was not given out, or was
  // freed before, is not touched but counted in bad_frees.
  if (blocks.erase(block) == 0) ++bad_frees;
}

// Assigning rather than inserting sets the counts back to zero when a header is tracked again at
// the same address.
void Impl::TrackInstance(qv::InstanceHeader* header) { instances[header] = References{}; }

void Impl::UntrackInstance(qv::InstanceHeader* header) { instances.erase(header); }

References Impl::InstanceReferences(const qv::InstanceHeader* header) const {
  auto found = instances.find(header);
  return found == instances.end() ? References{} : found->second;
}

// Must run before a call is made through the header, since the instance operations find the Impl
// through host_field1. The two interface pointers are stored without counting a reference for
// them.
void Impl::FillHeader(qv::InstanceHeader* header) {
  header->ops = &kInstanceOps;
  header->host_field1 = this;
  header->services = &services_object.base;
  header->allocator = &allocator_object.base;
  header->host_field4 = nullptr;
  header->host_field5 = nullptr;
}

// The name written on a match is the key under which the service's references are counted; without
// a match name_out stays as it was.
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

// Stops at the first failure and returns its status. Interfaces taken up to then stay in the
// instance, where ReleaseScriptInterfaces finds them. The variables provider must come before the
// variables, which are asked from it.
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
  // The tables with unnamed first slots are released through the shared table; the
  // variables provider through its own, whose slot has the provider's own type.
  void* held_interfaces[] = {instance->app_info, instance->values, instance->held,
                             instance->variables};
  for (void* held_interface : held_interfaces) {
    if (held_interface == nullptr) continue;
    auto* unknown = static_cast<qv::HostUnknown*>(held_interface);
    unknown->ops->Release(unknown);
  }
  // The provider goes last, after the variables interface that came from it.
  if (qv::HostVariablesProvider* provider = instance->variables_provider) {
    provider->ops->Release(provider);
  }
  // With the fields cleared, a second call finds nothing to release and leaves the counts alone.
  instance->app_info = nullptr;
  instance->values = nullptr;
  instance->held = nullptr;
  instance->variables = nullptr;
  instance->variables_provider = nullptr;
}

// These accessors hand out the objects that the plug-in also gets, but count no reference.
qv::HostValueInterface* Host::values() { return &impl_->values_object.base; }
qv::HostVariablesInterface* Host::variables() { return &impl_->variables_object.base; }
qv::HostAppInfoInterface* Host::app_info() { return &impl_->app_info_object.base; }
qv::HostAllocator* Host::allocator() { return &impl_->allocator_object.base; }
qv::HostServiceProvider* Host::services() { return &impl_->services_object.base; }
qv::HostRegistration* Host::registration() { return &impl_->registration_object.base; }

qv::ScriptInstance* Host::script_instance() {
  // Made on the first call and kept. The header is filled before the interfaces are acquired
  // because that step already calls through header.services.
  if (!impl_->script) {
    impl_->script = std::make_unique<qv::ScriptInstance>();
    impl_->FillHeader(&impl_->script->header);
    impl_->TrackInstance(&impl_->script->header);
    impl_->AcquireScriptInterfaces(impl_->script.get());
  }
  return impl_->script.get();
}

void Host::SetAppInfo(int32_t item, std::optional<std::string> text) {
  impl_->app_info[item] = std::move(text);
}

int64_t Host::LiveBlocks() const { return static_cast<int64_t>(impl_->blocks.size()); }

// Gives 0 for an address that is not a live block, and also for a live block that was asked for
// with size 0.
uint32_t Host::BlockSize(const void* block) const {
  auto found = impl_->blocks.find(block);
  return found == impl_->blocks.end() ? 0 : found->second.size;
}

References Host::InterfaceReferences(const std::string& name) const {
  // The script instance's counts are kept by header and not by name, so this one name is looked up
  // elsewhere. Before script_instance() has run, the counts are zero.
  if (name == "instance") {
    return impl_->script ? impl_->InstanceReferences(&impl_->script->header) : References{};
  }
  auto found = impl_->references.find(name);
  return found == impl_->references.end() ? References{} : found->second;
}

int64_t Host::BadFrees() const { return impl_->bad_frees; }

const std::vector<AttributeEntry>& Host::attribute_entries() const {
  return impl_->attribute_entries;
}
void Host::ClearAttributeEntries() { impl_->attribute_entries.clear(); }

}  // namespace hostsim
