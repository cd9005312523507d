// The POSIX file operations when the file system says no: a full disk in mid-append, a
// read-only target, names that lead to devices and pipes, and the temporary files that
// a killed writer leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/scoped_windows_dir.h"

namespace qv::platform {
namespace {

class FileFaultTest : public testing::Test {
 protected:
  std::string Read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  test_support::ScopedWindowsDir dir_;
};

// While it lives, no file of this process may grow beyond `bytes`, and reaching the
// limit fails the write (EFBIG) instead of ending the process.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_ = SIG_DFL;
};

TEST_F(FileFaultTest, AnAppendThatDoesNotFitIsTakenBackWhole) {
  const std::string path = dir_.PathOf("journal.csv");
  const std::string old = "\"header\"\r\n\"record 1\"\r\n";
  dir_.Write("journal.csv", old);
  {
    // Room for a few bytes of the record only: the system takes them and fails the rest.
    ScopedFileSizeLimit limit(old.size() + 5);
    EXPECT_FALSE(FileAppend(path.c_str(), "\"record 2, a long one\"\r\n"));
  }
  EXPECT_EQ(Read(path), old);
  EXPECT_TRUE(FileAppend(path.c_str(), "\"record 3\"\r\n"));
  EXPECT_EQ(Read(path), old + "\"record 3\"\r\n");
}

TEST_F(FileFaultTest, AReadOnlyTargetIsNotReplaced) {
  const std::string path = dir_.PathOf("RESULT.INI");
  dir_.Write("RESULT.INI", "[Core]\r\nScore=1\r\n");
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_FALSE(FileReplace(path.c_str(), "[Core]\r\nScore=2\r\n"));
  EXPECT_FALSE(PrivateProfileWrite("Core", "Score", "3", path.c_str()));
  EXPECT_EQ(Read(path), "[Core]\r\nScore=1\r\n");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0444u);
  // Nothing was left beside it.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    static_cast<void>(entry);
    ++entries;
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(FileFaultTest, AWritableTargetKeepsItsModeAndOwner) {
  const std::string path = dir_.PathOf("RESULT.INI");
  dir_.Write("RESULT.INI", "old");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  EXPECT_TRUE(FileReplace(path.c_str(), "new"));
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(Read(path), "new");
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
}

// Runs `steps` with the rights of an ordinary user (nobody), where this process is the
// superuser, who may create files in any directory: in a child process, which ends with
// the result. The result of `steps` otherwise.
template <typename Steps>
bool AsOrdinaryUser(Steps steps) {
  if (geteuid() != 0) return steps();
  const pid_t child = fork();
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    const bool dropped = setgid(kNobody) == 0 && setuid(kNobody) == 0;
    _exit(dropped && steps() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder where the student may change the CMI's file but not create one: no file can
// be made beside the target, so it is rewritten in place, by the value and the section
// writers alike.
TEST_F(FileFaultTest, AFileInAFolderThatTakesNoNewFileIsRewrittenInPlace) {
  const std::string path = dir_.PathOf("RESULT.INI");
  dir_.Write("RESULT.INI", "[Core]\r\nScore=1\r\n");
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  const bool written = AsOrdinaryUser([&] {
    return PrivateProfileWrite("Core", "Score", "5", path.c_str()) &&
           FileReplace(path.c_str(), "[Core]\r\nScore=5\r\nTime=00:00:10\r\n") &&
           PrivateProfileWrite("Core", "Score", "7", path.c_str());
  });
  ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
  EXPECT_TRUE(written);
  EXPECT_EQ(Read(path), "[Core]\r\nScore=7\r\nTime=00:00:10\r\n");
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    static_cast<void>(entry);
    ++entries;
  }
  EXPECT_EQ(entries, 1) << "nothing is left beside it";
}

// Where nothing can be made and the file is not there, nothing is written.
TEST_F(FileFaultTest, ANewFileInAFolderThatTakesNoNewFileFails) {
  const std::string path = dir_.PathOf("RESULT.INI");
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  const bool written = AsOrdinaryUser([&] { return FileReplace(path.c_str(), "[Core]"); });
  ASSERT_EQ(chmod(dir_.path().c_str(), 0700), 0);
  EXPECT_FALSE(written);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A replace that the system fails in mid-write (here a file-size limit, which the
// temporary file reaches) leaves the target as it was and nothing beside it: no
// temporary file, whichever writer made the replace, for a new target too. A target
// with a second name, rewritten in place, fails before a byte of it changes.
struct SystemFailureCase {
  const char* name;
  bool existing;       // the target is there before
  bool linked;         // ... with a second name (a hard link)
  bool profile_write;  // the write is a value written through the profile functions
};

const SystemFailureCase kSystemFailures[] = {
    {"replace_of_an_existing_file", true, false, false},
    {"replace_of_a_new_file", false, false, false},
    {"profile_write_of_an_existing_file", true, false, true},
    {"profile_write_of_a_new_file", false, false, true},
    {"in_place_rewrite_of_a_linked_file", true, true, false},
};

class SystemFailureTest : public FileFaultTest,
                          public testing::WithParamInterface<SystemFailureCase> {};

TEST_P(SystemFailureTest, LeavesNoTemporaryFileBehind) {
  const SystemFailureCase& c = GetParam();
  const std::string old = "[Core]\r\nScore=1\r\n";
  const std::string path = dir_.PathOf("RESULT.INI");
  if (c.existing) dir_.Write("RESULT.INI", old);
  if (c.linked) {
    ASSERT_EQ(link(path.c_str(), dir_.PathOf("LINK.INI").c_str()), 0);
  }
  const std::string long_value(4096, 'v');
  bool written = true;
  {
    // Room for the old text and a little more: the new one is taken only in part.
    ScopedFileSizeLimit limit(old.size() + 16);
    written = c.profile_write
                  ? PrivateProfileWrite("Core", "Data", long_value.c_str(), path.c_str())
                  : FileReplace(path.c_str(), "[Core]\r\nData=" + long_value + "\r\n");
  }
  EXPECT_FALSE(written);
  if (c.existing) {
    EXPECT_EQ(Read(path), old);
  } else {
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const std::string name = entry.path().filename().string();
    if (name != "RESULT.INI" && name != "LINK.INI") left.push_back(name);
  }
  EXPECT_TRUE(left.empty()) << left.front();
}

INSTANTIATE_TEST_SUITE_P(All, SystemFailureTest, testing::ValuesIn(kSystemFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// Names that lead to something other than a regular file: reading them must neither
// hang nor read without bound, and writing must leave them alone.
struct NotAFileCase {
  const char* name;
  const char* path;  // an absolute path, or a name in the test's directory made a FIFO
};

class NotAFileTest : public FileFaultTest, public testing::WithParamInterface<NotAFileCase> {
 protected:
  std::string PathOfCase() {
    const NotAFileCase& c = GetParam();
    if (c.path[0] == '/') return c.path;
    const std::string path = dir_.PathOf(c.path);
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  }
};

TEST_P(NotAFileTest, IsNeitherReadNorWritten) {
  const std::string path = PathOfCase();
  std::string out = "stale";
  EXPECT_FALSE(FileReadAll(path.c_str(), out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(FileReplace(path.c_str(), "[Core]\r\nScore=1"));
  EXPECT_FALSE(FileAppend(path.c_str(), "record\r\n"));
  EXPECT_FALSE(PrivateProfileWrite("Core", "Score", "1", path.c_str()));
  char value[16] = "x";
  EXPECT_EQ(PrivateProfileRead("Core", "Score", "", value, sizeof value, path.c_str()), 0u);
}

const NotAFileCase kNotAFile[] = {
    {"endless_device", "/dev/zero"},
    {"null_device", "/dev/null"},
    {"fifo", "results.fifo"},
    {"directory", "/tmp"},
};

INSTANTIATE_TEST_SUITE_P(Names, NotAFileTest, testing::ValuesIn(kNotAFile),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileFaultTest, AFileBeyondTheReadLimitIsNotRead) {
  const std::string path = dir_.PathOf("huge.ini");
  dir_.Write("huge.ini", "");
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kMaxFileReadBytes + 1)), 0);  // sparse
  std::string out;
  EXPECT_FALSE(FileReadAll(path.c_str(), out));
  EXPECT_TRUE(out.empty());
}

// The pid of a process that has ended and been reaped.
pid_t EndedProcess() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

// A dead writer's temporary file of this machine, named as a replace names its own.
std::string DeadWritersTemp() {
  return ".qvtmp-" + MachineName() + "-" + std::to_string(EndedProcess()) + "-1F-a1b2c3";
}

TEST_F(FileFaultTest, AReplaceRemovesTheTemporaryFileOfAWriterThatDied) {
  const std::string dead = DeadWritersTemp();
  const std::string alive =
      ".qvtmp-" + MachineName() + "-" + std::to_string(getppid()) + "-0-d4e5f6";
  dir_.Write(dead, "[Core]\r\nSco");
  dir_.Write(alive, "[Core]\r\nScore=4");
  dir_.Write("notes.qvtmp-1-x", "data of the lesson");
  const std::string path = dir_.PathOf("RESULT.INI");
  RescanTempFolders();
  EXPECT_TRUE(FileReplace(path.c_str(), "[Core]\r\nScore=5"));
  EXPECT_FALSE(std::filesystem::exists(dir_.PathOf(dead)));
  EXPECT_TRUE(std::filesystem::exists(dir_.PathOf(alive)));
  EXPECT_TRUE(std::filesystem::exists(dir_.PathOf("notes.qvtmp-1-x")));
  EXPECT_EQ(Read(path), "[Core]\r\nScore=5");
}

// A replace that the system fails (here a file-size limit, as a full disk would) looks
// at its folder again, although the session had looked at it already: a folder that dead
// writers filled is cleared of their temporary files.
TEST_F(FileFaultTest, AFailedReplaceLooksAtTheFolderAgain) {
  const std::string path = dir_.PathOf("RESULT.INI");
  const std::string old = "[Core]\r\nScore=1\r\n";
  dir_.Write("RESULT.INI", old);
  RescanTempFolders();
  EXPECT_TRUE(FileReplace(path.c_str(), old));  // the folder's one look of the session
  const std::string dead = DeadWritersTemp();
  dir_.Write(dead, "[Core]\r\nSco");
  EXPECT_TRUE(FileReplace(path.c_str(), old));
  EXPECT_TRUE(std::filesystem::exists(dir_.PathOf(dead)));
  {
    const ScopedFileSizeLimit limit(64);
    EXPECT_FALSE(
        PrivateProfileWrite("Core", "Comments", std::string(100, 'x').c_str(), path.c_str()));
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.PathOf(dead)));
  EXPECT_EQ(Read(path), old);
}

// The value that the value writes below give key f<n>.
std::string KilledWritersValue(unsigned n) {
  std::string value = "value ";
  value.append(n % 50, 'x');
  value += '.';
  return value;
}

// Whether `text` is a whole output file of the value writes below: every line complete,
// every value one that a write gave whole.
bool WholeValues(const std::string& text) {
  if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) return false;
  if (text.find('\0') != std::string::npos) return false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.back() != '\r') return false;
    line.pop_back();
    if (line == "[Core]" || line == "[Core_Vendor]" || line == "Score=1") continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return false;
    const std::string value = line.substr(equals + 1);
    if (value !=
        KilledWritersValue(static_cast<unsigned>(std::stoul(line.substr(1, equals - 1))))) {
      return false;
    }
  }
  return true;
}

// Value writes killed at any moment: the file is the old one or the new one, whole.
TEST_F(FileFaultTest, AValueWriteKilledInMidWriteLeavesAWholeFile) {
  const std::string path = dir_.PathOf("RESULT.INI");
  dir_.Write("RESULT.INI", "[Core]\r\nScore=1\r\n");
  std::srand(7);
  for (int kill = 0; kill < 30; ++kill) {
    const pid_t writer = fork();
    if (writer == 0) {
      for (unsigned i = 0;; ++i) {
        std::string key = std::to_string(i % 40);
        key.insert(key.begin(), 'f');
        const std::string value = KilledWritersValue(i % 40);
        PrivateProfileWrite("Core_Vendor", key.c_str(), value.c_str(), path.c_str());
      }
    }
    ASSERT_GT(writer, 0);
    ::usleep(static_cast<useconds_t>(2000 + std::rand() % 20000));
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    EXPECT_TRUE(WholeValues(Read(path))) << "after kill " << kill << ":\n" << Read(path);
  }
}

}  // namespace
}  // namespace qv::platform
