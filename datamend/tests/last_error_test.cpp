// The per-thread reason kept for UpgradeFile16LastError: a text too long for
// its buffer is cut after a whole GBK character, and each thread sees its
// own.
#include "export/last_error.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace datamend_export {
namespace {

constexpr size_t kRoom = kLastErrorCapacity - 1;  // bytes before the terminating zero
const std::string kGbkChar = "\xB6\xC1";          // 读

TEST(LastErrorTest, KeepsWhatFitsAndCutsOnlyBetweenCharacters) {
  struct Case {
    std::string message;
    std::string kept;
  } cases[] = {
      {"", ""},
      {"\xB6\xC1\xCE\xC4\xBC\xFE\xB4\xED\xCE\xF3 - /x/p.VOZ",
       "\xB6\xC1\xCE\xC4\xBC\xFE\xB4\xED\xCE\xF3 - /x/p.VOZ"},
      {std::string(kRoom, 'a'), std::string(kRoom, 'a')},
      {std::string(kRoom + 1, 'a'), std::string(kRoom, 'a')},
      // The last character that would fit only half is dropped whole.
      {std::string(kRoom - 1, 'a') + kGbkChar, std::string(kRoom - 1, 'a')},
      {std::string(kRoom - 2, 'a') + kGbkChar + "b", std::string(kRoom - 2, 'a') + kGbkChar},
  };
  for (const Case& c : cases) {
    SetLastError(c.message);
    EXPECT_EQ(std::string(LastError()), c.kept) << "message of " << c.message.size() << " bytes";
  }
  ClearLastError();
  EXPECT_STREQ(LastError(), "");
}

TEST(LastErrorTest, EachThreadKeepsItsOwn) {
  SetLastError("main");
  std::string seenFirst;
  std::string seenAfter;
  std::thread other([&] {
    seenFirst = LastError();
    SetLastError("other");
    seenAfter = LastError();
  });
  other.join();
  EXPECT_EQ(seenFirst, "");
  EXPECT_EQ(seenAfter, "other");
  EXPECT_STREQ(LastError(), "main");
}

}  // namespace
}  // namespace datamend_export
