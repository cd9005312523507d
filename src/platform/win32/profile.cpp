// The profile functions on Windows: the real ones, ANSI versions. A write goes
// through WritePrivateProfileStringA, as the CMI systems on Windows expect.
#include <windows.h>

#include "platform/platform.h"
#include "platform/system.h"

namespace qv::platform {

uint32_t system::PrivateProfileRead(const char* section, const char* key, const char* default_value,
                                    char* buffer, uint32_t size, const char* file) {
  if (buffer == nullptr || size == 0) return 0;
  return ::GetPrivateProfileStringA(section, key, default_value, buffer, size, file);
}

bool system::PrivateProfileWrite(const char* section, const char* key, const char* value,
                                 const char* file) {
  if (section == nullptr || key == nullptr || value == nullptr || file == nullptr) return false;
  return ::WritePrivateProfileStringA(section, key, value, file) != FALSE;
}

uint32_t system::WindowsProfileRead(const char* section, const char* key, const char* default_value,
                                    char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  return ::GetProfileStringA(section, key, default_value, buffer, size);
}

}  // namespace qv::platform
