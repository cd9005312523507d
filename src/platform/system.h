// The build's own implementations of the operations of platform.h (posix/ or win32/),
// which the table of operations starts with. Nothing but that table calls them: code
// that wants an operation calls the function of platform.h, which goes through the
// table. Each has the contract of the function of that name in platform.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace qv::platform::system {

// files.cpp
bool FileReadAll(const char* path, std::string& out, const ReadCheck* check);
bool FileReplace(const char* path, std::string_view data);
bool FileCreate(const char* path, std::string_view data);
bool FileAppend(const char* path, std::string_view data);
bool FileExists(const char* path, uint64_t* size);
bool FileRemove(const char* path);
LockState FileLock(const char* path, FileLockHandle& lock);
void FileUnlock(FileLockHandle lock);
uint32_t WindowsDirectory(char* buffer, uint32_t size);
uint32_t ModuleFilePath(void* module, char* buffer, uint32_t size);

// profile.cpp
uint32_t PrivateProfileRead(const char* section, const char* key, const char* default_value,
                            char* buffer, uint32_t size, const char* file);
void PrivateProfileReadSeveral(ProfileQuery* queries, size_t count, const char* file);
bool PrivateProfileWrite(const char* section, const char* key, const char* value, const char* file);
uint32_t WindowsProfileRead(const char* section, const char* key, const char* default_value,
                            char* buffer, uint32_t size);

// window.cpp
void ShowMessageBox(const char* text, const char* caption, MessageIcon icon);
intptr_t SendWindowMessage(uint32_t window, uint32_t message, uintptr_t wparam, intptr_t lparam);

}  // namespace qv::platform::system

namespace qv::platform {

// Shared by both builds (profile_write.cpp): sets `key` of `section` in the file at
// `path` (resolved as the profile functions resolve a name) by FileEdit.
bool WriteProfileValue(const char* section, const char* key, const char* value,
                       const std::string& path);

// Shared by both builds (operations.cpp): whether the temporary files of `directory`
// are to be looked at now (the first replace there since RescanTempFolders); true once.
bool TakeTempScan(const std::string& directory);

// The age (since its last change) past which a temporary file of another machine, or of
// no machine, is removed: its writer may be at work on the shared folder until then.
inline constexpr uint64_t kForeignTempAgeSeconds = 3600;

}  // namespace qv::platform
