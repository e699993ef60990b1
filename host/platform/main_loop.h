#pragma once

#include <chrono>
#include <functional>

namespace panehost::platform {

// Opens the display and initialises the toolkit. False when there is no
// display or the toolkit cannot start; nothing else of this layer may be
// used then. From here on an end asked for (end_watch.h) quits whatever
// loop turns next.
bool InitGui(int& argc, char**& argv);

// `action` runs when the connection to the X server breaks (a logout, a
// crashed server): the host's window and its parent are gone with it. It
// should end the process; when it returns, the process ends with code 0.
// Without one, the toolkit's own handling ends the process.
void OnServerLost(std::function<void()> action);

// Runs the event loop until QuitLoop; returns at once when an end has
// been asked for already (see end_watch.h). Before it blocks, the loop
// keeps looking for ready sources for a fraction of a millisecond, so a
// quick answer from the page or the parent is taken up without a wake-up.
void RunLoop();
// Ends RunLoop, and closes a modal box that the loop is showing, so that
// the code which showed it goes on and the loop gets control back.
void QuitLoop();

// Runs the event loop until `done` answers true or `ceiling` has passed;
// returns the last answer of `done`. For tests and waits that must let
// events flow.
bool RunLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds ceiling);

// Runs `step` once from the event loop, after the events already queued.
void PostToLoop(std::function<void()> step);

// Has the loop look at EndRequested at once: from any thread, allocates
// nothing, and does nothing before InitGui.
void WakeLoopForEnd();

}  // namespace panehost::platform
