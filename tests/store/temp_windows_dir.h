// A fixture with a fresh temporary Windows directory ($WINDIR) and a fresh session.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "store/allocator.h"
#include "store/session_state.h"

namespace qv::testing_support {

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class TempWindowsDir : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSessionState();
    alloc_test::Reset();
    const char* old = getenv("WINDIR");
    if (old != nullptr) old_windir_ = old;
    std::string pattern = (std::filesystem::temp_directory_path() / "qvstore-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    setenv("WINDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    alloc_test::Reset();
    ResetSessionState();
    if (old_windir_) {
      setenv("WINDIR", old_windir_->c_str(), 1);
    } else {
      unsetenv("WINDIR");
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }
  void UseWeb() { Session().mode = SessionMode::kWeb; }
  void UseLan() { Session().mode = SessionMode::kLan; }

  std::filesystem::path dir_;

 private:
  std::optional<std::string> old_windir_;
};

}  // namespace qv::testing_support
