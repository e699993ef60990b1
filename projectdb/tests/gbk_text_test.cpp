// Conversions between GBK and the Unicode forms, and GBK-aware case folding.
#include "common/gbk_text.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace projectdb {
namespace {

// The system converter itself, for text it converts without a refusal;
// nullopt when it refuses any of it.
std::optional<std::string> SystemConversion(const char* to, const char* from, const std::string& text) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  char* at = out.data();
  size_t inLeft = text.size();
  size_t outLeft = out.size();
  const size_t rc = iconv(cd, &in, &inLeft, &at, &outLeft);
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1) || inLeft != 0) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

TEST(GbkText, ConvertsBothWays) {
  struct Case {
    std::string gbk;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"plain", "plain"},
      {"\xCA\xFD\xBE\xDD", "\xE6\x95\xB0\xE6\x8D\xAE"},      // 数据
      {"a\xB9\xA4\xB3\xCCz", "a\xE5\xB7\xA5\xE7\xA8\x8Bz"},  // a工程z
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
    EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk);
  }
}

// Every character of the code page, alone and all in one text, converts
// both ways as the system converter converts it.
TEST(GbkText, EveryCharacterConvertsAsTheSystemConverterDoes) {
  std::string allGbk;
  std::string allUtf8;
  std::string allBack;
  size_t characters = 0;
  for (unsigned lead = 0x80; lead <= 0xFF; ++lead) {
    for (unsigned trail = 0; trail <= (IsGbkLeadByte(static_cast<uint8_t>(lead)) ? 0xFFu : 0u); ++trail) {
      std::string gbk(1, static_cast<char>(lead));
      if (IsGbkLeadByte(static_cast<uint8_t>(lead))) gbk += static_cast<char>(trail);
      const auto utf8 = SystemConversion("UTF-8", kGbkCharset, gbk);
      if (!utf8) continue;
      const auto back = SystemConversion(kGbkCharset, "UTF-8", *utf8);
      ASSERT_TRUE(back) << std::hex << lead << " " << trail;
      ASSERT_EQ(GbkToUtf8(gbk), *utf8) << std::hex << lead << " " << trail;
      ASSERT_EQ(Utf8ToGbk(*utf8), *back) << std::hex << lead << " " << trail;
      allGbk += gbk + "a";
      allUtf8 += *utf8 + "a";
      allBack += *back + "a";
      ++characters;
    }
  }
  EXPECT_GT(characters, 20000u);  // the code page's characters were all there
  EXPECT_EQ(GbkToUtf8(allGbk), allUtf8);
  EXPECT_EQ(Utf8ToGbk(allUtf8), allBack);
  std::string reused = "left over from before";
  GbkToUtf8(allGbk, reused);
  EXPECT_EQ(reused, allUtf8);
}

