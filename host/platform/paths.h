#pragma once

#include <string>

namespace panehost::platform {

// $TMPDIR (else /tmp) with a trailing "/"; empty text when that does not
// fit the historic buffer of 255 characters, so that folders built on it
// become relative to the current folder.
std::string TempFolder();

// The folder of the running executable, with a trailing "/".
std::string ProgramFolder();

// True for an existing regular file (a folder does not count).
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);

}  // namespace panehost::platform
