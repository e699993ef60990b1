#pragma once

#include <string>

#include "app/main_window.h"
#include "bridge/bridge_window.h"
#include "bridge/page_bridge.h"
#include "bridge/parent_message_handler.h"

namespace panehost::app {

// Joins the page bridge to the main window: JS_VM goes into every page, the
// page's script messages reach the bridge, the parent's CM_IPC_MESSAGE and
// CM_IPC_FREEMAPPING reach their handlers, and the bridge acts through the
// window, its web view and the parent's windows. Must exist before the
// first page loads and must not outlive `form`.
class HostBridge : public bridge::BridgeWindow {
 public:
  explicit HostBridge(TFrmMain& form);
  ~HostBridge() override;
  HostBridge(const HostBridge&) = delete;
  HostBridge& operator=(const HostBridge&) = delete;

  ipc::WindowHandle HostWindow() const override;
  ipc::WindowHandle MessageWindow() const override;
  ipc::WindowHandle ParentWindow() const override;
  bool PostMessage(ipc::WindowHandle window, uint32_t msg, uint32_t wParam, int32_t lParam) override;
  void SendSetText(ipc::WindowHandle window, const std::u16string& text) override;
  bridge::ScreenSize VirtualScreenSize() const override;
  void PlaceOnTopAndActivate(ipc::WindowHandle window, const bridge::WindowPlacement& placement) override;
  bool HasBrowser() const override;
  void RunScriptInMainFrame(const std::string& script, const std::string& sourceUrl) override;
  void OpenUrl(const std::string& address) override;
  void StopLoad() override;
  void UnpackFile(const std::string& pack, const std::string& targetDir) override;
  void ShowErrorBox(const std::string& message) override;
  void StartDownload(const bridge::DownloadRequest& request) override;
  void RunOnMainLoop(std::function<void()> step) override;
  std::string ProgramFolder() const override;
  std::string UnpackDir() const override;

 private:
  TFrmMain& form_;
  bridge::PageBridge page_;
  bridge::ParentMessageHandler parent_;
};

}  // namespace panehost::app
