// qvcmi's parsers on large inputs: a form of many names and an INI section of many
// keys. Each costs time in proportion to its length.
#include <benchmark/benchmark.h>

#include <string>

#include "qvcmi/form.h"
#include "qvcmi/ini.h"

namespace {

void BM_FormOfManyNames(benchmark::State& state) {
  std::string body = "command=GetParam";
  for (int64_t i = 0; i < state.range(0); ++i) {
    body.append("&n").append(std::to_string(i)).append("=v");
  }
  for (auto _ : state) benchmark::DoNotOptimize(qv::cmi::FormFields::Parse(body));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FormOfManyNames)->Range(1000, 100000)->Complexity();

void BM_IniOfManyKeys(benchmark::State& state) {
  std::string text = "[Core]\r\n";
  for (int64_t i = 0; i < state.range(0); ++i) {
    text.append("k").append(std::to_string(i)).append("=v\r\n");
  }
  std::string error;
  for (auto _ : state) benchmark::DoNotOptimize(qv::cmi::IniDocument::Parse(text, &error));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_IniOfManyKeys)->Range(1000, 64000)->Complexity();

}  // namespace

BENCHMARK_MAIN();
