// The peak memory of `qvcmi serve` while it answers each results page and download, for
// a small and a large amount of data in one database: the pages hold one page of each
// long table and the downloads stream, so the peak should not grow with the data.
//   build/bench/qvcmi_pages_bench
// The database:
//   lesson L1: student s1 with 100 interactions, s2 with 100,000
//   lesson r:  50 learners who took it (5 answers each, to 20 questions)
//   lesson R:  20,000 learners who took it (5 answers each, to 5,000 questions)
//   and 20,000 learners more who took neither (so 40,050 students in all)
// One server (QVCMI_PROGRAM) answers every case, after each page was asked for once, so
// that SQLite's page cache (bounded by the server) is as full for the small pages as for
// the large. Counter server_peak_kib: the server's resident peak (VmHWM of
// /proc/PID/status, set back to the resident set through /proc/PID/clear_refs before
// each request) while it answered, the largest of the iterations. scripts/bench divides
// the largest of the large pages by that of the small results page.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qvcmi/serve_process.h"
#include "qvcmi/store.h"

namespace {

namespace fs = std::filesystem;
using qv::cmi::InteractionRecord;
using qv::cmi::Store;

struct PageCase {
  const char* name;
  const char* path;
};

// The small pages, then the large ones.
const PageCase kPages[] = {
    {"results_small", "/results?student=s1&lesson=L1"},
    {"interactions_csv_small", "/interactions.csv?student=s1&lesson=L1"},
    {"lesson_small", "/lesson?id=r"},
    {"lesson_csv_small", "/lesson.csv?id=r"},
    {"results_large", "/results?student=s2&lesson=L1"},
    {"interactions_csv_large", "/interactions.csv?student=s2&lesson=L1"},
    {"lesson_large", "/lesson?id=R"},
    {"lesson_csv_large", "/lesson.csv?id=R"},
    {"index_large", "/"},
};

constexpr int64_t kSmallInteractions = 100;
constexpr int64_t kLargeInteractions = 100000;
struct ReportSize {
  const char* lesson;
  int64_t learners;
  int64_t questions;
};
constexpr ReportSize kReports[] = {{"r", 50, 20}, {"R", 20000, 5000}};
constexpr int64_t kLearnersWithout = 20000;
constexpr int64_t kAnswersPerLearner = 5;
constexpr int64_t kBatch = 10000;

// A text and a number (GCC 12 warns, wrongly, on "literal" + std::to_string here).
std::string Numbered(std::string text, int64_t number) {
  text.append(std::to_string(number));
  return text;
}

bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Runs `sql` once per row, binding the texts and numbers that `bind` gives it.
class Insert {
 public:
  Insert(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  ~Insert() { sqlite3_finalize(statement_); }
  Insert(const Insert&) = delete;
  Insert& operator=(const Insert&) = delete;
  Insert& Text(int column, const std::string& text) {
    sqlite3_bind_text(statement_, column, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
    return *this;
  }
  Insert& Int(int column, int64_t value) {
    sqlite3_bind_int64(statement_, column, value);
    return *this;
  }
  bool Run() {
    const bool done = sqlite3_step(statement_) == SQLITE_DONE;
    sqlite3_reset(statement_);
    return done;
  }

 private:
  sqlite3_stmt* statement_ = nullptr;
};

// The learners of lessons r and R, their attempts, latest scores and answers, and the
// learners who took neither, written in one transaction straight into the tables that
// qvcmi made.
bool AddLessonReports(const std::string& db_path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) return false;
  bool ok = Exec(db, "BEGIN");
  {
    Insert student(db, "INSERT INTO students(id, name) VALUES(?1, ?2)");
    Insert session(db,
                   "INSERT INTO sessions(id, student_id, lesson_id, attempt, open, lesson_status, "
                   "score, time_hundredths, last_active, first_access, last_access, closed_by) "
                   "VALUES(?1, ?2, ?5, 1, 0, 'p', ?3, 6000, 0, ?4, ?4 + 60000, 'LogOff')");
    Insert progress(db, "INSERT INTO progress(student_id, lesson_id, score) VALUES(?1, ?3, ?2)");
    Insert answer(db,
                  "INSERT INTO interactions(student_id, lesson_id, session_id, interaction_id, "
                  "result) VALUES(?1, ?5, ?2, ?3, ?4)");
    int64_t next = 0;
    const auto add_student = [&](char* id, size_t size) {
      std::snprintf(id, size, "p%06lld", static_cast<long long>(next));
      return student.Text(1, id).Text(2, Numbered("Learner ", next++)).Run();
    };
    for (const ReportSize& report : kReports) {
      for (int64_t i = 0; ok && i < report.learners; ++i) {
        char id[24];
        ok = add_student(id, sizeof id);
        const std::string score = std::to_string(i % 101);
        const std::string sid = Numbered(Numbered("session-", next), 0);
        ok = ok &&
             session.Text(1, sid)
                 .Text(2, id)
                 .Text(3, score)
                 .Int(4, 1767225600000 + i * 1000)
                 .Text(5, report.lesson)
                 .Run() &&
             progress.Text(1, id).Text(2, score).Text(3, report.lesson).Run();
        for (int64_t a = 0; ok && a < kAnswersPerLearner; ++a) {
          const int64_t question = (i * kAnswersPerLearner + a) % report.questions;
          ok = answer.Text(1, id)
                   .Text(2, sid)
                   .Text(3, Numbered("Q", question))
                   .Text(4, (i + a) % 3 == 0 ? "W" : "C")
                   .Text(5, report.lesson)
                   .Run();
        }
      }
    }
    for (int64_t i = 0; ok && i < kLearnersWithout; ++i) {
      char id[24];
      ok = add_student(id, sizeof id);
    }
  }
  ok = ok && Exec(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

// The database, in `dir`.
std::string MakeDatabase(const fs::path& dir) {
  const std::string db = (dir / "cmi.db").string();
  std::string error;
  std::unique_ptr<Store> store = Store::Open(db, Store::OpenMode::kCreate, &error);
  if (store == nullptr) return std::string();
  store->AddLesson({"L1", "C1", 80, ""});
  store->AddLesson({"r", "C2", 70, ""});
  store->AddLesson({"R", "C3", 70, ""});
  for (auto [student, count] : {std::pair{"s1", kSmallInteractions}, {"s2", kLargeInteractions}}) {
    store->AddStudent({student, Numbered("Student ", count), std::nullopt});
    qv::cmi::Session session;
    store->OpenSession(student, "L1", &session);
    for (int64_t done = 0; done < count; done += kBatch) {
      std::vector<InteractionRecord> records;
      for (int64_t i = done; i < std::min(count, done + kBatch); ++i) {
        InteractionRecord record;
        record.fields[5] = Numbered("Q", i % 40);
        record.fields[9] = Numbered("an answer of some length, ", i);
        record.fields[10] = std::string(1, i % 3 == 0 ? 'W' : 'C');
        record.custom = {{"hint", "none"}};
        records.push_back(std::move(record));
      }
      store->PutInteractions(session.id, records);
    }
  }
  store.reset();
  return AddLessonReports(db) ? db : std::string();
}

double StatusKib(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field));
  }
  return -1;
}

// `qvcmi serve` on a database, stopped at the end.
class Server {
 public:
  Server() {
    std::string pattern = (fs::temp_directory_path() / "qvcmi-pages-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    const std::string db = MakeDatabase(dir_);
    if (db.empty()) return;
    process_ = std::make_unique<qv::cmi::ServeProcess>(db);
    if (!process_->started()) return;
    if (const std::optional<std::string> line = process_->FirstLine()) {
      port_ = qv::cmi::PortOf(*line);
    }
  }
  ~Server() {
    if (process_ != nullptr && process_->started()) process_->StopWith(SIGTERM);
    process_.reset();
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool ready() const { return process_ != nullptr && process_->started() && port_ > 0; }

  // The server's peak set back to its resident set.
  void ResetPeak() const {
    std::ofstream("/proc/" + std::to_string(process_->pid()) + "/clear_refs") << "5";
  }
  double PeakKib() const { return StatusKib(process_->pid(), "VmHWM:"); }

  // GETs `path` and reads the whole answer, dropping it as it comes; the bytes read, or
  // -1 unless the answer is a 200.
  int64_t Get(const char* path) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int64_t bytes = -1;
    const std::string request =
        std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
      char buffer[1 << 16];
      std::string head;
      bytes = 0;
      ssize_t got;
      while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        if (head.size() < 16) head.append(buffer, static_cast<size_t>(got));
        bytes += got;
      }
      if (got < 0 || head.rfind("HTTP/1.1 200", 0) != 0) bytes = -1;
    }
    ::close(fd);
    return bytes;
  }

 private:
  fs::path dir_;
  std::unique_ptr<qv::cmi::ServeProcess> process_;
  int port_ = 0;
};

// The server, started at the first case, once every page was asked for.
const Server& TheServer() {
  static const Server server;
  static const bool warm = [] {
    for (const PageCase& page : kPages) {
      if (server.ready()) server.Get(page.path);
    }
    return true;
  }();
  (void)warm;
  return server;
}

void BM_Page(benchmark::State& state) {
  const PageCase& page = kPages[state.range(0)];
  const Server& server = TheServer();
  if (!server.ready()) {
    state.SkipWithError("qvcmi serve did not start");
    return;
  }
  double peak = 0;
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    server.ResetPeak();
    state.ResumeTiming();
    bytes = server.Get(page.path);
    state.PauseTiming();
    peak = std::max(peak, server.PeakKib());
    state.ResumeTiming();
    if (bytes < 0) {
      state.SkipWithError("the page was not a 200");
      return;
    }
  }
  state.counters["server_peak_kib"] = peak;
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetLabel(page.name);
}
BENCHMARK(BM_Page)
    ->ArgName("page")
    ->DenseRange(0, std::size(kPages) - 1, 1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
