#pragma once

// Test support: a child program with its standard input and output on
// pipes, read line by line with a ceiling on every wait.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
 public:
  // Starts argv[0] with the given arguments; `env` entries ("NAME=value")
  // are added to our environment. Standard error goes to `stderrPath` when
  // given, else it is shared with ours.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
               const std::string& stderrPath = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  bool WriteLine(const std::string& line);
  void CloseInput();

  // The next output line, or nothing when the ceiling passes or output ends.
  std::optional<std::string> ReadLine(std::chrono::milliseconds ceiling);
  // Reads lines until one satisfies `match`; every line read is kept in
  // Lines().
  std::optional<std::string> WaitForLine(const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds ceiling);
  std::optional<std::string> WaitForPrefix(const std::string& prefix, std::chrono::milliseconds ceiling);
  const std::vector<std::string>& Lines() const { return lines_; }

  // Exit code (or 128 + signal) once ended; nothing when still running at
  // the ceiling.
  std::optional<int> WaitExit(std::chrono::milliseconds ceiling);
  bool Running();
  void Kill();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
  std::optional<int> exitCode_;
};

}  // namespace testsupport
