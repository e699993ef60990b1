#include "pack/file_unpack.h"

#include <istream>

#include "pack/entry_name.h"
#include "pack/file_sink.h"
#include "pack/pack_error.h"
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
  try {
    FMap.emplace(fileName);
  } catch (...) {
    Close();
    throw;
  }
  // The mapped length, not a second look at the folder, so that a file
  // growing meanwhile cannot make the reader look past the view.
  const auto bytes = FMap->bytes();
  FFileSize = static_cast<std::uint32_t>(bytes.size());  // packs stay below 4 GiB
  FBase = bytes.first(FFileSize);
  active_ = true;
  LoadIndex();
}

void TFileUnpack::OpenStream(std::istream& stream) {
  if (active_) RaiseReaderError(ERROR_BAD_COMMAND);
  FMemory.clear();
  std::streambuf* buf = stream.rdbuf();
  for (;;) {
    const std::size_t old = FMemory.size();
    FMemory.resize(old + kStreamCopyChunk);
    const std::streamsize got =
        buf != nullptr ? buf->sgetn(reinterpret_cast<char*>(FMemory.data() + old), kStreamCopyChunk) : 0;
    FMemory.resize(old + static_cast<std::size_t>(got));
    if (got < static_cast<std::streamsize>(kStreamCopyChunk)) break;
  }
  FFileSize = static_cast<std::uint32_t>(FMemory.size());
  FBase = std::span<const std::uint8_t>(FMemory).first(FFileSize);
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

void TFileUnpack::CheckHeader() const {
  if (FBase.size() < kHeaderSize || FBase[0] != kSignature0 || FBase[1] != kSignature1 ||
      ReadLe16(FBase.data() + kVersionOffset) != kFormatVersion) {
    RaiseReaderError(ERROR_INVALID_DATA);
  }
  if (PackChecksum(FBase.subspan(kHeaderSize)) != ReadLe32(FBase.data() + kChecksumOffset)) {
    RaiseReaderError(ERROR_CRC);
  }
}

void TFileUnpack::ReadEntries() {
  std::size_t position = kHeaderSize;
  while (position < FBase.size()) {
    auto info = std::make_unique<TFileInfo>();
    position += info->ReadFileInfo(FBase.subspan(position));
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
  info->ExtractTo(sink, inflated_);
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
  if (!active_ && !FMap) return;
  FFileList.Clear();
  byName_.clear();
  FMap.reset();
  FBase = {};
  FMemory.clear();
  FMemory.shrink_to_fit();
  inflated_.clear();
  inflated_.shrink_to_fit();
  FFileSize = 0;
  active_ = false;
}

}  // namespace pack
