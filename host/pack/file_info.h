#pragma once
// One pack entry (`TFileInfo`) and the owning list of entries in pack order
// (`TFileList`). When reading, an entry knows where its data lie in the pack; when
// writing, it names the disk file whose content becomes the entry's data.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pack/byte_sink.h"
#include "pack/pack_source.h"

namespace pack {

// The buffers an extraction reads and inflates through, kept by a reader
// across entries; their contents mean nothing between calls.
struct ExtractBuffers {
  std::vector<std::uint8_t> read;
  std::vector<std::uint8_t> inflate;
};

class TFileInfo {
 public:
  // Reads the entry at `offset` of a pack of packSize bytes. head holds the
  // pack's bytes from offset on: at least the fixed part and the name, or
  // all that is left of the pack when that is less. Returns the entry
  // length. Throws PackOsError(13) when the entry does not fit: shorter than
  // its own name, or running past the pack's end.
  std::uint32_t ReadFileInfo(std::span<const std::uint8_t> head, std::uint64_t offset,
                             std::uint64_t packSize);

  // Reads the data from the pack in bounded blocks and writes them,
  // inflated when compressed, block by block.
  void ExtractTo(PackSource& pack, ByteSink& sink, ExtractBuffers& buffers) const;

  // FNameLen := byte length of FUTF8Name; FSize := 5 + FNameLen + FZipSize
  // (useZipSize) or + FFileSize, which is then first taken from the disk file.
  void CalcSize(bool useZipSize);

  // Loads FFileName, compresses it when FZip, and writes the entry at the
  // start of dest. Returns FSize, the bytes written. Throws PackError when
  // the name is longer than 255 bytes, the entry too large for its size word
  // or dest too small; PackFileError when the disk file cannot be read.
  std::uint32_t WriteFile(std::span<std::uint8_t> dest);

  std::uint32_t FSize = 0;        // whole entry length: 5 + L + stored data
  std::uint8_t FNameLen = 0;      // L
  std::string FFileName;          // reading: decoded name; writing: disk file
  std::string FUTF8Name;          // the entry name as stored, unscrambled
  bool FZip = false;              // data are (to be) zlib-compressed
  std::uint32_t FFileSize = 0;    // reading: = FZipSize; writing: disk size
  std::uint32_t FZipSize = 0;     // length of the stored data
  std::uint64_t FDataOffset = 0;  // first data byte in the pack (reading only)
};

class TFileList {
 public:
  void Add(std::unique_ptr<TFileInfo> item) { items_.push_back(std::move(item)); }
  TFileInfo& Get(std::size_t index) const { return *items_.at(index); }
  std::size_t Count() const noexcept { return items_.size(); }
  void Clear() noexcept { items_.clear(); }

  // FSumSize := the sum of the entries' lengths at their disk sizes (the
  // data uncompressed, the 8-byte pack header left out).
  void CalcSize();

  std::uint32_t FSumSize = 0;

 private:
  std::vector<std::unique_ptr<TFileInfo>> items_;
};

}  // namespace pack
