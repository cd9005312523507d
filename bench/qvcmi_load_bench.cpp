// Load: N lessons at once against one qvcmi server through real HTTP on the loopback
// address, each on its own kept-alive connection: a GetParam, then kPutsPerLesson
// PutParams, each adding a comment and setting the score. Run against the server as it
// is, and against the same server answering every POST with a fixed reply (the HTTP
// floor: the same sockets, threads and parsing of the HTTP layer, no HACP and no
// database). Afterwards every acknowledged PutParam is checked in the database: each
// lesson's comments are exactly those it had acknowledged, and its score the last one.
//   build/bench/qvcmi_load_bench
// Counters: puts_per_s (acknowledged PutParams per second of the run), p50_ms and
// p99_ms (of a PutParam's round trip), retries (requests sent again after the server
// closed an idle connection to make room), waits (503s with Retry-After waited out
// before sending again), unfinished (lessons that gave up: a request
// failed kTriesPerRequest times), verified (1 when every acknowledged write was found
// and nothing else). Every run is bounded: kPutsPerLesson each, and kRunLimit in all.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qvcmi/form.h"
#include "qvcmi/protocol.h"
#include "qvcmi/server.h"
#include "qvcmi/store.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kPutsPerLesson = 10;
constexpr int kTriesPerRequest = 3;
constexpr int kWaitsPerRequest = 20;
constexpr auto kRunLimit = std::chrono::seconds(120);
constexpr auto kClientTimeout = std::chrono::seconds(30);
const std::string kFixedReply = "error=0\r\nerror_text=Successful\r\nversion=2.0\r\n";

std::string Numbered(std::string text, int64_t number) {
  text.append(std::to_string(number));
  return text;
}

struct Lesson {
  std::string student;
  std::string session;
  int acknowledged = 0;
  std::vector<double> latencies_ms;
  int retries = 0;
  int waits = 0;  // 503s with Retry-After waited out
};

// The PutParam that step `k` of a lesson sends: the score k and the comments 1 to k, as
// a lesson resends its whole comments section at every flush.
std::string PutParamBody(const Lesson& lesson, int k) {
  std::string data = Numbered("[Core]\r\nScore=", k);
  data += "\r\nLesson_Status=incomplete\r\n[Comments]";
  for (int c = 1; c <= k; ++c) {
    data += Numbered("\r\n<", c) + Numbered(">step ", c) + Numbered("<e.", c) + ">";
  }
  return "command=PutParam&version=2.0&session_id=" + lesson.session +
         "&aicc_data=" + qv::cmi::FormEncode(data);
}

// Posts a body, sending it again (up to kTriesPerRequest) when the connection failed;
// a PutParam resent whole stores the same. A 503 with Retry-After (the server had no
// room) is sent again after that wait, up to kWaitsPerRequest times. True with the
// reply's body.
bool Post(httplib::Client& client, const std::string& body, Lesson& lesson, std::string* reply) {
  int waits = 0;
  for (int attempt = 0; attempt < kTriesPerRequest; ++attempt) {
    if (attempt > 0) ++lesson.retries;
    httplib::Result result = client.Post("/", body, "application/x-www-form-urlencoded");
    if (result && result->status == 503 && result->has_header("Retry-After") &&
        waits < kWaitsPerRequest) {
      ++waits;
      ++lesson.waits;
      --attempt;
      std::this_thread::sleep_for(
          std::chrono::seconds(std::atoi(result->get_header_value("Retry-After").c_str())));
      continue;
    }
    if (result && result->status == 200) {
      *reply = result->body;
      return true;
    }
  }
  return false;
}

void RunLesson(int port, Lesson& lesson, Clock::time_point deadline) {
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  // As the plug-in's hosts send: the head and the body of a request without waiting
  // for an acknowledgement in between.
  client.set_tcp_nodelay(true);
  client.set_read_timeout(kClientTimeout);
  client.set_connection_timeout(kClientTimeout);
  std::string reply;
  if (!Post(client, "command=GetParam&version=2.0&session_id=" + lesson.session, lesson, &reply)) {
    return;
  }
  for (int k = 1; k <= kPutsPerLesson && Clock::now() < deadline; ++k) {
    const std::string body = PutParamBody(lesson, k);
    const auto start = Clock::now();
    if (!Post(client, body, lesson, &reply)) return;
    lesson.latencies_ms.push_back(
        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (reply.rfind("error=0\r\n", 0) == 0) lesson.acknowledged = k;
  }
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(share * values.size()));
  return values[at];
}

