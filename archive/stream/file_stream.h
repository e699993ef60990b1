// Streams over operating-system file descriptors.
#pragma once

#include <cstdint>
#include <memory>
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
// destruction; the descriptor is close-on-exec. Only a regular file is opened: what
// stands at the name is looked at through the descriptor, and a pipe
// there never holds the open up. Sharing bits have no counterpart here and
// are ignored.
class TFileStream : public THandleStream {
 public:
  TFileStream(const std::string& fileName, uint16_t mode);
  // Makes a new, empty file of mode 0600 in the folder `folder` (the
  // current folder when empty), named `prefix` and a few characters that no
  // entry there has, and holds it open for reading and writing: the file
  // is used through the descriptor it was made with, never opened by name
  // again. EFCreateError when none can be made.
  static std::unique_ptr<TFileStream> CreateUnique(const std::string& folder, const std::string& prefix);
  ~TFileStream() override;

  const std::string& FileName() const { return fileName_; }

 private:
  // Holds `fd`, made as `fileName`.
  TFileStream(int fd, std::string fileName);

  std::string fileName_;
};

// True when mode writes (create counts as writing).
constexpr bool ModeWrites(uint16_t mode) {
  return mode == fmCreate || (mode & kAccessMask) != 0;
}

}  // namespace datamend
