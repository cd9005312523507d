// The memory that one results page and one interactions download take, for a student
// with few interactions and for one with many: the pages hold one page of a long table
// and the download streams, so the peak should not grow with the data.
//   build/bench/qvcmi_pages_bench
// Counter peak_growth_kib: how far the resident set rose above where it stood before
// the page (VmHWM, reset through /proc/self/clear_refs), the largest of the iterations.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qvcmi/pages.h"
#include "qvcmi/store.h"

namespace {

namespace fs = std::filesystem;
using qv::cmi::InteractionRecord;
using qv::cmi::Page;
using qv::cmi::Store;

constexpr int64_t kSmall = 100;
constexpr int64_t kLarge = 100000;
constexpr int64_t kBatch = 10000;

// A text and a number (GCC 12 warns, wrongly, on "literal" + std::to_string here).
std::string Numbered(std::string text, int64_t number) {
  text.append(std::to_string(number));
  return text;
}

double StatusKib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::string(field).size());
  }
  return -1;
}

// The resident set now, with the peak set back to it.
double ResetPeak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return StatusKib("VmRSS:");
}

// One database with a student of kSmall interactions and one of kLarge, made once.
const std::string& Database() {
  static const std::string path = [] {
    std::string pattern = (fs::temp_directory_path() / "qvcmi-pages-bench-XXXXXX").string();
    const fs::path dir = mkdtemp(pattern.data());
    const std::string db = (dir / "cmi.db").string();
    std::string error;
    std::unique_ptr<Store> store = Store::Open(db, Store::OpenMode::kCreate, &error);
    store->AddLesson({"L1", "C1", 80, ""});
    for (int64_t count : {kSmall, kLarge}) {
      const std::string student = Numbered("s", count);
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
    return db;
  }();
  return path;
}

void Measure(benchmark::State& state, const std::string& path, bool drain) {
  const std::string& db = Database();
  const std::string student = Numbered("s", state.range(0));
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const double before = ResetPeak();
    state.ResumeTiming();
    Page page = qv::cmi::ServePage(db, path, {{"student", student}, {"lesson", "L1"}});
    size_t bytes = page.body.size();
    // As the server sends a streamed download: chunk after chunk, each sent and dropped.
    while (drain && page.more) {
      std::string chunk;
      if (!page.more(&chunk)) break;
      bytes += chunk.size();
    }
    benchmark::DoNotOptimize(bytes);
    state.PauseTiming();
    peak = std::max(peak, StatusKib("VmHWM:") - before);
    state.ResumeTiming();
  }
  state.counters["peak_growth_kib"] = peak;
}

void BM_ResultsPage(benchmark::State& state) { Measure(state, "/results", false); }
BENCHMARK(BM_ResultsPage)
    ->ArgName("interactions")
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_InteractionsCsv(benchmark::State& state) { Measure(state, "/interactions.csv", true); }
BENCHMARK(BM_InteractionsCsv)
    ->ArgName("interactions")
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
