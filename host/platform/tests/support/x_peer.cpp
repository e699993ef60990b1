/*
 * Acts as a separate X client with its own display connection, so tests can act on windows the
 * program under test does not own. Each window request ends with XSync, so the server has
 * processed it before the method returns and other connections already see the result. Post and
 * Reply send 32-bit ClientMessages named by interned atoms. NextMessage waits for the next
 * ClientMessage on this connection. ReadText fetches a UTF8_STRING property of any window.
 */
#include "x_peer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

namespace testsupport {

namespace {
// The header keeps the connection as void* so it needn't include Xlib; this recovers the Display.
Display* D(void* display) {
  return static_cast<Display*>(display);
}
// WM_SETTEXT, the one message that is answered.
constexpr long kWmSetText = 0x000C;
}  // namespace

// XOpenDisplay(nullptr) uses the DISPLAY environment variable and yields null when no display
// opens; the destructor then skips the close.
XPeer::XPeer() : display_(XOpenDisplay(nullptr)) {}

XPeer::~XPeer() {
  if (display_ != nullptr) {
    XCloseDisplay(D(display_));
  }
}

panehost::platform::WindowId XPeer::CreateWindow(panehost::platform::WindowId parent, int width, int height) {
  Display* display = D(display_);
  // A parent of 0 means the root window, giving a top-level window.
  const Window owner = parent != 0 ? parent : DefaultRootWindow(display);
  const Window window = XCreateSimpleWindow(display, owner, 0, 0, static_cast<unsigned>(width),
                                            static_cast<unsigned>(height), 0, 0, 0);
  // Mapping makes the window viewable, and XSync waits until the server has created it, so its id
  // is valid to other connections on return.
  XMapWindow(display, window);
  XSync(display, False);
  return static_cast<panehost::platform::WindowId>(window);
}

void XPeer::DestroyWindow(panehost::platform::WindowId window) {
  XDestroyWindow(D(display_), window);
  XSync(D(display_), False);
}

void XPeer::Resize(panehost::platform::WindowId window, int width, int height) {
  XResizeWindow(D(display_), window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  XSync(D(display_), False);
}

void XPeer::Post(panehost::platform::WindowId target, std::uint32_t message, std::uint32_t wParam,
                 std::uint32_t lParam, panehost::platform::WindowId sender) {
  Display* display = D(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  // Interning with False creates the atom if absent, so both sides agree on it by name alone.
  event.xclient.message_type = XInternAtom(display, "PANE_MESSAGE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = message;
  event.xclient.data.l[1] = wParam;
  event.xclient.data.l[2] = lParam;
  event.xclient.data.l[3] = sender;
  // With an empty event mask, X delivers the event to the client that created the target window,
  // not to any selecting client.
  XSendEvent(display, target, False, NoEventMask, &event);
  XSync(display, False);
}

std::optional<PeerMessage> XPeer::NextMessage(std::chrono::milliseconds ceiling) {
  Display* display = D(display_);
  const auto deadline = std::chrono::steady_clock::now() + ceiling;
  for (;;) {
    // XPending flushes output and reads waiting events; everything that is not a ClientMessage is
    // taken off the queue and skipped.
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != ClientMessage) {
        continue;
      }
      PeerMessage message;
      const Atom type = event.xclient.message_type;
      // The atom is compared by interning each name again: 0 for PANE_MESSAGE, 1 for PANE_REPLY, 2
      // for anything else.
      message.type = type == XInternAtom(display, "PANE_MESSAGE", False) ? 0
                     : type == XInternAtom(display, "PANE_REPLY", False) ? 1
                                                                         : 2;
      for (int i = 0; i < 5; ++i) {
        // Each long is cut to 32 bits, so a value posted as 0xFFFFFFFE comes back as 0xFFFFFFFE.
        message.l[i] = static_cast<std::uint32_t>(event.xclient.data.l[i]);
      }
      return message;
    }
    // With a 10 s ceiling and 3 s already gone, left is about 7000 ms; at zero or below the wait
    // ends empty.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    // A wakeup only means bytes arrived; the loop re-checks the queue and the deadline, so
    // non-client events don't end the wait early.
    poll(&fd, 1, static_cast<int>(left.count()));
  }
}

std::string XPeer::ReadText(panehost::platform::WindowId window, std::uint32_t property) {
  Display* display = D(display_);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string text;
  // The length is counted in 32-bit units, so up to 256 KiB of text is read; the property is not
  // deleted.
  constexpr long kMaxLongs = 1 << 16;
  if (XGetWindowProperty(display, window, property, 0, kMaxLongs, False,
                         XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    text.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) {
    XFree(data);
  }
  return text;
}

void XPeer::Reply(panehost::platform::WindowId sender) {
  Display* display = D(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = sender;
  event.xclient.message_type = XInternAtom(display, "PANE_REPLY", False);
  event.xclient.format = 32;
  // The reply carries the number of the message it answers in its first long; it reaches the
  // sender window's creator.
  event.xclient.data.l[0] = kWmSetText;
  XSendEvent(display, sender, False, NoEventMask, &event);
  XSync(display, False);
}

}  // namespace testsupport
