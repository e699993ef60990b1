// ".VOZ" and ".VOD" files become ".JGCX" and ".JSHX" files with their FBFX
// members and profile enciphered, under a name no other file has; and the
// backup copy beside the calling program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "database/file_paths.h"
#include "upgrade_test_support.h"

namespace projectdb {
namespace {

using namespace projectdb::testing;
namespace fs = std::filesystem;

class ProtectedKind : public ::testing::Test {
 protected:
  void SetUp() override { fs::remove_all(BackupFolder()); }

  TempDir dir;
};

TEST_F(ProtectedKind, TakesTheFirstFreeNameAndNeverReplacesAFile) {
  struct Case {
    std::string file;
    std::vector<std::string> present;  // files beside it, each left byte for byte
    std::string expected;
  };
  const Case cases[] = {
      {"p.VOZ", {"p.JGCX", "p1.JGCX"}, "p2.JGCX"},
      {"p.VOD", {"p.JSHX"}, "p1.JSHX"},
      {"p.voz", {}, "p.JGCX"},
      {"p.Vod", {"p.JGCX"}, "p.JSHX"},
      {"a.b.VOZ", {}, "a.b.JGCX"},
      // Already of the protected kind: not converted again.
      {"p.JGCX", {"p1.JGCX"}, "p.JGCX"},
      // Without an extension: upgraded in place, as a file of no kind.
      {"p", {"p.JGCX"}, "p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir folder;
    MakeFullProject(folder.file(c.file), "14.00");
    std::vector<std::string> expectedFiles = {c.expected};
    for (const std::string& name : c.present) {
      WriteFile(folder.file(name), "another file: " + name);
      expectedFiles.push_back(name);
    }
    std::sort(expectedFiles.begin(), expectedFiles.end());

    const UpgradeOutcome outcome = RunUpgrade("23.00", "14.00", folder.file(c.file));
    ASSERT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
    EXPECT_EQ(FilesIn(folder.path()), expectedFiles);
    for (const std::string& name : c.present) {
      EXPECT_EQ(ReadFile(folder.file(name)), BytesOf("another file: " + name)) << name;
    }
    EXPECT_EQ(VersionOf(folder.file(c.expected)), "23.00");
  }
}

// A name of 253 bytes in the file system (83 characters "项" and ".VOZ"):
// the upgrade's working copy beside it must not need a longer one.
TEST_F(ProtectedKind, AFileWhoseNameIsNearTheLongestTheFileSystemTakesIsConverted) {
  std::string base;
  for (int i = 0; i < 83; ++i) base += "\xCF\xEE";
  const std::string path = dir.file(base + ".VOZ");
  MakeFullProject(path, "14.00");

  const UpgradeOutcome outcome = RunUpgrade("23.00", "14.00", path);
  ASSERT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
  const std::string converted = FileSystemPathOf(dir.file(base + ".JGCX")).value();
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{fs::path(converted).filename().string()});
  EXPECT_EQ(VersionOf(converted), "23.00");
}

// The FBFX members that hold rows and the profile are enciphered; every
// other member stays as it was stored, and the file opens as a project file
// of its new kind.
TEST_F(ProtectedKind, EnciphersTheFbfxMembersWithRowsAndTheProfile) {
  const std::string path = dir.file("p.VOZ");
  MakeFullProject(path, "10.00");
  // qst_FBFX4 without rows stays plain.
  TMemTable empty;
  empty.AddFieldDef("ID", TFieldType::ftAutoInc);
  ProjectFileMaker(path).Table("qst_FBFX4", empty);

  const UpgradeOutcome outcome = RunUpgrade("23.00", "10.00", path);
  ASSERT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
  const std::string converted = dir.file("p.JGCX");
  ASSERT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.JGCX"});
  std::vector<std::string> enciphered;
  for (const StoredMember& m : MembersOf(converted, kPassword)) {
    EXPECT_TRUE(m.sound) << m.name;
    if (m.enciphered) enciphered.push_back(m.name);
  }
  EXPECT_EQ(enciphered, (std::vector<std::string>{"mst_FBFX4", "PROFILE.INI"}));

  const auto fbfx = MemberTable(converted, "mst_FBFX4");
  TdmGcZjf expected;
  FillFbfx(expected.st_FBFX4(), 6);
  for (const char* field : {"ID", "pid", "bm", "mc", "gcl", "sRgfDj"}) {
    EXPECT_EQ(ColumnOf(*fbfx, field), ColumnOf(expected.st_FBFX4(), field)) << field;
  }

  TdmGcZjf reader;
  reader.OpenDatabase(converted, "");
  EXPECT_EQ(reader.BexoDB().LastOpenReport().Profile, TMemberOutcome::Loaded);
  EXPECT_EQ(reader.GetProfileIni().GetValue("FILEINFO", "VERSION", ""), "23.00");
  EXPECT_EQ(reader.BexoDB().OpenOutcome(reader.stGCKK()), TMemberOutcome::Loaded);
}

TEST_F(ProtectedKind, FbfxMembersOfADataPathAreEncipheredInThatFolder) {
  const std::string path = dir.file("p.VOD");
  MakeFullProject(path, "21.00", "sub\\");
  TdmGcZjf tables;
  FillFbfx(tables.st_FBFX4(), 1);
  ProjectFileMaker(path).Table("mst_FBFX4", tables.st_FBFX4());

  const UpgradeOutcome outcome = RunUpgrade("23.00", "21.00", path + "@sub");
  ASSERT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
  std::vector<std::string> enciphered;
  for (const StoredMember& m : MembersOf(dir.file("p.JSHX"), kPassword)) {
    if (m.enciphered) enciphered.push_back(m.name);
  }
  EXPECT_EQ(enciphered, (std::vector<std::string>{"sub\\mst_FBFX4", "sub\\qst_FBFX4", "sub\\PROFILE.INI"}));
}

// ------------------------------------------------------------------ backup

TEST_F(ProtectedKind, TheBackupCopyIsTheUpgradedFileBeforeItIsEnciphered) {
  const std::string path = dir.file("p.VOZ");
  MakeFullProject(path, "12.00");
  fs::create_directories(BackupFolder());
  WriteFile(BackupFolder() + "/p.bak", "an older copy");

  const UpgradeOutcome outcome = RunUpgrade("23.00", "12.00", path);
  ASSERT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
  EXPECT_EQ(FilesIn(BackupFolder()), std::vector<std::string>{"p.bak"});
  const std::string backup = BackupFolder() + "/p.bak";
  EXPECT_EQ(VersionOf(backup), "23.00");
  EXPECT_EQ(MemberTable(backup, "stGCKK")->IndexDefs()[0].Name, "mtGCKKIndexNodetype");
  for (const StoredMember& m : MembersOf(backup)) {
    EXPECT_FALSE(m.enciphered) << m.name;
    EXPECT_TRUE(m.sound) << m.name;
  }
}

TEST_F(ProtectedKind, TheBackupReplacesALinkAtItsNameWithoutWritingThroughIt) {
  TempDir elsewhere;
  const std::string outside = elsewhere.file("outside");
  WriteFile(outside, "not to be written");
  fs::create_directories(BackupFolder());
  fs::create_symlink(outside, BackupFolder() + "/p.bak");
  const std::string path = dir.file("p.JGCX");
  MakeFullProject(path, "15.00");

  const UpgradeOutcome outcome = RunUpgrade("23.00", "15.00", path);
  ASSERT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
  EXPECT_EQ(ReadFile(outside), BytesOf("not to be written"));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(BackupFolder() + "/p.bak")));
  EXPECT_EQ(ReadFile(BackupFolder() + "/p.bak"), ReadFile(path));
}

TEST_F(ProtectedKind, ABackupThatCannotBeWrittenDoesNotStopTheUpgrade) {
  // A file where the folder "Back" would be.
  const std::string back = fs::path(BackupFolder()).parent_path().string();
  fs::remove_all(back);
  WriteFile(back, "in the way");
  const std::string path = dir.file("p.VOZ");
  MakeFullProject(path, "16.00");

  const UpgradeOutcome outcome = RunUpgrade("23.00", "16.00", path);
  fs::remove(back);
  ASSERT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.JGCX"});
}

TEST_F(ProtectedKind, TheConvertedFileKeepsThePermissionsOfTheOriginal) {
  const std::string path = dir.file("p.VOZ");
  MakeFullProject(path, "17.00");
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  ASSERT_TRUE(RunUpgrade("23.00", "17.00", path).completed);
  EXPECT_EQ(fs::status(dir.file("p.JGCX")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
}  // namespace projectdb
