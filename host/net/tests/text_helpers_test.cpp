/*
 * Checks text helpers against fixed cases: MD5 digests of known inputs, SameHashText's folding of
 * ASCII letters only, AnsiToUtf8 turning GBK bytes into UTF-8 with "?" for bytes it cannot decode,
 * and the cache folder DefaultCachePath derives from $TMPDIR, with CookieFileIn joining the cookie
 * file to it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "net/ansi_text.h"
#include "net/cache_path.h"
#include "net/md5_hex.h"

namespace net {
namespace {

// Copies the text's bytes into the byte vector that Md5Hex and AnsiToUtf8 take.
std::vector<std::uint8_t> Bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(Md5Hex, GivesLowerCaseDigestsOfKnownInputs) {
  struct Case {
    const char* input;
    const char* md5;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "9098b617171e5464c43a69093fed6963"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
  };
  for (const Case& c : cases) EXPECT_EQ(Md5Hex(Bytes(c.input)), c.md5) << c.input;
}

TEST(SameHashText, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(SameHashText("900150983CD24FB0D6963F7D28E17F72", "9098b617171e5464c43a69093fed6963"));
  EXPECT_TRUE(SameHashText("", ""));
  // One digit short fails, even though every character that is there matches.
  EXPECT_FALSE(SameHashText("900150983cd24fb0d6963f7d28e17f7", "9098b617171e5464c43a69093fed6963"));
  EXPECT_FALSE(SameHashText("a", "b"));
  EXPECT_FALSE(SameHashText("\xC3\xA4", "\xC3\x84"));  // non-ASCII letters stay apart
}

TEST(AnsiToUtf8, DecodesGbkAndReplacesBadBytes) {
  // "中文" in GBK, then ASCII
  const std::vector<std::uint8_t> gbk{0xD6, 0xD0, 0xCE, 0xC4, 'o', 'k'};
  EXPECT_EQ(AnsiToUtf8(gbk), "\xE4\xB8\xAD\xE6\x96\x87ok");
  EXPECT_EQ(AnsiToUtf8({}), "");
  // A lead byte with nothing after it at the end is cut off.
  const std::vector<std::uint8_t> cut{'a', 0xD6};
  // The lone lead byte at the end comes out as a single "?" after the "a".
  EXPECT_EQ(AnsiToUtf8(cut), "a?");
  const std::vector<std::uint8_t> bad{0xFF, 'x'};
  // A byte that starts no character becomes one "?" and decoding goes on with the next byte.
  EXPECT_EQ(AnsiToUtf8(bad), "?x");
}

TEST(DefaultCachePath, IsCefUnderTheTemporaryFolder) {
  // The value is copied into keep at once, because a later setenv may overwrite the string that
  // getenv returned.
  const char* saved = std::getenv("TMPDIR");
  const std::string keep = saved ? saved : "";
  struct Case {
    const char* tmpdir;  // null = unset
    const char* expected;
  };
  // The temporary folder's one rule: a $TMPDIR that cannot be used gives /tmp.
  const std::string tooLong = "/" + std::string(300, 'l');
  // A trailing "/" is not doubled; a relative path, a missing folder and an over-long path all
  // fall back to /tmp.
  const Case cases[] = {
      {"/var/tmp", "/var/tmp/cef/"},  {"/var/tmp/", "/var/tmp/cef/"},
      {nullptr, "/tmp/cef/"},         {"", "/tmp/cef/"},
      {"var/tmp", "/tmp/cef/"},       {"/no/such/folder", "/tmp/cef/"},
      {tooLong.c_str(), "/tmp/cef/"},
  };
  for (const Case& c : cases) {
    if (c.tmpdir)
      setenv("TMPDIR", c.tmpdir, 1);
    else
      unsetenv("TMPDIR");
    EXPECT_EQ(DefaultCachePath(), c.expected);
  }
  // Puts $TMPDIR back as it was, so later tests in the process see the caller's environment.
  if (saved)
    setenv("TMPDIR", keep.c_str(), 1);
  else
    unsetenv("TMPDIR");
  // CookieFileIn adds the "/" only when the folder lacks one.
  EXPECT_EQ(CookieFileIn("/x/cef/"), "/x/cef/cookies.txt");
  EXPECT_EQ(CookieFileIn("/x/cef"), "/x/cef/cookies.txt");
}

}  // namespace
}  // namespace net
