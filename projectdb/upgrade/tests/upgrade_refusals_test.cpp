// Upgrades that do not complete: refused arguments, names and files, files
// that cannot be read, members a step would store over that cannot be
// read, tables that do not fit, a store that fails part-way; and two calls
// at once. Each time the project file is left byte for byte, nothing is
// created beside it and no backup copy is made.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "database/database_errors.h"
#include "database/file_paths.h"
#include "stream_bytes.h"
#include "support/ui_hooks.h"
#include "upgrade_test_support.h"

namespace projectdb {
namespace {

using namespace projectdb::testing;
namespace fs = std::filesystem;

const std::string kReadError = EReadFileError::kText;
const std::string kSaveError = ESaveTableError::kText;

class UpgradeRefusal : public ::testing::Test {
 protected:
  void SetUp() override { fs::remove_all(BackupFolder()); }

  // Runs the upgrade on `path` and checks that it did not complete and
  // left the folder as it was.
  UpgradeOutcome ExpectUntouched(const std::string& newVersion, const std::string& oldVersion,
                                 const std::string& fileSpec, const std::string& path) {
    const auto filesBefore = FilesIn(dir.path());
    const Bytes before = ReadFile(path);
    const UpgradeOutcome outcome = RunUpgrade(newVersion, oldVersion, fileSpec);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(FilesIn(dir.path()), filesBefore);
    EXPECT_EQ(FilesIn(BackupFolder()), std::vector<std::string>{});
    return outcome;
  }

  TempDir dir;
};

// --------------------------------------------------------------- arguments

TEST_F(UpgradeRefusal, ArgumentsWithANulOrANewVersionWithALineBreakOrBlanksAtItsEndsAreRefused) {
  const std::string path = dir.file("p.VOZ");
  MakeFullProject(path, "14.00");
  const std::string nul(1, '\0');
  struct Case {
    std::string newVersion, oldVersion, fileSpec;
  };
  const Case cases[] = {
      {"23.00" + nul, "14.00", path},
      {"23.00", "14" + nul + "00", path},
      {"23.00", "14.00", path + nul + "x"},
      {"23.00\r\n[FILEINFO]\r\nVERSION=99", "14.00", path},
      {"23.00\n", "14.00", path},
      {"\r23.00", "14.00", path},
      // A reader trims these: the file would name another version.
      {" 23.00", "14.00", path},
      {"23.00\t", "14.00", path},
      {"23.00\x1a", "14.00", path},
      {"  ", "14.00", path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.newVersion + " / " + c.fileSpec);
    const UpgradeOutcome outcome = ExpectUntouched(c.newVersion, c.oldVersion, c.fileSpec, path);
    EXPECT_NE(outcome.refusal, "");
    EXPECT_EQ(outcome.error, "");
  }
}

// ------------------------------------------------------- names and files

TEST_F(UpgradeRefusal, NamesTheCheckRefusesAreNotTouched) {
  const std::string refused[] = {
      kDataPrefix + "p.VOZ",  // begins with "数据"
      "p\xFF\xFE.VOZ",        // no GBK text: no file-system name
      "p?.VOZ",
  };
  TempDir source;
  MakeFullProject(source.file("p.VOZ"), "14.00");
  for (const std::string& name : refused) {
    SCOPED_TRACE(name);
    // Under the name the file system would see, where there is one.
    const std::string path = dir.file(name);
    const std::string onDisk = FileSystemPathOf(path).value_or(path);
    WriteFile(onDisk, ReadFile(source.file("p.VOZ")));
    const UpgradeOutcome outcome = ExpectUntouched("23.00", "14.00", path, onDisk);
    EXPECT_NE(outcome.refusal, "");
    fs::remove(onDisk);
  }
}

// A data path whose members the archive would list in another folder (the
// writer drops a drive and a leading "\\"; a last "\\" that is the second
// half of a character ends no folder) is refused before anything is
// written, for a key that renames as for one that only stores the profile.
TEST_F(UpgradeRefusal, DataPathsWhoseMembersWouldLieElsewhereAreRefused) {
  const std::string path = dir.file("p.VOZ");
  MakeFullProject(path, "13.00", "sub\\");
  for (const std::string dataPath : {"//sub", "\\\\sub", "C:\\sub", "C:", "c:/sub", "sub\x82"}) {
    for (const std::string oldVersion : {"13.00", "14.00"}) {
      SCOPED_TRACE("[" + dataPath + "] " + oldVersion);
      const UpgradeOutcome outcome = ExpectUntouched("23.00", oldVersion, path + "@" + dataPath, path);
      EXPECT_EQ(outcome.refusal, "data path refused - " + dataPath);
      EXPECT_EQ(outcome.error, "");
    }
  }
}

TEST_F(UpgradeRefusal, AFileThatDoesNotExistIsRefusedForEveryKeyAndNothingIsCreated) {
  for (const std::string oldVersion : {"10.00", "10", "11", "12", "13", "14", "17", "21"}) {
    SCOPED_TRACE(oldVersion);
    for (const std::string name : {"p.VOZ", "p.JGCX", "p.Bexof"}) {
      const UpgradeOutcome outcome = RunUpgrade("23.00", oldVersion, dir.file(name));
      EXPECT_FALSE(outcome.completed);
      EXPECT_NE(outcome.refusal, "");
      EXPECT_EQ(outcome.error, "");
    }
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(FilesIn(BackupFolder()), std::vector<std::string>{});
  }
}

// Only a regular file the caller may write is upgraded. A read-only file
// would be replaced through its folder, keeping its mode; it stays as it
// is, also for a caller (root) whose privileges would let it write.
TEST_F(UpgradeRefusal, OnlyAWritableRegularFileIsUpgraded) {
  TempDir elsewhere;
  const std::string target = elsewhere.file("real.VOZ");
  MakeFullProject(target, "14.00");
  const Bytes targetBytes = ReadFile(target);
  fs::create_symlink(target, dir.file("link.VOZ"));
  ::mkfifo(dir.file("pipe.VOZ").c_str(), 0600);  // opened, it would wait for a writer
  fs::create_directory(dir.file("folder.VOZ"));
  const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  for (const std::string name : {"read-only.VOZ", "read-only.JGCX", "owner-read.JGCX"}) {
    MakeFullProject(dir.file(name), "14.00");
    fs::permissions(dir.file(name), name == "owner-read.JGCX" ? fs::perms::owner_read : readOnly);
  }
  const std::string notRegular = "project file is not a regular file - ";
  const std::string notWritable = "project file is read-only - ";
  struct Case {
    std::string name;
    std::string refusal;  // followed by the file's path
  };
  const Case cases[] = {
      {"link.VOZ", notRegular},       {"pipe.VOZ", notRegular},        {"folder.VOZ", notRegular},
      {"read-only.VOZ", notWritable}, {"read-only.JGCX", notWritable}, {"owner-read.JGCX", notWritable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    const bool regular = fs::is_regular_file(fs::symlink_status(path));
    const Bytes before = regular ? ReadFile(path) : Bytes{};
    const fs::perms mode = fs::symlink_status(path).permissions();
    const UpgradeOutcome outcome = RunUpgrade("23.00", "14.00", path);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.refusal, c.refusal + path);
    EXPECT_EQ(outcome.error, "");
    if (regular) {
      EXPECT_EQ(ReadFile(path), before);
    }
    EXPECT_EQ(fs::symlink_status(path).permissions(), mode);
  }
  EXPECT_EQ(ReadFile(target), targetBytes);
  EXPECT_EQ(FilesIn(elsewhere.path()), std::vector<std::string>{"real.VOZ"});
  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"folder.VOZ", "link.VOZ", "owner-read.JGCX",
                                                           "pipe.VOZ", "read-only.JGCX", "read-only.VOZ"}));
  EXPECT_EQ(FilesIn(BackupFolder()), std::vector<std::string>{});
}

