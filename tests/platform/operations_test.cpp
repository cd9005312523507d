#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/scoped_windows_dir.h"

namespace qv::platform {
namespace {

std::vector<std::string> g_watched;

bool WatchedReadAll(const char* path, std::string& out, const ReadCheck* /*check*/) {
  g_watched.push_back(path);
  out = "[A]\r\nk=from the override\r\n";
  return true;
}

bool Refuse(const char* /*path*/, std::string_view /*data*/) { return false; }

class OperationsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(windows_dir_.path().empty());
    g_watched.clear();
  }
  test_support::ScopedWindowsDir windows_dir_;
};

// An override reaches every caller of its operation, the profile read among them, and
// the system's own operation is back once it goes.
TEST_F(OperationsTest, OverrideReachesTheProfileFunctionsAndIsUndone) {
  const std::string file = windows_dir_.PathOf("case.ini");
  ASSERT_TRUE(FileReplace(file.c_str(), "[A]\r\nk=on disk\r\n"));
  char buffer[64];
  {
    const test::ScopedOverride watch(&Operations::file_read_all, WatchedReadAll);
    EXPECT_EQ(PrivateProfileRead("A", "k", "", buffer, sizeof buffer, file.c_str()), 17u);
    EXPECT_STREQ(buffer, "from the override");
    EXPECT_EQ(g_watched, std::vector<std::string>{file});
  }
  EXPECT_EQ(test::CurrentOperations().file_read_all, SystemOperations().file_read_all);
  EXPECT_EQ(PrivateProfileRead("A", "k", "", buffer, sizeof buffer, file.c_str()), 7u);
  EXPECT_STREQ(buffer, "on disk");
}

// Overrides of one slot stack: each one restores the one it replaced.
TEST_F(OperationsTest, OverridesOfOneSlotStack) {
  const std::string file = windows_dir_.PathOf("f.txt");
  {
    const test::ScopedOverride refuse(&Operations::file_replace, Refuse);
    {
      const test::ScopedOverride system(&Operations::file_replace, refuse.previous());
      EXPECT_TRUE(FileReplace(file.c_str(), "a"));
    }
    EXPECT_FALSE(FileReplace(file.c_str(), "b"));
    EXPECT_FALSE(PrivateProfileWrite("A", "k", "v", file.c_str()));
  }
  EXPECT_TRUE(FileReplace(file.c_str(), "c"));
  std::string content;
  ASSERT_TRUE(FileReadAll(file.c_str(), content));
  EXPECT_EQ(content, "c");
}

}  // namespace
}  // namespace qv::platform
