// The messages between host and plug-in: those the plug-in sends to the host window,
// and those the host passes to the plug-in's callback, with the record it passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/exports.h"

namespace qv {

// Window messages to the host window (sent, the answer awaited).
// Creates the presentation object; lparam: a PresentationObjectRequest. Answer > 0: made.
inline constexpr uint32_t kCreatePresentationObjectMessage = 0x6000;
// Sets auto erase for an icon; lparam: the icon's ID with kAutoEraseFlag. Answer < 0: refused.
inline constexpr uint32_t kSetAutoEraseMessage = 0x600A;
inline constexpr uint32_t kAutoEraseFlag = 0x10000;

// The callback that the presentation-object request names: the export of that name.
inline constexpr const char* kCallbackName = kProcName;

// Messages of the callback. Only the low 16 bits of the message number count.
inline constexpr uint32_t kCallbackMessageMask = 0xFFFF;
// Asks for auto erase of the icon named in the record.
inline constexpr uint32_t kCallbackSetAutoErase = 0;
// Ends the session (the final send).
inline constexpr uint32_t kCallbackEndSession = 9;

// The host's record for the callback: 32-bit words, the icon's ID the third of them.
inline constexpr size_t kCallbackRecordWords = 8;
inline constexpr size_t kCallbackIconWord = 2;
inline constexpr size_t kCallbackIconOffset = kCallbackIconWord * sizeof(uint32_t);

}  // namespace qv
