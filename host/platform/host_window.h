#pragma once

#include <functional>
#include <string>

#include "platform/message_receiver.h"
#include "platform/window_id.h"

namespace panehost::platform {

class WebView;

enum class BorderStyle { ToolWindow, Borderless, Sizeable };

// The host's one top-level window: a URL box on top, the web view below.
// Its X11 id exists from construction on, before it is shown.
class HostWindow {
 public:
  HostWindow(const std::string& caption, int clientWidth, int clientHeight);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  WindowId Handle() const { return handle_; }
  MessageReceiver& Messages() { return messages_; }

  void SetCaption(const std::string& caption);
  std::string Caption() const;
  void SetBorderStyle(BorderStyle style);
  void SetUrlBoxVisible(bool visible);
  bool UrlBoxVisible() const;
  // Moves the left edge, keeping the top.
  void SetLeft(int left);
  int Width() const;
  // Position in the parent's (or the screen's) coordinates and size.
  void SetBounds(const Rect& bounds);
  void Show();

  // Enter pressed in the URL box: its text.
  std::function<void(const std::string&)> OnUrlEnter;
  // The user closed the window.
  std::function<void()> OnClosed;

  // For the platform layer: the toolkit widget and its content slot.
  void* Widget() const { return window_; }
  void PlaceContent(void* widget);

 private:
  void* window_ = nullptr;
  void* box_ = nullptr;
  void* urlBox_ = nullptr;
  WindowId handle_ = 0;
  MessageReceiver messages_;
};

}  // namespace panehost::platform
