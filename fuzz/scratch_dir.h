// A folder of its own for the files of a fuzz target's process: made once, and removed
// with everything in it when the process ends by returning or calling exit (a run that
// stopped at a finding keeps it, next to the finding).
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qv::fuzz {

inline std::string& ScratchDirPath() {
  static std::string path;
  return path;
}

inline void RemoveScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(ScratchDirPath(), ignored);
}

// The folder NAME-XXXXXX made in `base` (by default the system's temporary directory);
// empty when it cannot be made there. Only the first one made is removed at the end.
inline std::string MakeScratchDir(const std::string& name, std::filesystem::path base = {}) {
  std::error_code error;
  if (base.empty()) base = std::filesystem::temp_directory_path(error);
  if (error) return {};
  std::string pattern = (base / (name + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  if (ScratchDirPath().empty()) {
    ScratchDirPath() = pattern;
    std::atexit(RemoveScratchDir);
  }
  return pattern;
}

}  // namespace qv::fuzz
