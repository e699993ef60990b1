/*
 * Implements the window operations of x_windows.h on the X11 connection GTK opened, so the host's
 * requests are ordered with the toolkit's own. Every call that names a window runs under an
 * ErrorTrap. Where Failed() is called, it syncs with the server, so a window that another process
 * destroyed turns into a false or 0 answer instead of an X error that ends the program.
 * LowerToBottom and RaiseAndActivate only queue their requests, and FlushRequests sends queued
 * requests to the server.
 */
#include "platform/x_windows.h"

#include "platform/x_display.h"

namespace panehost::platform {
namespace detail {

Display* ToolkitDisplay() {
  return gdk_x11_get_default_xdisplay();
}

Atom InternAtom(const char* name) {
  return XInternAtom(ToolkitDisplay(), name, False);
}

ErrorTrap::ErrorTrap() {
  gdk_x11_display_error_trap_push(gdk_display_get_default());
}

// A trap that Failed() did not end is popped here, and its errors are discarded without waiting
// for the server.
ErrorTrap::~ErrorTrap() {
  if (open_) {
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  }
}

// open_ is cleared first so the destructor does not pop the same trap a second time.
bool ErrorTrap::Failed() {
  open_ = false;
  return gdk_x11_display_error_trap_pop(gdk_display_get_default()) != 0;
}

}  // namespace detail

using detail::ErrorTrap;
using detail::ToolkitDisplay;

namespace {

// A window manager marks each top-level client window it manages with this
// property; such a window's X11 parent is the manager's frame.
bool IsManagedTopLevel(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // A length of 0 fetches no data, only the type; a missing property reports type None (0), which
  // is how absence is told from presence.
  const int status = XGetWindowProperty(display, window, detail::InternAtom("WM_STATE"), 0, 0, False,
                                        AnyPropertyType, &type, &format, &count, &after, &data);
  if (data != nullptr) {
    XFree(data);
  }
  return status == Success && type != 0;
}

bool QueryParent(Display* display, Window window, Window& root, Window& parent) {
  Window* children = nullptr;
  unsigned int count = 0;
  // XQueryTree also returns the child list; only root and parent are wanted, so the list is freed.
  const Status ok = XQueryTree(display, window, &root, &parent, &children, &count);
  if (children != nullptr) {
    XFree(children);
  }
  return ok != 0;
}

}  // namespace

bool IsWindow(WindowId window) {
  if (window == 0) {
    return false;
  }
  ErrorTrap trap;
  XWindowAttributes attributes;
  const Status ok = XGetWindowAttributes(ToolkitDisplay(), window, &attributes);
  return !trap.Failed() && ok != 0;
}

WindowId ParentOf(WindowId window) {
  if (window == 0) {
    return 0;
  }
  Display* display = ToolkitDisplay();
  ErrorTrap trap;
  Window root = 0;
  Window parent = 0;
  // A window directly under the root has no parent to report.
  if (!QueryParent(display, window, root, parent) || parent == root) {
    return 0;
  }
  // A frame sits directly under the root and holds the managed window.
  Window frameRoot = 0;
  Window frameParent = 0;
  // Example: client C inside frame F inside root R, where F's parent is R and C carries WM_STATE,
  // so the answer is 0 rather than F.
  if (QueryParent(display, parent, frameRoot, frameParent) && frameParent == frameRoot &&
      IsManagedTopLevel(display, window)) {
    return 0;
  }
  // An error from the queries above, such as the window vanishing between them, surfaces only
  // here, after the sync.
  if (trap.Failed()) {
    return 0;
  }
  return static_cast<WindowId>(parent);
}

bool ClientRect(WindowId window, Rect& out) {
  if (window == 0) {
    return false;
  }
  ErrorTrap trap;
  XWindowAttributes attributes;
  const Status ok = XGetWindowAttributes(ToolkitDisplay(), window, &attributes);
  if (trap.Failed() || ok == 0) {
    return false;
  }
  // Only the size is kept; the window's position within its parent is dropped.
  out = Rect{0, 0, attributes.width, attributes.height};
  return true;
}

bool SetParent(WindowId child, WindowId parent) {
  ErrorTrap trap;
  XReparentWindow(ToolkitDisplay(), child, parent, 0, 0);
  return !trap.Failed();
}

void LowerToBottom(WindowId window) {
  ErrorTrap trap;
  // Failed() is never called, so the trap's destructor discards any error and nothing is reported.
  XLowerWindow(ToolkitDisplay(), window);
}

void RaiseAndActivate(WindowId window) {
  Display* display = ToolkitDisplay();
  ErrorTrap trap;
  XRaiseWindow(display, window);
  GdkScreen* screen = gdk_screen_get_default();
  if (gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW"))) {
    // Source indication 1: the request comes from a normal application.
    constexpr long kSourceApplication = 1;
    // The message goes to the root window with the substructure masks so that the window manager
    // receives it, and it carries CurrentTime as its timestamp.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = detail::InternAtom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = kSourceApplication;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
  } else {
    // Without the hint, focus is set directly; RevertToParent hands focus to the parent if the
    // window goes away.
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
  }
}

bool MoveResize(WindowId window, const Rect& bounds) {
  // Example: bounds {10, 10, 10, 50} has width 0, so the window is only moved and keeps its old
  // size.
  if (bounds.Width() <= 0 || bounds.Height() <= 0) {
    // X has no empty windows; a zero or negative size is a request error.
    ErrorTrap trap;
    XMoveWindow(ToolkitDisplay(), window, bounds.left, bounds.top);
    return !trap.Failed();
  }
  ErrorTrap trap;
  XMoveResizeWindow(ToolkitDisplay(), window, bounds.left, bounds.top, static_cast<unsigned>(bounds.Width()),
                    static_cast<unsigned>(bounds.Height()));
  return !trap.Failed();
}

Rect VirtualScreen() {
  Display* display = ToolkitDisplay();
  XWindowAttributes attributes;
  XGetWindowAttributes(display, DefaultRootWindow(display), &attributes);
  return Rect{0, 0, attributes.width, attributes.height};
}

void FlushRequests() {
  XFlush(ToolkitDisplay());
}

}  // namespace panehost::platform
