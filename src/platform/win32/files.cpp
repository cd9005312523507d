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
#include "platform/temp_names.h"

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

// How many names a replace tries for its temporary file before it gives up.
constexpr int kTempNameTries = 64;

uint64_t FileTimeValue(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The start of `process` in 100-nanosecond units since 1601; 0 when it cannot be had.
uint64_t ProcessStart(HANDLE process) {
  FILETIME created;
  FILETIME exited;
  FILETIME kernel;
  FILETIME user;
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return FileTimeValue(created);
}

// Whether the process of this machine that `writer` names is gone: no process of that
// id, one that has ended, or one that started at another time (the id came back). A
// process that may not be asked counts as alive.
bool WriterEnded(const TempWriter& writer) {
  HANDLE process =
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(writer.pid));
  if (process == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  if (!ended && writer.start != 0) {
    const uint64_t start = ProcessStart(process);
    ended = start != 0 && start != writer.start;
  }
  ::CloseHandle(process);
  return ended;
}

// A new temporary file in `directory`, open for writing, its name in `temp`;
// INVALID_HANDLE_VALUE when none can be made there.
HANDLE CreateTemp(const std::string& directory, std::string& temp) {
  static unsigned counter = 0;
  const std::string prefix = JoinPath(directory, OwnTempPrefix());
  for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
    const unsigned unique = (::GetTickCount() << 8) ^ ++counter;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08X", unique);
    temp = prefix + suffix;
    // Its times are read as well as written (FileReplace stamps it).
    HANDLE file = ::CreateFileA(temp.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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

bool WriteAllAt(HANDLE file, std::string_view data, uint64_t offset) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  return ::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && WriteAll(file, data);
}

// Rewrites the existing file `path` with `data` where it lies, for when it cannot be
// replaced. A longer text first has its tail written past the old end and flushed: room
// that is written is room taken (a length set with SetEndOfFile is not, where the file
// system makes the file sparse), so a full disk fails before a byte of the old text
// changes, and the file is cut back to its old length. Then the text goes over the old
// one, is flushed, and the length is set last.
bool RewriteInPlace(const std::string& path, std::string_view data) {
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER old_length{};
  bool ok = ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileSizeEx(file, &old_length);
  const auto old_size = static_cast<uint64_t>(old_length.QuadPart);
  const uint64_t new_size = data.size();
  if (ok && new_size > old_size) {
    if (!WriteAllAt(file, data.substr(static_cast<size_t>(old_size)), old_size) ||
        !::FlushFileBuffers(file)) {
      SetLength(file, old_size);
      ::CloseHandle(file);
      return false;
    }
    data = data.substr(0, static_cast<size_t>(old_size));
  }
  ok = ok && WriteAllAt(file, data, 0) && ::FlushFileBuffers(file) && SetLength(file, new_size) &&
       ::FlushFileBuffers(file);
  if (!::CloseHandle(file)) ok = false;
  return ok;
}

}  // namespace

namespace {

// Removes the temporary files in `directory` that ended processes of this machine left
// there, and those of other machines (or of no machine) older than an hour.
void RemoveStaleTemps(const std::string& directory) {
  WIN32_FIND_DATAA found;
  const std::string pattern = JoinPath(directory, std::string(kTempPrefix) + "*");
  HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  const std::string machine = MachineName();
  FILETIME now_time;
  ::GetSystemTimeAsFileTime(&now_time);
  const uint64_t now = FileTimeValue(now_time);
  constexpr uint64_t kTicksPerSecond = 10000000;
  do {
    const std::string_view name = found.cFileName;
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !name.starts_with(kTempPrefix)) {
      continue;
    }
    TempWriter writer;
    if (!ParseTempName(name.substr(kTempPrefix.size()), 0xFFFFFFFFu, writer)) continue;
    const uint64_t changed = FileTimeValue(found.ftLastWriteTime);
    const uint64_t age = now > changed ? (now - changed) / kTicksPerSecond : 0;
    if (TempIsStale(writer, machine, age, WriterEnded)) {
      ::DeleteFileA(JoinPath(directory, name).c_str());
    }
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
}

// The lock file of a folder, whose byte ranges stand for the files of the folder: a
// file that is replaced cannot be held open for its own lock, as Windows moves no file
// over one that is open.
constexpr std::string_view kLockFileName = ".qvlock";
// The bytes that the locks cover: far past any text (a byte-range lock binds readers
// on Windows), one per file name in the lock file.
constexpr uint64_t kLockOffset = uint64_t{1} << 62;

// The byte of the lock file that stands for `name` (letter case aside, as Windows
// names files): two names that share a byte only wait for each other needlessly.
uint64_t LockByteOf(std::string_view name) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : name) {
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    hash ^= static_cast<unsigned char>(lower);
    hash *= 16777619u;
  }
  return kLockOffset + hash;
}

// Takes an exclusive lock of one byte at `offset` of `file`, waiting at most
// WaitLimitMs() for another writer's: kBusy past that, kFailed where the file system
// takes no lock at all.
LockState LockByte(HANDLE file, uint64_t offset) {
  const uint32_t limit = WaitLimitMs();
  uint32_t waited = 0;
  DWORD pause = 1;
  for (;;) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      return LockState::kHeld;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return LockState::kFailed;
    if (waited >= limit) return LockState::kBusy;
    ::Sleep(pause);
    waited += pause;
    pause = std::min<DWORD>(pause * 2, 20);
  }
}

}  // namespace