// A file converted to the protected kind leaves its name. One the caller
// may write but not take from its folder (a folder with the sticky bit, as
// /tmp has, where the file is another user's; a folder the caller may not
// write) is refused before anything is written; were it converted, it
// would stay beside its converted copy and be converted again by every
// call. In a folder the caller may write but not list (a drop box), the
// upgrades take away what they made, whether they complete or fail. The
// caller is an ordinary user: a child of this test that has become
// "nobody".
TEST_F(UpgradeRefusal, AnOrdinaryUserConvertsOnlyWhatMayLeaveItsFolderAndLeavesNothingBeside) {
  constexpr uid_t kNobody = 65534;
  constexpr int kCannotDrop = 77;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another user";
  const std::string sticky = dir.file("sticky");
  const std::string closed = dir.file("closed");
  const std::string dropBox = dir.file("drop-box");
  fs::create_directory(sticky);
  fs::create_directory(closed);
  fs::create_directory(dropBox);
  ::chmod(dir.path().c_str(), 0711);  // the child reaches the folders
  ::chmod(sticky.c_str(), 01777);
  ::chmod(dropBox.c_str(), 0733);
  const std::string cannotMove = "project file cannot be moved from its folder - ";
  // Bytes of the project file kept for an upgrade that must fail.
  constexpr off_t kCutTo = 2000;
  struct Case {
    std::string path;
    uid_t owner;
    std::string refusal;  // empty: upgraded
    std::string error;    // the start of the failure's text
    bool cut = false;     // cut short (by the child) right before its upgrade
    std::string oldVersion = "14.00";
    std::string newVersion = "23.00";
  };
  const Case cases[] = {
      {sticky + "/p.VOZ", 0, cannotMove + sticky + "/p.VOZ", ""},
      {sticky + "/p.vod", 0, cannotMove + sticky + "/p.vod", ""},
      {closed + "/q.VOZ", 0, cannotMove + closed + "/q.VOZ", ""},
      // A file that keeps its name is replaced through the folder, which the
      // sticky bit refuses as well, only later.
      {sticky + "/r.JGCX", 0, "", "Cannot replace \"" + sticky + "/r.JGCX\""},
      // The owner of a file may take it from a folder with the sticky bit.
      {sticky + "/own.VOZ", kNobody, "", ""},
      // Twice upgraded (the second time from the version the first left),
      // then cut short: the third fails.
      {dropBox + "/d.JGCX", kNobody, "", "", false, "14.00", "21.00"},
      {dropBox + "/d.JGCX", kNobody, "", "", false, "21.00", "21.00"},
      {dropBox + "/d.JGCX", kNobody, "", kReadError + dropBox + "/d.JGCX", true, "21.00", "21.00"},
  };
  for (const Case& c : cases) {
    MakeFullProject(c.path, "14.00");
    ::chmod(c.path.c_str(), 0666);
    ::chown(c.path.c_str(), c.owner, c.owner);
  }
  ::chmod(closed.c_str(), 0555);
  std::vector<Bytes> before;
  for (const Case& c : cases) before.push_back(ReadFile(c.path));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(kCannotDrop);
    std::string mismatches;
    for (const Case& c : cases) {
      if (c.cut && ::truncate(c.path.c_str(), kCutTo) != 0) mismatches += c.path + ": not cut\n";
      const UpgradeOutcome outcome = RunUpgrade(c.newVersion, c.oldVersion, c.path);
      const bool expected = c.error.empty()
                                ? outcome.completed == c.refusal.empty() && outcome.refusal == c.refusal
                                : outcome.error.rfind(c.error, 0) == 0;
      if (!expected) mismatches += c.path + ": " + outcome.refusal + outcome.error + "\n";
    }
    std::fputs(mismatches.c_str(), stderr);
    ::_exit(mismatches.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::chmod(closed.c_str(), 0755);  // so that the folder can be removed
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannotDrop) GTEST_SKIP() << "running as root, and cannot become another user";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the differences are on standard error";

  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].path);
    const bool upgraded = cases[i].refusal.empty() && cases[i].error.empty();
    if (!upgraded && !cases[i].cut) {
      EXPECT_EQ(ReadFile(cases[i].path), before[i]);
    }
  }
  EXPECT_EQ(FilesIn(sticky), (std::vector<std::string>{"own.JGCX", "p.VOZ", "p.vod", "r.JGCX"}));
  EXPECT_EQ(FilesIn(closed), std::vector<std::string>{"q.VOZ"});
  EXPECT_EQ(VersionOf(sticky + "/own.JGCX"), "23.00");
  EXPECT_EQ(FilesIn(dropBox), std::vector<std::string>{"d.JGCX"});
  EXPECT_EQ(fs::file_size(dropBox + "/d.JGCX"), static_cast<uintmax_t>(kCutTo));
}

