// The plug-in through the qvhost program, against the qvcmi program on the loopback
// address: how a long lesson's run grows (its journal, Web and LAN, and custom fields of
// new keys), and a lesson of many QVFlush set against a plain libcurl client that sends
// the same POST bodies over one kept-alive connection, as a program of its own.
//
// Every program runs with a time limit. The programs are given by the build:
// QVHOST_PROGRAM, QVCMI_PROGRAM and QVINT_PLUGIN.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int64_t kRun = 10000;
constexpr int64_t kLongRun = 20000;
// Enough flushes that their cost is well above what the start of a process costs, and
// above the noise of its CPU time, which the comparison takes off.
constexpr int kFlushes = 1000;
constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kPollStep = std::chrono::milliseconds(2);
constexpr char kListening[] = "qvcmi listening on ";
constexpr char kStudent[] = "S1042";
constexpr char kLesson[] = "L-BENCH";
constexpr char kRecord[] =
    "QVAddInteraction(\"12/05/98\", \"10:15:00\", \"Q1\", \"OBJ1\", \"C\", \"a\", \"b\", \"W\", "
    "\"1\", \"00:00:05\")\n";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Runs a program to its end with its output in `out`; its exit status, -1 when it could
// not start. Proxies are left out of its environment, so POSTs go straight to loopback.
// With `cpu_seconds`, the CPU time (user and system) that the program used is put there.
int Run(const std::vector<std::string>& argv, const fs::path& out, pid_t* started = nullptr,
        double* cpu_seconds = nullptr) {
  std::vector<std::string> env_texts;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view pair(*entry);
    if (pair.find("proxy=") != std::string_view::npos ||
        pair.find("PROXY=") != std::string_view::npos || pair.starts_with("WINDIR=")) {
      continue;
    }
    env_texts.emplace_back(pair);
  }
  std::vector<char*> env;
  for (std::string& text : env_texts) env.push_back(text.data());
  env.push_back(nullptr);
  std::vector<std::string> arg_texts(argv);
  std::vector<char*> args;
  for (std::string& text : arg_texts) args.push_back(text.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  if (started != nullptr) {
    *started = child;
    return 0;
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) < 0) return -1;
  if (cpu_seconds != nullptr) {
    *cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A fresh directory, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qvbench-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// `qvcmi serve` on a fresh database, with one student and one lesson.
class Cmi {
 public:
  Cmi() {
    const std::string db = (dir_.path() / "bench.db").string();
    db_ = db;
    const fs::path out = dir_.path() / "setup.out";
    Run({QVCMI_PROGRAM, "add-student", kStudent, "--name", "Lee, Ann", "--db", db}, out);
    Run({QVCMI_PROGRAM, "add-lesson", kLesson, "--course", "C-101", "--db", db}, out);
    const fs::path serve_out = dir_.path() / "serve.out";
    if (Run({QVCMI_PROGRAM, "serve", "--db", db, "--listen", "127.0.0.1:0"}, serve_out, &pid_) !=
        0) {
      pid_ = -1;
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = ReadFile(serve_out);
      const size_t at = text.find(kListening);
      const size_t end = at == std::string::npos ? at : text.find('\n', at);
      if (end != std::string::npos) {
        url_ = text.substr(at + std::strlen(kListening), end - at - std::strlen(kListening));
        return;
      }
      std::this_thread::sleep_for(kPollStep);
    }
  }
  ~Cmi() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Cmi(const Cmi&) = delete;
  Cmi& operator=(const Cmi&) = delete;

  bool ok() const { return !url_.empty(); }
  pid_t pid() const { return pid_; }

  // The interactions that the CMI system holds for the student and lesson.
  int64_t StoredInteractions() const {
    const fs::path out = dir_.path() / "show.out";
    if (Run({QVCMI_PROGRAM, "show", kStudent, kLesson, "--db", db_}, out) != 0) return -1;
    const std::string text = ReadFile(out);
    const size_t at = text.find("interactions: ");
    return at == std::string::npos ? -1
                                   : std::stoll(text.substr(at + std::strlen("interactions: ")));
  }
  const std::string& url() const { return url_; }

  // A new session's launch URL.
  std::string Launch() const {
    const fs::path out = dir_.path() / "launch.out";
    if (Run({QVCMI_PROGRAM, "launch", kStudent, kLesson, "--server-url", url_, "--db", db_}, out) !=
        0) {
      return {};
    }
    // The URL is the output's one line that is not a note (a note says that the
    // student's earlier session is still open).
    const std::string text = ReadFile(out);
    const size_t at = text.find("http://");
    if (at == std::string::npos) return {};
    std::string url = text.substr(at, text.find_first_of("\r\n", at) - at);
    return url;
  }

 private:
  TempDir dir_;
  std::string db_;
  std::string url_;
  pid_t pid_ = -1;
};

Cmi& Server() {
  static Cmi cmi;
  return cmi;
}

// The server's peak resident memory so far, in KiB (-1 when it cannot be read).
double ServerPeakKib() {
  const std::string status = ReadFile("/proc/" + std::to_string(Server().pid()) + "/status");
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::stod(status.substr(at + std::strlen("VmHWM:")));
}

// The peak after the first long lesson, against which the peak after all of them is set.
double g_peak_after_first_long_lesson = -1;

// The value of AICC_SID in a launch URL.
std::string SessionOf(const std::string& launch) {
  const size_t at = launch.find("AICC_SID=");
  if (at == std::string::npos) return {};
  const size_t begin = at + std::strlen("AICC_SID=");
  return launch.substr(begin, launch.find('&', begin) - begin);
}

// Runs the script through qvhost; false (and the benchmark stopped) when it fails.
// With `cpu_seconds`, the CPU time that qvhost used is put there.
bool RunLesson(benchmark::State& state, const fs::path& script, const std::string& launch,
               const fs::path& windir, const fs::path& transcript = {},
               double* cpu_seconds = nullptr) {
  std::vector<std::string> argv = {QVHOST_PROGRAM, "run",      script.string(), "--plugin",
                                   QVINT_PLUGIN,   "--windir", windir.string()};
  if (!launch.empty()) argv.insert(argv.end(), {"--launch", launch});
  if (!transcript.empty()) argv.insert(argv.end(), {"--transcript", transcript.string()});
  const fs::path out = windir / "qvhost.out";
  const int status = Run(argv, out, nullptr, cpu_seconds);
  if (status != 0) {
    state.SkipWithError(("qvhost failed: " + ReadFile(out).substr(0, 400)).c_str());
    return false;
  }
  return true;
}

std::string WebScript(const std::string& body) {
  return "expect QVInitialize() == 1\n" + body + "expect QVFinish() == 1\n";
}

std::string Repeat(const std::string& line, int64_t count) {
  std::string text;
  text.reserve(line.size() * static_cast<size_t>(count));
  for (int64_t n = 0; n < count; ++n) text += line;
  return text;
}

// ---- Growth through qvhost ---------------------------------------------------------

void RunWebGrowth(benchmark::State& state, const std::string& script_text, bool note_peak = false) {
  if (!Server().ok()) {
    state.SkipWithError("qvcmi did not start");
    return;
  }
  const TempDir dir;
  const fs::path script = dir.path() / "lesson.qvs";
  WriteFile(script, script_text);
  for (auto _ : state) {
    state.PauseTiming();
    const std::string launch = Server().Launch();
    state.ResumeTiming();
    if (!RunLesson(state, script, launch, dir.path())) break;
    if (note_peak && g_peak_after_first_long_lesson < 0) {
      g_peak_after_first_long_lesson = ServerPeakKib();
    }
  }
  state.SetComplexityN(state.range(0));
}

void BM_QvhostWebJournal(benchmark::State& state) {
  const int64_t before = Server().StoredInteractions();
  RunWebGrowth(state, WebScript(Repeat(kRecord, state.range(0))), state.range(0) == kLongRun);
  // Every record of every run reached the server whole, in its one PutInteractions.
  state.counters["stored_per_run"] = static_cast<double>(Server().StoredInteractions() - before) /
                                     static_cast<double>(state.iterations());
}
BENCHMARK(BM_QvhostWebJournal)
    ->Arg(kRun)
    ->Arg(kLongRun)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_QvhostWebCustomFields(benchmark::State& state) {
  std::string body;
  for (int64_t n = 0; n < state.range(0); ++n) {
    body += "QVSetCustomField(\"Core_Vendor\", \"field_" + std::to_string(n) + "\", \"value\")\n";
  }
  RunWebGrowth(state, WebScript(body));
}
BENCHMARK(BM_QvhostWebCustomFields)
    ->Arg(kRun)
    ->Arg(kLongRun)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_QvhostLanJournal(benchmark::State& state) {
  const TempDir dir;
  WriteFile(dir.path() / "PARAM.CMI",
            "[Core]\r\nStudent_ID=S7\r\nStudent_Name=Lee, Ann\r\nLesson_Status=N,A\r\n"
            "[Evaluation]\r\nCourse_ID=C101\r\nInteractions_File=ITEMS.DAT\r\n");
  const fs::path script = dir.path() / "lesson.qvs";
  WriteFile(script, Repeat(kRecord, state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    fs::remove(dir.path() / "ITEMS.DAT", ignored);
    state.ResumeTiming();
    if (!RunLesson(state, script, "", dir.path())) break;
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_QvhostLanJournal)
    ->Arg(kRun)
    ->Arg(kLongRun)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// ---- Many flushes: qvhost against a plain libcurl replay ---------------------------

// A text of the transcript's JSON string that begins at `at` (its opening quote).
std::string JsonText(const std::string& line, size_t at) {
  std::string out;
  for (size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] != '\\') {
      out += line[i];
      continue;
    }
    const char c = line[++i];
    switch (c) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u':
        out += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
        i += 4;
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

// The bodies of the POSTs of a transcript, in order.
std::vector<std::string> PostBodies(const fs::path& transcript) {
  std::vector<std::string> bodies;
  std::istringstream lines(ReadFile(transcript));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"event\":\"post\"") == std::string::npos) continue;
    const size_t at = line.find("\"body\":");
    if (at != std::string::npos) bodies.push_back(JsonText(line, at + std::strlen("\"body\":")));
  }
  return bodies;
}

