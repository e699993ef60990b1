// Extracting every member of an archive of 10,000 small members into memory
// streams, beside reading the same archive's bytes once: the price of the
// per-member work (directory look-up, local record, run set-up, inflate,
// CRC) over the bare file read.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/crc32.h"
#include "reader/bexo_unpack.h"
#include "records/end_central.h"
#include "records/zip_header_info.h"
#include "stream/stream.h"
#include "test_support/zlib_reference.h"

namespace {

using namespace datamend;

constexpr int kMembers = 10000;
// Small table-like members: a few hundred bytes to a few kilobytes.
constexpr size_t kMinMember = 200;
constexpr size_t kMemberSpread = 3000;
// zlib's default level.
constexpr int kLevel = 6;

// Member i has 200 + (i * 7919 mod 3000) bytes, which is always between 200 and 3199; for example,
// i = 1 gives 200 + 1919 = 2119 bytes.
std::vector<uint8_t> memberBytes(int i) {
  std::vector<uint8_t> out(kMinMember + (static_cast<size_t>(i) * 7919) % kMemberSpread);
  // The seed is derived from i, so each member gets its own noise and the same member gets the
  // same noise in every run.
  uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 1;
  for (size_t k = 0; k < out.size(); ++k) {
    // Within each 16-byte group, bytes 0 to 3 hold k/16 truncated to a byte, bytes 4 to 11 are
    // taken in turn from the eight-character string, and bytes 12 to 15 are the top byte of x.
    x = x * 1103515245u + 12345u;
    // Records: a counter, a few repeating field values and some noise.
    out[k] = (k % 16 < 4) ? static_cast<uint8_t>(k / 16)
                          : (k % 16 < 12 ? "FIELDVAL"[k % 8] : static_cast<uint8_t>(x >> 24));
  }
  return out;
}

class ArchiveFile {
 public:
  // Builds the whole archive in memory first: for each member a local header followed by its zlib
  // raw-deflated bytes, then every central header and the end record. The result is then written
  // to the file that mkstemp named.
  ArchiveFile() {
    char name[] = "/tmp/archive_extract_bench_XXXXXX";
    const int fd = ::mkstemp(name);
    ::close(fd);
    path_ = name;
    TMemoryStream out;
    std::vector<TZipHeaderInfo> entries(kMembers);
    for (int i = 0; i < kMembers; ++i) {
      const std::vector<uint8_t> plain = memberBytes(i);
      const std::vector<uint8_t> packed = testing::ZlibRawDeflate(plain, kLevel);
      TZipHeaderInfo& e = entries[static_cast<size_t>(i)];
      e.SetEntryName("tbl_" + std::to_string(i));
      // The CRC and both sizes must be set before WriteLocalHeader at 543, because the local
      // header is written ahead of the packed bytes.
      e.Crc32 = Crc32Of(plain.data(), plain.size());
      e.UncompressedSize = static_cast<int32_t>(plain.size());
      e.CompressedSize = static_cast<int32_t>(packed.size());
      e.WriteLocalHeader(out);
      out.WriteBuffer(packed.data(), static_cast<int32_t>(packed.size()));
      plainBytes_ += plain.size();
    }
    TEndCentral end;
    // The offset is taken after the last member's data and before any central header, and
    // DirectorySize at 551 is how far the position moves while those headers are written.
    end.DirectoryOffset = static_cast<int32_t>(out.Position());
    for (const TZipHeaderInfo& e : entries) e.WriteCentralHeader(out);
    end.TotalEntries = end.EntriesOnThisPart = kMembers;
    end.DirectorySize = static_cast<uint32_t>(out.Position() - end.DirectoryOffset);
    end.WriteEndRecord(out);
    std::ofstream f(path_, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.Data().data()), static_cast<std::streamsize>(out.Size()));
    fileBytes_ = static_cast<size_t>(out.Size());
  }
  // The temporary file is removed when the static object is destroyed at program exit.
  ~ArchiveFile() { std::remove(path_.c_str()); }

  const std::string& path() const { return path_; }
  size_t fileBytes() const { return fileBytes_; }
  size_t plainBytes() const { return plainBytes_; }

 private:
  std::string path_;
  size_t fileBytes_ = 0;
  size_t plainBytes_ = 0;
};

const ArchiveFile& archive() {
  // The first call comes at 575, before any timed loop, so building the archive is never timed.
  static const ArchiveFile file;
  return file;
}

void BM_ReadArchiveBytesOnce(benchmark::State& state) {
  // The buffer holds the whole file, so each iteration reads it with a single request.
  std::vector<char> buffer(archive().fileBytes());
  for (auto _ : state) {
    std::ifstream f(archive().path(), std::ios::binary);
    f.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(archive().fileBytes()));
}
BENCHMARK(BM_ReadArchiveBytesOnce)->Unit(benchmark::kMillisecond);

// keepOpen 0: as the project database works, the file is opened for each
// member; 1: it stays open between members.
void BM_ExtractEveryMemberByIndex(benchmark::State& state) {
  const bool keepOpen = state.range(0) != 0;
  size_t extracted = 0;
  for (auto _ : state) {
    // A fresh reader in every iteration means opening the archive and reading its directory are
    // part of each timing.
    TBexoUnPack reader;
    reader.KeepZipOpen = keepOpen;
    reader.SetZipName(archive().path());
    reader.OpenArchive();
    for (int32_t i = 0; i < reader.EntryCount(); ++i) {
      TMemoryStream m;
      extracted += static_cast<size_t>(reader.ExtractIndexToStream(&m, i));
      benchmark::DoNotOptimize(m.Data().data());
    }
  }
  // The check expects each extraction to add 1, or kMembers per iteration; any shortfall marks the
  // run as failed.
  if (extracted != static_cast<size_t>(state.iterations()) * kMembers) state.SkipWithError("a member failed");
  // Counts the uncompressed bytes of all members, whereas the read benchmark counts the bytes of
  // the file.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(archive().plainBytes()));
  // kIsIterationInvariantRate multiplies kMembers by the iterations and divides by the elapsed
  // time, which gives members per second.
  state.counters["members/s"] =
      benchmark::Counter(static_cast<double>(kMembers), benchmark::Counter::kIsIterationInvariantRate);
}
// Runs once with the file reopened for each member and once with it kept open.
BENCHMARK(BM_ExtractEveryMemberByIndex)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
