#pragma once
// The program in two parts. `Panehost`, the executable the parent starts
// (app/launcher.cpp), loads nothing but the C library, so its first moment
// comes at once. There it puts /dev/null on each standard descriptor that
// is closed, and holds SIGTERM, SIGINT and SIGHUP back; then it becomes,
// in the same process with the same arguments, the host itself:
// `panehost_host` beside it (app/main.cpp), whose libraries (the toolkit,
// the web engine: some 180 of them) take tens of milliseconds to load.
// The host names itself `Panehost` and takes the signals in hand before
// anything that could wait (end_watch.h): one that came meanwhile waited,
// held back across the exec, and is carried out then, not lost. So an end
// asked for at any moment of the start is carried out in order.
//
// The host started some other way (a packager's wrapper, a debugger) finds
// the signals let through, and the libraries it loaded may already have
// started threads that let them through as well, where SIGTERM would kill
// the process with its blocks and files left behind. It then holds the
// signals back and starts itself again, in the same process, so that every
// thread starts with them held back. It does so once: when they are let
// through again before main (a preloaded library that does so), it says
// so and does not start rather than start again for ever. Started
// through the dynamic loader (`ld.so panehost_host ...`), where the
// running program's file is the loader's, it says so and does not start.
//
// This is the one place that explains the two parts; the others point
// here.

namespace panehost::platform {

// Puts /dev/null on each of the standard descriptors 0, 1 and 2 that is
// closed, as daemons and shells do: otherwise the next descriptors the
// host makes (its end watch's among them) would take those numbers, and a
// line written to standard error would land in one of them. False when
// /dev/null cannot be opened.
bool OpenClosedStandardDescriptors();

// Holds SIGTERM, SIGINT and SIGHUP back and runs `program`, from the
// folder of the running executable, in this process with the same
// arguments. Returns only when that fails, after saying why on standard
// error, with 1.
int StartHostProgram(const char* program, char** argv);

// When SIGTERM, SIGINT and SIGHUP are not all held back on the calling
// thread (the first thing a program runs), holds them back and runs the
// running executable's file again, in this process with the same
// arguments, at most once. Returns at once, with 0, when they were held
// back already; with 1, after saying why on standard error, when the
// program cannot or must not be run again.
int HoldEndSignalsFromTheStart(char** argv);

}  // namespace panehost::platform
