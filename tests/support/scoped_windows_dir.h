// A fresh temporary directory that stands for the Windows directory ($WINDIR) while the
// object lives. Destruction brings the old $WINDIR back and removes the directory.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#if defined(_WIN32)
#include "platform/platform.h"
#endif

namespace qv::test_support {

class ScopedWindowsDir {
 public:
#if defined(_WIN32)
  // Windows gives every program the one Windows directory of the system, and no program
  // can choose another: the Win32 test programs run in a Wine prefix of their own, whose
  // Windows directory stands in. What a test leaves there goes with the object.
  ScopedWindowsDir() {
    char buffer[kMaxWindowsPath] = {};
    if (platform::WindowsDirectory(buffer, sizeof buffer) == 0) return;
    path_ = buffer;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
      before_.insert(entry.path().filename().string());
    }
  }
  ~ScopedWindowsDir() {
    std::error_code ignored;
    if (path_.empty()) return;
    std::set<std::filesystem::path> added;
    for (const auto& entry : std::filesystem::directory_iterator(path_, ignored)) {
      if (before_.count(entry.path().filename().string()) == 0) added.insert(entry.path());
    }
    for (const auto& path : added) std::filesystem::remove_all(path, ignored);
  }
#else
  ScopedWindowsDir() {
    if (const char* old = getenv("WINDIR")) old_windir_ = old;
    std::string pattern = (std::filesystem::temp_directory_path() / "qvwindir-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    setenv("WINDIR", path_.c_str(), 1);
  }
  ~ScopedWindowsDir() {
    if (old_windir_) {
      setenv("WINDIR", old_windir_->c_str(), 1);
    } else {
      unsetenv("WINDIR");
    }
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
#endif
  ScopedWindowsDir(const ScopedWindowsDir&) = delete;
  ScopedWindowsDir& operator=(const ScopedWindowsDir&) = delete;

  // Empty when no directory could be made.
  const std::filesystem::path& path() const { return path_; }
  std::string PathOf(std::string_view name) const { return (path_ / name).string(); }
  // Writes `bytes` to the file `name` in the directory, as they are.
  void Write(std::string_view name, std::string_view bytes) const {
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }

 private:
  static constexpr uint32_t kMaxWindowsPath = 260;
  std::filesystem::path path_;
  std::optional<std::string> old_windir_;
  std::set<std::string> before_;
};

}  // namespace qv::test_support
