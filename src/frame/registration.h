// Registration of the plug-in with the host: the message table under "msgTable".
#pragma once

#include <cstdint>

#include "host/abi.h"
#include "host/names.h"

namespace qv {

// The fourth operation of the RegistrationInterface. Puts the message table into the
// ScriptClass's attribute store; the host's statuses come back unchanged.
int32_t QV_CALL Register(InterfaceObject* self, HostRegistration* registration,
                         void* registration_handle) noexcept;

}  // namespace qv
