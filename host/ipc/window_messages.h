#pragma once
// Window messages that pass between the host and the parent application.
// Numbers are fixed by the parent, which speaks the same protocol.

#include <cstdint>
#include <functional>

namespace panehost::ipc {

// Own messages of the host, in the application message range.
inline constexpr uint32_t CM_IPC_MESSAGE = 0x9C98;      // a block is announced; lParam = block ID
inline constexpr uint32_t CM_IPC_FREEMAPPING = 0x9C99;  // a block was read; wParam = sender's handle
inline constexpr uint32_t CM_BROWSER_READY = 0x8064;    // the host is ready; lParam = host window

// System messages the host sends to the parent's message window.
inline constexpr uint32_t WM_SETTEXT = 0x000C;
inline constexpr uint32_t WM_CLOSE = 0x0010;

// wParam of CM_BROWSER_READY.
inline constexpr uint32_t kBrowserReadyWParam = 0x20;

// Kinds of CM_IPC_MESSAGE (its wParam).
inline constexpr uint32_t kKindNavigate = 0;     // parent -> host: open an address or a pack page
inline constexpr uint32_t kKindPageText = 1;     // parent -> host: text for the page
inline constexpr uint32_t kKindPageSetJson = 2;  // host -> parent: text of the page's setJson
inline constexpr uint32_t kKindPageGetJson = 3;  // host -> parent: text of the page's getJson

// A window handle: an X11 window id in practice, 0 for none.
using WindowHandle = uint64_t;

// Posts a message to a window without waiting; false when it could not be posted.
using PostMessageFn = std::function<bool(WindowHandle window, uint32_t msg, uint32_t wParam, int32_t lParam)>;

}  // namespace panehost::ipc
