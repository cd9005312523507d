// The profile functions on Windows: the reads are the real ones, ANSI versions. A write
// makes the edit that WritePrivateProfileStringA makes, but by a replace under the
// file's write lock (WritePrivateProfileStringA empties the file and writes it again,
// so that a crash or a full disk in mid-write leaves it torn).
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/system.h"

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
  if (section == nullptr || key == nullptr || value == nullptr || file == nullptr ||
      file[0] == '\0') {
    return false;
  }
  // A name with no directory part is a file of the Windows directory, as the profile
  // functions take it.
  std::string path = file;
  if (std::string_view(file).find_first_of("\\/") == std::string_view::npos) {
    char directory[MAX_PATH + 1];
    const UINT length = ::GetWindowsDirectoryA(directory, sizeof directory);
    if (length == 0 || length >= sizeof directory) return false;
    path.assign(directory, length);
    if (path.back() != '\\') path += '\\';
    path += file;
  }
  return WriteProfileValue(section, key, value, path);
}

uint32_t system::WindowsProfileRead(const char* section, const char* key, const char* default_value,
                                    char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  return ::GetProfileStringA(section, key, default_value, buffer, size);
}

}  // namespace qv::platform
