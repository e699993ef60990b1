#pragma once
// A file created (or truncated) for writing, closed when the sink goes away.

#include <string>

#include "pack/byte_sink.h"

namespace pack {

class FileSink final : public ByteSink {
 public:
  // Throws PackFileError ("Cannot create file") when the file cannot be made.
  explicit FileSink(std::string path);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // Throws PackFileError ("Cannot write file"), e.g. on a full disk.
  void Write(std::span<const std::uint8_t> bytes) override;
  // Closes now and reports a failed close (late write errors surface here).
  void Close();

 private:
  std::string path_;
  int fd_ = -1;
};

// Removes the file at path if there is one; a failure is not reported, since
// creating the file afterwards reports anything that matters.
void RemoveFileQuietly(const std::string& path);

// Creates the folder and any missing parents; throws PackFileError when the
// folder does not exist afterwards.
void CreateFolders(const std::string& path);

}  // namespace pack
