#pragma once
// What the page bridge needs from the host's main window. The program
// implements it over its window, web view and parent windows; tests use a
// recording fake.

#include <cstdint>
#include <functional>
#include <string>

#include "ipc/window_messages.h"

namespace panehost::bridge {

struct ScreenSize {
  int32_t width = 0;
  int32_t height = 0;
};

struct WindowPlacement {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// The settings of one download, all fixed before it starts.
struct DownloadRequest {
  std::string url;
  std::string toFile;
  bool isZip = false;
  bool execOnCompleted = false;
  std::string execParams;
  std::string checkHash;
};

class BridgeWindow {
 public:
  virtual ~BridgeWindow() = default;

  // The host's main window: sender of every block, receiver of every
  // acknowledgment.
  virtual ipc::WindowHandle HostWindow() const = 0;
  // The parent's message window ("-m:") and the parent window ("-w:").
  virtual ipc::WindowHandle MessageWindow() const = 0;
  virtual ipc::WindowHandle ParentWindow() const = 0;

  virtual bool PostMessage(ipc::WindowHandle window, uint32_t msg, uint32_t wParam, int32_t lParam) = 0;
  // WM_SETTEXT: returns once the receiver has handled it (or is gone).
  virtual void SendSetText(ipc::WindowHandle window, const std::u16string& text) = 0;

  // Size of the whole virtual screen (every monitor).
  virtual ScreenSize VirtualScreenSize() const = 0;
  // Moves and sizes `window`, raises it to the top of the z-order and activates it.
  virtual void PlaceOnTopAndActivate(ipc::WindowHandle window, const WindowPlacement& placement) = 0;

  // Whether the web view's browser exists yet.
  virtual bool HasBrowser() const = 0;
  // Runs script text in the browser's main frame under `sourceUrl`, line 0;
  // throws std::bad_alloc when memory is too short to hand it to the page.
  virtual void RunScriptInMainFrame(const std::string& script, const std::string& sourceUrl) = 0;
  virtual void OpenUrl(const std::string& address) = 0;
  virtual void StopLoad() = 0;

  // Unpacks a pack file into `targetDir`; throws std::exception on failure.
  virtual void UnpackFile(const std::string& pack, const std::string& targetDir) = 0;
  virtual void ShowErrorBox(const std::string& message) = 0;
  // Starts a download in the background; nothing waits for it.
  virtual void StartDownload(const DownloadRequest& request) = 0;
  // Runs `step` on the thread that hands the bridge its messages, after
  // what is already queued there; callable from any thread.
  virtual void RunOnMainLoop(std::function<void()> step) = 0;

  // The running executable's folder and the unpack folder, each with a
  // trailing "/".
  virtual std::string ProgramFolder() const = 0;
  virtual std::string UnpackDir() const = 0;
};

}  // namespace panehost::bridge
