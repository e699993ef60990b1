/*
 * Drives the host window. The constructor wires the web view's events and four timers to private
 * handlers, then reads the command line, unpacking packs and, outside debug mode, ending the
 * process when the parent or message window is not valid. InitUI embeds the window in the parent
 * and asks for the browser; Timer retries every 300 ms while the engine refuses. The parent learns
 * of the browser through PostBrowserReady, called either from InitUI's first success or from the
 * after-created event. OpenUrl keeps the address in FURL, and tmrLoadUrl reloads it until the main
 * frame shows a real page.
 */
#include "app/main_window.h"

#include <exception>

#include "app/host_messages.h"
#include "app/process_end.h"
#include "platform/end_watch.h"
#include "platform/message_box.h"
#include "platform/pane_messages.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/shell_open.h"
#include "platform/x_windows.h"

namespace panehost::app {

namespace {

constexpr const char* kCaption = "CEF浏览器嵌入";
// Client area of the window before it is embedded.
constexpr int kClientWidth = 803;
constexpr int kClientHeight = 459;
// Browser-creation retry while the engine refuses the request.
constexpr unsigned kCreateRetryMs = 300;
// Page-load retry while the main frame shows no page.
constexpr unsigned kLoadRetryMs = 500;
// How soon the window follows the parent's size.
constexpr unsigned kResizeMs = 500;
// Gap kept between the hidden window and the screen's left edge.
constexpr int kOffScreenGap = 10;
constexpr const char* kBlankPage = "about:blank";
constexpr const char* kLoadErrorPage = "404.html";

// Compares ignoring ASCII case, lowering only the url's letters because kBlankPage is already
// lower case: "ABOUT:Blank" matches, while "about:blank#x" fails on its length alone.
bool IsBlankPage(const std::string& url) {
  const std::string blank = kBlankPage;
  if (url.size() != blank.size()) {
    return false;
  }
  for (std::size_t i = 0; i < url.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != blank[i]) {
      return false;
    }
  }
  return true;
}

bool IsValidWindow(std::int32_t handle) {
  return platform::IsWindow(static_cast<platform::WindowId>(handle));
}

}  // namespace

// Members are built in declaration order, so debug_, window_ and the timers all exist before the
// body runs; the switches are read here and again in ParseParams.
TFrmMain::TFrmMain(const std::vector<std::string>& args, const RuntimeFolders& folders,
                   const platform::WebEngineSettings& engine, UnpackHook unpack)
    : folders_(folders),
      cacheFolder_(engine.cacheFolder),
      unpack_(std::move(unpack)),
      debug_(ReadSwitches(args).debug || platform::DebuggerPresent()),
      window_(kCaption, kClientWidth, kClientHeight),
      cwb_(engine),
      Timer(kCreateRetryMs, [this] { TimerTimer(); }),
      CheckParentTimer(static_cast<unsigned>(platform::kParentCheckInterval.count()),
                       [this] { CheckParentTimerTimer(); }),
      tmrLoadUrl(kLoadRetryMs, [this] { tmrLoadUrlTimer(); }),
      tmrResize(kResizeMs, [this] { tmrResizeTimer(); }) {
  // The address box is shown only in debug mode.
  window_.SetUrlBoxVisible(debug_);
  window_.OnUrlEnter = [this](const std::string& text) { edtURLKeyDown(text); };
  // OnClosed is looked up when the window closes, not now, so it may be assigned after
  // construction, as main does.
  window_.OnClosed = [this] {
    if (OnClosed) {
      OnClosed();
    }
  };
  cwb_.OnAfterCreated = [this] { cwbAfterCreated(); };
  cwb_.OnAddressChange = [this](const std::string& url, bool mainFrame) { cwbAddressChange(url, mainFrame); };
  cwb_.OnLoadError = [this](int code, const std::string&, const std::string&, bool) { cwbLoadError(code); };
  cwb_.OnBeforePopup = [this](const platform::PopupRequest& request) { return cwbBeforePopup(request); };
  cwb_.OnBeforeContextMenu = [this](platform::ContextMenuModel& menu) { cwbBeforeContextMenu(menu); };
  // Last, because it needs unpack_, folders_, window_ and the timers, and it may end the process.
  ParseParams(args);
}

void TFrmMain::ParseParams(const std::vector<std::string>& args) {
  const StartOptions options = ReadSwitches(args);
  bool unpacked = false;
  // A pack missing on disk is skipped silently; one whose unpack throws shows its text, and the
  // loop goes on, so one good pack still sets unpacked.
  for (const auto& pack : options.packs) {
    if (!platform::FileExists(pack)) {
      continue;
    }
    try {
      if (unpack_ && unpack_(pack, folders_.unpackDir)) {
        unpacked = true;
      }
    } catch (const std::exception& error) {
      platform::ShowErrorBox(window_.Handle(), error.what());
    }
  }
  FMessageHandle = options.messageHandle;
  FParentHandle = options.parentHandle;

  CheckParentTimer.SetEnabled(true);
  const bool parentValid = IsValidWindow(FParentHandle);
  const bool messageValid = IsValidWindow(FMessageHandle);
  // In debug mode the window is still shown even when either handle is invalid.
  if (!debug_ && (!parentValid || !messageValid)) {
    EndProcessNow();
  }
  if (parentValid && messageValid) {
    // Moved off the screen's left edge by its width plus the gap: a width of 803 gives a left of
    // -813.
    window_.SetLeft(-window_.Width() - kOffScreenGap);
  }
  window_.Show();
  if (!options.startPage.empty()) {
    // After any successful unpack the start page is taken inside the unpack folder: "start.html"
    // becomes unpackDir + "start.html".
    OpenUrl(unpacked ? folders_.unpackDir + options.startPage : options.startPage);
  }
}

