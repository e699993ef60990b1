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

// UTF-16 is refused a unit at a time: each half of a pair that makes a
// character GBK lacks is a "?" of its own, and an odd last byte is dropped.
TEST(GbkText, Utf16IsReplacedUnitByUnit) {
  struct Case {
    std::vector<uint8_t> utf16le;
    std::string gbk;
  };
  const std::vector<Case> cases = {
      {{0x70, 0x65, 0x3D, 0xD8, 0x00, 0xDE, 0x41, 0x00}, "\xCA\xFD??A"},  // 数, an emoji, A
      {{0x00, 0xDC, 0x70, 0x65}, "?\xCA\xFD"},                            // a low surrogate alone
      {{0x70, 0x65, 0x00, 0xD8}, "\xCA\xFD?"},                            // a high surrogate at the end
      {{0x70, 0x65, 0x41}, "\xCA\xFD"},                                   // half a unit
  };
  for (const auto& c : cases) EXPECT_EQ(Utf16LeToGbk(c.utf16le), c.gbk);
}

// The tag characters (U+E0000 to U+E007F) have no GBK form either, yet the
// converter took them without a refusal and wrote nothing for them.
TEST(GbkText, TagCharactersLeaveNoTrace) {
  EXPECT_EQ(Utf8ToGbk("\xE6\x95\xB0\xF3\xA0\x80\x81\xE6\x95\xB0"), "\xCA\xFD\xCA\xFD");
  EXPECT_EQ(Utf8ToGbk("\xE6\x95\xB0\xF3\xA0\x82\x80"), "\xCA\xFD?");       // U+E0080, past them
  const uint8_t tag[] = {0x70, 0x65, 0x40, 0xDB, 0x7F, 0xDC, 0x41, 0x00};  // 数, U+E007F, A
  EXPECT_EQ(Utf16LeToGbk(tag),
            "\xCA\xFD"
            "A");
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

enum class ChildEnd { kSound, kWrong, kHung };

// Waits for the process `pid` at most `limit`, and kills it when it has
// not ended by then. A child that waited for something of its parent's
// would hang here, rather than hang the test.
ChildEnd WaitWithin(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (ended == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return ChildEnd::kHung;
  }
  return ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildEnd::kSound : ChildEnd::kWrong;
}

// Far longer than a child needs to convert a name, however loaded the
// machine: a child still converting then waits for something that never
// comes.
constexpr std::chrono::seconds kHangLimit{10};
constexpr int kConvertingThreads = 6;
constexpr int kForks = 300;
// Room for the longest conversion a forked child makes.
constexpr size_t kChildRoom = 256;

// A child forked while other threads convert text, in every direction and
// with characters that are replaced, converts a name of its own. Beside
// them a thread of the caller's own opens and closes the C library's
// converter, so that a fork often finds the C library's lock of its
// converters taken: the child must need nothing of that either.
TEST(GbkTextFork, AChildForkedAmidConversionsConverts) {
  const std::string gbkName = "\xB9\xA4\xB3\xCC/\xCD\xC1\xB7\xBD.JGCX";  // 工程/土方.JGCX
  const std::string utf8Name = "\xE5\xB7\xA5\xE7\xA8\x8B/\xE5\x9C\x9F\xE6\x96\xB9.JGCX";  // the same
  const std::string replaced = "\xCA\xFD\xA2\xE3\xFF";               // 数, an unassigned code, no character
  const std::string utf8WithEmoji = "\xE6\x95\xB0\xF0\x9F\x98\x80";  // 数 and a character GBK lacks
  const uint8_t utf16[] = {0x70, 0x65, 0x3D, 0xD8, 0x00, 0xDE};      // 数 and the same
  std::atomic<bool> stop{false};
  std::atomic<bool> wrong{false};
  std::atomic<int> running{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kConvertingThreads; ++t) {
    threads.emplace_back([&] {
      ++running;
      std::string out;
      while (!stop.load()) {
        GbkToUtf8(gbkName, out);
        bool sound = out == utf8Name;
        Utf8ToGbk(utf8Name, out);
        sound = sound && out == gbkName && GbkToUtf8Exact(gbkName) == utf8Name;
        sound = sound && GbkToUtf8(replaced) == "\xE6\x95\xB0??" && Utf8ToGbk(utf8WithEmoji) == "\xCA\xFD?";
        sound = sound && Utf16LeToGbk(utf16) == "\xCA\xFD??";
        if (!sound) wrong = true;
      }
    });
  }
  threads.emplace_back([&] {
    ++running;
    while (!stop.load()) {
      const iconv_t cd = iconv_open("UTF-8", kGbkCharset);
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
  });
  while (running.load() < kConvertingThreads + 1) std::this_thread::yield();

  // The child converts into storage made before the fork (and a text
  // short enough for a string's own room), so that it allocates nothing:
  // an allocator that is not safe across a fork, as the sanitizers' is
  // not, could leave it waiting for another thread's lock of its own.
  std::string toUtf8;
  std::string toGbk;
  toUtf8.reserve(kChildRoom);
  toGbk.reserve(kChildRoom);
  int hung = 0;
  int wrongInChild = 0;
  for (int round = 0; round < kForks; ++round) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      GbkToUtf8(gbkName, toUtf8);
      bool sound = toUtf8 == utf8Name;
      Utf8ToGbk(utf8Name, toGbk);
      sound = sound && toGbk == gbkName;
      GbkToUtf8(replaced, toUtf8);
      sound = sound && toUtf8 == "\xE6\x95\xB0??";
      sound = sound && GbkToUtf8Exact("\xB9\xA4\xB3\xCC") == "\xE5\xB7\xA5\xE7\xA8\x8B";  // 工程
      ::_exit(sound ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    const ChildEnd end = WaitWithin(pid, kHangLimit);
    hung += end == ChildEnd::kHung;
    wrongInChild += end == ChildEnd::kWrong;
  }
  stop = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(hung, 0) << "children that hung, of " << kForks;
  EXPECT_EQ(wrongInChild, 0) << "children that converted wrongly, of " << kForks;
  EXPECT_FALSE(wrong.load());
}

}  // namespace
}  // namespace projectdb
