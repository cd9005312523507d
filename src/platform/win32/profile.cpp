// The profile functions on Windows: the real ones, ANSI versions. A write goes
// through WritePrivateProfileStringA, as the CMI systems on Windows expect, and then
// clears the folder of the temporary files that dead writers left, as every write of
// the POSIX build does.
#include <windows.h>

#include "platform/platform.h"
#include "platform/system.h"
#include "platform/win32/stale_temps.h"

namespace qv::platform {

uint32_t system::PrivateProfileRead(const char* section, const char* key, const char* default_value,
                                    char* buffer, uint32_t size, const char* file) {
  if (buffer == nullptr || size == 0) return 0;
  return ::GetPrivateProfileStringA(section, key, default_value, buffer, size, file);
}

void system::PrivateProfileReadSeveral(ProfileQuery* queries, size_t count, const char* file) {
  // Windows keeps its own copy of a profile: each value is asked of it in turn.
  for (size_t i = 0; i < count; ++i) {
    ProfileQuery& q = queries[i];
    q.copied =
        platform::PrivateProfileRead(q.section, q.key, q.default_value, q.buffer, q.size, file);
  }
}

bool system::PrivateProfileWrite(const char* section, const char* key, const char* value,
                                 const char* file) {
  if (section == nullptr || key == nullptr || value == nullptr || file == nullptr) return false;
  if (::WritePrivateProfileStringA(section, key, value, file) == FALSE) return false;
  RemoveStaleTempsBeside(file);
  return true;
}

uint32_t system::WindowsProfileRead(const char* section, const char* key, const char* default_value,
                                    char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  return ::GetProfileStringA(section, key, default_value, buffer, size);
}

}  // namespace qv::platform
