#include "writer/pack_build.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "codec/member_facts.h"
#include "lib/dir_search.h"
#include "lib/dos_date_time.h"
#include "lib/file_helpers.h"
#include "lib/name_helpers.h"
#include "lib/output_file.h"
#include "records/header_field_offsets.h"
#include "records/little_endian.h"
#include "records/signatures.h"
#include "support/archive_errors.h"
#include "support/ascii_text.h"
#include "support/exceptions.h"
#include "support/system_calls.h"
#include "support/ui_hooks.h"
#include "writer/entry_data_writer.h"
#include "writer/mask_list.h"
#include "writer/member_path.h"

namespace datamend {

namespace {

using header_fields::kOffCommentLength;
using header_fields::kOffExtraLength;
using header_fields::kOffNameLength;
using header_fields::kOffSignature;
// Copies of kept entries move in chunks of this size: every change
// rewrites the whole archive, so the copy is most of a rebuild's work, and
// chunks this large pass the buffered streams by and take few system calls.
constexpr int32_t kCopyChunkBytes = 262144;
// Record fields hold sizes and offsets as signed 32-bit values.
constexpr int64_t kMaxRecordValue = std::numeric_limits<int32_t>::max();
// External attributes of a directory entry for a folder that is not there.
constexpr uint32_t kDirectoryAttributes = 0x10;
// The end record counts entries, and a record its name's bytes, in 16 bits.
constexpr int64_t kMaxEntries = 65535;
constexpr size_t kMaxNameBytes = 65535;

// A "\" that is the second byte of a GBK character does not count.
bool EndsInSeparator(const std::string& item) {
  return !item.empty() && (item.back() == '/' || EndsInBackslash(item));
}

uint32_t NowDos() {
  return DateTimeToDosDateTime(NowDateTime());
}

// The archive named another way (relative, through a link) is still itself.
bool SameFile(const std::string& a, const std::string& b) {
  return sys::Guarded(false, [&] {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
  });
}

// Whether the archive is there to be rebuilt. Only a file that is surely
// absent is made anew: creating truncates, so a file that could not be
// looked at (an I/O error, no memory) would otherwise lose every member.
bool ArchiveFileExists(const std::string& name) {
  struct stat st {};
  if (sys::stat(name.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
  if (errno == ENOENT || errno == ENOTDIR) return false;
  throw EFOpenError("Cannot open file \"" + name + "\". " + std::strerror(errno));
}

// Runs one entry's step; a failure names the entry (the build names the
// archive).
template <class Step>
auto forEntry(const std::string& member, Step&& step) {
  try {
    return step();
  } catch (Exception& e) {
    e.Concerning({}, member);
    throw;
  }
}

}  // namespace

PackBuild::PackBuild(const PackSettings& settings, const PackHooks& hooks, PackContext& context,
                     OldArchive& old)
    : settings_(settings), hooks_(hooks), context_(context), old_(old) {}

PackBuild::~PackBuild() {
  // The name index does not own its entries; it goes before the directory.
  nameIndex_.reset();
  if (output_) DiscardOutput();
}

PathOptions PackBuild::Paths() const {
  std::string root = context_.rootDir;
  ToBackslashes(root);
  // A disk folder given with its "/" gets one more separator from the
  // component's setter.
  while (root.size() >= 2 && root.back() == '\\' && root[root.size() - 2] == '\\') root.pop_back();
  return PathOptions{settings_.storePaths, settings_.relativePaths, settings_.storeVolumes, root};
}

std::string PackBuild::NameForm(const std::string& item) const {
  std::string name = item;
  if (context_.streamSource == nullptr) ToBackslashes(name);
  if (context_.oemConvert) OemRoundTrip(name);
  return name;
}

std::string PackBuild::RootFolder() const {
  std::string root = context_.rootDir;
  // The component's setter ends the folder in "\"; on disk it ends in "/".
  if (!root.empty() && root.back() == '\\') root.pop_back();
  if (!root.empty() && root.back() != '/') root += '/';
  return root;
}

void PackBuild::PumpMessages() {
  if (!context_.doProcessMessages) return;
  ProcessPendingMessages();
  if (context_.cancelRequested != nullptr && *context_.cancelRequested) {
    *context_.cancelRequested = false;
    throw EUserCanceled();
  }
}

int32_t PackBuild::Run(std::vector<std::string>& filesList) {
  if (context_.cancelRequested != nullptr) *context_.cancelRequested = false;
  count_ = 0;
  if (TrimBlanks(context_.zipName).empty()) return 0;
  // A failed build leaves nothing of itself behind.
  auto abandon = [&] {
    filesList.clear();
    nameIndex_.reset();
    newDirectory_.reset();
    DiscardOutput();
    deflater_.reset();
    compressorBuffers_.reset();
  };
  try {
    // An existing file is read first: one that is no archive stops the
    // build before anything is written. A multi-part build always writes
    // a new set.
    rebuild_ = !context_.multiPart && ArchiveFileExists(context_.zipName);
    if (!rebuild_ && context_.archiveMustExist) {
      throw EFOpenError("Cannot open file \"" + context_.zipName + "\". " + std::strerror(ENOENT));
    }
    if (rebuild_) old_.EnsureArchiveOpen();
    if (context_.streamSource == nullptr && !filesList.empty()) ExpandFilesList(filesList);
    if (context_.multiPart) StartMultiPartBuild(filesList.size());
    OpenOutput();
    if (rebuild_) MergeExistingEntries(filesList);
    if (!filesList.empty()) {
      bool stopNow = false;
      if (hooks_.startZipInfo) {
        hooks_.startZipInfo(static_cast<int32_t>(filesList.size()), totalBytes_, *newEnd_, stopNow);
      }
      if (stopNow) throw EUserCanceled(EUserCanceled::kZipOperation);
    }
    for (const std::string& item : filesList) {
      auto entry = std::make_unique<TZipHeaderInfo>();
      entry->OemConversion = context_.oemConvert;
      if (forEntry(item, [&] { return CompressOneFile(item, *entry); })) {
        AddToNewDirectory(std::move(entry), &item);
      }
    }
    filesList.clear();
    WriteCentralDirectory();
    CommitOutput();
  } catch (Exception& e) {
    e.Concerning(context_.zipName);
    abandon();
    throw;
  } catch (...) {
    abandon();
    throw;
  }
  deflater_.reset();
  compressorBuffers_.reset();
  nameIndex_.reset();
  return count_;
}

// Expands the disk-file items: plain paths are checked and sized, search
// items are replaced by the files they find.
void PackBuild::ExpandFilesList(std::vector<std::string>& filesList) {
  totalBytes_ = 0;
  bytesDone_ = 0;
  const PathOptions paths = Paths();
  auto hasEntry = [&](const std::string& item) {
    TSortedZip* dir = old_.Directory();
    if (dir == nullptr) return false;
    const std::string name = NameForm(item);
    const std::string wanted = LowerAscii(StoredDirectoryForWrite(name, paths) + FileNamePart(name));
    for (int32_t i = 0; i < dir->Count(); ++i) {
      if (LowerAscii(dir->Entry(i)->FullName()) == wanted) return true;
    }
    return false;
  };
  const bool freshen = settings_.zipAction == TZipAction::zaFreshen;

  std::vector<std::string> searches;
  std::vector<std::string> kept;
  for (std::string item : filesList) {
    if (EndsInSeparator(item)) {
      kept.push_back(item);
      continue;
    }
    if (HasWildcards(item)) {
      searches.push_back(item);
      continue;
    }
    std::string path = item;
    if (path.find('/') == std::string::npos) path = RootFolder() + path;
    if (MatchesMaskList(settings_.excludeList, NameForm(path))) continue;
    if (!LibFileExists(path) && !LibDirectoryExists(path)) {
      if (hooks_.noSuchFile) hooks_.noSuchFile(path);
      continue;
    }
    if (freshen && !hasEntry(path)) continue;
    totalBytes_ += DiskFileSize(path);
    kept.push_back(path);
  }

  for (std::string search : searches) {
    bool recurse = settings_.recurse;
    if (search.front() == '|' || search.front() == '>') {
      recurse = search.front() == '>';
      search.erase(0, 1);
    }
    const size_t slash = search.rfind('/');
    std::string folder = slash == std::string::npos ? RootFolder() : search.substr(0, slash + 1);
    std::string mask = slash == std::string::npos ? search : search.substr(slash + 1);
    if (mask == "*.*") mask = "*";
    if (folder.empty()) folder = "./";
    if (!HasWildcards(folder) && !LibDirectoryExists(folder)) continue;
    TDirSearch walk(folder, recurse, mask);
    TSearchRec rec;
    std::string found;
    while (true) {
      walk.NextFile(rec, found);
      if (found.empty()) break;
      if (hooks_.recursingFile) hooks_.recursingFile(found);
      if (found.back() == '/') {
        if (recurse && settings_.addDirEntriesOnRecurse) kept.push_back(found);
        continue;
      }
      if (MatchesMaskList(settings_.excludeList, NameForm(found))) continue;
      PumpMessages();
      if (SameTextAscii(found, context_.zipName) || SameFile(found, context_.zipName)) continue;
      if (freshen && !hasEntry(found)) continue;
      totalBytes_ += rec.Size;
      kept.push_back(found);
    }
  }
  filesList = std::move(kept);
}

void PackBuild::OpenOutput() {
  compressorBuffers_ = std::make_unique<codec::CompressorBuffers>();
  deflater_ = std::make_unique<codec::Deflater>(*compressorBuffers_, *context_.tables);
  // The temporary file lies beside the archive: the rename that puts it in
  // place then never crosses a file system and replaces the old file in
  // one step.
  if (parts_) {
    parts_->OpenFirstPart();
  } else {
    if (rebuild_) {
      // Written through the descriptor it was made with: its name is only
      // what puts it in place.
      std::unique_ptr<TFileStream> temp = MakeTempFile(FolderOf(context_.zipName));
      outputName_ = temp->FileName();
      output_ =
          std::make_unique<TLFNFileStream>(std::move(temp), kArchiveBufferSize, context_.flushFilesOnClose);
    } else {
      output_ = std::make_unique<TLFNFileStream>(context_.zipName, kArchiveBufferSize,
                                                 context_.flushFilesOnClose, fmCreate);
      outputName_ = context_.zipName;
    }
  }
  nameIndex_ = std::make_unique<TSortedZip>(TDuplicates::Error);
  nameIndex_->SetSortMode(TZipSortMode::ByName);
  nameIndex_->SetOwnsItems(false);
  newDirectory_ = std::make_unique<TSortedZip>(TDuplicates::Error);
  newDirectory_->SetOwnsItems(true);
  newEnd_ = std::make_unique<TEndCentral>();

  TEndCentral& oldEnd = old_.EndRecord();
  if (rebuild_ || oldEnd.HeaderChangesPending) {
    if (rebuild_ && oldEnd.HasArchiveComment() && !oldEnd.CommentText()) {
      // The comment is carried over and must be in memory to be written.
      TStream& in = old_.ArchiveStream();
      std::string text(oldEnd.CommentLength, '\0');
      in.Seek(oldEnd.CommentPosition, soBeginning);
      in.ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
      oldEnd.SetArchiveCommentText(text);
    }
    newEnd_->Assign(oldEnd);
    newEnd_->EntriesOnThisPart = 0;
    newEnd_->TotalEntries = 0;
    newEnd_->HeaderChangesPending = false;
  }
}

std::string PackBuild::MatchKey(const std::string& item) const {
  const std::string name = LowerAscii(NameForm(item));
  return StoredDirectoryOf(name, Paths()) + FileNamePart(name);
}

void PackBuild::MergeExistingEntries(std::vector<std::string>& filesList) {
  TSortedZip* dir = old_.Directory();
  if (dir == nullptr) return;
  // The stored form of each item, made once: every old entry is compared
  // with every item still waiting.
  std::vector<std::string> keys;
  keys.reserve(filesList.size());
  for (const std::string& item : filesList) keys.push_back(MatchKey(item));
  for (int32_t i = 0; i < dir->Count(); ++i) {
    const TZipHeaderInfo& oldEntry = *dir->Entry(i);
    auto copy = std::make_unique<TZipHeaderInfo>();
    copy->OemConversion = context_.oemConvert;
    copy->Assign(oldEntry);
    forEntry(copy->FullName(), [&] { ReadOldCentralTail(*copy); });

    bool named = false;
    bool keep = true;
    const std::string entryKey = keys.empty() ? std::string() : LowerAscii(copy->FullName());
    for (size_t k = 0; k < keys.size(); ++k) {
      if (keys[k] != entryKey) continue;
      named = true;
      const std::string item = filesList[k];
      filesList.erase(filesList.begin() + static_cast<ptrdiff_t>(k));
      keys.erase(keys.begin() + static_cast<ptrdiff_t>(k));
      const bool upToDate = context_.streamSource == nullptr &&
                            settings_.zipAction != TZipAction::zaReplace &&
                            old_.EntryDateTime(oldEntry) >= FileDateTime(item);
      if (upToDate) {
        if (settings_.dispose) disposeQueue_.push_back(item);
        break;
      }
      if (hooks_.update) hooks_.update(TUpdateAction::uaReplacing, i);
      auto fresh = std::make_unique<TZipHeaderInfo>();
      fresh->OemConversion = context_.oemConvert;
      // An item that is then not written (skipped, not openable) leaves
      // the old entry in the archive instead of dropping it.
      if (forEntry(item, [&] { return CompressOneFile(item, *fresh); })) {
        AddToNewDirectory(std::move(fresh), &item);
        keep = false;
      }
      break;
    }
    if (!keep) continue;
    if (named && hooks_.update) hooks_.update(TUpdateAction::uaKeeping, i);
    forEntry(copy->FullName(), [&] { CopyExistingEntry(*copy); });
    AddToNewDirectory(std::move(copy), nullptr);
  }
}

// Reads what follows the name in the entry's old central record when the
// new record needs it: the central extra bytes, and a comment not yet in
// memory.
void PackBuild::ReadOldCentralTail(TZipHeaderInfo& entry) {
  const bool needComment = entry.HasEntryComment() && !entry.CommentText();
  if (entry.CentralExtraLength == 0 && !needComment) return;
  if (entry.CentralRecordPosition <= 0) {
    // Without its record the bytes cannot be found; writing the lengths
    // without the bytes would break the directory.
    entry.CentralExtraLength = 0;
    if (needComment) entry.SetEntryCommentText(std::nullopt);
    return;
  }
  TStream& in = old_.ArchiveStream();
  std::array<uint8_t, kCentralRecordSize> record{};
  in.Seek(entry.CentralRecordPosition, soBeginning);
  in.ReadBuffer(record.data(), kCentralRecordSize);
  if (le::Get32(record.data() + kOffSignature) != CentralSignature()) {
    throw EReadError("Central record of " + entry.FullName() + " not found in the archive");
  }
  // The record's own name length: a new name must not shift the bytes.
  in.Seek(le::Get16(record.data() + kOffNameLength), soCurrent);
  std::vector<uint8_t> extra(le::Get16(record.data() + kOffExtraLength));
  if (!extra.empty()) in.ReadBuffer(extra.data(), static_cast<int32_t>(extra.size()));
  entry.CentralExtraLength = static_cast<uint16_t>(extra.size());
  if (needComment) {
    std::string text(le::Get16(record.data() + kOffCommentLength), '\0');
    if (!text.empty()) in.ReadBuffer(text.data(), static_cast<int32_t>(text.size()));
    entry.SetEntryCommentText(text.empty() ? std::nullopt : std::optional<std::string_view>(text));
  }
  centralExtras_[&entry] = std::move(extra);
}

void PackBuild::CopyExistingEntry(TZipHeaderInfo& entry) {
  TStream& in = old_.ArchiveStream();
  std::array<uint8_t, kLocalRecordSize> record{};
  in.Seek(entry.LocalHeaderOffset, soBeginning);
  in.ReadBuffer(record.data(), kLocalRecordSize);
  if (le::Get32(record.data() + kOffSignature) != LocalSignature()) {
    throw EReadError("Local header of " + entry.FullName() + " not found in the archive");
  }
  in.Seek(le::Get16(record.data() + kOffNameLength), soCurrent);
  entry.LocalExtraLength = le::Get16(record.data() + kOffExtraLength);
  // The header is written from the entry, so a new name reaches it; the
  // old local extra bytes and the data (cipher header included) follow
  // unchanged.
  entry.WriteLocalHeader(*output_);
  int64_t remaining = int64_t{entry.CompressedSize} + entry.LocalExtraLength;
  if (remaining > 0) copyBuffer_.resize(kCopyChunkBytes);
  while (remaining > 0) {
    const auto want = static_cast<int32_t>(std::min<int64_t>(remaining, kCopyChunkBytes));
    const int32_t got = in.Read(copyBuffer_.data(), want);
    if (got <= 0) throw EReadError("Data of " + entry.FullName() + " end early in the archive");
    if (output_->Write(copyBuffer_.data(), got) != got) throw ENotEnoughRoom();
    remaining -= got;
  }
}

bool PackBuild::CompressOneFile(const std::string& item, TZipHeaderInfo& entry) {
  const bool isDirectory = EndsInSeparator(item);
  const bool streamMode = context_.streamSource != nullptr;
  const std::string path = streamMode ? std::string() : item;
  std::unique_ptr<TLFNFileStream> file;
  TStream* source = nullptr;

  if (isDirectory) {
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (streamMode || !LibDirectoryExists(folder)) {
      entry.DateTime = NowDos();
    } else {
      const int32_t age = FileAge(folder);
      entry.DateTime = age == -1 ? NowDos() : ClampDosDateTime(static_cast<uint32_t>(age));
      entry.ExternalAttributes = kDirectoryAttributes;
    }
    entry.UncompressedSize = 0;
    entry.CompressedSize = 0;
    entry.Method = kMethodStored;
    entry.InternalAttributes = 0;
    entry.Crc32 = 0;
  } else if (streamMode) {
    source = context_.streamSource;
    entry.DateTime = NowDos();
  } else {
    if (!LibFileExists(path)) return false;
    entry.ExternalAttributes = DiskFileAttributes(path);
    while (!file) {
      try {
        file =
            std::make_unique<TLFNFileStream>(path, kArchiveBufferSize, false, fmOpenRead | fmShareDenyNone);
      } catch (const EStreamError&) {
        bool retry = false;
        if (hooks_.skipping) hooks_.skipping(PackSkipCause::FileOpenError, item, -1, retry);
        if (!retry) return false;
      }
    }
    source = file.get();
    const int32_t age = FileAge(path);
    entry.DateTime = age == -1 ? NowDos() : ClampDosDateTime(static_cast<uint32_t>(age));
  }

  const int64_t size = source != nullptr ? source->Size() : 0;
  if (size > kMaxRecordValue) {
    throw Exception("File too large for the archive: " + item);
  }
  entry.UncompressedSize = static_cast<int32_t>(size);

  const std::string name = NameForm(item);
  if (name.size() > kMaxNameBytes) throw Exception("Name too long for the archive: " + item.substr(0, 255));
  entry.SetEntryName(isDirectory ? std::string() : FileNamePart(name));
  entry.LocalHeaderOffset = static_cast<int32_t>(output_->Position());
  entry.InternalAttributes = isDirectory ? 0 : codec::kAttrUnknown;
  entry.StartPart = 0;
  if (settings_.storePaths) entry.SetEntryDirectory(StoredDirectoryForWrite(name, Paths()));

  int32_t found = -1;
  if (nameIndex_->Search(&entry, found)) {
    bool retry = false;
    if (hooks_.skipping) hooks_.skipping(PackSkipCause::NoOverwrite, item, -1, retry);
    totalBytes_ -= size;
    return false;
  }
  bool skip = false;
  if (hooks_.startZip) hooks_.startZip(item, entry, skip);
  if (skip) {
    totalBytes_ -= size;
    return false;
  }

  if (parts_) PlaceLocalHeaderInParts(entry);
  if (isDirectory) {
    entry.WriteLocalHeader(*output_);
    if (hooks_.endZip) hooks_.endZip(item, 0, 0, 0);
    return true;
  }

  // The local header is a placeholder until the data's CRC and size are
  // known; the final one has the same length and goes over it.
  entry.Flags = 0;
  entry.CompressedSize = 0;
  entry.Crc32 = kInitialCrc;
  entry.Method = kMethodDeflated;
  entry.VersionNeeded = kDefaultVersion;
  entry.WriteLocalHeader(*output_);
  if (parts_) {
    CompressIntoParts(entry, *source);
  } else {
    CompressData(entry, *source, *output_);
  }
  file.reset();
  if (hooks_.endZip) {
    hooks_.endZip(item, entry.UncompressedSize, entry.CompressedSize, static_cast<int32_t>(output_->Size()));
  }
  return true;
}

// dataOut takes the cipher header and the compressed data; the local
// header is completed in the archive output.
void PackBuild::CompressData(TZipHeaderInfo& entry, TStream& source, TStream& dataOut) {
  ArchiveCipher& cipher = *context_.cipher;
  const std::string& password = context_.password;
  int64_t headerBytes = 0;
  if (!password.empty()) {
    // The cipher header carries the CRC's top bytes, so the CRC is needed
    // before the data.
    entry.Crc32 = cipher.CrcPrePass(source);
    cipher.WriteEncryptionHeader(password, entry.Crc32, dataOut);
    headerBytes = kCipherHeaderSize;
  }

  EntryProgress progress{hooks_.filePercent, hooks_.totalPercent, &bytesDone_, totalBytes_};
  if (parts_ && progress.filePercent) {
    // The copy into the parts is the entry's second half.
    progress.filePercent = [report = hooks_.filePercent](int32_t percent) { report(percent / 2); };
  }
  EntryDataWriter io(source, dataOut, cipher, password, entry.UncompressedSize, std::move(progress),
                     [this] { PumpMessages(); });
  cipher.StartCrc();
  const bool stored = settings_.packLevel == 0 || MatchesMaskList(settings_.noCompressList, entry.FileName());
  if (stored) {
    io.StoreCopy();
    entry.Method = kMethodStored;
    entry.InternalAttributes = 0;
  } else {
    codec::MemberFacts facts;
    facts.method = codec::kMethodDeflated;
    facts.flags = entry.Flags;
    facts.internalAttributes = codec::kAttrUnknown;
    facts.uncompressedSize = static_cast<uint32_t>(entry.UncompressedSize);
    deflater_->DeflateLazy(settings_.packLevel, facts, io);
    entry.Method = facts.method;
    entry.Flags = facts.flags;
    entry.InternalAttributes = facts.internalAttributes;
  }
  entry.Crc32 = cipher.FinishCrc();
  // What was read and written is what the records must say, also when a
  // disk file changed size while it was read.
  if (io.BytesWritten() + headerBytes > kMaxRecordValue) {
    throw Exception("File too large for the archive: " + entry.FullName());
  }
  entry.UncompressedSize = static_cast<int32_t>(io.BytesRead());
  entry.CompressedSize = static_cast<int32_t>(io.BytesWritten() + headerBytes);
  if (!password.empty()) entry.Flags |= kFlagEncrypted;

  const int64_t end = output_->Position();
  output_->Seek(entry.LocalHeaderOffset, soBeginning);
  entry.WriteLocalHeader(*output_);
  output_->Seek(end, soBeginning);
}

void PackBuild::AddToNewDirectory(std::unique_ptr<TZipHeaderInfo> entry, const std::string* item) {
  if (item != nullptr) {
    ++count_;
    if (settings_.dispose && context_.streamSource == nullptr) disposeQueue_.push_back(*item);
  }
  if (newDirectory_->Count() >= kMaxEntries) {
    throw Exception("Too many entries for the archive: " + context_.zipName);
  }
  int32_t found = -1;
  // An archive written elsewhere may hold one name twice; both entries
  // are kept, the index knows the first.
  if (!nameIndex_->Search(entry.get(), found)) nameIndex_->Add(entry.get());
  newDirectory_->Add(entry.release());
  ++newEnd_->EntriesOnThisPart;
  ++newEnd_->TotalEntries;
}

void PackBuild::WriteCentralDirectory() {
  if (parts_) {
    WriteMultiPartDirectory();
    return;
  }
  const int64_t start = output_->Position();
  if (start > kMaxRecordValue) throw Exception("Archive too large: " + context_.zipName);
  newEnd_->DirectoryOffset = static_cast<int32_t>(start);
  newEnd_->DirectoryPart = 0;
  static const std::vector<uint8_t> kNoExtra;
  for (int32_t i = 0; i < newDirectory_->Count(); ++i) {
    const TZipHeaderInfo* entry = newDirectory_->Entry(i);
    const auto extra = centralExtras_.find(entry);
    entry->WriteCentralHeader(*output_, extra == centralExtras_.end() ? kNoExtra : extra->second);
  }
  newEnd_->DirectorySize = static_cast<uint32_t>(output_->Position() - start);
  newEnd_->ThisPart = 0;
  newEnd_->WriteEndRecord(*output_);
}

// Makes the output durable and puts it in place. Every step that can fail
// is checked before the old archive is replaced.
void PackBuild::CommitOutput() {
  if (parts_) {
    FinishMultiPartBuild();
    return;
  }
  if (!output_->FlushWrites() || output_->FlushFailed()) throw ENotEnoughRoom();
  const int fd = LfnFileHandle(*output_);
  if (rebuild_) CopyPermissions(fd, context_.zipName);
  if (!SyncFile(fd)) throw ENotEnoughRoom();
  output_.reset();
  if (!rebuild_) return;
  old_.CloseArchive();
  if (!RenameOnSameDrive(outputName_, context_.zipName)) {
    throw EFCreateError("Cannot replace \"" + context_.zipName + "\" by the rebuilt archive");
  }
  outputName_.clear();
  SyncParentDirectory(context_.zipName);
}

void PackBuild::DiscardOutput() noexcept {
  output_.reset();
  RemoveFileQuietly(outputName_);
  outputName_.clear();
}

}  // namespace datamend
