#include "reader/bexo_unpack.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "codec/extraction_buffers.h"
#include "lib/file_helpers.h"
#include "lib/name_helpers.h"
#include "multipart/part_names.h"
#include "records/signatures.h"
#include "support/archive_errors.h"
#include "support/ascii_text.h"
#include "support/exceptions.h"
#include "support/system_calls.h"
#include "support/ui_hooks.h"

namespace datamend {
namespace {

// A self-extracting program carries its stub in front of the first local
// record; the rebuild scan starts after it.
constexpr int64_t kSelfExtractorStubSize = 14000;
// The rebuild scan lets pending messages run after this many bytes.
constexpr int64_t kScanPollInterval = 10240;
// The local signature lies at this offset of its record.
constexpr int64_t kLocalSignatureOffset = 14;
// A plausible local record's version-needed high byte is below this.
constexpr uint8_t kMaxVersionHighByte = 10;
// A data descriptor after a member's data (flag bit 3): signature-less CRC
// and the two sizes, as the rebuild skips them.
constexpr int64_t kDataDescriptorSize = 16;
// Part numbers in end records above this are damage, not a real set.
constexpr uint16_t kMaxPartNumber = 999;
// A disk label is compared over its first characters only.
constexpr size_t kLabelLength = 11;
// A spanned disk's label ends in its part number, in this many digits.
constexpr size_t kLabelPartDigits = 3;

const char* const kArchiveFilter =
    "All Files (*.*)|*.*|Zip Files (*.zip)|*.zip|Self-extracting (*.exe)|*.exe";

std::string folderOf(const std::string& name) {
  const size_t sep = name.find_last_of("/\\");
  return sep == std::string::npos ? std::string() : name.substr(0, sep + 1);
}

// Removable drives are named by a letter and a colon; no such drive exists
// here, so a set is always one of part files.
bool namesRemovableDrive(const std::string& /*name*/) {
  return false;
}

bool endRecordPlausible(const TEndCentral& e) {
  return e.ThisPart <= kMaxPartNumber && e.DirectoryPart <= kMaxPartNumber && e.ThisPart >= e.DirectoryPart &&
         e.DirectoryOffset >= 0;
}

}  // namespace

TBexoUnPack::TBexoUnPack() {
  entryTemplate_.OemConversion = OEMConvert;
  OnGetNextDisk = [](TBexoUnPack& sender, int32_t nextDisk, std::string& fileName) {
    sender.DefaultGetNextDisk(sender, nextDisk, fileName);
  };
}

TBexoUnPack::~TBexoUnPack() {
  CloseArchive();
}

void TBexoUnPack::Assign(const TBexoUnPack& source) {
  if (&source == this) return;
  zipName_ = source.zipName_;
  destDir_ = source.destDir_;
  rootDir_ = source.rootDir_;
  SortMode = source.SortMode;
  RecreateDirs = source.RecreateDirs;
  OverwriteMode = source.OverwriteMode;
  FilesList = source.FilesList;
  DoAll = source.DoAll;
  IncompleteZipMode = source.IncompleteZipMode;
  KeepZipOpen = source.KeepZipOpen;
  DoProcessMessages = source.DoProcessMessages;
  RetainAttributes = source.RetainAttributes;
  ReplaceReadOnly = source.ReplaceReadOnly;
  OnStartUnZipInfo = source.OnStartUnZipInfo;
  OnFilePercentDone = source.OnFilePercentDone;
  OnTotalPercentDone = source.OnTotalPercentDone;
  OnStartUnZip = source.OnStartUnZip;
  OnEndUnZip = source.OnEndUnZip;
  OnPromptForOverwrite = source.OnPromptForOverwrite;
  OnSkippingFile = source.OnSkippingFile;
  OnBadPassword = source.OnBadPassword;
  OnBadCRC = source.OnBadCRC;
  OnInCompleteZip = source.OnInCompleteZip;
  OnGetNextDisk = source.OnGetNextDisk;
  OnUnZipComplete = source.OnUnZipComplete;
  OnGetNextBuffer = source.OnGetNextBuffer;
}

void TBexoUnPack::Loaded() {
  entryTemplate_.OemConversion = OEMConvert;
}

void TBexoUnPack::SetZipName(const std::string& value) {
  if (SameTextAscii(value, zipName_)) return;
  std::string name = value;
  if (!name.empty() && name.back() == '?') {
    std::string initial = folderOf(name.substr(0, name.size() - 1));
    if (initial.empty() || !LibDirectoryExists(initial)) initial = "/";
    std::optional<std::string> chosen = ShowFileOpenDialog(initial, kArchiveFilter);
    if (!chosen) throw EUserCanceled(EUserCanceled::kZipName);
    name = *chosen;
  }
  zipName_ = name;
  dropDirectory();
  fileDate_ = 0;
  endRecord_.ResetEndRecord();
  archiveStream_.reset();
  rebuilding_ = false;
  endRecordMissing_ = false;
}

void TBexoUnPack::SetDestDir(const std::string& value) {
  if (value == "?") {
    std::string initial;
    if (!destDir_.empty() && LibDirectoryExists(destDir_ + "/")) {
      initial = destDir_;
    } else {
      LibGetDir(0, initial);
    }
    std::optional<std::string> chosen = ShowFolderDialog(initial);
    if (!chosen) throw EUserCanceled(EUserCanceled::kDestDir);
    destDir_ = *chosen;
  } else {
    destDir_ = value;
  }
  // Folder names here end in "/" as the platform writes them; either
  // separator at the end is dropped, the root itself kept.
  if (destDir_.size() > 1 && (destDir_.back() == '\\' || destDir_.back() == '/')) destDir_.pop_back();
}

void TBexoUnPack::SetRootDir(const std::string& value) {
  rootDir_ = value;
  if (!rootDir_.empty() && rootDir_.back() != '\\') rootDir_ += '\\';
}

// ---------------------------------------------------------------- opening

void TBexoUnPack::OpenArchive() {
  CancelRequested = false;
  for (;;) {
    try {
      EnsureArchiveOpen();
    } catch (const EIncompleteZip&) {
      archiveStream_.reset();
      // A handler has been asked inside the read and decides, by the mode
      // it leaves, when the repetitions end.
      if (OnInCompleteZip) continue;
      break;
    } catch (...) {
      CloseArchive();
      throw;
    }
    break;
  }
  ReleaseArchiveStream();
}

void TBexoUnPack::EnsureArchiveOpen() {
  // A failed read closes the archive and forgets its name.
  const std::string archive = zipName_;
  try {
    if (!archiveStream_) {
      archiveStream_ = std::make_unique<TLFNFileStream>(zipName_, kArchiveBufferSize, FlushFilesOnClose,
                                                        fmOpenRead | fmShareDenyWrite);
    }
    if (!directory_ || streamFileDate() != fileDate_) {
      // The file changed since its directory was read: a directory read
      // again would drop the changes of names not written yet, and a
      // rebuild would then report them made.
      if (directory_ && endRecord_.HeaderChangesPending) {
        throw Exception("The archive changed before its pending changes were written: " + zipName_);
      }
      ReadCentralDirectory(*archiveStream_);
    }
  } catch (Exception& e) {
    e.Concerning(archive);
    throw;
  }
}

void TBexoUnPack::ReleaseArchiveStream() {
  if (!KeepZipOpen) archiveStream_.reset();
}

void TBexoUnPack::CloseArchive() {
  archiveStream_.reset();
  dropDirectory();
  endRecord_.ResetEndRecord();
  rebuilding_ = false;
  endRecordMissing_ = false;
  fileDate_ = 0;
  partCount_ = 1;
  SetMultiMode(TMultiMode::mmNone);
  zipName_.clear();
}

void TBexoUnPack::ReplaceDirectory(std::unique_ptr<TSortedZip> directory) {
  markedEntries_.clear();
  sortedView_.reset();
  directory_ = std::move(directory);
  // Entries carried over from the old directory keep their flags; a run
  // relies on every marked entry being in markedEntries_.
  selectedCount_ = 0;
  for (int32_t i = 0; directory_ && i < directory_->Count(); ++i) {
    TZipHeaderInfo* entry = directory_->Entry(i);
    entry->Marked = false;
    if (entry->Selected) ++selectedCount_;
  }
}

void TBexoUnPack::dropDirectory() {
  ReplaceDirectory(nullptr);
}

void TBexoUnPack::newEmptyDirectory() {
  auto directory = std::make_unique<TSortedZip>(TDuplicates::Error);
  directory->SetSortMode(TZipSortMode::ByNone);
  directory->SetOwnsItems(true);
  ReplaceDirectory(std::move(directory));
}

int64_t TBexoUnPack::streamFileDate() const {
  struct stat st {};
  if (!archiveStream_) return 0;
  // A date that cannot be read is no date of 0: taken as one, it would
  // read the directory again as if the file had changed.
  if (sys::fstat(LfnFileHandle(*archiveStream_), &st) != 0) {
    throw EStreamError("Cannot read the date of \"" + zipName_ + "\". " + std::strerror(errno));
  }
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void TBexoUnPack::RecordArchiveFileDate() {
  struct stat st {};
  fileDate_ = sys::stat(zipName_.c_str(), &st) != 0
                  ? 0
                  : static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void TBexoUnPack::ReadCentralDirectory(TStream& stream) {
  fileDate_ = streamFileDate();
  if (directory_ && directory_->Count() > 0) dropDirectory();
  // What an earlier read found out about the file no longer holds: a rebuild
  // then, for one, would make this read merge its records into nothing.
  rebuilding_ = false;
  endRecordMissing_ = false;

  // The end record belongs to the file as it is now; nothing of an earlier
  // read may stand in for a field the search does not find.
  endRecord_.ResetEndRecord();
  std::unique_ptr<TLFNFileStream> sideFile;
  bool found = endRecord_.FindEndRecord(stream) && endRecordPlausible(endRecord_);
  if (!found) {
    const std::string sideName = SideFileName(zipName_);
    if (LibFileExists(sideName)) {
      sideFile = std::make_unique<TLFNFileStream>(sideName, kArchiveBufferSize, false, fmOpenRead);
      endRecord_.ResetEndRecord();
      found = endRecord_.FindEndRecord(*sideFile) && endRecordPlausible(endRecord_);
      if (!found) sideFile.reset();
    }
  }

  TStream* source = &stream;
  if (!found) {
    endRecord_.ResetEndRecord();
    endRecordMissing_ = true;
    // No directory is read from such a file: the next operation reads it
    // again and meets the same, whatever its date.
    dropDirectory();
    if (OnInCompleteZip) OnInCompleteZip(*this, IncompleteZipMode);
    switch (IncompleteZipMode) {
      case TIncompleteZipMode::izAssumeNotAZip:
        throw ENotAZipFile();
      case TIncompleteZipMode::izAssumeMulti:
        throw EIncompleteZip();
      case TIncompleteZipMode::izAssumeBad:
        source = rebuildOrGiveUp();
        break;
    }
  } else {
    currentPart_ = sideFile ? 0 : endRecord_.ThisPart;
    if (endRecord_.ThisPart > 0) {
      SetMultiMode(namesRemovableDrive(zipName_) ? TMultiMode::mmSpan : TMultiMode::mmBlocks);
    } else {
      SetMultiMode(TMultiMode::mmNone);
    }
    if (endRecord_.TotalEntries > 0) {
      if (sideFile) {
        source = sideFile.get();
        source->Seek(0, soBeginning);
      } else {
        if (IsMultiPart() && endRecord_.DirectoryPart != currentPart_) {
          source = SwitchToDisk(endRecord_.DirectoryPart + 1);
        }
        source->Seek(endRecord_.DirectoryOffset, soBeginning);
      }
    }
  }

  if (!directory_) newEmptyDirectory();

  const TZipHeaderInfo::NextPartRoutine nextPart = [this](TZipHeaderInfo& entry, TStream*& s) {
    NextPartForHeader(entry, s);
  };
  int32_t i = 0;
  uint16_t lastExtra = 0;
  TZipHeaderInfo* previous = nullptr;
  for (;;) {
    if (i >= endRecord_.TotalEntries) {
      // Records that end short of the directory's end, or past it, are not
      // the directory the end record describes: its counts would leave
      // members unlisted. Only the local records can say what it holds.
      if (rebuilding_ || sideFile || IsMultiPart() || directoryEndsAsRecorded(*source)) break;
      source = rebuildOrGiveUp();
      previous = nullptr;
      lastExtra = 0;
      i = 0;
      continue;
    }
    std::unique_ptr<TZipHeaderInfo> entry(NewHeaderInfo());
    // A record cut short by the end of a part goes on in the next part; the
    // side file holds the whole directory and has no next part.
    const bool followParts = IsMultiPart() && !rebuilding_ && !sideFile;
    bool ok = entry->ReadCentralHeader(source, followParts ? nextPart : TZipHeaderInfo::NextPartRoutine{});
    if (!ok && lastExtra > 0 && previous != nullptr) {
      // The previous record announced extra bytes it does not have: they
      // were the start of this record.
      previous->CentralExtraLength = 0;
      source->Seek(-static_cast<int64_t>(lastExtra), soCurrent);
      previous = nullptr;
      ok = entry->ReadCentralHeader(source, followParts ? nextPart : TZipHeaderInfo::NextPartRoutine{});
    }
    lastExtra = 0;
    if (rebuilding_) {
      if (!ok) break;
      // The central record completes what the local record told, except
      // where the data are: the scan found that itself.
      int32_t index = 0;
      if (directory_->Search(entry.get(), index)) {
        TZipHeaderInfo* found = directory_->Entry(index);
        const int32_t offset = found->LocalHeaderOffset;
        found->Assign(*entry);
        found->LocalHeaderOffset = offset;
      }
      source->Seek(int64_t{entry->CentralExtraLength} + entry->CommentLength, soCurrent);
      ++i;
      continue;
    }
    TZipHeaderInfo* added = entry.get();
    bool duplicate = false;
    if (ok) {
      try {
        directory_->Add(added);
        entry.release();
      } catch (const EListError&) {
        duplicate = true;
      }
    }
    if (!ok || duplicate) {
      // A record that cannot be read, or two records that claim the same
      // data: only the local records can say what the archive holds. The
      // part in hand holds only some of a set's records, though.
      if (!ok && IsMultiPart()) giveUpDirectory();
      source = rebuildOrGiveUp();
      previous = nullptr;
      i = 0;
      continue;
    }
    if (IsMultiPart() && added->HasEntryComment()) {
      // Later the part holding this record may no longer be at hand.
      const int64_t back = source->Position();
      const int64_t at = back + added->CentralExtraLength;
      const bool pending = endRecord_.HeaderChangesPending;
      source->Seek(at, soBeginning);
      std::string text(added->CommentLength, '\0');
      source->ReadBuffer(text.data(), added->CommentLength);
      added->SetEntryCommentText(text);
      endRecord_.HeaderChangesPending = pending;
      source->Seek(back, soBeginning);
    }
    source->Seek(int64_t{added->CentralExtraLength} + added->CommentLength, soCurrent);
    if (added->CentralExtraLength > 0) {
      lastExtra = added->CentralExtraLength;
      previous = added;
    }
    ++i;
  }

  if (IsMultiPart() && endRecord_.HasArchiveComment()) {
    const bool pending = endRecord_.HeaderChangesPending;
    if (sideFile) {
      sideFile->Seek(endRecord_.CommentPosition, soBeginning);
      std::string text(endRecord_.CommentLength, '\0');
      sideFile->ReadBuffer(text.data(), endRecord_.CommentLength);
      endRecord_.SetArchiveCommentText(text);
    } else {
      if (currentPart_ != endRecord_.ThisPart) SwitchToDisk(endRecord_.ThisPart + 1);
      endRecord_.SetArchiveCommentText(
          readCommentBytes(endRecord_.CommentPosition, endRecord_.CommentLength));
    }
    endRecord_.HeaderChangesPending = pending;
  }

  partCount_ = endRecord_.ThisPart + 1;
  currentPart_ = sideFile ? 0 : endRecord_.ThisPart;
  ApplySortMode(SortMode);
}

bool TBexoUnPack::directoryEndsAsRecorded(TStream& source) const {
  if (endRecord_.TotalEntries == 0) return endRecord_.DirectorySize == 0;
  return source.Position() == int64_t{endRecord_.DirectoryOffset} + int64_t{endRecord_.DirectorySize};
}

TStream* TBexoUnPack::rebuildOrGiveUp() {
  if (!RebuildDirectoryFromLocalHeaders()) giveUpDirectory();
  return archiveStream_.get();
}

void TBexoUnPack::giveUpDirectory() {
  CloseArchive();
  throw EBadZipFile();
}

bool TBexoUnPack::RebuildDirectoryFromLocalHeaders() {
  if (rebuilding_) return false;
  rebuilding_ = true;
  dropDirectory();

  TStream& s = *archiveStream_;
  const bool selfExtractor = SameTextAscii(FileExtension(zipName_), ".EXE");
  int64_t position = selfExtractor ? kSelfExtractorStubSize : 0;
  s.Seek(position, soBeginning);

  const std::array<uint8_t, 4>& signature = LocalSignatureBytes();
  size_t matched = 0;
  int64_t scanned = 0;
  int64_t recordStart = -1;
  uint8_t b = 0;
  while (recordStart < 0 && s.Read(&b, 1) == 1) {
    ++position;
    if (++scanned % kScanPollInterval == 0 && DoProcessMessages) PollCancel();
    if (b != signature[matched]) {
      matched = b == signature[0] ? 1 : 0;
      continue;
    }
    if (++matched < signature.size()) continue;
    matched = 0;
    const int64_t signatureAt = position - static_cast<int64_t>(signature.size());
    uint8_t version[2];
    if (s.Read(version, 2) == 2 && version[1] < kMaxVersionHighByte &&
        signatureAt - kLocalSignatureOffset >= 0) {
      recordStart = signatureAt - kLocalSignatureOffset;
      break;
    }
    // Passed over: the bytes after the signature's first may begin another.
    position = signatureAt + 1;
    s.Seek(position, soBeginning);
  }
  if (recordStart < 0) return false;

  s.Seek(recordStart, soBeginning);
  newEmptyDirectory();
  for (;;) {
    std::unique_ptr<TZipHeaderInfo> entry(NewHeaderInfo());
    if (!entry->ReadLocalHeader(s)) break;
    const int64_t skip = int64_t{entry->LocalExtraLength} + entry->CompressedSize +
                         (entry->HasDataDescriptor() ? kDataDescriptorSize : 0);
    // Offsets grow with every record, so the list cannot refuse one.
    directory_->Add(entry.release());
    s.Seek(skip, soCurrent);
  }
  endRecord_.ThisPart = 0;
  endRecord_.DirectoryOffset = static_cast<int32_t>(s.Position());
  endRecord_.TotalEntries = static_cast<uint16_t>(directory_->Count());
  currentPart_ = 0;
  partCount_ = 1;
  return true;
}

void TBexoUnPack::ApplySortMode(TZipSortMode mode) {
  sortedView_.reset();
  if (mode != TZipSortMode::ByNone && directory_) {
    auto view = std::make_unique<TSortedZip>(TDuplicates::Accept);
    view->SetOwnsItems(false);
    view->SetSortMode(mode);
    for (int32_t i = 0; i < directory_->Count(); ++i) view->Add(directory_->Entry(i));
    sortedView_ = std::move(view);
  }
  SortMode = mode;
}

void TBexoUnPack::PollCancel() {
  if (DoProcessMessages) ProcessPendingMessages();
  if (CancelRequested) {
    CancelRequested = false;
    throw EUserCanceled();
  }
}

// ---------------------------------------------------------------- entries

void TBexoUnPack::CheckIndex(int32_t i) const {
  if (i < 0 || i >= EntryCount()) throw EListError("Index " + std::to_string(i) + " is out of range");
}

int32_t TBexoUnPack::EntryCount() const {
  return directory_ ? directory_->Count() : 0;
}

const TZipHeaderInfo& TBexoUnPack::Entry(int32_t i) const {
  CheckIndex(i);
  return *view()->Entry(i);
}

std::string TBexoUnPack::EntryFileName(int32_t i) const {
  return Entry(i).FileName();
}

std::string TBexoUnPack::EntryDirectory(int32_t i) const {
  return Entry(i).Directory();
}

std::string TBexoUnPack::EntryFullName(int32_t i) const {
  return Entry(i).FullName();
}

TDateTime TBexoUnPack::EntryDateTime(int32_t i) const {
  return DosDateTimeToDateTime(Entry(i).DateTime).value_or(NowDateTime());
}

std::string TBexoUnPack::loadCommentKeepingPosition(const std::string& member,
                                                    const std::function<std::string()>& load) {
  TStream& s = *archiveStream_;
  const int64_t back = s.Position();
  auto restore = [&] {
    s.Seek(back, soBeginning);
    if (!IsMultiPart()) ReleaseArchiveStream();
  };
  std::string text;
  try {
    // Reading a comment in is no change of the headers to be written.
    const bool pending = endRecord_.HeaderChangesPending;
    text = load();
    endRecord_.HeaderChangesPending = pending;
  } catch (Exception& e) {
    e.Concerning(zipName_, member);
    restore();
    throw;
  } catch (...) {
    restore();
    throw;
  }
  restore();
  return text;
}

std::string TBexoUnPack::readCommentBytes(int64_t position, uint16_t length) {
  TStream& s = *archiveStream_;
  s.Seek(position, soBeginning);
  std::string text(length, '\0');
  s.ReadBuffer(text.data(), length);
  return text;
}

std::string TBexoUnPack::GetEntryComment(int32_t i) {
  const TZipHeaderInfo* e = &Entry(i);
  if (e->CommentLength == 0) return {};
  if (e->CommentText()) return *e->CommentText();
  EnsureArchiveOpen();
  // A directory read again holds new entry objects, perhaps fewer.
  CheckIndex(i);
  TZipHeaderInfo* entry = view()->Entry(i);
  return loadCommentKeepingPosition(entry->FullName(), [&] {
    if (entry->CommentLength != 0 && !entry->CommentText()) {
      const int64_t at = int64_t{entry->CentralRecordPosition} + kCentralRecordSize + entry->NameLength +
                         entry->CentralExtraLength;
      entry->SetEntryCommentText(readCommentBytes(at, entry->CommentLength));
    }
    return entry->CommentText().value_or(std::string());
  });
}

void TBexoUnPack::SetEntryComment(int32_t i, const std::string& text) {
  CheckIndex(i);
  TZipHeaderInfo* entry = view()->Entry(i);
  const bool unchanged =
      entry->CommentLength == 0 ? text.empty() : (entry->CommentText() && *entry->CommentText() == text);
  if (unchanged) return;
  if (text.empty()) {
    entry->SetEntryCommentText(std::nullopt);
  } else {
    entry->SetEntryCommentText(text);
  }
  endRecord_.HeaderChangesPending = true;
}

std::string TBexoUnPack::GetArchiveComment() {
  if (endRecord_.CommentLength == 0) return {};
  if (endRecord_.CommentText()) return *endRecord_.CommentText();
  EnsureArchiveOpen();
  return loadCommentKeepingPosition({}, [&] {
    if (endRecord_.CommentLength != 0 && !endRecord_.CommentText()) {
      endRecord_.SetArchiveCommentText(
          readCommentBytes(endRecord_.CommentPosition, endRecord_.CommentLength));
    }
    return endRecord_.CommentText().value_or(std::string());
  });
}

void TBexoUnPack::SetArchiveComment(const std::string& text) {
  const bool unchanged = endRecord_.CommentLength == 0
                             ? text.empty()
                             : (endRecord_.CommentText() && *endRecord_.CommentText() == text);
  if (unchanged) return;
  endRecord_.SetArchiveCommentText(text);
  endRecord_.HeaderChangesPending = true;
}

TZipHeaderInfo* TBexoUnPack::SetEntrySelected(int32_t i, bool value) {
  CheckIndex(i);
  TZipHeaderInfo* entry = view()->Entry(i);
  if (entry->Selected != value) {
    entry->Selected = value;
    selectedCount_ += value ? 1 : -1;
  }
  return entry;
}

TZipHeaderInfo* TBexoUnPack::NewHeaderInfo() const {
  auto* entry = new TZipHeaderInfo();
  entry->OemConversion = OEMConvert;
  return entry;
}

// ---------------------------------------------------------------- parts

bool TBexoUnPack::labelMatches(int32_t n) const {
  if (GetMultiMode() != TMultiMode::mmSpan) return true;
  // A name without a drive letter has no volume whose label could tell.
  if (zipName_.size() < 2 || zipName_[1] != ':') return true;
  std::string label;
  GetDiskLabel(UpperAscii(zipName_.substr(0, 3)), label);
  label = label.substr(0, kLabelLength);
  return label.size() >= kLabelPartDigits && label.substr(label.size() - kLabelPartDigits) == PartDigits(n);
}

TStream* TBexoUnPack::SwitchToDisk(int32_t n) {
  archiveStream_.reset();
  std::string name = zipName_;
  std::string refused;
  for (;;) {
    // Without a handler nobody can name the part: that is a refusal.
    if (!OnGetNextDisk) throw EUserCanceled(EUserCanceled::kNewDisk);
    OnGetNextDisk(*this, n, name);
    if (name.empty()) throw EUserCanceled(EUserCanceled::kNewDisk);
    if ((!GetCheckDiskLabels() || labelMatches(n)) && LibFileExists(name)) break;
    // The same unusable answer twice means nothing will change (the default
    // handler names the same missing part every time): give up, not loop.
    if (name == refused) throw EUserCanceled(EUserCanceled::kNewDisk);
    refused = name;
  }
  archiveStream_ = std::make_unique<TLFNFileStream>(name, kArchiveBufferSize, false, fmOpenRead);
  currentPart_ = n - 1;
  fileDate_ = streamFileDate();
  zipName_ = name;
  return archiveStream_.get();
}

void TBexoUnPack::NextPartForHeader(TZipHeaderInfo& /*entry*/, TStream*& stream) {
  stream = SwitchToDisk(currentPart_ + 2);
}

void TBexoUnPack::DefaultGetNextDisk(TBexoUnPack& /*sender*/, int32_t nextDisk, std::string& fileName) {
  if (GetMultiMode() == TMultiMode::mmSpan) {
    const std::string text = "Please insert disk " + std::to_string(nextDisk) + " of the multi-disk set.";
    if (ShowMessageBox(text, "", MessageBoxAnswer::Cancel) == MessageBoxAnswer::Cancel) fileName.clear();
    return;
  }
  fileName = BlockFileName(fileName, nextDisk);
}

}  // namespace datamend
