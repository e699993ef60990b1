#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

// Hands a finished file to the desktop to be opened, with the parameters as
// separate arguments. Its outcome is not looked at. The program gives the
// desktop's opener (the one the page's popups use too); this layer has none
// of its own.
using TShellOpener = std::function<void(const std::string& file, const std::vector<std::string>& params)>;

// A parameter text split at blanks; double quotes group blanks into one
// argument and are dropped.
std::vector<std::string> SplitParams(std::string_view params);

}  // namespace net
