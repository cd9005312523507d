// The plug-in's interface objects (RegistrationInterface and ScriptInterface): made
// by the interface creators that DllGetInterface hands out, reference counted, and
// allocated through the owning instance's host allocator.
#pragma once

#include <cstdint>

#include "host/abi.h"

namespace qv {

// Interface creators: a new object with one reference into `out`, status 0; with no
// memory `out` gets null and the status is kStatusNoMemory. Each live reference holds
// one reference to the owning instance, and the object as a whole holds one more.
int32_t QV_CALL CreateRegistrationInterface(InstanceHeader* instance, void** out) noexcept;
int32_t QV_CALL CreateScriptInterface(InstanceHeader* instance, void** out) noexcept;

// Interface objects alive now; DllCanUnloadNow refuses while it is not 0.
uint32_t LiveObjectCount();

// The tables of operations, for tests that recognise an object by its table.
const RegistrationOps& RegistrationInterfaceOps();
const ScriptOps& ScriptInterfaceOps();

}  // namespace qv
