/*
 * Converts FieldValue variants between the forms a field can be read as and the form a field of a
 * given type stores. Each ValueAs function is a visitor over the variant and throws
 * EDatabaseError, quoting the field name and value capped, when a value cannot be represented.
 * ConvertForField picks the storage kind from the type and calls the matching ValueAs function,
 * then range-checks integers and cuts fixed-width text. Dates and times are doubles counting days,
 * with the time of day as the fraction, formatted and parsed through a day-number calendar
 * conversion.
 */
#include "table/field_value.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "common/errors.h"
#include "common/gbk_text.h"

namespace projectdb {
namespace {

constexpr int kFloatTextDigits = 15;            // significant digits of a float's text form
constexpr int64_t kDaysFrom1899To1970 = 25569;  // day number of 1 January 1970
constexpr double kMillisecondsPerDay = 86400000.0;
constexpr int kCurrencyDecimals = 4;

// Most bytes of a value or a field name that a conversion error quotes:
// both may come from a file, and a message is no copy of its content.
constexpr size_t kQuotedBytes = 64;

// `text` cut to kQuotedBytes, never through a double-byte character, with
// "..." where it was cut.
std::string Capped(std::string_view text) {
  // Text of exactly 64 bytes is quoted whole; longer text gets at most 64 bytes plus three dots.
  if (text.size() <= kQuotedBytes) return std::string(text);
  return std::string(text.substr(0, GbkPrefixLength(text, kQuotedBytes))) + "...";
}

[[noreturn]] void ConversionError(const std::string& fieldName, const std::string& what) {
  throw EDatabaseError(what + " for field '" + Capped(fieldName) + "'");
}

// "'<value>' is not a valid <kind> value", the value capped.
[[noreturn]] void NotAValid(const std::string& fieldName, std::string_view value, const char* kind) {
  ConversionError(fieldName, "'" + Capped(value) + "' is not a valid " + kind + " value");
}

// 2^63 as a double: the first value that no longer fits in int64_t.
constexpr double kInt64Limit = 9223372036854775808.0;

struct IntRange {
  int64_t min;
  int64_t max;
};

// Any type not listed, ftLargeint among them, gets the full int64_t range, which no int64_t value
// fails.
IntRange RangeOf(TFieldType type) {
  switch (type) {
    case TFieldType::ftSmallint:
      return {std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()};
    case TFieldType::ftWord:
      return {0, std::numeric_limits<uint16_t>::max()};
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc:
      return {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
    default:
      return {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  }
}

bool ParseInteger(const std::string& text, int64_t& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // strtoll skips leading whitespace, so " 12" parses. The end check refuses trailing text such as
  // "12 " or "12abc", and errno catches values past the int64 range.
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  out = value;
  return true;
}

bool ParseFloat(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // A text counts as a number only when strtod consumes every character: "12:30:00" stops at the
  // colon and is left to the date and time patterns.
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return false;
  out = value;
  return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Counting years from March puts any leap day last in the year, so January and February belong
  // to the previous such year. For (1970, 1, 1): y becomes 1969, era 4, yoe 369, doy 306 and doe
  // 135080, and 4*146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Floor division for negative day numbers keeps doe in 0..146096, the days of one 400-year
  // cycle.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

std::string DateTimeText(double value, TFieldType type) {
  // Non-finite or huge values skip calendar arithmetic and print as plain numbers.
  if (!std::isfinite(value) || std::fabs(value) > 1e9) return std::to_string(value);
  double whole = std::trunc(value);
  // The time comes from the magnitude of the fraction. 1.5 gives day 1 and 43200000 ms, printed
  // 12:00:00; -1.25 gives day -1 and 21600000 ms, printed 06:00:00.
  auto ms = static_cast<int64_t>(std::llround(std::fabs(value - whole) * kMillisecondsPerDay));
  // A fraction that rounds up to a whole day moves the day one step away from zero and resets the
  // time to 00:00:00.
  if (ms >= static_cast<int64_t>(kMillisecondsPerDay)) {
    ms = 0;
    whole += value < 0 ? -1 : 1;
  }
  int64_t y = 0;
  unsigned m = 0;
  unsigned d = 0;
  CivilFromDays(static_cast<int64_t>(whole) - kDaysFrom1899To1970, y, m, d);
  const auto seconds = ms / 1000;
  char date[32];
  char time[16];
  std::snprintf(date, sizeof date, "%04" PRId64 "-%02u-%02u", y, m, d);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  if (type == TFieldType::ftDate) return date;
  if (type == TFieldType::ftTime) return time;
  // A date-time value with no time part prints the date alone.
  if (ms == 0) return date;
  return std::string(date) + " " + time;
}

// "yyyy-mm-dd", "hh:nn:ss", "yyyy-mm-dd hh:nn:ss" or a plain number.
bool ParseDateTime(const std::string& text, double& out) {
  // Numbers are tried first, so "45000" or "0.5" is taken as a raw day value.
  if (ParseFloat(text, out)) return true;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
  // %n records how many characters matched; requiring it to equal the text size refuses any
  // trailing text.
  if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d%n", &y, &mo, &d, &h, &mi, &s, &used) == 6 &&
      static_cast<size_t>(used) == text.size()) {
  } else if (std::sscanf(text.c_str(), "%d-%d-%d%n", &y, &mo, &d, &used) == 3 &&
             static_cast<size_t>(used) == text.size()) {
    h = mi = s = 0;
  } else if (std::sscanf(text.c_str(), "%d:%d:%d%n", &h, &mi, &s, &used) == 3 &&
             static_cast<size_t>(used) == text.size()) {
    // A time alone yields only the fraction of a day, for example 06:00:00 gives 0.25.
    out = (h * 3600.0 + mi * 60.0 + s) * 1000.0 / kMillisecondsPerDay;
    return h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 60;
  } else {
    return false;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
    return false;
  const double days = static_cast<double>(
      DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) + kDaysFrom1899To1970);
  const double fraction = (h * 3600.0 + mi * 60.0 + s) * 1000.0 / kMillisecondsPerDay;
  // For days below zero the fraction is subtracted, matching DateTimeText, which reads the time
  // from the fraction's magnitude.
  out = days < 0 ? days - fraction : days + fraction;
  return true;
}

std::string CurrencyText(Currency value) {
  const bool negative = value.units < 0;
  // Negating in unsigned arithmetic keeps the most negative units value from overflowing.
  const uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(value.units) : static_cast<uint64_t>(value.units);
  std::string text = std::to_string(magnitude / Currency::kUnitsPerWhole);
  uint64_t fraction = magnitude % Currency::kUnitsPerWhole;
  if (fraction != 0) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%0*u", kCurrencyDecimals, static_cast<unsigned>(fraction));
    std::string tail(digits);
    while (tail.back() == '0') tail.pop_back();
    text += "." + tail;
  }
  return negative ? "-" + text : text;
}

bool CurrencyFromFloat(double amount, Currency& out) {
  int64_t units = 0;
  if (!RoundToInt64(amount * static_cast<double>(Currency::kUnitsPerWhole), units)) return false;
  out.units = units;
  return true;
}

}  // namespace

bool RoundToInt64(double value, int64_t& out) {
  if (!std::isfinite(value)) return false;
  // Ties go to even: 2.5 becomes 2 and 3.5 becomes 4.
  const double rounded = std::nearbyint(value);  // the default mode rounds ties to even
  // 2^63 itself is refused, while -2^63 is exactly the minimum of int64_t and passes.
  if (rounded < -kInt64Limit || rounded >= kInt64Limit) return false;
  out = static_cast<int64_t>(rounded);
  return true;
}

int64_t ValueAsInteger(const FieldValue& value, const std::string& fieldName) {
  struct Visitor {
    const std::string& name;
    int64_t operator()(std::monostate) const { return 0; }
    int64_t operator()(bool v) const { return v ? 1 : 0; }
    int64_t operator()(int64_t v) const { return v; }
    int64_t operator()(double v) const {
      int64_t out = 0;
      if (!RoundToInt64(v, out)) ConversionError(name, "Float value out of integer range");
      return out;
    }
    int64_t operator()(Currency v) const {
      // Currency goes through the float path, so it rounds like a double.
      return (*this)(static_cast<double>(v.units) / Currency::kUnitsPerWhole);
    }
    int64_t operator()(const std::string& v) const {
      int64_t out = 0;
      if (ParseInteger(v, out)) return out;
      // NotAValid never returns, so no return statement follows.
      NotAValid(name, v, "integer");
    }
  };
  return std::visit(Visitor{fieldName}, value);
}

double ValueAsFloat(const FieldValue& value, const std::string& fieldName) {
  struct Visitor {
    const std::string& name;
    double operator()(std::monostate) const { return 0.0; }
    double operator()(bool v) const { return v ? 1.0 : 0.0; }
    double operator()(int64_t v) const { return static_cast<double>(v); }
    double operator()(double v) const { return v; }
    double operator()(Currency v) const { return static_cast<double>(v.units) / Currency::kUnitsPerWhole; }
    double operator()(const std::string& v) const {
      double out = 0;
      // Strings accept plain numbers as well as the date and time forms that ParseDateTime reads.
      if (ParseDateTime(v, out)) return out;
      NotAValid(name, v, "floating point");
    }
  };
  return std::visit(Visitor{fieldName}, value);
}

bool ValueAsBoolean(const FieldValue& value, const std::string& fieldName) {
  struct Visitor {
    const std::string& name;
    bool operator()(std::monostate) const { return false; }
    bool operator()(bool v) const { return v; }
    bool operator()(int64_t v) const { return v != 0; }
    bool operator()(double v) const { return v != 0.0; }
    bool operator()(Currency v) const { return v.units != 0; }
    bool operator()(const std::string& v) const {
      // Only text whose GbkUpperCase form is exactly TRUE or FALSE is accepted.
      const std::string upper = GbkUpperCase(v);
      if (upper == "TRUE") return true;
      if (upper == "FALSE") return false;
      NotAValid(name, v, "boolean");
    }
  };
  return std::visit(Visitor{fieldName}, value);
}

Currency ValueAsCurrency(const FieldValue& value, const std::string& fieldName) {
  if (const auto* c = std::get_if<Currency>(&value)) return *c;
  if (const auto* i = std::get_if<int64_t>(&value)) {
    // The bound is checked before multiplying, so the product cannot overflow int64_t.
    if (*i > std::numeric_limits<int64_t>::max() / Currency::kUnitsPerWhole ||
        *i < std::numeric_limits<int64_t>::min() / Currency::kUnitsPerWhole) {
      ConversionError(fieldName, "Value out of currency range");
    }
    return Currency{*i * Currency::kUnitsPerWhole};
  }
  // Every other alternative, text included, goes through ValueAsFloat and is rounded to whole
  // units.
  Currency out;
  if (!CurrencyFromFloat(ValueAsFloat(value, fieldName), out))
    ConversionError(fieldName, "Value out of currency range");
  return out;
}

std::string ValueAsText(const FieldValue& value, TFieldType type) {
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* b = std::get_if<bool>(&value)) return *b ? "True" : "False";
  if (const auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  if (const auto* c = std::get_if<Currency>(&value)) return CurrencyText(*c);
  if (const auto* d = std::get_if<double>(&value)) {
    // Doubles of date and time fields print as dates and times. Other doubles print with 15
    // significant digits in %g form, so 0.1 shows as 0.1.
    if (StorageKindOf(type) == TStorageKind::DateTime) return DateTimeText(*d, type);
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", kFloatTextDigits, *d);
    return text;
  }
  // The null alternative gives empty text.
  return std::string();
}

FieldValue ConvertForField(TFieldType type, int32_t size, const std::string& fieldName,
                           const FieldValue& value) {
  // A null value passes through unchanged for every type.
  if (IsNullValue(value)) return value;
  switch (StorageKindOf(type)) {
    case TStorageKind::Integer: {
      if (std::holds_alternative<bool>(value)) ConversionError(fieldName, "Boolean value not accepted");
      int64_t v = 0;
      // Text that is not a plain integer is parsed as a float and rounded, so "3.7" stores 4 and
      // "2.5" stores 2. Date text therefore also gives a day number.
      if (const auto* s = std::get_if<std::string>(&value); s != nullptr && !ParseInteger(*s, v)) {
        v = ValueAsInteger(FieldValue(ValueAsFloat(value, fieldName)), fieldName);
      } else {
        v = ValueAsInteger(value, fieldName);
      }
      const IntRange range = RangeOf(type);
      // For example, 70000 for an ftWord field throws "Value 70000 out of range".
      if (v < range.min || v > range.max)
        ConversionError(fieldName, "Value " + std::to_string(v) + " out of range");
      return v;
    }
    case TStorageKind::Boolean:
      // Only bool or text is accepted; 1 or 1.0 is refused.
      if (!std::holds_alternative<bool>(value) && !std::holds_alternative<std::string>(value)) {
        ConversionError(fieldName, "Only Boolean values accepted");
      }
      return ValueAsBoolean(value, fieldName);
    case TStorageKind::Float:
    case TStorageKind::DateTime:
      if (std::holds_alternative<bool>(value)) ConversionError(fieldName, "Boolean value not accepted");
      return ValueAsFloat(value, fieldName);
    case TStorageKind::Currency:
      if (std::holds_alternative<bool>(value)) ConversionError(fieldName, "Boolean value not accepted");
      return ValueAsCurrency(value, fieldName);
    case TStorageKind::Text: {
      std::string text = ValueAsText(value, type);
      // Fixed-width text fields hold at most Size bytes, cut before a
      // double-byte character rather than through it.
      if ((type == TFieldType::ftString || type == TFieldType::ftFixedChar) && size > 0) {
        text.resize(GbkPrefixLength(text, static_cast<size_t>(size)));
      }
      return text;
    }
  }
  return value;
}

}  // namespace projectdb
