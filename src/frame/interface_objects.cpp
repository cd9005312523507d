/*
 * Builds small reference-counted objects in the host's memory, each a table of operations, an
 * owning instance and a count. Both creators share one path and differ only in the table. Queries
 * go to the owner, and every reference taken or dropped is mirrored on it, which keeps the owner
 * held while an object points to it.
 */
#include "frame/interface_objects.h"

#include <memory>
#include <new>

#include "frame/registration.h"
#include "script/dispatch.h"

namespace qv {
namespace {

uint32_t g_live_objects = 0;

// Works because the instance's first field is its operations table, the whole layout of
// HostUnknown.
HostUnknown* AsUnknown(InstanceHeader* instance) {
  return reinterpret_cast<HostUnknown*>(instance);
}

void AddInstanceReference(InstanceHeader* instance) { instance->ops->AddRef(AsUnknown(instance)); }

void ReleaseInstanceReference(InstanceHeader* instance) {
  instance->ops->Release(AsUnknown(instance));
}

// The host allocator's block, retrying through the installed new-handler as operator
// new would; null when there is no handler or the handler gives up.
void* AllocateObjectMemory(HostAllocator* allocator) {
  for (;;) {
    void* block = allocator->ops->Allocate(allocator, sizeof(InterfaceObject));
    if (block != nullptr) return block;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) return nullptr;
    // The creators are noexcept, so a throwing handler has to end here as a null block.
    try {
      handler();
    } catch (...) {
      return nullptr;
    }
  }
}

int32_t QV_CALL QueryOwner(InterfaceObject* self, const Guid* iid, void** out) {
  return self->owner->ops->Query(AsUnknown(self->owner), iid, out);
}

uint32_t QV_CALL AddReference(InterfaceObject* self) {
  AddInstanceReference(self->owner);
  return ++self->ref_count;
}

uint32_t QV_CALL ReleaseReference(InterfaceObject* self) {
  // Read before Free, since self is gone afterwards while the owner is still needed.
  InstanceHeader* owner = self->owner;
  const uint32_t count = --self->ref_count;
  if (count == 0) {
    // Comes before the owner's releases, because the allocator is reached through the owner.
    owner->allocator->ops->Free(owner->allocator, self);
    --g_live_objects;
    // Drops the object's own reference; the caller's goes below. Creation gives the owner 2, an
    // AddRef makes 3, the first release leaves 2 and the last takes both.
    ReleaseInstanceReference(owner);
  }
  ReleaseInstanceReference(owner);
  return count;
}

int32_t QV_CALL CallScript(InterfaceObject* self, CallRecord* record) {
  // The cast relies on ScriptInstance starting with its header.
  return Call(reinterpret_cast<ScriptInstance*>(self->owner), record);
}

const RegistrationOps kRegistrationOps = {QueryOwner, AddReference, ReleaseReference, Register};
const ScriptOps kScriptOps = {QueryOwner, AddReference, ReleaseReference, CallScript};

int32_t CreateInterfaceObject(InstanceHeader* instance, const void* ops, void** out) {
  if (out == nullptr) return kStatusNoMemory;
  *out = nullptr;
  // From here on every failure leaves null in out.
  if (instance == nullptr || instance->allocator == nullptr) return kStatusNoMemory;
  void* block = AllocateObjectMemory(instance->allocator);
  if (block == nullptr) return kStatusNoMemory;
  InterfaceObject* object =
      std::construct_at(static_cast<InterfaceObject*>(block), InterfaceObject{ops, instance, 1});
  AddInstanceReference(instance);
  AddInstanceReference(instance);
  ++g_live_objects;
  *out = object;
  return kStatusOk;
}

}  // namespace

int32_t QV_CALL CreateRegistrationInterface(InstanceHeader* instance, void** out) noexcept {
  return CreateInterfaceObject(instance, &kRegistrationOps, out);
}

int32_t QV_CALL CreateScriptInterface(InstanceHeader* instance, void** out) noexcept {
  return CreateInterfaceObject(instance, &kScriptOps, out);
}

uint32_t LiveObjectCount() { return g_live_objects; }

const RegistrationOps& RegistrationInterfaceOps() { return kRegistrationOps; }
const ScriptOps& ScriptInterfaceOps() { return kScriptOps; }

}  // namespace qv
