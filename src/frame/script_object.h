// Creation and destruction of ScriptClass instances, which acquire the host
// interfaces that the rest of the plug-in uses, and the host check that decides
// whether Web mode is allowed.
#pragma once

#include <cstdint>

#include "host/abi.h"

namespace qv {

// The ScriptClass create routine. Acquires the five host interfaces, makes the
// instance the current script object, starts the session hooks when every interface
// was acquired and recomputes LanOnly. Returns the first failing status, else 0.
int32_t QV_CALL CreateScriptObject(InstanceHeader* instance) noexcept;
// The ScriptClass destroy routine: releases the host interfaces the instance holds.
// When the instance is the current script object, the most recently created object
// that still lives becomes the current one (none left: there is no current one).
void QV_CALL DestroyScriptObject(InstanceHeader* instance) noexcept;

// The RegistrationClass routines, which have nothing to do.
int32_t QV_CALL CreateRegistrationObject(InstanceHeader* instance) noexcept;
void QV_CALL DestroyRegistrationObject(InstanceHeader* instance) noexcept;

// True when Web mode must not be used: the host calls itself "Korim", names a product
// other than "Korimbo", or reports a version text that sorts before "4.0.3". Without
// the application-information interface Web mode stays allowed.
bool HostCheck(const ScriptInstance* instance);

}  // namespace qv
