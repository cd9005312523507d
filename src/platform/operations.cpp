// The table of operations, and the functions of platform.h that call through it.
#include <set>
#include <string>

#include "platform/platform.h"
#include "platform/system.h"

namespace qv::platform {
namespace {

constexpr Operations kSystemOperations = {
    .file_read_all = system::FileReadAll,
    .file_replace = system::FileReplace,
    .file_create = system::FileCreate,
    .file_append = system::FileAppend,
    .file_exists = system::FileExists,
    .file_remove = system::FileRemove,
    .file_lock = system::FileLock,
    .file_unlock = system::FileUnlock,
    .private_profile_read = system::PrivateProfileRead,
    .private_profile_read_several = system::PrivateProfileReadSeveral,
    .private_profile_write = system::PrivateProfileWrite,
    .windows_profile_read = system::WindowsProfileRead,
    .windows_directory = system::WindowsDirectory,
    .module_file_path = system::ModuleFilePath,
    .show_message_box = system::ShowMessageBox,
    .send_window_message = system::SendWindowMessage,
};

// A changeable copy, so an override never touches the constant table. It is initialised from a
// constant, which makes it ready before any static constructor runs.
Operations g_operations = kSystemOperations;

// How long a writer waits for another's lock: a replace of a large file on a slow share
// takes a few seconds at most.
constexpr uint32_t kWaitLimitMs = 10000;
uint32_t g_wait_limit_ms = 0;

// The folders whose temporary files have been looked at since the last session start
// (the plug-in's calls come from the host's one thread).
std::set<std::string>& Scans() {
  static std::set<std::string> scans;
  return scans;
}

// How many times an edit starts again when a writer created the file meanwhile.
constexpr int kEditTries = 8;

}  // namespace

uint32_t WaitLimitMs() { return g_wait_limit_ms != 0 ? g_wait_limit_ms : kWaitLimitMs; }

bool TakeTempScan(const std::string& directory) { return Scans().insert(directory).second; }

void RescanTempFolders() { Scans().clear(); }

LockState FileLock(const char* path, FileLockHandle& lock) {
  return g_operations.file_lock(path, lock);
}

void FileUnlock(FileLockHandle lock) { g_operations.file_unlock(lock); }

bool FileEdit(const char* path, FileEditFunction edit, const void* context) {
  if (path == nullptr || path[0] == '\0' || edit == nullptr) return false;
  std::string text;
  std::string edited;
  for (int attempt = 0; attempt < kEditTries; ++attempt) {
    FileLockHandle lock;
    const LockState state = FileLock(path, lock);
    if (state == LockState::kBusy || state == LockState::kFailed) return false;
    if (state == LockState::kNoFile) {
      // Nothing to hold yet: the new file is made only if no other writer made one
      // meanwhile, and else the edit starts again on that writer's file.
      if (!edit(false, std::string_view(), edited, context)) return false;
      if (FileCreate(path, edited)) return true;
      if (!FileExists(path)) return false;
      continue;
    }
    // Given back however the edit ends, also when memory fails in it.
    const struct Held {
      FileLockHandle lock;
      ~Held() { FileUnlock(lock); }
    } held{lock};
    bool exists = false;
    if (FileReadAll(path, text)) {
      exists = true;
    } else if (FileExists(path)) {
      return false;  // there but unreadable: leave it alone
    } else {
      text.clear();
    }
    return edit(exists, text, edited, context) && FileReplace(path, edited);
  }
  return false;
}

// Gives the constant table, not the one in use, so it still shows the build's own functions while
// an override is in place.
const Operations& SystemOperations() { return kSystemOperations; }

namespace test {
Operations& CurrentOperations() { return g_operations; }
void SetWaitLimitMs(uint32_t limit) { g_wait_limit_ms = limit; }
}  // namespace test

// Like the functions after it, this one reads its slot at the time of the call and passes the
// arguments on unchecked.
uint32_t PrivateProfileRead(const char* section, const char* key, const char* default_value,
                            char* buffer, uint32_t size, const char* file) {
  return g_operations.private_profile_read(section, key, default_value, buffer, size, file);
}

// The answers come back inside the queries, in each one's buffer and `copied`.
void PrivateProfileReadSeveral(ProfileQuery* queries, size_t count, const char* file) {
  g_operations.private_profile_read_several(queries, count, file);
}

bool PrivateProfileWrite(const char* section, const char* key, const char* value,
                         const char* file) {
  return g_operations.private_profile_write(section, key, value, file);
}

uint32_t WindowsProfileRead(const char* section, const char* key, const char* default_value,
                            char* buffer, uint32_t size) {
  return g_operations.windows_profile_read(section, key, default_value, buffer, size);
}

uint32_t WindowsDirectory(char* buffer, uint32_t size) {
  return g_operations.windows_directory(buffer, size);
}

uint32_t ModuleFilePath(void* module, char* buffer, uint32_t size) {
  return g_operations.module_file_path(module, buffer, size);
}

// The default for `check` belongs to the declaration in platform.h; a function pointer has none,
// so the slot is always given the argument, null included.
bool FileReadAll(const char* path, std::string& out, const ReadCheck* check) {
  return g_operations.file_read_all(path, out, check);
}

bool FileReplace(const char* path, std::string_view data) {
  return g_operations.file_replace(path, data);
}

bool FileCreate(const char* path, std::string_view data) {
  return g_operations.file_create(path, data);
}

bool FileAppend(const char* path, std::string_view data) {
  return g_operations.file_append(path, data);
}

// `size` may be null, when the caller asks only whether the file exists; a replacement for this
// slot must allow for that.
bool FileExists(const char* path, uint64_t* size) { return g_operations.file_exists(path, size); }

bool FileRemove(const char* path) { return g_operations.file_remove(path); }

void ShowMessageBox(const char* text, const char* caption, MessageIcon icon) {
  g_operations.show_message_box(text, caption, icon);
}

// The caller waits for the answer, so a replacement must return one itself.
intptr_t SendWindowMessage(uint32_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  return g_operations.send_window_message(window, message, wparam, lparam);
}

}  // namespace qv::platform
