// How the plug-in's costs grow with what a lesson has done: the interactions journal
// (Web and LAN) and custom fields of new keys against the number of calls, lookups in
// PARAM.CMI against its size (the key in its first and in its last line), and memory
// handles that grow by a little at a time. The time of one whole run of N calls is
// measured, so a cost per call that grows with N shows as time(2N) / time(N) above 2.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "lesson/core_fields.h"
#include "lesson/interactions.h"
#include "platform/platform.h"
#include "script/session.h"
#include "store/file_set.h"
#include "store/ini_text.h"
#include "store/mem_handle.h"
#include "store/session_state.h"
#include "store/session_testing.h"

// Opens of PARAM.CMI, counted by wrapping the C library's open for this program.
namespace {
std::atomic<int64_t> g_param_opens{0};
}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  using OpenFunction = int (*)(const char*, int, ...);
  static const auto real_open = reinterpret_cast<OpenFunction>(dlsym(RTLD_NEXT, "open"));
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  const size_t length = std::strlen(path);
  if (length >= 9 && std::strcmp(path + length - 9, "PARAM.CMI") == 0) ++g_param_opens;
  return real_open(path, flags, mode);
}

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kSmallRun = 1000;
constexpr int64_t kRun = 10000;
constexpr int64_t kLongRun = 20000;
constexpr int64_t kKiB = 1024;

const InteractionFields kFields = {"12/05/98", "10:15:00", "Q1", "OBJ1", "C",
                                   "a",        "b",        "W",  "1",    "00:00:05"};

// A Windows directory of the benchmark's own, named by WINDIR.
class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (fs::temp_directory_path() / "qvbench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    ::setenv("WINDIR", path_.c_str(), 1);
  }
  ~BenchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  std::string File(const char* name) const { return (fs::path(path_) / name).string(); }

 private:
  std::string path_;
};

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A PARAM.CMI of about `bytes` bytes: the core section, a long Core_Lesson, and the
// objectives of a long course; its first line of data is Student_ID of Core, its last
// the score of the last objective.
std::string ParamText(int64_t bytes, std::string* last_key) {
  std::string text =
      "[Core]\r\nStudent_ID=S7\r\nStudent_Name=Lee, Ann\r\nLesson_Location=\r\n"
      "Lesson_Status=N,A\r\nScore=\r\nTime=00:00:00\r\n[Evaluation]\r\nCourse_ID=C101\r\n"
      "Interactions_File=ITEMS.DAT\r\n[Core_Lesson]\r\n";
  const int64_t lesson_bytes = bytes / 2;
  for (int line = 0; static_cast<int64_t>(text.size()) < lesson_bytes; ++line) {
    text += "page " + std::to_string(line) + " seen; notes kept for the next visit\r\n";
  }
  text += "[Objectives_Status]\r\n";
  int objective = 1;
  for (; static_cast<int64_t>(text.size()) < bytes - 40; ++objective) {
    const std::string n = std::to_string(objective);
    text += "J_ID." + n + "=OBJ-" + n + "\r\nJ_Status." + n + "=passed\r\n";
  }
  *last_key = "J_Score." + std::to_string(objective);
  text += *last_key + "=90\r\n";
  return text;
}

void StartLan(const BenchDir& dir, int64_t param_bytes, std::string* last_key = nullptr) {
  std::string key;
  Write(dir.File("PARAM.CMI"), ParamText(param_bytes, last_key != nullptr ? last_key : &key));
  ResetSessionState();
  SessionForTests().host_window = 1;  // a running session: the bodies start none
  SetSessionMode(&kLanMode);
}

void StartWeb() {
  ResetSessionState();
  SessionForTests().host_window = 1;
  SetSessionMode(&kWebMode);
  SessionForTests().input_document = MemFromText(
      "\r\n[Core]\r\nStudent_ID=S7\r\nStudent_Name=Lee, Ann\r\n[Evaluation]\r\nCourse_ID=C101");
  SetWebFilePaths();
}

// ---- The journal -------------------------------------------------------------------

// `call` (given its number) range(0) times in each iteration, each iteration a
// Web session of its own, whose end is not timed.
template <typename Call>
void TimeWebSessions(benchmark::State& state, Call call) {
  for (auto _ : state) {
    StartWeb();
    for (int64_t n = 0; n < state.range(0); ++n) call(n);
    benchmark::DoNotOptimize(Session().interactions_document);
    benchmark::DoNotOptimize(Session().output_document);
    state.PauseTiming();
    ResetSessionState();
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
}

void BM_WebJournal(benchmark::State& state) {
  TimeWebSessions(state, [](int64_t) { AppendInteraction(kFields, ""); });
}
BENCHMARK(BM_WebJournal)
    ->Arg(kSmallRun)
    ->Arg(kRun)
    ->Arg(kLongRun)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_LanJournal(benchmark::State& state) {
  const BenchDir dir;
  const int64_t opens_before = g_param_opens;
  int64_t records = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    fs::remove(dir.File("ITEMS.DAT"), ignored);
    StartLan(dir, 4 * kKiB);
    state.ResumeTiming();
    for (int64_t n = 0; n < state.range(0); ++n) AppendInteraction(kFields, "");
    records += state.range(0);
  }
  state.counters["param_reads_per_record"] =
      static_cast<double>(g_param_opens - opens_before) / static_cast<double>(records);
  state.SetComplexityN(state.range(0));
  ResetSessionState();
}
BENCHMARK(BM_LanJournal)
    ->Arg(kSmallRun)
    ->Arg(kRun)
    ->Arg(kLongRun)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// ---- Custom fields of new keys (Web) ------------------------------------------------

