/*
 * Runs a child program for tests with its standard input and output on pipes, so a test writes
 * lines to it and reads its output line by line, each wait bounded by a ceiling. The constructor
 * builds the arguments and a merged environment before fork, then keeps the write end of one pipe
 * and the read end of the other. ReadLine gathers raw reads in buffer_ and records each whole line
 * in lines_; WaitForLine and WaitForPrefix loop over it under one deadline. Running reaps the
 * child without blocking and stores its exit code, which WaitExit polls and Kill sets; the
 * destructor kills the child before closing the pipes.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern char** environ;
#include <thread>

namespace testsupport {

namespace {
// Pause between non-blocking reap checks in WaitExit, so a ceiling can be overrun by about this
// much.
constexpr auto kExitPoll = std::chrono::milliseconds(20);
// Exit codes above this mean "ended by a signal" (shell convention).
constexpr int kSignalBase = 128;
}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                           const std::string& stderrPath) {
  // A child that is ending has closed its input before it can be reaped: a
  // line written to it then must fail (EPIPE), not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  int toChild[2];
  int fromChild[2];
  // On failure pid_, input_ and output_ stay -1, so writes and reads fail and Running reports
  // false.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
    return;
  }
  // Everything the child needs is built before fork: only async-signal-safe
  // calls may run in a child of a threaded process.
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& extra : env) {
      // Compares the name through its '=', so "PATH=/x" replaces an inherited "PATH=/usr/bin" but
      // not "PATHX=1".
      if (entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0) {
        replaced = true;
      }
    }
    if (!replaced) {
      envStrings.push_back(entry);
    }
  }
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (auto& entry : envStrings) {
    // envp points into envStrings, which is not resized after this, so the pointers stay valid
    // until execve.
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);
  std::vector<char*> raw;
  for (const auto& arg : argv) {
    raw.push_back(const_cast<char*>(arg.c_str()));
  }
  raw.push_back(nullptr);
  // -1, when no path is given or open fails, leaves the child on our standard error.
  const int err =
      stderrPath.empty() ? -1 : open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  struct sigaction usual {};
  usual.sa_handler = SIG_DFL;
  pid_ = fork();
  if (pid_ == 0) {
    // The child keeps the usual SIGPIPE.
    sigaction(SIGPIPE, &usual, nullptr);
    // The dup2 copies lack close-on-exec, so they survive execve while the original pipe ends
    // close.
    dup2(toChild[0], STDIN_FILENO);
    dup2(fromChild[1], STDOUT_FILENO);
    if (err >= 0) {
      dup2(err, STDERR_FILENO);
    }
    execve(raw[0], raw.data(), envp.data());
    // 127 reports a failed execve; _exit skips the parent's exit handlers and stdio flushing in
    // the child.
    _exit(127);
  }
  if (err >= 0) {
    close(err);
  }
  // Without closing our copies of the child's ends, reads would never see end of file after the
  // child exits.
  close(toChild[0]);
  close(fromChild[1]);
  input_ = toChild[1];
  output_ = fromChild[0];
}

ChildProcess::~ChildProcess() {
  Kill();
  if (input_ >= 0) {
    close(input_);
  }
  if (output_ >= 0) {
    close(output_);
  }
}

bool ChildProcess::WriteLine(const std::string& line) {
  if (input_ < 0) {
    return false;
  }
  const std::string data = line + "\n";
  // A short write counts as failure; with SIGPIPE ignored, a closed child input makes write fail
  // instead of killing us.
  return write(input_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

void ChildProcess::CloseInput() {
  if (input_ >= 0) {
    close(input_);
    input_ = -1;
  }
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds ceiling) {
  const auto deadline = std::chrono::steady_clock::now() + ceiling;
  for (;;) {
    // Whole lines already buffered are returned before reading again, so one read can serve
    // several calls.
    const auto end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      lines_.push_back(line);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A trailing piece without a newline stays in buffer_ and is never returned.
    if (left.count() <= 0 || output_ < 0) {
      return std::nullopt;
    }
    pollfd fd{output_, POLLIN, 0};
    // A timeout or poll error loops back, where the recomputed remaining time ends the wait.
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char chunk[4096];
    const ssize_t got = read(output_, chunk, sizeof chunk);
    // Zero is end of file; marking output_ -1 stops later calls from polling a closed descriptor.
    if (got <= 0) {
      close(output_);
      output_ = -1;
      return std::nullopt;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::optional<std::string> ChildProcess::WaitForLine(const std::function<bool(const std::string&)>& match,
                                                     std::chrono::milliseconds ceiling) {
  // One deadline covers the whole search: with 1000 ms, a non-matching line at 300 ms leaves
  // ReadLine about 700 ms.
  const auto deadline = std::chrono::steady_clock::now() + ceiling;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    auto line = ReadLine(left);
    if (!line) {
      return std::nullopt;
    }
    if (match(*line)) {
      return line;
    }
  }
}

std::optional<std::string> ChildProcess::WaitForPrefix(const std::string& prefix,
                                                       std::chrono::milliseconds ceiling) {
  // rfind at position 0 only matches at the start; an empty prefix matches any line.
  return WaitForLine([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, ceiling);
}

bool ChildProcess::Running() {
  // Once reaped, the pid must not be waited on again, so the stored code answers.
  if (exitCode_ || pid_ <= 0) {
    return false;
  }
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) {
    return true;
  }
  // For example, a child ended by signal 15 gets 143.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : kSignalBase + WTERMSIG(status);
  return false;
}

std::optional<int> ChildProcess::WaitExit(std::chrono::milliseconds ceiling) {
  const auto deadline = std::chrono::steady_clock::now() + ceiling;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(kExitPoll);
  }
  return exitCode_;
}

void ChildProcess::Kill() {
  if (Running()) {
    kill(pid_, SIGKILL);
    int status = 0;
    // The blocking wait reaps the child, and the code is set to 137 without reading status.
    waitpid(pid_, &status, 0);
    exitCode_ = kSignalBase + SIGKILL;
  }
}

}  // namespace testsupport
