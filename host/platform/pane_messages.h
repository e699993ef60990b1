#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/window_id.h"

namespace panehost::platform {

// Window messages between processes travel as X11 ClientMessage events of
// type "PANE_MESSAGE" (format 32): l[0] message number, l[1] wParam,
// l[2] lParam, l[3] the sending window or 0.
inline constexpr const char* kPaneMessageAtom = "PANE_MESSAGE";
// The receiver of a sent WM_SETTEXT answers with this type to the sender.
inline constexpr const char* kPaneReplyAtom = "PANE_REPLY";
// Property on the sender's own window that carries the WM_SETTEXT text.
inline constexpr const char* kPaneTextAtom = "PANE_TEXT";

// The one message that is sent and waited for rather than posted.
inline constexpr std::uint32_t kWmSetText = 0x000C;

struct PaneMessage {
  std::uint32_t message = 0;
  std::uint32_t wParam = 0;
  std::uint32_t lParam = 0;
  WindowId sender = 0;
};

// Posts a message to any window; returns false when the window does not
// exist. Asks the server whether the request failed, so it costs one round
// trip to the X server.
bool PostMessage(WindowId target, const PaneMessage& message);

// Posts a message to any window without asking the server back: returns
// false only for no target (0). A target that no longer exists goes
// unnoticed here; the server's error for it is discarded when it comes.
// The request may sit in the output buffer until the next flush.
bool PostMessageNoWait(WindowId target, const PaneMessage& message);

// Sends WM_SETTEXT with `text` (UTF-8) from our window `own` to `target`
// and waits until the receiver answers (true). Gives up (false) when
// `target` no longer exists, when an end has been asked for (see
// EndRequested), or when `keepWaiting`, asked about once a second,
// answers false. Keeps the toolkit's other events queued for later.
bool SendSetText(WindowId own, WindowId target, const std::string& text,
                 const std::function<bool()>& keepWaiting = {});

}  // namespace panehost::platform
