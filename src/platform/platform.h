// What the plug-in takes from the operating system, in our own names. The Win32
// build calls the real APIs; the POSIX build provides the same behaviour itself.
// Nothing else of ours calls the operating system, so tests can put a fault here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::platform {

// ---- Profiles (INI files) --------------------------------------------------------

// Reads `key` of `section` from the INI file `file` (a bare name is looked for in the
// Windows directory) into `buffer` of `size` bytes, NUL-terminated, cut to fit; the
// default when the file, section or key is missing. Returns the characters copied.
uint32_t PrivateProfileRead(const char* section, const char* key, const char* default_value,
                            char* buffer, uint32_t size, const char* file);

// One value asked of PrivateProfileReadSeveral: the arguments of PrivateProfileRead
// other than the file, and the characters copied, set by the call.
struct ProfileQuery {
  const char* section = nullptr;
  const char* key = nullptr;
  const char* default_value = nullptr;
  char* buffer = nullptr;
  uint32_t size = 0;
  uint32_t copied = 0;
};

// Each query answered as PrivateProfileRead answers it, from one reading of `file`
// made for all of them (on POSIX; Windows keeps its own copy of a profile).
void PrivateProfileReadSeveral(ProfileQuery* queries, size_t count, const char* file);

// Sets `key` of `section` in `file` to `value`, creating the file, section or entry
// as needed. When the call returns the file on disk holds the change; a write that
// cannot be completed leaves the old file as it was. False on failure.
bool PrivateProfileWrite(const char* section, const char* key, const char* value,
                         const char* file);

// The same read applied to the Windows profile (WIN.INI in the Windows directory).
uint32_t WindowsProfileRead(const char* section, const char* key, const char* default_value,
                            char* buffer, uint32_t size);

// ---- Directories and paths -------------------------------------------------------

// The Windows directory, NUL-terminated, into `buffer` of `size` bytes. Returns its
// length, 0 on failure. POSIX: $WINDIR when set, else the current directory.
uint32_t WindowsDirectory(char* buffer, uint32_t size);

// The separator that joins a file name to a directory: '\\' on Windows, '/' on POSIX.
char PathSeparator();

// The full path of the module file that `module` names (the plug-in library), into
// `buffer` of `size` bytes. Returns its length, 0 on failure.
uint32_t ModuleFilePath(void* module, char* buffer, uint32_t size);

// ---- Files -----------------------------------------------------------------------

// The whole content of `path` into `out`. False when it cannot be opened or read.
bool FileReadAll(const char* path, std::string& out);

// Replaces `path` with `data` in one step: the new text is written beside the old
// file and moved over it, so a failed write leaves the old file byte for byte.
bool FileReplace(const char* path, std::string_view data);

// Creates `path` holding `data`; fails (and changes nothing) when it already exists.
bool FileCreate(const char* path, std::string_view data);

// Appends `data` to the existing file `path`; fails when it cannot be opened.
bool FileAppend(const char* path, std::string_view data);

// Whether `path` exists; its size in `size` when it does.
bool FileExists(const char* path, uint64_t* size = nullptr);

// Removes `path`. False when it could not be removed.
bool FileRemove(const char* path);

// ---- Windows and message boxes ---------------------------------------------------

enum class MessageIcon : uint32_t { kStop = 0x10, kQuestion = 0x20, kExclamation = 0x30,
                                    kInformation = 0x40 };

// A message box with no owner window and an OK button; returns when it is closed.
void ShowMessageBox(const char* text, const char* caption, MessageIcon icon);

// Sends `message` to `window` and waits for the answer (SendMessageA).
intptr_t SendWindowMessage(uint32_t window, uint32_t message, uintptr_t wparam,
                           intptr_t lparam);

// ---- Test hooks ------------------------------------------------------------------

namespace test {
// The file writes of FileReplace, FileCreate and FileAppend (and so of the profile
// write) fail once `bytes` more bytes have been written, as on a full disk, until
// called again; a negative count removes the limit.
void FailWritesAfter(int64_t bytes);
}  // namespace test

}  // namespace qv::platform
