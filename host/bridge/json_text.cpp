#include "bridge/json_text.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "ipc/utf_text.h"

namespace panehost::bridge {
namespace {

constexpr char16_t kFirstPrintable = 32;   // units below are escaped
constexpr char16_t kLastPlainAscii = 127;  // units above are escaped

const Json* FindMember(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(std::string(name));
  return it == object.end() ? nullptr : &*it;
}

// A whole decimal integer with an optional sign and nothing else.
std::optional<int64_t> ParseWholeInteger(const std::string& s) {
  if (s.empty()) return std::nullopt;
  size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  for (size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
  }
  try {
    size_t used = 0;
    const long long v = std::stoll(s, &used, 10);
    if (used != s.size()) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;  // out of range
  }
}

int64_t RoundToInteger(double d) {
  if (!std::isfinite(d)) return 0;
  const double r = std::nearbyint(d);
  // Doubles outside the 64-bit range have no integer reading.
  if (r < -9.2e18 || r > 9.2e18) return 0;
  return static_cast<int64_t>(r);
}

void AppendEscapedString(std::string& out, std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char16_t unit : ipc::Utf8ToUtf16(utf8)) {
    switch (unit) {
      case u'"':
        out += "\\\"";
        break;
      case u'\\':
        out += "\\\\";
        break;
      case u'/':
        out += "\\/";
        break;
      case u'\b':
        out += "\\b";
        break;
      case u'\t':
        out += "\\t";
        break;
      case u'\n':
        out += "\\n";
        break;
      case u'\f':
        out += "\\f";
        break;
      case u'\r':
        out += "\\r";
        break;
      default:
        if (unit < kFirstPrintable || unit > kLastPlainAscii) {
          out += "\\u";
          out.push_back(kHex[(unit >> 12) & 0xF]);
          out.push_back(kHex[(unit >> 8) & 0xF]);
          out.push_back(kHex[(unit >> 4) & 0xF]);
          out.push_back(kHex[unit & 0xF]);
        } else {
          out.push_back(static_cast<char>(unit));
        }
    }
  }
  out.push_back('"');
}

// Whether the text can begin a JSON value at all. Most page texts are plain
// text, and turning each of them away through the reader's exception costs
// more than the rest of their trip to the parent.
bool MayStartJsonValue(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos) return false;
  const unsigned char c = static_cast<unsigned char>(text[first]);
  constexpr unsigned char kByteOrderMarkLead = 0xEF;  // the reader skips a UTF-8 BOM
  return c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' ||
         c == 'n' || c == kByteOrderMarkLead;
}

// Whether the first value of the text nests no deeper than kMaxJsonDepth.
// Looks only as far as that value reaches (the reader ignores the rest), and
// counts brackets outside strings exactly as the reader will meet them.
bool NestingWithinLimit(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // skipped by the reader at the very start
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const size_t first = text.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos || (text[first] != '[' && text[first] != '{')) return true;
  size_t depth = 0;
  bool inString = false;
  for (size_t i = first; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return false;
    } else if (c == ']' || c == '}') {
      if (--depth == 0) return true;
    }
  }
  return true;
}

}  // namespace

std::optional<Json> ParseJsonLenient(std::string_view text) {
  // The tree's copy (which the ordered object makes when it grows) recurses
  // once per level, so a text nested deeper than a page or the parent ever
  // needs is turned away before a tree is built.
  if (!MayStartJsonValue(text) || !NestingWithinLimit(text)) return std::nullopt;
  // The stream form of the reader stops after the first complete value.
  std::istringstream in{std::string(text)};
  Json value;
  try {
    in >> value;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  return value;
}

std::string MemberText(const Json& object, std::string_view name) {
  const Json* member = FindMember(object, name);
  if (member == nullptr) return {};
  if (member->is_string()) return member->get<std::string>();
  return WriteCompactJson(*member);
}

int64_t MemberInteger(const Json& object, std::string_view name) {
  const Json* member = FindMember(object, name);
  if (member == nullptr) return 0;
  if (member->is_number_unsigned()) {
    const auto v = member->get<uint64_t>();
    return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(v);
  }
  if (member->is_number_integer()) return member->get<int64_t>();
  if (member->is_number_float()) return RoundToInteger(member->get<double>());
  if (member->is_boolean()) return member->get<bool>() ? 1 : 0;
  if (member->is_string()) return ParseWholeInteger(member->get<std::string>()).value_or(0);
  return 0;
}

bool MemberBoolean(const Json& object, std::string_view name) {
  const Json* member = FindMember(object, name);
  if (member == nullptr || member->is_null()) return false;
  if (member->is_boolean()) return member->get<bool>();
  if (member->is_number()) return member->get<double>() != 0.0;
  if (member->is_string()) return !member->get_ref<const std::string&>().empty();
  return true;
}

std::string WriteCompactJson(const Json& value) {
  // One frame per open array or object: the container and the index of
  // the next element to write.
  struct Frame {
    const Json* container;
    size_t next;
  };
  std::string out;
  std::vector<Frame> stack;

  auto writeValue = [&](const Json& v) {
    if (v.is_object()) {
      out.push_back('{');
      stack.push_back({&v, 0});
    } else if (v.is_array()) {
      out.push_back('[');
      stack.push_back({&v, 0});
    } else if (v.is_string()) {
      AppendEscapedString(out, v.get_ref<const std::string&>());
    } else {
      out += v.dump();  // numbers, booleans, null: no nesting to recurse into
    }
  };

  writeValue(value);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const Json& container = *frame.container;
    if (frame.next == container.size()) {
      out.push_back(container.is_object() ? '}' : ']');
      stack.pop_back();
      continue;
    }
    const size_t index = frame.next++;
    if (index > 0) out.push_back(',');
    if (container.is_object()) {
      const auto& members = container.get_ref<const Json::object_t&>();
      const auto& member = *(members.begin() + static_cast<std::ptrdiff_t>(index));
      AppendEscapedString(out, member.first);
      out.push_back(':');
      writeValue(member.second);  // may push a frame: `frame` is not used after this
    } else {
      writeValue(container[index]);
    }
  }
  return out;
}

}  // namespace panehost::bridge
