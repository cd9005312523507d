// The output file's writes as both builds make them (this program also runs under Wine):
// a file with a second name is rewritten in place so that every name sees the new text,
// the temporary files that dead writers left are cleared, and a name with a drive letter
// reaches one file through the profile functions and the file operations alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "store/file_set.h"
#include "store/ini_write.h"
#include "store/session_state.h"
#include "support/scoped_windows_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned long OwnProcessId() {
#if defined(_WIN32)
  return ::GetCurrentProcessId();
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

// A process id that no process has: beyond Linux's largest, and not a multiple of four
// as Windows gives them.
constexpr unsigned long kNoSuchProcess = 2147483601UL;

class ReplaceTest : public testing::Test {
 protected:
  ReplaceTest() { ResetSessionState(); }
  ~ReplaceTest() override { ResetSessionState(); }

  test_support::ScopedWindowsDir dir_;
};

struct LinkedCase {
  const char* name;
  const char* before;
  const char* after;
};

// Shorter, longer and of the same length: the length is set after the text is written.
const LinkedCase kLinked[] = {
    {"shorter", "[Core]\r\nScore=100\r\nTime=00:01:00\r\n", "[Core]\r\nScore=5"},
    {"longer", "[Core]\r\nScore=1\r\n", "[Core]\r\nScore=5\r\n[Core_Lesson]\r\nline one"},
    {"same_length", "[Core]\r\nScore=1", "[Core]\r\nScore=2"},
};

class LinkedFileTest : public ReplaceTest, public testing::WithParamInterface<LinkedCase> {};

TEST_P(LinkedFileTest, EveryNameSeesTheNewText) {
  const LinkedCase& c = GetParam();
  ASSERT_FALSE(dir_.path().empty());
  const fs::path file = dir_.path() / "qvlinked.ini";
  const fs::path other = dir_.path() / "qvlinked-other.ini";
  dir_.Write("qvlinked.ini", c.before);
  std::error_code ec;
  fs::create_hard_link(file, other, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(platform::FileReplace(file.string().c_str(), c.after));
  EXPECT_EQ(Read(file), c.after);
  EXPECT_EQ(Read(other), c.after);
  fs::remove(file, ec);
  fs::remove(other, ec);
}

INSTANTIATE_TEST_SUITE_P(All, LinkedFileTest, testing::ValuesIn(kLinked),
                         [](const auto& info) { return std::string(info.param.name); });

// The section writer and the profile write both reach the linked file's every name.
TEST_F(ReplaceTest, ValueAndSectionWritesKeepTheLinks) {
  const fs::path file = dir_.path() / "qvlinked.ini";
  const fs::path other = dir_.path() / "qvlinked-other.ini";
  dir_.Write("qvlinked.ini", "[Core]\r\nScore=1\r\n");
  std::error_code ec;
  fs::create_hard_link(file, other, ec);
  ASSERT_FALSE(ec) << ec.message();
  ProfileSetSection(file.string().c_str(), "Core_Lesson", "data");
  EXPECT_EQ(Session().last_error, 0);
  EXPECT_EQ(Read(other), "[Core]\r\nScore=1\r\n\r\n[Core_Lesson]\r\ndata");
#if !defined(_WIN32)
  // On Windows the value goes through WritePrivateProfileStringA, which edits in place.
  ProfileSet(file.string().c_str(), "Core", "Score", "5");
  EXPECT_EQ(Read(other), "[Core]\r\nScore=5\r\n\r\n[Core_Lesson]\r\ndata");
#endif
  EXPECT_EQ(Read(file), Read(other));
  fs::remove(file, ec);
  fs::remove(other, ec);
}

TEST_F(ReplaceTest, TheTemporaryFileOfADeadWriterIsRemoved) {
  const std::string dead = ".qvtmp-" + std::to_string(kNoSuchProcess) + "-a1b2c3";
  const std::string alive = ".qvtmp-" + std::to_string(OwnProcessId()) + "-d4e5f6";
  dir_.Write(dead, "[Core]\r\nSco");
  dir_.Write(alive, "[Core]\r\nScore=4");
  dir_.Write("notes.qvtmp-1-x", "data of the lesson");
  const fs::path file = dir_.path() / "qvresult.ini";
  EXPECT_TRUE(platform::FileReplace(file.string().c_str(), "[Core]\r\nScore=5"));
  EXPECT_FALSE(fs::exists(dir_.path() / dead));
  EXPECT_TRUE(fs::exists(dir_.path() / alive));
  EXPECT_TRUE(fs::exists(dir_.path() / "notes.qvtmp-1-x"));
  EXPECT_EQ(Read(file), "[Core]\r\nScore=5");
  // The replace leaves no file of its own behind.
  int temps = 0;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    if (entry.path().filename().string().starts_with(".qvtmp-")) ++temps;
  }
  EXPECT_EQ(temps, 1);
  std::error_code ec;
  for (const std::string& name :
       {alive, std::string("notes.qvtmp-1-x"), std::string("qvresult.ini")}) {
    fs::remove(dir_.path() / name, ec);
  }
}

#if defined(_WIN32)
// A replace whose move the system refuses (another program holds the target open and
// lets no one replace it) fails and takes its temporary file away with it: the target
// keeps its text and nothing is left beside it.
TEST_F(ReplaceTest, AReplaceThatTheSystemRefusesLeavesNoTemporaryFile) {
  const fs::path file = dir_.path() / "qvheld.ini";
  dir_.Write("qvheld.ini", "[Core]\r\nScore=1\r\n");
  HANDLE held = ::CreateFileA(file.string().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const bool replaced = platform::FileReplace(file.string().c_str(), "[Core]\r\nScore=2\r\n");
  ::CloseHandle(held);
  EXPECT_FALSE(replaced);
  EXPECT_EQ(Read(file), "[Core]\r\nScore=1\r\n");
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".qvtmp-")) << entry.path();
  }
  std::error_code ec;
  fs::remove(file, ec);
}
#endif

// A name with a drive letter and no directory part: a path on Windows (the file in that
// drive's current directory), a bare name in the Windows directory on Linux. Values and
// sections reach the one file that LanFilePath names.
TEST_F(ReplaceTest, ADriveLetterNameIsOneFileForEveryWrite) {
  const std::string name = "C:qvdrive-" + std::to_string(OwnProcessId()) + ".ini";
  const std::string path = LanFilePath(name.c_str());
  // Where the name would lie as a bare name.
  const std::string in_windows_directory = dir_.path().string() + platform::PathSeparator() + name;
#if defined(_WIN32)
  char full[MAX_PATH];
  const DWORD length = ::GetFullPathNameA(name.c_str(), sizeof full, full, nullptr);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(path, std::string(full, length));
#else
  EXPECT_EQ(path, in_windows_directory);
#endif
  ProfileSet(name.c_str(), "Core", "Score", "5");
  ProfileSetSection(name.c_str(), "Core_Lesson", "data");
  EXPECT_EQ(Session().last_error, 0);
  EXPECT_EQ(Read(path), "[Core]\r\nScore=5\r\n\r\n[Core_Lesson]\r\ndata");
  EXPECT_FALSE(path != in_windows_directory && fs::exists(in_windows_directory))
      << "a second file in the Windows directory";
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace
}  // namespace qv
