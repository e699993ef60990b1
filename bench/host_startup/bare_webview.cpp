// The yardstick for Panehost's start-up: the least a program needs to show
// a page in a WebKitGTK window and tell the parent so. Started by the
// parent stand-in like Panehost ("-w:", "-m:", "-o:"); it posts the same
// browser-ready message once its web view exists and the page is asked for.

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr long kBrowserReady = 0x8064;
constexpr long kBrowserReadyWParam = 0x20;

}  // namespace

int main(int argc, char** argv) {
  unsigned long messageWindow = 0;
  std::string page;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-m:", 3) == 0) {
      messageWindow = std::strtoul(argv[i] + 3, nullptr, 10);
    } else if (std::strncmp(argv[i], "-o:", 3) == 0) {
      page = argv[i] + 3;
    }
  }
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    return 0;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gchar* uri = g_filename_to_uri(page.c_str(), nullptr, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri != nullptr ? uri : "about:blank");
  g_free(uri);
  gtk_widget_show_all(window);

  Display* display = gdk_x11_get_default_xdisplay();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = messageWindow;
  event.xclient.message_type = XInternAtom(display, "PANE_MESSAGE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = kBrowserReady;
  event.xclient.data.l[1] = kBrowserReadyWParam;
  event.xclient.data.l[2] = static_cast<long>(gdk_x11_window_get_xid(gtk_widget_get_window(window)));
  XSendEvent(display, messageWindow, False, NoEventMask, &event);
  XFlush(display);

  gtk_main();
  return 0;
}
