// What an upgrade costs in memory when its profile is large: the profile
// text is held about once on its way from the member into the INI object
// and once on its way back, so the peak grows by at most about twice the
// profile's size. Each upgrade runs in a child process of its own, whose
// peak resident size (VmHWM) is read; no test here looks at how long
// anything takes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>

#include "upgrade_test_support.h"
#include "writer/bexo_pack.h"

namespace projectdb {
namespace {

using namespace projectdb::testing;

constexpr int64_t kMiB = int64_t{1} << 20;
// The size of the long line of each profile: large beside everything else
// the upgrade holds, and below the size above which a profile is refused.
constexpr int64_t kLongLineBytes = 60 * kMiB;
// Room over twice the profile's size for the upgrade's own blocks (the
// compressor's and the reader's buffers, the small tables) and the
// allocator's.
constexpr int64_t kOwnRoomKiB = 16 * 1024;

// A value of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when absent.
int64_t StatusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::strtoll(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}

// Replaces the profile member of the plain project file `path` by `text`
// byte for byte, comments and all (the INI object would drop them).
void StoreProfileBytes(const std::string& path, const std::string& text) {
  datamend::TBexoPack writer;
  writer.SetZipName(path);
  writer.SetRelativePaths(true);
  datamend::TMemoryStream stream(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  ASSERT_EQ(writer.AddStreamEntry(&stream, "PROFILE.INI"), 1);
}

struct ChildUpgrade {
  bool completed = false;
  std::string failure;      // the refusal or the error
  int64_t baselineKiB = 0;  // resident size just before the upgrade
  int64_t peakKiB = 0;      // peak resident size just after it
};

// Runs one upgrade in a child process, which starts as a copy of this one.
ChildUpgrade UpgradeInChild(const std::string& newVersion, const std::string& oldVersion,
                            const std::string& fileSpec) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const int64_t baseline = StatusKiB("VmRSS:");
    const UpgradeOutcome outcome = RunUpgrade(newVersion, oldVersion, fileSpec);
    const int64_t peak = StatusKiB("VmHWM:");
    const std::string report = std::to_string(outcome.completed ? 1 : 0) + " " + std::to_string(baseline) +
                               " " + std::to_string(peak) + " " + outcome.refusal + outcome.error;
    for (size_t sent = 0; sent < report.size();) {
      const ssize_t n = ::write(fds[1], report.data() + sent, report.size() - sent);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) std::_Exit(2);
      sent += static_cast<size_t>(n);
    }
    std::_Exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report.append(buffer, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (child < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the child running the upgrade did not end normally");
  }
  ChildUpgrade result;
  std::istringstream in(report);
  int completed = 0;
  in >> completed >> result.baselineKiB >> result.peakKiB;
  result.completed = completed == 1;
  std::getline(in, result.failure);
  return result;
}

// The sanitizers keep shadow memory and a quarantine of freed blocks far
// larger than the difference this test looks for.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST(UpgradeMemory, AProfileOfOneLongLineCostsAtMostAboutTwiceItsSize) {
  if (kSanitized) GTEST_SKIP() << "peak resident sizes are measured in the build without sanitizers";
  struct Case {
    std::string what;
    std::string before, after;  // the profile is these around one long line
  };
  const Case cases[] = {
      {"a comment line", "[FILEINFO]\r\nVERSION=10.00\r\n;", "\r\n"},
      // Kept, and stored back twice (plain, then enciphered).
      {"a value in the section the upgrade writes", "[FILEINFO]\r\nNOTE=", "\r\nVERSION=10.00\r\n"},
      {"a key in the section the upgrade writes", "[FILEINFO]\r\n", "=1\r\nVERSION=10.00\r\n"},
      {"a section name", "[", "]\r\na=1\r\n[FILEINFO]\r\nVERSION=10.00\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("p.VOZ");
    MakeFullProject(path, "10.00");
    const int64_t profileKiB = (c.before.size() + kLongLineBytes + c.after.size()) / 1024;
    {
      // Gone again before the child starts as a copy of this process.
      const std::string profile = c.before + std::string(static_cast<size_t>(kLongLineBytes), 'x') + c.after;
      StoreProfileBytes(path, profile);
    }

    const ChildUpgrade run = UpgradeInChild("23.00", "10.00", path);
    ASSERT_TRUE(run.completed) << run.failure;
    EXPECT_EQ(VersionOf(dir.file("p.JGCX")), "23.00");
    ASSERT_GT(run.baselineKiB, 0);
    std::cout << "[          ] " << c.what << ": profile " << profileKiB << " KiB, peak " << run.peakKiB
              << " KiB (" << run.baselineKiB << " KiB before the upgrade)\n";
    EXPECT_LE(run.peakKiB - run.baselineKiB, 2 * profileKiB + kOwnRoomKiB);
  }
}

}  // namespace
}  // namespace projectdb
