#include "platform/message_box.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/end_watch.h"

namespace panehost::platform {

namespace {

// The box being shown, while its own loop runs; boxes shown from within
// another box's loop stack up.
std::vector<GtkWidget*> gShownBoxes;

}  // namespace

void ShowErrorBox(WindowId owner, const std::string& text) {
  const char* mode = std::getenv(kMessageBoxVariable);
  if (mode != nullptr && std::strcmp(mode, "stderr") == 0) {
    // Like every line of the host's on standard error, each line of the
    // text says whose it is.
    std::string_view rest = text;
    do {
      const std::string_view line = rest.substr(0, rest.find('\n'));
      std::fprintf(stderr, "Panehost: %.*s\n", static_cast<int>(line.size()), line.data());
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    } while (!rest.empty());
    std::fflush(stderr);
    return;
  }
  if (EndRequested()) {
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
  gShownBoxes.push_back(dialog);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gShownBoxes.pop_back();
  gtk_widget_destroy(dialog);
}

void CloseMessageBoxes() {
  // Each answer ends that box's loop once control returns to it.
  for (GtkWidget* box : gShownBoxes) {
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_DELETE_EVENT);
  }
}

}  // namespace panehost::platform
