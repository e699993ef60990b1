// The buffered file stream through which every archive file is read and
// written: a TS_BufferStream over a file it opens by name and owns.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "stream/buffer_stream.h"
#include "stream/file_stream.h"

namespace datamend {

// The buffer size archive files are read and written with.
constexpr int32_t kArchiveBufferSize = 8192;

namespace detail {
// Holds the file so that it is opened before and closed after the buffer
// that flushes into it.
struct OwnedFile {
  std::unique_ptr<TFileStream> file;
};
}  // namespace detail

class TLFNFileStream : private detail::OwnedFile, public TS_BufferStream {
 public:
  // Raises EFOpenError / EFCreateError when the file cannot be opened or
  // created; nothing is left open then. With flushOnClose and a writing
  // mode, destruction forces written data to disk.
  TLFNFileStream(const std::string& fileName, int32_t bufSize, bool flushOnClose, uint16_t mode);
  // Over `file`, open for reading and writing (TFileStream::CreateUnique).
  TLFNFileStream(std::unique_ptr<TFileStream> file, int32_t bufSize, bool flushOnClose);
  ~TLFNFileStream() override;

  TFileStream& File() { return *file; }
};

// The descriptor of the file under a TLFNFileStream (for its dates).
int LfnFileHandle(TLFNFileStream& stream);

}  // namespace datamend
