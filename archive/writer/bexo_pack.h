// The archive writer component: the reader with operations that write. It
// stores members from memory streams or disk files (added, or replacing the
// member of the same name in its place), renames members, and rebuilds the
// whole archive for every change (see PackBuild).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/deflate_static_tables.h"
#include "multipart/part_output.h"
#include "reader/bexo_unpack.h"
#include "writer/multi_zip_info.h"
#include "writer/pack_types.h"

namespace datamend {

class TBexoPack;

using TStartZipInfo = std::function<void(TBexoPack& sender, int32_t numFiles, int64_t totalBytes,
                                         TEndCentral& endCentralRecord, bool& stopNow)>;
using TStartZipEvent = std::function<void(TBexoPack& sender, const std::string& fileName,
                                          TZipHeaderInfo& zipHeader, bool& skip)>;
using TEndZipEvent =
    std::function<void(TBexoPack& sender, const std::string& fileName, int32_t uncompressedSize,
                       int32_t compressedSize, int32_t currentZipSize)>;
using TUpdateEvent = std::function<void(TBexoPack& sender, TUpdateAction action, int32_t fileIndex)>;
using TFileNameEvent = std::function<void(TBexoPack& sender, const std::string& fileName)>;
using TDisposeFileEvent = std::function<void(TBexoPack& sender, const std::string& fileName, bool& skip)>;
using TZipComplete = std::function<void(TBexoPack& sender, int32_t fileCount)>;
using TPrepareNextDisk = std::function<void(TBexoPack& sender, int32_t diskNum)>;

class TBexoPack : public TBexoUnPack {
 public:
  // Deflate level of new entries unless told otherwise.
  static constexpr int32_t kDefaultPackLevel = 6;

  TBexoPack() = default;
  ~TBexoPack() override = default;

  // Settings and handlers of another writer (or only the reader's).
  void Assign(const TBexoUnPack& source) override;
  void Loaded() override;
  void SetZipName(const std::string& value) override;
  bool GetCheckDiskLabels() const override { return MultiZipInfo.CheckDiskLabels; }
  void SetCheckDiskLabels(bool value) override;
  TMultiMode GetMultiMode() const override { return MultiZipInfo.MultiMode; }
  void SetMultiMode(TMultiMode value) override;

  // Stores the stream's whole contents as the member name; 1 when it was
  // written, 0 for a blank name, no stream, or an entry not written.
  int32_t AddStreamEntry(TMemoryStream* stream, const std::string& name);
  // Gives entry index (of the sorted view) a new file name; written by
  // CommitHeaderChanges.
  void SetEntryFileName(int32_t index, const std::string& name);
  // Rewrites the archive when header changes are pending, then opens it
  // again.
  void CommitHeaderChanges();
  // A build over FilesList, then OnZipComplete; the number written.
  int32_t RunZip();
  int32_t BuildArchive();

  // --- multi-part sets (bexo_pack_parts.cpp) ---
  // Free bytes of the drive the archive is written to; -1 when the system
  // cannot tell.
  virtual int64_t ArchiveDriveFreeSpace() const;
  // Writes the side file: the directory and the end record held by the
  // component. Failures are shown to the user and go no further.
  void WriteConfigFile(const std::string& name);

  bool StorePaths() const { return storePaths_; }
  // False also clears StoreVolumes and RelativePaths.
  void SetStorePaths(bool value);
  bool RelativePaths() const { return relativePaths_; }
  // True also sets StorePaths and Recurse.
  void SetRelativePaths(bool value);
  bool StoreVolumes() const { return storeVolumes_; }
  // True also sets StorePaths.
  void SetStoreVolumes(bool value);

  int32_t PackLevel = kDefaultPackLevel;
  bool Recurse = false;
  bool Dispose = false;
  TZipAction ZipAction = TZipAction::zaUpdate;
  TMultiZipInfo MultiZipInfo;
  bool Store83Names = false;
  std::string TempPath;
  bool SkipIfArchiveBitNotSet = false;
  bool ResetArchiveBitOnZip = false;
  std::vector<std::string> ExcludeList;
  std::vector<std::string> NoCompressList;
  bool AddDirEntriesOnRecurse = false;
  // A build into an archive that is not there fails (EFOpenError) rather
  // than make it: for a caller that works on an archive it opened, which
  // would otherwise come back holding only what one build wrote. Decided by
  // the same look at the file that decides whether to rebuild it.
  bool ArchiveMustExist = false;

  TStartZipInfo OnStartZipInfo;
  TStartZipEvent OnStartZip;
  TEndZipEvent OnEndZip;
  TUpdateEvent OnUpdate;
  TFileNameEvent OnNoSuchFile;
  TFileNameEvent OnRecursingFile;
  TDisposeFileEvent OnDisposeFile;
  TZipComplete OnZipComplete;
  TPrepareNextDisk OnPrepareNextDisk;

 private:
  class ReaderView;

  PackSettings Settings() const;
  PackHooks Hooks();
  void DisposeSources(const std::vector<std::string>& queue);
  // Multi-part builds: the steps that reach this component's events.
  PartOutputHooks PartHooks();
  // After a multi-part build: the side file, when asked for.
  void SaveSideFile();

  bool storePaths_ = false;
  bool relativePaths_ = false;
  bool storeVolumes_ = false;
  // Stream-source mode: set only while AddStreamEntry runs.
  TMemoryStream* streamSource_ = nullptr;
  // Built on the first compression, kept for the object's life.
  codec::DeflateStaticTables tables_;
};

}  // namespace datamend
