#pragma once

// Internal to the platform layer: the toolkit's X11 connection and an error
// trap. Includes Xlib, so only the platform's .cpp files include this.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace panehost::platform::detail {

// The connection GTK opened; X11 requests from the host go through it so
// that they are ordered with the toolkit's own.
Display* ToolkitDisplay();

// Interns an atom by name (cached by Xlib itself).
Atom InternAtom(const char* name);

// Holds an X error trap for its lifetime: a request that fails inside
// (typically BadWindow because another process destroyed the window) is
// recorded instead of ending the program.
class ErrorTrap {
 public:
  ErrorTrap();
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

  // Syncs with the server and tells whether any trapped request failed.
  // Ends the trap; the destructor then does nothing.
  bool Failed();

 private:
  bool open_ = true;
};

}  // namespace panehost::platform::detail
