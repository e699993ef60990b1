#pragma once

#include <string>
#include <vector>

namespace panehost::platform {

// Environment variable naming a program run in place of the desktop's
// opener (with the target as its one argument); tests point it at a
// recording script.
inline constexpr const char* kShellOpenerVariable = "PANEHOST_SHELL_OPENER";

// Asks the desktop to open `target` (an address or a file) with its default
// program, as an argument vector, never through a shell. Does not wait for
// the opener; false when it could not be started.
// `params` follow the target as arguments of their own.
bool ShellOpen(const std::string& target, const std::vector<std::string>& params = {});

}  // namespace panehost::platform