// UTF-8 that is not in its shortest form, or a surrogate written as UTF-8,
// is no character: each takes the replacement, also beside characters that
// convert.
TEST(GbkText, MalformedTextBesideGoodCharactersIsReplaced) {
  struct Case {
    std::string utf8;
    std::string gbk;
  };
  const std::string shu = "\xE6\x95\xB0";  // 数, GBK CA FD
  const std::vector<Case> cases = {
      {shu + "\xC0\xAF" + shu, "\xCA\xFD?\xCA\xFD"},      // "/" not in its shortest form
      {shu + "\xE0\x80\xAF" + shu, "\xCA\xFD?\xCA\xFD"},  // the same in three bytes
      {shu + "\xED\xA0\x80" + shu, "\xCA\xFD?\xCA\xFD"},  // a surrogate
      {shu + "\xE6\x95", "\xCA\xFD?"},                    // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk);
  EXPECT_EQ(GbkToUtf8("\xCA\xFD\xA2\xE3\xCA\xFD"), shu + "?" + shu);  // an unassigned code
  EXPECT_EQ(GbkToUtf8("\xCA\xFD\xFF\x80"), shu + "?\xE2\x82\xAC");    // a byte that is no character
}

TEST(GbkText, UnconvertibleInputBecomesOneQuestionMark) {
  EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80z"), "a?z");  // an emoji has no GBK form
  EXPECT_EQ(Utf8ToGbk("a\xFFz"), "a?z");              // not UTF-8 at all
  EXPECT_EQ(GbkToUtf8("a\xFFz"), "a?z");              // not a GBK lead byte
  EXPECT_EQ(GbkToUtf8("a\xCA"), "a?");                // lead byte cut off at the end
  const uint8_t loneSurrogate[] = {0x00, 0xD8, 0x41, 0x00};
  EXPECT_EQ(Utf16LeToGbk(loneSurrogate), "?A");
}

TEST(GbkText, ExactConversionRefusesWhatItWouldHaveToReplace) {
  EXPECT_EQ(GbkToUtf8Exact("/home/u/p.JGCX"), "/home/u/p.JGCX");
  EXPECT_EQ(GbkToUtf8Exact("\xB9\xA4\xB3\xCC/\xCA\xFD.JGCX"), "\xE5\xB7\xA5\xE7\xA8\x8B/\xE6\x95\xB0.JGCX");
  EXPECT_EQ(GbkToUtf8Exact("\x80"), "\xE2\x82\xAC");  // the euro sign of the code page
  for (const char* refused : {"a\xFFz", "a\xCA", "\xA2\xE3", "\x81\x30"}) {
    EXPECT_EQ(GbkToUtf8Exact(refused), std::nullopt) << refused;
  }
}

TEST(GbkText, UpperCaseLeavesDoubleByteCharactersAlone) {
  // The trail byte of 0xB0 0x61 looks like "a" and must stay.
  EXPECT_EQ(GbkUpperCase("fileinfo\xB0\x61x"), "FILEINFO\xB0\x61X");
}

TEST(GbkText, PrefixNeverSplitsADoubleByteCharacter) {
  const std::string text = "ab\xCA\xFD\xBE\xDD";
  EXPECT_EQ(GbkPrefixLength(text, 3), 2u);
  EXPECT_EQ(GbkPrefixLength(text, 4), 4u);
  EXPECT_EQ(GbkPrefixLength(text, 10), text.size());
}

// A text that only the converter converts (an unassigned code at its end),
// long enough that converting it takes a while.
std::string LongTextForTheConverter() {
  constexpr size_t kTimes = size_t{1} << 20;
  std::string text;
  for (size_t i = 0; i < kTimes; ++i) text += "\xB9\xA4\xB3\xCC";  // 工程
  return text + "\xA2\xE3";
}

// Waits for the process `pid` at most `limit`, and kills it when it has
// not ended by then: true when it ended with 0. A fork that waited for
// what the library holds would hang here, rather than hang the test.
bool EndsWithin(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return false;
  }
  return ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr std::chrono::seconds kHangLimit{60};

// A child forked while another thread is in the middle of a conversion
// converts text of its own, by the tables and by the converter, although
// the converter that thread holds never comes back in the child.
TEST(GbkTextFork, AChildForkedDuringAConversionConverts) {
  const std::string text = LongTextForTheConverter();
  const std::string expected = GbkToUtf8(text);
  std::atomic<bool> converting{false};
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop.load()) {
      converting = true;
      EXPECT_EQ(GbkToUtf8(text), expected);
    }
  });
  while (!converting.load()) std::this_thread::yield();
  for (int round = 0; round < 20; ++round) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const bool sound = GbkToUtf8("a\xB9\xA4\xB3\xCCz") == "a\xE5\xB7\xA5\xE7\xA8\x8Bz" &&
                         GbkToUtf8("\xCA\xFD\xA2\xE3") == "\xE6\x95\xB0?" &&
                         Utf8ToGbk("\xE6\x95\xB0\xF0\x9F\x98\x80") == "\xCA\xFD?";
      ::_exit(sound ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(EndsWithin(pid, kHangLimit)) << "round " << round;
  }
  stop = true;
  other.join();
}

}  // namespace
}  // namespace projectdb
