#pragma once

// Test support: a window of "another process": its own Xlib connection,
// used from one thread at a time. Only this header and its .cpp see Xlib.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/window_id.h"

namespace testsupport {

struct PeerMessage {
  std::uint32_t type = 0;  // 0 for PANE_MESSAGE, 1 for PANE_REPLY, 2 other
  std::uint32_t l[5] = {};
};

class XPeer {
 public:
  XPeer();
  ~XPeer();
  XPeer(const XPeer&) = delete;
  XPeer& operator=(const XPeer&) = delete;

  // A new window owned by this connection (child of `parent`, root when 0).
  panehost::platform::WindowId CreateWindow(panehost::platform::WindowId parent = 0, int width = 100,
                                            int height = 80);
  void DestroyWindow(panehost::platform::WindowId window);
  void Resize(panehost::platform::WindowId window, int width, int height);

  // Posts a PANE_MESSAGE to `target`.
  void Post(panehost::platform::WindowId target, std::uint32_t message, std::uint32_t wParam,
            std::uint32_t lParam, panehost::platform::WindowId sender);
  // The next ClientMessage for one of our windows, within the ceiling.
  std::optional<PeerMessage> NextMessage(std::chrono::milliseconds ceiling);
  // Reads a UTF8_STRING property of any window.
  std::string ReadText(panehost::platform::WindowId window, std::uint32_t property);
  // Answers a sent WM_SETTEXT.
  void Reply(panehost::platform::WindowId sender);

 private:
  void* display_ = nullptr;
};

}  // namespace testsupport
