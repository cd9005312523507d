// The table of operations, and the functions of platform.h that call through it.
#include "platform/platform.h"
#include "platform/system.h"

namespace qv::platform {
namespace {

// The names tie each function to its slot and must keep the order in which Operations declares
// them. A slot left out would be a null pointer, and the function that calls through it would fail
// at its first use.
constexpr Operations kSystemOperations = {
    .file_read_all = system::FileReadAll,
    .file_replace = system::FileReplace,
    .file_create = system::FileCreate,
    .file_append = system::FileAppend,
    .file_exists = system::FileExists,
    .file_remove = system::FileRemove,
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

}  // namespace

// Gives the constant table, not the one in use, so it still shows the build's own functions while
// an override is in place.
const Operations& SystemOperations() { return kSystemOperations; }

namespace test {
// A slot changed through this reference takes effect at the next call of the matching function
// below.
Operations& CurrentOperations() { return g_operations; }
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
