#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace panehost::platform {

// Engine-wide settings, fixed before the first web view exists.
struct WebEngineSettings {
  std::string cacheFolder;             // cache, cookies and site data live here; none: kept in memory only
  std::vector<std::string> languages;  // preferred languages, first is the locale
  bool fileUrlsReadFiles = false;      // file pages may read other files (web security off)
  bool persistentCookies = false;      // cookies kept in a file in the cache folder
  bool systemProxy = true;             // the desktop's proxy settings
};

// Load error codes as the host knows them. Only "aborted" is told apart by
// callers; the others say why a load failed.
inline constexpr int kLoadErrorFailed = -2;
inline constexpr int kLoadErrorAborted = -3;
inline constexpr int kLoadErrorFileNotFound = -6;

// How a page asked for a new window.
enum class WindowDisposition : int {
  NewForegroundTab = 4,  // a link with a target, followed normally
  NewBackgroundTab = 5,  // the same with a middle click or Ctrl
  NewPopup = 6,          // opened by script
  NewWindow = 7,         // a link followed with Shift
};

struct PopupRequest {
  std::string targetUrl;
  std::string targetFrameName;
  WindowDisposition disposition = WindowDisposition::NewForegroundTab;
  bool userGesture = false;
};

// Command numbers of context menu entries that the host cares about.
inline constexpr int kMenuPrint = 131;
inline constexpr int kMenuViewSource = 132;

// The entries of a context menu about to be shown, by command number;
// entries without a number of ours read as 0.
class ContextMenuModel {
 public:
  virtual ~ContextMenuModel() = default;
  virtual std::vector<int> Commands() const = 0;
  // Removes every entry with this command; false when there was none.
  virtual bool Remove(int command) = 0;
};

class HostWindow;

// One web view in the host window. Event handlers run on the event loop's
// thread in the order the engine reports them.
class WebView {
 public:
  explicit WebView(const WebEngineSettings& settings);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Puts the browser into `window`; true when accepted. Initialized turns
  // true and OnAfterCreated runs once the browser exists, from the loop.
  bool CreateBrowser(HostWindow& window);
  bool Initialized() const { return initialized_; }

  bool IsLoading() const;
  void StopLoad();
  // An address, or the path of a local file (absolute, or relative to the
  // current folder), which is opened as a file address.
  void LoadUrl(const std::string& address);
  std::string MainFrameUrl() const;

  // Script run at document start in every frame of every later page.
  void AddUserScript(const std::string& source);
  // Page script calls window.webkit.messageHandlers[name].postMessage(x);
  // an array x arrives as its elements turned into text, anything else as
  // a list of one. The list is the handler's to keep (a text may be large).
  // postMessage gives the page a promise that the handler's answer settles:
  // empty text fulfils it, any other text rejects it with an error whose
  // message is that text.
  using ScriptMessageHandler =
      std::function<std::string(const std::string& name, std::vector<std::string> args)>;
  void AddScriptMessageHandler(const std::string& name, ScriptMessageHandler handler);
  // Runs `code` in the main frame, reported as coming from `sourceUrl`.
  // False, and nothing run, when the process lacks the room the engine
  // needs to hand the script to its web process.
  [[nodiscard]] bool EvaluateScript(const std::string& code, const std::string& sourceUrl);

  std::function<void()> OnAfterCreated;
  std::function<void(const std::string& url, bool mainFrame)> OnAddressChange;
  std::function<void(int code, const std::string& text, const std::string& failedUrl, bool mainFrame)>
      OnLoadError;
  // Answers true to cancel the popup.
  std::function<bool(const PopupRequest&)> OnBeforePopup;
  std::function<void(ContextMenuModel&)> OnBeforeContextMenu;

  // For the platform layer: the toolkit widget.
  void* Widget() const { return widget_; }

 private:
  struct Signals;
  struct MessageEntry {
    std::string name;
    ScriptMessageHandler handler;
  };
  void* widget_ = nullptr;
  bool initialized_ = false;
  std::vector<std::unique_ptr<MessageEntry>> messageHandlers_;
};

}  // namespace panehost::platform
