// The end of a process during a download whose target lies under many
// folders the download made: the partial file and every made folder are
// removed through the folders held. Prints, for each depth, the median
// time of the end and of making the folders, and the time per folder, which
// stays level as the depth grows when the cost is linear. The releases'
// bound is 250 ms. The folders lie under TMPDIR: /dev/shm shows the cost
// of the walk, a disk adds its own per rmdir.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "net/made_folders.h"
#include "net/partial_file.h"
#include "test_http_server.h"

namespace {

constexpr int kDepths[] = {500, 2000, 8000, 16000};
// Enough rounds for a stable median on a shared machine.
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

struct Round {
  double makeMs = 0;
  double endMs = 0;
  bool clean = false;
};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// One download's folders and partial file, then the end, in a child: an
// end lets no download begin afterwards.
Round RunRound(const std::string& base, int depth) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::string path = base;
    for (int i = 0; i < depth; ++i) path += "d/";
    Round round;
    const auto start = Clock::now();
    net::TMadeFolders made(path);
    net::TPartialFile file(made.Target());
    const std::uint8_t byte = 'x';
    file.Write({&byte, 1});
    const auto ending = Clock::now();
    net::RemovePartialFilesBeforeTermination();
    const auto ended = Clock::now();
    round.makeMs = Ms(ending - start);
    round.endMs = Ms(ended - ending);
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &round, sizeof round);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  Round round;
  const bool read = ::read(pipeFds[0], &round, sizeof round) == static_cast<ssize_t>(sizeof round);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  round.clean = read && std::filesystem::is_empty(base);
  return round;
}

}  // namespace

int main() {
  net::test::TempFolder folder;
  std::printf("%8s %12s %12s %16s %s\n", "folders", "make (ms)", "end (ms)", "end/folder (us)",
              "left nothing");
  for (const int depth : kDepths) {
    std::vector<double> make;
    std::vector<double> end;
    bool clean = true;
    for (int i = 0; i < kRounds; ++i) {
      const Round round = RunRound(folder.Path(), depth);
      make.push_back(round.makeMs);
      end.push_back(round.endMs);
      clean = clean && round.clean;
    }
    std::printf("%8d %12.1f %12.1f %16.1f %s\n", depth, Median(make), Median(end), Median(end) * 1000 / depth,
                clean ? "yes" : "NO");
  }
  return 0;
}
