// Two processes writing one output file, and two appending to one journal, at the same
// time (this program also runs under Wine): neither loses the other's writes. The second
// writer is this program again, started for its one disabled test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/platform.h"
#include "store/cmi_store.h"
#include "store/session_state.h"
#include "support/scoped_windows_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr int kWrites = 200;
// Every so many values a writer also replaces a section of its own.
constexpr int kSectionEvery = 20;
constexpr char kWriterVariable[] = "QV_TEST_SECOND_WRITER";

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Pause() {
#if defined(_WIN32)
  ::Sleep(1);
#else
  ::usleep(1000);
#endif
}

// Waits until `path` exists; false after about 60 s.
bool AwaitFile(const fs::path& path) {
  for (int i = 0; i < 60000; ++i) {
    if (fs::exists(path)) return true;
    Pause();
  }
  return false;
}

// What one writer does: `kWrites` values (or journal records) of its own tag, once the
// other writer is ready too. The number of writes that failed.
int Write(const std::string& mode, const fs::path& file, const std::string& tag) {
  const fs::path folder = file.parent_path();
  std::ofstream(folder / ("ready-" + tag)) << "";
  if (!AwaitFile(folder / "go")) return kWrites;
  int failed = 0;
  for (int i = 0; i < kWrites; ++i) {
    const std::string key = tag + std::to_string(i);
    if (mode == "journal") {
      const std::string record = "\"" + key + "\",\"record of " + key + "\"\r\n";
      if (!platform::FileAppend(file.string().c_str(), record)) ++failed;
      continue;
    }
    SetLastError(0);
    ProfileSet(file.string().c_str(), "Core", key.c_str(), ("value of " + key).c_str());
    if (i % kSectionEvery == 0) {
      ProfileSetSection(file.string().c_str(), ("Section_" + tag).c_str(), key.c_str());
    }
    if (Session().last_error != 0) ++failed;
  }
  return failed;
}

// The second writer, started as this program running only this test.
TEST(SecondWriter, DISABLED_Writes) {
  const char* job = std::getenv(kWriterVariable);
  ASSERT_NE(job, nullptr);
  const std::string text = job;
  const size_t bar = text.find('|');
  ASSERT_NE(bar, std::string::npos);
  ResetSessionState();
  EXPECT_EQ(Write(text.substr(0, bar), text.substr(bar + 1), "B"), 0);
}

// Starts the second writer; Finish waits for it and gives whether it wrote everything.
class SecondWriter {
 public:
  SecondWriter(const std::string& mode, const fs::path& file) {
    const std::string job = mode + "|" + file.string();
#if defined(_WIN32)
    ::SetEnvironmentVariableA(kWriterVariable, job.c_str());
    char program[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, program, sizeof program);
    std::string command = "\"" + std::string(program, length) +
                          "\" --gtest_filter=SecondWriter.DISABLED_Writes "
                          "--gtest_also_run_disabled_tests";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    started_ = ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &process_) != FALSE;
    ::SetEnvironmentVariableA(kWriterVariable, nullptr);
#else
    child_ = ::fork();
    if (child_ == 0) {
      ResetSessionState();
      ::_exit(Write(mode, file, "B") == 0 ? 0 : 1);
    }
    started_ = child_ > 0;
#endif
  }
  bool started() const { return started_; }
  bool Finish() {
    if (!started_) return false;
#if defined(_WIN32)
    ::WaitForSingleObject(process_.hProcess, INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess(process_.hProcess, &code);
    ::CloseHandle(process_.hProcess);
    ::CloseHandle(process_.hThread);
    return code == 0;
#else
    int status = 0;
    return ::waitpid(child_, &status, 0) == child_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
  }

 private:
  bool started_ = false;
#if defined(_WIN32)
  PROCESS_INFORMATION process_{};
#else
  pid_t child_ = -1;
#endif
};

class TwoWritersTest : public testing::TestWithParam<const char*> {
 protected:
  TwoWritersTest() { ResetSessionState(); }
  ~TwoWritersTest() override { ResetSessionState(); }

  test_support::ScopedWindowsDir dir_;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST_P(TwoWritersTest, NeitherLosesTheOthersWrites) {
  const std::string mode = GetParam();
  const fs::path folder = dir_.path() / ("qvwriters-" + mode);
  fs::create_directory(folder);
  const fs::path file = folder / (mode == "journal" ? "ITEMS.CSV" : "RESULT.INI");
  if (mode == "journal") {
    std::ofstream(file, std::ios::binary) << "\"key\",\"record\"\r\n";
  } else if (mode == "values") {
    std::ofstream(file, std::ios::binary) << "[Core]\r\nScore=1\r\n";
  }  // "new_file": the file is made by whichever writer comes first
  SecondWriter second(mode, file);
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(AwaitFile(folder / "ready-B"));
  std::ofstream(folder / "go") << "";
  const int failed = Write(mode, file, "A");
  EXPECT_TRUE(second.Finish());
  EXPECT_EQ(failed, 0);
  const std::string text = Read(file);
  size_t kept = 0;
  for (const char* tag : {"A", "B"}) {
    for (int i = 0; i < kWrites; ++i) {
      const std::string key = tag + std::to_string(i);
      const std::string line = mode == "journal" ? "\"" + key + "\",\"record of " + key + "\"\r\n"
                                                 : "\r\n" + key + "=value of " + key + "\r\n";
      kept += Count(text, line) == 1 ? 1 : 0;
    }
    if (mode != "journal") {
      EXPECT_NE(text.find("[Section_" + std::string(tag) + "]"), std::string::npos) << tag;
    }
  }
  EXPECT_EQ(kept, 2u * kWrites);
  if (mode == "journal") {
    EXPECT_EQ(Count(text, "\r\n"), 2u * kWrites + 1);
  }
  std::error_code ec;
  fs::remove_all(folder, ec);
}

INSTANTIATE_TEST_SUITE_P(All, TwoWritersTest, testing::Values("values", "new_file", "journal"),
                         [](const auto& info) { return std::string(info.param); });

// An append that finds the journal held by another writer waits for it, and past the
// limit fails with the journal as it was.
TEST(JournalWaitTest, AnAppendWaitsForTheWriterThatHoldsTheJournalThenFails) {
  test_support::ScopedWindowsDir dir;
  const fs::path file = dir.path() / "ITEMS.CSV";
  const std::string header = "\"key\",\"record\"\r\n";
  std::ofstream(file, std::ios::binary) << header;
#if defined(_WIN32)
  // Another writer's append holds the file open for no other writer.
  HANDLE other = ::CreateFileA(file.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  const auto release = [&] { ::CloseHandle(other); };
#else
  // Another writer's append holds the journal's lock.
  const int other = ::open(file.string().c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(other, 0);
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = off_t{1} << 62;
  range.l_len = 1;
  ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &range), 0);
  const auto release = [&] { ::close(other); };
#endif
  platform::test::SetWaitLimitMs(100);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(platform::FileAppend(file.string().c_str(), "\"A1\",\"x\"\r\n"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90));
  EXPECT_EQ(Read(file), header);
  release();
  EXPECT_TRUE(platform::FileAppend(file.string().c_str(), "\"A1\",\"x\"\r\n"));
  platform::test::SetWaitLimitMs(0);
  EXPECT_EQ(Read(file), header + "\"A1\",\"x\"\r\n");
}

}  // namespace
}  // namespace qv
