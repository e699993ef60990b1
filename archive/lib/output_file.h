// Operating-system steps that make a written archive durable and put it in
// place: forcing data to disk, carrying the old file's permissions over and
// the one-step replacement.
#pragma once

#include <cstdint>
#include <string>

namespace datamend {

// Forces the file's data to disk; false when the system reports an error
// (a full disk shows here at the latest).
bool SyncFile(int fd);
// Gives the file under fd the permission bits of referencePath, so that a
// rebuilt archive keeps the access its predecessor had. Best effort.
void CopyPermissions(int fd, const std::string& referencePath);
// Forces the directory entry of path to disk after a rename. Best effort.
void SyncParentDirectory(const std::string& path);
// Removes the file; no error when it is already gone.
void RemoveFileQuietly(const std::string& path) noexcept;
// The folder part of a "/" path ("." when there is none).
std::string FolderOf(const std::string& path);
// Disk-file facts the writer stores: the Windows-style attribute bits
// (0x10 directory, 0x20 archive, 0x01 read-only) and the size.
uint32_t DiskFileAttributes(const std::string& path);
int64_t DiskFileSize(const std::string& path);

}  // namespace datamend