void BM_WebCustomFields(benchmark::State& state) {
  TimeWebSessions(state, [](int64_t n) {
    const std::string field = "field_" + std::to_string(n);
    QVSetCustomField("Core_Vendor", field.c_str(), "value");
  });
}
BENCHMARK(BM_WebCustomFields)
    ->Arg(kSmallRun)
    ->Arg(kRun)
    ->Arg(kLongRun)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// ---- Value writes of the output file (LAN) -----------------------------------------

// The numbers of custom fields of the output file in the LAN write cases, and how many
// fields the Wine side's file of each holds (the same files).
constexpr int64_t kFieldCounts[] = {250, 1000, 4000, 8000};

// An output file of `fields` custom fields in [Core_Vendor], each "value 0".
std::string FieldsText(int64_t fields) {
  std::string text = "[Core]\r\nLesson_Location=page 4\r\nScore=80\r\n[Core_Vendor]\r\n";
  for (int64_t n = 0; n < fields; ++n) text += "field_" + std::to_string(n) + "=value 0\r\n";
  return text;
}

// A LAN session whose PARAM.CMI names RESULT.INI (holding `output`) as its output file.
void StartLanWrites(const BenchDir& dir, const std::string& output) {
  Write(dir.File("PARAM.CMI"),
        "[Core]\r\nStudent_ID=S7\r\nStudent_Name=Lee, Ann\r\nOutput_file=RESULT.INI\r\n"
        "[Evaluation]\r\nCourse_ID=C101\r\n");
  Write(dir.File("RESULT.INI"), output);
  ResetSessionState();
  SessionForTests().host_window = 1;
  SetSessionMode(&kLanMode);
}

// The value that the k-th write of field k % fields sets: never the one it holds, so
// that a writer that skips an unchanged value (Wine's) writes each time too.
std::string FieldValue(int64_t k, int64_t fields) {
  return (k / fields) % 2 == 0 ? "value 1" : "value 2";
}

// One QVSetCustomField of an existing field in an output file of range(0) fields: the
// file is read, edited, written beside itself, flushed and moved over the old one.
void BM_LanCustomField(benchmark::State& state) {
  const BenchDir dir;
  const int64_t fields = state.range(0);
  StartLanWrites(dir, FieldsText(fields));
  int64_t k = 0;
  for (auto _ : state) {
    const std::string field = "field_" + std::to_string(k % fields);
    QVSetCustomField("Core_Vendor", field.c_str(), FieldValue(k, fields).c_str());
    ++k;
  }
  if (Session().last_error != 0) state.SkipWithError("a write failed");
  ResetSessionState();
}
BENCHMARK(BM_LanCustomField)
    ->Arg(kFieldCounts[0])
    ->Arg(kFieldCounts[1])
    ->Arg(kFieldCounts[2])
    ->Arg(kFieldCounts[3])
    ->Unit(benchmark::kMicrosecond);

// A session of 300 value writes to an output file in a folder that holds range(0) other
// output files (one per student, as a shared LAN folder does). The session start lets the
// folder be looked at once for temporary files that dead writers left.
constexpr int kSessionWrites = 300;

void BM_LanValueWritesBeside(benchmark::State& state) {
  const BenchDir dir;
  for (int64_t n = 0; n < state.range(0); ++n) {
    Write(dir.File(("S" + std::to_string(n) + ".INI").c_str()), "[Core]\r\nScore=1\r\n");
  }
  StartLanWrites(dir, "[Core]\r\nLesson_Location=page 4\r\nScore=80\r\n");
  for (auto _ : state) {
    platform::RescanTempFolders();
    for (int n = 0; n < kSessionWrites; ++n) QVSetScore(n % 100);
  }
  if (Session().last_error != 0) state.SkipWithError("a write failed");
  ResetSessionState();
}
BENCHMARK(BM_LanValueWritesBeside)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond);

// ---- Lookups in PARAM.CMI (LAN) ----------------------------------------------------

