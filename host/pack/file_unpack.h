#pragma once
// `TFileUnpack`: the pack reader. It opens the pack file (or copies a stream
// into memory), checks the header and checksum, and indexes the entries by
// their place in the pack (PackIndex: 8 bytes an entry, no names kept);
// names and data are read from there when needed, data in bounded blocks,
// so entries are valid only while the reader is active. A pack file cut
// short or rewritten while it is open fails with code 13, as does one of
// 4 GiB or more, which no pack can be, and one holding an entry without a
// name.
//
// Failures are PackOsError with the codes of pack_error.h, PackInflateError
// for a broken compressed entry and PackFileError for a target file that
// cannot be written.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pack/file_info.h"
#include "pack/file_unpack_intf.h"
#include "pack/pack_index.h"
#include "pack/pack_source.h"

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
  // Reads the few entries whose name hashes alike back from the pack, so a
  // pack file changed since it was opened fails here too, with code 13.
  bool FileExists(const std::string& fileName) override;
  // Code 2 when no entry has the name; then nothing is written and the
  // event is not called.
  void Extract(const std::string& fileName, ByteSink& sink) override;
  // Every entry name is checked before anything is written: a name that
  // would leave the folder or holds a control character (see
  // IsSafeEntryName) refuses the whole pack with code 13. A failing entry
  // ends the run there; what was written stays.
  void ExtractAll(const std::string& path) override;
  void GetFileList(std::vector<std::string>& list) override;
  bool GetActive() override { return Active(); }
  TOnProcessFileEvent GetOnProcessFile() override { return FOnProcessFile; }
  int GetFileCount() override { return static_cast<int>(index_.Count()); }
  void SetOnProcessFile(TOnProcessFileEvent event) override { FOnProcessFile = std::move(event); }

  // Releases the pack; does nothing on an inactive reader.
  void Close() noexcept;
  bool Active() const noexcept { return active_; }

 private:
  void LoadIndex();
  void CheckHeader();
  // Writes the data of the entry at offset, with the event first.
  void ExtractAt(std::uint64_t offset, ByteSink& sink);

  // The pack being read: the open file or the copy made by OpenStream.
  std::unique_ptr<PackSource> FSource;
  bool active_ = false;
  bool indexed_ = false;  // the header checked and every entry indexed
  PackIndex index_;
  std::uint64_t FFileSize = 0;  // the whole size, so a pack past 4 GiB is seen as such
  ExtractBuffers buffers_;      // read and inflate blocks shared by all entries
  TOnProcessFileEvent FOnProcessFile;
};

}  // namespace pack
