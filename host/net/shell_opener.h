#pragma once
#include <functional>
#include <string>

namespace net {

// Hands a finished file, by its absolute path, to the desktop to be opened,
// with the download's parameter text as it was given. Its outcome is not
// looked at. The program gives the desktop's opener (the one the page's
// popups use too); this layer has none of its own.
using TShellOpener = std::function<void(const std::string& file, const std::string& params)>;

}  // namespace net