void BM_ParallelLessons(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const bool floor = state.range(1) != 0;
  std::string pattern = (fs::temp_directory_path() / "qvcmi-load-bench-XXXXXX").string();
  const fs::path dir = mkdtemp(pattern.data());
  const std::string db = (dir / "cmi.db").string();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(db);
    std::string error;
    std::vector<Lesson> lessons(static_cast<size_t>(count));
    {
      std::unique_ptr<qv::cmi::Store> store =
          qv::cmi::Store::Open(db, qv::cmi::Store::OpenMode::kCreate, &error);
      store->AddLesson({"L1", "C1", 80, ""});
      for (int i = 0; i < count; ++i) {
        Lesson& lesson = lessons[static_cast<size_t>(i)];
        lesson.student = Numbered("s", i);
        store->AddStudent({lesson.student, "Student", std::nullopt});
        qv::cmi::Session session;
        store->OpenSession(lesson.student, "L1", &session);
        lesson.session = session.id;
      }
    }
    qv::cmi::SetFixedReply(floor ? &kFixedReply : nullptr);
    qv::cmi::CmiServer server(db);
    if (!server.Bind({"127.0.0.1", 0})) {
      state.SkipWithError("cannot listen on the loopback address");
      break;
    }
    std::thread serving([&] { server.Run(); });
    state.ResumeTiming();

    const auto start = Clock::now();
    const auto deadline = start + kRunLimit;
    std::vector<std::thread> clients;
    for (Lesson& lesson : lessons) {
      clients.emplace_back([&, port = server.port()] { RunLesson(port, lesson, deadline); });
    }
    for (std::thread& client : clients) client.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    state.PauseTiming();
    server.Stop();
    serving.join();
    qv::cmi::SetFixedReply(nullptr);
    std::vector<double> latencies;
    int64_t acknowledged = 0;
    int64_t retries = 0;
    int64_t waits = 0;
    bool verified = true;
    int64_t unfinished = 0;
    std::unique_ptr<qv::cmi::Store> store =
        qv::cmi::Store::Open(db, qv::cmi::Store::OpenMode::kExisting, &error);
    for (const Lesson& lesson : lessons) {
      latencies.insert(latencies.end(), lesson.latencies_ms.begin(), lesson.latencies_ms.end());
      acknowledged += lesson.acknowledged;
      retries += lesson.retries;
      waits += lesson.waits;
      unfinished += lesson.acknowledged == kPutsPerLesson ? 0 : 1;
      if (floor) continue;
      qv::cmi::CmiRecord record;
      const bool loaded =
          store->LoadRecord(lesson.student, "L1", &record, false) == qv::cmi::StoreStatus::kOk;
      verified = verified && loaded &&
                 record.comments.size() == static_cast<size_t>(lesson.acknowledged) &&
                 (lesson.acknowledged == 0 ? !record.score.has_value()
                                           : record.score == std::to_string(lesson.acknowledged));
    }
    state.counters["puts_per_s"] = static_cast<double>(acknowledged) / seconds;
    state.counters["p50_ms"] = Percentile(latencies, 0.50);
    state.counters["p99_ms"] = Percentile(latencies, 0.99);
    state.counters["retries"] = static_cast<double>(retries);
    state.counters["waits"] = static_cast<double>(waits);
    state.counters["verified"] = verified ? 1 : 0;
    state.counters["unfinished"] = static_cast<double>(unfinished);
    state.ResumeTiming();
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}
BENCHMARK(BM_ParallelLessons)
    ->ArgNames({"lessons", "fixed_reply"})
    ->ArgsProduct({{10, 100, 500}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