// Without /proc, the names the project database and the archive code take
// cannot be tied to the folders the upgrade holds: a file in a folder that
// anyone but the caller may change (it, or a folder on its path) is
// refused before anything is written, while one in the caller's own
// folder is upgraded as with /proc (without a backup copy, since the
// program's folder cannot be found either).
TEST_F(UpgradeRefusal, WithoutProcAFolderOthersMayWriteIsRefused) {
  constexpr int kNoNamespace = 77;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace of its own";
  const std::string openToAll = dir.file("open-to-all");
  const std::string groupsToo = dir.file("groups-too");
  const std::string own = dir.file("own");
  // A private folder in one that others may write: they can put another
  // folder in its place, and with it what the path leads to.
  const std::string openParent = dir.file("open-parent");
  const std::string privateInOpen = openParent + "/private";
  const std::string refused = "project folder is open to other users and /proc is missing - ";
  struct Case {
    std::string folder;
    mode_t mode;
    bool upgraded;
  };
  const Case cases[] = {
      {openToAll, 0777, false}, {groupsToo, 0770, false}, {own, 0700, true}, {privateInOpen, 0700, false}};
  fs::create_directory(openParent);
  ::chmod(openParent.c_str(), 0777);
  std::vector<Bytes> before;
  for (const Case& c : cases) {
    fs::create_directory(c.folder);
    ::chmod(c.folder.c_str(), c.mode);
    MakeFullProject(c.folder + "/p.JGCX", "14.00");
    before.push_back(ReadFile(c.folder + "/p.JGCX"));
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::umount2("/proc", MNT_DETACH) != 0 || ::access("/proc/self/fd", F_OK) == 0) {
      ::_exit(kNoNamespace);
    }
    std::string mismatches;
    for (const Case& c : cases) {
      const std::string path = c.folder + "/p.JGCX";
      const UpgradeOutcome outcome = RunUpgrade("23.00", "14.00", path);
      const bool expected = c.upgraded ? outcome.completed : outcome.refusal == refused + path;
      if (!expected) mismatches += path + ": " + outcome.refusal + outcome.error + "\n";
    }
    std::fputs(mismatches.c_str(), stderr);
    ::_exit(mismatches.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "cannot have a mount namespace without /proc";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the differences are on standard error";
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].folder);
    EXPECT_EQ(FilesIn(cases[i].folder), std::vector<std::string>{"p.JGCX"});
    if (cases[i].upgraded) {
      EXPECT_EQ(VersionOf(cases[i].folder + "/p.JGCX"), "23.00");
    } else {
      EXPECT_EQ(ReadFile(cases[i].folder + "/p.JGCX"), before[i]);
    }
  }
  EXPECT_EQ(FilesIn(BackupFolder()), std::vector<std::string>{});
}

