#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace panehost::app {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLineSplit, FollowsTheParentPlatformRules) {
  struct Case {
    const char* line;
    Args expected;
  };
  const Case cases[] = {
      {"", {}},
      {"   \t  ", {}},
      {"-o:a.html -w:12", {"-o:a.html", "-w:12"}},
      {"  -o:a   -m:3  ", {"-o:a", "-m:3"}},
      // Control characters separate like blanks.
      {"-o:a\t-m:3\n-w:4", {"-o:a", "-m:3", "-w:4"}},
      // Quotes around the whole argument, or only around the value.
      {"\"-u:/tmp/my pack.dat\" -o:x", {"-u:/tmp/my pack.dat", "-o:x"}},
      {"-u:\"/tmp/my pack.dat\" -o:x", {"-u:/tmp/my pack.dat", "-o:x"}},
      // Quotes inside an argument are dropped wherever they stand.
      {"-o:a\"b\"c", {"-o:abc"}},
      {"-o:a\"b c\"d e", {"-o:ab cd", "e"}},
      // An unclosed quote runs to the end of the line.
      {"-o:\"a b", {"-o:a b"}},
      // A pair of quotes directly before an argument is skipped.
      {"\"\"-debug", {"-debug"}},
      {"\"\" \"\"-o:x", {"-o:x"}},
      // An empty quoted stretch in the middle of a line yields nothing.
      {"a \"\" b", {"a", "b"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.expected) << "line: " << c.line;
  }
}

TEST(CommandLineSplit, JoinedArgumentsSplitBackTheSame) {
  std::string program = "Panehost";
  std::string first = "-o:\"/tmp/a b.html\"";
  std::string second = "-w:5";
  char* argv[] = {program.data(), first.data(), second.data(), nullptr};
  EXPECT_EQ(SplitCommandLine(JoinArguments(3, argv)), (Args{"-o:/tmp/a b.html", "-w:5"}));
}

TEST(CommandLineInteger, ReadsLikeThePlatformConversion) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"0", 0},
      {"123", 123},
      {"  42", 42},
      {"+7", 7},
      {"-15", -15},
      {"$1F", 31},
      {"$1f", 31},
      {"0x10", 16},
      {"0X10", 16},
      {"x10", 16},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      // Not a whole number, or out of range: 0.
      {"", 0},
      {"   ", 0},
      {"-", 0},
      {"$", 0},
      {"0x", 0},
      {"12 ", 0},
      {"12abc", 0},
      {"abc", 0},
      {"1.5", 0},
      {"--1", 0},
      {"2147483648", 0},
      {"$100000000", 0},
      {"99999999999999999999", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadInteger(c.text), c.expected) << "text: \"" << c.text << "\"";
  }
}

TEST(CommandLineSwitches, ReadsEachSwitch) {
  struct Case {
    Args args;
    StartOptions expected;
  };
  const auto options = [](Args packs, std::string page, std::int32_t message, std::int32_t parent,
                          bool debug) {
    StartOptions o;
    o.packs = std::move(packs);
    o.startPage = std::move(page);
    o.messageHandle = message;
    o.parentHandle = parent;
    o.debug = debug;
    return o;
  };
  const Case cases[] = {
      {{}, options({}, "", 0, 0, false)},
      {{"-u:a.pak", "-o:index.html", "-m:10", "-w:20"}, options({"a.pak"}, "index.html", 10, 20, false)},
      // Prefixes in capitals work like lower case.
      {{"-U:a.pak", "-O:index.html", "-M:10", "-W:20"}, options({"a.pak"}, "index.html", 10, 20, false)},
      // The last "-o:", "-m:" and "-w:" win; every "-u:" is kept in order.
      {{"-o:first", "-u:1", "-o:second", "-u:2", "-m:1", "-m:2", "-w:3", "-w:$10"},
       options({"1", "2"}, "second", 2, 16, false)},
      // Debug mode: "-" or "/" then "debug" in any case, and nothing else.
      {{"-debug"}, options({}, "", 0, 0, true)},
      {{"/DEBUG"}, options({}, "", 0, 0, true)},
      {{"-DeBuG"}, options({}, "", 0, 0, true)},
      {{"--debug"}, options({}, "", 0, 0, false)},
      {{"-debugx"}, options({}, "", 0, 0, false)},
      {{"debug"}, options({}, "", 0, 0, false)},
      // Garbage handles read as 0; unknown arguments are ignored.
      {{"-m:abc", "-w:", "-x:1", "-o", "zz"}, options({}, "", 0, 0, false)},
      {{"-w:-5", "-m:+9"}, options({}, "", 9, -5, false)},
  };
  for (const auto& c : cases) {
    const StartOptions got = ReadSwitches(c.args);
    std::string joined;
    for (const auto& a : c.args) {
      joined += a + " ";
    }
    EXPECT_EQ(got.packs, c.expected.packs) << joined;
    EXPECT_EQ(got.startPage, c.expected.startPage) << joined;
    EXPECT_EQ(got.messageHandle, c.expected.messageHandle) << joined;
    EXPECT_EQ(got.parentHandle, c.expected.parentHandle) << joined;
    EXPECT_EQ(got.debug, c.expected.debug) << joined;
  }
}

}  // namespace
}  // namespace panehost::app
