// One build of the writer through real files: members stored from memory
// (appended or replacing in place), the records they get, the rebuild of an
// existing archive and what a refused or failed build leaves behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/name_helpers.h"
#include "support/archive_errors.h"
#include "writer_test_support.h"

namespace datamend::testing {
namespace {

namespace fs = std::filesystem;
using codec::testing::RandomBytes;
using codec::testing::TextBytes;

// GBK text: "工程" (project) and "表" (table; its second byte is 0x5C, "\").
const std::string kGbkFolder = "\xB9\xA4\xB3\xCC\\";
const std::string kGbkTable = "\xB1\x5C";

struct MemberCase {
  const char* label;
  std::string name;
  Bytes bytes;
  int level;
  std::string password;
};

// Every case goes into one archive through the same driver. The level and password change between
// calls. The entries are then read back in the order they were added, and both the local and the
// central records are checked against each case.
TEST(WriterBuild, MembersRoundTripThroughZlibAndOurInflate) {
  const std::vector<MemberCase> cases = {
      {"text deflated", "PROFILE.INI", TextBytes(5000, 1), 6, ""},
      {"text deflated, enciphered", "data\\T1", TextBytes(70000, 2), 6, "secret"},
      {"random stays stored", "random.bin", RandomBytes(4000, 3), 6, ""},
      {"random enciphered", "random2.bin", RandomBytes(100000, 4), 9, "pw"},
      {"empty member", "empty", Bytes{}, 6, ""},
      {"empty member enciphered", "empty2", Bytes{}, 6, "pw"},
      {"one byte", "one", Bytes{'x'}, 1, ""},
      {"stored level 0", "stored.txt", TextBytes(3000, 5), 0, ""},
      {"stored level 0 enciphered", "stored2.txt", TextBytes(3000, 6), 0, "pw"},
      {"Chinese names in folders", kGbkFolder + kGbkTable, TextBytes(9000, 7), 6, ""},
      {"Chinese names enciphered", kGbkFolder + "sub\\" + kGbkTable + "2", TextBytes(9000, 8), 6, "pw"},
  };
  TempDir dir;
  BuildDriver driver(dir.file("p.voz"));
  for (const MemberCase& c : cases) {
    // Settings and password are read by the next AddStream call, so each member takes its own
    // level and cipher.
    driver.settings.packLevel = c.level;
    driver.password = c.password;
    // AddStream returns the count of members written, 1 here for each distinct name.
    ASSERT_EQ(driver.AddStream(c.bytes, c.name), 1) << c.label;
  }

  // The archive is parsed afresh from disk, so every check below is against what was actually
  // written.
  ReadArchive a = ReadWholeArchive(driver.zipName);
  ASSERT_EQ(a.entries.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const MemberCase& c = cases[i];
    const ReadEntry& e = a.entries[i];
    SCOPED_TRACE(c.label);
    EXPECT_EQ(e.central->FullName(), c.name);
    // The local record carries the name in forward-slash form while the central record keeps it
    // exactly as given, backslashes included.
    std::string stored = c.name;
    EXPECT_EQ(e.localName, ToForwardSlashes(stored));
    EXPECT_EQ(e.central->IsEncrypted(), !c.password.empty());
    // The local header must repeat the central directory's flags, CRC, method and compressed size.
    // The local size is 32-bit, hence the cast.
    EXPECT_EQ(e.localFlags, e.central->Flags);
    EXPECT_EQ(e.localCrc, e.central->Crc32);
    EXPECT_EQ(e.localMethod, e.central->Method);
    EXPECT_EQ(e.localCompressed, static_cast<uint32_t>(e.central->CompressedSize));
    // Each member must decode to its original bytes through both inflaters, deciphering first when
    // a password was used.
    EXPECT_EQ(MemberBytes(e, c.password, Inflater::Zlib), c.bytes);
    EXPECT_EQ(MemberBytes(e, c.password, Inflater::Ours), c.bytes);
  }
  // After the build only the archive itself remains in the folder, with no work file beside it.
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.voz"});
}

TEST(WriterBuild, EntryFieldsFollowLevelPasswordAndContents) {
  // levelFlags is the part of Flags under mask 6 (values 2 and 4). internal is the expected
  // InternalAttributes. compressed is the exact CompressedSize, or -1 when only "smaller than the
  // input" is required.
  struct Case {
    const char* label;
    Bytes bytes;
    int level;
    std::string password;
    uint16_t method;
    uint16_t levelFlags;
    uint16_t internal;
    int32_t compressed;  // -1: smaller than the data
  };
  const Bytes text = TextBytes(20000, 9);
  // 3000 random bytes do not shrink, so every case using them expects the stored method.
  const Bytes noise = RandomBytes(3000, 10);
  // Cipher cases add 12 header bytes to the stored size, for example 3000 + 12 = 3012 and 20000 +
  // 12 = 20012. Level 1 and 2 give flag 4, level 9 gives 2, and levels 6 and 0 give 0. Noise at
  // level 9 keeps flag 2 even though it ends up stored.
  const std::vector<Case> cases = {
      {"level 1 sets the fast bit", text, 1, "", kMethodDeflated, 4, 1, -1},
      {"level 2 sets the fast bit", text, 2, "", kMethodDeflated, 4, 1, -1},
      {"level 6 sets no bit", text, 6, "", kMethodDeflated, 0, 1, -1},
      {"level 9 sets the maximum bit", text, 9, "", kMethodDeflated, 2, 1, -1},
      {"noise is stored, keeps its level bit", noise, 9, "", kMethodStored, 2, 0, 3000},
      {"password adds the header", noise, 1, "pw", kMethodStored, 4, 0, 3012},
      {"level 0 stores as is", text, 0, "", kMethodStored, 0, 0, 20000},
      {"level 0 with password", text, 0, "pw", kMethodStored, 0, 0, 20012},
      {"empty: nothing written", Bytes{}, 6, "", kMethodStored, 0, 1, 0},
      {"empty with password: the header only", Bytes{}, 6, "pw", kMethodStored, 0, 1, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh folder per case keeps each archive at exactly one entry.
    TempDir dir;
    BuildDriver driver(dir.file("a.zip"));
    driver.settings.packLevel = c.level;
    driver.password = c.password;
    ASSERT_EQ(driver.AddStream(c.bytes, "m"), 1);
    ReadArchive a = ReadWholeArchive(driver.zipName);
    ASSERT_EQ(a.entries.size(), 1u);
    const TZipHeaderInfo& e = *a.entries[0].central;
    EXPECT_EQ(e.Method, c.method);
    EXPECT_EQ(e.Flags & 6, c.levelFlags);
    EXPECT_EQ(e.Flags & kFlagEncrypted, c.password.empty() ? 0 : kFlagEncrypted);
    // InternalAttributes is not checked for empty members.
    if (!c.bytes.empty()) {
      EXPECT_EQ(e.InternalAttributes, c.internal);
    }
    if (c.compressed >= 0) {
      EXPECT_EQ(e.CompressedSize, c.compressed);
    } else {
      EXPECT_LT(e.CompressedSize, static_cast<int32_t>(c.bytes.size()));
    }
    // The uncompressed size and CRC count the plain bytes, without the 12-byte cipher header, even
    // for enciphered members.
    EXPECT_EQ(e.UncompressedSize, static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(e.Crc32, Crc32Of(c.bytes.data(), c.bytes.size()));
    EXPECT_EQ(e.ExternalAttributes, kDefaultExternalAttributes);
    EXPECT_EQ(MemberBytes(a.entries[0], c.password), c.bytes);
  }
}

TEST(WriterBuild, BinaryContentIsMarkedBinary) {
  TempDir dir;
  BuildDriver driver(dir.file("a.zip"));
  Bytes binary(20000);
  // The bytes cycle through seven values: 128, 165, 202, 239, then 276, 313 and 350 wrapped to 20,
  // 57 and 94. The short period lets deflate shrink the data, yet the content must still be marked
  // binary with InternalAttributes 0.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<uint8_t>((i % 7) * 37 + 128);
  ASSERT_EQ(driver.AddStream(binary, "b"), 1);
  ReadArchive a = ReadWholeArchive(driver.zipName);
  EXPECT_EQ(a.entries[0].central->Method, kMethodDeflated);
  EXPECT_EQ(a.entries[0].central->InternalAttributes, 0);
}

TEST(WriterBuild, NoCompressMaskIgnoresLetterCase) {
  TempDir dir;
  BuildDriver driver(dir.file("a.zip"));
  driver.settings.noCompressList = {"*.jpg", "*.txt"};
  const Bytes text = TextBytes(5000, 11);
  // "READ.TXT" matches the "*.txt" mask despite its capitals, so it is stored at its full 5000
  // bytes. "read.ini" matches no mask and is deflated.
  ASSERT_EQ(driver.AddStream(text, "docs\\READ.TXT"), 1);
  ASSERT_EQ(driver.AddStream(text, "docs\\read.ini"), 1);
  ReadArchive a = ReadWholeArchive(driver.zipName);
  EXPECT_EQ(a.entries[0].central->Method, kMethodStored);
  EXPECT_EQ(a.entries[0].central->CompressedSize, 5000);
  EXPECT_EQ(a.entries[1].central->Method, kMethodDeflated);
}

// Three members; the middle one is replaced by a name that differs only in
// letter case.
TEST(WriterBuild, ReplaceByNameInOtherCaseKeepsPlaceAndNeighbours) {
  TempDir dir;
  BuildDriver driver(dir.file("p.voz"));
  driver.password = "pw";
  ASSERT_EQ(driver.AddStream(TextBytes(3000, 1), "data\\first"), 1);
  ASSERT_EQ(driver.AddStream(TextBytes(3000, 2), "data\\Middle"), 1);
  ASSERT_EQ(driver.AddStream(TextBytes(3000, 3), "PROFILE.INI"), 1);
  ReadArchive before = ReadWholeArchive(driver.zipName);

  int startInfo = 0;
  std::vector<std::pair<TUpdateAction, int32_t>> updates;
  // Hooks are attached after the first three builds, so they only observe the replacing build.
  driver.hooks.startZipInfo = [&](int32_t, int64_t, TEndCentral&, bool&) { ++startInfo; };
  driver.hooks.update = [&](TUpdateAction a, int32_t i) { updates.emplace_back(a, i); };
  const Bytes replacement = TextBytes(7000, 4);
  // This name differs from "data\\Middle" only in letter case, so it replaces entry 1 instead of
  // adding a fourth.
  ASSERT_EQ(driver.AddStream(replacement, "DATA\\MIDDLE"), 1);

  ReadArchive after = ReadWholeArchive(driver.zipName);
  ASSERT_EQ(after.entries.size(), 3u);
  // The replaced entry takes the new spelling of the name.
  EXPECT_EQ(after.entries[1].central->FullName(), "DATA\\MIDDLE");
  EXPECT_EQ(MemberBytes(after.entries[1], "pw"), replacement);
  for (size_t i : {0u, 2u}) {
    EXPECT_EQ(after.entries[i].central->FullName(), before.entries[i].central->FullName());
    EXPECT_EQ(after.entries[i].data, before.entries[i].data);  // cipher header and all
    EXPECT_EQ(after.entries[i].central->Crc32, before.entries[i].central->Crc32);
    EXPECT_EQ(after.entries[i].central->DateTime, before.entries[i].central->DateTime);
  }
  // Replacing an existing name does not fire startZipInfo, and the update hook reports exactly one
  // uaReplacing, for index 1.
  EXPECT_EQ(startInfo, 0);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].first, TUpdateAction::uaReplacing);
  EXPECT_EQ(updates[0].second, 1);
}

TEST(WriterBuild, NewNameIsAppendedAfterOldEntries) {
  TempDir dir;
  BuildDriver driver(dir.file("p.voz"));
  ASSERT_EQ(driver.AddStream(TextBytes(100, 1), "b"), 1);
  ASSERT_EQ(driver.AddStream(TextBytes(100, 2), "c"), 1);
  int32_t announced = -1;
  driver.hooks.startZipInfo = [&](int32_t n, int64_t, TEndCentral&, bool&) { announced = n; };
  // "a" sorts before "b" and "c" but still lands last, so entries are not ordered by name.
  ASSERT_EQ(driver.AddStream(TextBytes(100, 3), "a"), 1);
  // With two old entries and one new name, startZipInfo receives 1 as its first argument.
  EXPECT_EQ(announced, 1);
  ReadArchive a = ReadWholeArchive(driver.zipName);
  ASSERT_EQ(a.entries.size(), 3u);
  EXPECT_EQ(a.entries[2].central->FileName(), "a");
  EXPECT_EQ(a.end.TotalEntries, 3);
  EXPECT_EQ(a.end.EntriesOnThisPart, 3);
}

TEST(WriterBuild, StartZipSkipWritesNothingAndKeepsTheOldEntry) {
  TempDir dir;
  BuildDriver driver(dir.file("p.voz"));
  const Bytes old = TextBytes(500, 1);
  ASSERT_EQ(driver.AddStream(old, "t"), 1);
  int ended = 0;
  // Setting skip makes AddStream return 0 both for "T", which would replace "t", and for the new
  // name "new". endZip never fires, and the old entry keeps its contents.
  driver.hooks.startZip = [](const std::string&, TZipHeaderInfo&, bool& skip) { skip = true; };
  driver.hooks.endZip = [&](const std::string&, int32_t, int32_t, int32_t) { ++ended; };
  EXPECT_EQ(driver.AddStream(TextBytes(500, 2), "T"), 0);
  EXPECT_EQ(driver.AddStream(TextBytes(500, 2), "new"), 0);
  EXPECT_EQ(ended, 0);
  ReadArchive a = ReadWholeArchive(driver.zipName);
  ASSERT_EQ(a.entries.size(), 1u);
  EXPECT_EQ(a.entries[0].central->FileName(), "t");
  EXPECT_EQ(MemberBytes(a.entries[0]), old);
}

TEST(WriterBuild, StartZipMayChangeTheHeader) {
  TempDir dir;
  BuildDriver driver(dir.file("p.voz"));
  // startZip gets the header by reference before it is written, so a change made there, such as
  // ExternalAttributes 0x21, lands in the central record.
  driver.hooks.startZip = [](const std::string&, TZipHeaderInfo& h, bool&) { h.ExternalAttributes = 0x21; };
  ASSERT_EQ(driver.AddStream(TextBytes(500, 1), "t"), 1);
  EXPECT_EQ(ReadWholeArchive(driver.zipName).entries[0].central->ExternalAttributes, 0x21u);
}

TEST(WriterBuild, BlankNameOrNoZipNameWritesNothing) {
  TempDir dir;
  BuildDriver blank(" \t ");
  // A zip name made only of blanks makes AddStream write nothing and return 0.
  EXPECT_EQ(blank.AddStream(TextBytes(10, 1), "x"), 0);
  EXPECT_TRUE(FilesIn(dir.path()).empty());
}

TEST(WriterBuild, ZeroByteFileIsRebuiltAsAnArchive) {
  TempDir dir;
  const std::string zip = dir.file("p.voz");
  // An existing file of zero bytes is not refused as a non-archive.
  WriteFile(zip, Bytes{});
  BuildDriver driver(zip);
  ASSERT_EQ(driver.AddStream(TextBytes(100, 1), "a"), 1);
  // The old file is closed after the build, and the first entry starts at offset 0, so nothing of
  // the old file precedes it.
  EXPECT_TRUE(driver.old.closed);
  ReadArchive a = ReadWholeArchive(zip);
  ASSERT_EQ(a.entries.size(), 1u);
  EXPECT_EQ(a.entries[0].central->LocalHeaderOffset, 0);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.voz"});
}

TEST(WriterBuild, NonArchiveIsRefusedAndLeftAsItWas) {
  TempDir dir;
  const std::string zip = dir.file("p.voz");
  const Bytes notAnArchive = TextBytes(5000, 3);
  WriteFile(zip, notAnArchive);
  BuildDriver driver(zip);
  // A non-empty file that is not an archive makes AddStream throw. The file keeps its bytes and no
  // work file is left.
  EXPECT_ANY_THROW(driver.AddStream(TextBytes(100, 1), "a"));
  EXPECT_EQ(ReadFile(zip), notAnArchive);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.voz"});
}

TEST(WriterBuild, RebuildKeepsTheArchivesPermissions) {
  TempDir dir;
  BuildDriver driver(dir.file("p.voz"));
  ASSERT_EQ(driver.AddStream(TextBytes(100, 1), "a"), 1);
  // The mode is changed between builds, and the rebuilt file must end with the same permission
  // bits.
  fs::permissions(driver.zipName, fs::perms(0640));
  ASSERT_EQ(driver.AddStream(TextBytes(100, 2), "b"), 1);
  EXPECT_EQ(fs::status(driver.zipName).permissions() & fs::perms::all, fs::perms(0640));
}

TEST(WriterBuild, ArchiveCommentAndEntryCommentsAreCarriedOver) {
  TempDir dir;
  BuildDriver driver(dir.file("p.voz"));
  driver.hooks.startZip = [](const std::string& name, TZipHeaderInfo& h, bool&) {
    if (name == "a") h.SetEntryCommentText("note on a");
  };
  driver.hooks.startZipInfo = [](int32_t, int64_t, TEndCentral& end, bool&) {
    // The archive comment is set only while none exists, so a comment already present is not
    // replaced.
    if (end.CommentLength == 0) end.SetArchiveCommentText("archive note");
  };
  ASSERT_EQ(driver.AddStream(TextBytes(100, 1), "a"), 1);
  // With the hooks cleared, the second build adds no comments of its own. Both comments must
  // therefore come from the existing archive; "archive note" is 12 bytes.
  driver.hooks = PackHooks{};
  ASSERT_EQ(driver.AddStream(TextBytes(100, 2), "b"), 1);
  ReadArchive a = ReadWholeArchive(driver.zipName);
  ASSERT_EQ(a.entries.size(), 2u);
  ASSERT_TRUE(a.entries[0].central->CommentText());
  EXPECT_EQ(*a.entries[0].central->CommentText(), "note on a");
  EXPECT_EQ(a.end.CommentLength, std::string("archive note").size());
}

TEST(WriterBuild, StopNowInStartZipInfoCancelsAndKeepsTheFile) {
  TempDir dir;
  BuildDriver driver(dir.file("p.voz"));
  ASSERT_EQ(driver.AddStream(TextBytes(100, 1), "a"), 1);
  const Bytes before = ReadFile(driver.zipName);
  // Setting stop in startZipInfo throws EUserCanceled with the message checked below, and leaves
  // the archive byte for byte as before.
  driver.hooks.startZipInfo = [](int32_t, int64_t, TEndCentral&, bool& stop) { stop = true; };
  try {
    driver.AddStream(TextBytes(100, 2), "b");
    FAIL() << "no exception";
  } catch (const EUserCanceled& e) {
    EXPECT_STREQ(e.what(), "User canceled Zip operation.");
  }
  EXPECT_EQ(ReadFile(driver.zipName), before);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.voz"});
}

TEST(WriterBuild, CancelDuringCompressionKeepsTheFile) {
  TempDir dir;
  BuildDriver driver(dir.file("p.voz"));
  ASSERT_EQ(driver.AddStream(TextBytes(100, 1), "a"), 1);
  const Bytes before = ReadFile(driver.zipName);
  // The cancel flag is raised from the progress hook while the 200000 random bytes are being
  // packed.
  driver.hooks.filePercent = [&](int32_t) { driver.cancel = true; };
  try {
    driver.AddStream(RandomBytes(200000, 2), "b");
    FAIL() << "no exception";
  } catch (const EUserCanceled& e) {
    EXPECT_STREQ(e.what(), "User Aborted Operation");
  }
  // The cancel flag is cleared again once the build has thrown.
  EXPECT_FALSE(driver.cancel);
  EXPECT_EQ(ReadFile(driver.zipName), before);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.voz"});
}

TEST(WriterBuild, NewArchiveThatFailsIsRemoved) {
  TempDir dir;
  BuildDriver driver(dir.file("new.zip"));
  // When the build fails on an archive that did not exist before, the partly written file is
  // removed and the folder stays empty.
  driver.hooks.filePercent = [&](int32_t) { driver.cancel = true; };
  EXPECT_THROW(driver.AddStream(RandomBytes(100000, 2), "b"), EUserCanceled);
  EXPECT_TRUE(FilesIn(dir.path()).empty());
}

TEST(WriterBuild, ProgressReachesAHundredPercent) {
  TempDir dir;
  BuildDriver driver(dir.file("p.voz"));
  std::vector<int32_t> seen;
  driver.hooks.filePercent = [&](int32_t p) { seen.push_back(p); };
  ASSERT_EQ(driver.AddStream(TextBytes(200000, 1), "a"), 1);
  ASSERT_FALSE(seen.empty());
  // Percentages never go down and end at 100.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);
}

}  // namespace
}  // namespace datamend::testing

