#pragma once
// JSON as page commands use it: a lenient reader, the member conversions
// the commands rely on, and a compact writer with the fixed escaping the
// pages decode.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace panehost::bridge {

// Members keep the page's order, so an answer lists them as they came.
using Json = nlohmann::ordered_json;

// Arrays and objects nested deeper than this are not read as JSON.
inline constexpr size_t kMaxJsonDepth = 256;

// Parses the first complete JSON value of `text`; whatever follows it is
// ignored. nullopt when no value can be read, and when that value nests
// deeper than kMaxJsonDepth.
std::optional<Json> ParseJsonLenient(std::string_view text);

// A member read as text: a string's own value, the compact JSON text of any
// other value, empty when absent (or when `object` is no object).
std::string MemberText(const Json& object, std::string_view name);
// A member read as an integer: a number (a fraction rounded to the nearest
// integer, halves to even), 1/0 for true/false, a string holding a whole
// decimal integer, else 0.
int64_t MemberInteger(const Json& object, std::string_view name);
// A member read as a boolean: false when absent, null, false, 0 or "";
// true otherwise.
bool MemberBoolean(const Json& object, std::string_view name);

// Compact JSON: no blanks; inside strings '"', '\\' and '/' get a
// backslash, \b \t \n \f \r stand for themselves, and every other UTF-16
// unit below 32 or above 127 is written as \u and four lower-case hex
// digits. Nesting of any depth is written without recursion.
std::string WriteCompactJson(const Json& value);

}  // namespace panehost::bridge
