/*
 * Holds one archive entry and moves it to and from its local and central records. A read checks
 * the fixed record, its sizes and its bounds, then reads the name and turns "/" into "\" with
 * optional OEM conversion. It hands off to LoadFrom*Record, which fills the shared fields through
 * loadCommon and then splits the name through finishLoad. A write rebuilds the stored name with
 * storedName and lays out the shared fields with putCommon. Its name setters recompute NameLength
 * from the directory and file parts. Comment text is never read from a record; only
 * SetEntryCommentText and Assign supply it.
 */
#include "records/zip_header_info.h"

#include <array>
#include <limits>
#include <stdexcept>

#include "lib/dos_date_time.h"
#include "lib/name_helpers.h"
#include "records/header_field_offsets.h"
#include "records/little_endian.h"
#include "records/signatures.h"

namespace datamend {
namespace {

using namespace header_fields;

// Bytes of a central record up to and including its signature: enough to
// know that a record cut short by the end of a part continues on the next.
constexpr int32_t kCentralBytesThroughSignature = 18;

// 65535 is the largest value a 2-byte length field can hold. It caps comments and rejects longer
// names.
constexpr size_t kMaxFieldLength = std::numeric_limits<uint16_t>::max();

// The bytes common to both records.
void putCommon(uint8_t* r, const TZipHeaderInfo& e, uint32_t signature, uint16_t extraLength) {
  // The sizes and the version are signed fields; their casts write the bit patterns unchanged.
  le::Put32(r + kOffDateTime, e.DateTime);
  le::Put32(r + kOffUncompressed, static_cast<uint32_t>(e.UncompressedSize));
  le::Put16(r + kOffFlags, e.Flags);
  le::Put32(r + kOffCompressed, static_cast<uint32_t>(e.CompressedSize));
  le::Put32(r + kOffSignature, signature);
  le::Put16(r + kOffVersionNeeded, static_cast<uint16_t>(e.VersionNeeded));
  le::Put32(r + kOffCrc, e.Crc32);
  le::Put16(r + kOffMethod, e.Method);
  le::Put16(r + kOffNameLength, e.NameLength);
  le::Put16(r + kOffExtraLength, extraLength);
}

}  // namespace

TZipHeaderInfo::TZipHeaderInfo() {
  ResetEntry();
}

// OemConversion is cleared here, but Assign leaves it alone, so a copied entry keeps its own
// setting.
void TZipHeaderInfo::ResetEntry() {
  VersionMadeBy = kDefaultVersion;
  VersionNeeded = kDefaultVersion;
  Flags = 0;
  Method = kMethodDeflated;
  DateTime = 0;
  Crc32 = kInitialCrc;
  CompressedSize = 0;
  UncompressedSize = 0;
  NameLength = 0;
  CentralExtraLength = 0;
  LocalExtraLength = 0;
  CommentLength = 0;
  StartPart = 0;
  InternalAttributes = kDefaultInternalAttributes;
  ExternalAttributes = kDefaultExternalAttributes;
  LocalHeaderOffset = 0;
  CentralRecordPosition = 0;
  fileName_.clear();
  directory_.clear();
  commentText_.reset();
  Marked = false;
  Selected = false;
  OemConversion = false;
}

void TZipHeaderInfo::Assign(const TZipHeaderInfo& source) {
  if (&source == this) return;
  VersionMadeBy = source.VersionMadeBy;
  VersionNeeded = source.VersionNeeded;
  Flags = source.Flags;
  Method = source.Method;
  DateTime = source.DateTime;
  Crc32 = source.Crc32;
  CompressedSize = source.CompressedSize;
  UncompressedSize = source.UncompressedSize;
  NameLength = source.NameLength;
  CentralExtraLength = source.CentralExtraLength;
  LocalExtraLength = source.LocalExtraLength;
  CommentLength = source.CommentLength;
  StartPart = source.StartPart;
  InternalAttributes = source.InternalAttributes;
  ExternalAttributes = source.ExternalAttributes;
  LocalHeaderOffset = source.LocalHeaderOffset;
  CentralRecordPosition = source.CentralRecordPosition;
  // The setters recompute NameLength from the parts, and this replaces the value copied above
  // whenever a part changes.
  SetEntryName(source.fileName_);
  SetEntryDirectory(source.directory_);
  // When the source holds no text, this entry's own text stays as it was.
  if (source.CommentLength != 0 && source.commentText_) commentText_ = source.commentText_;
  Marked = source.Marked;
  Selected = source.Selected;
}

void TZipHeaderInfo::setStoredName(std::string_view name) {
  size_t split = 0;  // bytes of the directory part
  // A lead byte with a byte after it is skipped as a pair, so its trail byte is never taken for a
  // separator. A lead byte in the last position counts as a single byte.
  for (size_t i = 0; i < name.size();) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (IsLeadByte(b) && i + 1 < name.size()) {
      i += 2;
      continue;
    }
    // For example, "docs\a.txt" gives split = 5: the directory is "docs\" and the name is "a.txt".
    // "C:x" gives split = 2, and SetEntryDirectory then turns "C:" into "C:\", so NameLength
    // becomes 4.
    if (b == '\\' || b == ':') split = i + 1;
    ++i;
  }
  // After clearing, each setter compares against an empty part, so any non-empty part makes it
  // recompute NameLength.
  fileName_.clear();
  directory_.clear();
  SetEntryDirectory(name.substr(0, split));
  SetEntryName(name.substr(split));
}

