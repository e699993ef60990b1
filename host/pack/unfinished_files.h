#pragma once
// The files an unpack is writing now. An end of the process stops every
// unpack at its next write, and an end that cannot wait for that removes
// the files itself, so no cut-short file is left behind.

#include <string>

namespace pack {

// Records `path` as being written; false (nothing recorded) once
// unpacking has stopped.
bool BeginUnfinishedFile(const std::string& path);
// The file is complete, or dealt with: no longer the end's to remove.
void FinishUnfinishedFile(const std::string& path);

// Whether unpacking has stopped.
bool UnpackingStopped();
// Stops unpacking: an unpack under way fails at its next write, removing
// the file it was writing, and no file begins. Only sets a flag, so it is
// safe from any thread at any moment.
void StopUnpacking();
// Stops unpacking and removes the files still being written: for a
// process that ends without waiting for its unpack.
void RemoveUnfinishedFilesBeforeTermination();

}  // namespace pack
