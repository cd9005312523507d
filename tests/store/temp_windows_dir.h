// A fixture with a fresh temporary Windows directory ($WINDIR) and a fresh session.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "store/allocator.h"
#include "store/session_state.h"
#include "support/scoped_windows_dir.h"
#include "support/store_modes.h"

namespace qv::testing_support {

// A file that cannot be opened reads as an empty string, so a comparison with "" does not tell a
// missing file from an empty one.
inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. Binary mode keeps CR and LF as given.
inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class TempWindowsDir : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSessionState();
    alloc_test::Reset();
    // The path is empty when no directory could be made. A fatal failure in SetUp keeps the test
    // body from running.
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    alloc_test::Reset();
    ResetSessionState();
  }

  std::string PathOf(const std::string& name) const { return windows_dir_.PathOf(name); }
  void UseWeb() { SetSessionMode(&test_support::kWebStoreMode); }
  void UseLan() { SetSessionMode(nullptr); }

  test_support::ScopedWindowsDir windows_dir_;
  // Refers into windows_dir_, so it must stay declared after it.
  const std::filesystem::path& dir_ = windows_dir_.path();
};

}  // namespace qv::testing_support
