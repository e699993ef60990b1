// The end record of an archive (22 bytes, then the archive comment):
//   0 signature(4) 4 this part(2) 6 directory part(2) 8 entries here(2)
//   10 total entries(2) 12 directory size(4) 16 directory offset(4)
//   20 comment length(2)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stream/stream.h"

namespace datamend {

constexpr int kEndRecordSize = 22;
// The longest archive comment a record can announce.
constexpr int kMaxCommentLength = 65535;

class TEndCentral {
 public:
  TEndCentral() { ResetEndRecord(); }

  void ResetEndRecord();
  // The signature and every field through the comment length, a held
  // comment and the comment position. HeaderChangesPending is not copied.
  void Assign(const TEndCentral& source);
  void AssignTo(TEndCentral& dest) const { dest.Assign(*this); }

  void WriteEndRecord(TStream& stream) const;
  // Searches the last 65557 bytes for the end record, the one nearest the
  // end of the file winning. An empty stream is an archive without members
  // (true, fields untouched). False, with the stream back where it was, for
  // 1 to 21 bytes, a short read, or no record; a candidate whose comment
  // would run past the end of the file is no record.
  bool FindEndRecord(TStream& stream);

  bool HasArchiveComment() const { return CommentLength != 0; }
  // An empty text clears the comment; a longer text than a record can hold
  // is cut to 65535 bytes.
  void SetArchiveCommentText(std::string_view text);
  const std::optional<std::string>& CommentText() const { return commentText_; }
  int32_t EndRecordSize() const { return kEndRecordSize + CommentLength; }

  uint32_t Signature;
  uint16_t ThisPart;
  uint16_t DirectoryPart;
  uint16_t EntriesOnThisPart;
  uint16_t TotalEntries;
  uint32_t DirectorySize;
  int32_t DirectoryOffset;
  uint16_t CommentLength;
  int32_t CommentPosition;  // file offset of the first comment byte
  bool HeaderChangesPending;

 private:
  std::optional<std::string> commentText_;
};

}  // namespace datamend
