#pragma once

// Test support: the real Panehost inside the parent stand-in on a real X
// server, showing a page of its own that reports to the parent and runs
// what the parent sends it. Shared by the end-to-end tests and the host's
// memory benchmark; it asserts nothing itself.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace testsupport {

// A test page: tells the parent it has loaded (getJson "loaded <name>" and
// its query), runs a text for the page of the form "run:<script>", and
// echoes any other text through setJson as "echo:<text>", or as
// "echo-length:<units>" when the text is longer than 4096 units.
std::string HostTestPage(const std::string& name);

// Polls `done`, for state another process changes, until it holds (true)
// or `ceiling` has passed (false).
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds ceiling);

// Whether process `pid` shows a window of its own on the screen (a child
// of the root that is viewable and names `pid` as its owner). The host's
// main window lives in the parent's, so such a window is a box it shows.
bool ShowsATopLevelWindow(pid_t pid);

// The processes whose parent is `pid` now (the web engine's helpers).
std::vector<pid_t> ChildrenOf(pid_t pid);

struct HostSessionOptions {
  std::string standIn;                // the stand-in program
  std::string panehost;               // the Panehost program
  std::string tmpDir;                 // TMPDIR of the host, ends with "/"
  std::vector<std::string> args;      // Panehost's arguments after -w: and -m:
  std::vector<std::string> env;       // added to the environment
  std::vector<std::string> launcher;  // runs the stand-in, e.g. {"/bin/sh", "-c", "...", "sh"}
  std::string stderrPath;             // the host's (and the stand-in's) standard error
  bool brief = false;                 // the stand-in logs at most 64 bytes of each text
};

class HostSession {
 public:
  explicit HostSession(const HostSessionOptions& options);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  ChildProcess& Process() { return process_; }
  pid_t HostPid() const { return hostPid_; }
  std::uint32_t MessageWindow() const { return messageWindow_; }

  // Waits for CM_BROWSER_READY and then for the block "loaded <page>".
  bool WaitReady(const std::string& page, std::chrono::milliseconds ceiling);
  // The next BLOCK line whose text starts with `text`.
  std::optional<std::string> PageBlock(const std::string& text, std::chrono::milliseconds ceiling);
  // A command on the stand-in's input.
  bool Command(const std::string& line);
  // Runs script in the page, sent by the parent as a kind-1 text.
  bool Run(const std::string& script) { return Command("text run:" + script); }
  int CountLines(const std::string& prefix) const;

  // The host's peak resident size so far, in KiB (VmHWM); 0 once it ended.
  long PeakResidentKiB() const;
  // Descriptors the host holds now; -1 once it ended.
  int OpenDescriptors() const;

  // "quit": SIGTERM to the host, then waits for the stand-in to end.
  std::optional<int> Quit(std::chrono::milliseconds ceiling);

 private:
  ChildProcess process_;
  pid_t hostPid_ = -1;
  std::uint32_t messageWindow_ = 0;
};

}  // namespace testsupport