// A thread may have a table of descriptors of its own: the names of the
// folders it holds are its own table's, and its upgrade in a folder that
// others may write completes as anywhere else.
TEST_F(UpgradeRefusal, AThreadWithDescriptorsOfItsOwnUpgradesThroughThem) {
  const std::string shared = dir.file("shared");
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 0777);
  const std::string path = shared + "/p.JGCX";
  MakeFullProject(path, "14.00");
  UpgradeOutcome outcome;
  bool ownTable = false;
  std::thread caller([&] {
    ownTable = ::unshare(CLONE_FILES) == 0;
    if (ownTable) outcome = RunUpgrade("23.00", "14.00", path);
  });
  caller.join();
  if (!ownTable) GTEST_SKIP() << "no table of descriptors of its own for a thread";
  EXPECT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
  EXPECT_EQ(VersionOf(path), "23.00");
  EXPECT_EQ(FilesIn(shared), std::vector<std::string>{"p.JGCX"});
}

// -------------------------------------------------- files that cannot be read

// A file that is no sound archive is never rewritten from what could be
// read of it: the upgrade fails with the read error, for a key that would
// only store the profile as for one that converts.
// Two members whose end record's entry counts say 0, its directory's size
// and offset left as they were.
Bytes UncountedDirectory() {
  datamend::testing::Layout l;
  Bytes bytes = ArchiveBuilder()
                    .Add({.name = "stGCKK", .data = TableStreamOf({"uncounted"})})
                    .Add({.name = "PROFILE.INI", .data = BytesOf("[FILEINFO]\r\nVERSION=12\r\n")})
                    .Archive(&l);
  constexpr int64_t kEntriesHere = 8, kTotalEntries = 10;
  datamend::testing::Put16(bytes, l.endRecordOffset + kEntriesHere, 0);
  datamend::testing::Put16(bytes, l.endRecordOffset + kTotalEntries, 0);
  return bytes;
}

TEST_F(UpgradeRefusal, AFileThatIsNoSoundArchiveFailsWithTheReadError) {
  TempDir setDir;
  const std::string setPart = WriteMultiPartSet(setDir, "stGCKK", TableStreamOf({"in a set"}));

  struct Case {
    std::string name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"empty.VOZ", {}},
      {"text.JGCX", BytesOf(std::string(100, 'x'))},
      // Two central records of one member: the directory would be rebuilt.
      {"rebuilt.VOZ", ArchiveBuilder()
                          .Add({.name = "stGCKK", .data = TableStreamOf({"rebuilt"})})
                          .Add({.name = "PROFILE.INI", .data = BytesOf("[FILEINFO]\r\nVERSION=12\r\n")})
                          .CentralOrder({0, 0, 1})
                          .Archive()},
      {"part.VOZ", ReadFile(setPart)},
      // The end record counts no entries where its directory holds two:
      // read as it says, the file would seem to hold no member at all.
      {"uncounted.VOZ", UncountedDirectory()},
  };
  for (const Case& c : cases) {
    for (const std::string oldVersion : {"12.00", "14.00"}) {
      SCOPED_TRACE(c.name + " " + oldVersion);
      const std::string path = dir.file(c.name);
      WriteFile(path, c.bytes);
      const UpgradeOutcome outcome = ExpectUntouched("23.00", oldVersion, path, path);
      EXPECT_EQ(outcome.error, kReadError + path);
      fs::remove(path);
    }
  }
}

