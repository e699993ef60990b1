#pragma once

#include <cstdint>

namespace panehost::app {

// Posted to the parent's message window when the browser is requested and
// again when it exists; lParam is the host window.
inline constexpr std::uint32_t CM_BROWSER_READY = 0x8064;
// wParam of CM_BROWSER_READY; the parent checks it.
inline constexpr std::uint32_t kBrowserReadyWParam = 0x20;

}  // namespace panehost::app