std::string OwnTempPrefix() {
  char start[24];
  std::snprintf(start, sizeof start, "%llX",
                static_cast<unsigned long long>(ProcessStart(::GetCurrentProcess())));
  return std::string(kTempPrefix) + MachineName() + "-" + std::to_string(::GetCurrentProcessId()) +
         "-" + start + "-";
}

std::string MachineName() {
  char host[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof host;
  if (!::GetComputerNameA(host, &size) || host[0] == '\0') std::strcpy(host, "host");
  return TempNameOfMachine(host);
}

LockState system::FileLock(const char* path, FileLockHandle& lock) {
  lock.value = -1;
  if (path == nullptr || path[0] == '\0') return LockState::kFailed;
  const std::string target = WithLinksFollowed(path);
  const std::string directory = DirectoryOf(target);
  const size_t slash = target.find_last_of("\\/");
  const std::string_view name = slash == std::string::npos
                                    ? std::string_view(target)
                                    : std::string_view(target).substr(slash + 1);
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const std::string lock_path = JoinPath(directory, kLockFileName);
  HANDLE file = ::CreateFileA(lock_path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    file = ::CreateFileA(lock_path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  uint64_t offset = LockByteOf(name);
  if (file == INVALID_HANDLE_VALUE) {
    // A folder that takes no new file: the file is rewritten in place, and holds its
    // own lock.
    file = ::CreateFileA(target.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LockState::kHeld;  // left to the write
    offset = kLockOffset;
  }
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    return LockState::kHeld;
  }
  const LockState state = LockByte(file, offset);
  if (state != LockState::kHeld) {
    ::CloseHandle(file);
    // A file system that takes no lock is written unlocked, as it was before locks.
    return state == LockState::kBusy ? state : LockState::kHeld;
  }
  lock.value = reinterpret_cast<intptr_t>(file);
  return LockState::kHeld;
}

void system::FileUnlock(FileLockHandle lock) {
  // Closing the handle gives back the locks taken through it.
  if (lock.value != -1) ::CloseHandle(reinterpret_cast<HANDLE>(lock.value));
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
  if (TakeTempScan(directory)) RemoveStaleTemps(directory);
  std::string temp;
  HANDLE file = CreateTemp(directory, temp);
  // A folder that takes no new file may still let the file itself be changed.
  if (file == INVALID_HANDLE_VALUE) return existed && RewriteInPlace(target, data);
  bool ok = WriteAll(file, data) && ::FlushFileBuffers(file) != FALSE;
  if (ok && existed) {
    // The new file is stamped later than the old one, also within one tick of the
    // clock: a reader that keeps a profile until its file's time changes (Wine's profile
    // functions do) then reads the new text.
    WIN32_FILE_ATTRIBUTE_DATA old_info;
    FILETIME written;
    if (::GetFileAttributesExA(target.c_str(), GetFileExInfoStandard, &old_info) &&
        ::GetFileTime(file, nullptr, nullptr, &written) &&
        FileTimeValue(written) <= FileTimeValue(old_info.ftLastWriteTime)) {
      const uint64_t later = FileTimeValue(old_info.ftLastWriteTime) + 1;
      FILETIME stamp;
      stamp.dwLowDateTime = static_cast<DWORD>(later);
      stamp.dwHighDateTime = static_cast<DWORD>(later >> 32);
      ::SetFileTime(file, nullptr, nullptr, &stamp);
    }
  }
  if (!::CloseHandle(file)) ok = false;
  if (ok) {
    ok = ::MoveFileExA(temp.c_str(), target.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  }
  if (!ok) {
    ::DeleteFileA(temp.c_str());
    // A failed replace may be a folder that others' dead writers filled.
    RemoveStaleTemps(directory);
  }
  return ok;
}

bool system::FileCreate(const char* path, std::string_view data) {
  if (path == nullptr || path[0] == '\0') return false;
  if (::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return false;
  // Written beside its place and moved there whole, unless a file came there meanwhile.
  const std::string directory = DirectoryOf(path);
  if (TakeTempScan(directory)) RemoveStaleTemps(directory);
  std::string temp;
  HANDLE file = CreateTemp(directory, temp);
  if (file != INVALID_HANDLE_VALUE) {
    bool ok = WriteAll(file, data) && ::FlushFileBuffers(file) != FALSE;
    if (!::CloseHandle(file)) ok = false;
    if (ok) ok = ::MoveFileExA(temp.c_str(), path, MOVEFILE_WRITE_THROUGH) != FALSE;
    if (!ok) ::DeleteFileA(temp.c_str());
    return ok;
  }
  file = ::CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = WriteAll(file, data) && ::FlushFileBuffers(file) != FALSE;
  if (!::CloseHandle(file)) ok = false;
  if (!ok) ::DeleteFileA(path);
  return ok;
}

bool system::FileAppend(const char* path, std::string_view data) {
  if (path == nullptr || path[0] == '\0') return false;
  // The file is open for no other writer while a record goes in: one that finds it so
  // held by another waits for it.
  HANDLE file = INVALID_HANDLE_VALUE;
  const uint32_t limit = WaitLimitMs();
  uint32_t waited = 0;
  DWORD pause = 1;
  for (;;) {
    file = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) break;
    if (::GetLastError() != ERROR_SHARING_VIOLATION || waited >= limit) return false;
    ::Sleep(pause);
    waited += pause;
    pause = std::min<DWORD>(pause * 2, 20);
  }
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
  // The record is on disk before the lesson is told it is written.
  if (ok && !::FlushFileBuffers(file)) ok = false;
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
