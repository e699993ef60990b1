#pragma once
// The host's call into the page: GetJsonCallback("<Base64 of UTF-8>").

#include <string>
#include <string_view>

#include "bridge/bridge_window.h"

namespace panehost::bridge {

// Source address under which the callback script runs.
inline constexpr std::string_view kCallbackSourceUrl = "about:blank";

// Standard Base64 (RFC 4648) with "=" padding and no line breaks.
std::string Base64Encode(std::string_view bytes);

// The script text that hands `utf8Json` to the page.
std::string GetJsonCallbackScript(std::string_view utf8Json);

// Runs the callback with `utf8Json` in the main frame of the window's
// browser; the text is let go once the script holds it.
void CallPageCallback(BridgeWindow& window, std::string utf8Json);

}  // namespace panehost::bridge
