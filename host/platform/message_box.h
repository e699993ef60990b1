#pragma once

#include <string>

#include "platform/window_id.h"

namespace panehost::platform {

// When this environment variable is "stderr", message boxes write their text
// to standard error, each of its lines after "Panehost: ", and return at
// once instead of waiting for a click; tests and unattended runs use it.
inline constexpr const char* kMessageBoxVariable = "PANEHOST_MESSAGE_BOX";

// Shows `text` with an error icon and the default caption, owned by `owner`
// (0: none), and waits until it is closed. Once an end has been asked for,
// no box is shown (the text still goes to standard error in that mode).
void ShowErrorBox(WindowId owner, const std::string& text);

// Closes the box being shown, as if it had been answered: an end does not
// wait for someone to click it. For the loop's thread.
void CloseMessageBoxes();

}  // namespace panehost::platform
