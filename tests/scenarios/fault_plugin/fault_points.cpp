// The fault points of the test-only build of the plug-in (qvint_faults): the same
// objects as the shipped plug-in, plus this file, which takes a fault from the
// environment when the library is loaded. The shipped plug-in has nothing of it.
//   QV_FAULT_ALLOCATION=K  the K-th allocation of the plug-in's allocator fails
//   QV_FAULT_PLATFORM=K    the K-th call of the platform operations fails, as the
//                          system call fails (false, 0, the default text)
//   QV_FAULT_REPORT=FILE   written when the library is unloaded, one "name value" a line:
//                          allocations N, platform_calls N, fired 0|1, fired_call NAME,
//                          and a "changed PATH" for each file of the Windows directory or
//                          of the failed call's directory that was there at the failure
//                          and was not the same, or was gone, when the outermost platform
//                          call around the failure returned (a file that was not there
//                          may be made: a read of a missing file fails too)
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "store/allocator.h"

namespace {

namespace fs = std::filesystem;
using qv::platform::Operations;
using qv::platform::ReadCheck;

struct FaultState {
  int64_t platform_fault = 0;  // 0: no platform call fails
  int64_t allocation_fault = 0;
  int64_t platform_calls = 0;
  bool fired = false;
  std::string fired_call;
  std::string report_path;
  Operations system{};  // the operations as they were before the wrappers
  int depth = 0;        // platform calls in progress (the profile functions nest)
  std::vector<fs::path> watched;
  std::map<std::string, std::string> snapshot;
  bool snapshot_pending = false;
  std::vector<std::string> changed;
};

// Never destroyed: the report is written by the library's destructor, which may run
// after the static objects of the library are gone.
FaultState& State() {
  static FaultState& state = *new FaultState;
  return state;
}

int64_t NumberFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return 0;
  return std::strtoll(text, nullptr, 10);
}

std::map<std::string, std::string> ReadFiles(const std::vector<fs::path>& directories) {
  std::map<std::string, std::string> files;
  for (const fs::path& directory : directories) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(directory, ec)) {
      if (!entry.is_regular_file(ec)) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      files[entry.path().string()] = bytes.str();
    }
  }
  return files;
}

// The Windows directory as the system gives it, and the directory of `path`.
std::vector<fs::path> WatchedDirectories(const char* path) {
  std::vector<fs::path> directories;
  char buffer[4096] = {};
  if (State().system.windows_directory(buffer, sizeof buffer) > 0) directories.emplace_back(buffer);
  if (path != nullptr && *path != '\0') {
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty() && (directories.empty() || parent != directories.front())) {
      directories.push_back(parent);
    }
  }
  return directories;
}

// Counts one call; true when it is the one that fails. The files are read at the
// failure, to be compared when the outermost call returns.
bool Fails(const char* call, const char* path) {
  FaultState& s = State();
  if (++s.platform_calls != s.platform_fault) return false;
  s.fired = true;
  s.fired_call = call;
  s.watched = WatchedDirectories(path);
  s.snapshot = ReadFiles(s.watched);
  s.snapshot_pending = true;
  return true;
}

// Held by every wrapper while its call runs.
class CallScope {
 public:
  CallScope() { ++State().depth; }
  ~CallScope() {
    FaultState& s = State();
    if (--s.depth != 0 || !s.snapshot_pending) return;
    s.snapshot_pending = false;
    std::map<std::string, std::string> now = ReadFiles(s.watched);
    for (const auto& [path, bytes] : s.snapshot) {
      const auto found = now.find(path);
      if (found == now.end() || found->second != bytes) s.changed.push_back(path);
    }
  }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
};

uint32_t CopyDefault(const char* default_value, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  const std::string_view text = default_value == nullptr ? "" : default_value;
  const size_t length = std::min<size_t>(text.size(), size - 1);
  text.copy(buffer, length);
  buffer[length] = '\0';
  return static_cast<uint32_t>(length);
}

