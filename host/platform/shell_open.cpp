#include "platform/shell_open.h"

#include <glib.h>

#include <cstdlib>
#include <vector>

#include "platform/spawned_programs.h"

namespace panehost::platform {

bool ShellOpen(const std::string& target, const std::string& params) {
  std::vector<std::string> argv;
  const char* override = std::getenv(kShellOpenerVariable);
  if (override != nullptr && *override != '\0') {
    argv = {override, target};
    if (!params.empty()) argv.push_back(params);
  } else if (gchar* xdg = g_find_program_in_path("xdg-open"); xdg != nullptr) {
    // A second argument would make xdg-open refuse the file with a usage error.
    argv = {xdg, target};
    g_free(xdg);
  } else {
    // gio would open each further argument as another file or address.
    argv = {"gio", "open", target};
  }
  std::vector<char*> raw;
  for (auto& arg : argv) {
    raw.push_back(arg.data());
  }
  raw.push_back(nullptr);
  // Without DO_NOT_REAP_CHILD GLib reaps the opener itself, so no zombie
  // stays behind while the host runs on.
  // The opener begins as the host was started: with nothing held back and
  // the descriptor limit the host had then.
  const GSpawnChildSetupFunc resetChild = [](gpointer) { ResetChildBeforeExec(); };
  GError* error = nullptr;
  const gboolean started =
      g_spawn_async(nullptr, raw.data(), nullptr, G_SPAWN_SEARCH_PATH, resetChild, nullptr, nullptr, &error);
  if (error != nullptr) {
    g_error_free(error);
  }
  return started != FALSE;
}

}  // namespace panehost::platform
