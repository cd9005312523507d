// The host's main window: its handle, from the host variable WindowHandle, and the
// request by which the host creates the plug-in's presentation-window object.
#pragma once

#include <cstdint>

#include "host/messages.h"

namespace qv {

// Capacity of the buffer that holds the plug-in module's full path.
inline constexpr uint32_t kModulePathSize = 260;

// The host window's handle, or 0 after a message.
uint32_t GetHostWindowHandle();

// Sends the presentation-object request to HostWindow; true when the host answered
// that it created the object, otherwise false after a message.
bool CreatePresentationObject();

}  // namespace qv
