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
