#pragma once

#include <string>

namespace panehost::platform {

// The temporary folder, with a trailing "/": the folder $TMPDIR leads to
// when it can be used (an absolute path whose every link, and the folder
// holding it, is this user's or root's, leading to a folder of 254
// characters at most with that "/", which this user may write and enter,
// and which with every folder above it is this user's or root's and open
// to others' writing only with the sticky bit), else /tmp. The folder is
// named as reached, without links, so that no link re-pointed later can
// move it. Never empty and never relative, so that nothing built on it
// lands in the current folder. The one rule for the temporary folder:
// everything placed there asks here.
std::string TempFolder();

// Where $TMPDIR is set but is not the folder TempFolder takes (it cannot
// be used, or reaches it through links), sets it to that folder, so that
// the toolkit, the web engine and the programs the host starts, which read
// it themselves, use the folder that was checked. Changes the environment:
// called before any thread that reads it starts.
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
