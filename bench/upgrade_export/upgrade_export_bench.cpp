// UpgradeFile16 through the shared library's C export beside the same
// upgrade called in process, on a 20 MB .VOZ project file (100,000 rows in
// mst_FBFX4) upgraded from "10.00". The two calls alternate on fresh copies
// of one file, so drift of the disk or the page cache falls on both alike;
// "boundary_percent", the median of each pair's difference, is what the C
// boundary adds (target: within 2).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "datamend.h"
#include "project_builder.h"
#include "upgrade/upgrade_file16.h"

namespace {

namespace fs = std::filesystem;
using datamend_testing::ProjectBuilder;

constexpr int kFbfxRows = 100000;
constexpr const char* kNewVersion = "16.00";
constexpr const char* kOldVersion = "10.00";

// Words of item descriptions in GBK: 土方 开挖 回填 混凝土 钢筋 模板 砌体 抹灰 防水 安装.
const char* const kWords[] = {"\xCD\xC1\xB7\xBD",         "\xBF\xAA\xCD\xDA", "\xBB\xD8\xCC\xEE",
                              "\xBB\xEC\xC4\xFD\xCD\xC1", "\xB8\xD6\xBD\xEE", "\xC4\xA3\xB0\xE5",
                              "\xC6\xF6\xCC\xE5",         "\xC4\xA8\xBB\xD2", "\xB7\xC0\xCB\xAE",
                              "\xB0\xB2\xD7\xB0"};

std::string Words(std::mt19937& rng, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::string(kWords[rng() % 10]) + std::to_string(rng() % 100000);
  return text;
}

// Bill items as a project file holds them: codes, names, quantities,
// prices and the long texts of item features and work contents.
void AddFbfxRows(projectdb::TkbmMemTable& t, int rows) {
  std::mt19937 rng(16);
  for (int i = 0; i < rows; ++i) {
    t.Append();
    t.FieldByName("pid").SetAsInteger(i / 20);
    t.FieldByName("level").SetAsInteger(2);
    t.FieldByName("xh").SetAsString(std::to_string(i + 1));
    t.FieldByName("bm").SetAsString("0" + std::to_string(10100000000 + rng() % 900000000));
    t.FieldByName("mc").SetAsString(Words(rng, 3));
    t.FieldByName("dw").SetAsString("m3");
    t.FieldByName("gcl").SetAsFloat(static_cast<double>(rng() % 1000000) / 100.0);
    t.FieldByName("dj").SetAsFloat(static_cast<double>(rng() % 5000000) / 100.0);
    t.FieldByName("hj").SetAsFloat(static_cast<double>(rng() % 500000000) / 100.0);
    t.FieldByName("xmtz").SetAsString(Words(rng, 23));
    t.FieldByName("gcnr").SetAsString(Words(rng, 14));
    t.Post();
  }
}

// The pristine project file, the folder its copies are upgraded in, and
// the backup copy the upgrade leaves beside this program (removed at exit).
class Fixture {
 public:
  Fixture() {
    dir_ = fs::temp_directory_path() / ("upgrade_export_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    pristine_ = (dir_ / "pristine.VOZ").string();
    work_ = (dir_ / "p.VOZ").string();
    ProjectBuilder project;
    AddFbfxRows(datamend_testing::AddUpgradeMembers(project), kFbfxRows);
    project.Save(pristine_, kOldVersion);
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    const fs::path backup = fs::read_symlink("/proc/self/exe", ignored).parent_path() / "Back" / "bak";
    fs::remove(backup / "p.bak", ignored);
    fs::remove(backup, ignored);  // only when empty
    fs::remove(backup.parent_path(), ignored);
  }

  // A fresh copy of the pristine file to upgrade; the converted file of the
  // last run is removed first, so every run converts to p.JGCX.
  const std::string& FreshCopy() {
    fs::remove(dir_ / "p.JGCX");
    fs::copy_file(pristine_, work_, fs::copy_options::overwrite_existing);
    return work_;
  }
  double FileMegabytes() const { return static_cast<double>(fs::file_size(pristine_)) / 1e6; }

 private:
  fs::path dir_;
  std::string pristine_;
  std::string work_;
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

}  // namespace

BENCHMARK_MAIN();
