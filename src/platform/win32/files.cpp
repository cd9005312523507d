// Files, the Windows directory and the module path on Windows, ANSI versions
// throughout.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/system.h"
#include "platform/win32/stale_temps.h"

namespace qv::platform {
namespace {

// The most bytes given to one WriteFile.
constexpr size_t kMaxWriteChunk = size_t{1} << 20;

// Writes all of `data` to `file`, in chunks that a DWORD length holds.
bool WriteAll(HANDLE file, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const size_t chunk = std::min(data.size() - done, kMaxWriteChunk);
    DWORD written = 0;
    if (!::WriteFile(file, data.data() + done, static_cast<DWORD>(chunk), &written, nullptr) ||
        written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

// The prefix of long paths that the final path of a file carries: \\?\C:\dir\file is
// C:\dir\file, and \\?\UNC\server\share\file is \\server\share\file.
constexpr std::string_view kLongPathPrefix = "\\\\?\\";
constexpr std::string_view kLongSharePrefix = "\\\\?\\UNC\\";
constexpr std::string_view kSharePrefix = "\\\\";

using FinalPathFunction = DWORD(WINAPI*)(HANDLE, LPSTR, DWORD, DWORD);

// The file that `path` names once a symbolic link (a reparse point) is followed, so
// that the move replaces the file that the link names, not the link; `path` itself
// for any other file, or where the system cannot tell. The function is looked up at
// run time, so that the library still loads where it is missing.
std::string WithLinksFollowed(const char* path) {
  const DWORD attributes = ::GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return path;
  }
  HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  if (kernel == nullptr) return path;
  const auto final_path_of = reinterpret_cast<FinalPathFunction>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "GetFinalPathNameByHandleA")));
  if (final_path_of == nullptr) return path;
  HANDLE file = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return path;
  char final_path[MAX_PATH];
  const DWORD length =
      final_path_of(file, final_path, sizeof final_path, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  ::CloseHandle(file);
  if (length == 0 || length >= sizeof final_path) return path;
  const std::string_view resolved(final_path, length);
  if (resolved.starts_with(kLongSharePrefix)) {
    return std::string(kSharePrefix).append(resolved.substr(kLongSharePrefix.size()));
  }
  if (resolved.starts_with(kLongPathPrefix)) {
    return std::string(resolved.substr(kLongPathPrefix.size()));
  }
  return std::string(resolved);
}

// `name` in `directory`.
std::string JoinPath(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  return path.append(name);
}

// The temporary file of a replace is named "<prefix><pid>-<unique>", naming the process
// that writes it, so that a later replace can tell one left by a process that died in
// mid-write (and remove it) from one that another process is writing now.
constexpr std::string_view kTempPrefix = ".qvtmp-";
// How many names a replace tries for its temporary file before it gives up.
constexpr int kTempNameTries = 64;

// Whether the process `pid` is gone: no process of that id, or one that has ended. A
// process that may not be asked counts as alive.
bool ProcessEnded(DWORD pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (process == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

// A new temporary file in `directory`, open for writing, its name in `temp`;
// INVALID_HANDLE_VALUE when none can be made there.
HANDLE CreateTemp(const std::string& directory, std::string& temp) {
  static unsigned counter = 0;
  const std::string prefix =
      JoinPath(directory, std::string(kTempPrefix) + std::to_string(::GetCurrentProcessId()) + "-");
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    const unsigned unique = (::GetTickCount() << 8) ^ ++counter;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08X", unique);
    temp = prefix + suffix;
    HANDLE file = ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  temp.clear();
  return INVALID_HANDLE_VALUE;
}

// The number of names (hard links) of the existing file `path`; 1 when the system
// cannot tell.
DWORD LinkCount(const std::string& path) {
  HANDLE file =
      ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD links = ::GetFileInformationByHandle(file, &info) ? info.nNumberOfLinks : 1;
  ::CloseHandle(file);
  return links;
}

bool SetLength(HANDLE file, uint64_t length) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(length);
  return ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
}

// Rewrites the existing file `path` with `data` where it lies, for when it cannot be
// replaced: room for a longer text first (a full disk fails before a byte changes), then
// the text over the old one, flushed, and the length set last.
bool RewriteInPlace(const std::string& path, std::string_view data) {
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER old_length{};
  bool ok = ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileSizeEx(file, &old_length);
  const auto old_size = static_cast<uint64_t>(old_length.QuadPart);
  if (ok && data.size() > old_size && !SetLength(file, data.size())) {
    SetLength(file, old_size);
    ::CloseHandle(file);
    return false;
  }
  const LARGE_INTEGER start{};
  ok = ok && ::SetFilePointerEx(file, start, nullptr, FILE_BEGIN) && WriteAll(file, data) &&
       ::FlushFileBuffers(file) && SetLength(file, data.size()) && ::FlushFileBuffers(file);
  if (!::CloseHandle(file)) ok = false;
  return ok;
}

}  // namespace

void RemoveStaleTemps(const std::string& directory) {
  WIN32_FIND_DATAA found;
  const std::string pattern = JoinPath(directory, std::string(kTempPrefix) + "*");
  HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string_view name = found.cFileName;
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !name.starts_with(kTempPrefix)) {
      continue;
    }
    const std::string rest(name.substr(kTempPrefix.size()));
    char* end = nullptr;
    const unsigned long pid = std::strtoul(rest.c_str(), &end, 10);
    if (pid == 0 || end == rest.c_str() || *end != '-') continue;
    if (pid != ::GetCurrentProcessId() && ProcessEnded(static_cast<DWORD>(pid))) {
      ::DeleteFileA(JoinPath(directory, name).c_str());
    }
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
}

