#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// Hands a finished file to the desktop to be opened, with the parameters as
// separate arguments. Its outcome is not looked at.
using TShellOpener = std::function<void(const std::string& file, const std::vector<std::string>& params)>;

// Runs "xdg-open FILE PARAMS..." (or "gio open FILE PARAMS..." where there is no
// xdg-open) as an argument vector, never through a shell, and waits for the
// launcher to return.
TShellOpener DefaultShellOpener();

// A parameter text split at blanks; double quotes group blanks into one
// argument and are dropped.
std::vector<std::string> SplitParams(std::string_view params);

}  // namespace net
