// A fresh temporary directory that stands for the Windows directory ($WINDIR) while the
// object lives. Destruction brings the old $WINDIR back and removes the directory.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace qv::test_support {

class ScopedWindowsDir {
 public:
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
  std::filesystem::path path_;
  std::optional<std::string> old_windir_;
};

}  // namespace qv::test_support
