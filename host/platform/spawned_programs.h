#pragma once
// Programs the host starts (the desktop's opener, the web engine's helper
// processes) begin with no signal held back, although every thread of the
// host holds the end signals back (end_watch.h): a new process takes the
// mask of the thread that made it, and most programs never look at theirs.
// A process made by fork clears its mask at once; one made by posix_spawn,
// as the toolkit makes the engine's helpers, is given an empty mask by the
// host's own posix_spawn and posix_spawnp, which stand in front of the C
// library's for the whole process and then call them.

namespace panehost::platform {

// From here on every process this one makes begins with no signal held
// back. Answers 0, or the error that kept the fork rule from being set.
int StartProgramsWithNoSignalHeldBack();

}  // namespace panehost::platform
