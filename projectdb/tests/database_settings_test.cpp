// The project database's settings: the data path, the extensions, the
// overwrite rule of a save-as, and the auto-backup copy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/database_errors.h"
#include "database/file_paths.h"
#include "database_test_support.h"
#include "support/ui_hooks.h"

namespace projectdb {
namespace {

using namespace projectdb::testing;
using datamend::MessageBoxAnswer;

// The data path is held as the archive lists the members stored in it:
// "/" is a separator like "\", and a leading one names the archive's root.
TEST(DatabaseSettings, DataPathIsTrimmedAndEndsInABackslash) {
  struct Case {
    std::string value, stored;
  };
  const std::vector<Case> cases = {
      {" sub ", "sub\\"},
      {"sub\\", "sub\\"},
      {"   ", ""},
      {"", ""},
      {"\ta\\b\r\n", "a\\b\\"},
      {"a/", "a\\"},
      {"a/b", "a\\b\\"},
      {"/", ""},
      {"\\", ""},
      {" /sub/ ", "sub\\"},
      {"//sub", "\\sub\\"},  // only one leading separator names the root
      {"C:\\sub", "C:\\sub\\"},
      {"\x82\x5C", "\x82\x5C\\"},  // 俓 ends in the byte 0x5C, not in "\"
      {"\x82\x5C\\", "\x82\x5C\\"},
      {"\x82\x5C/", "\x82\x5C\\"},
  };
  TBexoDatabase db;
  for (const Case& c : cases) {
    db.SetDataPath(c.value);
    EXPECT_EQ(db.DataPath(), c.stored) << "[" << c.value << "]";
  }
}

TEST(DatabaseSettings, ExtensionsMustBeginWithAPoint) {
  struct Case {
    std::string value, stored;
  };
  const std::vector<Case> cases = {
      {".abc", ".abc"}, {"Bexof", ".Bexof"}, {" .abc", ".Bexof"},
      {"", ".Bexof"},   {"  ", ".Bexof"},    {"." + std::string(300, 'x'), "." + std::string(254, 'x')},
  };
  TBexoDatabase db;
  EXPECT_EQ(db.DefaultExtension(), ".Bexof");
  EXPECT_EQ(db.BackupExtension(), ".Bexobk");
  for (const Case& c : cases) {
    db.SetDefaultExtension(c.value);
    EXPECT_EQ(db.DefaultExtension(), c.stored) << c.value;
  }
  db.SetBackupExtension("bk");
  EXPECT_EQ(db.BackupExtension(), ".Bexobk");
}

TEST(DatabaseSettings, AutoBackupTimeOfZeroSwitchesTheBackupOffAndKeepsThePeriod) {
  TBexoDatabase db;
  EXPECT_EQ(db.AutoBackupTime(), 10);
  EXPECT_EQ(db.BackupTimerInterval(), 0);
  db.SetAutoBackup(true);
  EXPECT_EQ(db.BackupTimerInterval(), 600000);
  db.SetAutoBackupTime(3);
  EXPECT_EQ(db.BackupTimerInterval(), 180000);
  db.SetAutoBackupTime(0);
  EXPECT_FALSE(db.AutoBackup());
  EXPECT_EQ(db.AutoBackupTime(), 3);
  EXPECT_EQ(db.BackupTimerInterval(), 0);
}

// Answers the overwrite question and keeps what was asked.
class Answering {
 public:
  explicit Answering(MessageBoxAnswer answer) {
    datamend::SetMessageBoxHook(
        [this, answer](const std::string& text, const std::string& caption, MessageBoxAnswer defaultAnswer) {
          asked.push_back(text + "|" + caption);
          EXPECT_EQ(defaultAnswer, MessageBoxAnswer::No);
          return answer;
        });
  }
  ~Answering() { datamend::SetMessageBoxHook({}); }
  std::vector<std::string> asked;
};

class OverwriteRule : public ::testing::Test {
 protected:
  OverwriteRule() {
    db.SetMemDataFormat(&format);
    table.SetTableName("st_A");
    table.SetDatabase(&db);
    MakeTable(table, {"a"});
    WriteFile(dir.file("other.zip"), std::string("an older file"));
    db.SetDatabaseName(dir.file("p.zip"));
  }