void RemoveStaleTempsBeside(const char* file) {
  if (file == nullptr || file[0] == '\0') return;
  const std::string_view name = file;
  // A bare name is a file of the Windows directory, as the profile functions take it.
  if (name.find_first_of("\\/:") == std::string_view::npos) {
    char directory[MAX_PATH + 1];
    const UINT length = ::GetWindowsDirectoryA(directory, sizeof directory);
    if (length == 0 || length >= sizeof directory) return;
    RemoveStaleTemps(std::string(directory, length));
    return;
  }
  RemoveStaleTemps(DirectoryOf(file));
}

bool DrivePath(std::string_view name, std::string& path) {
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (!drive || name.find_first_of("\\/") != std::string_view::npos) return false;
  const std::string given(name);
  char full[MAX_PATH];
  const DWORD length = ::GetFullPathNameA(given.c_str(), sizeof full, full, nullptr);
  path = length == 0 || length >= sizeof full ? given : std::string(full, length);
  return true;
}

uint32_t system::WindowsDirectory(char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  const UINT length = ::GetWindowsDirectoryA(buffer, size);
  // Too small a buffer gets the size needed: give nothing rather than a cut directory.
  if (length == 0 || length >= size) {
    buffer[0] = '\0';
    return 0;
  }
  return length;
}

char PathSeparator() { return '\\'; }

uint32_t system::ModuleFilePath(void* module, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  const DWORD length = ::GetModuleFileNameA(static_cast<HMODULE>(module), buffer, size);
  if (length == 0 || length >= size) {
    buffer[0] = '\0';
    return 0;
  }
  return length;
}

// The whole file, whatever `check` would say: the profile reads of this build are the
// system's own, and no other reader of it stops early.
bool system::FileReadAll(const char* path, std::string& out, const ReadCheck* /*check*/) {
  out.clear();
  if (path == nullptr || path[0] == '\0') return false;
  HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Only a file on disk: a device or a pipe could give bytes without end.
  LARGE_INTEGER size{};
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &size) ||
      static_cast<uint64_t>(size.QuadPart) > kMaxFileReadBytes) {
    ::CloseHandle(file);
    return false;
  }
  char chunk[8192];
  for (;;) {
    if (out.size() > kMaxFileReadBytes) {
      ::CloseHandle(file);
      out.clear();
      return false;
    }
    DWORD n = 0;
    if (!::ReadFile(file, chunk, sizeof chunk, &n, nullptr)) {
      ::CloseHandle(file);
      out.clear();
      return false;
    }
    if (n == 0) break;
    out.append(chunk, n);
  }
  ::CloseHandle(file);
  return true;
}

bool system::FileReplace(const char* path, std::string_view data) {
  if (path == nullptr || path[0] == '\0') return false;
  const std::string target = WithLinksFollowed(path);
  // A read-only file, a directory or a device stays as it is.
  const DWORD attributes = ::GetFileAttributesA(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) !=
          0) {
    return false;
  }
  const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
  // A replace would leave the file's other names with the old text.
  if (existed && LinkCount(target) > 1) return RewriteInPlace(target, data);
  // The new text goes into a file of its own beside the old one, which it then
  // replaces in one move: a failed write leaves the old file as it was.
  const std::string directory = DirectoryOf(target);
  RemoveStaleTemps(directory);
  std::string temp;
  HANDLE file = CreateTemp(directory, temp);
  // A folder that takes no new file may still let the file itself be changed.
  if (file == INVALID_HANDLE_VALUE) return existed && RewriteInPlace(target, data);
  bool ok = WriteAll(file, data) && ::FlushFileBuffers(file) != FALSE;
  if (!::CloseHandle(file)) ok = false;
  if (ok) {
    ok = ::MoveFileExA(temp.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  }
  if (!ok) ::DeleteFileA(temp.c_str());
  return ok;
}

bool system::FileCreate(const char* path, std::string_view data) {
  if (path == nullptr || path[0] == '\0') return false;
  HANDLE file =
      ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = WriteAll(file, data);
  if (!::CloseHandle(file)) ok = false;
  if (!ok) ::DeleteFileA(path);
  return ok;
}

bool system::FileAppend(const char* path, std::string_view data) {
  if (path == nullptr || path[0] == '\0') return false;
  HANDLE file = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER end{};
  const LARGE_INTEGER zero{};
  bool ok = ::GetFileType(file) == FILE_TYPE_DISK &&
            ::SetFilePointerEx(file, zero, &end, FILE_END) != FALSE;
  const bool positioned = ok;
  if (ok) ok = WriteAll(file, data);
  // A short append would leave half a record, which the next one would continue: the
  // file goes back to its old length, and the record is lost whole.
  if (!ok && positioned && ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN)) {
    ::SetEndOfFile(file);
  }
  if (!::CloseHandle(file)) ok = false;
  return ok;
}

bool system::FileExists(const char* path, uint64_t* size) {
  if (path == nullptr || path[0] == '\0') return false;
  WIN32_FILE_ATTRIBUTE_DATA info;
  if (!::GetFileAttributesExA(path, GetFileExInfoStandard, &info)) return false;
  if (size != nullptr) {
    *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  return true;
}

bool system::FileRemove(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  return std::remove(path) == 0;
}

}  // namespace qv::platform
