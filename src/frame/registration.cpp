/*
 * Asks the host for the script class's attribute store and puts the message table there, passing
 * back the status of whichever call ended the work.
 */
#include "frame/registration.h"

#include "script/function_table.h"

namespace qv {

int32_t QV_CALL Register(InterfaceObject*, HostRegistration* registration,
                         void* registration_handle) noexcept {
  if (registration == nullptr) return kStatusNoInterface;
  HostAttributeStore* store = nullptr;
  const int32_t status = registration->ops->GetAttributeStore(
      registration, registration_handle, &kScriptClassId, &kScriptInterfaceId, &store);
  if (status != kStatusOk) return status;
  // Catches a success status that came without a store, before its table is read.
  if (store == nullptr) return kStatusNoInterface;
  return store->ops->PutEntry(store, kMessageTableKind, MessageTable().data(), kMessageTableSize,
                              kMessageTableKey);
}

}  // namespace qv
