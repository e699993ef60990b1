// Deflated members through real archives: every level on the corpus, read
// back by zlib's raw inflate and by our own, plain and enciphered.
#include <gtest/gtest.h>

#include "writer_test_support.h"

namespace datamend::testing {
namespace {

using codec::testing::MixedBytes;
using codec::testing::RandomBytes;
using codec::testing::RecordBytes;
using codec::testing::TextBytes;

struct CorpusItem {
  const char* name;
  Bytes bytes;
};

std::vector<CorpusItem> Corpus() {
  Bytes runs;
  // There are 40 runs of 700 + 13·i bytes, cycling through 'a', 'b', 'c': 700 'a', then 713 'b',
  // and so on up to 1207 'a'. That gives 28000 + 13·780 = 38140 bytes in all.
  for (int i = 0; i < 40; ++i) runs.insert(runs.end(), 700 + i * 13, static_cast<uint8_t>('a' + i % 3));
  return {
      {"empty", Bytes{}},
      {"one byte", Bytes{'q'}},
      {"text", TextBytes(30000, 1)},
      {"random", RandomBytes(30000, 2)},
      {"long runs", runs},
      {"run of 258 after two literals", Bytes(260, 'z')},
      {"records past the window slide", RecordBytes(200000, 3)},
      {"mixed, random blocks between others", MixedBytes(400000, 4)},
  };
}

// Levels 1 to 9, each with and without a password, build one archive holding the whole corpus in
// order. Every member must decode to its original bytes through zlib and through our own inflate.
TEST(WriterDeflate, EveryLevelRoundTripsThroughAnArchive) {
  const std::vector<CorpusItem> corpus = Corpus();
  for (int level = 1; level <= 9; ++level) {
    for (const std::string password : {"", "pw"}) {
      SCOPED_TRACE(::testing::Message() << "level " << level << " password '" << password << "'");
      TempDir dir;
      BuildDriver driver(dir.file("a.zip"));
      driver.settings.packLevel = level;
      driver.password = password;
      for (const CorpusItem& item : corpus) ASSERT_EQ(driver.AddStream(item.bytes, item.name), 1);
      ReadArchive a = ReadWholeArchive(driver.zipName);
      ASSERT_EQ(a.entries.size(), corpus.size());
      for (size_t i = 0; i < corpus.size(); ++i) {
        SCOPED_TRACE(corpus[i].name);
        EXPECT_EQ(MemberBytes(a.entries[i], password, Inflater::Zlib), corpus[i].bytes);
        EXPECT_EQ(MemberBytes(a.entries[i], password, Inflater::Ours), corpus[i].bytes);
      }
      // Random data does not shrink: stored, at its own size.
      EXPECT_EQ(a.entries[3].central->Method, kMethodStored);
      // Entry 3 is the 30000 random bytes: stored at its own size, plus the 12-byte cipher header
      // when enciphered.
      EXPECT_EQ(a.entries[3].central->CompressedSize, 30000 + (password.empty() ? 0 : 12));
    }
  }
}

TEST(WriterDeflate, TenMegabytesMixedAtFastDefaultAndBestLevels) {
  // 10 << 20 is 10485760 bytes. At each of the fast, default and best levels it must shrink and
  // still decode exactly through both inflaters.
  const Bytes big = MixedBytes(10 << 20, 7);
  for (int level : {1, 6, 9}) {
    SCOPED_TRACE(level);
    TempDir dir;
    BuildDriver driver(dir.file("a.zip"));
    driver.settings.packLevel = level;
    ASSERT_EQ(driver.AddStream(big, "big"), 1);
    ReadArchive a = ReadWholeArchive(driver.zipName);
    EXPECT_LT(a.entries[0].central->CompressedSize, static_cast<int32_t>(big.size()));
    EXPECT_EQ(MemberBytes(a.entries[0], "", Inflater::Zlib), big);
    EXPECT_EQ(MemberBytes(a.entries[0], "", Inflater::Ours), big);
  }
}

}  // namespace
}  // namespace datamend::testing
