#include "pack/file_unpack.h"

#include <algorithm>
#include <istream>
#include <optional>

#include "pack/entry_name.h"
#include "pack/entry_walker.h"
#include "pack/file_sink.h"
#include "pack/pack_error.h"
#include "pack/pack_file.h"
#include "pack/pack_format.h"
#include "pack/target_folder.h"

namespace pack {
namespace {
constexpr std::size_t kStreamCopyChunk = 64 * 1024;  // bytes per read when copying a stream
}  // namespace

TFileUnpack::~TFileUnpack() {
  Close();
}

void TFileUnpack::Open(const std::string& fileName) {
  if (active_) RaiseReaderError(ERROR_BAD_COMMAND);
  FSource = std::make_unique<PackFile>(fileName);  // nothing stays open when this fails
  FFileSize = FSource->Size();
  active_ = true;
  LoadIndex();
}

void TFileUnpack::OpenStream(std::istream& stream) {
  if (active_) RaiseReaderError(ERROR_BAD_COMMAND);
  std::vector<std::uint8_t> copy;
  std::streambuf* buf = stream.rdbuf();
  for (;;) {
    const std::size_t old = copy.size();
    copy.resize(old + kStreamCopyChunk);
    const std::streamsize got =
        buf != nullptr ? buf->sgetn(reinterpret_cast<char*>(copy.data() + old), kStreamCopyChunk) : 0;
    copy.resize(old + static_cast<std::size_t>(got));
    if (got < static_cast<std::streamsize>(kStreamCopyChunk)) break;
  }
  FSource = std::make_unique<MemorySource>(std::move(copy));
  FFileSize = FSource->Size();
  active_ = true;
  LoadIndex();
}

void TFileUnpack::LoadIndex() {
  CheckHeader();
  // A malformed pack stays active with no entries, as after a failed
  // header check: Build leaves no half index.
  index_.Build(*FSource);
  indexed_ = true;
}

void TFileUnpack::CheckHeader() {
  // A size the format cannot describe is refused before anything is read.
  if (FFileSize < kHeaderSize || FFileSize > kMaxPackSize) RaiseReaderError(ERROR_INVALID_DATA);
  const auto header = FSource->Read(0, kHeaderSize, buffers_.read);
  if (header[0] != kSignature0 || header[1] != kSignature1 ||
      ReadLe16(header.data() + kVersionOffset) != kFormatVersion) {
    RaiseReaderError(ERROR_INVALID_DATA);
  }
  const std::uint32_t expected = ReadLe32(header.data() + kChecksumOffset);
  std::uint32_t sum = 0;
  for (std::uint64_t position = kHeaderSize; position < FFileSize;) {
    const std::size_t length = std::min<std::uint64_t>(kReadBlock, FFileSize - position);
    sum = PackChecksumContinue(sum, FSource->Read(position, length, buffers_.read));
    position += length;
  }
  if (sum != expected) RaiseReaderError(ERROR_CRC);
}

bool TFileUnpack::FileExists(const std::string& fileName) {
  return indexed_ && index_.Find(*FSource, fileName).has_value();
}

void TFileUnpack::Extract(const std::string& fileName, ByteSink& sink) {
  const std::optional<std::uint64_t> offset = indexed_ ? index_.Find(*FSource, fileName) : std::nullopt;
  if (!offset) RaiseReaderError(ERROR_FILE_NOT_FOUND);
  ExtractAt(*offset, sink);
}

void TFileUnpack::ExtractAt(std::uint64_t offset, ByteSink& sink) {
  const TFileInfo entry = index_.EntryAt(*FSource, offset);
  if (FOnProcessFile) FOnProcessFile(entry.FFileName);
  entry.ExtractTo(*FSource, sink, buffers_);
}

void TFileUnpack::ExtractAll(const std::string& path) {
  TFileInfo info;
  if (indexed_) {
    for (EntryWalker walk(*FSource); walk.Next(info);) {
      if (!IsSafeEntryName(info.FFileName)) RaiseReaderError(ERROR_INVALID_DATA);
    }
  }
  // An empty folder means the current one, never the file system's root.
  std::string folder = path.empty() ? std::string("./") : path;
  if (folder.back() != '/') folder += '/';
  TargetFolder target(folder);

  // A pack without an index (none open, or its check failed) has no
  // entries. In pack order, each name (A..Z folded) is written once, by its
  // first entry, as a lookup of the name would find it: a later entry of
  // the name writes nothing, or a pack that repeats a large entry's name
  // would write it again for every few bytes of its own.
  if (!indexed_) return;
  for (EntryWalker walk(*FSource); walk.Next(info);) {
    if (index_.FirstOfName(*FSource, info.FFileName, walk.Offset()) != walk.Offset()) continue;
    FileSink file = target.CreateFile(EntryNameToRelativePath(info.FFileName));
    try {
      ExtractAt(walk.Offset(), file);
    } catch (...) {
      // A broken entry leaves its file empty, not half-written.
      file.Empty();
      throw;
    }
    file.Close();
  }
}

void TFileUnpack::GetFileList(std::vector<std::string>& list) {
  list.clear();
  if (!indexed_) return;
  list.reserve(index_.Count());
  TFileInfo info;
  for (EntryWalker walk(*FSource); walk.Next(info);) list.push_back(info.FFileName);
}

void TFileUnpack::Close() noexcept {
  if (!active_ && !FSource) return;
  indexed_ = false;
  index_.Clear();
  FSource.reset();
  buffers_ = {};
  FFileSize = 0;
  active_ = false;
}

}  // namespace pack
