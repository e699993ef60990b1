#pragma once
// `TFileUnpack`: the pack reader. It maps the pack (or copies a stream into
// memory), checks the header and checksum, and indexes the entries in place:
// every entry points into those bytes, so entries are valid only while the
// reader is active.
//
// Failures are PackOsError with the codes of pack_error.h, PackInflateError
// for a broken compressed entry and PackFileError for a target file that
// cannot be written.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "pack/file_info.h"
#include "pack/file_unpack_intf.h"
#include "pack/mapped_file.h"

namespace pack {

class TFileUnpack final : public IFileUnpack {
 public:
  TFileUnpack() = default;
  ~TFileUnpack() override;
  TFileUnpack(const TFileUnpack&) = delete;
  TFileUnpack& operator=(const TFileUnpack&) = delete;

  // Refused with code 22 while active; the pack already open stays usable.
  void Open(const std::string& fileName) override;
  // Refused with code 22 while active, so no entry is left pointing into a
  // copy that a second stream would replace.
  void OpenStream(std::istream& stream) override;
  bool FileExists(const std::string& fileName) override;
  // Code 2 when no entry has the name; then nothing is written and the
  // event is not called.
  void Extract(const std::string& fileName, ByteSink& sink) override;
  // Every entry name is checked before anything is written: a name that
  // would leave the folder (see IsSafeEntryName) refuses the whole pack with
  // code 13. A failing entry ends the run there; what was written stays.
  void ExtractAll(const std::string& path) override;
  void GetFileList(std::vector<std::string>& list) override;
  bool GetActive() override { return Active(); }
  TOnProcessFileEvent GetOnProcessFile() override { return FOnProcessFile; }
  int GetFileCount() override { return static_cast<int>(FFileList.Count()); }
  void SetOnProcessFile(TOnProcessFileEvent event) override { FOnProcessFile = std::move(event); }

  // Releases the pack; does nothing on an inactive reader.
  void Close() noexcept;
  bool Active() const noexcept { return active_; }

 private:
  void LoadIndex();
  void CheckHeader() const;
  void ReadEntries();
  const TFileInfo* Find(const std::string& fileName) const;

  std::optional<MappedFile> FMap;       // the open, mapped pack file
  std::span<const std::uint8_t> FBase;  // the pack being read: map or FMemory
  bool active_ = false;
  TFileList FFileList;
  // Name key -> index of the first entry with that name, so that lookups
  // (one per entry in ExtractAll) stay cheap in packs of many entries.
  std::unordered_map<std::string, std::size_t> byName_;
  std::uint32_t FFileSize = 0;
  std::vector<std::uint8_t> FMemory;    // the copy made by OpenStream
  std::vector<std::uint8_t> inflated_;  // inflate block shared by all entries
  TOnProcessFileEvent FOnProcessFile;
};

}  // namespace pack