// range(0): the file's size; range(1): 0 for the key in the first line, 1 for the last.
void BM_LanLookup(benchmark::State& state) {
  const BenchDir dir;
  std::string last_key;
  StartLan(dir, state.range(0), &last_key);
  const bool last = state.range(1) != 0;
  const char* section = last ? "Objectives_Status" : "Core";
  const char* key = last ? last_key.c_str() : "Student_ID";
  for (auto _ : state) {
    UniqueMem value(CmiGetValue(section, key));
    if (value.str().empty()) state.SkipWithError("the key was not found");
  }
  state.SetComplexityN(state.range(0));
  ResetSessionState();
}
BENCHMARK(BM_LanLookup)
    ->ArgsProduct({{4 * kKiB, 64 * kKiB, 128 * kKiB, 1024 * kKiB, 4096 * kKiB, 8192 * kKiB},
                   {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The read of the whole file alone, the floor under a lookup.
void BM_FileRead(benchmark::State& state) {
  const BenchDir dir;
  std::string last_key;
  Write(dir.File("PARAM.CMI"), ParamText(state.range(0), &last_key));
  const std::string path = dir.File("PARAM.CMI");
  std::string text;
  for (auto _ : state) {
    platform::FileReadAll(path.c_str(), text);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FileRead)
    ->Arg(4 * kKiB)
    ->Arg(64 * kKiB)
    ->Arg(1024 * kKiB)
    ->Unit(benchmark::kMicrosecond);

// A buffer of `size` bytes at an address aligned to a cache line, kept by the caller.
struct AlignedBuffer {
  explicit AlignedBuffer(size_t size)
      : bytes(static_cast<char*>(std::aligned_alloc(64, (size + 63) / 64 * 64))) {}
  ~AlignedBuffer() { std::free(bytes); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  char* bytes;
};

// The read of the whole file and one look at each of its bytes (a search for a byte that
// it does not hold): the least that a lookup of a late key can cost, since every line of
// the file may be a section's header and lines are only found by their breaks. The file
// is read as a plain program reads it, with open, fstat and read into a buffer kept from
// call to call at an aligned address (the fastest place for the kernel's copy), so that
// the floor owes nothing to the plug-in's own file reading.
void BM_FileReadAndScan(benchmark::State& state) {
  const BenchDir dir;
  std::string last_key;
  Write(dir.File("PARAM.CMI"), ParamText(state.range(0), &last_key));
  const std::string path = dir.File("PARAM.CMI");
  const AlignedBuffer buffer(static_cast<size_t>(state.range(0)) + 1);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
      state.SkipWithError("the file cannot be read");
      break;
    }
    size_t used = 0;
    for (ssize_t n = 0;
         (n = ::read(fd, buffer.bytes + used, static_cast<size_t>(info.st_size) + 1 - used)) > 0;) {
      used += static_cast<size_t>(n);
    }
    ::close(fd);
    benchmark::DoNotOptimize(std::memchr(buffer.bytes, '\x01', used));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FileReadAndScan)
    ->Arg(4 * kKiB)
    ->Arg(64 * kKiB)
    ->Arg(128 * kKiB)
    ->Arg(1024 * kKiB)
    ->Arg(4096 * kKiB)
    ->Arg(8192 * kKiB)
    ->Unit(benchmark::kMicrosecond);

// ---- Memory handles that grow ------------------------------------------------------

void BM_HandleGrowth(benchmark::State& state) {
  const std::string piece(100, 'x');
  for (auto _ : state) {
    MemHandle handle = MemAlloc(1);
    uint32_t length = 0;
    for (int64_t n = 0; n < state.range(0); ++n) {
      MemHandle grown = MemResize(handle, length + static_cast<uint32_t>(piece.size()) + 1);
      if (grown == nullptr) break;
      handle = grown;
      std::memcpy(MemLock(handle) + length, piece.data(), piece.size());
      MemUnlock(handle);
      length += static_cast<uint32_t>(piece.size());
    }
    MemFree(handle);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HandleGrowth)
    ->Arg(kSmallRun)
    ->Arg(kRun)
    ->Arg(kLongRun)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

}  // namespace
}  // namespace qv

// growth_bench --write-param-files DIR writes the PARAM.CMI files of BM_LanLookup as
// DIR/param-SIZE.cmi, with the last key's name in DIR/param-SIZE.key, and the output files
// of BM_LanCustomField as DIR/fields-N.ini, for the Wine side of the comparison; otherwise
// it runs the benchmarks.
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-param-files") == 0) {
    for (const int64_t size : {4 * qv::kKiB, 64 * qv::kKiB, 1024 * qv::kKiB}) {
      std::string last_key;
      const std::string base = std::string(argv[2]) + "/param-" + std::to_string(size);
      qv::Write(base + ".cmi", qv::ParamText(size, &last_key));
      qv::Write(base + ".key", last_key);
    }
    for (const int64_t fields : qv::kFieldCounts) {
      qv::Write(std::string(argv[2]) + "/fields-" + std::to_string(fields) + ".ini",
                qv::FieldsText(fields));
    }
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
