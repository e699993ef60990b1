// The web view's texts of a script message, read back as JS_VM sent them.

#include "app/script_message_arguments.h"

#include <gtest/gtest.h>

namespace panehost::app {
namespace {

using bridge::ScriptArgument;
using bridge::ScriptArguments;

TEST(ScriptMessageArguments, SetSizeTakesIntegersAndEveryOtherMessageTexts) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    ScriptArguments expected;
  };
  const Case cases[] = {
      {"JSContextSetSize", {"800", "600"}, {int32_t{800}, int32_t{600}}},
      {"JSContextSetSize", {"-2147483648", "2147483647"}, {INT32_MIN, INT32_MAX}},
      // Nothing JS_VM itself would send: no argument rather than a guess.
      {"JSContextSetSize",
       {"2147483648", "12px", "", " 5"},
       {std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}}},
      {"JSContextSetClose", {}, {}},
      {"JSContextSendJson", {"800"}, {std::string("800")}},
      {"JSContextGetJson", {"{\"a\":1}"}, {std::string("{\"a\":1}")}},
      {"JSContextSetCaption", {"标题", ""}, {std::string("标题"), std::string()}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScriptArgumentsFromTexts(c.name, c.texts), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace panehost::app
