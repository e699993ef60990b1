// DOS date-times (time in the low 16 bits, date in the high 16 bits) and the
// date-time values (days since 30 December 1899, fraction = time of day)
// they convert to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace datamend {

using TDateTime = double;

// Clamps each part into its range (hour 23, minute 59, second 58, year 2099,
// month 1..12, day >= 1); an in-range value comes back bit for bit.
uint32_t ClampDosDateTime(uint32_t dosDateTime);

// None when a part is out of range or the day lies beyond its month.
std::optional<TDateTime> DosDateTimeToDateTime(uint32_t dosDateTime);
// 0 for a moment outside the years 1980 to 2107.
uint32_t DateTimeToDosDateTime(TDateTime value);

// The local time now, as a date-time.
TDateTime NowDateTime();

// A file's last-write time in DOS form; -1 (all bits set) when the file
// cannot be found.
int32_t FileAge(const std::string& fileName);
// FileAge through ClampDosDateTime as a date-time; never raises (a date
// that does not convert gives the time now).
TDateTime FileDateTime(const std::string& fileName);

}  // namespace datamend
