// The upgrade with the key "10.00" of a 20 MB .VOZ project file (100,000
// rows in mst_FBFX4), beside a floor measured in the same run: reading the
// file once, zlib-compressing once, at the writer's level, each member the
// upgrade stores, and writing the file once per rewrite the upgrade makes
// (each forced to disk, as the upgrade's are). A rewrite is any whole file
// written: the working copy, each rebuild of the archive, the backup copy.
#include <benchmark/benchmark.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_floor.h"
#include "relocation.h"
#include "upgrade_test_support.h"

namespace {

using namespace projectdb;
using namespace projectdb::testing;
namespace fs = std::filesystem;

constexpr int kFbfxRows = 100000;
constexpr int kQstRows = 5000;
// Values left null, so that the file comes to about 20 MB.
constexpr uint32_t kNullPercent = 45;

// Deterministic values, so every run measures the same bytes.
struct Lcg {
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  uint32_t Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33);
  }
};

// Rows in every field of a table's structure, some values null.
void FillRows(TkbmMemTable& table, int rows, uint32_t seed) {
  if (!table.Active()) table.Open();
  // GBK: 土方开挖, 混凝土垫层 C15, 钢筋制作安装, "1.部位：基础\n2.强度等级：C30".
  const std::vector<std::string> phrases = {
      "\xCD\xC1\xB7\xBD\xBF\xAA\xCD\xDA",
      "\xBB\xEC\xC4\xFD\xCD\xC1\xB5\xE6\xB2\xE3 C15",
      "\xB8\xD6\xBD\xEE\xD6\xC6\xD7\xF7\xB0\xB2\xD7\xB0",
      "1.\xB2\xBF\xCE\xBB\xA3\xBA\xBB\xF9\xB4\xA1\n2.\xC7\xBF\xB6\xC8\xB5\xC8\xBC\xB6\xA3\xBA"
      "C30",
      "plain ascii memo text",
      "m3"};
  Lcg rng;
  rng.state ^= seed;
  for (int row = 0; row < rows; ++row) {
    table.Append();
    for (size_t i = 0; i < table.FieldCount(); ++i) {
      TField& field = table.Fields(i);
      const uint32_t r = rng.Next();
      if (field.DataType() == TFieldType::ftAutoInc || r % 100 < kNullPercent) continue;
      switch (field.DataType()) {
        case TFieldType::ftInteger:
          field.SetAsInteger(static_cast<int64_t>(r % 100000) - 50);
          break;
        case TFieldType::ftLargeint:
          field.SetAsInteger(r);
          break;
        case TFieldType::ftFloat:
          field.SetAsFloat(static_cast<double>(r % 1000000) / 97.0);
          break;
        case TFieldType::ftDate:
          field.SetAsDateTime(40000.0 + r % 9000);
          break;
        case TFieldType::ftBoolean:
          field.SetAsBoolean(r % 2 == 0);
          break;
        case TFieldType::ftString:
          field.SetAsString(std::string(r % 2 == 0 ? "A" + std::to_string(r) : phrases[r % phrases.size()])
                                .substr(0, static_cast<size_t>(field.Size())));
          break;
        default:
          field.SetAsString(phrases[r % phrases.size()] + phrases[(r >> 8) % phrases.size()]);
          break;
      }
    }
    table.Post();
  }
}

// Counts the files written in the watched folders: each file closed after
// it was opened for writing.
class WrittenFiles {
 public:
  WrittenFiles() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~WrittenFiles() { ::close(fd_); }
  void Watch(const std::string& folder) { ::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE); }
  int Take() {
    int count = 0;
    alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        ++count;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  }

 private:
  int fd_;
};

// The project file as it is before each upgrade, and the members the
// upgrade stores, as it stores them; made once, removed at exit.
class Fixture {
 public:
  Fixture() {
    TdmGcZjf tables;
    FillRows(tables.stZJF(), 30, 1);
    FillRows(tables.mtGLJHZ(), 1000, 2);
    FillRows(tables.stGCKK(), 200, 3);
    FillRows(tables.st_FBFX4(), kFbfxRows, 4);
    TkbmMemTable txb, qtxb;
    MakeTable(txb, {"a", "b", "c"});
    MakeTable(qtxb, {"d"});
    ProjectFileMaker(Source())
        .Table("st_ZJF4", tables.stZJF())
        .Table("st_GLJHZ", tables.mtGLJHZ())
        .Table("stGCKK", tables.stGCKK())
        .Table("st_TXB", txb)
        .Table("qst_TXB", qtxb)
        .Table("mst_FBFX4", tables.st_FBFX4())
        .Version("10.00");
    tables.st_FBFX4().ClearTable();
    FillRows(tables.st_FBFX4(), kQstRows, 5);
    ProjectFileMaker(Source()).Table("qst_FBFX4", tables.st_FBFX4());
    fs::create_directories(BackupFolder());
  }
  ~Fixture() { fs::remove_all(dir_.path()); }

  std::string Source() const { return dir_.file("source.VOZ"); }
  std::string Project() const { return dir_.file("p.VOZ"); }
  std::string Converted() const { return dir_.file("p.JGCX"); }
  std::string FloorFile() const { return dir_.file("floor.JGCX"); }
  const std::string& Folder() const { return dir_.path(); }

  // What one upgrade stored: each member's bytes once per store.
  std::vector<Bytes> stored;
  int rewrites = 0;
  double upgradeSeconds = 0;

 private:
  TempDir dir_;
};

Fixture& TheFixture() {
  static Fixture f;
  return f;
}

void BM_Upgrade(benchmark::State& state) {
  Fixture& f = TheFixture();
  WrittenFiles written;
  written.Watch(f.Folder());
  written.Watch(BackupFolder());
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(f.Converted());
    fs::copy_file(f.Source(), f.Project(), fs::copy_options::overwrite_existing);
    written.Take();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (!UpgradeFile16("23.00", "10.00", f.Project())) state.SkipWithError("not upgraded");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    f.rewrites = written.Take();
    state.ResumeTiming();
  }
  // The members stored, in the form they were stored: st_ZJF4, st_GLJHZ_2,
  // stGCKK, the FBFX members and the profile twice.
  f.stored.clear();
  for (const StoredMember& m : MembersOf(f.Converted(), kPassword)) {
    if (m.name == "st_ZJF4" || m.name == "st_GLJHZ_2" || m.name == "stGCKK" || m.name == "mst_FBFX4" ||
        m.name == "qst_FBFX4") {
      f.stored.push_back(m.plain);
    } else if (m.name == "PROFILE.INI") {
      f.stored.push_back(m.plain);
      f.stored.push_back(m.plain);
    }
  }
  state.counters["rewrites"] = f.rewrites;
  state.counters["file_MB"] = static_cast<double>(fs::file_size(f.Source())) / 1e6;
  f.upgradeSeconds = seconds / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Upgrade)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Floor(benchmark::State& state) {
  Fixture& f = TheFixture();
  std::vector<uint8_t> compressed;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<uint8_t> file = ReadWhole(f.Source());
    size_t total = 0;
    for (const Bytes& member : f.stored) total += RawDeflate(member, compressed);
    benchmark::DoNotOptimize(total);
    for (int rewrite = 0; rewrite < f.rewrites; ++rewrite) WriteSynced(f.FloorFile(), file);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["rewrites"] = f.rewrites;
  // The target: at most 1.5.
  state.counters["upgrade_over_floor"] =
      f.upgradeSeconds / (seconds / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // The backup copies go below the program's folder: run from a copy in a
  // temporary folder.
  if (const auto status = RunFromTemporaryCopy(argv)) return *status;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
