// One upgrade in a child process of its own, which starts as a copy of
// the calling one, and what its resident size was before and at its peak:
// for tests and benchmarks of what an upgrade takes in memory.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "upgrade_test_support.h"

namespace projectdb::testing {

// A value of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when absent.
inline int64_t StatusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(key, 0) == 0) return std::strtoll(line.c_str() + key.size(), nullptr, 10);
  }
  return -1;
}

struct ChildUpgrade {
  bool completed = false;
  std::string failure;      // the refusal or the error
  int64_t baselineKiB = 0;  // resident size just before the upgrade
  int64_t peakKiB = 0;      // peak resident size just after it
};

// Runs one upgrade in a child process, which starts as a copy of this one;
// with `roomKiB`, the child may map only that much more address space than
// it has when the upgrade starts.
inline ChildUpgrade UpgradeInChild(const std::string& newVersion, const std::string& oldVersion,
                                   const std::string& fileSpec, int64_t roomKiB = 0) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    const int64_t baseline = StatusKiB("VmRSS:");
    if (roomKiB > 0) {
      const auto limit = static_cast<rlim_t>((StatusKiB("VmSize:") + roomKiB) * 1024);
      const rlimit addressSpace{limit, limit};
      if (::setrlimit(RLIMIT_AS, &addressSpace) != 0) std::_Exit(3);
    }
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
  in.ignore(1);  // the blank before the failure
  std::getline(in, result.failure);
  return result;
}

}  // namespace projectdb::testing
