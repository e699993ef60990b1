#include "pack/file_info.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "pack/disk_file.h"
#include "pack/entry_name.h"
#include "pack/pack_error.h"
#include "pack/pack_format.h"
#include "pack/zlib_codec.h"

namespace pack {

std::uint32_t TFileInfo::ReadFileInfo(std::span<const std::uint8_t> head, std::uint64_t offset,
                                      std::uint64_t packSize) {
  if (head.size() < kEntryFixedSize || offset > packSize) RaiseReaderError(ERROR_INVALID_DATA);
  const std::uint32_t word = ReadLe32(head.data());
  const std::uint8_t nameLen = head[4];
  const std::uint32_t length = word & kEntryLengthMask;
  // The length must cover its own fixed part and name (which also rules out
  // a zero length that would never advance) and stay inside the pack. An
  // entry without a name names no file: refused, so that no entry costs
  // less than six pack bytes.
  if (nameLen == 0 || length < kEntryFixedSize + nameLen || length > packSize - offset ||
      head.size() < kEntryFixedSize + nameLen) {
    RaiseReaderError(ERROR_INVALID_DATA);
  }

  FZip = (word & kZipFlag) != 0;
  FNameLen = nameLen;
  std::string name(reinterpret_cast<const char*>(head.data() + kEntryFixedSize), nameLen);
  DecodeName(std::span(reinterpret_cast<std::uint8_t*>(name.data()), name.size()), nameLen);
  FUTF8Name = std::move(name);
  FFileName = DecodeUtf8Name(FUTF8Name);
  FSize = length;
  FDataOffset = offset + kEntryFixedSize + nameLen;
  FZipSize = static_cast<std::uint32_t>(length - kEntryFixedSize - nameLen);
  FFileSize = FZipSize;
  return length;
}

void TFileInfo::ExtractTo(PackSource& pack, ByteSink& sink, ExtractBuffers& buffers) const {
  const std::uint32_t stored = FZip ? FZipSize : FFileSize;
  std::optional<ZlibInflater> inflater;
  if (FZip) inflater.emplace();
  for (std::uint32_t done = 0; done < stored;) {
    const std::size_t length = std::min<std::size_t>(kReadBlock, stored - done);
    const auto piece = pack.Read(FDataOffset + done, length, buffers.read);
    done += static_cast<std::uint32_t>(length);
    if (!inflater) {
      sink.Write(piece);
    } else if (inflater->Feed(piece, sink, buffers.inflate)) {
      return;  // what follows the stream's end is never read
    }
  }
  if (inflater) inflater->Finish();
}

void TFileInfo::CalcSize(bool useZipSize) {
  FNameLen = static_cast<std::uint8_t>(FUTF8Name.size());
  if (!useZipSize) FFileSize = static_cast<std::uint32_t>(FileSizeOf(FFileName));
  FSize = static_cast<std::uint32_t>(kEntryFixedSize + FNameLen + (useZipSize ? FZipSize : FFileSize));
}

std::uint32_t TFileInfo::WriteFile(std::span<std::uint8_t> dest) {
  // The length byte would silently keep only the low 8 bits of a longer name
  // and the reader would then split the entry in the wrong place.
  if (FUTF8Name.size() > kMaxNameBytes) {
    throw PackError("Entry name longer than 255 bytes: " + ShownText(FUTF8Name));
  }
  // The reader refuses a pack holding an entry without a name.
  if (FUTF8Name.empty()) throw PackError("Entry name is empty: " + ShownText(FFileName));
  std::vector<std::uint8_t> data = LoadWholeFile(FFileName);
  if (FZip) data = CompressWhole(data);
  if (data.size() > kEntryLengthMask - kEntryFixedSize - FUTF8Name.size()) {
    throw PackError("File too large for a pack entry: " + ShownText(FFileName));
  }
  FZipSize = static_cast<std::uint32_t>(data.size());
  CalcSize(true);
  if (dest.size() < FSize) throw PackError("No room left for pack entry: " + ShownText(FUTF8Name));

  std::uint8_t* p = dest.data();
  WriteLe32(p, FSize);
  p[4] = FNameLen;
  p += kEntryFixedSize;
  std::memcpy(p, FUTF8Name.data(), FNameLen);
  EncodeName(std::span(p, FNameLen), FNameLen);
  p += FNameLen;
  if (!data.empty()) std::memcpy(p, data.data(), data.size());
  if (FZip) WriteLe32(dest.data(), FSize | kZipFlag);
  return FSize;
}

void TFileList::CalcSize() {
  FSumSize = 0;
  for (const auto& item : items_) {
    item->CalcSize(false);
    FSumSize += item->FSize;
  }
}

}  // namespace pack
