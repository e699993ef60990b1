#pragma once
// Programs the host starts (the desktop's opener, the web engine's helper
// processes) begin with no signal held back, although every thread of the
// host holds the end signals back (end_watch.h): a new process takes the
// mask of the thread that made it, and most programs never look at theirs.
// A process made by fork clears its mask at once; one made by posix_spawn,
// as the toolkit makes the engine's helpers, is given an empty mask by the
// host's own posix_spawn and posix_spawnp, which stand in front of the C
// library's for the whole process and then call them.
//
// An end signal ignored when the host started stays ignored in every
// program the host starts, as it would in a program its starter ran
// (nohup's SIGHUP: a hang-up must not kill the engine's helpers and make
// the page load again). GLib sets SIGTERM, SIGINT and SIGHUP back to their
// defaults for each program it starts: through posix_spawn's list of
// signals to reset, where the host's posix_spawn takes the ignored ones
// off that list, and in a child made by fork, where they are held from
// the fork on and the host's exec functions (the vector and the list
// forms), standing in front of the C library's, ignore them again and let
// them through just before the program is run. Not reached: a program
// run by the C library for itself (system(), popen()), one run by a raw
// system call, and what the started programs start in turn.
//
// A process made by fork, the opener among them, begins with the
// descriptor limit the host was started with, too: the host raises its own
// (process.h), and a program that waits on its descriptors with select()
// cannot handle one numbered 1024 or more. posix_spawn has no step that
// could lower it in the child, so the engine's helpers keep the raised one.

#include <signal.h>

namespace panehost::platform {

// From here on every process this one makes begins with no signal held
// back. Answers 0, or the error that kept the fork rule from being set.
int StartProgramsWithNoSignalHeldBack();

// Records `ignored`, the end signals whoever started the host set to be
// ignored, as those the programs it starts from here on keep ignored.
void StartProgramsWithEndSignalsIgnored(const sigset_t& ignored);

// Records `soft`, the soft limit on open descriptors the host was started
// with, as the one the programs it starts from here on begin with.
void StartProgramsWithDescriptorLimit(unsigned long long soft);

// In a child made by fork, before it runs another program: gives it what
// the host was started with (no signal held back, the descriptor limit).
// Only what may run between fork and exec.
void ResetChildBeforeExec();

}  // namespace panehost::platform
