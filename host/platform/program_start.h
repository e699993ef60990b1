#pragma once
// The program's first part: an executable that loads nothing but the C
// library, so its first moment comes at once, holds SIGTERM and SIGINT
// back from there, and then becomes the host program beside it, whose
// libraries (the toolkit, the web engine: some 180 of them) take tens of
// milliseconds to load. The host takes the signals in hand
// (CatchEndSignals) and lets them through: one that came meanwhile waited,
// held back across the exec, and is handled then, not lost.

namespace panehost::platform {

// Holds SIGTERM and SIGINT back and runs `program`, from the folder of the
// running executable, in this process with the same arguments. Returns
// only when that fails, after saying why on standard error, with 1.
int StartHostProgram(const char* program, char** argv);

}  // namespace panehost::platform
