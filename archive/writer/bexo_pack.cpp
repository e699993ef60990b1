/*
 * Writing side of the archive component. Each write operation gathers the component's settings,
 * event handlers and reader state into a PackBuild, runs it over FilesList, and then takes over
 * the directory and end record the build produced. ReaderView lets the build read the old archive
 * through the component itself. The path setters keep the path options consistent with each other.
 * BuildArchive saves and restores the sort mode and the keep-open flag around every build, whether
 * it succeeds or throws.
 */
#include "writer/bexo_pack.h"

#include <unistd.h>

#include "lib/dos_date_time.h"
#include "support/archive_errors.h"
#include "support/ascii_text.h"
#include "support/system_calls.h"
#include "writer/member_path.h"
#include "writer/pack_build.h"

namespace datamend {

// The reader's state as a build sees it: the old directory, its stream and
// its end record.
class TBexoPack::ReaderView : public OldArchive {
 public:
  // Holds a reference only, so the view must not outlive the build that BuildArchive runs with it.
  explicit ReaderView(TBexoPack& pack) : pack_(pack) {}

  void EnsureArchiveOpen() override { pack_.EnsureArchiveOpen(); }
  TStream& ArchiveStream() override { return *pack_.ArchiveStream(); }
  TSortedZip* Directory() override { return pack_.Directory(); }
  TEndCentral& EndRecord() override { return pack_.EndRecordRef(); }
  // An entry whose DOS stamp does not convert is given the current time.
  double EntryDateTime(const TZipHeaderInfo& entry) override {
    return DosDateTimeToDateTime(entry.DateTime).value_or(NowDateTime());
  }
  void CloseArchive() override { pack_.CloseArchive(); }

