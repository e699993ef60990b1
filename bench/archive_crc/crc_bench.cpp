// CRC-32 throughput of the archive code beside zlib's crc32 on the same
// 64 MB buffer in the same run.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "crypto/crc32.h"

namespace {

// Each pass runs over 64 MB, so the byte counts at 457, 467 and 473 give throughput for a buffer
// of that size.
constexpr size_t kBufferSize = 64u << 20;  // large enough to leave the caches

const std::vector<uint8_t>& buffer() {
  // The static initialiser fills the buffer on the first call only, so its random filling is never
  // timed; the fixed seed gives every run and all three benchmarks the same bytes.
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v(kBufferSize);
    std::mt19937 random(42);
    for (auto& b : v) b = static_cast<uint8_t>(random());
    return v;
  }();
  return data;
}

void BM_ArchiveCrc32(benchmark::State& state) {
  const auto& data = buffer();
  // DoNotOptimize keeps the result in use, so the whole-buffer call cannot be dropped as dead
  // code.
  for (auto _ : state) benchmark::DoNotOptimize(datamend::Crc32Of(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void BM_ArchiveCrc32ByteStep(benchmark::State& state) {
  const auto& data = buffer();
  for (auto _ : state) {
    // Starts from kCrcStart and feeds the buffer one byte at a time through CrcStep, which gives
    // the per-byte cost beside the whole-buffer call at 456.
    uint32_t crc = datamend::kCrcStart;
    for (uint8_t b : data) crc = datamend::CrcStep(crc, b);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

void BM_ZlibCrc32(benchmark::State& state) {
  const auto& data = buffer();
  // zlib's crc32 takes 0 as its starting value, and the 64 MB size fits in uInt.
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}

BENCHMARK(BM_ArchiveCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibCrc32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveCrc32ByteStep)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
