#pragma once
// Extended attributes of the files an upgrade works on, read and written
// through their descriptors. Every value and every list of names is held
// in memory one at a time and is no larger than the kernel lets one be
// (64 KiB), however many a file has.
#include <string>
#include <vector>

namespace projectdb {

// Reads the attribute `name` of the file open at `fd` into `value`. False
// with errno when it cannot: ENODATA when the file has none of that name,
// ENOTSUP when its file system keeps none.
bool ReadAttribute(int fd, const char* name, std::string& value);

// Gives the file open at `to` the attributes of the file open at `from`
// that an upgraded file keeps: every attribute of the "user." namespace,
// which a failure to copy fails (false with errno), and the security
// labels, which are given only where the caller may set them. Access ACLs
// are no part of this (kept_ownership.h).
bool CopyKeptAttributes(int from, int to);

// Whether an errno of an attribute call means that the file system keeps
// no attributes of that kind, or that the file has none of that name.
bool NoSuchAttribute(int error);

}  // namespace projectdb
