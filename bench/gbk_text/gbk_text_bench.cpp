// Converting a typical project-file name, ASCII and Chinese mixed, between
// GBK and UTF-8 (the conversion every path and every text field takes), and
// a long text of Chinese characters, in both directions.
#include <benchmark/benchmark.h>

#include <string>

#include "common/gbk_text.h"

using namespace projectdb;

namespace {

// "/home/user/工程/土方开挖 C15-2023.JGCX" in UTF-8: a folder path of ASCII
// with two Chinese names in it, as the parent hands its files over.
const std::string kMixedNameUtf8 =
    "/home/user/\xE5\xB7\xA5\xE7\xA8\x8B/\xE5\x9C\x9F\xE6\x96\xB9\xE5\xBC\x80\xE6\x8C\x96 C15-2023.JGCX";

// Characters of the name repeated: a memo field of some size.
constexpr int kLongTextRepeats = 4096;

std::string LongUtf8Text() {
  std::string text;
  for (int i = 0; i < kLongTextRepeats; ++i) text += "\xE5\x9C\x9F\xE6\x96\xB9\xE5\xBC\x80\xE6\x8C\x96";
  return text;
}

void Report(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_GbkToUtf8MixedName(benchmark::State& state) {
  const std::string gbk = Utf8ToGbk(kMixedNameUtf8);
  std::string out;
  for (auto _ : state) {
    GbkToUtf8(gbk, out);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, gbk.size());
}
BENCHMARK(BM_GbkToUtf8MixedName);

void BM_Utf8ToGbkMixedName(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    Utf8ToGbk(kMixedNameUtf8, out);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, kMixedNameUtf8.size());
}
BENCHMARK(BM_Utf8ToGbkMixedName);

void BM_GbkToUtf8ExactMixedName(benchmark::State& state) {
  const std::string gbk = Utf8ToGbk(kMixedNameUtf8);
  for (auto _ : state) benchmark::DoNotOptimize(GbkToUtf8Exact(gbk));
  Report(state, gbk.size());
}
BENCHMARK(BM_GbkToUtf8ExactMixedName);

void BM_GbkToUtf8LongText(benchmark::State& state) {
  const std::string gbk = Utf8ToGbk(LongUtf8Text());
  std::string out;
  for (auto _ : state) {
    GbkToUtf8(gbk, out);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, gbk.size());
}
BENCHMARK(BM_GbkToUtf8LongText);

void BM_Utf8ToGbkLongText(benchmark::State& state) {
  const std::string utf8 = LongUtf8Text();
  std::string out;
  for (auto _ : state) {
    Utf8ToGbk(utf8, out);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, utf8.size());
}
BENCHMARK(BM_Utf8ToGbkLongText);

}  // namespace

BENCHMARK_MAIN();
