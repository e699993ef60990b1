#pragma once
// The descriptors an upgrade holds are marked here, so that a child that
// the caller forks without exec while an upgrade runs gives every one of
// them up at once. An flock belongs to the open file, which such a child
// shares with its parent: a lock it kept would outlive the upgrade that
// took it, for as long as the child lives. The child keeps each marked
// number, but open on nothing it can read, write or lock, so that nothing
// of the child reuses the number meanwhile.
#include <functional>

namespace projectdb {

// Makes a descriptor through `make` (an open, openat, mkostemp...: -1 with
// errno on failure) and marks it. A child forked between the making and
// the mark would share the open file and so any lock taken on it later:
// when a fork came in between, the number is given an open file of its
// own, opened again (through /proc). Nothing is held meanwhile, so a fork
// never waits for an open. Answers what `make` answered, errno included.
int MakeMarked(const std::function<int()>& make);

// Marks `fd`, one the caller already had.
void Mark(int fd);
// Takes the mark away from `fd` before it is handed to an owner that holds
// no lock through it.
void Unmark(int fd);
// Closes the marked `fd`. Its open file leaves the number before the mark
// does, so that no child forked meanwhile keeps it unmarked.
void CloseMarked(int fd);

}  // namespace projectdb
