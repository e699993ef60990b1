#pragma once
// Whole-file copies for the upgrade's working copy and backup copy: the
// bytes stream through a fixed buffer, so a file of any size is copied in
// bounded memory, and the copy is forced to disk before it is used.
#include <string>

#include "upgrade/file_handle.h"

namespace projectdb {

// Copies everything `from` holds from its start into `to` from its start
// (positions of its own, whatever either descriptor's offset) and forces
// `to` to disk. On failure: false, with errno telling why.
bool CopyFileContents(int from, int to);

// The folder that holds the entry at the file-system path `path`: the
// text before its last "/" ("/" for the root, "." when there is none).
std::string FolderPathOf(const std::string& path);

// Forces the folder entry of `path` (a rename or a removal) to disk. Best
// effort. A folder the caller may not read cannot be opened for that; the
// whole file system is then forced to disk through `onIt`, a descriptor of
// a file on it, when one is given.
void SyncFolderOf(const std::string& path, int onIt = -1);

}  // namespace projectdb
