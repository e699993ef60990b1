#pragma once
// A file created (or truncated) for writing, closed when the sink goes away.
// An unpack's files are unfinished files (unfinished_files.h) until closed
// or emptied: once unpacking stops, their writes fail and a failed one is
// removed instead of left empty.

#include <string>

#include "pack/byte_sink.h"

namespace pack {

class FileSink final : public ByteSink {
 public:
  // Throws PackFileError ("Cannot create file") when the file cannot be made.
  explicit FileSink(std::string path);
  // Takes over `fd`, a file open for writing that `path` names; when
  // `unfinished`, the path is recorded as an unfinished file.
  FileSink(int fd, std::string path, bool unfinished = false)
      : path_(std::move(path)), fd_(fd), unfinished_(unfinished) {}
  FileSink(FileSink&& other) noexcept;
  FileSink& operator=(FileSink&&) = delete;
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Throws PackFileError ("Cannot write file"), e.g. on a full disk, or
  // once unpacking has stopped.
  void Write(std::span<const std::uint8_t> bytes) override;
  // Closes now and reports a failed close (late write errors surface here).
  void Close();
  // Drops what was written so far: the file is left empty, or removed once
  // unpacking has stopped.
  void Empty() noexcept;

 private:
  void Finished() noexcept;

  std::string path_;
  int fd_ = -1;
  bool unfinished_ = false;
};

}  // namespace pack
