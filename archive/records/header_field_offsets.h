// Field offsets inside the local header and the central record, for the
// record readers and writers and for code that patches a record in place.
#pragma once

#include <cstddef>

namespace datamend::header_fields {

// Fields shared by the local header and the central record.
constexpr size_t kOffDateTime = 0;
constexpr size_t kOffUncompressed = 4;
constexpr size_t kOffFlags = 8;
constexpr size_t kOffCompressed = 10;
constexpr size_t kOffSignature = 14;
constexpr size_t kOffVersionNeeded = 18;
constexpr size_t kOffCrc = 20;
constexpr size_t kOffMethod = 24;
constexpr size_t kOffNameLength = 26;
constexpr size_t kOffExtraLength = 28;
// Fields of the central record only.
constexpr size_t kOffVersionMadeBy = 30;
constexpr size_t kOffCommentLength = 32;
constexpr size_t kOffStartPart = 34;
constexpr size_t kOffInternal = 36;
constexpr size_t kOffExternal = 38;
constexpr size_t kOffLocalOffset = 42;

}  // namespace datamend::header_fields
