// Start-up of Panehost under the parent stand-in, side by side with a bare
// WebKitGTK window started the same way: time from the child's start to
// the first CM_BROWSER_READY at the parent's message window.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_folder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Rounds per program; they alternate so both see the same machine load.
constexpr int kRounds = 15;
constexpr auto kCeiling = 60s;

const char* const kPage =
    "<!DOCTYPE html><html><head><meta charset='utf-8'><title>bench</title></head>"
    "<body><h1>工程造价 start-up</h1><p>Panehost start-up benchmark page.</p></body></html>";

// Milliseconds from the stand-in reporting the child started to the first
// CM_BROWSER_READY; negative when it never came.
double StartOnce(const std::string& program, const std::string& page) {
  testsupport::ChildProcess standIn({STANDIN_PATH, "--size", "800x600", program, "-o:" + page},
                                    {"PANEHOST_MESSAGE_BOX=stderr"}, "/dev/null");
  if (!standIn.WaitForPrefix("STARTED ", kCeiling)) {
    return -1;
  }
  const auto started = Clock::now();
  if (!standIn.WaitForPrefix("CM_BROWSER_READY ", kCeiling)) {
    return -1;
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  standIn.WriteLine("quit");
  standIn.WaitExit(kCeiling);
  return ms;
}

struct Summary {
  double median = 0;
  double mean = 0;
  double min = 0;
  double max = 0;
};

Summary Summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  Summary s;
  s.min = values.front();
  s.max = values.back();
  s.median = values[values.size() / 2];
  for (const double v : values) {
    s.mean += v;
  }
  s.mean /= static_cast<double>(values.size());
  return s;
}

}  // namespace

int main() {
  testsupport::TempFolder folder;
  const std::string page = folder.Write("bench.html", kPage);
  // One unmeasured start of each warms the engine's caches and the disk.
  StartOnce(PANEHOST_PATH, page);
  StartOnce(BARE_PATH, page);

  std::vector<double> panehost;
  std::vector<double> bare;
  for (int round = 0; round < kRounds; ++round) {
    const double a = StartOnce(PANEHOST_PATH, page);
    const double b = StartOnce(BARE_PATH, page);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "round %d: no CM_BROWSER_READY (Panehost %.0f, bare %.0f)\n", round, a, b);
      return 1;
    }
    panehost.push_back(a);
    bare.push_back(b);
  }
  const Summary p = Summarise(panehost);
  const Summary w = Summarise(bare);
  std::printf("start to first CM_BROWSER_READY, %d rounds (ms)\n", kRounds);
  std::printf("%-18s %8s %8s %8s %8s\n", "", "median", "mean", "min", "max");
  std::printf("%-18s %8.1f %8.1f %8.1f %8.1f\n", "Panehost", p.median, p.mean, p.min, p.max);
  std::printf("%-18s %8.1f %8.1f %8.1f %8.1f\n", "bare WebKitGTK", w.median, w.mean, w.min, w.max);
  std::printf("ratio of medians   %8.2f (target: within 1.2)\n", p.median / w.median);
  return 0;
}
