#pragma once
// The folders an upgrade works in (the project file's folder, its working
// folder, the program's folder and Back/bak below it) are each opened once
// and then held. Whoever may write a folder above one can change what its
// name leads to between any two calls, so nothing in a held folder is
// reached by a path resolved again: every later open, rename, link or
// removal goes through the held descriptor, one name at a time.
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The names in the folder open for reading at `fd` that `wanted` accepts,
// read through `fd` itself from its start ("." and ".." never); only those
// are kept, so a folder of many other files takes no memory for them.
std::vector<std::string> NamesIn(int fd, const std::function<bool(std::string_view)>& wanted);

// Whether the folder open for reading at `fd` holds nothing; false also
// when its listing cannot be read.
bool IsEmptyFolder(int fd);

// A name for the held `folder` that code taking file names resolves
// through the descriptor itself ("/proc/thread-self/fd/N", this thread's
// own table of descriptors), so that what lies in the folder is reached
// wherever the folder has gone and whatever stands at its old path now;
// none when /proc does not lead to that very folder.
std::optional<std::string> NameThroughProc(const TFileHandle& folder);

// The path of the held `folder` as the file system has it now (from its
// root, without links), when nobody but the caller and root may change
// what any folder on that path holds: each is the caller's or root's, and
// neither its group nor others may write it unless it has the sticky bit
// (which keeps them from renaming what is not theirs). None otherwise, or
// when a folder on the way cannot be read. Code given names under such a
// path reaches the folder that is held, without /proc.
std::optional<std::string> PrivatePathOf(const TFileHandle& folder);

}  // namespace projectdb