std::string TZipHeaderInfo::storedName() const {
  std::string name = FullName();
  if (name.size() > kMaxFieldLength) {
    // The record's length field could not describe it: refuse rather than
    // write a record that reads back as something else.
    throw std::length_error("Entry name too long: " + name.substr(0, 64));
  }
  // The slashes are changed before the OEM conversion, so the name stored on disk uses "/".
  ToForwardSlashes(name);
  NameToOem(name);
  return name;
}

uint16_t TZipHeaderInfo::loadCommon(const uint8_t* r) {
  DateTime = ClampDosDateTime(le::Get32(r + kOffDateTime));
  // The sizes are read as signed values, so a value of 2^31 or more turns negative. Both Read
  // functions reject such values before loading.
  UncompressedSize = static_cast<int32_t>(le::Get32(r + kOffUncompressed));
  Flags = le::Get16(r + kOffFlags);
  CompressedSize = static_cast<int32_t>(le::Get32(r + kOffCompressed));
  VersionNeeded = static_cast<int16_t>(le::Get16(r + kOffVersionNeeded));
  Crc32 = le::Get32(r + kOffCrc);
  Method = le::Get16(r + kOffMethod);
  NameLength = le::Get16(r + kOffNameLength);
  return le::Get16(r + kOffExtraLength);
}

void TZipHeaderInfo::finishLoad(std::string_view name) {
  setStoredName(name);
  commentText_.reset();
  Marked = false;
  Selected = false;
}

void TZipHeaderInfo::LoadFromCentralRecord(std::span<const uint8_t, kCentralRecordSize> record,
                                           std::string_view name) {
  const uint8_t* r = record.data();
  // The returned extra length goes into the central field; LocalExtraLength keeps its value.
  CentralExtraLength = loadCommon(r);
  VersionMadeBy = static_cast<int16_t>(le::Get16(r + kOffVersionMadeBy));
  CommentLength = le::Get16(r + kOffCommentLength);
  StartPart = le::Get16(r + kOffStartPart);
  InternalAttributes = le::Get16(r + kOffInternal);
  ExternalAttributes = le::Get32(r + kOffExternal);
  LocalHeaderOffset = static_cast<int32_t>(le::Get32(r + kOffLocalOffset));
  // It is zeroed here; ReadCentralHeader sets the real position after loading.
  CentralRecordPosition = 0;
  finishLoad(name);
}

void TZipHeaderInfo::LoadFromLocalRecord(std::span<const uint8_t, kLocalRecordSize> record,
                                         std::string_view name) {
  LocalExtraLength = loadCommon(record.data());
  // A local record carries none of the central-only fields, so they are zeroed. CentralExtraLength
  // is left untouched.
  VersionMadeBy = 0;
  CommentLength = 0;
  StartPart = 0;
  InternalAttributes = 0;
  ExternalAttributes = 0;
  LocalHeaderOffset = 0;
  CentralRecordPosition = 0;
  finishLoad(name);
}

