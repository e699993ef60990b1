/*
 * Tests the library's helpers for DOS date-times, percentages, names, file times, temporary files,
 * opening, renaming and copying files, making folders and walking folder trees. Dos packs raw DOS
 * values without checks, so out-of-range inputs can be built. MessageBoxRecorder captures what
 * MoveOrCopyFile reports through the message-box hook. The DirSearchTree fixture builds a fixed
 * tree and flattens each TDirSearch walk into names relative to it.
 */
#include "lib/file_helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "lib/dir_search.h"
#include "lib/dos_date_time.h"
#include "lib/name_helpers.h"
#include "lib/number_helpers.h"
#include "support/exceptions.h"
#include "support/ui_hooks.h"
#include "temp_dir.h"

namespace datamend {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A DOS date-time from raw field values (no range checks, so tests can
// build out-of-range values).
uint32_t Dos(uint32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute,
             uint32_t secondField) {
  // The date goes in the high 16 bits: years since 1980 from bit 9, the month from bit 5 and the
  // day in the low five bits. The time holds the hour from bit 11, the minute from bit 5 and the
  // seconds field in the low five bits. So Dos(1980, 1, 1, 0, 0, 0) is (1 << 5 | 1) << 16,
  // 0x00210000.
  const uint32_t date = ((year - 1980) << 9) | (month << 5) | day;
  const uint32_t time = (hour << 11) | (minute << 5) | secondField;
  return (date << 16) | time;
}

TEST(ClampDosDateTime, ClampsEachPartIntoItsRange) {
  struct Case {
    const char* what;
    uint32_t input;
    uint32_t expected;
  };
  const uint32_t inRange = Dos(2020, 5, 17, 13, 45, 15);
  // Each field is clamped on its own, with no calendar check. All bits set gives year 2107, month
  // 15, day 31, hour 31, minute 63 and seconds field 31, which clamp to 2099, 12, 31, 23, 59 and
  // 29. A zero month or day becomes 1.
  const Case cases[] = {
      {"in range: bit for bit", inRange, inRange},
      {"day 31 of a 30-day month is kept", Dos(2021, 4, 31, 0, 0, 0), Dos(2021, 4, 31, 0, 0, 0)},
      {"all bits set", 0xFFFFFFFFu, Dos(2099, 12, 31, 23, 59, 29)},
      {"hour 31, minute 63, second 62, month 15, day 0", Dos(2000, 15, 0, 31, 63, 31),
       Dos(2000, 12, 1, 23, 59, 29)},
      {"month 0", Dos(1999, 0, 10, 1, 2, 3), Dos(1999, 1, 10, 1, 2, 3)},
      {"year 2100", Dos(2100, 6, 6, 6, 6, 6), Dos(2099, 6, 6, 6, 6, 6)},
      {"second field 30 (60 s)", Dos(2010, 1, 1, 0, 0, 30), Dos(2010, 1, 1, 0, 0, 29)},
      {"zero: month and day become 1", 0u, Dos(1980, 1, 1, 0, 0, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(ClampDosDateTime(c.input), c.expected) << c.what;
}

TEST(DosDateTime, ConvertsToDateTimeAndRejectsImpossibleDays) {
  // A DateTime counts days, with the time of day as a fraction: 1980-01-01 is day 29221 and noon
  // adds 0.5. Days that do not exist, such as 29 February 2001, give no value.
  EXPECT_DOUBLE_EQ(*DosDateTimeToDateTime(Dos(1980, 1, 1, 0, 0, 0)), 29221.0);
  EXPECT_DOUBLE_EQ(*DosDateTimeToDateTime(Dos(2000, 2, 29, 12, 0, 0)), 36585.5);
  EXPECT_FALSE(DosDateTimeToDateTime(Dos(2001, 2, 29, 0, 0, 0)));
  EXPECT_FALSE(DosDateTimeToDateTime(Dos(2021, 4, 31, 0, 0, 0)));
  EXPECT_EQ(DateTimeToDosDateTime(*DosDateTimeToDateTime(Dos(2024, 7, 8, 9, 10, 11))),
            Dos(2024, 7, 8, 9, 10, 11));
}

TEST(PercentOf, RoundsHalvesToEvenAndCapsAtHundred) {
  struct Case {
    int32_t whole, part, expected;
  };
  // Exact halves go to the even neighbour: 0.5 gives 0, 1.5 gives 2, 12.5 gives 12 and 37.5 gives
  // 38. A whole of 0 or below gives 0, and results above 100 are capped. Negatives are not raised
  // to 0, and the lowest int32 of 7 stays the lowest int32.
  const Case cases[] = {{0, 5, 0},
                        {200, 1, 0},
                        {200, 3, 2},
                        {10, 30, 100},
                        {10, -5, -50},
                        {-1, 5, 0},
                        {3, 1, 33},
                        {3, 2, 67},
                        {8, 1, 12},
                        {8, 3, 38},
                        {1, 1, 100},
                        {2147483647, 2147483647, 100},
                        {7, -2147483647 - 1, -2147483647 - 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(PercentOf(c.whole, c.part), c.expected) << c.whole << " " << c.part;
    // PercentOf64 takes the part before the whole, the reverse of PercentOf.
    EXPECT_EQ(PercentOf64(c.part, c.whole), c.expected) << c.whole << " " << c.part;
  }
  // 3·2^40 of 4·2^40 is 75, with both values beyond the 32-bit range.
  EXPECT_EQ(PercentOf64(int64_t{3} << 40, int64_t{4} << 40), 75);
}

TEST(NameHelpers, TakeCharactersFromEitherEnd) {
  // Counts past the length give the whole string; zero or negative counts give an empty one.
  EXPECT_EQ(RightChars("abc", 5), "abc");
  EXPECT_EQ(RightChars("abc", 0), "");
  EXPECT_EQ(RightChars("abc", -2), "");
  EXPECT_EQ(RightChars("abc", 2), "bc");
  EXPECT_EQ(LeftChars("abc", 2), "ab");
  EXPECT_EQ(LeftChars("abc", 9), "abc");
  EXPECT_EQ(LeftChars("abc", 0), "");
}

TEST(NameHelpers, SlashesAreReplacedByteByByteAndRestored) {
  // 0x5C as the second byte of a GBK character survives the round trip.
  std::string name = "dir\\\x95\\name";
  ToForwardSlashes(name);
  EXPECT_EQ(name, "dir/\x95/name");
  ToBackslashes(name);
  EXPECT_EQ(name, "dir\\\x95\\name");
  // '|', '<' and '>' count as wildcard characters, which the folder walks below rely on.
  EXPECT_TRUE(HasWildcards("a|b"));
  EXPECT_TRUE(HasWildcards("<a>"));
  EXPECT_FALSE(HasWildcards("plain\\name.txt"));
}

// The calendar is worked out by arithmetic (no time-zone lock is taken):
// it agrees with the C library's over the years a DOS time keeps.
TEST(DosDateTime, ArithmeticAgreesWithTheCLibrarysCalendar) {
  // The DateTime value of 1970-01-01 00:00 UTC, so t seconds become this value plus t / 86400
  // days.
  constexpr double kUnixEpochInDateTime = 25569;
  const time_t instants[] = {
      315532800,   // 1980-01-01 00:00:00
      951868799,   // 2000-02-29 23:59:59
      951868800,   // 2000-03-01 00:00:00
      1078099199,  // 2004-02-29 23:59:59
      2147483647,  // 2038-01-19 03:14:07
      4107542399,  // 2100-02-28 23:59:59, beyond 2099 but within 2107
      4354819199,  // 2107-12-31 23:59:59
      1700000000,
  };
  for (const time_t t : instants) {
    std::tm utc{};
    ASSERT_NE(gmtime_r(&t, &utc), nullptr);
    // DOS keeps seconds in two-second steps, so the expected field is tm_sec / 2, rounded down.
    const uint32_t expected = Dos(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                                  static_cast<uint32_t>(utc.tm_sec / 2));
    EXPECT_EQ(DateTimeToDosDateTime(kUnixEpochInDateTime + static_cast<double>(t) / 86400), expected) << t;
  }
  // Instants before 1980, or far out of range, convert to 0 rather than to a clamped value.
  EXPECT_EQ(DateTimeToDosDateTime(kUnixEpochInDateTime - 1), 0u);  // 1969
  EXPECT_EQ(DateTimeToDosDateTime(1e300), 0u);
}

TEST(FileDateTime, MissingFileGivesTheLastMomentOf2099) {
  TempDir dir;
  EXPECT_EQ(FileAge(dir.file("missing")), -1);
  // A missing file has age -1 and dates to 2099-12-31 23:59:58, seconds field 29 being 58 seconds.
  EXPECT_DOUBLE_EQ(FileDateTime(dir.file("missing")), *DosDateTimeToDateTime(Dos(2099, 12, 31, 23, 59, 29)));
}

TEST(FileDateTime, ReadsTheLastWriteTimeInLocalTime) {
  TempDir dir;
  WriteFile(dir.file("f"), "x");
  std::tm local{};
  local.tm_year = 2015 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 14;
  local.tm_hour = 15;
  local.tm_min = 9;
  local.tm_sec = 26;
  local.tm_isdst = -1;
  // mktime reads the fields as local time; tm_mon 2 is March, and tm_isdst -1 lets the library
  // settle daylight saving.
  const time_t when = std::mktime(&local);
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("f").c_str(), times, 0), 0);
  // FileAge gives the DOS value of the local time, with 26 seconds stored as field 13.
  EXPECT_EQ(static_cast<uint32_t>(FileAge(dir.file("f"))), Dos(2015, 3, 14, 15, 9, 13));
  EXPECT_DOUBLE_EQ(FileDateTime(dir.file("f")), *DosDateTimeToDateTime(Dos(2015, 3, 14, 15, 9, 13)));
}

// A temporary file is made anew (never an existing entry), private and
// empty, and is written through the descriptor it was made with.
TEST(MakeTempFile, CreatesAPrivateEmptyFileWithThePrefixAndKeepsItOpen) {
  TempDir dir;
  const auto a = MakeTempFile(dir.path());
  const auto b = MakeTempFile(dir.path() + "/");
  EXPECT_NE(a->FileName(), b->FileName());
  // With or without a trailing slash, the name is the folder, a slash and ZOZ followed by more
  // characters, and the two names differ.
  EXPECT_EQ(a->FileName().rfind(dir.path() + "/ZOZ", 0), 0u) << a->FileName();
  struct stat st {};
  ASSERT_EQ(::stat(a->FileName().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // Permission bits 0600: read and write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  a->WriteBuffer("held", 4);
  EXPECT_EQ(ReadFile(a->FileName()), (std::vector<uint8_t>{'h', 'e', 'l', 'd'}));
  EXPECT_THROW(MakeTempFile(dir.file("missing")), EFCreateError);
}

// Only a regular file opens as a stream: a pipe at the name is refused at
// once rather than waited on, and so is a folder.
TEST(FileStream, OpensOnlyARegularFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  ::mkdir(dir.file("folder").c_str(), 0700);
  for (const char* name : {"pipe", "folder"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(TFileStream(dir.file(name), fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(dir.file(name), fmOpenReadWrite), EFOpenError);
  }
}

class MessageBoxRecorder {
 public:
  MessageBoxRecorder() {
    // Records the caption and text, and returns the answer it was passed unchanged.
    SetMessageBoxHook([this](const std::string& text, const std::string& caption, MessageBoxAnswer answer) {
      shown.push_back(caption + ": " + text);
      return answer;
    });
  }
  // Clears the hook, so later tests run without the recorder.
  ~MessageBoxRecorder() { SetMessageBoxHook({}); }
  std::vector<std::string> shown;
};

TEST(MoveOrCopyFile, RenamesOverAnExistingFileOnOneFileSystem) {
  TempDir dir;
  WriteFile(dir.file("new"), "new contents");
  WriteFile(dir.file("old"), "old");
  // The rename replaces the existing destination; a missing source gives false.
  EXPECT_TRUE(RenameOnSameDrive(dir.file("new"), dir.file("old")));
  EXPECT_FALSE(LibFileExists(dir.file("new")));
  const auto bytes = ReadFile(dir.file("old"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new contents");
  EXPECT_FALSE(RenameOnSameDrive(dir.file("missing"), dir.file("old")));
}

TEST(MoveOrCopyFile, CopiesAcrossFileSystemsAndKeepsTheSource) {
  if (!LibDirectoryExists("/dev/shm")) GTEST_SKIP() << "no second file system";
  TempDir here;
  TempDir there("/dev/shm");
  WriteFile(here.file("src"), "payload");
  WriteFile(there.file("dest"), "older and longer contents");
  // Renaming cannot cross file systems. The copy below must therefore leave exactly "payload" in
  // the destination, cutting off its longer old contents, and keep the source.
  EXPECT_FALSE(RenameOnSameDrive(here.file("src"), there.file("dest")));
  MessageBoxRecorder boxes;
  MoveOrCopyFile(here.file("src"), there.file("dest"));
  const auto bytes = ReadFile(there.file("dest"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "payload");
  EXPECT_TRUE(LibFileExists(here.file("src")));
  EXPECT_TRUE(boxes.shown.empty());

  WriteFile(here.file("empty"), "");
  // Copying an empty file is reported through the message-box hook with the caption Error, not by
  // an exception.
  MoveOrCopyFile(here.file("empty"), there.file("dest2"));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0],
            "Error: Could not copy from " + here.file("empty") + " to " + there.file("dest2"));
  // A missing source raises EFOpenError instead of showing a message box.
  EXPECT_THROW(MoveOrCopyFile(here.file("missing"), there.file("dest3")), EFOpenError);
}

TEST(FileHelpers, DirectoriesAreCreatedWithTheirParents) {
  TempDir dir;
  // Makes every missing level of a/b/c in one call, and the result is a folder, not a file.
  EXPECT_TRUE(LibForceDirectories(dir.file("a/b/c")));
  EXPECT_TRUE(LibDirectoryExists(dir.file("a/b/c")));
  EXPECT_FALSE(LibFileExists(dir.file("a/b/c")));
  std::string label = "x";
  // The label of / comes back empty, overwriting the x, and the short name of a path is the path
  // unchanged.
  GetDiskLabel("/", label);
  EXPECT_EQ(label, "");
  std::string shortName;
  ToShortPathName("/some/long path/name.txt", 0, shortName);
  EXPECT_EQ(shortName, "/some/long path/name.txt");
}

class DirSearchTree : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"other", "sub1", "sub1/deep", "sub2"}) LibForceDirectories(dir.file(d));
    for (const char* f : {"a.txt", "b.dat", "noext", "other/f.txt", "sub1/c.txt", "sub1/deep/d.txt",
                          "sub2/e.txt", "sub2/skip.dat"}) {
      WriteFile(dir.file(f), std::string(f));
    }
  }
  // Runs a search to its end, collecting each name with the temporary folder and its slash
  // stripped. An empty name marks the end, and one more call after it must still give an empty
  // name.
  std::vector<std::string> Walk(const std::string& start, bool recurse, const std::string& mask) {
    TDirSearch search(start, recurse, mask);
    std::vector<std::string> names;
    TSearchRec rec;
    std::string name;
    for (search.NextFile(rec, name); !name.empty(); search.NextFile(rec, name)) {
      names.push_back(name.substr(dir.path().size() + 1));
    }
    search.NextFile(rec, name);
    EXPECT_TRUE(name.empty()) << "a finished walk started again";
    return names;
  }
  TempDir dir;
};

TEST_F(DirSearchTree, ListsMatchingFilesDepthFirstAndAnnouncesEnteredDirectories) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Walk(dir.path(), false, "*.txt"), V({"a.txt"}));
  // A recursive walk goes depth first in name order, and reports each folder it enters, with a
  // trailing slash, before that folder's files. sub2/skip.dat fails the mask, but sub2/ is still
  // listed.
  EXPECT_EQ(Walk(dir.path() + "/", true, "*.txt"),
            V({"a.txt", "other/", "other/f.txt", "sub1/", "sub1/c.txt", "sub1/deep/", "sub1/deep/d.txt",
               "sub2/", "sub2/e.txt"}));
  // "*." matches only names without an extension, while "*.*" also matches noext.
  EXPECT_EQ(Walk(dir.path(), false, "*."), V({"noext"}));
  EXPECT_EQ(Walk(dir.path(), false, "*.*"), V({"a.txt", "b.dat", "noext"}));
}

TEST_F(DirSearchTree, WildcardStartDirectoryEntersOnlyMatchingSubdirectories) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Walk(dir.path() + "/sub*", false, "*.txt"), V({"sub1/c.txt", "sub2/e.txt"}));
  EXPECT_EQ(Walk(dir.path() + "/sub<2>/", false, "*"), V({"sub2/e.txt", "sub2/skip.dat"}));
  EXPECT_EQ(Walk(dir.path() + "/s*/d*", false, "*.txt"), V({"sub1/deep/d.txt"}));
  EXPECT_EQ(Walk(dir.path() + "/nothing*", true, "*"), V({}));
}

TEST(DirSearch, StopsDescendingBelowTwentyLevels) {
  TempDir dir;
  std::string path = dir.path();
  // Levels d1 to d23 each hold one f.txt; the top folder holds none.
  for (int level = 1; level <= 23; ++level) {
    path += "/d" + std::to_string(level);
    ASSERT_TRUE(LibForceDirectories(path));
    WriteFile(path + "/f.txt", "x");
  }
  TDirSearch search(dir.path(), true, "*.txt");
  TSearchRec rec;
  std::string name;
  int files = 0;
  int directories = 0;
  for (search.NextFile(rec, name); !name.empty(); search.NextFile(rec, name)) {
    (name.back() == '/' ? directories : files) += 1;
  }
  // Only d1 to d20 are entered, giving 20 folder entries and their 20 files; d21 and below are
  // never reached.
  EXPECT_EQ(directories, 20);
  EXPECT_EQ(files, 20);
}

TEST(DirSearch, MissingStartDirectoryEndsAtOnce) {
  TempDir dir;
  TDirSearch search(dir.file("missing"), true, "*");
  TSearchRec rec;
  std::string name = "x";
  // The first call already ends the walk, clearing the x to an empty name.
  search.NextFile(rec, name);
  EXPECT_TRUE(name.empty());
}

}  // namespace
}  // namespace datamend
