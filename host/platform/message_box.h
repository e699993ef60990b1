#pragma once

#include <string>

#include "platform/window_id.h"

namespace panehost::platform {

// When this environment variable is "stderr", message boxes write their text
// to standard error (one line) and return at once instead of waiting for a
// click; tests and unattended runs use it.
inline constexpr const char* kMessageBoxVariable = "PANEHOST_MESSAGE_BOX";

// Shows `text` with an error icon and the default caption, owned by `owner`
// (0: none), and waits until it is closed.
void ShowErrorBox(WindowId owner, const std::string& text);

}  // namespace panehost::platform
