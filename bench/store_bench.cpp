// Lookups and edits in an in-memory document of the size a real lesson sends.
#include <benchmark/benchmark.h>

#include <string>

#include "store/cmi_store.h"
#include "store/ini_text.h"
#include "store/lan_store.h"
#include "store/mem_handle.h"
#include "store/mode.h"
#include "store/session_state.h"
#include "store/session_testing.h"
#include "store/web_store.h"

namespace qv {
namespace {

constexpr const char* kOutputPath = "/tmp/PARAM.CBT";

// An output document with `objectives` objectives after the core section.
std::string OutputText(int objectives) {
  // Each line brings its own leading CRLF, so pieces can be appended in order and the text ends
  // without a line break.
  std::string text = "\r\n[Core]\r\nLesson_Location=page 12\r\nLesson_Status=I\r\nScore=80";
  text += "\r\n[Objectives_Status]";
  for (int n = 0; n < objectives; ++n) {
    const std::string k = std::to_string(n);
    // Numbers start at 0: with 10 objectives the keys run from J_ID.0 to J_SCORE.9, three lines
    // each.
    text += "\r\nJ_ID." + k + "=OBJ-" + k + "\r\nJ_STATUS." + k + "=c\r\nJ_SCORE." + k + "=90";
  }
  return text + "\r\n[Core_Lesson]\r\nbookmark";
}

// The Web backend alone, as the session's mode would give it.
constexpr Mode kWebStoreMode = {.name = "Web", .store = &kWebStore};

// The reset comes first, since it would otherwise undo the mode and document set here.
void UseDocument(int objectives) {
  ResetSessionState();
  SetSessionMode(&kWebStoreMode);
  SessionForTests().output_document = MemFromText(OutputText(objectives));
}

void BM_LookupLastObjective(benchmark::State& state) {
  const int objectives = static_cast<int>(state.range(0));
  UseDocument(objectives);
  // The highest number is one below the count, so this is the section's last line; the count must
  // be at least 1.
  const std::string key = "J_SCORE." + std::to_string(objectives - 1);
  for (auto _ : state) {
    UniqueMem value(ProfileGet(kOutputPath, "Objectives_Status", key.c_str()));
    benchmark::DoNotOptimize(value.get());
  }
  ResetSessionState();
}
BENCHMARK(BM_LookupLastObjective)->Arg(10)->Arg(100);

// Score stands before the objectives, so the argument sets how much text follows the edited value.
void BM_ReplaceValueInTheMiddle(benchmark::State& state) {
  UseDocument(static_cast<int>(state.range(0)));
  int score = 0;
  for (auto _ : state) {
    // Cycles through 0 to 99, so the value's length changes at 9 to 10 and at 99 to 0; edits carry
    // over between iterations.
    const std::string value = std::to_string(score++ % 100);
    ProfileSet(kOutputPath, "Core", "Score", value.c_str());
  }
  ResetSessionState();
}
BENCHMARK(BM_ReplaceValueInTheMiddle)->Arg(10)->Arg(100);

void BM_ReadSection(benchmark::State& state) {
  UseDocument(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    UniqueMem text(ProfileGetSection(kOutputPath, "Objectives_Status"));
    benchmark::DoNotOptimize(text.get());
  }
  ResetSessionState();
}
BENCHMARK(BM_ReadSection)->Arg(10)->Arg(100);

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();
