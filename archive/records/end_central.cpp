/*
 * Reads, writes and copies the archive's end record, the 22-byte block that closes the archive,
 * with the archive comment after it. FindEndRecord reads up to the last 65557 bytes of the stream
 * into memory, scans them backwards for the installed end signature and loads the fields from the
 * first candidate that fits. It also notes where the comment starts but loads no comment text. The
 * text is held apart as an optional string, and SetArchiveCommentText and Assign keep
 * CommentLength equal to its size. WriteEndRecord lays the fields out at the offsets below and
 * appends a held text.
 */
#include "records/end_central.h"

#include <algorithm>
#include <array>
#include <vector>

#include "records/little_endian.h"
#include "records/signatures.h"

namespace datamend {
namespace {

constexpr size_t kOffSignature = 0;
constexpr size_t kOffThisPart = 4;
constexpr size_t kOffDirectoryPart = 6;
constexpr size_t kOffEntriesHere = 8;
constexpr size_t kOffTotalEntries = 10;
constexpr size_t kOffDirectorySize = 12;
constexpr size_t kOffDirectoryOffset = 16;
constexpr size_t kOffCommentLength = 20;
// The record plus the longest comment: the end record must start within
// this many bytes of the end of the file.
constexpr int64_t kMaxEndRecordSpan = kEndRecordSize + kMaxCommentLength;

}  // namespace

// The signature is read from the installed value at each reset, so a reset after SetSignatures
// picks up the new signature.
void TEndCentral::ResetEndRecord() {
  Signature = EndSignature();
  ThisPart = 0;
  DirectoryPart = 0;
  EntriesOnThisPart = 0;
  TotalEntries = 0;
  DirectorySize = 0;
  DirectoryOffset = 0;
  CommentLength = 0;
  commentText_.reset();
  CommentPosition = 0;
  HeaderChangesPending = false;
}

void TEndCentral::Assign(const TEndCentral& source) {
  if (&source == this) return;
  Signature = source.Signature;
  ThisPart = source.ThisPart;
  DirectoryPart = source.DirectoryPart;
  EntriesOnThisPart = source.EntriesOnThisPart;
  TotalEntries = source.TotalEntries;
  DirectorySize = source.DirectorySize;
  DirectoryOffset = source.DirectoryOffset;
  CommentLength = source.CommentLength;
  // When the source holds text, the length is taken from the text itself, so the two agree.
  // Without text, the source's length is kept as copied.
  if (source.CommentLength != 0 && source.commentText_) {
    commentText_ = source.commentText_;
    CommentLength = static_cast<uint16_t>(commentText_->size());
  }
  CommentPosition = source.CommentPosition;
}

void TEndCentral::WriteEndRecord(TStream& stream) const {
  std::array<uint8_t, kEndRecordSize> r{};
  le::Put32(r.data() + kOffSignature, Signature);
  le::Put16(r.data() + kOffThisPart, ThisPart);
  le::Put16(r.data() + kOffDirectoryPart, DirectoryPart);
  le::Put16(r.data() + kOffEntriesHere, EntriesOnThisPart);
  le::Put16(r.data() + kOffTotalEntries, TotalEntries);
  le::Put32(r.data() + kOffDirectorySize, DirectorySize);
  // DirectoryOffset is signed; the cast writes its 32-bit pattern unchanged.
  le::Put32(r.data() + kOffDirectoryOffset, static_cast<uint32_t>(DirectoryOffset));
  le::Put16(r.data() + kOffCommentLength, CommentLength);
  stream.WriteBuffer(r.data(), kEndRecordSize);
  // The comment bytes follow only when text is held. FindEndRecord notes CommentPosition but loads
  // no text.
  if (CommentLength != 0 && commentText_) {
    stream.WriteBuffer(commentText_->data(), static_cast<int32_t>(commentText_->size()));
  }
}

bool TEndCentral::FindEndRecord(TStream& stream) {
  const int64_t start = stream.Position();
  const int64_t size = stream.Size();
  // No seek has happened yet, so in both of these cases the stream is still where it was.
  if (size < kEndRecordSize) return size == 0;
  // For example, a 1000-byte file gives n = 1000, so the whole file is read and tail[0] is file
  // offset 0.
  const int64_t n = std::min(kMaxEndRecordSpan, size);
  std::vector<uint8_t> tail(static_cast<size_t>(n));
  stream.Seek(size - n, soBeginning);
  if (stream.Read(tail.data(), static_cast<int32_t>(n)) != n) {
    stream.Seek(start, soBeginning);
    return false;
  }
  const uint8_t first = EndSignatureFirstByte();
  const uint32_t signature = EndSignature();
  // The scan starts at the last offset where a whole 22-byte record fits and walks towards the
  // front. For n = 1000 it tries i = 978, then 977, and so on, so the first match is the one
  // nearest the end.
  for (int64_t i = n - kEndRecordSize; i >= 0; --i) {
    const uint8_t* r = tail.data() + i;
    // The one-byte test is a cheap filter before the full four-byte compare.
    if (r[0] != first || le::Get32(r) != signature) continue;
    const uint16_t commentLength = le::Get16(r + kOffCommentLength);
    // For example, n = 100, i = 70 and a 10-byte comment give 70 + 22 + 10 = 102 > 100, so this
    // candidate is skipped.
    if (i + kEndRecordSize + commentLength > n) continue;
    ThisPart = le::Get16(r + kOffThisPart);
    DirectoryPart = le::Get16(r + kOffDirectoryPart);
    EntriesOnThisPart = le::Get16(r + kOffEntriesHere);
    TotalEntries = le::Get16(r + kOffTotalEntries);
    DirectorySize = le::Get32(r + kOffDirectorySize);
    DirectoryOffset = static_cast<int32_t>(le::Get32(r + kOffDirectoryOffset));
    CommentLength = commentLength;
    // The file offset of tail[i] plus the record size. For size = n = 1000 and i = 978, this gives
    // 1000: the end of the file, where an empty comment would start. On success the stream is left
    // after the tail, not restored.
    CommentPosition = static_cast<int32_t>(size - n + i + kEndRecordSize);
    return true;
  }
  stream.Seek(start, soBeginning);
  return false;
}

void TEndCentral::SetArchiveCommentText(std::string_view text) {
  if (text.empty()) {
    commentText_.reset();
    CommentLength = 0;
    return;
  }
  // substr cuts the text to 65535 bytes, so the cast to uint16 below cannot wrap.
  commentText_ = std::string(text.substr(0, kMaxCommentLength));
  CommentLength = static_cast<uint16_t>(commentText_->size());
}

}  // namespace datamend