namespace datamend::testing {
namespace {

// Directory entries of folders that do not exist: many entries, no files.
std::vector<std::string> FolderItems(int n) {
  std::vector<std::string> items;
  // Names ending in "/" are directory entries with no data, so thousands of them build quickly.
  for (int i = 0; i < n; ++i) items.push_back("f" + std::to_string(i) + "/");
  return items;
}

TEST(WriterBuild, EntryCountStopsAtWhatTheEndRecordHolds) {
  TempDir dir;
  BuildDriver full(dir.file("full.zip"));
  // 65535 entries fit, and the end record's total equals 65535.
  EXPECT_EQ(full.Build(FolderItems(65535)), 65535);
  EXPECT_EQ(ReadWholeArchive(full.zipName).end.TotalEntries, 65535);

  BuildDriver over(dir.file("over.zip"));
  // One more entry makes the build throw, and no archive file is created.
  EXPECT_THROW(over.Build(FolderItems(65536)), Exception);
  EXPECT_FALSE(std::filesystem::exists(over.zipName));
}

TEST(WriterBuild, NameLongerThanARecordHoldsIsRefused) {
  TempDir dir;
  BuildDriver driver(dir.file("a.zip"));
  // A name of 70000 bytes makes AddStream throw, and no archive file is left.
  EXPECT_THROW(driver.AddStream(Bytes{1}, std::string(70000, 'n')), Exception);
  EXPECT_FALSE(std::filesystem::exists(driver.zipName));
}

}  // namespace
}  // namespace datamend::testing
