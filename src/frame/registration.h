// Registration of the plug-in with the host: the message table under "msgTable".
#pragma once

#include <cstdint>

#include "host/abi.h"

namespace qv {

// The attribute-store entry that carries the message table.
inline constexpr int32_t kMessageTableKind = 9;
inline constexpr int32_t kMessageTableSize = 0;
inline constexpr const char* kMessageTableKey = "msgTable";

// The fourth operation of the RegistrationInterface. Puts the message table into the
// ScriptClass's attribute store; the host's statuses come back unchanged.
int32_t QV_CALL Register(InterfaceObject* self, HostRegistration* registration,
                         void* registration_handle) noexcept;

}  // namespace qv