bool TZipHeaderInfo::ReadCentralHeader(TStream*& stream, const NextPartRoutine& nextPart) {
  // recordStart is where the record begins; restore is where a failed read
  // leaves the stream in hand (after a part switch: where the new part stood).
  int64_t recordStart = stream->Position();
  int64_t restore = recordStart;
  std::array<uint8_t, kCentralRecordSize> record{};
  int32_t got = stream->Read(record.data(), kCentralRecordSize);
  const bool signatureSeen =
      got >= kCentralBytesThroughSignature && le::Get32(record.data() + kOffSignature) == CentralSignature();
  // The next part is used when nothing was read, or when the record was cut short after its
  // signature. For example, with 30 bytes left in a part, got = 30, the signature at bytes 14 to
  // 17 matches, and the other 16 bytes come from the next part.
  if (nextPart && (got == 0 || (got < kCentralRecordSize && signatureSeen))) {
    nextPart(*this, stream);
    restore = stream->Position();
    // When the whole record is on the new part, it begins there. A split record keeps its start on
    // the old part.
    if (got == 0) recordStart = restore;
    got += stream->Read(record.data() + got, kCentralRecordSize - got);
  }
  // The lambda captures the stream pointer by reference, so after a part switch it seeks the
  // stream that nextPart left.
  auto fail = [&] {
    stream->Seek(restore, soBeginning);
    return false;
  };
  // The signature is checked again on the record as assembled, after a possible switch.
  if (got != kCentralRecordSize || le::Get32(record.data() + kOffSignature) != CentralSignature())
    return fail();

  const auto compressed = static_cast<int32_t>(le::Get32(record.data() + kOffCompressed));
  const auto uncompressed = static_cast<int32_t>(le::Get32(record.data() + kOffUncompressed));
  const auto localOffset = static_cast<int32_t>(le::Get32(record.data() + kOffLocalOffset));
  // A stored value of 2^31 or more reads as negative here and is refused.
  if (compressed < 0 || uncompressed < 0 || localOffset < 0) return fail();

  const uint16_t nameLength = le::Get16(record.data() + kOffNameLength);
  const int64_t trailing = int64_t{nameLength} + le::Get16(record.data() + kOffExtraLength) +
                           le::Get16(record.data() + kOffCommentLength);
  // The bounds are checked before the name is allocated. For example, at position 100 of 150
  // bytes, a 40-byte name with 20 extra bytes gives 160 > 150, so the read fails. On success the
  // stream stops after the name; the extra bytes and the comment are left for the caller.
  if (stream->Position() + trailing > stream->Size()) return fail();

  std::string name(nameLength, '\0');
  if (nameLength != 0) {
    if (stream->Read(name.data(), nameLength) != nameLength) return fail();
    ToBackslashes(name);
    const auto madeBy = le::Get16(record.data() + kOffVersionMadeBy);
    // The high byte of "version made by" is the host byte. Only host 0 names go through
    // NameFromOem, and even then only when OemConversion is set.
    if ((madeBy >> 8) == 0) NameFromOem(name);
  }
  LoadFromCentralRecord(record, name);
  // After a split record, this position lies in the previous part's stream.
  CentralRecordPosition = static_cast<int32_t>(recordStart);
  return true;
}

// A local record has no host byte, so NameFromOem is always applied, still subject to
// OemConversion. On success the stream is left after the name, before the local extra bytes.
bool TZipHeaderInfo::ReadLocalHeader(TStream& stream) {
  const int64_t start = stream.Position();
  auto fail = [&] {
    stream.Seek(start, soBeginning);
    return false;
  };
  std::array<uint8_t, kLocalRecordSize> record{};
  if (stream.Read(record.data(), kLocalRecordSize) != kLocalRecordSize ||
      le::Get32(record.data() + kOffSignature) != LocalSignature()) {
    return fail();
  }
  if (static_cast<int32_t>(le::Get32(record.data() + kOffCompressed)) < 0 ||
      static_cast<int32_t>(le::Get32(record.data() + kOffUncompressed)) < 0) {
    return fail();
  }
  const uint16_t nameLength = le::Get16(record.data() + kOffNameLength);
  const int64_t trailing = int64_t{nameLength} + le::Get16(record.data() + kOffExtraLength);
  if (stream.Position() + trailing > stream.Size()) return fail();

  std::string name(nameLength, '\0');
  if (nameLength != 0) {
    if (stream.Read(name.data(), nameLength) != nameLength) return fail();
    ToBackslashes(name);
    NameFromOem(name);
  }
  LoadFromLocalRecord(record, name);
  LocalHeaderOffset = static_cast<int32_t>(start);
  return true;
}