std::string FlushScript() {
  std::string body;
  for (int n = 0; n < kFlushes; ++n) {
    body += "QVSetLocation(\"page " + std::to_string(n) + "\")\nexpect QVFlush() == 1\n";
  }
  return WebScript(body);
}

// A recorded lesson: its script, and the POST bodies of a run with their session id.
struct RecordedLesson {
  fs::path script;
  std::vector<std::string> bodies;
  std::string session;
};

bool Record(benchmark::State& state, const fs::path& dir, const std::string& name,
            const std::string& text, RecordedLesson* out) {
  out->script = dir / (name + ".qvs");
  WriteFile(out->script, text);
  const fs::path transcript = dir / (name + ".jsonl");
  const std::string launch = Server().Launch();
  if (!RunLesson(state, out->script, launch, dir, transcript)) return false;
  out->bodies = PostBodies(transcript);
  out->session = SessionOf(launch);
  return !out->bodies.empty();
}

// The middle value (the mean of the two middle ones for an even count).
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t half = values.size() / 2;
  return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What one run of a lesson or of its replay cost: its wall time and the CPU time that
// the client's process used, in seconds; -1 when it failed.
struct Cost {
  double wall = -1;
  double cpu = -1;
};

// The lesson through qvhost in a session of its own.
Cost TimeLesson(benchmark::State& state, const RecordedLesson& lesson, const fs::path& dir) {
  const std::string launch = Server().Launch();
  const auto start = std::chrono::steady_clock::now();
  Cost cost;
  if (!RunLesson(state, lesson.script, launch, dir, {}, &cost.cpu)) return {};
  cost.wall = SecondsSince(start);
  return cost;
}