bool FileReadAll(const char* path, std::string& out, const ReadCheck* check) {
  CallScope scope;
  if (Fails("file_read_all", path)) return false;
  return State().system.file_read_all(path, out, check);
}
bool FileReplace(const char* path, std::string_view data) {
  CallScope scope;
  if (Fails("file_replace", path)) return false;
  return State().system.file_replace(path, data);
}
bool FileCreate(const char* path, std::string_view data) {
  CallScope scope;
  if (Fails("file_create", path)) return false;
  return State().system.file_create(path, data);
}
bool FileAppend(const char* path, std::string_view data) {
  CallScope scope;
  if (Fails("file_append", path)) return false;
  return State().system.file_append(path, data);
}
qv::platform::LockState FileLock(const char* path, qv::platform::FileLockHandle& lock) {
  CallScope scope;
  if (Fails("file_lock", path)) return qv::platform::LockState::kFailed;
  return State().system.file_lock(path, lock);
}
bool FileExists(const char* path, uint64_t* size) {
  CallScope scope;
  if (Fails("file_exists", path)) return false;
  return State().system.file_exists(path, size);
}
bool FileRemove(const char* path) {
  CallScope scope;
  if (Fails("file_remove", path)) return false;
  return State().system.file_remove(path);
}
uint32_t PrivateProfileRead(const char* section, const char* key, const char* default_value,
                            char* buffer, uint32_t size, const char* file) {
  CallScope scope;
  if (Fails("private_profile_read", file)) return CopyDefault(default_value, buffer, size);
  return State().system.private_profile_read(section, key, default_value, buffer, size, file);
}
bool PrivateProfileWrite(const char* section, const char* key, const char* value,
                         const char* file) {
  CallScope scope;
  if (Fails("private_profile_write", file)) return false;
  return State().system.private_profile_write(section, key, value, file);
}
uint32_t WindowsProfileRead(const char* section, const char* key, const char* default_value,
                            char* buffer, uint32_t size) {
  CallScope scope;
  if (Fails("windows_profile_read", nullptr)) return CopyDefault(default_value, buffer, size);
  return State().system.windows_profile_read(section, key, default_value, buffer, size);
}
uint32_t WindowsDirectory(char* buffer, uint32_t size) {
  CallScope scope;
  if (Fails("windows_directory", nullptr)) return 0;
  return State().system.windows_directory(buffer, size);
}
uint32_t ModuleFilePath(void* module, char* buffer, uint32_t size) {
  CallScope scope;
  if (Fails("module_file_path", nullptr)) return 0;
  return State().system.module_file_path(module, buffer, size);
}
intptr_t SendWindowMessage(uint32_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  CallScope scope;
  if (Fails("send_window_message", nullptr)) return 0;
  return State().system.send_window_message(window, message, wparam, lparam);
}

__attribute__((constructor)) void TakeFaultFromEnvironment() {
  FaultState& s = State();
  s.report_path = std::getenv("QV_FAULT_REPORT") != nullptr ? std::getenv("QV_FAULT_REPORT") : "";
  s.allocation_fault = NumberFromEnvironment("QV_FAULT_ALLOCATION");
  s.platform_fault = NumberFromEnvironment("QV_FAULT_PLATFORM");
  Operations& table = qv::platform::test::CurrentOperations();
  s.system = table;
  // A message box cannot fail; it is passed through uncounted.
  table.file_read_all = FileReadAll;
  table.file_replace = FileReplace;
  table.file_create = FileCreate;
  table.file_append = FileAppend;
  table.file_exists = FileExists;
  table.file_lock = FileLock;
  table.file_remove = FileRemove;
  table.private_profile_read = PrivateProfileRead;
  table.private_profile_write = PrivateProfileWrite;
  table.windows_profile_read = WindowsProfileRead;
  table.windows_directory = WindowsDirectory;
  table.module_file_path = ModuleFilePath;
  table.send_window_message = SendWindowMessage;
  qv::alloc_test::Reset();
  if (s.allocation_fault > 0) qv::alloc_test::FailAllocation(s.allocation_fault);
}

__attribute__((destructor)) void WriteFaultReport() {
  FaultState& s = State();
  if (s.report_path.empty()) return;
  const int64_t allocations = qv::alloc_test::AllocationCount();
  const bool allocation_fired = s.allocation_fault > 0 && allocations >= s.allocation_fault;
  std::ofstream report(s.report_path, std::ios::binary | std::ios::trunc);
  report << "allocations " << allocations << '\n'
         << "platform_calls " << s.platform_calls << '\n'
         << "fired " << ((s.fired || allocation_fired) ? 1 : 0) << '\n';
  if (s.fired) report << "fired_call " << s.fired_call << '\n';
  for (const std::string& path : s.changed) report << "changed " << path << '\n';
}

}  // namespace
