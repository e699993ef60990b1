// Downloads a 100 MB body from the local test server into a file, once through
// TDownThread and once through `curl -o`, in turns, and prints the median time
// of each and their ratio.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "net/down_thread.h"
#include "test_http_server.h"

extern char** environ;

namespace {

constexpr std::size_t kBodyBytes = 100u * 1024u * 1024u;
// Enough rounds for a stable median on a shared machine, few enough for a
// short run; the first round of each only warms caches and is not counted.
constexpr int kRounds = 9;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool RunCurl(const std::string& url, const std::string& out) {
  std::vector<char*> argv{const_cast<char*>("curl"),      const_cast<char*>("-s"),
                          const_cast<char*>("-o"),        const_cast<char*>(out.c_str()),
                          const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  setenv("no_proxy", "*", 1);
  net::test::TempFolder folder;
  net::test::TestHttpServer server(folder.Path());
  const std::string url = server.Url("/bytes/" + std::to_string(kBodyBytes));
  const std::string ours = folder.Path() + "ours.bin";
  const std::string theirs = folder.Path() + "curl.bin";

  auto runOurs = [&]() -> double {
    const auto start = Clock::now();
    net::TDownThread t(url, false);
    t.SetCachePath(folder.Path() + "cache/");
    t.SetToFile(ours);
    t.Start();
    t.WaitFor();
    return Seconds(Clock::now() - start);
  };
  auto runCurl = [&]() -> double {
    const auto start = Clock::now();
    if (!RunCurl(url, theirs)) return -1;
    return Seconds(Clock::now() - start);
  };

  std::vector<double> oursTimes, curlTimes;
  for (int round = 0; round <= kRounds; ++round) {
    // Alternating which goes first spreads any drift in the machine's load evenly.
    double o = 0, c = 0;
    if (round % 2 == 0) {
      o = runOurs();
      c = runCurl();
    } else {
      c = runCurl();
      o = runOurs();
    }
    if (fs::file_size(ours) != kBodyBytes || c < 0 || fs::file_size(theirs) != kBodyBytes) {
      std::fprintf(stderr, "a download failed\n");
      return 1;
    }
    if (round == 0) continue;
    oursTimes.push_back(o);
    curlTimes.push_back(c);
  }
  const double o = Median(oursTimes);
  const double c = Median(curlTimes);
  std::printf("http_download 100 MiB, median of %d: TDownThread %.3f s, curl -o %.3f s, ratio %.2f\n",
              kRounds, o, c, o / c);
  return 0;
}
