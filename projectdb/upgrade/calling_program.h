#pragma once
// The folder of the program the library runs in. The backup copy of an
// upgraded file goes below it; this is the one place that finds it.
#include <optional>
#include <string>

namespace projectdb {

// The folder of the running executable (/proc/self/exe), a file-system path
// without a trailing "/"; none when the system cannot tell.
std::optional<std::string> CallingProgramFolder();

}  // namespace projectdb
