#include "store/file_set.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/ini_text.h"
#include "store/session_state.h"

namespace qv {
namespace {

// Room beyond the directory and the name: the separator and the NUL.
constexpr uint32_t kPathJoinExtra = 2;

}  // namespace

// The block is owned while the platform call runs, which may throw (no memory). A
// directory that does not fit the usual block is asked for again with room for the
// longest path, in a block of its own length.
MemHandle WindowsDirectory() {
  UniqueMem block(MemAlloc(kWindowsDirectoryBlockSize));
  char* bytes = MemLock(block.get());
  if (bytes == nullptr) return nullptr;
  const uint32_t length = platform::WindowsDirectory(bytes, kWindowsDirectoryRequestSize);
  if (length == 0) bytes[0] = '\0';
  MemUnlock(block.get());
  if (length != 0) return block.release();
  MemHandle larger = MemResize(block.get(), platform::kLongestPathSize);
  if (larger == nullptr) return nullptr;
  block.release();
  block.reset(larger);
  bytes = MemLock(block.get());
  if (bytes == nullptr) return nullptr;
  const uint32_t long_length = platform::WindowsDirectory(bytes, platform::kLongestPathSize);
  if (long_length == 0) bytes[0] = '\0';
  MemUnlock(block.get());
  if (long_length < kWindowsDirectoryBlockSize) return block.release();
  MemHandle fitted = MemResize(block.get(), long_length + 1);
  if (fitted == nullptr) return nullptr;
  block.release();
  return fitted;
}

bool WindowsDirectoryKnown() {
  UniqueMem directory(WindowsDirectory());
  return !directory || MemLength(directory.get()) != 0;
}

MemHandle WindowsPath(const char* file_name) {
  const std::string_view name = file_name == nullptr ? "" : file_name;
  UniqueMem directory(WindowsDirectory());
  if (!directory) return nullptr;
  const uint32_t length = MemLength(directory.get());
  // Without a directory the name would be a bare name, which names another file.
  if (length == 0) return nullptr;
  MemHandle path =
      MemResize(directory.get(),
                MemSize(directory.get()) + static_cast<uint32_t>(name.size()) + kPathJoinExtra);
  if (path == nullptr) return nullptr;
  directory.release();
  char* bytes = MemLock(path);
  uint32_t at = length;
  const char separator = platform::PathSeparator();
  if (bytes[at - 1] != separator) bytes[at++] = separator;
  std::memcpy(bytes + at, name.data(), name.size());
  bytes[at + name.size()] = '\0';
  MemUnlock(path);
  return path;
}

namespace {

// The output and interactions file names that the session has remembered answer for
// PARAM.CMI's keys: true, with the name (null when memory fails) in `value`.
bool RememberedPath(const char* key, UniqueMem& value) {
  const std::string_view key_name = key == nullptr ? "" : key;
  const SessionState& s = Session();
  if (ini::EqualNoCase(key_name, kOutputFileKey) && !s.output_file_path.empty()) {
    value.reset(MemFromText(s.output_file_path));
    return true;
  }
  if (ini::EqualNoCase(key_name, kInteractionsFileKey) && !s.interactions_file_path.empty()) {
    value.reset(MemFromText(s.interactions_file_path));
    return true;
  }
  return false;
}

}  // namespace

MemHandle CmiGetValue(const char* section, const char* key) {
  UniqueMem remembered;
  if (RememberedPath(key, remembered)) return remembered.release();
  UniqueMem param(WindowsPath(kParamFileName));
  if (!param) return nullptr;
  return ProfileGet(MemString(param.get()).c_str(), section, key);
}

void CmiGetValues(const ProfileKey* keys, size_t count, UniqueMem* values) {
  std::vector<ProfileKey> from_param;
  std::vector<size_t> where;
  for (size_t i = 0; i < count; ++i) {
    if (!RememberedPath(keys[i].key, values[i])) {
      values[i].reset();
      from_param.push_back(keys[i]);
      where.push_back(i);
    }
  }
  if (from_param.empty()) return;
  UniqueMem param(WindowsPath(kParamFileName));
  if (!param) return;
  std::vector<UniqueMem> read(from_param.size());
  ProfileGetSeveral(MemString(param.get()).c_str(), from_param.data(), from_param.size(),
                    read.data());
  for (size_t n = 0; n < read.size(); ++n) values[where[n]] = std::move(read[n]);
}

std::string LanFilePath(const char* file) {
  if (file == nullptr) return {};
  const std::string_view name = file;
  // On Windows a drive letter names a drive, for every file operation alike.
  if (std::string drive_path; platform::DrivePath(name, drive_path)) return drive_path;
  // Bare means without a slash or a backslash, as the profile functions decide it: a
  // drive letter alone ("C:RESULT.INI") makes no directory part.
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos) {
    return std::string(name);
  }
  UniqueMem path(WindowsPath(file));
  return path.str();
}

const char* LanProfileName(const char* file, std::string& storage) {
  if (file == nullptr || !platform::DrivePath(file, storage)) return file;
  return storage.c_str();
}

bool SetWebFilePaths() {
  const SessionState& s = Session();
  if (s.output_file_path.empty()) {
    UniqueMem path(WindowsPath(kWebOutputFileName));
    SetOutputFilePath(path.str().c_str());
  }
  if (s.interactions_file_path.empty()) {
    UniqueMem path(WindowsPath(kWebInteractionsFileName));
    SetInteractionsFilePath(path.str().c_str());
  }
  return !s.output_file_path.empty() && !s.interactions_file_path.empty();
}

void DeleteParamFile() {
  UniqueMem path(WindowsPath(kParamFileName));
  if (!path) return;
  platform::FileRemove(MemString(path.get()).c_str());
}

std::string_view OutputFilePath() { return Session().output_file_path; }
std::string_view InteractionsFilePath() { return Session().interactions_file_path; }

}  // namespace qv
