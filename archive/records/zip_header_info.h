// One archive entry and its local and central records.
//
// Local header (30 bytes, then name and local extra bytes) and the first 30
// bytes of the central record share one field order of the format's own:
//   0 date-time(4) 4 uncompressed(4) 8 flags(2) 10 compressed(4)
//   14 signature(4) 18 version needed(2) 20 CRC-32(4) 24 method(2)
//   26 name length(2) 28 extra length(2)
// The central record (46 bytes, then name, central extra bytes, comment)
// goes on: 30 version made by(2) 32 comment length(2) 34 start part(2)
//   36 internal attributes(2) 38 external attributes(4) 42 local offset(4)
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "containers/object.h"
#include "stream/stream.h"

namespace datamend {

constexpr int kLocalRecordSize = 30;
constexpr int kCentralRecordSize = 46;

// General-purpose flag bits.
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;

// Values of new entries: version 2.0 of the format, host byte 0, deflate,
// plain "archive" attribute, text data until the writer decides otherwise.
constexpr int16_t kDefaultVersion = 20;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint32_t kDefaultExternalAttributes = 0x20;
constexpr uint16_t kDefaultInternalAttributes = 1;
constexpr uint32_t kInitialCrc = 0xFFFFFFFF;

class TZipHeaderInfo : public TObject {
 public:
  // Called by ReadCentralHeader when a record continues on the next part of
  // a multi-part archive; it may replace the stream.
  using NextPartRoutine = std::function<void(TZipHeaderInfo& entry, TStream*& stream)>;

  TZipHeaderInfo();
  std::string ClassName() const override { return "TZipHeaderInfo"; }

  void ResetEntry();
  // Every numeric field, both name parts, a copy of a held comment, marked
  // and selected. OEM conversion stays as it is.
  void Assign(const TZipHeaderInfo& source);
  void AssignTo(TZipHeaderInfo& dest) const { dest.Assign(*this); }

  // name is the stored name after "/" became "\" and the OEM conversion.
  void LoadFromCentralRecord(std::span<const uint8_t, kCentralRecordSize> record, std::string_view name);
  void LoadFromLocalRecord(std::span<const uint8_t, kLocalRecordSize> record, std::string_view name);

  // Read one record and its name at the stream's position. False, with the
  // stream back where it was, for a short record, a wrong signature, a
  // negative size or offset, or a name, extra field or comment that runs
  // past the end of the stream.
  bool ReadCentralHeader(TStream*& stream, const NextPartRoutine& nextPart = {});
  bool ReadLocalHeader(TStream& stream);

  // centralExtra: the extra bytes a carried-over member keeps; their number
  // must equal CentralExtraLength.
  void WriteCentralHeader(TStream& stream, std::span<const uint8_t> centralExtra = {}) const;
  // Notes the position as the local-header offset; the local extra bytes
  // of a carried-over member are the caller's to write after it.
  void WriteLocalHeader(TStream& stream);

  void NameToOem(std::string& name) const;
  void NameFromOem(std::string& name) const;

  void SetEntryName(std::string_view name);
  // A non-empty dir gets a trailing "\" when it lacks one.
  void SetEntryDirectory(std::string_view dir);
  // None clears the comment; a text longer than a record can hold is cut
  // to 65535 bytes so that the text and its length always agree.
  void SetEntryCommentText(std::optional<std::string_view> text);

  bool HasEntryComment() const { return CommentLength != 0; }
  bool IsEncrypted() const { return (Flags & kFlagEncrypted) != 0; }
  bool HasDataDescriptor() const { return (Flags & kFlagDataDescriptor) != 0; }
  int32_t LocalHeaderSize() const { return kLocalRecordSize + NameLength + LocalExtraLength; }
  int32_t CentralHeaderSize() const {
    return kCentralRecordSize + NameLength + CentralExtraLength + CommentLength;
  }

  const std::string& FileName() const { return fileName_; }
  const std::string& Directory() const { return directory_; }
  std::string FullName() const { return directory_ + fileName_; }
  const std::optional<std::string>& CommentText() const { return commentText_; }

  int16_t VersionMadeBy;
  int16_t VersionNeeded;
  uint16_t Flags;
  uint16_t Method;
  uint32_t DateTime;  // DOS form, always clamped
  uint32_t Crc32;
  int32_t CompressedSize;
  int32_t UncompressedSize;
  uint16_t NameLength;  // bytes of Directory() + FileName()
  uint16_t CentralExtraLength;
  uint16_t LocalExtraLength;
  uint16_t CommentLength;
  uint16_t StartPart;
  uint16_t InternalAttributes;
  uint32_t ExternalAttributes;
  int32_t LocalHeaderOffset;
  int32_t CentralRecordPosition;  // where the central record was read; 0 if not read
  bool Marked;
  bool Selected;
  bool OemConversion;

 private:
  // Splits a stored name at its last "\" or ":" that is a character of its
  // own (not the second byte of a GBK character).
  void setStoredName(std::string_view name);
  std::string storedName() const;
  // Reads the fields both records share; returns the record's extra length,
  // which each record keeps in a field of its own.
  uint16_t loadCommon(const uint8_t* record);
  // What every load does after its own fields: name, no comment, no marks.
  void finishLoad(std::string_view name);

  std::string fileName_;
  std::string directory_;
  std::optional<std::string> commentText_;
};

}  // namespace datamend