  TempDir dir;
  TBinaryStreamFormat format;
  TBexoDatabase db;
  TBexoMemTable table;
};

TEST_F(OverwriteRule, AnotherExistingFileIsRefusedOrAskedAbout) {
  const std::string target = dir.file("other.zip");
  const Bytes before = ReadFile(target);
  db.OverwriteTarget = tOverWriteChoices::Never;
  EXPECT_EQ(db.SaveDatabaseAs(target, true), -1);
  db.OverwriteTarget = tOverWriteChoices::Prompt;
  EXPECT_EQ(db.SaveDatabaseAs(target, true), -1);  // nobody to answer: No
  {
    Answering no(MessageBoxAnswer::No);
    EXPECT_EQ(db.SaveDatabaseAs(target, true), -1);
    ASSERT_EQ(no.asked.size(), 1u);
    // The name, " 已经存在, 覆盖吗?" and the caption "注意" (GBK).
    EXPECT_EQ(no.asked[0],
              target + " \xD2\xD1\xBE\xAD\xB4\xE6\xD4\xDA, \xB8\xB2\xB8\xC7\xC2\xF0?|\xD7\xA2\xD2\xE2");
  }
  EXPECT_EQ(db.DatabaseName(), dir.file("p.zip"));
  EXPECT_EQ(ReadFile(target), before);
  {
    Answering yes(MessageBoxAnswer::Yes);
    // Text that is not an archive is still not rebuilt after a Yes.
    EXPECT_THROW(db.SaveDatabaseAs(target, true), ESaveTableError);
    EXPECT_EQ(yes.asked.size(), 1u);
  }
  EXPECT_EQ(ReadFile(target), before);
  db.OverwriteTarget = tOverWriteChoices::Always;
  std::filesystem::remove(target);
  ASSERT_EQ(db.SaveDatabaseAs(dir.file("first.zip"), true), 1);
  ASSERT_EQ(db.SaveDatabaseAs(target, true), 1);
  EXPECT_EQ(db.DatabaseName(), target);
}

TEST_F(OverwriteRule, TheQuestionComesBeforeTheNameCheck) {
  const std::string refused = dir.file("\xCA\xFD\xBE\xDD.zip");  // 数据.zip
  WriteFile(*FileSystemPathOf(refused), std::string("x"));
  db.OverwriteTarget = tOverWriteChoices::Prompt;
  Answering yes(MessageBoxAnswer::Yes);
  EXPECT_EQ(db.SaveDatabaseAs(refused, true), -1);
  EXPECT_EQ(yes.asked.size(), 1u);
  EXPECT_EQ(db.DatabaseName(), dir.file("p.zip"));
}

TEST_F(OverwriteRule, TheProjectFileItselfIsNeverAskedAbout) {
  db.OverwriteTarget = tOverWriteChoices::Prompt;
  Answering no(MessageBoxAnswer::No);
  ASSERT_TRUE(db.SaveDatabase());
  EXPECT_TRUE(db.SaveDatabase());  // the file exists now
  EXPECT_EQ(db.SaveDatabaseAs(db.DatabaseName(), true), 1);
  EXPECT_TRUE(no.asked.empty());
}

class AutoBackup : public OverwriteRule {
 protected:
  AutoBackup() {
    std::filesystem::create_directory(dir.file("bak"));
    db.SetBackupDir(dir.file("bak/"));
    db.SetDatabaseName(dir.file("p.JGCX"));
  }
  std::string BackupPath() const { return dir.file("bak/") + BackupFileNameOf(dir.file("p.JGCX")); }
};

TEST_F(AutoBackup, TheTimerWritesTheWholeDatabaseBesideAndChangesDeleteIt) {
  std::vector<std::string> events;
  db.BeforeBackup = [&](TBexoCustomDatabase& d) { events.push_back("before backup " + d.DatabaseName()); };
  db.BeforeSave = [&](TBexoCustomDatabase&) { events.push_back("before save"); };
  db.AfterBackup = [&](TBexoCustomDatabase&) { events.push_back("after backup"); };
  db.BackupTimerFired();
  EXPECT_FALSE(FileExists(BackupPath()));  // no timer while AutoBackup is off

  db.SetAutoBackup(true);
  db.BackupTimerFired();
  EXPECT_EQ(events,
            (std::vector<std::string>{"before backup " + BackupPath(), "before save", "after backup"}));
  EXPECT_EQ(db.DatabaseName(), dir.file("p.JGCX"));
  const std::string copy = *FileSystemPathOf(BackupPath());  // the backup name is GBK
  for (const StoredMember& m : MembersOf(copy, kPassword)) EXPECT_TRUE(m.enciphered) << m.name;
  EXPECT_EQ(MemberNamesOf(copy), (std::vector<std::string>{"st_A", "PROFILE.INI"}));
  EXPECT_FALSE(FileExists(dir.file("p.JGCX")));  // the project file is not written by a backup

  db.SetDatabaseName(dir.file("q.JGCX"));
  EXPECT_FALSE(FileExists(BackupPath()));
  db.BackupTimerFired();
  const std::string second = dir.file("bak/") + BackupFileNameOf(dir.file("q.JGCX"));
  EXPECT_TRUE(FileExists(second));
  db.SetAutoBackup(false);
  EXPECT_FALSE(FileExists(second));

  db.SetAutoBackup(true);
  db.BackupTimerFired();
  db.SetBackupDir(dir.path() + "/");
  EXPECT_FALSE(FileExists(second));
}

// A project file named without a folder, with no backup folder, has itself
// as its backup path: the backup neither writes over it nor deletes it.
TEST_F(AutoBackup, TheProjectFileIsNeverTheBackupCopy) {
  const std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  struct Back {
    std::string to;
    ~Back() { (void)::chdir(to.c_str()); }
  } back{cwd};

  db.SetBackupDir("");
  db.SetDatabaseName("p.JGCX");
  ASSERT_TRUE(db.SaveDatabase());
  const Bytes before = ReadFile(dir.file("p.JGCX"));
  ASSERT_EQ(db.BackupFileName(), "p.JGCX");
  db.SetAutoBackup(true);
  table.Append();
  table.Post();
  db.BackupTimerFired();
  db.SetAutoBackup(false);
  EXPECT_EQ(ReadFile(dir.file("p.JGCX")), before);
}

TEST_F(AutoBackup, NothingHappensWhileASaveIsRunning) {
  db.SetAutoBackup(true);
  // The archive code lets the caller's messages run while it writes; a
  // timer tick arriving then finds the database busy.
  int ticks = 0;
  datamend::SetProcessMessagesHook([&] {
    ++ticks;
    db.BackupTimerFired();
  });
  EXPECT_TRUE(db.SaveDatabase());
  datamend::SetProcessMessagesHook({});
  EXPECT_GT(ticks, 0);
  EXPECT_FALSE(FileExists(BackupPath()));
}

}  // namespace
}  // namespace projectdb
