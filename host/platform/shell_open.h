#pragma once

#include <string>

namespace panehost::platform {

// Environment variable naming a program run in place of the desktop's
// opener: it gets the target and then, when there are any, the parameters
// as one more argument; tests point it at a recording script.
inline constexpr const char* kShellOpenerVariable = "PANEHOST_SHELL_OPENER";

// Asks the desktop to open `target` (an address or a file) with its default
// program, as an argument vector, never through a shell. Does not wait for
// the opener; false when it could not be started.
// The desktop's opener (xdg-open, or "gio open" where there is none) gets
// the target alone: it takes exactly one, and has no way to hand parameters
// to the program it picks. The program PANEHOST_SHELL_OPENER names gets a
// non-empty `params` text as it stands, as one argument after the target, to
// split as it needs.
bool ShellOpen(const std::string& target, const std::string& params = {});

}  // namespace panehost::platform
