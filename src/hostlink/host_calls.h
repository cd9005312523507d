// The host operations that both modes call, reached through the current script
// object. When there is no current script object, or it lacks the interface or the
// operation, a call acts as a host failure with status kHostMissing; the reads whose
// status nobody looks at then give an empty text or 0.
#pragma once

#include <cstdint>

#include "host/abi.h"

namespace qv {

// The status reported when the host's interface cannot be reached at all.
inline constexpr int32_t kHostMissing = -1;

int32_t HostGetVariable(const char* name, HostValue* out);
int32_t HostSetVariable(const char* name, HostValue* value);
int32_t HostEvalExpression(const char* expression, HostValue* out);
int32_t HostStringToValue(const char* text, HostValue* out);
void HostReleaseValue(HostValue* value);
// The length of the value's text without its NUL; 0 without the host.
uint32_t HostValueTextLength(HostValue* value);
// Copies the value's text into `buffer` of `capacity` bytes; leaves it as it is
// without the host.
void HostValueText(HostValue* value, char* buffer, uint32_t capacity);
// The value as a signed 32-bit integer; 0 without the host.
int32_t HostValueInteger(HostValue* value);

}  // namespace qv
