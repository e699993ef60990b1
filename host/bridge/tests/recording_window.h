/*
 * RecordingWindow stands in for the host window in bridge tests. Each override appends what it was
 * handed to a public vector, and each query returns a setting the test chose. `calls` keeps the
 * order of StopLoad, UnpackFile and OpenUrl, so a test can compare whole sequences. Steps given to
 * RunOnMainLoop, from any thread, wait in a shared QueuedSteps under its mutex until the test
 * plays them with RunLoopSteps. Only that queue is locked; the records are meant to be read on the
 * test's thread.
 */
#pragma once
// A BridgeWindow that records every call, for tests of the bridge logic.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/bridge_window.h"

namespace panehost::bridge::testing {

struct Posted {
  ipc::WindowHandle window;
  uint32_t msg;
  uint32_t wParam;
  int32_t lParam;
};

struct Placed {
  ipc::WindowHandle window;
  WindowPlacement placement;
};

struct Script {
  std::string text;
  std::string sourceUrl;
};

// Steps handed to the loop, from any thread; the test runs them.
struct QueuedSteps {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<std::function<void()>> steps;
};

class RecordingWindow : public BridgeWindow {
 public:
  static constexpr ipc::WindowHandle kHost = 0x00A00001;
  static constexpr ipc::WindowHandle kMessage = 0x00B00002;
  static constexpr ipc::WindowHandle kParent = 0x00C00003;

  ipc::WindowHandle HostWindow() const override { return kHost; }
  ipc::WindowHandle MessageWindow() const override { return kMessage; }
  ipc::WindowHandle ParentWindow() const override { return kParent; }

  bool PostMessage(ipc::WindowHandle window, uint32_t msg, uint32_t wParam, int32_t lParam) override {
    posted.push_back({window, msg, wParam, lParam});
    // Every post reports success, so the code under test never takes its failed-post path here.
    return true;
  }
  void SendSetText(ipc::WindowHandle window, const std::u16string& text) override {
    captions.push_back(text);
    captionWindows.push_back(window);
  }
  ScreenSize VirtualScreenSize() const override { return screen; }
  void PlaceOnTopAndActivate(ipc::WindowHandle window, const WindowPlacement& placement) override {
    placed.push_back({window, placement});
  }
  bool HasBrowser() const override { return hasBrowser; }
  void RunScriptInMainFrame(const std::string& script, const std::string& sourceUrl) override {
    scripts.push_back({script, sourceUrl});
  }
  void OpenUrl(const std::string& address) override {
    calls.push_back("OpenUrl");
    opened.push_back(address);
  }
  void StopLoad() override { calls.push_back("StopLoad"); }
  // The call and the pack are recorded before any throw, so a failing pack still shows in `calls`
  // and `unpacked`. onUnpack runs only when unpackError is empty, letting a test place files in
  // targetDir as a real unpack would.
  void UnpackFile(const std::string& pack, const std::string& targetDir) override {
    calls.push_back("UnpackFile");
    unpacked.push_back(pack);
    if (!unpackError.empty()) throw std::runtime_error(unpackError);
    if (onUnpack) onUnpack(targetDir);
  }
  void ShowErrorBox(const std::string& message) override { errors.push_back(message); }
  void StartDownload(const DownloadRequest& request) override { downloads.push_back(request); }
  void RunOnMainLoop(std::function<void()> step) override {
    std::lock_guard hold(loop->lock);
    loop->steps.push_back(std::move(step));
    loop->arrived.notify_all();
  }
  // Plays the loop: waits until `count` steps have been handed to it (at
  // most `ceiling`), then runs every step there is; false when fewer came.
  bool RunLoopSteps(size_t count, std::chrono::milliseconds ceiling = std::chrono::seconds(60)) {
    std::vector<std::function<void()>> ready;
    {
      std::unique_lock hold(loop->lock);
      // Returns once `count` steps are queued or the ceiling passes. The swap then takes every
      // queued step, even more than `count`: with count 2 and 3 queued, all 3 run and the result
      // is true.
      loop->arrived.wait_for(hold, ceiling, [&] { return loop->steps.size() >= count; });
      ready.swap(loop->steps);
    }
    // Steps run outside the lock, so a step may call RunOnMainLoop again without deadlocking.
    for (auto& step : ready) step();
    return ready.size() >= count;
  }
  std::string ProgramFolder() const override { return programFolder; }
  std::string UnpackDir() const override { return unpackDir; }

  // Settings.
  ScreenSize screen{1920, 1080};
  bool hasBrowser = true;
  std::string programFolder = "/opt/panehost/";
  std::string unpackDir = "/tmp/cef/temp/";
  std::string unpackError;
  std::function<void(const std::string&)> onUnpack;

  // Records.
  std::vector<Posted> posted;
  std::vector<std::u16string> captions;
  std::vector<ipc::WindowHandle> captionWindows;
  std::vector<Placed> placed;
  std::vector<Script> scripts;
  std::vector<std::string> calls;
  std::vector<std::string> opened;
  std::vector<std::string> unpacked;
  std::vector<std::string> errors;
  std::vector<DownloadRequest> downloads;
  // std::mutex can be neither copied nor moved, so holding the queue by pointer keeps the window
  // assignable, as a reset by assignment needs.
  std::shared_ptr<QueuedSteps> loop = std::make_shared<QueuedSteps>();

  bool NothingHappened() const {
    // Queued steps are checked under the lock; `opened` and `unpacked` are covered through
    // `calls`.
    std::lock_guard hold(loop->lock);
    return posted.empty() && captions.empty() && placed.empty() && scripts.empty() && calls.empty() &&
           errors.empty() && downloads.empty() && loop->steps.empty();
  }
};

}  // namespace panehost::bridge::testing
