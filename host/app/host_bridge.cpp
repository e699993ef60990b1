#include "app/host_bridge.h"

#include <cstdio>
#include <memory>
#include <new>

#include "app/script_message_arguments.h"
#include "bridge/jsvm_script.h"
#include "ipc/utf_text.h"
#include "ipc/window_messages.h"
#include "net/down_thread.h"
#include "platform/main_loop.h"
#include "platform/message_box.h"
#include "platform/pane_messages.h"
#include "platform/paths.h"
#include "platform/shell_open.h"
#include "platform/x_windows.h"

namespace panehost::app {

namespace {

// What a request that could not have its memory leaves on standard error
// (and, for the page's, in its call's rejection).
constexpr const char* kPageRequestLost = "a request of the page was not served: not enough memory";
constexpr const char* kParentTextLost = "a text from the parent was dropped: not enough memory";

platform::WindowId ToWindowId(ipc::WindowHandle handle) {
  // X11 ids are 32-bit; a wider value names no window of ours or the parent's.
  return handle > UINT32_MAX ? 0 : static_cast<platform::WindowId>(handle);
}

}  // namespace

HostBridge::HostBridge(TFrmMain& form) : form_(form), page_(*this), parent_(*this) {
  platform::WebView& view = form_.Browser();
  view.AddUserScript(std::string(bridge::JsVmUserScript()));
  for (const auto name : bridge::kScriptMessageNames) {
    view.AddScriptMessageHandler(
        std::string(name), [this](const std::string& message, std::vector<std::string> texts) {
          std::string failure;
          try {
            page_.cwbProcessMessageReceived(message, ScriptArgumentsFromTexts(message, std::move(texts)),
                                            &failure);
          } catch (const std::bad_alloc&) {
            // This request alone fails; the host goes on.
            failure = kPageRequestLost;
          }
          // The page's call fails with the same words.
          if (!failure.empty()) std::fprintf(stderr, "Panehost: %s\n", failure.c_str());
          return failure;
        });
  }
  platform::MessageReceiver& messages = form_.Window().Messages();
  messages.SetHandler(ipc::CM_IPC_MESSAGE, [this](const platform::PaneMessage& m) {
    std::string failure;
    try {
      failure = parent_.CMIPCMessage(m.wParam, static_cast<int32_t>(m.lParam));
    } catch (const std::bad_alloc&) {
      failure = kParentTextLost;
    }
    if (!failure.empty()) std::fprintf(stderr, "Panehost: %s\n", failure.c_str());
  });
  messages.SetHandler(ipc::CM_IPC_FREEMAPPING,
                      [this](const platform::PaneMessage& m) { parent_.CMIPCFreeMapping(m.wParam); });
}

HostBridge::~HostBridge() {
  // The window may still receive messages after the bridge is gone.
  platform::MessageReceiver& messages = form_.Window().Messages();
  messages.SetHandler(ipc::CM_IPC_MESSAGE, {});
  messages.SetHandler(ipc::CM_IPC_FREEMAPPING, {});
}

ipc::WindowHandle HostBridge::HostWindow() const {
  return form_.Window().Handle();
}
ipc::WindowHandle HostBridge::MessageWindow() const {
  return form_.MessageHandle();
}
ipc::WindowHandle HostBridge::ParentWindow() const {
  return form_.ParentHandle();
}

bool HostBridge::PostMessage(ipc::WindowHandle window, uint32_t msg, uint32_t wParam, int32_t lParam) {
  platform::PaneMessage message;
  message.message = msg;
  message.wParam = wParam;
  message.lParam = static_cast<uint32_t>(lParam);
  message.sender = form_.Window().Handle();
  // Every message the bridge posts is a block announcement or an
  // acknowledgment, whose senders cannot act on a vanished receiver (the
  // parent check ends the host when the parent goes); waiting for the
  // server's verdict would add a round trip to each one.
  const bool posted = platform::PostMessageNoWait(ToWindowId(window), message);
  // The parent is another process: the message must leave now, not with the
  // toolkit's next flush.
  platform::FlushRequests();
  return posted;
}

void HostBridge::SendSetText(ipc::WindowHandle window, const std::u16string& text) {
  // The loop waits with this, so the parent check, which no longer gets its
  // timer, runs from inside the wait; SIGTERM and SIGINT end the wait too.
  platform::SendSetText(form_.Window().Handle(), ToWindowId(window), ipc::Utf16ToUtf8(text), [this] {
    form_.CheckParentTimerTimer();
    return true;
  });
}

bridge::ScreenSize HostBridge::VirtualScreenSize() const {
  const platform::Rect screen = platform::VirtualScreen();
  return {screen.Width(), screen.Height()};
}

void HostBridge::PlaceOnTopAndActivate(ipc::WindowHandle window, const bridge::WindowPlacement& placement) {
  const platform::WindowId id = ToWindowId(window);
  platform::MoveResize(id, platform::Rect{placement.left, placement.top, placement.left + placement.width,
                                          placement.top + placement.height});
  platform::RaiseAndActivate(id);
  platform::FlushRequests();
}

bool HostBridge::HasBrowser() const {
  return form_.Browser().Initialized();
}

void HostBridge::RunScriptInMainFrame(const std::string& script, const std::string& sourceUrl) {
  if (!form_.Browser().EvaluateScript(script, sourceUrl)) throw std::bad_alloc();
}

void HostBridge::OpenUrl(const std::string& address) {
  form_.OpenUrl(address);
}

void HostBridge::StopLoad() {
  form_.Browser().StopLoad();
}

void HostBridge::UnpackFile(const std::string& pack, const std::string&) {
  // The target is always the unpack folder, checked before every use.
  UnpackIntoUnpackFolder(pack, form_.Folders());
}

void HostBridge::ShowErrorBox(const std::string& message) {
  platform::ShowErrorBox(form_.Window().Handle(), message);
}

void HostBridge::StartDownload(const bridge::DownloadRequest& request) {
  auto thread = std::make_unique<net::TDownThread>(request.url);
  thread->SetToFile(request.toFile);
  thread->SetIsZip(request.isZip);
  thread->SetExecOnCompleted(request.execOnCompleted);
  thread->SetExecParams(request.execParams);
  thread->SetCheckHash(request.checkHash);
  // Cookies are kept only in a cache folder that is this user's own.
  thread->SetCachePath(form_.CacheFolder());
  // The desktop's opener, or the one PANEHOST_SHELL_OPENER names.
  thread->SetShellOpener(
      [](const std::string& file, const std::string& params) { platform::ShellOpen(file, params); });
  net::TDownThread::Start(std::move(thread));
}

void HostBridge::RunOnMainLoop(std::function<void()> step) {
  platform::PostToLoop(std::move(step));
}

std::string HostBridge::ProgramFolder() const {
  return platform::ProgramFolder();
}

std::string HostBridge::UnpackDir() const {
  return form_.Folders().unpackDir;
}

}  // namespace panehost::app
