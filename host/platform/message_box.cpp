#include "platform/message_box.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace panehost::platform {

void ShowErrorBox(WindowId owner, const std::string& text) {
  const char* mode = std::getenv(kMessageBoxVariable);
  if (mode != nullptr && std::strcmp(mode, "stderr") == 0) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    return;
  }
  // The owner is one of our own windows when the toolkit knows its id.
  GtkWindow* parent = nullptr;
  if (GdkWindow* window = gdk_x11_window_lookup_for_display(gdk_display_get_default(), owner);
      window != nullptr) {
    gpointer widget = nullptr;
    gdk_window_get_user_data(window, &widget);
    if (widget != nullptr && GTK_IS_WINDOW(widget)) {
      parent = GTK_WINDOW(widget);
    }
  }
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace panehost::platform
