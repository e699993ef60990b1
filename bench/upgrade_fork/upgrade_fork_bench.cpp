// What a caller's fork costs beside the library, and what the library's
// work costs beside a caller's forks:
//   - BM_ForkBesideConversion: fork() of the calling process, alone (0) and
//     while another thread converts a text of 20M characters (1), over and
//     over: a fork must not wait for the conversion (conversion_ms: how
//     long one takes). Both hold the text
//     and one conversion of it, so that a fork copies as much;
//   - BM_UpgradesBesideForks: 20 small upgrades (key "14"), alone (0) and
//     while another thread forks without pause (1): an open of the upgrade
//     must not wait for, or be retried because of, the forks under way.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/gbk_text.h"
#include "relocation.h"
#include "upgrade_test_support.h"

namespace {

using namespace projectdb;
using namespace projectdb::testing;
using Clock = std::chrono::steady_clock;

// 20M characters, ending in a code that no character has (replaced).
std::string LongText() {
  constexpr size_t kPairs = 10'000'000;
  std::string text;
  text.reserve(kPairs * 4 + 2);
  for (size_t i = 0; i < kPairs; ++i) text += "\xB9\xA4\xB3\xCC";  // 工程
  return text + "\xA2\xE3";
}

// Forks a child that ends at once and waits for it: the time until fork()
// returned in this process.
double ForkSeconds() {
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (child > 0) ::waitpid(child, nullptr, 0);
  return seconds;
}

void BM_ForkBesideConversion(benchmark::State& state) {
  const bool converting = state.range(0) != 0;
  static const std::string text = LongText();
  static const std::string converted = GbkToUtf8(text);
  std::atomic<bool> stop{false};
  std::atomic<int> conversions{0};
  double conversionSeconds = 0;
  std::thread other;
  if (converting) {
    other = std::thread([&] {
      const auto start = Clock::now();
      while (!stop.load()) {
        benchmark::DoNotOptimize(GbkToUtf8(text));
        ++conversions;
      }
      conversionSeconds = std::chrono::duration<double>(Clock::now() - start).count() / conversions.load();
    });
    while (conversions.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<double> seconds;
  for (auto _ : state) {
    seconds.push_back(ForkSeconds());
    // Forks a few milliseconds apart land anywhere in a conversion.
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(7));
    state.ResumeTiming();
  }
  stop = true;
  if (other.joinable()) other.join();
  std::sort(seconds.begin(), seconds.end());
  state.counters["fork_ms_median"] = seconds[seconds.size() / 2] * 1e3;
  state.counters["fork_ms_max"] = seconds.back() * 1e3;
  state.counters["conversion_ms"] = conversionSeconds * 1e3;
  benchmark::DoNotOptimize(converted.size());
}
BENCHMARK(BM_ForkBesideConversion)->Arg(0)->Arg(1)->Iterations(60)->Unit(benchmark::kMillisecond);

void BM_UpgradesBesideForks(benchmark::State& state) {
  constexpr int kUpgrades = 20;
  const bool forking = state.range(0) != 0;
  const TempDir dir;
  std::atomic<bool> stop{false};
  std::atomic<int> forks{0};
  std::thread forker;
  if (forking) {
    forker = std::thread([&] {
      while (!stop.load()) {
        ForkSeconds();
        ++forks;
      }
    });
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> paths;
    for (int i = 0; i < kUpgrades; ++i) {
      paths.push_back(dir.file("p" + std::to_string(i) + ".JGCX"));
      MakeFullProject(paths.back(), "14.00");
    }
    state.ResumeTiming();
    for (const std::string& path : paths) {
      if (!RunUpgrade("23.00", "14.00", path).completed) state.SkipWithError("not upgraded");
    }
  }
  stop = true;
  if (forker.joinable()) forker.join();
  state.counters["upgrades"] = benchmark::Counter(
      static_cast<double>(kUpgrades) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["forks"] = forks.load();
}
BENCHMARK(BM_UpgradesBesideForks)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
