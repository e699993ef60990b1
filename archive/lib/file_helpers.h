// File helpers of the archive code: existence tests, temporary files,
// renaming over an existing file and copying when renaming cannot work.
// Paths use "/".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "stream/file_stream.h"

namespace datamend {

bool LibFileExists(const std::string& name);
bool LibDirectoryExists(const std::string& dir);
// Creates dir with every missing parent; false when that fails.
bool LibForceDirectories(const std::string& dir);
// The current directory (drive 0 and every other drive alike).
void LibGetDir(unsigned char drive, std::string& dir);

// Moves source to dest, replacing dest, when both lie on one file system;
// false otherwise or when the rename fails. dest is never lost: the rename
// replaces it in one step.
bool RenameOnSameDrive(const std::string& source, const std::string& dest);
// RenameOnSameDrive, else a copy of source into dest (open and create
// errors propagate; a copy that fails half-way removes the partial dest and
// raises). A copy that moved no byte is reported by a message box. source is
// never deleted here.
void MoveOrCopyFile(const std::string& source, const std::string& dest);

// The names of the archive code's temporary files: this prefix, then the
// characters of support/unique_name.h.
inline constexpr std::string_view kTempFilePrefix = "ZOZ";

// Creates a new empty file named "ZOZ" + a unique suffix in dir (mode 0600,
// never an existing entry, never through a link) and returns it open for
// reading and writing; its name is the stream's FileName(). EFCreateError
// when none can be created.
std::unique_ptr<TFileStream> MakeTempFile(const std::string& dir);

// Volume labels do not exist here: the label is empty and cannot be set.
void GetDiskLabel(const std::string& root, std::string& label);
bool SetDiskLabel(const std::string& root, const std::string& label);

// File systems here have no short 8.3 names: the path comes back as it is.
void ToShortPathName(const std::string& path, unsigned char mode, std::string& result);

// The compressor's trace point; does nothing.
inline void TraceMessage(int /*value*/, const std::string& /*msg*/) {}

}  // namespace datamend