void TZipHeaderInfo::WriteCentralHeader(TStream& stream, std::span<const uint8_t> centralExtra) const {
  // This throws before anything is written, so the stream is untouched.
  if (centralExtra.size() != CentralExtraLength) {
    throw std::invalid_argument("central extra bytes do not match their length field");
  }
  // The name is built before any write, so a name too long for its field throws with nothing
  // written.
  const std::string name = NameLength != 0 ? storedName() : std::string();
  std::array<uint8_t, kCentralRecordSize> r{};
  putCommon(r.data(), *this, CentralSignature(), CentralExtraLength);
  le::Put16(r.data() + kOffVersionMadeBy, static_cast<uint16_t>(VersionMadeBy));
  le::Put16(r.data() + kOffCommentLength, CommentLength);
  le::Put16(r.data() + kOffStartPart, StartPart);
  le::Put16(r.data() + kOffInternal, InternalAttributes);
  le::Put32(r.data() + kOffExternal, ExternalAttributes);
  le::Put32(r.data() + kOffLocalOffset, static_cast<uint32_t>(LocalHeaderOffset));
  stream.WriteBuffer(r.data(), kCentralRecordSize);
  stream.WriteBuffer(name.data(), static_cast<int32_t>(name.size()));
  stream.WriteBuffer(centralExtra.data(), static_cast<int32_t>(centralExtra.size()));
  if (CommentLength != 0 && commentText_) {
    stream.WriteBuffer(commentText_->data(), static_cast<int32_t>(commentText_->size()));
  }
}

void TZipHeaderInfo::WriteLocalHeader(TStream& stream) {
  const std::string name = NameLength != 0 ? storedName() : std::string();
  // The offset is taken before the write, so it is where this record begins. It is stored as
  // int32.
  LocalHeaderOffset = static_cast<int32_t>(stream.Position());
  std::array<uint8_t, kLocalRecordSize> r{};
  putCommon(r.data(), *this, LocalSignature(), LocalExtraLength);
  stream.WriteBuffer(r.data(), kLocalRecordSize);
  stream.WriteBuffer(name.data(), static_cast<int32_t>(name.size()));
}

void TZipHeaderInfo::NameToOem(std::string& name) const {
  if (OemConversion) AnsiToOem(name);
}

void TZipHeaderInfo::NameFromOem(std::string& name) const {
  if (OemConversion) OemToAnsi(name);
}

void TZipHeaderInfo::SetEntryName(std::string_view name) {
  if (name == fileName_) return;
  fileName_ = std::string(name);
  // NameLength is recomputed from both parts. The uint16 cast can wrap, and storedName throws when
  // a record is written for such a name.
  NameLength = static_cast<uint16_t>(directory_.size() + fileName_.size());
}

void TZipHeaderInfo::SetEntryDirectory(std::string_view dir) {
  std::string value(dir);
  // A directory ending in a GBK character whose second byte is 0x5C has no
  // separator yet.
  if (!value.empty() && !EndsInBackslash(value)) value += '\\';
  // An unchanged directory returns here, so NameLength is not recomputed.
  if (value == directory_) return;
  directory_ = std::move(value);
  NameLength = static_cast<uint16_t>(directory_.size() + fileName_.size());
}

void TZipHeaderInfo::SetEntryCommentText(std::optional<std::string_view> text) {
  if (!text) {
    commentText_.reset();
    CommentLength = 0;
    return;
  }
  // The text is cut to 65535 bytes, so the uint16 length below always matches it.
  commentText_ = std::string(text->substr(0, kMaxFieldLength));
  CommentLength = static_cast<uint16_t>(commentText_->size());
}

}  // namespace datamend
