// Inflate and deflate of the archive codec beside zlib's raw coder on the
// same corpus in the same run: throughput and compressed size.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "codec/deflater.h"
#include "codec/extract_stage.h"
#include "test_support/test_corpus.h"
#include "test_support/zlib_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;
using datamend::codec::CompressorBuffers;
using datamend::codec::DeflateIo;
using datamend::codec::Deflater;
using datamend::codec::DeflateStaticTables;
using datamend::codec::ExtractIo;
using datamend::codec::ExtractionBuffers;
using datamend::codec::ExtractStage;
using datamend::codec::MemberFacts;
using datamend::testing::RandomBytes;
using datamend::testing::RecordBytes;
using datamend::testing::ZlibRawDeflate;

// Every run is repeated and the best time kept, which filters out noise
// from other work on the machine.
constexpr int kRepeats = 5;
// Inflate runs take milliseconds: ours and zlib's take turns, round after
// round, so that both meet the same load, and each timing decodes the
// corpus often enough to last well above the clock's resolution.
constexpr int kInflateRounds = 15;
constexpr size_t kInflateBytesPerTiming = 64u << 20;
constexpr size_t kRecordCorpusBytes = 20u << 20;
constexpr size_t kRandomCorpusBytes = 8u << 20;
// Corpus variants kept from the first recorded figures, so runs compare.
constexpr uint32_t kRecordVariant = 42;
constexpr uint32_t kRandomVariant = 7;

Bytes ProjectSources(const std::filesystem::path& root) {
  Bytes all;
  for (const char* dir : {"archive", "projectdb", "host", "tools", "bench"}) {
    const auto base = root / dir;
    if (!std::filesystem::exists(base)) continue;
    for (const auto& e : std::filesystem::recursive_directory_iterator(base)) {
      const auto ext = e.path().extension();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".txt" && ext != ".sh")) continue;
      std::ifstream in(e.path(), std::ios::binary);
      all.insert(all.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return all;
}

// The best time of one decode of each, timed in turns.
struct BestPair {
  double ours = 1e30;
  double zlib = 1e30;  // or whatever ours is set beside
};
BestPair BestSecondsInTurns(size_t corpusBytes, const std::function<void()>& ours,
                            const std::function<void()>& zlib) {
  const size_t decodes = std::max<size_t>(1, kInflateBytesPerTiming / std::max<size_t>(corpusBytes, 1));
  auto time = [&](const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < decodes; ++i) f();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count() / static_cast<double>(decodes);
  };
  BestPair best;
  for (int round = 0; round < kInflateRounds; ++round) {
    best.zlib = std::min(best.zlib, time(zlib));
    best.ours = std::min(best.ours, time(ours));
  }
  return best;
}

