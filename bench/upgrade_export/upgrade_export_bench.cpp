// UpgradeFile16 through the shared library's C export beside the same
// upgrade called in process, on a 20 MB .VOZ project file (100,000 rows in
// mst_FBFX4) upgraded from "10.00". The two calls alternate on fresh copies
// of one file, so drift of the disk or the page cache falls on both alike;
// "boundary_percent", the median of each pair's difference, is what the C
// boundary adds (target: within 2).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "datamend.h"
#include "relocation.h"
#include "upgrade/upgrade_file16.h"
#include "upgrade_bench_project.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kNewVersion = "16.00";
constexpr const char* kOldVersion = "10.00";

// The pristine project file and the folder its copies are upgraded in.
class Fixture {
 public:
  Fixture() { projectdb::testing::MakeUpgradeBenchProject(Pristine()); }

  // A fresh copy of the pristine file to upgrade; the converted file of the
  // last run is removed first, so every run converts to p.JGCX.
  std::string FreshCopy() {
    fs::remove(dir_.file("p.JGCX"));
    fs::copy_file(Pristine(), dir_.file("p.VOZ"), fs::copy_options::overwrite_existing);
    return dir_.file("p.VOZ");
  }
  double FileMegabytes() const { return static_cast<double>(fs::file_size(Pristine())) / 1e6; }

 private:
  std::string Pristine() const { return dir_.file("pristine.VOZ"); }

  datamend::testing::TempDir dir_;
};

Fixture& TheFixture() {
  static Fixture f;
  return f;
}

bool InProcess(const std::string& path) {
  return projectdb::UpgradeFile16(kNewVersion, kOldVersion, path);
}

std::vector<unsigned char> ShortString(const std::string& text) {
  std::vector<unsigned char> s(1 + text.size());
  s[0] = static_cast<unsigned char>(text.size());
  std::copy(text.begin(), text.end(), s.begin() + 1);
  return s;
}

bool ThroughLibrary(const std::string& path) {
  unsigned char result = 0;
  UpgradeFile16(ShortString(kNewVersion).data(), ShortString(kOldVersion).data(), ShortString(path).data(),
                &result);
  return result == 1;
}

double TimedSeconds(const std::function<bool(const std::string&)>& upgrade, const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  const bool done = upgrade(path);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!done) std::abort();
  return took.count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One iteration: one upgrade in process and one through the library, each
// on a fresh copy, taking turns at going first; the time is the library
// call's. The figures are medians over the pairs, so a pair disturbed by
// other work on the machine does not decide them.
void BM_UpgradeThroughLibrary(benchmark::State& state) {
  Fixture& f = TheFixture();
  std::vector<double> inProcess;
  std::vector<double> library;
  std::vector<double> boundary;
  for (auto _ : state) {
    const bool libraryFirst = library.size() % 2 == 1;
    double seconds = 0;
    if (libraryFirst) seconds = TimedSeconds(ThroughLibrary, f.FreshCopy());
    inProcess.push_back(TimedSeconds(InProcess, f.FreshCopy()));
    if (!libraryFirst) seconds = TimedSeconds(ThroughLibrary, f.FreshCopy());
    library.push_back(seconds);
    boundary.push_back((seconds - inProcess.back()) / inProcess.back() * 100.0);
    state.SetIterationTime(seconds);
  }
  state.counters["in_process_ms"] = Median(inProcess) * 1e3;
  state.counters["library_ms"] = Median(library) * 1e3;
  state.counters["boundary_percent"] = Median(boundary);
  state.counters["file_MB"] = f.FileMegabytes();
}
BENCHMARK(BM_UpgradeThroughLibrary)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The boundary's own cost, without the upgrade's work to hide it: a call
// that the key refuses at once, in process and through the library.
constexpr const char* kRefusedVersion = "09.50";
constexpr const char* kAnyFile = "/nonexistent/p.VOZ";

void BM_RefusedInProcess(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(projectdb::UpgradeFile16(kNewVersion, kRefusedVersion, kAnyFile));
  }
}
BENCHMARK(BM_RefusedInProcess);

void BM_RefusedThroughLibrary(benchmark::State& state) {
  const std::vector<unsigned char> newVersion = ShortString(kNewVersion);
  const std::vector<unsigned char> oldVersion = ShortString(kRefusedVersion);
  const std::vector<unsigned char> fileSpec = ShortString(kAnyFile);
  unsigned char result = 0;
  for (auto _ : state) {
    UpgradeFile16(newVersion.data(), oldVersion.data(), fileSpec.data(), &result);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_RefusedThroughLibrary);

}  // namespace

int main(int argc, char** argv) {
  // The backup copies go below the program's folder: run from a copy in a
  // temporary folder.
  if (const auto status = projectdb::testing::RunFromTemporaryCopy(argv)) return *status;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
