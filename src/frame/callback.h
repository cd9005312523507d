// The host's callback into the plug-in.
#pragma once

#include <cstdint>

#include "host/abi.h"
#include "host/messages.h"

// Message 0 asks the host window to set auto erase for the icon named in the third
// 32-bit word of `record`; message 9 ends the session (CloseSession). Only the low 16
// bits of `message` count. Always 0.
extern "C" int32_t QV_CALL QVProc(void* record, uint32_t message) noexcept;