// The lesson's bodies replayed by this program as a plain client (`--replay FILE URL`) in
// a session of its own.
Cost TimeReplay(benchmark::State& state, const RecordedLesson& lesson, const fs::path& dir) {
  char self[4096] = {};
  if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return {};
  const std::string session = SessionOf(Server().Launch());
  std::string file;
  for (std::string body : lesson.bodies) {
    for (size_t at = body.find(lesson.session); at != std::string::npos;
         at = body.find(lesson.session, at + session.size())) {
      body.replace(at, lesson.session.size(), session);
    }
    file += std::to_string(body.size()) + "\n" + body;
  }
  WriteFile(dir / "bodies", file);
  const auto start = std::chrono::steady_clock::now();
  Cost cost;
  const int status = Run({self, "--replay", (dir / "bodies").string(), Server().url()},
                         dir / "replay.out", nullptr, &cost.cpu);
  if (status != 0) {
    state.SkipWithError(("the replay failed: " + ReadFile(dir / "replay.out")).c_str());
    return {};
  }
  cost.wall = SecondsSince(start);
  return cost;
}

// A Web lesson of many QVFlush through qvhost against its POST bodies sent by a plain
// libcurl client over one kept-alive connection, run in turns. Each side's cost of the
// flushes is its cost for the lesson less its cost for the same lesson without them
// (start, GetParam, QVFinish), so that starting a program is not counted. The time
// measured is qvhost's; the counter "ratio" is qvhost's wall time of the flushes over the
// replay's, "cpu_ratio" the same of the CPU time that each client's process used (the
// server's is the same for both, and the wall time of a flush is mostly the round trip),
// the median of the turns' ratios.
void BM_QvhostFlushesAgainstReplay(benchmark::State& state) {
  if (!Server().ok()) {
    state.SkipWithError("qvcmi did not start");
    return;
  }
  const TempDir dir;
  RecordedLesson flushes;
  RecordedLesson bare;
  if (!Record(state, dir.path(), "flushes", FlushScript(), &flushes) ||
      !Record(state, dir.path(), "bare", WebScript(""), &bare)) {
    return;
  }
  Cost qvhost{0, 0};
  Cost replay{0, 0};
  // Each turn's CPU times, for the medians below.
  std::vector<double> lesson_cpu;
  std::vector<double> lesson_bare_cpu;
  std::vector<double> replayed_cpu;
  std::vector<double> replayed_bare_cpu;
  bool qvhost_first = true;
  for (auto _ : state) {
    // The two sides take turns at going first, so that neither always runs on a machine
    // that the other has just warmed or left busy.
    Cost lesson;
    Cost lesson_bare;
    Cost replayed;
    Cost replayed_bare;
    if (qvhost_first) {
      lesson = TimeLesson(state, flushes, dir.path());
      lesson_bare = TimeLesson(state, bare, dir.path());
    }
    replayed = TimeReplay(state, flushes, dir.path());
    replayed_bare = TimeReplay(state, bare, dir.path());
    if (!qvhost_first) {
      lesson = TimeLesson(state, flushes, dir.path());
      lesson_bare = TimeLesson(state, bare, dir.path());
    }
    qvhost_first = !qvhost_first;
    if (lesson.wall < 0 || lesson_bare.wall < 0 || replayed.wall < 0 || replayed_bare.wall < 0) {
      break;
    }
    state.SetIterationTime(lesson.wall);
    qvhost.wall += lesson.wall - lesson_bare.wall;
    qvhost.cpu += lesson.cpu - lesson_bare.cpu;
    replay.wall += replayed.wall - replayed_bare.wall;
    replay.cpu += replayed.cpu - replayed_bare.cpu;
    lesson_cpu.push_back(lesson.cpu);
    lesson_bare_cpu.push_back(lesson_bare.cpu);
    replayed_cpu.push_back(replayed.cpu);
    replayed_bare_cpu.push_back(replayed_bare.cpu);
  }
  if (lesson_cpu.empty()) return;
  // The CPU time of a process on this shared machine varies from run to run with what
  // else runs beside it, by more than the goal's margin. Each turn's pair is compared
  // (each side's flushes less the median of its runs without them), and the median of
  // those ratios counts, so that a run that met a busy moment does not decide it.
  const double lesson_start = Median(lesson_bare_cpu);
  const double replay_start = Median(replayed_bare_cpu);
  std::vector<double> pair_ratios;
  for (size_t n = 0; n < lesson_cpu.size(); ++n) {
    const double theirs = replayed_cpu[n] - replay_start;
    if (theirs > 0) pair_ratios.push_back((lesson_cpu[n] - lesson_start) / theirs);
  }
  state.counters["posts"] = static_cast<double>(flushes.bodies.size());
  state.counters["ratio"] = replay.wall > 0 ? qvhost.wall / replay.wall : 0;
  state.counters["cpu_ratio"] = pair_ratios.empty() ? 0 : Median(pair_ratios);
  // The same over the sums of all turns, as it was measured before.
  state.counters["cpu_ratio_of_sums"] = replay.cpu > 0 ? qvhost.cpu / replay.cpu : 0;
  // Each side's cost of one flush, in microseconds: wall time over all turns, CPU time
  // of the median turn.
  const double runs = static_cast<double>(state.iterations()) * kFlushes;
  state.counters["qvhost_us_per_flush"] = qvhost.wall * 1e6 / runs;
  state.counters["replay_us_per_flush"] = replay.wall * 1e6 / runs;
  state.counters["qvhost_cpu_us_per_flush"] = (Median(lesson_cpu) - lesson_start) * 1e6 / kFlushes;
  state.counters["replay_cpu_us_per_flush"] =
      (Median(replayed_cpu) - replay_start) * 1e6 / kFlushes;
}
BENCHMARK(BM_QvhostFlushesAgainstReplay)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);