 private:
  TBexoPack& pack_;
};

void TBexoPack::Assign(const TBexoUnPack& source) {
  TBexoUnPack::Assign(source);
  // The base part is always copied; the writer's own fields are copied only from another writer,
  // and copying from itself does nothing more.
  const auto* other = dynamic_cast<const TBexoPack*>(&source);
  if (other == nullptr || other == this) return;
  PackLevel = other->PackLevel;
  Recurse = other->Recurse;
  Dispose = other->Dispose;
  // Stored values, without the setters' side effects.
  storePaths_ = other->storePaths_;
  relativePaths_ = other->relativePaths_;
  storeVolumes_ = other->storeVolumes_;
  ZipAction = other->ZipAction;
  MultiZipInfo = other->MultiZipInfo;
  Store83Names = other->Store83Names;
  TempPath = other->TempPath;
  SkipIfArchiveBitNotSet = other->SkipIfArchiveBitNotSet;
  ResetArchiveBitOnZip = other->ResetArchiveBitOnZip;
  ExcludeList = other->ExcludeList;
  NoCompressList = other->NoCompressList;
  AddDirEntriesOnRecurse = other->AddDirEntriesOnRecurse;
  OnStartZip = other->OnStartZip;
  OnStartZipInfo = other->OnStartZipInfo;
  OnEndZip = other->OnEndZip;
  OnDisposeFile = other->OnDisposeFile;
  OnNoSuchFile = other->OnNoSuchFile;
  OnZipComplete = other->OnZipComplete;
  OnUpdate = other->OnUpdate;
  OnPrepareNextDisk = other->OnPrepareNextDisk;
}

void TBexoPack::Loaded() {
  TBexoUnPack::Loaded();
  // Sends the loaded MultiZipInfo values through the setters so the reader base holds the same
  // disk-label and multi-part settings.
  SetCheckDiskLabels(MultiZipInfo.CheckDiskLabels);
  SetMultiMode(MultiZipInfo.MultiMode);
}

void TBexoPack::SetZipName(const std::string& value) {
  TBexoUnPack::SetZipName(value);
}

void TBexoPack::SetCheckDiskLabels(bool value) {
  MultiZipInfo.CheckDiskLabels = value;
  TBexoUnPack::SetCheckDiskLabels(value);
}

void TBexoPack::SetMultiMode(TMultiMode value) {
  MultiZipInfo.MultiMode = value;
  TBexoUnPack::SetMultiMode(value);
}

// Clearing StorePaths also clears the two options that depend on it, so the three flags never
// disagree.
void TBexoPack::SetStorePaths(bool value) {
  storePaths_ = value;
  if (!value) {
    storeVolumes_ = false;
    relativePaths_ = false;
  }
}

// Relative paths imply stored paths and recursion, so turning them on sets both.
void TBexoPack::SetRelativePaths(bool value) {
  relativePaths_ = value;
  if (value) {
    storePaths_ = true;
    Recurse = true;
  }
}

void TBexoPack::SetStoreVolumes(bool value) {
  storeVolumes_ = value;
  if (value) storePaths_ = true;
}

int32_t TBexoPack::AddStreamEntry(TMemoryStream* stream, const std::string& name) {
  // A blank name or a null stream returns 0 before any state changes.
  if (TrimBlanks(name).empty() || stream == nullptr) return 0;
  CancelRequested = false;
  streamSource_ = stream;
  // Rewinds so the whole stream is stored, even if it was read or written before.
  stream->SetPosition(0);
  FilesList.assign(1, name);
  try {
    // Both this path and the catch clear streamSource_ and release the archive stream, so the next
    // build reads from disk again.
    const int32_t count = RunZip();
    streamSource_ = nullptr;
    ReleaseArchiveStream();
    return count;
  } catch (...) {
    streamSource_ = nullptr;
    ReleaseArchiveStream();
    throw;
  }
}

int32_t TBexoPack::RunZip() {
  // OnZipComplete runs only when the build returns; a throw skips it.
  const int32_t count = BuildArchive();
  if (OnZipComplete) OnZipComplete(*this, count);
  return count;
}

PackSettings TBexoPack::Settings() const {
  PackSettings s;
  s.packLevel = PackLevel;
  s.recurse = Recurse;
  s.dispose = Dispose;
  s.storePaths = storePaths_;
  s.relativePaths = relativePaths_;
  s.storeVolumes = storeVolumes_;
  s.zipAction = ZipAction;
  s.store83Names = Store83Names;
  s.tempPath = TempPath;
  s.skipIfArchiveBitNotSet = SkipIfArchiveBitNotSet;
  s.resetArchiveBitOnZip = ResetArchiveBitOnZip;
  s.excludeList = ExcludeList;
  s.noCompressList = NoCompressList;
  s.addDirEntriesOnRecurse = AddDirEntriesOnRecurse;
  return s;
}

// Only events that are set become hooks, so the build sees empty functions for the rest.
PackHooks TBexoPack::Hooks() {
  PackHooks h;
  if (OnStartZipInfo) {
    h.startZipInfo = [this](int32_t n, int64_t total, TEndCentral& end, bool& stop) {
      OnStartZipInfo(*this, n, total, end, stop);
    };
  }
  if (OnStartZip) {
    h.startZip = [this](const std::string& name, TZipHeaderInfo& header, bool& skip) {
      OnStartZip(*this, name, header, skip);
    };
  }
  if (OnEndZip) {
    h.endZip = [this](const std::string& name, int32_t u, int32_t c, int32_t size) {
      OnEndZip(*this, name, u, c, size);
    };
  }
  if (OnUpdate) h.update = [this](TUpdateAction a, int32_t i) { OnUpdate(*this, a, i); };
  if (OnNoSuchFile) h.noSuchFile = [this](const std::string& name) { OnNoSuchFile(*this, name); };
  if (OnRecursingFile) h.recursingFile = [this](const std::string& name) { OnRecursingFile(*this, name); };
  if (OnSkippingFile) {
    h.skipping = [this](PackSkipCause cause, const std::string& name, int32_t index, bool& retry) {
      // NoOverwrite maps to srNoOverwrite, and every other cause is reported as srFileOpenError.
      const TSkipReason reason =
          cause == PackSkipCause::NoOverwrite ? TSkipReason::srNoOverwrite : TSkipReason::srFileOpenError;
      OnSkippingFile(*this, reason, name, index, retry);
    };
  }
  if (OnFilePercentDone) h.filePercent = [this](int32_t p) { OnFilePercentDone(*this, p); };
  if (OnTotalPercentDone) h.totalPercent = [this](int32_t p) { OnTotalPercentDone(*this, p); };
  return h;
}

int32_t TBexoPack::BuildArchive() {
  CancelRequested = false;
  const std::string zipName = GetZipName();
  // A blank archive name returns 0 before the sort mode or the keep-open flag is touched.
  if (TrimBlanks(zipName).empty()) return 0;

  const TZipSortMode savedSortMode = SortMode;
  const bool savedKeepOpen = KeepZipOpen;
  // The build walks the directory in physical order and keeps the archive
  // stream open from the merge to the last copy.
  KeepZipOpen = true;
  ApplySortMode(TZipSortMode::ByNone);
  auto restore = [&] {
    SortMode = savedSortMode;
    KeepZipOpen = savedKeepOpen;
    // A rebuild closes the reader's state before the file is replaced; the
    // archive keeps its name either way.
    if (GetZipName().empty()) SetZipName(zipName);
    // Runs on both paths, after the name check, so the build's stream is let go and FilesList is
    // empty for the next operation.
    ReleaseArchiveStream();
    FilesList.clear();
  };

  const PackSettings settings = Settings();
  const PackHooks hooks = Hooks();
  PackContext context;
  context.zipName = zipName;
  context.rootDir = RootDir();
  context.password = Password;
  context.doProcessMessages = DoProcessMessages;
  context.flushFilesOnClose = FlushFilesOnClose;
  context.oemConvert = OEMConvert;
  context.archiveMustExist = ArchiveMustExist;
  // Multi-part builds also get the set's settings, the old archive comment length and the part
  // hooks.
  context.multiPart = GetMultiMode() != TMultiMode::mmNone;
  if (context.multiPart) {
    context.multiZipInfo = &MultiZipInfo;
    context.archiveCommentLength = EndRecord().CommentLength;
    context.partHooks = PartHooks();
  }
  context.cancelRequested = &CancelRequested;
  context.cipher = this;
  context.tables = &tables_;
  // Non-null only while AddStreamEntry runs, so a plain build reads its items from disk.
  context.streamSource = streamSource_;
  ReaderView view(*this);
  PackBuild build(settings, hooks, context, view);

  int32_t count = 0;
  try {
    count = build.Run(FilesList);
  } catch (...) {
    // The failure path restores the settings but keeps the old directory and end record.
    restore();
    // A failed build may have read the directory afresh; the view follows it.
    if (savedSortMode != TZipSortMode::ByNone) ApplySortMode(savedSortMode);
    throw;
  }

  // Restores the name if the build cleared it, before the final name or the dispose step reads it.
  if (GetZipName().empty()) SetZipName(zipName);
  // A set in blocks goes on under the name of the block that holds its
  // end record.
  if (context.multiPart) SetZipName(build.FinalName());
  if (Dispose) DisposeSources(build.DisposeQueue());
  // The directory just written becomes the component's; the file's date
  // is taken so that it is not read again.
  archiveStream_.reset();
  // The build's directory and end record replace the component's.
  ReplaceDirectory(build.TakeDirectory());
  endRecord_.ResetEndRecord();
  endRecord_.Assign(*build.TakeEndRecord());
  RecordArchiveFileDate();
  // A single archive is part 0; a set points at the part holding the end record.
  SetCurrentPart(context.multiPart ? endRecord_.ThisPart : 0);
  restore();
  // The sort mode was already put back by restore; applying it again rebuilds the sorted view over
  // the new directory.
  if (savedSortMode != TZipSortMode::ByNone) ApplySortMode(savedSortMode);
  SetPartCount(context.multiPart ? build.PartCount() : 1);
  if (context.multiPart) SaveSideFile();
  // Reported after the side file, so 100 means everything is done.
  if (OnTotalPercentDone) OnTotalPercentDone(*this, 100);
  return count;
}

void TBexoPack::DisposeSources(const std::vector<std::string>& queue) {
  for (const std::string& name : queue) {
    bool skip = false;
    // The handler can set skip to keep a source file on disk.
    if (OnDisposeFile) OnDisposeFile(*this, name, skip);
    if (!skip) sys::unlink(name.c_str());
  }
}

void TBexoPack::SetEntryFileName(int32_t index, const std::string& name) {
  CheckIndex(index);
  // The index counts in the sorted view when there is one, otherwise in the physical directory,
  // matching CheckIndex.
  TZipHeaderInfo* entry = sortedView_ ? sortedView_->Entry(index) : directory_->Entry(index);
  // Renaming to the same name leaves nothing pending.
  if (entry->FileName() == name) return;
  entry->SetEntryName(name);
  endRecord_.HeaderChangesPending = true;
}

void TBexoPack::CommitHeaderChanges() {
  if (!endRecord_.HeaderChangesPending) return;
  // With no items, the build only rewrites the existing members under their new headers.
  FilesList.clear();
  BuildArchive();
  // If BuildArchive throws, this line is not reached, so the changes stay pending.
  endRecord_.HeaderChangesPending = false;
  OpenArchive();
}

}  // namespace datamend
