#pragma once
// Every descriptor the library opens is marked here, so that a child that
// the caller forks without exec gives all of them up at once: in the child
// each marked number stays open, but on nothing that can be read, written
// or locked (/dev/null opened as a path only), so that its number is not
// reused behind the back of whoever held it. An flock belongs to the open
// file, which such a child would otherwise share with its parent, and a
// child reading or writing through a copy would move the parent's offset
// or change its files.
//
// A fork never waits for the library: the fork handlers only count the
// forks under way and repair the child. A descriptor given up while a fork
// is under way cannot be closed yet (the fork may have copied it before it
// was given up and its mark after), so it stays open on nothing, marked,
// until no fork is under way any more.
//
// What no mark can cover: a fork that copies a descriptor in the moment
// between its open and its mark when another thread took the number the
// open foresaw (Linux has no close-on-fork), and a child made without the
// fork handlers (clone, vfork or _Fork without exec). A child never gives
// up the caller's own descriptors, save a close-on-exec file or folder
// that took such a number while the open ran.
#include <functional>

namespace datamend {

// Opens a descriptor through `open` (open, openat, mkostemp...: -1 with
// errno on failure) and marks it. Answers what `open` answered, errno
// included.
int OpenMarked(const std::function<int()>& open);

// Gives up the marked `fd` (nothing for -1); errno is kept.
void CloseMarked(int fd);

}  // namespace datamend
