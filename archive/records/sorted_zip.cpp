/*
 * Compare gives TSortedZip its orderings. It casts both keys to entries and picks a rule by sort
 * mode: case-folded text for the name modes, converted dates, sizes, and the PercentOf rate. In
 * ByNone it uses the part, then the local-header offset.
 */
#include "records/sorted_zip.h"

#include <algorithm>

#include "lib/dos_date_time.h"
#include "lib/number_helpers.h"
#include "support/ascii_text.h"

namespace datamend {
namespace {

double dateValue(const TZipHeaderInfo& e) {
  // A date the calendar rejects (day 30 of February) counts as the oldest.
  return DosDateTimeToDateTime(e.DateTime).value_or(0.0);
}

int32_t rate(const TZipHeaderInfo& e) {
  return PercentOf(e.UncompressedSize, e.CompressedSize);
}

}  // namespace

int32_t CompareText(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // The difference of the folded bytes as unsigned values. For example, "a" against "B" gives
    // 'A' - 'B' = -1.
    const int d = static_cast<unsigned char>(UpperAscii(a[i])) - static_cast<unsigned char>(UpperAscii(b[i]));
    if (d != 0) return d;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int32_t TSortedZip::Compare(const TObject* key1, const TObject* key2) const {
  const auto& a = *static_cast<const TZipHeaderInfo*>(key1);
  const auto& b = *static_cast<const TZipHeaderInfo*>(key2);
  switch (sortMode_) {
    case TZipSortMode::ByName:
      return CompareText(a.FullName(), b.FullName());
    case TZipSortMode::ByFileName:
      return CompareText(a.FileName(), b.FileName());
    case TZipSortMode::ByDirectoryName:
      return CompareText(a.Directory(), b.Directory());
    case TZipSortMode::ByDate:
      // It returns -1 unless b is strictly newer, so a newer a sorts first and equal dates also
      // give -1.
      return dateValue(b) > dateValue(a) ? 1 : -1;
    case TZipSortMode::ByCompressedSize:
      // Both values are widened to 64 bits, so the difference of two int32 values cannot overflow.
      return int64_t{b.CompressedSize} - a.CompressedSize > 0 ? 1 : -1;
    case TZipSortMode::ByUnCompressedSize:
      return int64_t{b.UncompressedSize} - a.UncompressedSize > 0 ? 1 : -1;
    case TZipSortMode::ByRate: {
      const int64_t d = int64_t{rate(b)} - rate(a);  // only the sign matters
      return d > 0 ? 1 : (d < 0 ? -1 : 0);
    }
    case TZipSortMode::ByNone:
      // Both uint16 values are widened to int32, so their difference always fits.
      if (a.StartPart != b.StartPart) return int32_t{a.StartPart} - int32_t{b.StartPart};
      if (a.LocalHeaderOffset < b.LocalHeaderOffset) return -1;
      return a.LocalHeaderOffset == b.LocalHeaderOffset ? 0 : 1;
  }
  return 0;
}

}  // namespace datamend
