// Streams over operating-system file descriptors.
#pragma once

#include <cstdint>
#include <string>

#include "stream/stream.h"

namespace datamend {

// Open modes as callers pass them: the low two bits choose the access, the
// bits 0x10..0x40 the sharing with other processes, 0xFFFF creates.
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyNone = 0x0040;
constexpr uint16_t fmCreate = 0xFFFF;
constexpr uint16_t kAccessMask = 0x0003;

// A stream over a descriptor it does not open. It reads and writes at a
// position of its own (pread, pwrite), so asking for the position costs no
// system call, and the descriptor's offset, which whoever shares the open
// file can move, plays no part.
class THandleStream : public TStream {
 public:
  explicit THandleStream(int fd);

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;
  int64_t Size() override;

  int Handle() const { return fd_; }

 protected:
  int fd_;
  int64_t position_ = 0;
};

// Opens (or, with fmCreate, creates or truncates) a file and closes it on
// destruction; the descriptor is marked (support/held_descriptors.h), so a
// child forked meanwhile gives it up. Sharing bits have no counterpart here
// and are ignored.
class TFileStream : public THandleStream {
 public:
  TFileStream(const std::string& fileName, uint16_t mode);
  ~TFileStream() override;

  const std::string& FileName() const { return fileName_; }

 private:
  std::string fileName_;
};

// True when mode writes (create counts as writing).
constexpr bool ModeWrites(uint16_t mode) {
  return mode == fmCreate || (mode & kAccessMask) != 0;
}

}  // namespace datamend
