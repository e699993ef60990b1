/*
 * Turns the parent's command line into start options. SplitCommandLine breaks the text into
 * arguments, and ReadSwitches sorts them into StartOptions, using ReadInteger for the window
 * handles given with "-m:" and "-w:". JoinArguments rebuilds one line from argv so it can be split
 * again the same way. Case is compared for ASCII letters only, whatever the locale.
 */
#include "app/command_line.h"

#include <limits>

namespace panehost::app {

namespace {

// Characters up to this code separate arguments.
constexpr unsigned char kLastSeparator = 32;
// Every switch with a value starts with this many characters, e.g. "-o:".
constexpr std::size_t kPrefixLength = 3;

// Bytes are compared unsigned, so GBK or UTF-8 bytes above 127 stay inside arguments instead of
// separating them.
bool IsSeparator(char c) {
  return static_cast<unsigned char>(c) <= kLastSeparator;
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) {
      return false;
    }
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  c = LowerAscii(c);
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> args;
  std::size_t pos = 0;
  // Past the end this gives '\0', so looking two characters ahead for "" never reads out of range.
  const auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
  for (;;) {
    for (;;) {
      while (pos < text.size() && IsSeparator(text[pos])) {
        ++pos;
      }
      // A pair of quotes before an argument is skipped along with the blanks around it, so `a ""
      // b` gives only "a" and "b", and no empty argument is ever produced.
      if (at(pos) == '"' && at(pos + 1) == '"') {
        pos += 2;
      } else {
        break;
      }
    }
    if (pos >= text.size()) {
      return args;
    }
    std::string arg;
    while (pos < text.size() && !IsSeparator(text[pos])) {
      // A quote opens a stretch that keeps its blanks. An unclosed quote runs to the end of the
      // text, so `x"a b` gives the single argument "xa b".
      if (text[pos] == '"') {
        ++pos;
        while (pos < text.size() && text[pos] != '"') {
          arg += text[pos++];
        }
        if (pos < text.size()) {
          ++pos;
        }
      } else {
        arg += text[pos++];
      }
    }
    args.push_back(std::move(arg));
  }
}

std::string JoinArguments(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) {
      line += ' ';
    }
    line += argv[i];
  }
  return line;
}

std::int32_t ReadInteger(std::string_view text) {
  std::size_t pos = 0;
  // Only blanks are skipped, not tabs. Trailing blanks fail the digit check below and give 0.
  while (pos < text.size() && text[pos] == ' ') {
    ++pos;
  }
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
    negative = text[pos] == '-';
    ++pos;
  }
  bool hex = false;
  if (pos < text.size() && text[pos] == '$') {
    hex = true;
    ++pos;
  } else if (pos + 1 < text.size() && text[pos] == '0' && LowerAscii(text[pos + 1]) == 'x') {
    hex = true;
    pos += 2;
  } else if (pos < text.size() && LowerAscii(text[pos]) == 'x') {
    hex = true;
    ++pos;
  }
  // A sign or prefix with nothing after it, such as "-" or "0x", gives 0.
  if (pos >= text.size()) {
    return 0;
  }
  // Hexadecimal fills all 32 bits (so "$FFFFFFFF" is -1); decimal must fit
  // the signed range.
  constexpr std::uint64_t kHexLimit = std::numeric_limits<std::uint32_t>::max();
  constexpr std::uint64_t kDecimalLimit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
  std::uint64_t value = 0;
  for (; pos < text.size(); ++pos) {
    const int digit =
        hex ? HexDigit(text[pos]) : (text[pos] >= '0' && text[pos] <= '9' ? text[pos] - '0' : -1);
    if (digit < 0) {
      return 0;
    }
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    // The check runs after every digit, so value never passes 2^32 - 1 before the next multiply
    // and stays far below 2^64.
    if (value > (hex ? kHexLimit : kDecimalLimit)) {
      return 0;
    }
  }
  if (hex) {
    const auto bits = static_cast<std::uint32_t>(value);
    const auto result = static_cast<std::int32_t>(bits);
    // Negating the unsigned bits wraps around, so "-$1" gives -1 and "-$FFFFFFFF" gives 1.
    return negative ? static_cast<std::int32_t>(0u - bits) : result;
  }
  // 2147483648 passes the limit check only so that it can be negated into INT32_MIN. Without a
  // minus sign it does not fit and gives 0.
  if (!negative && value == kDecimalLimit) {
    return 0;
  }
  return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value))
                  : static_cast<std::int32_t>(value);
}

StartOptions ReadSwitches(const std::vector<std::string>& args) {
  StartOptions options;
  for (const auto& arg : args) {
    const std::string_view view(arg);
    if (EqualsIgnoringAsciiCase(view, "-debug") || EqualsIgnoringAsciiCase(view, "/debug")) {
      options.debug = true;
      continue;
    }
    // A shorter argument cannot carry a prefix. "-o:" on its own has the full length and sets an
    // empty start page.
    if (view.size() < kPrefixLength) {
      continue;
    }
    // Unknown prefixes and plain arguments are ignored. A later switch of the same kind replaces
    // an earlier one, except "-u:", which collects every value.
    const std::string_view prefix = view.substr(0, kPrefixLength);
    const std::string value(view.substr(kPrefixLength));
    if (EqualsIgnoringAsciiCase(prefix, "-u:")) {
      options.packs.push_back(value);
    } else if (EqualsIgnoringAsciiCase(prefix, "-o:")) {
      options.startPage = value;
    } else if (EqualsIgnoringAsciiCase(prefix, "-m:")) {
      options.messageHandle = ReadInteger(value);
    } else if (EqualsIgnoringAsciiCase(prefix, "-w:")) {
      options.parentHandle = ReadInteger(value);
    }
  }
  return options;
}

}  // namespace panehost::app
