#include "stream/lfn_file_stream.h"

namespace datamend {

TLFNFileStream::TLFNFileStream(const std::string& fileName, int32_t bufSize, bool flushOnClose, uint16_t mode)
    : detail::OwnedFile{std::make_unique<TFileStream>(fileName, mode)}, TS_BufferStream(*file, bufSize) {
  flushOnDestroy_ = flushOnClose && ModeWrites(mode);
}

TLFNFileStream::TLFNFileStream(std::unique_ptr<TFileStream> file, int32_t bufSize, bool flushOnClose)
    : detail::OwnedFile{std::move(file)}, TS_BufferStream(*this->file, bufSize) {
  flushOnDestroy_ = flushOnClose;
}

// The buffer's destructor runs first and flushes into the still open file.
TLFNFileStream::~TLFNFileStream() = default;

int LfnFileHandle(TLFNFileStream& stream) {
  return stream.File().Handle();
}

}  // namespace datamend