// ---- qvcmi: kept-alive connections against new ones ---------------------------------

size_t Discard(char*, size_t size, size_t count, void* reply);

// PutParam after PutParam from one client, over one kept-alive connection or a new
// connection for each (range(0) 1 or 0).
void BM_PutParam(benchmark::State& state) {
  if (!Server().ok()) {
    state.SkipWithError("qvcmi did not start");
    return;
  }
  const bool kept_alive = state.range(0) != 0;
  const std::string body =
      "command=PutParam&version=2.0&session_id=" + SessionOf(Server().Launch()) +
      "&aicc_data=%5BCore%5D%0D%0ALesson_Location%3Dpage+1%0D%0A";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  curl_slist* headers =
      curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  std::string reply;
  for (auto _ : state) {
    reply.clear();
    curl_easy_setopt(curl, CURLOPT_URL, Server().url().c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, kept_alive ? 0L : 1L);
    if (curl_easy_perform(curl) != CURLE_OK) {
      state.SkipWithError("the POST failed");
      break;
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}
BENCHMARK(BM_PutParam)
    ->ArgName("kept_alive")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(200);

size_t Discard(char*, size_t size, size_t count, void* reply) {
  static_cast<std::string*>(reply)->append("x");
  return size * count;
}

// Posts every body of FILE (each a decimal length, a line feed and the bytes) to URL
// with one libcurl handle, as qvhost posts them: the same options, set as qvhost sets
// them (the timeout, qvhost's default of 30 s, for each POST); 0 when every reply is
// HTTP 200. What qvhost does beyond them (the reply's reason read from its status line)
// is its own work, which the comparison counts.
int Replay(const char* file, const char* url) {
  const std::string text = ReadFile(file);
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return 1;
  curl_slist* headers =
      curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  constexpr long kTimeoutMs = 30000;
  int failures = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t line_end = text.find('\n', at);
    if (line_end == std::string::npos) break;
    const size_t length = std::stoul(text.substr(at, line_end - at));
    const std::string body = text.substr(line_end + 1, length);
    at = line_end + 1 + length;
    std::string reply;
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTimeoutMs);
    long status = 0;
    if (curl_easy_perform(curl) != CURLE_OK ||
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      ++failures;
    }
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  if (failures != 0) std::printf("%d POSTs failed\n", failures);
  return failures == 0 ? 0 : 1;
}

// With --server-peak-out=FILE, the server's peak memory once every benchmark has run
// (in whatever order), and its peak after the first long lesson, in KiB, are written to
// FILE as "peak_kib N" and "peak_after_first_long_lesson_kib N".
constexpr std::string_view kPeakOut = "--server-peak-out=";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--replay") == 0) return Replay(argv[2], argv[3]);
  std::string peak_out;
  std::vector<char*> args;
  for (int n = 0; n < argc; ++n) {
    const std::string_view arg(argv[n]);
    if (arg.starts_with(kPeakOut)) {
      peak_out = arg.substr(kPeakOut.size());
    } else {
      args.push_back(argv[n]);
    }
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!peak_out.empty()) {
    WriteFile(peak_out, "peak_kib " + std::to_string(ServerPeakKib()) +
                            "\npeak_after_first_long_lesson_kib " +
                            std::to_string(g_peak_after_first_long_lesson) + "\n");
  }
  return 0;
}