double BestSeconds(const std::function<void()>& f) {
  double best = 1e30;
  for (int i = 0; i < kRepeats; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

void ZlibInflate(const Bytes& in, Bytes& out) {
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  inflateEnd(&z);
}

// The destination is a buffer sized up front, as zlib's is. With `lend` it
// lends that buffer to the decoder, as a memory stream target does.
class BenchExtractIo : public ExtractIo {
 public:
  BenchExtractIo(const Bytes& in, Bytes& out, bool lend) : in_(in), out_(out), lend_(lend) {}
  size_t ReadCompressed(uint8_t* buf, size_t n) override {
    const size_t take = std::min(n, in_.size() - pos_);
    std::copy_n(in_.data() + pos_, take, buf);
    pos_ += take;
    return take;
  }
  void Decipher(uint8_t*, size_t, bool) override {}
  uint64_t DestinationPosition() const override { return written_; }
  size_t WritePlain(const uint8_t* buf, size_t n) override {
    std::copy_n(buf, n, out_.data() + written_);
    written_ += n;
    return n;
  }
  uint8_t* LendPlain(size_t size) override {
    if (!lend_ || written_ + size > out_.size()) return nullptr;
    return out_.data() + written_;
  }
  void CommitLent(size_t n) override { written_ += n; }

 private:
  const Bytes& in_;
  Bytes& out_;
  bool lend_;
  size_t pos_ = 0;
  size_t written_ = 0;
};

class BenchDeflateIo : public DeflateIo {
 public:
  // The destination is sized up front, as zlib's is, so growth of the
  // vector is not timed.
  explicit BenchDeflateIo(const Bytes& src) : src_(src) { out.reserve(src.size() + src.size() / 64 + 1024); }
  uint16_t ReadInput(uint8_t* buf, uint16_t count) override {
    const size_t take = std::min<size_t>(count, src_.size() - pos_);
    std::copy_n(src_.data() + pos_, take, buf);
    pos_ += take;
    return static_cast<uint16_t>(take);
  }
  void WriteOutput(uint8_t* buf, size_t size, size_t count) override {
    out.insert(out.end(), buf, buf + size * count);
  }
  Bytes out;

 private:
  const Bytes& src_;
  size_t pos_ = 0;
};

}  // namespace

int main() {
  struct Named {
    const char* name;
    Bytes data;
  };
  std::vector<Named> corpus = {
      {"project sources", ProjectSources(PROJECT_SOURCE_ROOT)},
      {"20 MB records", RecordBytes(kRecordCorpusBytes, kRecordVariant)},
      {"incompressible", RandomBytes(kRandomCorpusBytes, kRandomVariant)},
  };
  ExtractionBuffers extractBuffers;
  CompressorBuffers compressorBuffers;
  DeflateStaticTables tables;

  std::printf("%-16s %5s %12s %12s %9s %11s %11s %7s\n", "corpus", "level", "size ours", "size zlib",
              "size/zlib", "MB/s ours", "MB/s zlib", "ratio");
  for (const auto& c : corpus) {
    const double mb = static_cast<double>(c.data.size()) / 1e6;
    for (int level : {1, 6, 9}) {
      Bytes ours;
      MemberFacts entry;
      const double tOurs = BestSeconds([&] {
        BenchDeflateIo io(c.data);
        entry = MemberFacts{};
        entry.method = 8;
        Deflater d(compressorBuffers, tables);
        d.DeflateLazy(level, entry, io);
        ours = std::move(io.out);
      });
      Bytes theirs;
      const double tZlib = BestSeconds([&] { theirs = ZlibRawDeflate(c.data, level); });
      std::printf("%-16s %5d %12zu %12zu %9.4f %11.1f %11.1f %7.2f\n", c.name, level, ours.size(),
                  theirs.size(), static_cast<double>(ours.size()) / static_cast<double>(theirs.size()),
                  mb / tOurs, mb / tZlib, tZlib / tOurs);
    }
  }

  // "lent": the decoder writes into the destination's buffer, as for a
  // memory stream target; "blocks": it hands over 32768-byte blocks from its
  // window, as for a file target. Ours and the reference write the same
  // buffer, so its place in memory favours neither.
  auto decode = [&](const Bytes& packed, uint16_t method, size_t plainSize, Bytes& out, bool lend) {
    BenchExtractIo io(packed, out, lend);
    ExtractStage stage(extractBuffers, io);
    MemberFacts facts;
    facts.method = method;
    facts.compressedSize = static_cast<uint32_t>(packed.size());
    facts.uncompressedSize = static_cast<uint32_t>(plainSize);
    stage.BeginMember(facts);
    stage.DecodeMember();
  };
  auto decodesRight = [&](const Bytes& packed, uint16_t method, const Bytes& plain, Bytes& out, bool lend) {
    std::fill(out.begin(), out.end(), 0);
    decode(packed, method, plain.size(), out, lend);
    return std::equal(plain.begin(), plain.end(), out.begin());
  };

  std::printf("\n%-16s %-7s %11s %11s %7s   (inflate of zlib level-6 raw streams)\n", "corpus", "output",
              "MB/s ours", "MB/s zlib", "ratio");
  for (const auto& c : corpus) {
    const double mb = static_cast<double>(c.data.size()) / 1e6;
    const Bytes z = ZlibRawDeflate(c.data, 6);
    // Room past the end for the lent decoder's last block and match.
    Bytes out(c.data.size() + 2 * ExtractionBuffers::kChunkBytes + 258);
    for (bool lend : {true, false}) {
      if (!decodesRight(z, 8, c.data, out, lend)) {
        std::printf("inflate mismatch on %s\n", c.name);
        return 1;
      }
      const BestPair best = BestSecondsInTurns(
          c.data.size(), [&] { decode(z, 8, c.data.size(), out, lend); }, [&] { ZlibInflate(z, out); });
      std::printf("%-16s %-7s %11.1f %11.1f %7.2f\n", c.name, lend ? "lent" : "blocks", mb / best.ours,
                  mb / best.zlib, best.zlib / best.ours);
    }
  }

  // A stored member has no decoder in the way: beside it, the one copy of
  // its bytes that any extraction makes, in the chunks it reads them in.
  std::printf("\n%-16s %-7s %11s %11s %7s   (stored member beside a plain copy)\n", "corpus", "output",
              "MB/s ours", "MB/s copy", "ratio");
  const Bytes& stored = corpus.back().data;
  const double storedMb = static_cast<double>(stored.size()) / 1e6;
  Bytes out(stored.size() + ExtractionBuffers::kChunkBytes);
  for (bool lend : {true, false}) {
    if (!decodesRight(stored, 0, stored, out, lend)) {
      std::printf("stored member mismatch\n");
      return 1;
    }
    const BestPair best = BestSecondsInTurns(
        stored.size(), [&] { decode(stored, 0, stored.size(), out, lend); },
        [&] {
          for (size_t at = 0; at < stored.size(); at += ExtractionBuffers::kChunkBytes) {
            std::memcpy(out.data() + at, stored.data() + at,
                        std::min(ExtractionBuffers::kChunkBytes, stored.size() - at));
          }
        });
    std::printf("%-16s %-7s %11.1f %11.1f %7.2f\n", corpus.back().name, lend ? "lent" : "blocks",
                storedMb / best.ours, storedMb / best.zlib, best.zlib / best.ours);
  }
  return 0;
}
