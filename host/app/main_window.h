#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/runtime_folders.h"
#include "platform/host_window.h"
#include "platform/timer.h"
#include "platform/web_view.h"

namespace panehost::app {

// Unpacks the pack at `packPath` into `targetDir`; true on success, throws
// (std::exception, what() is shown to the user) on failure. The default
// does nothing and answers false.
using UnpackHook = std::function<bool(const std::string& packPath, const std::string& targetDir)>;

// The host's main window: the web view inside the parent's window, its
// timers and the handlers of the web view's events.
class TFrmMain {
 public:
  // Reads the command line (unpacking packs as it goes). Outside debug mode
  // the process ends here, with code 0, when the parent window or the
  // message window is not a window.
  TFrmMain(const std::vector<std::string>& args, const RuntimeFolders& folders,
           const platform::WebEngineSettings& engine, UnpackHook unpack = {});
  TFrmMain(const TFrmMain&) = delete;
  TFrmMain& operator=(const TFrmMain&) = delete;

  // Embeds the window in the parent and asks for the browser.
  void InitUI();

  // Makes the web view show `address`, retrying until it does.
  void OpenUrl(const std::string& address);

  // The parent check (also run every second by its timer): outside debug
  // mode the process ends at once, with code 0, when the parent window or
  // the message window is gone or the window is no longer the parent's
  // child.
  void CheckParentTimerTimer();

  platform::HostWindow& Window() { return window_; }
  platform::WebView& Browser() { return cwb_; }
  platform::WindowId MessageHandle() const { return static_cast<platform::WindowId>(FMessageHandle); }
  platform::WindowId ParentHandle() const { return static_cast<platform::WindowId>(FParentHandle); }
  bool DebugMode() const { return debug_; }
  const RuntimeFolders& Folders() const { return folders_; }
  // The engine's cache folder; empty when none is used.
  const std::string& CacheFolder() const { return cacheFolder_; }
  const std::string& PendingUrl() const { return FURL; }
  bool LoadTimerEnabled() const { return tmrLoadUrl.Enabled(); }
  bool ResizeTimerEnabled() const { return tmrResize.Enabled(); }

  // The user closed the window.
  std::function<void()> OnClosed;

 private:
  void ParseParams(const std::vector<std::string>& args);
  void PostBrowserReady();
  void TimerTimer();
  void tmrLoadUrlTimer();
  void tmrResizeTimer();
  void cwbAfterCreated();
  void cwbAddressChange(const std::string& url, bool mainFrame);
  void cwbLoadError(int errorCode);
  bool cwbBeforePopup(const platform::PopupRequest& request);
  void cwbBeforeContextMenu(platform::ContextMenuModel& menu);
  void edtURLKeyDown(const std::string& text);

  RuntimeFolders folders_;
  std::string cacheFolder_;
  UnpackHook unpack_;
  bool debug_ = false;

  platform::HostWindow window_;
  platform::WebView cwb_;
  platform::Timer Timer;
  platform::Timer CheckParentTimer;
  platform::Timer tmrLoadUrl;
  platform::Timer tmrResize;

  platform::Rect FClientRect;
  std::int32_t FMessageHandle = 0;
  std::int32_t FParentHandle = 0;
  std::string FURL;
};

}  // namespace panehost::app
