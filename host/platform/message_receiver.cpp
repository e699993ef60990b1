/*
 * Turns PANE_MESSAGE client messages that reach one toolkit window into calls of the handler
 * registered for each message number. Attach finds the toolkit's window for an id, keeps a
 * reference to it and installs a filter whose user data is this receiver; the filter unpacks the
 * four fields and hands them to Dispatch. The destructor removes that filter and drops the
 * reference, so the receiver has to stay at the same address while attached.
 */
#include "platform/message_receiver.h"

#include "platform/x_display.h"

namespace panehost::platform {

namespace {

GdkFilterReturn FilterPaneMessage(GdkXEvent* raw, GdkEvent*, gpointer data) {
  const auto* event = static_cast<const XEvent*>(raw);
  // Events of any other type, format or atom go on to the toolkit untouched.
  if (event->type != ClientMessage || event->xclient.format != 32 ||
      event->xclient.message_type != detail::InternAtom(kPaneMessageAtom)) {
    return GDK_FILTER_CONTINUE;
  }
  // Each field carries a 32-bit value; Xlib widens it to long.
  PaneMessage message;
  message.message = static_cast<std::uint32_t>(event->xclient.data.l[0]);
  message.wParam = static_cast<std::uint32_t>(event->xclient.data.l[1]);
  message.lParam = static_cast<std::uint32_t>(event->xclient.data.l[2]);
  message.sender = static_cast<WindowId>(event->xclient.data.l[3]);
  static_cast<MessageReceiver*>(data)->Dispatch(message);
  // Removed even when Dispatch found no handler, so an unhandled pane message is dropped rather
  // than reaching the toolkit.
  return GDK_FILTER_REMOVE;
}

}  // namespace

MessageReceiver::~MessageReceiver() {
  if (gdkWindow_ != nullptr) {
    auto* window = static_cast<GdkWindow*>(gdkWindow_);
    gdk_window_remove_filter(window, FilterPaneMessage, this);
    g_object_unref(window);
  }
}

void MessageReceiver::Attach(WindowId window) {
  GdkWindow* gdkWindow = gdk_x11_window_lookup_for_display(gdk_display_get_default(), window);
  // An id the toolkit does not know leaves nothing watched, so no message is ever dispatched.
  if (gdkWindow == nullptr) {
    return;
  }
  gdkWindow_ = g_object_ref(gdkWindow);
  gdk_window_add_filter(gdkWindow, FilterPaneMessage, this);
}

void MessageReceiver::SetHandler(std::uint32_t message, Handler handler) {
  // A later handler for the same number replaces the earlier one; an empty one makes Dispatch
  // answer false.
  handlers_[message] = std::move(handler);
}

bool MessageReceiver::Dispatch(const PaneMessage& message) {
  const auto found = handlers_.find(message.message);
  if (found == handlers_.end() || !found->second) {
    return false;
  }
  // A copy, so a handler may replace itself while it runs.
  const Handler handler = found->second;
  handler(message);
  return true;
}

}  // namespace panehost::platform
