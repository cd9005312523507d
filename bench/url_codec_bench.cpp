// Encoding of a PutParam document and the look-ups in a GetParam reply.
#include <benchmark/benchmark.h>

#include <string>

#include "store/mem_handle.h"
#include "web/url_codec.h"

namespace qv {
namespace {

// Times URL encoding, URL decoding and name look-ups on generated lesson text. Document repeats a
// whole 48-byte block until the requested size is reached, so the text can run over: 1024 gives 22
// blocks, or 1056 bytes.
std::string Document(size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += "[Core]\r\nLesson_Status=passed, logout\r\nScore=80\r\n";
  return text;
}

void BM_UrlEncode(benchmark::State& state) {
  const std::string text = Document(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    UniqueMem encoded(UrlEncode(text));
    benchmark::DoNotOptimize(encoded.get());
  }
  // Throughput uses the real text length, not the requested size, because Document rounds up to
  // whole blocks.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_UrlEncode)->Arg(1 << 10)->Arg(64 << 10);

void BM_UrlDecode(benchmark::State& state) {
  // Encoding happens once, ahead of the loop, so only decoding is timed.
  UniqueMem encoded(UrlEncode(Document(static_cast<size_t>(state.range(0)))));
  const std::string text = encoded.str();
  for (auto _ : state) {
    UniqueMem decoded(UrlDecode(text));
    benchmark::DoNotOptimize(decoded.get());
  }
  // The bytes counted here are those of the encoded input, not of the decoded result.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_UrlDecode)->Arg(1 << 10)->Arg(64 << 10);

void BM_FindAiccData(benchmark::State& state) {
  // The short names come first and the document follows aicc_data, so only the part after that
  // name grows with the argument.
  const std::string reply = "error=0\r\nerror_text=Successful\r\nversion=2.0\r\naicc_data=\r\n" +
                            Document(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    UniqueMem error(FindNameValue(reply, "error"));
    UniqueMem data(FindNameValueToEnd(reply, "aicc_data"));
    benchmark::DoNotOptimize(data.get());
  }
}
BENCHMARK(BM_FindAiccData)->Arg(1 << 10)->Arg(64 << 10);

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();
