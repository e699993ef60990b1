#include "lib/dos_date_time.h"

#include <sys/stat.h>

#include <cmath>
#include <ctime>

#include "support/system_calls.h"

namespace datamend {
namespace {

// DOS field layout.
constexpr int kDosYearBase = 1980;
constexpr int kMaxYear = 2099;  // the last year the archive format keeps
constexpr int kMaxDosYearField = 127;
constexpr int kSecondsPerDay = 86400;
constexpr int kMinutesPerHour = 60;
constexpr int kSecondsPerMinute = 60;
// Days from 1 January 1970 to the date-time epoch, 30 December 1899.
constexpr int64_t kUnixEpochInDateTime = 25569;

struct DosParts {
  int year, month, day, hour, minute, second;
};

DosParts split(uint32_t v) {
  const uint32_t time = v & 0xFFFFu;
  const uint32_t date = v >> 16;
  return DosParts{kDosYearBase + static_cast<int>(date >> 9),
                  static_cast<int>((date >> 5) & 0x0F),
                  static_cast<int>(date & 0x1F),
                  static_cast<int>(time >> 11),
                  static_cast<int>((time >> 5) & 0x3F),
                  static_cast<int>(time & 0x1F) * 2};
}

uint32_t pack(const DosParts& p) {
  const uint32_t date = (static_cast<uint32_t>(p.year - kDosYearBase) << 9) |
                        (static_cast<uint32_t>(p.month) << 5) | static_cast<uint32_t>(p.day);
  const uint32_t time = (static_cast<uint32_t>(p.hour) << 11) | (static_cast<uint32_t>(p.minute) << 5) |
                        static_cast<uint32_t>(p.second / 2);
  return (date << 16) | time;
}

bool isLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Days since 1 January 1970 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The civil date and time of day of `seconds` since 1 January 1970, in
// whatever zone they are counted.
DosParts civilFromSeconds(int64_t seconds) {
  int64_t days = seconds / kSecondsPerDay;
  int64_t rest = seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  const int secondOfDay = static_cast<int>(rest);
  return DosParts{year,
                  month,
                  day,
                  secondOfDay / (kMinutesPerHour * kSecondsPerMinute),
                  secondOfDay / kSecondsPerMinute % kMinutesPerHour,
                  secondOfDay % kSecondsPerMinute};
}

TDateTime fromParts(const DosParts& p) {
  const int64_t days = daysFromCivil(p.year, p.month, p.day) + kUnixEpochInDateTime;
  const int seconds = (p.hour * kMinutesPerHour + p.minute) * kSecondsPerMinute + p.second;
  return static_cast<double>(days) + static_cast<double>(seconds) / kSecondsPerDay;
}

uint32_t dosFromParts(const DosParts& p) {
  if (p.year < kDosYearBase || p.year > kDosYearBase + kMaxDosYearField) return 0;
  return pack(p);
}

// The local zone's offset from UTC, in seconds, as it stood when the
// library was loaded. Local times are worked out from it by arithmetic
// rather than through the C library's time-zone functions, which take a
// lock that a child forked while an upgrade's thread held it would find
// held for ever. (A change to or from daylight-saving time while the
// process runs moves the times it stamps by that change.)
const int64_t localOffsetSeconds = [] {
  const time_t now = std::time(nullptr);
  std::tm t{};
  return localtime_r(&now, &t) == nullptr ? int64_t{0} : static_cast<int64_t>(t.tm_gmtoff);
}();

}  // namespace

uint32_t ClampDosDateTime(uint32_t v) {
  DosParts p = split(v);
  bool changed = false;
  auto clampAbove = [&changed](int& field, int limit) {
    if (field > limit) {
      field = limit;
      changed = true;
    }
  };
  clampAbove(p.hour, 23);
  clampAbove(p.minute, 59);
  clampAbove(p.second, 58);  // 59 cannot be stored in the 2-second field
  clampAbove(p.year, kMaxYear);
  clampAbove(p.month, 12);
  if (p.month < 1) {
    p.month = 1;
    changed = true;
  }
  if (p.day < 1) {
    p.day = 1;
    changed = true;
  }
  return changed ? pack(p) : v;
}

std::optional<TDateTime> DosDateTimeToDateTime(uint32_t v) {
  const DosParts p = split(v);
  if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > daysInMonth(p.year, p.month) || p.hour > 23 ||
      p.minute > 59 || p.second > 59) {
    return std::nullopt;
  }
  const int64_t days = daysFromCivil(p.year, p.month, p.day) + kUnixEpochInDateTime;
  const int seconds = (p.hour * kMinutesPerHour + p.minute) * kSecondsPerMinute + p.second;
  return static_cast<double>(days) + static_cast<double>(seconds) / kSecondsPerDay;
}

uint32_t DateTimeToDosDateTime(TDateTime value) {
  // Round to whole seconds first so that a value made from a DOS time comes
  // back to the same DOS time.
  const double totalSeconds = std::round((value - kUnixEpochInDateTime) * kSecondsPerDay);
  // Beyond the years a DOS time keeps, whatever the value.
  constexpr double kFarSeconds = 1e13;
  if (!(std::fabs(totalSeconds) < kFarSeconds)) return 0;
  return dosFromParts(civilFromSeconds(static_cast<int64_t>(totalSeconds)));
}

TDateTime NowDateTime() {
  return fromParts(civilFromSeconds(static_cast<int64_t>(std::time(nullptr)) + localOffsetSeconds));
}

// A file's time through the C library, which knows the zone's rules for
// any moment (daylight-saving time then, not now): only for files packed
// from disk or extracted to it, never on an upgrade's thread.
int32_t FileAge(const std::string& fileName) {
  struct stat st {};
  if (sys::stat(fileName.c_str(), &st) != 0) return -1;
  std::tm t{};
  if (localtime_r(&st.st_mtime, &t) == nullptr) return -1;
  const int year = t.tm_year + 1900;
  if (year < kDosYearBase || year > kDosYearBase + kMaxDosYearField) return 0;
  return static_cast<int32_t>(pack(DosParts{year, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec}));
}

TDateTime FileDateTime(const std::string& fileName) {
  const uint32_t dos = ClampDosDateTime(static_cast<uint32_t>(FileAge(fileName)));
  const std::optional<TDateTime> value = DosDateTimeToDateTime(dos);
  return value ? *value : NowDateTime();
}

}  // namespace datamend
