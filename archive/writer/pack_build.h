// One build of the archive writer: the whole archive written anew. Kept
// entries are copied from the old file, new or replacing entries are
// compressed in, the central directory and the end record follow. A new
// archive is written under its own name; an existing one is rebuilt in a
// temporary file beside it that replaces it in one rename, so a build
// that fails leaves the old file as it was.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codec/compressor_buffers.h"
#include "codec/deflate_static_tables.h"
#include "codec/deflater.h"
#include "crypto/archive_cipher.h"
#include "multipart/part_output.h"
#include "stream/lfn_file_stream.h"
#include "writer/multi_zip_info.h"
#include "writer/pack_types.h"
#include "writer/stored_directory.h"

namespace datamend {

// What a build needs from the component besides its settings and events.
struct PackContext {
  std::string zipName;  // the archive's path on disk
  std::string rootDir;
  std::string password;  // empty: no encryption
  bool doProcessMessages = true;
  bool flushFilesOnClose = false;
  bool oemConvert = true;
  bool multiPart = false;         // the component is in a multi-part mode
  bool archiveMustExist = false;  // a missing archive fails the build rather than be made
  // Multi-part builds: the component's settings (the build stores the
  // first disk's reserve back), its archive comment's length and the
  // steps that reach its events and the drive.
  TMultiZipInfo* multiZipInfo = nullptr;
  int32_t archiveCommentLength = 0;
  PartOutputHooks partHooks;
  bool* cancelRequested = nullptr;
  ArchiveCipher* cipher = nullptr;
  codec::DeflateStaticTables* tables = nullptr;
  // Stream-source mode: the data of the single item.
  TStream* streamSource = nullptr;
};

class PackBuild {
 public:
  PackBuild(const PackSettings& settings, const PackHooks& hooks, PackContext& context, OldArchive& old);
  ~PackBuild();
  PackBuild(const PackBuild&) = delete;
  PackBuild& operator=(const PackBuild&) = delete;

  // Writes the archive from the items of filesList (which it empties) and
  // the old entries; returns the number of items written. Exceptions reach
  // the caller after the partial output is removed.
  int32_t Run(std::vector<std::string>& filesList);

  // After a successful Run: the new archive's directory (physical order,
  // owning) and end record.
  std::unique_ptr<TSortedZip> TakeDirectory() { return std::move(newDirectory_); }
  std::unique_ptr<TEndCentral> TakeEndRecord() { return std::move(newEnd_); }
  bool Rebuilt() const { return rebuild_; }
  // After a multi-part Run: the name the component goes on with and the
  // number of parts written.
  const std::string& FinalName() const { return finalName_; }
  int32_t PartCount() const { return partCount_; }
  // Source files to dispose of after the build.
  const std::vector<std::string>& DisposeQueue() const { return disposeQueue_; }

 private:
  struct Item;

  void ExpandFilesList(std::vector<std::string>& filesList);
  void OpenOutput();
  void MergeExistingEntries(std::vector<std::string>& filesList);
  // An item names an old entry when this equals the entry's directory and
  // file name, ASCII letters folded.
  std::string MatchKey(const std::string& item) const;
  bool CompressOneFile(const std::string& item, TZipHeaderInfo& entry);
  void CompressData(TZipHeaderInfo& entry, TStream& source, TStream& dataOut);
  void CopyExistingEntry(TZipHeaderInfo& entry);
  void ReadOldCentralTail(TZipHeaderInfo& entry);
  // item: the FilesList item written (counted), or none for a kept entry.
  void AddToNewDirectory(std::unique_ptr<TZipHeaderInfo> entry, const std::string* item);
  void WriteCentralDirectory();
  void CommitOutput();
  void DiscardOutput() noexcept;
  void PumpMessages();

  // Multi-part builds (pack_build_parts.cpp).
  void StartMultiPartBuild(size_t itemCount);
  void PlaceLocalHeaderInParts(TZipHeaderInfo& entry);
  void CompressIntoParts(TZipHeaderInfo& entry, TStream& source);
  void WriteMultiPartDirectory();
  void FinishMultiPartBuild();

  // The stored name of an item: "\" separators, OEM round trip.
  std::string NameForm(const std::string& item) const;
  // RootDir as a disk folder ending in "/" (empty when unset). Disk paths
  // are taken as given: they use "/" and may hold any byte but that.
  std::string RootFolder() const;
  PathOptions Paths() const;

  const PackSettings& settings_;
  const PackHooks& hooks_;
  PackContext& context_;
  OldArchive& old_;

  bool rebuild_ = false;
  std::string outputName_;
  std::unique_ptr<TLFNFileStream> output_;
  std::unique_ptr<TSortedZip> nameIndex_;
  std::unique_ptr<TSortedZip> newDirectory_;
  std::unique_ptr<TEndCentral> newEnd_;
  // Central extra bytes of carried-over entries, by entry.
  std::map<const TZipHeaderInfo*, std::vector<uint8_t>> centralExtras_;
  std::unique_ptr<codec::CompressorBuffers> compressorBuffers_;
  std::unique_ptr<codec::Deflater> deflater_;
  std::vector<std::string> disposeQueue_;
  std::vector<uint8_t> copyBuffer_;  // kept entries pass through it
  int32_t count_ = 0;
  int64_t totalBytes_ = 0;
  int64_t bytesDone_ = 0;
  // Set only in a multi-part build.
  std::unique_ptr<PartOutput> parts_;
  std::string finalName_;
  int32_t partCount_ = 1;
};

}  // namespace datamend
