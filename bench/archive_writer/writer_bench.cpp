// Replacing one member of an archive of 1,000 members (the whole archive is
// rebuilt through a temporary file), beside copying the archive file once,
// with and without forcing the copy to disk as the rebuild does.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "writer/bexo_pack.h"

namespace {

constexpr int kMembers = 1000;
// Table streams of a small project: a few kilobytes each.
constexpr size_t kMemberBytes = 4096;
constexpr size_t kCopyChunk = 1 << 16;

// Each member is built from words picked by an mt19937 seeded with i and is cut to exactly 4096
// bytes, so the same i gives the same bytes in every run; rng() % 7 spans all seven words.
std::vector<uint8_t> MemberData(int i) {
  static const char* const kWords[] = {"estimate ", "cost ", "table ", "unit ", "price ", "0.25 ", "labour "};
  std::mt19937 rng(static_cast<uint32_t>(i));
  std::vector<uint8_t> b;
  while (b.size() < kMemberBytes) {
    const char* w = kWords[rng() % 7];
    b.insert(b.end(), w, w + std::char_traits<char>::length(w));
  }
  b.resize(kMemberBytes);
  return b;
}

// The archive of 1,000 members, made once and removed at exit.
class Fixture {
 public:
  Fixture() {
    // The directory name includes the process id, so runs made at the same time use separate
    // folders.
    dir_ = std::filesystem::temp_directory_path() / ("archive_writer_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    zip_ = (dir_ / "project.voz").string();
    datamend::TBexoPack pack;
    pack.SetZipName(zip_);
    // With relative paths on and the root set at 755 to the source folder, members are stored
    // relative to that folder.
    pack.SetRelativePaths(true);
    // Stored once through a disk folder: one build for all members.
    const auto src = dir_ / "src";
    std::filesystem::create_directories(src);
    for (int i = 0; i < kMembers; ++i) {
      const auto data = MemberData(i);
      // The files are named t0 to t999; BM_ReplaceOneMember writes under one of these names.
      FILE* f = std::fopen((src / ("t" + std::to_string(i))).c_str(), "wb");
      std::fwrite(data.data(), 1, data.size(), f);
      std::fclose(f);
    }
    pack.SetRootDir(src.string() + "/");
    // A single wildcard item lets one RunZip store every file; a result other than kMembers aborts
    // the program.
    pack.FilesList = {src.string() + "/*"};
    if (pack.RunZip() != kMembers) std::abort();
    // The source folder is deleted once the archive holds its members; the archive itself is
    // removed with dir_ at exit.
    std::filesystem::remove_all(src);
  }
  ~Fixture() { std::filesystem::remove_all(dir_); }
  const std::string& zip() const { return zip_; }
  std::string copyName() const { return (dir_ / "copy.voz").string(); }

 private:
  std::filesystem::path dir_;
  std::string zip_;
};

Fixture& TheFixture() {
  static Fixture f;
  return f;
}

void BM_ReplaceOneMember(benchmark::State& state) {
  Fixture& f = TheFixture();
  // The member stream is made once, outside the loop, and the same object is passed in every
  // iteration.
  datamend::TMemoryStream member(MemberData(12345));
  for (auto _ : state) {
    // A fresh TBexoPack in every iteration, so each timing includes a complete rebuild of the
    // archive; AddStreamEntry must report 1 written entry.
    datamend::TBexoPack pack;
    pack.SetZipName(f.zip());
    pack.SetRelativePaths(true);
    if (pack.AddStreamEntry(&member, "t500") != 1) state.SkipWithError("not written");
  }
  // Throughput is taken against the size of the whole archive file, because the rebuild rewrites
  // all of it.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(f.zip())));
}
BENCHMARK(BM_ReplaceOneMember)->Unit(benchmark::kMillisecond);

// Copies the file in 64 KB chunks; with sync set, fsync runs before close, so the timing includes
// writing the data to disk.
void CopyOnce(benchmark::State& state, bool sync) {
  Fixture& f = TheFixture();
  std::vector<char> buf(kCopyChunk);
  for (auto _ : state) {
    const int in = ::open(f.zip().c_str(), O_RDONLY);
    const int out = ::open(f.copyName().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ssize_t n;
    while ((n = ::read(in, buf.data(), buf.size())) > 0) {
      if (::write(out, buf.data(), static_cast<size_t>(n)) != n) state.SkipWithError("short write");
    }
    if (sync) ::fsync(out);
    ::close(out);
    ::close(in);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(std::filesystem::file_size(f.zip())));
}
// The unsynced copy, which lets the page cache absorb the writes.
void BM_CopyArchiveOnce(benchmark::State& state) {
  CopyOnce(state, false);
}
// The synced copy, which is the one to set beside BM_ReplaceOneMember.
void BM_CopyArchiveOnceSynced(benchmark::State& state) {
  CopyOnce(state, true);
}
BENCHMARK(BM_CopyArchiveOnce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyArchiveOnceSynced)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
