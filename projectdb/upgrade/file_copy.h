#pragma once
// Whole-file copies for the upgrade's working copy and backup copy: the
// bytes stream through a fixed buffer, so a file of any size is copied in
// bounded memory, and the copy is forced to disk before it is used.

namespace projectdb {

// Copies everything `from` holds from its start into `to` from its start
// (positions of its own, whatever either descriptor's offset) and forces
// `to` to disk. On failure: false, with errno telling why.
bool CopyFileContents(int from, int to);

}  // namespace projectdb