// The profile, and every member a step stores over, must be readable: an
// enciphered member in a file whose name asks for no password, or a table
// stream that does not load. A member the steps do not store over may be
// unreadable.
TEST_F(UpgradeRefusal, UnreadableMembersThatWouldBeOverwrittenStopTheUpgradeBeforeAnyWrite) {
  struct Case {
    std::string what;
    Member member;
    std::string oldVersion;
    bool completes;
  };
  const Bytes damaged = BytesOf("TPF0 not a table stream");
  // One Integer field and one record of 300,000 versions: 4 KB compressed.
  StreamBytes versions;
  versions.Header(251).List().FieldDef(251, "id", "Integer", 0).End().List().End().List().List();
  for (int i = 0; i < 300000; ++i) versions.Int(1).Bool(true);
  versions.End().End();
  Bytes oversizedProfile = BytesOf("[FILEINFO]\r\nVERSION=14.00\r\n;");
  oversizedProfile.resize(TBexoCustomDatabase::kProfileSizeCeiling + 1, 'x');
  // Small in bytes, but one short line more than a profile may hold.
  std::string manyLinesProfile = "[FILEINFO]\r\nVERSION=14.00\r\n";
  for (size_t i = 1; i < TBexoCustomDatabase::kProfileLineCeiling; ++i) manyLinesProfile += "a\n";
  const Case cases[] = {
      {"enciphered profile",
       {.name = "PROFILE.INI", .data = BytesOf("[FILEINFO]\r\n"), .password = kPassword},
       "14.00",
       false},
      // Far more than any profile holds: never read into memory.
      {"profile above the ceiling",
       {.name = "PROFILE.INI", .data = oversizedProfile, .level = 1},
       "14.00",
       false},
      {"profile of more lines than the line ceiling",
       {.name = "PROFILE.INI", .data = BytesOf(manyLinesProfile)},
       "14.00",
       false},
      // Stored back from its parse, it would lose what follows the NUL, or
      // the lines before the first section that a byte-order mark makes.
      {"profile with a NUL",
       {.name = "PROFILE.INI", .data = BytesOf(std::string("[A]\r\nk=v\0tail\r\n[B]\r\nx=1", 23))},
       "14.00",
       false},
      {"profile with a leading NUL",
       {.name = "PROFILE.INI", .data = BytesOf(std::string("\0[FILEINFO]\r\nVERSION=14.00", 26))},
       "14.00",
       false},
      {"profile after a byte-order mark",
       {.name = "PROFILE.INI", .data = BytesOf("\xEF\xBB\xBF[FILEINFO]\r\nVERSION=14.00\r\n")},
       "14.00",
       false},
      {"enciphered st_GLJHZ_2",
       {.name = "st_GLJHZ_2", .data = TableStreamOf({"x"}), .password = kPassword},
       "11.00",
       false},
      {"damaged stGCKK", {.name = "stGCKK", .data = damaged}, "12.00", false},
      {"damaged st_ZJF4", {.name = "st_ZJF4", .data = damaged}, "10.00", false},
      {"st_ZJF4 of one record of 300,000 versions",
       {.name = "st_ZJF4", .data = versions.Bytes()},
       "10.00",
       false},
      // Not stored over by these keys.
      {"enciphered st_GLJHZ_2, key 12",
       {.name = "st_GLJHZ_2", .data = TableStreamOf({"x"}), .password = kPassword},
       "12.00",
       true},
      {"damaged st_ZJF4, key 10", {.name = "st_ZJF4", .data = damaged}, "10", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("p.prj");
    WriteFile(
        path,
        ArchiveBuilder().Add({.name = "st_TXB", .data = TableStreamOf({"txb"})}).Add(c.member).Archive());
    if (c.completes) {
      const Bytes before = MembersOf(path)[1].stored;
      const UpgradeOutcome outcome = RunUpgrade("23.00", c.oldVersion, path);
      EXPECT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
      EXPECT_EQ(MembersOf(path)[1].stored, before);
    } else {
      const UpgradeOutcome outcome = ExpectUntouched("23.00", c.oldVersion, path, path);
      EXPECT_EQ(outcome.error, kReadError + path);
    }
    fs::remove(path);
    fs::remove_all(BackupFolder());
  }
}

// A ".VOZ" file's FBFX members are re-stored enciphered: one that is there
// but cannot be read (damaged) would stay in the clear in the converted
// file, so the upgrade fails and leaves the file as it was; one that is
// enciphered already stays as it is and the conversion completes.
TEST_F(UpgradeRefusal, AnFbfxMemberThatCannotBeReadStopsTheConversion) {
  struct Case {
    std::string what;
    Member member;
    bool completes;
  };
  const Case cases[] = {
      {"damaged mst_FBFX4", {.name = "mst_FBFX4", .data = BytesOf("TPF0 not a table stream")}, false},
      {"damaged qst_FBFX4", {.name = "qst_FBFX4", .data = BytesOf("TPF0 not a table stream")}, false},
      {"enciphered mst_FBFX4",
       {.name = "mst_FBFX4", .data = TableStreamOf({"x"}), .password = kPassword},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("p.VOZ");
    WriteFile(
        path,
        ArchiveBuilder().Add({.name = "st_TXB", .data = TableStreamOf({"txb"})}).Add(c.member).Archive());
    if (c.completes) {
      const Bytes before = MembersOf(path)[1].stored;
      const UpgradeOutcome outcome = RunUpgrade("23.00", "14.00", path);
      EXPECT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
      const auto members = MembersOf(dir.file("p.JGCX"), kPassword);
      const StoredMember* member = FindStored(members, c.member.name);
      ASSERT_NE(member, nullptr);
      EXPECT_EQ(member->stored, before);
      fs::remove(dir.file("p.JGCX"));
    } else {
      const UpgradeOutcome outcome = ExpectUntouched("23.00", "14.00", path, path);
      EXPECT_EQ(outcome.error, kReadError + path);
      fs::remove(path);
    }
    fs::remove_all(BackupFolder());
  }
}

// The upgrade adds [FILEINFO] and VERSION to a profile without them: two
// lines and 29 bytes. An upgraded profile that an open would refuse (more
// sections and lines, or more bytes, than the ceilings allow) is never
// stored: the upgrade is refused before the file is written, and the file
// stays as it was. One that reaches a ceiling exactly is stored, and the
// next upgrade reads it and completes too.
TEST_F(UpgradeRefusal, AnUpgradeWhoseProfileWouldPassACeilingIsRefusedBeforeAnyWrite) {
  const size_t lineCeiling = TBexoCustomDatabase::kProfileLineCeiling;
  const size_t sizeCeiling = TBexoCustomDatabase::kProfileSizeCeiling;
  const size_t addedBytes = std::string("[FILEINFO]\r\nVERSION=16.00\r\n\r\n").size();
  // Section A and `held` - 1 lines in it.
  const auto heldLines = [](size_t held) {
    std::string text = "[A]\r\n";
    for (size_t i = 1; i < held; ++i) text += "a\n";
    return text;
  };
  // Section A holding one value, `size` bytes (stored back as they are).
  const auto sizedText = [](size_t size) {
    const std::string frame = "[A]\r\nx=\r\n";
    return "[A]\r\nx=" + std::string(size - frame.size(), 'v') + "\r\n";
  };
  struct Case {
    std::string what;
    std::string profile;
    bool completes;
    bool bySize;  // the edge is the size ceiling, else the line ceiling
  };
  const Case cases[] = {
      {"the line ceiling once upgraded", heldLines(lineCeiling - 2), true, false},
      {"one line more once upgraded", heldLines(lineCeiling - 1), false, false},
      {"the line ceiling before the upgrade", heldLines(lineCeiling), false, false},
      {"the size ceiling once upgraded", sizedText(sizeCeiling - addedBytes), true, true},
      {"one byte more once upgraded", sizedText(sizeCeiling - addedBytes + 1), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("p.prj");
    WriteFile(path, ArchiveBuilder()
                        .Add({.name = "st_TXB", .data = TableStreamOf({"txb"})})
                        .Add({.name = "PROFILE.INI", .data = BytesOf(c.profile), .level = 1})
                        .Archive());
    if (c.completes) {
      for (const auto& [from, to] : {std::pair{"10.00", "16.00"}, std::pair{"16.00", "21.00"}}) {
        const UpgradeOutcome outcome = RunUpgrade(to, from, path);
        ASSERT_TRUE(outcome.completed) << from << " " << outcome.refusal << outcome.error;
        EXPECT_EQ(VersionOf(path), to);
        // The stored profile is at the ceiling, not below it.
        const auto members = MembersOf(path);
        const StoredMember* profile = FindStored(members, "PROFILE.INI");
        ASSERT_NE(profile, nullptr);
        const std::string text(profile->plain.begin(), profile->plain.end());
        if (c.bySize) {
          EXPECT_EQ(text.size(), sizeCeiling);
        } else {
          EXPECT_EQ(TBexoMemIni::HeldLineCount(text), lineCeiling);
        }
      }
    } else {
      const UpgradeOutcome outcome = ExpectUntouched("16.00", "10.00", path, path);
      EXPECT_EQ(outcome.refusal, "upgraded profile would pass the profile ceilings - " + path);
      EXPECT_EQ(outcome.error, "");
    }
    fs::remove(path);
    fs::remove_all(BackupFolder());
  }
}

// A source table with more fields than its target fails with the table
// engine's error before anything is written (the key "10" renames come
// first and stay undone).
TEST_F(UpgradeRefusal, ASourceWithMoreFieldsThanItsTargetFailsBeforeAnyWrite) {
  struct Case {
    std::string member;
    std::string oldVersion;
    std::string error;
  };
  const Case cases[] = {
      {"st_ZJF4", "10.00", "List index out of bounds (17)"},
      {"st_GLJHZ", "10.00", "List index out of bounds (37)"},
      {"st_GLJHZ", "11.00", "List index out of bounds (37)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member + " " + c.oldVersion);
    const std::string path = dir.file("p.VOZ");
    MakeFullProject(path, c.oldVersion);
    TMemTable wide;
    for (int i = 0; i < 38; ++i) wide.AddFieldDef("f" + std::to_string(i), TFieldType::ftInteger);
    ProjectFileMaker(path).Table(c.member, wide);

    const UpgradeOutcome outcome = ExpectUntouched("23.00", c.oldVersion, path, path);
    EXPECT_EQ(outcome.error, c.error);
    fs::remove(path);
  }
}

// ------------------------------------------------------ a store that fails

// The file may grow no further than this past its size: the working copy
// fits, a converted table does not.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = nullptr;
};

// Each store rewrites the working copy; the file may grow only by `room`
// bytes (or must shrink), so the first write that needs more fails. Whichever it is, the
// project file stays as it was and nothing is left beside it.
TEST_F(UpgradeRefusal, AStoreThatFailsPartWayFailsTheUpgradeAndLeavesTheFile) {
  struct Case {
    std::string what;
    std::string file;
    std::string oldVersion;
    std::string newVersion;
    int64_t room;
    std::string error;
  };
  const Case cases[] = {
      {"working copy", "p.VOZ", "14.00", "23.00", -100,
       "Cannot copy \"" + dir.file("p.VOZ") + "\" to a working copy beside it. File too large"},
      {"converted table", "p.VOZ", "11.00", "23.00", 16, kSaveError + "st_GLJHZ_2"},
      {"profile", "p.JGCX", "14.00", "23.00 with a longer version text", 4,
       "Not enough room to write archive"},
      // The profile keeps its length; the cipher header does not fit.
      {"enciphered member", "p.VOZ", "14.00", "23.00", 4, kSaveError + "mst_FBFX4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file(c.file);
    MakeFullProject(path, c.oldVersion);
    UpgradeOutcome outcome;
    {
      FileSizeLimit limit(static_cast<rlim_t>(static_cast<int64_t>(fs::file_size(path)) + c.room));
      outcome = ExpectUntouched(c.newVersion, c.oldVersion, path, path);
    }
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(VersionOf(path), c.oldVersion);
    fs::remove(path);
  }
}

// A source member that the open read but that is damaged before its
// conversion reloads it (a failing disk): the upgrade fails; it never
// reports the conversion done and keeps the damaged member. The damage is
// done to the working copy at each message pump of the archive code in
// turn; st_ZJF4 and stGCKK are rewritten by their conversions, so a
// completed upgrade must hold them sound.
TEST_F(UpgradeRefusal, ASourceDamagedAfterTheOpenFailsTheUpgrade) {
  const std::string path = dir.file("p.VOZ");
  MakeFullProject(path, "10.00");
  const Bytes original = ReadFile(path);
  for (const std::string member : {"st_ZJF4", "stGCKK"}) {
    const Bytes stored = FindStored(MembersOf(path), member)->stored;
    int failedRuns = 0;
    bool damaged = true;
    for (int pump = 1; damaged; ++pump) {
      SCOPED_TRACE(member + " at pump " + std::to_string(pump));
      int pumps = 0;
      damaged = false;
      datamend::SetProcessMessagesHook([&] {
        if (++pumps != pump) return;
        for (const std::string& copy : WorkingCopiesIn(dir.path())) {
          Bytes bytes = ReadFile(copy);
          const auto at = std::search(bytes.begin(), bytes.end(), stored.begin(), stored.end());
          if (at == bytes.end()) continue;
          at[static_cast<ptrdiff_t>(stored.size() / 2)] ^= 0x55;
          WriteFile(copy, bytes);
          damaged = true;
        }
      });
      const UpgradeOutcome outcome = RunUpgrade("23.00", "10.00", path);
      datamend::SetProcessMessagesHook(nullptr);
      if (outcome.completed) {
        const std::string converted = dir.file("p.JGCX");
        const auto members = MembersOf(converted);
        const StoredMember* m = FindStored(members, member);
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(m->sound);
        fs::remove(converted);
        WriteFile(path, original);
      } else {
        ++failedRuns;
        EXPECT_EQ(outcome.error, kReadError + path);
        EXPECT_EQ(ReadFile(path), original);
        EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.VOZ"});
      }
    }
    // Some pump must fall between the open and the reload; without one the
    // loop above would have checked nothing but completed upgrades.
    EXPECT_GT(failedRuns, 0) << member;
  }
}

// ------------------------------------------------- a newer file saved meanwhile

// Another program saves a newer project file while the upgrade runs,
// without its lock: a new file renamed over the name (as most programs
// save), the file written into (also with its modification time put back
// after, as touch -r does), or the name removed. The upgrade sees it
// before it would replace or remove the name, and is refused with the
// newer file left as it is; nothing else stays beside it.
TEST_F(UpgradeRefusal, AFileSavedAtTheNameDuringTheUpgradeIsKept) {
  enum class Save { RenamedOver, WrittenInto, WrittenIntoTimeKept, Removed };
  struct Case {
    std::string what;
    std::string name;
    Save save;
  };
  const Case cases[] = {
      {"a converted file, renamed over", "p.VOZ", Save::RenamedOver},
      {"a converted file, written into", "p.VOZ", Save::WrittenInto},
      {"a converted file, written into, its time put back", "p.VOZ", Save::WrittenIntoTimeKept},
      {"a converted file, removed", "p.VOZ", Save::Removed},
      {"a file that keeps its name, renamed over", "p.JGCX", Save::RenamedOver},
      {"a file that keeps its name, written into", "p.JGCX", Save::WrittenInto},
      {"a file that keeps its name, written into, its time put back", "p.JGCX", Save::WrittenIntoTimeKept},
      {"a file that keeps its name, removed", "p.JGCX", Save::Removed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file(c.name);
    MakeFullProject(path, "10.00");
    Bytes newer = ReadFile(path);
    bool saved = false;
    datamend::SetProcessMessagesHook([&] {
      if (saved) return;
      saved = true;
      switch (c.save) {
        case Save::RenamedOver:
          newer = BytesOf("a newer project");
          WriteFile(dir.file(".save"), newer);
          fs::rename(dir.file(".save"), path);
          break;
        case Save::WrittenInto: {
          // Of the same size, with a modification time that differs
          // however coarse the file system's clock is.
          newer[newer.size() / 2] ^= 0x55;
          const auto written = fs::last_write_time(path) + std::chrono::seconds(1);
          WriteFile(path, newer);
          fs::last_write_time(path, written);
          break;
        }
        case Save::WrittenIntoTimeKept: {
          newer[newer.size() / 2] ^= 0x55;
          const auto before = fs::last_write_time(path);
          WriteFile(path, newer);
          fs::last_write_time(path, before);
          break;
        }
        case Save::Removed:
          fs::remove(path);
          break;
      }
    });
    const UpgradeOutcome outcome = RunUpgrade("23.00", "10.00", path);
    datamend::SetProcessMessagesHook(nullptr);

    ASSERT_TRUE(saved) << "the archive code let no message run";
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.refusal, "the project file was replaced during the upgrade - " + path);
    if (c.save == Save::Removed) {
      EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{});
    } else {
      EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{c.name});
      EXPECT_TRUE(ReadFile(path) == newer) << "the newer file changed";
    }
    EXPECT_EQ(FilesIn(BackupFolder()), std::vector<std::string>{});
    fs::remove(path);
  }
}

// ---------------------------------------------------------- two calls at once

TEST_F(UpgradeRefusal, TwoThreadsNeverWorkOnOneFileTogether) {
  const std::string path = dir.file("p.VOZ");
  MakeFullProject(path, "10.00");
  std::atomic<int> completed{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      const UpgradeOutcome outcome = RunUpgrade("23.00", "10.00", path);
      (outcome.completed ? completed : refused)++;
    });
  }
  for (std::thread& t : threads) t.join();
  // The second found the file already converted and gone.
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.JGCX"});
  EXPECT_EQ(VersionOf(dir.file("p.JGCX")), "23.00");
}

// The archive code lets the caller's messages run during long operations;
// an upgrade called from there on the same thread is refused, not waited
// for.
TEST_F(UpgradeRefusal, AnUpgradeCalledFromInsideAnUpgradeIsRefused) {
  const std::string path = dir.file("p.JGCX");
  const std::string other = dir.file("q.JGCX");
  MakeFullProject(path, "14.00");
  MakeFullProject(other, "14.00");
  const Bytes otherBefore = ReadFile(other);
  std::vector<UpgradeOutcome> inner;
  datamend::SetProcessMessagesHook([&] {
    if (inner.empty()) inner.push_back(RunUpgrade("23.00", "14.00", other));
  });
  const UpgradeOutcome outcome = RunUpgrade("23.00", "14.00", path);
  datamend::SetProcessMessagesHook(nullptr);

  EXPECT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_FALSE(inner[0].completed);
  EXPECT_NE(inner[0].refusal, "");
  EXPECT_EQ(ReadFile(other), otherBefore);
}

}  // namespace
}  // namespace projectdb
