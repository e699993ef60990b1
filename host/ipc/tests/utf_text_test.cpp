/*
 * Tests the UTF-8 and UTF-16 conversions: round trips of well-formed text, U+FFFD for each
 * malformed form, and that decoding in parts into limited room rebuilds the whole conversion.
 */
#include "ipc/utf_text.h"

#include <gtest/gtest.h>

namespace panehost::ipc {
namespace {

TEST(UtfText, WellFormedTextRoundTrips) {
  // The last case gives its length, 6, so the NUL inside stays in the text instead of ending it.
  const std::u16string cases[] = {u"", u"plain", u"工程造价", u"a\U0001F600b", std::u16string(u"nul\0in", 6)};
  for (const auto& text : cases) EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
}

TEST(UtfText, MalformedInputBecomesReplacementCharacter) {
  struct Case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
  };
  // A failed sequence consumes only one byte, so each of its leftover continuation bytes also
  // becomes U+FFFD: three for the encoded surrogate, two for the truncated one.
  const Case cases[] = {
      {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
      {"truncated sequence at end", "a\xE4\xB8", u"a\uFFFD\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.what;

  // A lone surrogate of either kind becomes U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(Utf16ToUtf8(u"x\xD800y"), "x\xEF\xBF\xBDy");
  EXPECT_EQ(Utf16ToUtf8(u"\xDC00"), "\xEF\xBF\xBD");
}

// The conversion a part at a time gives what the whole one gives, whatever
// the room, and never splits a surrogate pair between parts.
TEST(UtfText, ConversionInPartsMatchesTheWhole) {
  const std::string texts[] = {"", "plain", "\xE5\xB7\xA5\xE7\xA8\x8B",
                               "a\xF0\x9F\x98\x80"
                               "b\xF0\x9F\x98\x80",
                               "bad\x80\xC0\xAF\xED\xA0\x80"
                               " bytes"};
  for (const auto& utf8 : texts) {
    const std::u16string whole = Utf8ToUtf16(utf8);
    EXPECT_EQ(Utf16LengthOfUtf8(utf8), whole.size()) << utf8;
    for (const size_t room : {size_t{1}, size_t{2}, size_t{3}, size_t{64}}) {
      std::u16string parts;
      char16_t buffer[64];
      size_t pos = 0;
      while (pos < utf8.size()) {
        // Each call moves pos past the characters it wrote, so the next call resumes there.
        const size_t written = Utf8ToUtf16Part(utf8, pos, buffer, room);
        if (written == 0) break;  // a pair that cannot fit one unit of room
        parts.append(buffer, written);
      }
      if (room >= 2) {
        EXPECT_EQ(parts, whole) << utf8 << " in parts of " << room;
      } else {
        // With one unit of room a surrogate pair never fits, so only the text before the first
        // pair comes out.
        EXPECT_EQ(parts, whole.substr(0, parts.size())) << utf8 << " in parts of 1";
      }
    }
  }
}

}  // namespace
}  // namespace panehost::ipc
