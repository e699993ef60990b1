#pragma once

#include <string>

namespace panehost::platform {

// The temporary folder, with a trailing "/": $TMPDIR when it can be used
// (an absolute path, 254 characters at most with that "/", of a folder
// this user may write and enter, which with every folder above it is this
// user's or root's and open to others' writing only with the sticky bit),
// else /tmp. Never empty and never relative, so that nothing built on it
// lands in the current folder. The one rule for the temporary folder:
// everything placed there asks here.
std::string TempFolder();

// Where $TMPDIR is set but cannot be used, sets it to the folder TempFolder
// takes instead, so that the toolkit, the web engine and the programs the
// host starts, which read it themselves, follow the same rule. Changes the
// environment: called before any other thread starts.
void AdoptTempFolder();

// The folder of the running executable, with a trailing "/".
std::string ProgramFolder();

// Makes `path` a folder that only this user can enter (mode 0700), or
// checks that it is one: created when missing; refused when it is a link,
// no folder, or another user's; made 0700 when it is ours but open to
// others. Returns "" when the folder is fit for use, else the reason, as a
// sentence naming the folder.
std::string MakePrivateFolder(const std::string& folder);

// True for an existing regular file (a folder does not count).
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);

}  // namespace panehost::platform
