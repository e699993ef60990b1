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
// Enough rounds for a stable median, few enough for a short run.
constexpr int kRounds = 5;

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

  std::vector<double> oursTimes, curlTimes;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    {
      net::TDownThread t(url, false);
      t.SetCachePath(folder.Path() + "cache/");
      t.SetToFile(ours);
      t.Start();
      t.WaitFor();
    }
    oursTimes.push_back(Seconds(Clock::now() - start));
    if (fs::file_size(ours) != kBodyBytes) {
      std::fprintf(stderr, "download incomplete\n");
      return 1;
    }

    start = Clock::now();
    if (!RunCurl(url, theirs)) {
      std::fprintf(stderr, "curl failed\n");
      return 1;
    }
    curlTimes.push_back(Seconds(Clock::now() - start));
  }
  const double o = Median(oursTimes);
  const double c = Median(curlTimes);
  std::printf("http_download 100 MiB, median of %d: TDownThread %.3f s, curl -o %.3f s, ratio %.2f\n",
              kRounds, o, c, o / c);
  return 0;
}
