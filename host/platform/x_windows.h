#pragma once

#include "platform/window_id.h"

namespace panehost::platform {

// Operations on any X11 window, ours or another process's, through the
// display connection of the GUI toolkit (InitGui must have succeeded).
// Every call survives a window that vanished meanwhile: X errors are
// trapped and turn into the "not a window" answer.

// True when the id names an existing window.
bool IsWindow(WindowId window);

// The window's parent in the X11 tree; 0 for the root, for a window whose
// parent is a window manager's frame around a top-level window, and for an
// id that is not a window.
WindowId ParentOf(WindowId window);

// Fills `out` with (0, 0, width, height) of the window; false when the
// window is gone.
bool ClientRect(WindowId window, Rect& out);

// Makes `child` a child of `parent` at the parent's origin.
bool SetParent(WindowId child, WindowId parent);

// Moves the window to the bottom of the stacking order of its siblings.
void LowerToBottom(WindowId window);

// Raises the window and asks the window manager to activate it; without a
// window manager it takes the input focus itself.
void RaiseAndActivate(WindowId window);

// Moves and sizes any window (another process's too); false when it is gone.
bool MoveResize(WindowId window, const Rect& bounds);
// Size of the root window.
Rect VirtualScreen();

// Sends queued requests to the server.
void FlushRequests();

}  // namespace panehost::platform
