#pragma once
// Whole-file copies for the upgrade's working copy and backup copy: the
// bytes stream through a fixed buffer, so a file of any size is copied in
// bounded memory, and the copy is forced to disk before it is used.

#include <sys/types.h>

#include <cstdint>

namespace projectdb {

// What a file held: its size and the CRC-32 of its bytes.
struct TFileContent {
  off_t size = 0;
  uint32_t crc = 0;
  bool operator==(const TFileContent&) const = default;
};

// Copies everything `from` holds from its start into `to` from its start
// (positions of its own, whatever either descriptor's offset) and forces
// `to` to disk; `copied`, when given, receives what was copied. On
// failure: false, with errno telling why.
bool CopyFileContents(int from, int to, TFileContent* copied = nullptr);

// What `fd` holds now, read from its start. On failure: false, with errno
// telling why.
bool ReadFileContent(int fd, TFileContent& content);

}  // namespace projectdb
