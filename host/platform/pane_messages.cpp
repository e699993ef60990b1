#include "platform/pane_messages.h"

#include <poll.h>

#include <chrono>

#include "platform/end_watch.h"
#include "platform/main_loop.h"
#include "platform/x_display.h"
#include "platform/x_windows.h"

namespace panehost::platform {

using detail::ErrorTrap;
using detail::InternAtom;
using detail::ToolkitDisplay;

namespace {

// How long one wait for the reply blocks before the target is checked
// again; only bounds how late a vanished receiver or a signal is noticed.
constexpr int kReplyPollMs = 50;
// How often the caller is asked whether to go on waiting.
constexpr std::chrono::milliseconds kKeepWaitingEvery{1000};

XEvent MakeClientMessage(Window target, Atom type, const PaneMessage& message) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(message.message);
  event.xclient.data.l[1] = static_cast<long>(message.wParam);
  event.xclient.data.l[2] = static_cast<long>(message.lParam);
  event.xclient.data.l[3] = static_cast<long>(message.sender);
  return event;
}

struct ReplyMatch {
  Window own;
  Atom replyType;
};

Bool IsSetTextReply(Display*, XEvent* event, XPointer arg) {
  const auto* match = reinterpret_cast<const ReplyMatch*>(arg);
  return event->type == ClientMessage && event->xclient.window == match->own &&
                 event->xclient.message_type == match->replyType &&
                 static_cast<std::uint32_t>(event->xclient.data.l[0]) == kWmSetText
             ? True
             : False;
}

}  // namespace

bool PostMessage(WindowId target, const PaneMessage& message) {
  if (target == 0) {
    return false;
  }
  Display* display = ToolkitDisplay();
  XEvent event = MakeClientMessage(target, InternAtom(kPaneMessageAtom), message);
  ErrorTrap trap;
  XSendEvent(display, target, False, NoEventMask, &event);
  return !trap.Failed();
}

bool PostMessageNoWait(WindowId target, const PaneMessage& message) {
  if (target == 0) {
    return false;
  }
  XEvent event = MakeClientMessage(target, InternAtom(kPaneMessageAtom), message);
  // Left open, the trap is popped without a sync: an error for this request
  // is matched by its serial when it arrives and dropped.
  ErrorTrap trap;
  XSendEvent(ToolkitDisplay(), target, False, NoEventMask, &event);
  return true;
}

bool SendSetText(WindowId own, WindowId target, const std::string& text,
                 const std::function<bool()>& keepWaiting) {
  Display* display = ToolkitDisplay();
  const Atom textAtom = InternAtom(kPaneTextAtom);
  {
    ErrorTrap trap;
    XChangeProperty(display, own, textAtom, InternAtom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (trap.Failed()) {
      return false;
    }
  }
  PaneMessage message;
  message.message = kWmSetText;
  message.lParam = static_cast<std::uint32_t>(textAtom);
  message.sender = own;
  if (!PostMessage(target, message)) {
    return false;
  }
  ReplyMatch match{own, InternAtom(kPaneReplyAtom)};
  XEvent reply;
  // The message is sent, not posted: while the receiver lives, the wait
  // has no limit of its own, and only these can end it.
  auto nextAsk = std::chrono::steady_clock::now() + kKeepWaitingEvery;
  for (;;) {
    if (XCheckIfEvent(display, &reply, IsSetTextReply, reinterpret_cast<XPointer>(&match))) {
      return true;
    }
    if (EndRequested() || !IsWindow(target)) {
      return false;
    }
    if (keepWaiting && std::chrono::steady_clock::now() >= nextAsk) {
      if (!keepWaiting()) {
        return false;
      }
      nextAsk = std::chrono::steady_clock::now() + kKeepWaitingEvery;
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, kReplyPollMs);
  }
}

}  // namespace panehost::platform
