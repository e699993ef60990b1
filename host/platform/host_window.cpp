/*
 * Builds a GTK toplevel window holding a vertical box: a URL entry on top, and below it whatever
 * content widget PlaceContent packs in. It also sets and reads the window's caption, border style,
 * position and size. Enter in the entry goes to OnUrlEnter, and the close button goes to OnClosed;
 * closing never destroys the window, only the destructor does. The constructor realizes the window
 * to get its X11 id as handle_ and attaches messages_ to it, so the id exists before the first
 * Show.
 */
#include "platform/host_window.h"

#include <gtk/gtk.h>

#include "platform/x_display.h"

namespace panehost::platform {

namespace {
// Height of the URL box in pixels.
constexpr int kUrlBoxHeight = 20;
}  // namespace

HostWindow::HostWindow(const std::string& caption, int clientWidth, int clientHeight) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window_ = window;
  gtk_window_set_title(GTK_WINDOW(window), caption.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), clientWidth, clientHeight);
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_UTILITY);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  box_ = box;
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkWidget* urlBox = gtk_entry_new();
  urlBox_ = urlBox;
  gtk_widget_set_size_request(urlBox, -1, kUrlBoxHeight);
  // Keeps Show's gtk_widget_show_all from revealing the URL box, so it appears only through
  // SetUrlBoxVisible.
  gtk_widget_set_no_show_all(urlBox, TRUE);
  // FALSE, FALSE: the entry keeps its requested height and does not grow with the window.
  gtk_box_pack_start(GTK_BOX(box), urlBox, FALSE, FALSE, 0);

  // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK;
  // `this` comes back as `self`.
  g_signal_connect(urlBox, "activate", G_CALLBACK(+[](GtkEntry* entry, gpointer self) {
                     auto* host = static_cast<HostWindow*>(self);
                     if (host->OnUrlEnter) {
                       host->OnUrlEnter(gtk_entry_get_text(entry));
                     }
                   }),
                   this);
  // The window stays until its owner drops it; closing only reports.
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* host = static_cast<HostWindow*>(self);
                     if (host->OnClosed) {
                       host->OnClosed();
                     }
                     // TRUE stops GTK's default handler, which would destroy the window.
                     return TRUE;
                   }),
                   this);

  // The X11 id is the host window's handle for other processes; it must
  // exist before the window is first shown.
  gtk_widget_realize(window);
  handle_ = static_cast<WindowId>(gdk_x11_window_get_xid(gtk_widget_get_window(window)));
  messages_.Attach(handle_);
}

HostWindow::~HostWindow() {
  gtk_widget_destroy(GTK_WIDGET(window_));
}

void HostWindow::SetCaption(const std::string& caption) {
  gtk_window_set_title(GTK_WINDOW(window_), caption.c_str());
}

std::string HostWindow::Caption() const {
  const char* title = gtk_window_get_title(GTK_WINDOW(window_));
  return title != nullptr ? title : "";
}

void HostWindow::SetBorderStyle(BorderStyle style) {
  auto* window = GTK_WINDOW(window_);
  switch (style) {
    case BorderStyle::ToolWindow:
      gtk_window_set_decorated(window, TRUE);
      gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
      break;
    // Only the decoration changes; the type hint and resizability stay as earlier calls left them.
    case BorderStyle::Borderless:
      gtk_window_set_decorated(window, FALSE);
      break;
    case BorderStyle::Sizeable:
      gtk_window_set_decorated(window, TRUE);
      gtk_window_set_resizable(window, TRUE);
      gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NORMAL);
      break;
  }
}

void HostWindow::SetUrlBoxVisible(bool visible) {
  gtk_widget_set_visible(GTK_WIDGET(urlBox_), visible);
}

bool HostWindow::UrlBoxVisible() const {
  return gtk_widget_get_visible(GTK_WIDGET(urlBox_)) != FALSE;
}

void HostWindow::SetLeft(int left) {
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  // Only the current y is kept: a window at (50, 300) given SetLeft(10) moves to (10, 300).
  gtk_window_move(GTK_WINDOW(window_), left, y);
}

int HostWindow::Width() const {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  return width;
}

void HostWindow::SetBounds(const Rect& bounds) {
  gtk_window_move(GTK_WINDOW(window_), bounds.left, bounds.top);
  // A zero or negative width or height becomes 1, so a Rect 0 pixels wide is resized to width 1.
  gtk_window_resize(GTK_WINDOW(window_), bounds.Width() > 0 ? bounds.Width() : 1,
                    bounds.Height() > 0 ? bounds.Height() : 1);
}

void HostWindow::Show() {
  gtk_widget_show_all(GTK_WIDGET(window_));
}

void HostWindow::PlaceContent(void* widget) {
  // TRUE, TRUE: the content expands to fill the space under the URL box.
  gtk_box_pack_start(GTK_BOX(box_), GTK_WIDGET(widget), TRUE, TRUE, 0);
  // Shown on its own, since Show's show_all may already have run before the widget was added.
  gtk_widget_show(GTK_WIDGET(widget));
}

}  // namespace panehost::platform
