// The extraction side of the reader: a run chooses entries, and each chosen
// entry is found, its password checked, its data decoded into a memory
// stream or a file below DestDir, and its CRC compared.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include "codec/codec_errors.h"
#include "codec/extract_stage.h"
#include "codec/extraction_buffers.h"
#include "codec/member_facts.h"
#include "lib/dos_date_time.h"
#include "lib/file_helpers.h"
#include "match/wildcard_match.h"
#include "reader/bexo_unpack.h"
#include "reader/disk_destination.h"
#include "reader/reader_extract_io.h"
#include "records/header_field_offsets.h"
#include "records/little_endian.h"
#include "support/archive_errors.h"
#include "support/ascii_text.h"
#include "support/system_calls.h"
#include "support/ui_hooks.h"

namespace datamend {
namespace {

// DOS attribute bit of a file that must not be written.
constexpr uint32_t kAttrReadOnly = 0x01;
// Permission bits that writing needs; a read-only entry loses them.
constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// Everything before the last "/", or empty when there is none: "out/a/b.txt" gives "out/a", and
// "/x" gives empty, so no parent folder is made for it.
std::string parentOf(const std::string& path) {
  const size_t sep = path.find_last_of('/');
  return sep == std::string::npos ? std::string() : path.substr(0, sep);
}

// The file's times from a DOS date-time taken as local time.
void setFileDate(const std::string& path, uint32_t dosDateTime) {
  // The clamp comes first. The low half holds the time (seconds/2, minutes, hours) and the high
  // half the date (day, month, years since 1980). For example, a low half of 0x6C21 gives 2 s, 33
  // min and hour 13, that is 13:33:02.
  const uint32_t dos = ClampDosDateTime(dosDateTime);
  std::tm t{};
  t.tm_sec = static_cast<int>((dos & 0x1F) * 2);
  t.tm_min = static_cast<int>((dos >> 5) & 0x3F);
  t.tm_hour = static_cast<int>((dos >> 11) & 0x1F);
  t.tm_mday = static_cast<int>((dos >> 16) & 0x1F);
  t.tm_mon = static_cast<int>(((dos >> 21) & 0x0F)) - 1;
  t.tm_year = static_cast<int>((dos >> 25) & 0x7F) + 80;
  // Set to -1 so that mktime decides whether daylight saving applies to that local date.
  t.tm_isdst = -1;
  const std::time_t when = std::mktime(&t);
  // When mktime fails, the file keeps the times the system gave it. Otherwise access and
  // modification times both get the entry's time.
  if (when == static_cast<std::time_t>(-1)) return;
  const std::array<timespec, 2> times{timespec{when, 0}, timespec{when, 0}};
  sys::utimensat(AT_FDCWD, path.c_str(), times.data(), 0);
}

// Only the read-only bit of the stored attributes has a meaning here; the
// stored value never grants execute or set-id bits.
void setFileAttributes(const std::string& path, uint32_t attributes) {
  // Without the read-only bit, the mode the file was created with stays.
  if ((attributes & kAttrReadOnly) == 0) return;
  struct stat st {};
  if (sys::stat(path.c_str(), &st) != 0) return;
  // Clears every write bit and, through the 0777 mask, any set-id or sticky bit; read and execute
  // bits stay as they were.
  sys::chmod(path.c_str(), st.st_mode & 0777 & ~kWriteBits);
}

}  // namespace

// ---------------------------------------------------------------- operations

int32_t TBexoUnPack::ExtractNamedToStream(TMemoryStream* stream, const std::string& name) {
  // A null stream or a blank name returns 0 before the archive is opened and before FilesList is
  // touched.
  if (stream == nullptr || TrimBlanks(name).empty()) return 0;
  // The name becomes the only mask. The run clears FilesList when it ends, so any list the caller
  // had set is gone afterwards.
  return extractToMemory(stream, [&] { FilesList.assign(1, name); });
}

int32_t TBexoUnPack::ExtractIndexToStream(TMemoryStream* stream, int32_t i) {
  if (stream == nullptr) return 0;
  // Entries already selected stay selected and go into the same stream. The index hint lets
  // chooseEntries skip the directory walk when entry i is the only selection.
  return extractToMemory(stream, [&] {
    FilesList.clear();
    SetEntrySelected(i, true);
    byIndex_ = true;
    indexHint_ = i;
  });
}

int32_t TBexoUnPack::extractToMemory(TMemoryStream* stream, const std::function<void()>& choose) {
  // A non-null memory target is what makes extractEntry write into the stream instead of to disk.
  memoryTarget_ = stream;
  CancelRequested = false;
  // Runs on both the normal and the throwing path, so a later disk run never inherits this stream,
  // hint or cancel request.
  auto done = [this] {
    memoryTarget_ = nullptr;
    ReleaseArchiveStream();
    CancelRequested = false;
    byIndex_ = false;
    indexHint_ = -1;
  };
  int32_t result = 0;
  try {
    EnsureArchiveOpen();
    choose();
    // ExtractSelected ignores its argument; it reads through archiveStream_ itself.
    result = ExtractSelected(*archiveStream_);
  } catch (...) {
    done();
    throw;
  }
  done();
  return result;
}

// ---------------------------------------------------------------- the run

int32_t TBexoUnPack::ExtractSelected(TStream& /*archiveStream*/) {
  CancelRequested = false;
  const bool savedKeepZipOpen = KeepZipOpen;
  // The archive stays open from entry to entry during the run; cleanUp puts the caller's setting
  // back.
  KeepZipOpen = true;
  std::optional<TZipSortMode> savedSortMode;
  extracted_ = 0;

  // Also runs on a throw. OnUnZipComplete then reports the entries finished before the failure.
  auto cleanUp = [&] {
    FilesList.clear();
    if (savedSortMode) ApplySortMode(*savedSortMode);
    if (OnUnZipComplete) OnUnZipComplete(*this, extracted_);
    KeepZipOpen = savedKeepZipOpen;
  };

  try {
    // The decoder blocks are made once and kept, so a caller doing one run per member pays for
    // them only once.
    if (!buffers_) buffers_ = std::make_unique<codec::ExtractionBuffers>();
    if (!destDir_.empty() && !LibDirectoryExists(destDir_)) LibForceDirectories(destDir_);
    if (IsMultiPart() && SortMode != TZipSortMode::ByNone) {
      // Parts are visited in order, so the run walks the physical order.
      savedSortMode = SortMode;
      // An entry's index then counts in physical order for the rest of the run. The saved mode is
      // put back in cleanUp.
      ApplySortMode(TZipSortMode::ByNone);
    }
    totalBytes_ = 0;
    bytesDone_ = 0;

    int32_t onlyIndex = -1;
    const int32_t count = chooseEntries(onlyIndex);
    bool stopNow = false;
    if (OnStartUnZipInfo) OnStartUnZipInfo(*this, count, totalBytes_, stopNow);
    if (count > 0 && !stopNow) {
      // With a single chosen index, the loop starts at it and stops at the next index. EntryCount
      // is read again on each pass.
      for (int32_t i = onlyIndex < 0 ? 0 : onlyIndex; i < EntryCount(); ++i) {
        if (onlyIndex >= 0 && i != onlyIndex) break;
        if (!DoAll && !view()->Entry(i)->Marked) continue;
        // retry_ is set only when a CRC mismatch on an encrypted entry brought a new password. The
        // same entry is then decoded again.
        do {
          ExtractEntry(i);
        } while (retry_);
      }
    }
  } catch (...) {
    cleanUp();
    throw;
  }
  cleanUp();
  return extracted_;
}

int32_t TBexoUnPack::chooseEntries(int32_t& onlyIndex) {
  // Only the entries the last run marked are unmarked, so a single-index run never touches the
  // rest of the directory.
  for (TZipHeaderInfo* entry : markedEntries_) entry->Marked = false;
  markedEntries_.clear();
  onlyIndex = -1;

  // One entry asked for by index: the others keep the marks just cleared,
  // so the run need not visit every entry of a large directory.
  if (byIndex_ && !DoAll && selectedCount_ == 1 && indexHint_ >= 0 && indexHint_ < EntryCount() &&
      view()->Entry(indexHint_)->Selected) {
    TZipHeaderInfo* entry = view()->Entry(indexHint_);
    onlyIndex = indexHint_;
    // A folder entry is not extracted without RecreateDirs, so the run chooses nothing.
    if (entry->FileName().empty() && !RecreateDirs) return 0;
    entry->Marked = true;
    markedEntries_.push_back(entry);
    // The selection is used up, so a later run by index does not take this entry again.
    SetEntrySelected(indexHint_, false);
    totalBytes_ += entry->UncompressedSize;
    return 1;
  }

  // Nothing in the choosing step calls out, so the view stays as it is.
  TSortedZip* const entries = view();
  const int32_t entryCount = EntryCount();
  int32_t count = entryCount;
  std::vector<std::string> masks;
  // Masks and names are both lowered, so ASCII case does not matter. For example, the mask "*.TXT"
  // becomes "*.txt" and matches "docs\readme.txt".
  for (const std::string& line : FilesList) masks.push_back(LowerAscii(line));
  for (int32_t i = 0; i < entryCount; ++i) {
    TZipHeaderInfo* entry = entries->Entry(i);
    entry->Marked = DoAll;
    // Folder entries (empty file name) are left out unless RecreateDirs, even with DoAll.
    if (entry->FileName().empty() && !RecreateDirs) {
      entry->Marked = false;
      --count;
      continue;
    }
    if (byIndex_) {
      if (entry->Selected) {
        entry->Marked = true;
        SetEntrySelected(i, false);
      }
    } else {
      const std::string name = LowerAscii(entry->FullName());
      for (const std::string& mask : masks) {
        if (IsMatch(mask, name)) {
          entry->Marked = true;
          break;
        }
      }
    }
    // count starts at the number of entries and loses one for each entry left unmarked, so it ends
    // as the number marked. totalBytes_ sums their stated sizes for the total percentage.
    if (entry->Marked) {
      markedEntries_.push_back(entry);
      totalBytes_ += entry->UncompressedSize;
    } else {
      --count;
    }
  }
  return count;
}

void TBexoUnPack::SkipEntry() {
  // Takes the skipped entry's size out of the total, so the total percentage can still reach 100.
  totalBytes_ -= entryTemplate_.UncompressedSize;
}

void TBexoUnPack::skipWith(TSkipReason reason, const std::string& name, int32_t i) {
  // The handler learns the reason and gets the path or name of the entry. The entry is skipped
  // whatever the handler answers.
  if (OnSkippingFile) OnSkippingFile(*this, reason, name, i, skipRetryFlag_);
  SkipEntry();
}

std::optional<std::string> TBexoUnPack::DestinationPath() const {
  // Built from the entry in hand (entryTemplate_), so it is only valid inside extractEntry.
  return DiskPathOf(DiskDestination{destDir_, rootDir_, RecreateDirs}, entryTemplate_.Directory(),
                    entryTemplate_.FileName());
}

// ---------------------------------------------------------------- one entry

bool TBexoUnPack::passwordAccepted(int32_t i) {
  TZipHeaderInfo& e = entryTemplate_;
  TStream& s = *archiveStream_;
  for (;;) {
    int64_t remaining = e.CompressedSize;
    uint8_t check = 0;
    try {
      // Reads the cipher header and lowers remaining by its size. A short read means the archive
      // is truncated and becomes a fatal error.
      check = ReadEncryptionHeader(Password, s, remaining);
    } catch (const EReadError&) {
      throw EFatalUnzipError();
    }
    // From here on the entry's compressed size counts only the data after the header.
    e.CompressedSize = static_cast<int32_t>(remaining < 0 ? 0 : remaining);
    if (check == ExpectedCheckByte(e)) return true;
    std::string tried = Password;
    if (OnBadPassword) OnBadPassword(*this, i, tried);
    // With no handler, or with the same password given back, the entry is skipped instead of
    // looping forever.
    if (!OnBadPassword || tried == Password) break;
    Password = tried;
    // Steps back over the header and restores its size, so the next attempt reads the same header
    // with the new password.
    s.Seek(-kCipherHeaderSize, soCurrent);
    e.CompressedSize = static_cast<int32_t>(remaining + kCipherHeaderSize);
  }
  skipWith(TSkipReason::srBadPassword, e.FullName(), i);
  return false;
}

bool TBexoUnPack::overwriteAllowed(int32_t i, const std::string& path) {
  if (OverwriteMode == TUZOverwriteMode::Always || !LibFileExists(path)) return true;
  // An entry date that cannot be converted counts as now.
  const TDateTime entryDate = DosDateTimeToDateTime(entryTemplate_.DateTime).value_or(NowDateTime());
  switch (OverwriteMode) {
    case TUZOverwriteMode::Prompt: {
      bool overwriteIt = false;
      std::string name = path;
      if (OnPromptForOverwrite) {
        OnPromptForOverwrite(*this, overwriteIt, i, name);
      } else {
        // Without a handler, a dialog asks the user, and No is the default answer.
        overwriteIt = ShowMessageBox("Replace existing file " + EntryFileName(i) + "?", "File Exists Alert",
                                     MessageBoxAnswer::No) == MessageBoxAnswer::Yes;
      }
      return overwriteIt;
    }
    case TUZOverwriteMode::Never:
      return false;
    case TUZOverwriteMode::ifNewer:
      // The entry replaces the file only when the entry is strictly newer. Equal dates keep the
      // file.
      return entryDate > FileDateTime(path);
    case TUZOverwriteMode::ifOlder:
      return entryDate < FileDateTime(path);
    case TUZOverwriteMode::Always:
      break;
  }
  return true;
}

bool TBexoUnPack::prepareDiskTarget(int32_t i, const std::string& path,
                                    std::unique_ptr<TLFNFileStream>& file) {
  if (!overwriteAllowed(i, path)) {
    skipWith(TSkipReason::srNoOverwrite, path, i);
    return false;
  }
  // At most one retry: the first create failure on a file whose owner lacks write permission, with
  // ReplaceReadOnly, adds that bit and tries again. Any other failure skips with srCreateError.
  for (bool firstFailure = true;; firstFailure = false) {
    try {
      file = std::make_unique<TLFNFileStream>(path, kArchiveBufferSize, FlushFilesOnClose, fmCreate);
      return true;
    } catch (const EFCreateError&) {
      struct stat st {};
      if (ReplaceReadOnly && firstFailure && sys::stat(path.c_str(), &st) == 0 &&
          (st.st_mode & S_IWUSR) == 0) {
        sys::chmod(path.c_str(), (st.st_mode & 0777) | S_IWUSR);
        continue;
      }
    } catch (const EStreamError&) {
    }
    break;
  }
  skipWith(TSkipReason::srCreateError, path, i);
  return false;
}

void TBexoUnPack::ExtractEntry(int32_t i) {
  try {
    extractEntry(i);
  } catch (Exception& e) {
    // Adds the archive and entry names to any library error before passing it on.
    e.Concerning(zipName_, entryTemplate_.FullName());
    throw;
  }
}

void TBexoUnPack::extractEntry(int32_t i) {
  retry_ = false;
  // Works on a copy, so the compressed size adjusted for the cipher header never changes the
  // directory's entry.
  entryTemplate_.Assign(*view()->Entry(i));
  TZipHeaderInfo& e = entryTemplate_;
  const bool toDisk = memoryTarget_ == nullptr;

  // Every way to disk takes this path: the entry's folder, or its file.
  std::string path;
  if (toDisk) {
    std::optional<std::string> placed = DestinationPath();
    // A name that would land outside DestDir is skipped before anything is read.
    if (!placed) {
      skipWith(TSkipReason::srCreateError, e.FullName(), i);
      return;
    }
    path = std::move(*placed);
  }

  int64_t dataStart = 0;
  if (!e.FileName().empty()) {
    // StartPart counts from 0 and SwitchToDisk counts from 1.
    if (IsMultiPart() && e.StartPart != currentPart_) SwitchToDisk(e.StartPart + 1);
    TStream& s = *archiveStream_;
    s.Seek(e.LocalHeaderOffset, soBeginning);
    std::array<uint8_t, kLocalRecordSize> local{};
    if (s.Read(local.data(), kLocalRecordSize) != kLocalRecordSize) throw EFatalUnzipError();
    // The data follow the local record's own name and extra field, which
    // need not have the lengths of the central record.
    const uint16_t nameLength = le::Get16(local.data() + header_fields::kOffNameLength);
    const uint16_t extraLength = le::Get16(local.data() + header_fields::kOffExtraLength);
    // For example, a local record at offset 1000 with a name of 8 bytes and no extra field has its
    // data at 1000 + kLocalRecordSize + 8.
    dataStart = int64_t{e.LocalHeaderOffset} + kLocalRecordSize + nameLength + extraLength;
    s.Seek(dataStart, soBeginning);
  }

  // A folder entry counts as extracted, also when the target is a memory stream.
  if (e.FileName().empty()) {
    if (toDisk && RecreateDirs && !LibDirectoryExists(path)) LibForceDirectories(path);
    ++extracted_;
    return;
  }

  bool skip = false;
  // The handler may change path, and a disk extraction then writes to the new path. For a memory
  // target the path is empty.
  if (OnStartUnZip) OnStartUnZip(*this, i, path, skip);
  if (skip) return;
  if (toDisk) {
    const std::string parent = parentOf(path);
    if (!parent.empty() && !LibDirectoryExists(parent)) LibForceDirectories(parent);
  }

  // The parent folder already exists at this point, even if the password is then refused.
  if (e.IsEncrypted() && !passwordAccepted(i)) return;

  std::unique_ptr<TLFNFileStream> file;
  if (toDisk && !prepareDiskTarget(i, path, file)) return;
  TStream& target = toDisk ? static_cast<TStream&>(*file) : *memoryTarget_;
  // Remembered so that a retry with another password can cut the stream back to here.
  const int64_t targetStart = target.Position();

  StartCrc();
  // The cipher header was already checked by passwordAccepted, so the data start after it.
  archiveStream_->Seek(dataStart + (e.IsEncrypted() ? kCipherHeaderSize : 0), soBeginning);
  codec::MemberFacts facts;
  facts.method = e.Method;
  facts.flags = e.Flags;
  facts.internalAttributes = e.InternalAttributes;
  facts.compressedSize = static_cast<uint32_t>(e.CompressedSize);
  facts.uncompressedSize = static_cast<uint32_t>(e.UncompressedSize);
  // Deflate makes at most 1032 plain bytes of one compressed byte (a
  // 258-byte match in two bits): a larger stated size is not believed when
  // memory is reserved for the member.
  constexpr uint64_t kMaxDeflateExpansion = 1032;
  const uint64_t expectedBytes =
      std::min<uint64_t>(facts.uncompressedSize, uint64_t{facts.compressedSize} * kMaxDeflateExpansion);
  ReaderExtractIo io =
      toDisk ? ReaderExtractIo(*this, target) : ReaderExtractIo(*this, *memoryTarget_, expectedBytes);
  codec::ExtractStage stage(*buffers_, io);
  stage.BeginMember(facts);

  bool success = true;
  // The times are set after the file is closed, so the writes flushed on close cannot move them. A
  // failed decode closes the file without dates or attributes.
  auto closeFile = [&](bool dated) {
    if (!file) return;
    file.reset();
    if (dated) {
      setFileDate(path, e.DateTime);
      if (RetainAttributes) setFileAttributes(path, e.ExternalAttributes);
    }
  };
  try {
    stage.DecodeMember();
  } catch (const codec::BiggerThanUncompressed&) {
    // Data larger than the stated size: the file is closed without dates, and the CRC still
    // decides the outcome.
    success = false;
  } catch (const codec::UserCanceled&) {
    closeFile(false);
    // A part that could not be opened surfaced as a cancel inside the decoder; here its original
    // exception is raised again.
    if (pendingError_) std::rethrow_exception(std::exchange(pendingError_, nullptr));
    throw EUserCanceled();
  } catch (const codec::FatalUnzipError&) {
    closeFile(false);
    throw EFatalUnzipError();
  } catch (const codec::CantWriteUCF&) {
    closeFile(false);
    throw ECantWriteUCF();
  } catch (...) {
    closeFile(false);
    throw;
  }
  // The stage's value replaces the entry's size.
  e.CompressedSize = static_cast<int32_t>(facts.compressedSize);
  closeFile(success);

  const uint32_t crc = FinishCrc();
  if (crc == e.Crc32) {
    if (OnEndUnZip) OnEndUnZip(*this, i, path);
    ++extracted_;
    return;
  }
  // On an encrypted entry a mismatch is treated as a wrong password, and a new password from the
  // handler makes the run retry this entry.
  if (e.IsEncrypted()) {
    if (OnBadPassword) {
      std::string tried = Password;
      OnBadPassword(*this, i, tried);
      if (tried != Password) {
        Password = tried;
        retry_ = true;
      }
    }
    if (!retry_ && OnSkippingFile)
      OnSkippingFile(*this, TSkipReason::srBadPassword, e.FullName(), i, skipRetryFlag_);
  } else if (OnBadCRC) {
    OnBadCRC(*this, crc, e.Crc32, i);
  }
  // A failed disk file is deleted. A failed memory extraction keeps its bytes unless a retry
  // follows.
  if (toDisk) {
    (void)sys::unlink(path.c_str());
  } else if (retry_) {
    // The next attempt must start where this one did, or the bytes of the
    // wrong password would stay in front of the right ones.
    memoryTarget_->SetSize(targetStart);
    memoryTarget_->Seek(targetStart, soBeginning);
  }
}

}  // namespace datamend
