// The output file's writes as both builds make them (this program also runs under Wine):
// a file with a second name is rewritten in place so that every name sees the new text,
// the temporary files that dead writers of this machine left are cleared (another
// machine's only after an hour), a writer waits for another's lock, and a name with a
// drive letter reaches one file through the profile functions and the file operations
// alike.
#include <gtest/gtest.h>

#include <chrono>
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
#include "store/ini_text.h"
#include "store/lan_store.h"
#include "store/session_state.h"
#include "store/web_store.h"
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
  ProfileSet(file.string().c_str(), "Core", "Score", "5");
  EXPECT_EQ(Read(other), "[Core]\r\nScore=5\r\n\r\n[Core_Lesson]\r\ndata");
  EXPECT_EQ(Read(file), Read(other));
  fs::remove(file, ec);
  fs::remove(other, ec);
}

// A temporary file beside the target, and whether the next replace leaves it. The
// names carry the machine, the process id and its start time.
struct TempCase {
  const char* name;
  // "<machine>-<pid>-<start>-<unique>" after ".qvtmp-", with "{here}" for this machine,
  // "{pid}" for this process's id and "{start}" for its start; or the whole name.
  const char* file;
  int age_minutes;
  bool kept;
};

const TempCase kTemps[] = {
    {"this_machine_no_such_process", ".qvtmp-{here}-2147483601-1F-a1b2c3", 0, false},
    // The id came back: a live process has it, but it started at another time.
    {"this_machine_the_pid_came_back", ".qvtmp-{here}-{pid}-1-a1b2c3", 0, false},
    {"this_machine_a_live_writer", ".qvtmp-{here}-{pid}-{start}-a1b2c3", 0, true},
    // Another machine's writer may be at work on the shared folder: left for an hour.
    {"other_machine_at_work", ".qvtmp-OTHERBOX-{pid}-{start}-a1b2c3", 5, true},
    {"other_machine_an_hour_ago", ".qvtmp-OTHERBOX-{pid}-{start}-a1b2c3", 61, false},
    // The names of earlier versions name no machine: the same hour.
    {"no_machine_recent", ".qvtmp-2147483601-a1b2c3", 5, true},
    {"no_machine_an_hour_ago", ".qvtmp-2147483601-a1b2c3", 61, false},
    {"not_a_temporary_file", "notes.qvtmp-1-x", 600, true},
    {"not_a_writer_of_ours", ".qvtmp-a1b2c3", 600, true},
};

std::string Filled(std::string text, std::string_view field, std::string_view value) {
  for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at)) {
    text.replace(at, field.size(), value);
  }
  return text;
}

// The file name of a case, with this machine's name and this process's id and start.
std::string TempFileName(const char* pattern) {
  const std::string own = platform::OwnTempPrefix();  // .qvtmp-<machine>-<pid>-<start>-
  const size_t pid_end = own.rfind('-', own.size() - 2);
  const size_t machine_end = own.rfind('-', pid_end - 1);
  const std::string start = own.substr(pid_end + 1, own.size() - pid_end - 2);
  std::string name = Filled(pattern, "{here}", platform::MachineName());
  name = Filled(name, "{pid}", std::to_string(OwnProcessId()));
  EXPECT_EQ(own.substr(machine_end + 1, pid_end - machine_end - 1), std::to_string(OwnProcessId()));
  return Filled(name, "{start}", start);
}

class StaleTempTest : public ReplaceTest, public testing::WithParamInterface<TempCase> {};

TEST_P(StaleTempTest, TheFirstReplaceOfASessionLeavesOnlyTheLiveWritersFiles) {
  const TempCase& c = GetParam();
  const std::string name = TempFileName(c.file);
  dir_.Write(name, "[Core]\r\nSco");
  fs::last_write_time(dir_.path() / name,
                      fs::file_time_type::clock::now() - std::chrono::minutes(c.age_minutes));
  const fs::path file = dir_.path() / "qvresult.ini";
  platform::RescanTempFolders();
  EXPECT_TRUE(platform::FileReplace(file.string().c_str(), "[Core]\r\nScore=5"));
  EXPECT_EQ(fs::exists(dir_.path() / name), c.kept);
  EXPECT_EQ(Read(file), "[Core]\r\nScore=5");
  // The replace leaves no file of its own behind.
  int temps = 0;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    if (entry.path().filename().string().starts_with(".qvtmp-")) ++temps;
  }
  EXPECT_EQ(temps, c.kept && name.starts_with(".qvtmp-") ? 1 : 0);
  std::error_code ec;
  fs::remove(dir_.path() / name, ec);
  fs::remove(file, ec);
}

INSTANTIATE_TEST_SUITE_P(All, StaleTempTest, testing::ValuesIn(kTemps),
                         [](const auto& info) { return std::string(info.param.name); });

// The folder is looked at once a session, not on every write: a file that a dead
// writer left after the first replace stays until the next session start.
TEST_F(ReplaceTest, TheFolderIsLookedAtOnceASession) {
  const fs::path file = dir_.path() / "qvresult.ini";
  const std::string dead = TempFileName(".qvtmp-{here}-2147483601-1F-a1b2c3");
  platform::RescanTempFolders();
  EXPECT_TRUE(platform::FileReplace(file.string().c_str(), "[Core]\r\nScore=1"));
  dir_.Write(dead, "[Core]\r\nSco");
  EXPECT_TRUE(platform::FileReplace(file.string().c_str(), "[Core]\r\nScore=2"));
  ProfileSet(file.string().c_str(), "Core", "Score", "3");
  EXPECT_TRUE(fs::exists(dir_.path() / dead));
  platform::RescanTempFolders();
  ProfileSet(file.string().c_str(), "Core", "Score", "4");
  EXPECT_FALSE(fs::exists(dir_.path() / dead));
  EXPECT_EQ(Session().last_error, 0);
  EXPECT_EQ(Read(file), "[Core]\r\nScore=4");
  std::error_code ec;
  fs::remove(file, ec);
}

// A write that finds the file's lock held by another writer waits for it, and past the
// limit fails as a failed write does, the file as it was.
TEST_F(ReplaceTest, AWriteWaitsForTheLockThenFails) {
  const fs::path file = dir_.path() / "qvresult.ini";
  const std::string old = "[Core]\r\nScore=1\r\n";
  dir_.Write("qvresult.ini", old);
  platform::FileLockHandle held;
  ASSERT_EQ(platform::FileLock(file.string().c_str(), held), platform::LockState::kHeld);
  platform::test::SetWaitLimitMs(50);
  ProfileSet(file.string().c_str(), "Core", "Score", "2");
  EXPECT_EQ(Session().last_error, 608);
  SetLastError(0);
  ProfileSetSection(file.string().c_str(), "Core_Lesson", "data");
  EXPECT_EQ(Session().last_error, 608);
  EXPECT_EQ(Read(file), old);
  platform::FileUnlock(held);
  SetLastError(0);
  ProfileSet(file.string().c_str(), "Core", "Score", "2");
  platform::test::SetWaitLimitMs(0);
  EXPECT_EQ(Session().last_error, 0);
  EXPECT_EQ(Read(file), "[Core]\r\nScore=2\r\n");
  std::error_code ec;
  fs::remove(file, ec);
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