void TFrmMain::InitUI() {
  // Embedded: borderless, sized to the parent at once instead of after the first 500 ms tick, then
  // kept in step. Otherwise a sizeable top-level window.
  if (FParentHandle != 0 && IsValidWindow(FParentHandle)) {
    platform::SetParent(window_.Handle(), ParentHandle());
    window_.SetBorderStyle(platform::BorderStyle::Borderless);
    tmrResizeTimer();
    tmrResize.SetEnabled(true);
  } else {
    window_.SetBorderStyle(platform::BorderStyle::Sizeable);
  }
  if (cwb_.CreateBrowser(window_)) {
    PostBrowserReady();
  } else {
    Timer.SetEnabled(true);
  }
}

void TFrmMain::PostBrowserReady() {
  platform::PaneMessage message;
  message.message = CM_BROWSER_READY;
  message.wParam = kBrowserReadyWParam;
  // lParam carries the host window's handle to the parent's message window.
  message.lParam = window_.Handle();
  platform::PostMessage(MessageHandle(), message);
  platform::FlushRequests();
}

void TFrmMain::TimerTimer() {
  Timer.SetEnabled(false);
  // Re-armed only while creation fails and the engine is not initialized; disabling first keeps
  // one attempt per tick.
  if (!cwb_.CreateBrowser(window_) && !cwb_.Initialized()) {
    Timer.SetEnabled(true);
  }
}

void TFrmMain::CheckParentTimerTimer() {
  if (debug_) {
    return;
  }
  if (!IsValidWindow(FParentHandle) || !IsValidWindow(FMessageHandle) ||
      platform::ParentOf(window_.Handle()) != ParentHandle()) {
    EndProcessNow();
  }
}

// Restarting the timer counts its 500 ms from this call; before the engine is initialized nothing
// loads here, and the timer loads FURL later.
void TFrmMain::OpenUrl(const std::string& address) {
  tmrLoadUrl.SetEnabled(false);
  FURL = address;
  if (cwb_.Initialized()) {
    cwb_.StopLoad();
    cwb_.LoadUrl(FURL);
  }
  tmrLoadUrl.SetEnabled(true);
}

void TFrmMain::tmrLoadUrlTimer() {
  // Waits while a load runs; stops once the main frame shows anything but an empty or blank
  // address, otherwise loads FURL again.
  if (!cwb_.Initialized() || cwb_.IsLoading()) {
    return;
  }
  const std::string shown = cwb_.MainFrameUrl();
  if (!shown.empty() && !IsBlankPage(shown)) {
    tmrLoadUrl.SetEnabled(false);
    return;
  }
  cwb_.LoadUrl(FURL);
}

void TFrmMain::tmrResizeTimer() {
  // Stops itself for good once the parent is gone or the window is no longer its child; only
  // InitUI enables it.
  if (!IsValidWindow(FParentHandle) || platform::ParentOf(window_.Handle()) != ParentHandle()) {
    tmrResize.SetEnabled(false);
    return;
  }
  // The parent may vanish between the checks above and here; every call
  // below then fails quietly and the next tick stops the timer.
  platform::Rect client;
  // Bounds are set only when the client rectangle changed since the last tick.
  if (platform::ClientRect(ParentHandle(), client) && client != FClientRect) {
    window_.SetBounds(client);
    FClientRect = client;
  }
  platform::LowerToBottom(window_.Handle());
}

void TFrmMain::cwbAfterCreated() {
  PostBrowserReady();
}

void TFrmMain::cwbAddressChange(const std::string& url, bool mainFrame) {
  if (mainFrame) {
    window_.SetCaption(url);
  }
}

void TFrmMain::cwbLoadError(int errorCode) {
  // Aborted loads show no error page; otherwise 404.html from the program folder is opened only
  // when it exists.
  if (errorCode == platform::kLoadErrorAborted) {
    return;
  }
  const std::string errorPage = platform::ProgramFolder() + kLoadErrorPage;
  if (platform::FileExists(errorPage)) {
    OpenUrl(errorPage);
  }
}

bool TFrmMain::cwbBeforePopup(const platform::PopupRequest& request) {
  if (!request.targetUrl.empty()) {
    // The target goes to the system's opener whatever the disposition.
    platform::ShellOpen(request.targetUrl);
  }
  const int disposition = static_cast<int>(request.disposition);
  // The range test depends on the enum's order: true only for NewForegroundTab through NewWindow.
  return disposition >= static_cast<int>(platform::WindowDisposition::NewForegroundTab) &&
         disposition <= static_cast<int>(platform::WindowDisposition::NewWindow);
}

void TFrmMain::cwbBeforeContextMenu(platform::ContextMenuModel& menu) {
  menu.Remove(platform::kMenuViewSource);
  menu.Remove(platform::kMenuPrint);
}

void TFrmMain::edtURLKeyDown(const std::string& text) {
  // An empty entry is ignored.
  if (!text.empty()) {
    OpenUrl(text);
  }
}

}  // namespace panehost::app
