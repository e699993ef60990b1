/*
 * Builds a pack from a folder in three stages. CollectFolder turns every regular file below the
 * folder into a PackSource, sorted by entry name. BuildPack reserves a buffer for the worst case
 * of all entries and lets TFileInfo::WriteFile write each entry into the unused tail, keeping a
 * running offset. It then trims the buffer and fills in the header. WritePack writes those bytes
 * to a file named outPath plus ".tmp" and renames it over outPath, so a reader never sees a
 * half-written pack.
 */
#include "pack_builder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include "pack/disk_file.h"
#include "pack/file_info.h"
#include "pack/pack_error.h"
#include "pack/pack_format.h"

namespace pack_writer {
namespace fs = std::filesystem;

namespace {
// Every length in a pack is a 32-bit quantity.
constexpr std::uint64_t kMaxPackSize = std::numeric_limits<std::uint32_t>::max();

std::string ToEntryName(const fs::path& relative) {
  std::string name = relative.generic_string();
  // generic_string uses "/" between folders, so a file at img/Logo.PNG becomes the entry name
  // "img\Logo.PNG".
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// Room one entry may take: compressed data can come out longer than the file.
std::uint64_t EntryRoom(const PackSource& source) {
  const std::uint64_t size = pack::FileSizeOf(source.diskPath);
  // compressBound is zlib's upper limit for compressing that many bytes, which is a little above
  // the size itself. Stored entries count just their size.
  const std::uint64_t data = source.zip ? compressBound(static_cast<uLong>(size)) : size;
  return pack::kEntryFixedSize + source.entryName.size() + data;
}
}  // namespace

std::vector<PackSource> CollectFolder(const std::string& folder,
                                      const std::function<bool(const std::string&)>& compress) {
  std::vector<PackSource> sources;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    PackSource source;
    source.diskPath = item.path().string();
    source.entryName = ToEntryName(item.path().lexically_relative(folder));
    source.zip = compress(source.entryName);
    sources.push_back(std::move(source));
  }
  // Directory iteration order is unspecified. Sorting by the names' byte order makes the entry
  // order, and so the checksum, the same from run to run.
  std::sort(sources.begin(), sources.end(),
            [](const PackSource& a, const PackSource& b) { return a.entryName < b.entryName; });
  return sources;
}

std::vector<std::uint8_t> BuildPack(const std::vector<PackSource>& sources) {
  std::uint64_t room = pack::kHeaderSize;
  for (const PackSource& source : sources) room += EntryRoom(source);
  // Judged on the room the entries may take, before any file is compressed:
  // a pack that could outgrow its 32-bit lengths is refused up front.
  if (room > kMaxPackSize) throw pack::PackError("Pack would reach 4 GiB");

  // Once room has passed the check it fits in 32 bits, so the cast keeps its value. WriteFile
  // returns the bytes it used, and the resize trims the worst-case slack.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(room));
  std::size_t used = pack::kHeaderSize;
  for (const PackSource& source : sources) {
    pack::TFileInfo info;
    info.FFileName = source.diskPath;
    info.FUTF8Name = source.entryName;
    info.FZip = source.zip;
    used += info.WriteFile(std::span(bytes).subspan(used));
  }
  bytes.resize(used);

  // The header is filled in last because its checksum covers the body, and the body exists only
  // after every entry has been written.
  bytes[0] = pack::kSignature0;
  bytes[1] = pack::kSignature1;
  pack::WriteLe16(bytes.data() + pack::kVersionOffset, pack::kFormatVersion);
  pack::WriteLe32(bytes.data() + pack::kChecksumOffset,
                  pack::PackChecksum(std::span(bytes).subspan(pack::kHeaderSize)));
  return bytes;
}

void WritePack(const std::string& outPath, const std::vector<PackSource>& sources) {
  const std::vector<std::uint8_t> bytes = BuildPack(sources);
  const std::string temp = outPath + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing before the check makes a failed final flush show in the stream state too.
    out.close();
    if (!out) {
      std::remove(temp.c_str());
      throw pack::PackFileError("Cannot write file \"" + temp + "\"");
    }
  }
  std::error_code ec;
  // The error_code form lets the temporary file be removed before the throw.
  fs::rename(temp, outPath, ec);
  if (ec) {
    std::remove(temp.c_str());
    throw pack::PackFileError("Cannot replace file \"" + outPath + "\". " + ec.message());
  }
}

}  // namespace pack_writer
