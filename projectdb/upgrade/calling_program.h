#pragma once
// The folder of the program the library runs in. The backup copy of an
// upgraded file goes below it; this is the one place that finds it.
#include <optional>
#include <string>

#include "upgrade/file_handle.h"

namespace projectdb {

// The folder of the running executable (/proc/self/exe), a file-system path
// without a trailing "/"; none when the system cannot tell.
std::optional<std::string> CallingProgramFolder();

// That folder, opened to be held (held_folder.h), and only while it still
// holds the running executable under its name: whoever may write a folder
// on its path may have put another folder there since the path was read.
// Invalid when it cannot be told or no longer holds it.
TFileHandle OpenCallingProgramFolder();

}  // namespace projectdb
