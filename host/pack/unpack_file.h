#pragma once
// Unpacks a whole pack file into a folder: every entry becomes a file below
// targetDir (folders created as needed, existing files replaced). Throws an
// exception derived from std::exception (pack::PackError) whose what() is
// the message to show, e.g. "System Error.  Code: 23." and the system's
// description on the next line for a pack whose checksum does not match.

#include <iosfwd>
#include <string>

void UnpackFile(const std::string& packPath, const std::string& targetDir);

namespace pack {

// The same, echoing the pack, the target, the entry count, each entry and
// "Extract done." to console when it is set (console programs only).
void UnpackFile(const std::string& packPath, const std::string& targetDir, std::ostream* console);

}  // namespace pack
