// The steps each old version gets, on project files made by our own
// database code: member renames, the ZJF, GLJHZ and GCKK conversions, the
// new VERSION, and members the steps do not concern left byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "database/database_errors.h"
#include "database/project_archive.h"
#include "upgrade_test_support.h"

namespace projectdb {
namespace {

using namespace projectdb::testing;
namespace fs = std::filesystem;

struct KeyCase {
  std::string oldVersion;
  bool txbRenamed;
  bool zjfWidened;
  bool gljhzCopied;
  bool gckkRebuilt;
  bool flRenamed;
};

std::ostream& operator<<(std::ostream& os, const KeyCase& c) {
  return os << "OldVersion " << c.oldVersion;
}

class UpgradeKeys : public ::testing::TestWithParam<KeyCase> {
 protected:
  TempDir dir;
};

// Stored bytes by member name.
std::map<std::string, Bytes> StoredByName(const std::string& path) {
  std::map<std::string, Bytes> stored;
  for (const StoredMember& m : MembersOf(path, kPassword)) {
    EXPECT_TRUE(m.sound) << m.name;
    stored[m.name] = m.stored;
  }
  return stored;
}

TEST_P(UpgradeKeys, RunsTheStepsOfItsKeyAndRecordsTheNewVersion) {
  const KeyCase& c = GetParam();
  const std::string path = dir.file("p.JGCX");
  MakeFullProject(path, c.oldVersion);
  auto before = StoredByName(path);

  const UpgradeOutcome outcome = RunUpgrade("23.00", c.oldVersion, path);
  ASSERT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.JGCX"});  // a .JGCX keeps its name
  EXPECT_EQ(VersionOf(path), "23.00");
  auto after = StoredByName(path);

  // A renamed member keeps its bytes under the new name.
  const auto expectRenamed = [&](const std::string& from, const std::string& to, bool renamed) {
    EXPECT_EQ(after.count(from), renamed ? 0u : 1u) << from;
    EXPECT_EQ(after.count(to), renamed ? 1u : 0u) << to;
    if (renamed) after[from] = after[to];
    after.erase(to);
  };
  expectRenamed("st_TXB", "st_TXB11", c.txbRenamed);
  expectRenamed("qst_TXB", "qst_TXB11", c.txbRenamed);
  expectRenamed("stFLXX", "stFLXX2", c.flRenamed);
  expectRenamed("st_FLBL", "stFLBL2", c.flRenamed);

  if (c.zjfWidened) {
    const auto zjf = MemberTable(path, "st_ZJF4");
    EXPECT_EQ(zjf->FieldByName("yyfw").Size(), 80);
    EXPECT_EQ(zjf->FieldCount(), 17u);
    TdmGcZjf expected;
    FillZjf(expected.stZJF(), 5);
    for (const char* field : {"id", "fylb", "mc", "yyfw", "rgfl", "selected", "txh"}) {
      EXPECT_EQ(ColumnOf(*zjf, field), ColumnOf(expected.stZJF(), field)) << field;
    }
    after.erase("st_ZJF4");
    before.erase("st_ZJF4");
  }
  if (c.gljhzCopied) {
    const auto gljhz2 = MemberTable(path, "st_GLJHZ_2");
    ASSERT_EQ(gljhz2->FieldCount(), 37u);
    EXPECT_EQ(gljhz2->Fields(36).FieldName(), "jj");
    TdmGcZjf expected;
    FillGljhz(expected.mtGLJHZ(), 4);
    for (const char* field : {"cjbh", "cjmc", "scj", "bz", "gyjqf"}) {
      EXPECT_EQ(ColumnOf(*gljhz2, field), ColumnOf(expected.mtGLJHZ(), field)) << field;
    }
    EXPECT_EQ(ColumnOf(*gljhz2, "jss"), std::vector<std::string>(4, "(null)"));
    after.erase("st_GLJHZ_2");
  } else {
    EXPECT_EQ(after.count("st_GLJHZ_2"), 0u);
  }
  if (c.gckkRebuilt) {
    const auto gckk = MemberTable(path, "stGCKK");
    EXPECT_EQ(FieldNamesOf(*gckk), (std::vector<std::string>{"id", "pid", "level", "nodetype", "MC",
                                                             "Content", "YYH", "LB", "TextValue"}));
    ASSERT_EQ(gckk->IndexDefs().size(), 1u);
    EXPECT_EQ(gckk->IndexDefs()[0].Name, "mtGCKKIndexNodetype");
    EXPECT_EQ(gckk->IndexDefs()[0].Fields, "NodeType");
    // Stored in NodeType order, each row with its own values.
    EXPECT_EQ(ColumnOf(*gckk, "nodetype"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(ColumnOf(*gckk, "id"), (std::vector<std::string>{"2", "3", "1"}));
    EXPECT_EQ(ColumnOf(*gckk, "LB"), std::vector<std::string>(3, "1099511627776"));
    after.erase("stGCKK");
    before.erase("stGCKK");
  }
  after.erase("PROFILE.INI");
  before.erase("PROFILE.INI");
  // Everything else (st_GLJHZ, the FBFX members, stModules, other) as it was.
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(EveryKey, UpgradeKeys,
                         ::testing::Values(KeyCase{"10.00", true, true, true, true, false},
                                           // Not exactly 10.00: st_ZJF4 stays as it was.
                                           KeyCase{"10", true, false, true, true, false},
                                           KeyCase{"10.5", true, false, true, true, false},
                                           KeyCase{"11.00", false, false, true, true, false},
                                           KeyCase{"12", false, false, false, true, false},
                                           KeyCase{"13.00", false, false, false, false, true},
                                           KeyCase{"14", false, false, false, false, false},
                                           KeyCase{"15.10", false, false, false, false, false},
                                           KeyCase{"16.00", false, false, false, false, false},
                                           KeyCase{"17.00", false, false, false, false, false},
                                           KeyCase{"18.00", false, false, false, false, false},
                                           KeyCase{"19.00", false, false, false, false, false},
                                           KeyCase{"20.00", false, false, false, false, false},
                                           KeyCase{"21.99", false, false, false, false, false}));

// Every row of the table a member holds: its fields' values, "|" between.
std::vector<std::string> RowsOf(const Bytes& member) {
  TMemTable table;
  TBinaryStreamFormat format;
  datamend::TMemoryStream stream(member);
  LoadTableFromStream(table, stream, &format);
  std::vector<std::string> rows;
  for (table.First(); !table.Eof(); table.Next()) {
    std::string row;
    for (size_t i = 0; i < table.FieldCount(); ++i) {
      const TField& field = table.Fields(i);
      row += (field.IsNull() ? "(null)" : field.AsString()) + "|";
    }
    rows.push_back(row);
  }
  return rows;
}

class UpgradeFile : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(UpgradeFile, VersionsOutsideTheKeysLeaveTheFileAlone) {
  const std::string path = dir.file("p.VOZ");
  MakeFullProject(path, "09.50");
  const Bytes before = ReadFile(path);
  std::filesystem::remove_all(BackupFolder());
  for (const std::string oldVersion : {"09.50", "22.00", "1", "", "9", "1o.00", " 10.00", "x10"}) {
    SCOPED_TRACE("[" + oldVersion + "]");
    const UpgradeOutcome outcome = RunUpgrade("23.00", oldVersion, path);
    EXPECT_FALSE(outcome.completed);
    EXPECT_NE(outcome.refusal, "");
    EXPECT_EQ(outcome.error, "");
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.VOZ"});
  }
  EXPECT_EQ(FilesIn(BackupFolder()), std::vector<std::string>{});
}

// A NewVersion the next upgrade could not weigh is refused before the file
// is touched: recorded, it would have every later call refuse the file.
TEST_F(UpgradeFile, NewVersionsWithoutAKeyLeaveTheFileAlone) {
  const std::string path = dir.file("p.VOZ");
  MakeFullProject(path, "10.00");
  const Bytes before = ReadFile(path);
  std::filesystem::remove_all(BackupFolder());
  const std::string noKey = "new version does not begin with two digits - NewVersion";
  const struct {
    std::string newVersion;
    std::string refusal;
  } cases[] = {
      {"", noKey},
      {"V17", noKey},
      {"abc", noKey},
      {"1", noKey},
      {"[16]", noKey},
      {"1x.00", noKey},
      {"\xA3\xB1\xA3\xB6.00", noKey},  // full-width digits
      {" 16.00", "new version has blanks at its ends - NewVersion"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.newVersion + "]");
    const UpgradeOutcome outcome = RunUpgrade(c.newVersion, "10.00", path);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.refusal, c.refusal);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.VOZ"});
  }
  EXPECT_EQ(FilesIn(BackupFolder()), std::vector<std::string>{});
}

// With "@sub" every member read, written or renamed lies in the folder sub
// of the archive; members of the same names outside it stay as they were.
TEST_F(UpgradeFile, ADataPathKeepsEveryStepInsideItsFolder) {
  const std::string path = dir.file("p.JGCX");
  MakeFullProject(path, "10.00", "sub\\");
  TdmGcZjf tables;
  FillGckk(tables.stGCKK(), {2, 1});
  TMemTable txb;
  MakeTable(txb, {"root"});
  ProjectFileMaker(path).Table("st_TXB", txb).Table("stGCKK", tables.stGCKK()).Version("10.00");
  const auto before = MembersOf(path, kPassword);

  const UpgradeOutcome outcome = RunUpgrade("23.00", "10.00", path + "@ sub ");
  ASSERT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
  const auto after = MembersOf(path, kPassword);
  for (const char* root : {"st_TXB", "stGCKK", "PROFILE.INI"}) {
    ASSERT_NE(FindStored(after, root), nullptr) << root;
    EXPECT_EQ(*FindStored(after, root), *FindStored(before, root)) << root;
  }
  EXPECT_EQ(VersionOf(path, "sub\\"), "23.00");
  EXPECT_EQ(VersionOf(path), "10.00");
  EXPECT_NE(FindStored(after, "sub\\st_TXB11"), nullptr);
  EXPECT_EQ(FindStored(after, "sub\\st_TXB"), nullptr);
  EXPECT_EQ(MemberTable(path, "sub\\st_ZJF4")->FieldByName("yyfw").Size(), 80);
  EXPECT_EQ(MemberTable(path, "sub\\st_GLJHZ_2")->FieldCount(), 37u);
  EXPECT_EQ(MemberTable(path, "sub\\stGCKK")->IndexDefs()[0].Name, "mtGCKKIndexNodetype");
  EXPECT_EQ(FindStored(after, "st_GLJHZ_2"), nullptr);
}

// Every form of a data path names one folder, the one the archive lists:
// "/" is a separator like "\\", a leading one names the root, and letter
// case is compared as the writer compares it. The upgrade (key 13: two
// renames; a .VOZ file: its FBFX members and profile enciphered) finds every
// member there and adds none: the profile keeps all its keys, every table
// its rows.
TEST_F(UpgradeFile, EachFormOfADataPathReadsAndWritesTheOneFolderItNames) {
  struct Case {
    std::string dataPath;  // as the FileSpec gives it
    std::string folder;    // where the members lie
  };
  const std::vector<Case> cases = {
      {"/", ""},          {"sub/", "sub\\"}, {"sub\\", "sub\\"},   {"a/b", "a\\b\\"},
      {"a\\b", "a\\b\\"}, {"SUB", "sub\\"},  {" /Sub/ ", "sub\\"},
  };
  const auto renamed = [](const std::string& name) {
    const size_t folderEnd = name.rfind('\\') + 1;  // 0 without a folder
    const std::string file = name.substr(folderEnd);
    if (file == "stFLXX") return name.substr(0, folderEnd) + "stFLXX2";
    if (file == "st_FLBL") return name.substr(0, folderEnd) + "stFLBL2";
    return name;
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("[" + c.dataPath + "]");
    TempDir folder;
    const std::string path = folder.file("p.VOZ");
    MakeFullProject(path, "13.00", c.folder);
    ProjectFileMaker(path, c.folder)
        .Value("PROJECT", "NAME", kMaterial)
        .Value("PROJECT", "AREA", "12.5")
        .Version("13.00");
    const auto before = MembersOf(path, kPassword);

    const UpgradeOutcome outcome = RunUpgrade("23.00", "13.00", path + "@" + c.dataPath);
    if (!outcome.completed) {
      ADD_FAILURE() << outcome.refusal << outcome.error;
      continue;
    }
    const auto after = MembersOf(folder.file("p.JGCX"), kPassword);
    EXPECT_EQ(after.size(), before.size());
    for (const StoredMember& was : before) {
      const std::string key = MemberKey(renamed(was.name));
      std::vector<const StoredMember*> now;
      for (const StoredMember& m : after) {
        if (MemberKey(m.name) == key) now.push_back(&m);
      }
      if (now.size() != 1) {
        ADD_FAILURE() << now.size() << " members " << renamed(was.name);
        continue;
      }
      EXPECT_TRUE(now[0]->sound) << now[0]->name;
      if (MemberKey(was.name) != MemberKey(c.folder + "PROFILE.INI")) {
        EXPECT_EQ(RowsOf(now[0]->plain), RowsOf(was.plain)) << now[0]->name;
        continue;
      }
      EXPECT_TRUE(now[0]->enciphered);
      TBexoMemIni profile(std::string(now[0]->plain.begin(), now[0]->plain.end()));
      EXPECT_EQ(profile.GetValue("FILEINFO", "VERSION", ""), "23.00");
      EXPECT_EQ(profile.GetValue("PROJECT", "NAME", ""), kMaterial);
      EXPECT_EQ(profile.GetValue("PROJECT", "AREA", ""), "12.5");
    }
  }
}

// Where a conversion's source member is absent, nothing is made in its
// place: no st_ZJF4, no stGCKK, and an existing st_GLJHZ_2 keeps its rows.
TEST_F(UpgradeFile, AConversionWithoutItsSourceStoresNothing) {
  const std::string path = dir.file("p.JGCX");
  TdmGcZjf tables;
  FillGljhz(tables.stGLJHZ(), 2);
  ProjectFileMaker(path).Table("st_GLJHZ_2", tables.stGLJHZ()).Version("10.00");
  const auto before = MembersOf(path, kPassword);

  const UpgradeOutcome outcome = RunUpgrade("23.00", "10.00", path);
  ASSERT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
  const auto after = MembersOf(path, kPassword);
  EXPECT_EQ(MemberNamesOf(path), (std::vector<std::string>{"st_GLJHZ_2", "PROFILE.INI"}));
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(VersionOf(path), "23.00");
}

// An upgraded file upgraded again from the version it was upgraded from:
// its conversions ran already, and running them again would rebuild
// st_GLJHZ_2 from the stale st_GLJHZ. Refused, the file as it was.
TEST_F(UpgradeFile, AFileWhoseVersionIsLaterThanOldVersionIsRefused) {
  const std::string path = dir.file("p.JGCX");
  MakeFullProject(path, "10.00");
  ASSERT_TRUE(RunUpgrade("16.00", "10.00", path).completed);
  const Bytes upgraded = ReadFile(path);

  const UpgradeOutcome outcome = RunUpgrade("23.00", "10.00", path);
  EXPECT_FALSE(outcome.completed);
  EXPECT_EQ(outcome.refusal, "project file is of a later version - " + path);
  EXPECT_EQ(ReadFile(path), upgraded);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.JGCX"});
}

// Where the profile's version and OldVersion agree, or the profile names
// none, the upgrade runs as the key says; a version that does not begin
// with two digits is refused. A profile of two [FILEINFO]
// sections is damage: readers differ on which one names the version.
TEST_F(UpgradeFile, TheProfilesVersionDecidesOnlyWhenItIsLater) {
  struct Case {
    std::string what;
    std::string profile;
    std::string oldVersion;
    std::string expected;  // "" for completed, else the refusal or error
  };
  const std::string path = dir.file("p.prj");
  const std::string unreadable = "project file names an unreadable version - " + path;
  const Case cases[] = {
      {"same version", "[FILEINFO]\r\nVERSION=14.00\r\n", "14.00", ""},
      {"same key", "[FILEINFO]\r\nVERSION=14.50\r\n", "14.00", ""},
      {"earlier version", "[FILEINFO]\r\nVERSION=12.00\r\n", "14.00", ""},
      {"no version", "[PROJECT]\r\nNAME=x\r\n", "14.00", ""},
      {"a VERSION line without \"=\"", "[FILEINFO]\r\nVERSION\r\n", "14.00", ""},
      // A version without two leading digits cannot be weighed against
      // OldVersion: the file may have had its steps already.
      {"a version of no key", "[FILEINFO]\r\nVERSION=abc\r\n", "14.00", unreadable},
      {"a quoted version", "[FILEINFO]\r\nVERSION=\"16.00\"\r\n", "10.00", unreadable},
      {"a letter before the version", "[FILEINFO]\r\nVERSION=V16.00\r\n", "10.00", unreadable},
      {"a GBK blank before the version",
       "[FILEINFO]\r\nVERSION=\xA1\xA1"
       "16.00\r\n",
       "10.00", unreadable},
      {"one digit", "[FILEINFO]\r\nVERSION=9\r\n", "10.00", unreadable},
      {"an empty version", "[FILEINFO]\r\nVERSION=\r\n", "14.00", unreadable},
      // Blanks and control bytes around a value are not part of it.
      {"blanks before a later version", "[FILEINFO]\r\nVERSION = \t\x01 16.00\r\n", "10.00",
       "project file is of a later version - " + path},
      {"later version", "[FILEINFO]\r\nVERSION=15.00\r\n", "14.00",
       "project file is of a later version - " + path},
      {"later key beyond the table", "[fileinfo]\r\nversion=23.00\r\n", "21.00",
       "project file is of a later version - " + path},
      {"two version sections", "[FILEINFO]\r\nVERSION=10.00\r\n[FILEINFO]\r\nVERSION=16.00\r\n", "10.00",
       std::string(EReadFileError::kText) + path},
      {"two version lines", "[FILEINFO]\r\nVERSION=10.00\r\nversion = 10.00\r\n", "10.00",
       std::string(EReadFileError::kText) + path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(path, ArchiveBuilder()
                        .Add({.name = "st_TXB", .data = TableStreamOf({"txb"})})
                        .Add({.name = "PROFILE.INI", .data = BytesOf(c.profile)})
                        .Archive());
    const Bytes before = ReadFile(path);
    const UpgradeOutcome outcome = RunUpgrade("23.00", c.oldVersion, path);
    if (c.expected.empty()) {
      EXPECT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
      EXPECT_EQ(VersionOf(path), "23.00");
    } else {
      EXPECT_FALSE(outcome.completed);
      EXPECT_EQ(outcome.refusal + outcome.error, c.expected);
      EXPECT_EQ(ReadFile(path), before);
    }
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.prj"});
    fs::remove(path);
  }
}

// A conversion's source member that is there but cannot be read ends the
// upgrade with the read error and the file as it was: skipping it would
// record the new version over a conversion that never ran. Only a source
// that is not there at all is skipped.
// The upgrade changes the profile's VERSION line and nothing else of it:
// comments, blank lines, blanks and control bytes, and its own line ends
// are stored back as they were, plain and enciphered alike.
TEST_F(UpgradeFile, TheProfileKeepsEveryByteButItsVersionLine) {
  struct Case {
    std::string what;
    std::string profile;
    std::string upgraded;
  };
  const Case cases[] = {
      {"comments, blanks around \"=\" and a trailing control byte",
       "; made by hand\r\n[FILEINFO]\r\n; the format\r\n  VERSION = 10.00 \t\r\n\r\n[PROJECT]\r\nNAME = a "
       "b\r\n\x1a",
       "; made by hand\r\n[FILEINFO]\r\n; the format\r\n  VERSION=23.00 \t\r\n\r\n[PROJECT]\r\nNAME = a "
       "b\r\n\x1a"},
      {"control bytes before the header, LF and CR line ends",
       "\x01\x02[ fileinfo ]\n\tversion=10.00\x1f\r[B]\nk = v\n",
       "\x01\x02[ fileinfo ]\n\tVERSION=23.00\x1f\r[B]\nk = v\n"},
      {"no VERSION line: one added after the section's last line",
       "[FILEINFO]\nNOTE = 1\n; kept\n\n[B]\nk = v",
       "[FILEINFO]\nNOTE = 1\nVERSION=23.00\r\n; kept\n\n[B]\nk = v"},
      {"no [FILEINFO]: one added at the end", "; top\r\n[B]\r\nk = v",
       "; top\r\n[B]\r\nk = v\r\n[FILEINFO]\r\nVERSION=23.00\r\n\r\n"},
  };
  for (const Case& c : cases) {
    for (const std::string name : {"p.prj", "p.VOZ"}) {
      SCOPED_TRACE(c.what + ", " + name);
      const std::string path = dir.file(name);
      WriteFile(path, ArchiveBuilder()
                          .Add({.name = "st_TXB", .data = TableStreamOf({"txb"})})
                          .Add({.name = "PROFILE.INI", .data = BytesOf(c.profile)})
                          .Archive());
      const UpgradeOutcome outcome = RunUpgrade("23.00", "10.00", path);
      ASSERT_TRUE(outcome.completed) << outcome.refusal << outcome.error;
      const bool converted = name == "p.VOZ";
      const std::string upgraded = converted ? dir.file("p.JGCX") : path;
      const auto members = converted ? MembersOf(upgraded, kPassword) : MembersOf(upgraded);
      const StoredMember* profile = FindStored(members, "PROFILE.INI");
      ASSERT_NE(profile, nullptr);
      EXPECT_EQ(profile->plain, BytesOf(c.upgraded));
      fs::remove(upgraded);
      fs::remove_all(BackupFolder());
    }
  }
}

TEST_F(UpgradeFile, ASourceThatIsThereButCannotBeReadFailsTheUpgrade) {
  TdmGcZjf tables;
  FillGljhz(tables.mtGLJHZ(), 3);
  datamend::TMemoryStream gljhz;
  SaveTableToStream(tables.mtGLJHZ(), gljhz, &tables.BinFormat());
  const Bytes sound(gljhz.Data().begin(), gljhz.Data().end());
  struct Case {
    std::string what;
    Member source;
    std::string oldVersion;
  };
  const Case cases[] = {
      {"st_GLJHZ with a wrong CRC", {.name = "st_GLJHZ", .data = sound, .crc = 0x12345678}, "11.00"},
      // Enciphered in a file whose name asks for no password.
      {"st_GLJHZ enciphered", {.name = "st_GLJHZ", .data = sound, .password = kPassword}, "11.00"},
      {"st_GLJHZ no table stream", {.name = "st_GLJHZ", .data = BytesOf("TPF0 not a table stream")}, "10.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("p.prj");
    WriteFile(path,
              ArchiveBuilder()
                  .Add(c.source)
                  .Add({.name = "PROFILE.INI", .data = BytesOf("[FILEINFO]\r\nVERSION=" + c.oldVersion)})
                  .Archive());
    const Bytes before = ReadFile(path);

    const UpgradeOutcome outcome = RunUpgrade("23.00", c.oldVersion, path);
    EXPECT_FALSE(outcome.completed);
    EXPECT_EQ(outcome.error, std::string(EReadFileError::kText) + path);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.prj"});
    fs::remove(path);
  }
}

}  // namespace
}  // namespace projectdb
