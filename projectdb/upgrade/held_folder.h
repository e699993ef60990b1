#pragma once
// The folders an upgrade works in (the project file's folder, its working
// folder, the program's folder and Back/bak below it) are each opened once
// and then held. Whoever may write a folder above one can change what its
// name leads to between any two calls, so nothing in a held folder is
// reached by a path resolved again: every later open, rename, link or
// removal goes through the held descriptor, one name at a time.
#include <sys/stat.h>

#include <optional>
#include <string>

#include "upgrade/file_handle.h"

namespace projectdb {

// Opens the folder at the caller's file-system path `path` to be held (the
// current folder when empty), following links on the way as the caller
// named it. A folder held this way serves as the folder of names only: its
// entries are listed and it is forced to disk through OpenForListing.
// Invalid, errno telling why, when it cannot be opened.
TFileHandle OpenHeldFolder(const std::string& path);

// Opens the folder `name` of the held `folder` to be held, never through a
// link: a link or anything but a folder at the name gives an invalid
// handle (ELOOP or ENOTDIR).
TFileHandle OpenFolderIn(const TFileHandle& folder, const std::string& name);

// The held `folder` opened again for reading, to list it or force it to
// disk; invalid when the caller may not read it.
TFileHandle OpenForListing(const TFileHandle& folder);

// Opens the entry `name` of the held `folder`, which another user may
// have placed: never through a link, never waiting on a pipe, and only
// when it is a regular file (ELOOP or EINVAL otherwise). `flags` gives the
// access (O_RDONLY, O_RDWR).
TFileHandle OpenRegularFileIn(const TFileHandle& folder, const std::string& name, int flags);

// Whether the two statuses are of one file.
bool SameInode(const struct stat& a, const struct stat& b);

// Whether the entry `name` of the folder open at `folder` is the file or
// folder open at `fd` (a link is not followed).
bool StillAtName(int folder, const std::string& name, int fd);

// Forces the entries of the held `folder` to disk after a rename or a
// removal. Best effort: where the caller may not read the folder, the whole
// file system is forced to disk through `fileOnIt`, a descriptor of a file
// on it.
void SyncFolder(const TFileHandle& folder, int fileOnIt);

// A name for the held `folder` that code taking file names resolves
// through the descriptor itself ("/proc/self/fd/N"), so that what lies in
// the folder is reached wherever the folder has gone and whatever stands
// at its old path now; none when /proc does not lead to that very folder.
std::optional<std::string> NameThroughProc(const TFileHandle& folder);

}  // namespace projectdb
