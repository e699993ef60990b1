// What an upgrade takes in memory beside the bytes of the table members it
// reads: a member of rows of null values (the costliest shape), the
// 100,000 real rows of the upgrade benchmark's file, 1,000,000 such rows in
// mst_FBFX4, and a small file
// whose member of zeros declares more than a table member may hold. Each
// upgrade runs in a child process of its own; the counters are its peak
// resident size over what it had before (VmHWM - VmRSS) and that peak per
// byte of the members read.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "relocation.h"
#include "stream_bytes.h"
#include "upgrade_bench_project.h"
#include "upgrade_in_child.h"
#include "upgrade_test_support.h"

namespace {

using namespace projectdb;
using namespace projectdb::testing;

// Rows of one null Integer each: about 13 MB of member in 2,600,000 rows.
constexpr int kNullRows = 2600000;
constexpr int kMillionRows = 1000000;

// Runs the upgrade of `path` (made anew by `make` before each run) and sets
// the counters; `memberBytes` is what the members it reads hold.
template <typename Make>
void MeasureUpgrade(benchmark::State& state, Make make, const std::string& oldVersion, double memberBytes,
                    bool expectCompleted) {
  const TempDir dir;
  const std::string path = dir.file("p.VOZ");
  ChildUpgrade peak;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    std::filesystem::remove(dir.file("p.JGCX"));
    make(path);
    state.ResumeTiming();
    peak = UpgradeInChild("23.00", oldVersion, path);
    if (peak.completed != expectCompleted) state.SkipWithError("the upgrade ended otherwise than expected");
  }
  state.counters["completed"] = peak.completed ? 1 : 0;
  state.counters["peak_MiB"] = static_cast<double>(peak.peakKiB - peak.baselineKiB) / 1024.0;
  state.counters["member_MiB"] = memberBytes / (1024.0 * 1024.0);
  state.counters["peak_per_member_byte"] =
      static_cast<double>(peak.peakKiB - peak.baselineKiB) * 1024.0 / memberBytes;
}

Bytes NullRowsStream() {
  StreamBytes bytes;
  bytes.Header(251).List().FieldDef(251, "ID", "Integer", 0).End().List().End().List();
  for (int i = 0; i < kNullRows; ++i) bytes.List().Int(0).Bool(true).End();
  bytes.End();
  return bytes.Bytes();
}

void BM_NullRows(benchmark::State& state) {
  const Bytes stream = NullRowsStream();
  MeasureUpgrade(
      state,
      [&](const std::string& path) {
        WriteFile(path, ArchiveBuilder()
                            .Add({.name = "mst_FBFX4", .data = stream})
                            .Add({.name = "PROFILE.INI", .data = BytesOf("[FILEINFO]\r\nVERSION=14.00\r\n")})
                            .Archive());
      },
      "14.00", static_cast<double>(stream.size()), true);
}
BENCHMARK(BM_NullRows)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RealRows(benchmark::State& state) {
  // The bytes of the members the upgrade reads, measured once.
  double memberBytes = 0;
  {
    const TempDir dir;
    MakeUpgradeBenchProject(dir.file("m.VOZ"));
    for (const StoredMember& m : MembersOf(dir.file("m.VOZ"), kPassword)) memberBytes += m.plain.size();
  }
  MeasureUpgrade(
      state, [](const std::string& path) { MakeUpgradeBenchProject(path); }, "10.00", memberBytes, true);
}
BENCHMARK(BM_RealRows)->Unit(benchmark::kMillisecond)->Iterations(1);

// 1,000,000 real rows in mst_FBFX4 of a ".VOZ" file of "10.00": below the
// table member ceiling, and upgraded.
void BM_MillionRealRows(benchmark::State& state) {
  double memberBytes = 0;
  const auto make = [&](const std::string& path) {
    TdmGcZjf tables;
    FillRows(tables.st_FBFX4(), kMillionRows, 4);
    ProjectFileMaker(path).Table("mst_FBFX4", tables.st_FBFX4()).Version("10.00");
  };
  {
    const TempDir dir;
    make(dir.file("m.VOZ"));
    for (const StoredMember& m : MembersOf(dir.file("m.VOZ"), kPassword)) memberBytes += m.plain.size();
  }
  MeasureUpgrade(state, make, "10.00", memberBytes, true);
}
BENCHMARK(BM_MillionRealRows)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ZerosPastTheCeiling(benchmark::State& state) {
  const uint32_t size = TBexoCustomDatabase::kTableMemberSizeCeiling + 1;
  const Member zeros = ZerosMember("mst_FBFX4", size);
  MeasureUpgrade(
      state,
      [&](const std::string& path) {
        WriteFile(path, ArchiveBuilder()
                            .Add(zeros)
                            .Add({.name = "PROFILE.INI", .data = BytesOf("[FILEINFO]\r\nVERSION=14.00\r\n")})
                            .Archive());
      },
      "14.00", static_cast<double>(size), false);
}
BENCHMARK(BM_ZerosPastTheCeiling)->Unit(benchmark::kMillisecond)->Iterations(1);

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
