// The buffered file stream reading a 256 MB file in 1-byte, 100-byte and
// 64 KB requests, beside one plain read of the whole file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stream/lfn_file_stream.h"

namespace {

// The file is 256 MB, written as 256 chunks of 1 MB each.
constexpr int64_t kFileSize = 256ll << 20;
constexpr int32_t kWriteChunk = 1 << 20;

// The test file, written on first use and removed when the program ends.
class TestFile {
 public:
  // mkstemp replaces the XXXXXX in name_ in place, which is why it is given the string's writable
  // buffer; a failed create or a short write aborts rather than leaving a short file.
  TestFile() {
    name_ = "/tmp/archive_stream_bench_XXXXXX";
    const int fd = ::mkstemp(name_.data());
    if (fd < 0) std::abort();
    std::vector<uint8_t> chunk(kWriteChunk);
    // The byte pattern is i * 7 truncated to a byte, which repeats throughout each chunk.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 7);
    for (int64_t done = 0; done < kFileSize; done += kWriteChunk) {
      if (::write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
    }
    ::close(fd);
  }
  ~TestFile() { std::remove(name_.c_str()); }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// The static is built on the first call, and that call comes at 662, before the timed loop.
const std::string& fileName() {
  static const TestFile file;
  return file.name();
}

void BM_BufferedStreamRead(benchmark::State& state) {
  const auto request = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> out(static_cast<size_t>(request));
  const std::string& name = fileName();  // written outside the timed loop
  for (auto _ : state) {
    // A new stream in every iteration means opening the file and filling its first buffer are
    // timed too.
    datamend::TLFNFileStream stream(name, datamend::kArchiveBufferSize, false, datamend::fmOpenRead);
    int64_t total = 0;
    int32_t n;
    while ((n = stream.Read(out.data(), request)) > 0) total += n;
    if (total != kFileSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}

void BM_PlainReadWholeFile(benchmark::State& state) {
  std::vector<uint8_t> out(static_cast<size_t>(kFileSize));
  const std::string& name = fileName();
  for (auto _ : state) {
    const int fd = ::open(name.c_str(), O_RDONLY);
    int64_t total = 0;
    ssize_t n;
    while ((n = ::read(fd, out.data() + total, static_cast<size_t>(kFileSize - total))) > 0) total += n;
    ::close(fd);
    if (total != kFileSize) state.SkipWithError("short read");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
}

// Iterations are fixed at 3 because each pass reads all 256 MB, and with 1-byte requests a pass
// makes one call for every byte.
BENCHMARK(BM_BufferedStreamRead)
    ->Arg(1)
    ->Arg(100)
    ->Arg(64 * 1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_PlainReadWholeFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
