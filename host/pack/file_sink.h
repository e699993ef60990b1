#pragma once
// A file created (or truncated) for writing, closed when the sink goes away.

#include <string>

#include "pack/byte_sink.h"

namespace pack {

class FileSink final : public ByteSink {
 public:
  // Throws PackFileError ("Cannot create file") when the file cannot be made.
  explicit FileSink(std::string path);
  // Takes over `fd`, a file open for writing that `path` names.
  FileSink(int fd, std::string path) : path_(std::move(path)), fd_(fd) {}
  FileSink(FileSink&& other) noexcept;
  FileSink& operator=(FileSink&&) = delete;
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Throws PackFileError ("Cannot write file"), e.g. on a full disk.
  void Write(std::span<const std::uint8_t> bytes) override;
  // Closes now and reports a failed close (late write errors surface here).
  void Close();
  // Drops what was written so far: the file is left empty.
  void Empty() noexcept;

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace pack
