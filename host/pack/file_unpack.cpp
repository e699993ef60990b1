#include "pack/file_unpack.h"

#include <algorithm>
#include <istream>

#include "pack/entry_name.h"
#include "pack/file_sink.h"
#include "pack/pack_error.h"
#include "pack/pack_file.h"
#include "pack/pack_format.h"
#include "pack/target_folder.h"

namespace pack {
namespace {
constexpr std::size_t kStreamCopyChunk = 64 * 1024;  // bytes per read when copying a stream
// Bytes read at a time while indexing: a few entry heads of the longest kind.
constexpr std::size_t kIndexWindow = 4096;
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
  try {
    ReadEntries();
  } catch (...) {
    // No half index: a malformed pack stays active with no entries, as after
    // a failed header check.
    FFileList.Clear();
    byName_.clear();
    throw;
  }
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

void TFileUnpack::ReadEntries() {
  // Entry heads are read through a window of a few KiB, so that a pack of
  // many small entries takes few reads and one of large entries reads
  // little more than its heads.
  std::span<const std::uint8_t> window;
  std::uint64_t windowStart = 0;
  std::uint64_t position = kHeaderSize;
  while (position < FFileSize) {
    const std::uint64_t left = FFileSize - position;
    const std::uint64_t head = std::min<std::uint64_t>(kEntryFixedSize + kMaxNameBytes, left);
    if (position + head > windowStart + window.size()) {
      window = FSource->Read(position, std::min<std::uint64_t>(kIndexWindow, left), buffers_.read);
      windowStart = position;
    }
    auto info = std::make_unique<TFileInfo>();
    position += info->ReadFileInfo(window.subspan(position - windowStart), position, FFileSize);
    byName_.emplace(EntryNameKey(info->FFileName), FFileList.Count());  // keeps the first
    FFileList.Add(std::move(info));
  }
}

const TFileInfo* TFileUnpack::Find(const std::string& fileName) const {
  const auto it = byName_.find(EntryNameKey(fileName));
  return it == byName_.end() ? nullptr : &FFileList.Get(it->second);
}

bool TFileUnpack::FileExists(const std::string& fileName) {
  return Find(fileName) != nullptr;
}

void TFileUnpack::Extract(const std::string& fileName, ByteSink& sink) {
  const TFileInfo* info = Find(fileName);
  if (info == nullptr) RaiseReaderError(ERROR_FILE_NOT_FOUND);
  if (FOnProcessFile) FOnProcessFile(info->FFileName);
  info->ExtractTo(*FSource, sink, buffers_);
}

void TFileUnpack::ExtractAll(const std::string& path) {
  for (std::size_t i = 0; i < FFileList.Count(); ++i) {
    if (!IsSafeEntryName(FFileList.Get(i).FFileName)) RaiseReaderError(ERROR_INVALID_DATA);
  }
  // An empty folder means the current one, never the file system's root.
  std::string folder = path.empty() ? std::string("./") : path;
  if (folder.back() != '/') folder += '/';
  TargetFolder target(folder);

  std::vector<std::string> names;
  GetFileList(names);
  for (const std::string& name : names) {
    FileSink file = target.CreateFile(EntryNameToRelativePath(name));
    try {
      Extract(name, file);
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
  list.reserve(FFileList.Count());
  for (std::size_t i = 0; i < FFileList.Count(); ++i) list.push_back(FFileList.Get(i).FFileName);
}

void TFileUnpack::Close() noexcept {
  if (!active_ && !FSource) return;
  FFileList.Clear();
  byName_.clear();
  FSource.reset();
  buffers_ = {};
  FFileSize = 0;
  active_ = false;
}

}  // namespace pack
