// The project database on real archive files: opening all tables and the
// profile, single tables, saving all tables, the password rule, renaming,
// the registry, what becomes of members that cannot be read, and the files
// it refuses to rewrite.
#include "database/database.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "database/database_errors.h"
#include "database/file_paths.h"
#include "database_test_support.h"
#include "error_text.h"
#include "ini/mem_ini.h"
#include "rewrite_counter.h"
#include "support/ui_hooks.h"

namespace projectdb {
namespace {

using namespace projectdb::testing;

const std::string kProfileText = "[FILEINFO]\r\nVERSION=19.00\r\n";

class ProjectDatabase : public ::testing::Test {
 protected:
  ProjectDatabase() { db.SetMemDataFormat(&format); }

  std::string File(const std::string& name) const { return dir.file(name); }
  // Writes an archive made by the builder and makes it the project file.
  std::string Fixture(const std::string& name, ArchiveBuilder builder) {
    WriteFile(File(name), builder.Archive());
    db.SetDatabaseName(File(name));
    return File(name);
  }

  TempDir dir;
  TBinaryStreamFormat format;
  TBexoDatabase db;
};

// A project table registered with `db` under `name`.
std::unique_ptr<TBexoMemTable> Registered(TBexoDatabase& db, const std::string& name) {
  auto table = std::make_unique<TBexoMemTable>();
  table->SetTableName(name);
  table->SetDatabase(&db);
  return table;
}

// ------------------------------------------------------------------ opening

TEST_F(ProjectDatabase, OpensTheRegisteredTablesAndTheProfileOfItsDataPath) {
  Fixture("p.zip", ArchiveBuilder()
                       .Add({.name = "sub\\Profile.ini", .data = BytesOf(kProfileText)})
                       .Add({.name = "sub\\ST_ZJF4", .data = TableStreamOf({"a", "b"})})
                       .Add({.name = "sub\\other", .data = BytesOf("not a table")})
                       .Add({.name = "st_ZJF4", .data = TableStreamOf({"root"})}));
  auto zjf = Registered(db, "st_ZJF4");
  auto missing = Registered(db, "st_GLJHZ");
  db.SetDataPath(" sub ");
  std::vector<std::pair<int32_t, int32_t>> progress;
  db.OnOpenProgress = [&](int32_t max, int32_t position) { progress.emplace_back(max, position); };

  EXPECT_EQ(db.OpenArchiveFile(db.DatabaseName()), 1);
  EXPECT_EQ(NamesOf(*zjf), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(db.Profile().GetValue("fileinfo", "version", ""), "19.00");
  EXPECT_EQ(progress, (std::vector<std::pair<int32_t, int32_t>>{{3, 0}, {3, 1}, {3, 2}}));
  const TOpenReport& report = db.LastOpenReport();
  EXPECT_EQ(report.Archive, TArchiveState::Sound);
  EXPECT_EQ(report.Profile, TMemberOutcome::Loaded);
  EXPECT_EQ(db.OpenOutcome(*zjf), TMemberOutcome::Loaded);
  EXPECT_EQ(db.OpenOutcome(*missing), TMemberOutcome::Absent);
  EXPECT_FALSE(missing->Active());  // a table without member keeps its state
}

// The folder is compared as the writer compares it when it stores: the
// members a save would replace are the ones the open read, so a data path
// in other letters keeps every table's rows and every key of the profile.
TEST_F(ProjectDatabase, FoldersCompareWithoutLetterCaseAsTheWriterReplaces) {
  const std::string profile = "[FILEINFO]\r\nVERSION=19.00\r\n[PROJECT]\r\nNAME=x\r\n";
  const std::string path = Fixture("p.zip", ArchiveBuilder()
                                                .Add({.name = "DATA\\st_A", .data = TableStreamOf({"a"})})
                                                .Add({.name = "Data\\st_B", .data = TableStreamOf({"b"})})
                                                .Add({.name = "DATA\\PROFILE.INI", .data = BytesOf(profile)})
                                                .Add({.name = "other\\st_A", .data = TableStreamOf({"o"})}));
  auto a = Registered(db, "st_A");
  auto b = Registered(db, "st_B");
  db.SetDataPath("data\\");
  std::vector<int32_t> progress;
  db.OnOpenProgress = [&](int32_t, int32_t position) { progress.push_back(position); };
  EXPECT_TRUE(db.LoadDatabase());
  EXPECT_EQ(progress, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(NamesOf(*a), std::vector<std::string>{"a"});
  EXPECT_EQ(NamesOf(*b), std::vector<std::string>{"b"});
  EXPECT_EQ(db.LastOpenReport().Profile, TMemberOutcome::Loaded);

  ASSERT_EQ(db.SaveDatabaseAs(path, true), 2);
  const auto members = MembersOf(path);
  ASSERT_EQ(MemberNamesOf(path),
            (std::vector<std::string>{"data\\st_A", "data\\st_B", "data\\PROFILE.INI", "other\\st_A"}));
  EXPECT_EQ(NamesInStream(members[0].plain), std::vector<std::string>{"a"});
  EXPECT_EQ(NamesInStream(members[1].plain), std::vector<std::string>{"b"});
  TBexoMemIni stored(std::string(members[2].plain.begin(), members[2].plain.end()));
  EXPECT_EQ(stored.GetValue("FILEINFO", "VERSION", ""), "19.00");
  EXPECT_EQ(stored.GetValue("PROJECT", "NAME", ""), "x");
  EXPECT_EQ(NamesInStream(members[3].plain), std::vector<std::string>{"o"});
}

// Whatever is stored under a data path is found again under it: "/" is a
// separator like "\" and a leading one names the root, so a second save
// replaces the members of the first and adds none. A data path whose members
// the archive would list in another folder (the writer drops a drive and a
// leading "\"; a last "\" that is half a character ends no folder) stores
// nothing at all.
TEST_F(ProjectDatabase, WhatADataPathStoresItReadsBackUnderTheSamePath) {
  struct Case {
    std::string dataPath;
    std::optional<std::string> folder;  // where the members lie; none: refused
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"/", ""},
      {"sub/", "sub\\"},
      {"sub\\", "sub\\"},
      {"/sub", "sub\\"},
      {"a/b", "a\\b\\"},
      {"a\\b", "a\\b\\"},
      {"a//b", "a\\\\b\\"},  // an empty folder name in the middle is stored as it is
      {"\x82\x5C/", "\x82\x5C\\"},
      {"//sub", std::nullopt},
      {"\\\\server\\sub", std::nullopt},
      {"C:\\sub", std::nullopt},
      {"C:", std::nullopt},
      {"sub\x82", std::nullopt},  // the added "\" would be the second half of a character
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("[" + c.dataPath + "]");
    const std::string path = File("p" + std::to_string(i) + ".zip");
    TBexoDatabase writer;
    writer.SetMemDataFormat(&format);
    auto a = Registered(writer, "st_A");
    MakeTable(*a, {"a"});
    writer.SetProfileText(kProfileText);
    writer.SetDataPath(c.dataPath);
    if (!c.folder) {
      EXPECT_THROW(writer.SaveDatabaseAs(path, true), ESaveTableError);
      EXPECT_FALSE(writer.SaveDataSetAs("st_B", *a));
      EXPECT_FALSE(writer.SaveTable(*a));
      EXPECT_THROW(writer.WriteProfile(), ESaveTableError);
      EXPECT_FALSE(FileExists(path));
      continue;
    }
    ASSERT_EQ(writer.SaveDatabaseAs(path, true), 1);
    ASSERT_TRUE(writer.SaveDatabase());
    writer.WriteProfile();
    EXPECT_TRUE(writer.SaveDataSetAs("st_A", *a));
    EXPECT_EQ(MemberNamesOf(path), (std::vector<std::string>{*c.folder + "st_A", *c.folder + "PROFILE.INI"}));

    TBexoDatabase reader;
    reader.SetMemDataFormat(&format);
    auto back = Registered(reader, "st_A");
    reader.SetDataPath(c.dataPath);
    EXPECT_EQ(reader.OpenArchiveFile(path), 1);
    EXPECT_EQ(NamesOf(*back), std::vector<std::string>{"a"});
    EXPECT_EQ(reader.Profile().GetValue("FILEINFO", "VERSION", ""), "19.00");
  }
}

TEST_F(ProjectDatabase, AnArchiveHoldingOnlyTheProfileLoadsItButFindsNoTable) {
  Fixture("p.zip", ArchiveBuilder().Add({.name = "PROFILE.INI", .data = BytesOf(kProfileText)}));
  auto table = Registered(db, "st_A");
  int events = 0;
  db.BeforeLoad = [&](TBexoCustomDatabase&) { ++events; };
  db.AfterLoad = [&](TBexoCustomDatabase&) { ++events; };
  EXPECT_FALSE(db.LoadDatabase());
  EXPECT_EQ(events, 2);
  EXPECT_EQ(db.Profile().GetValue("FILEINFO", "VERSION", ""), "19.00");
}

// Names are compared as text: characters that a mask matcher would read as
// patterns pick nothing else, and of two members of one name the later one
// is read, never both run together.
TEST_F(ProjectDatabase, MembersAreFoundAsTextAndTheLaterOfTwoIsRead) {
  Fixture("p.zip", ArchiveBuilder()
                       .Add({.name = "st_A", .data = TableStreamOf({"old"})})
                       .Add({.name = "profile.ini", .data = BytesOf("[A]\r\nx=1\r\n")})
                       .Add({.name = "st_a", .data = TableStreamOf({"new"})})
                       .Add({.name = "PROFILE.INI", .data = BytesOf("[A]\r\nx=2\r\n")})
                       .Add({.name = "d1\\st_B", .data = TableStreamOf({"b"})}));
  auto a = Registered(db, "st_A");
  EXPECT_EQ(db.OpenArchiveFile(db.DatabaseName()), 1);
  EXPECT_EQ(NamesOf(*a), (std::vector<std::string>{"new"}));
  EXPECT_EQ(db.GetProfileText(), "[A]\r\nx=2\r\n\r\n");

  TBexoMemTable single;
  single.SetTableName("ST_A");
  ASSERT_TRUE(db.LoadTable(single));
  EXPECT_EQ(NamesOf(single), (std::vector<std::string>{"new"}));

  TBexoMemTable pattern;
  MakeTable(pattern, {"kept?"});
  pattern.SetTableName("st_?");
  TMemberOutcome outcome{};
  EXPECT_TRUE(db.LoadTable(pattern, &outcome));  // no member of that name: emptied
  EXPECT_EQ(outcome, TMemberOutcome::Absent);
  EXPECT_EQ(pattern.RecordCount(), 0);
  db.SetDataPath("d*");
  TBexoMemTable b;
  b.SetTableName("st_B");
  EXPECT_TRUE(db.LoadTable(b, &outcome));
  EXPECT_EQ(outcome, TMemberOutcome::Absent);
  EXPECT_FALSE(b.Active());
}

// A member that is there but cannot be read is never taken for an absent
// one: its table keeps its rows, and bytes that failed their check are
// never loaded.
TEST_F(ProjectDatabase, AbsentUnreadableAndLoadedMembersAreToldApart) {
  Bytes damaged = TableStreamOf({"damaged"});
  Fixture("p.JGCX",
          ArchiveBuilder()
              .Add({.name = "st_Good", .data = TableStreamOf({"good"}), .password = kPassword})
              .Add({.name = "st_Crc", .data = damaged, .password = kPassword, .crc = 0x12345678})
              .Add({.name = "st_Cipher", .data = TableStreamOf({"other"}), .password = "wrong"})
              .Add({.name = "st_Plain", .data = TableStreamOf({"plain"})})
              .Add({.name = "st_Garbage", .data = BytesOf("TPF0 but nothing more"), .password = kPassword})
              .Add({.name = "PROFILE.INI", .data = BytesOf(kProfileText), .method = 0, .crc = 1}));
  struct Case {
    std::string name;
    TMemberOutcome outcome;
    std::vector<std::string> rowsAfter;  // the table starts with the row "keep"
  };
  const std::vector<Case> cases = {
      {"st_Good", TMemberOutcome::Loaded, {"good"}},
      {"st_Crc", TMemberOutcome::Unreadable, {"keep"}},
      {"st_Cipher", TMemberOutcome::Unreadable, {"keep"}},
      {"st_Plain", TMemberOutcome::Loaded, {"plain"}},  // a plain member needs no password
      {"st_Garbage", TMemberOutcome::LoadFailed, {}},   // as the failed load left it
      {"st_Missing", TMemberOutcome::Absent, {"keep"}},
  };
  db.SetProfileText("[A]\r\nx=1\r\n");
  std::vector<std::unique_ptr<TBexoMemTable>> tables;
  for (const Case& c : cases) {
    tables.push_back(Registered(db, c.name));
    MakeTable(*tables.back(), {"keep"});
  }
  EXPECT_EQ(db.OpenArchiveFile(db.DatabaseName()), 5);  // every member that is there counts
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(db.OpenOutcome(*tables[i]), cases[i].outcome) << cases[i].name;
    if (cases[i].outcome != TMemberOutcome::LoadFailed) {
      EXPECT_EQ(NamesOf(*tables[i]), cases[i].rowsAfter) << cases[i].name;
    }
  }
  EXPECT_EQ(db.LastOpenReport().Profile, TMemberOutcome::Unreadable);
  EXPECT_EQ(db.GetProfileText(), "[A]\r\nx=1\r\n\r\n");  // kept, not replaced by an empty one

  // One table at a time: absent empties the table and succeeds; the others
  // fail and leave it as it was.
  for (size_t i = 0; i < cases.size(); ++i) {
    TBexoMemTable t;
    t.SetTableName(cases[i].name);
    MakeTable(t, {"keep"});
    TMemberOutcome outcome{};
    const bool loaded = db.LoadTable(t, &outcome);
    EXPECT_EQ(outcome, cases[i].outcome) << cases[i].name;
    EXPECT_EQ(loaded, outcome == TMemberOutcome::Loaded || outcome == TMemberOutcome::Absent);
    if (outcome == TMemberOutcome::Absent) {
      EXPECT_EQ(t.RecordCount(), 0);
    } else if (outcome == TMemberOutcome::Unreadable) {
      EXPECT_EQ(NamesOf(t), std::vector<std::string>{"keep"});
    }
  }
}

// A profile is a few lines: a member that declares more bytes than the
// size ceiling is unreadable and never extracted, whatever its data hold;
// one whose parse would keep more sections and lines than the line ceiling
// is unreadable and never parsed. The profile then stays as it was; one
// within both is held as any other. And no profile that an open would
// refuse is ever stored, whatever made it grow (the parse, or a value
// set since), by any operation that stores it: the store raises before
// the file is written, even when tables would have been stored first.
TEST_F(ProjectDatabase, AProfileBeyondEitherCeilingIsNeitherReadNorStored) {
  const size_t ceiling = TBexoCustomDatabase::kProfileSizeCeiling;
  const size_t lineCeiling = TBexoCustomDatabase::kProfileLineCeiling;
  // kProfileText padded by a comment line to `size` bytes.
  const auto profileOf = [](size_t size) {
    std::string text = kProfileText + ";";
    text.resize(size - 2, 'x');
    return text + "\r\n";
  };
  // kProfileText followed by `count` times `line`.
  const auto linesOf = [](size_t count, const std::string& line) {
    std::string text = kProfileText;
    for (size_t i = 0; i < count; ++i) text += line;
    return text;
  };
  const size_t heldByProfileText = 2;  // the section and its VERSION line
  struct Case {
    std::string what;
    std::string text;
    TMemberOutcome outcome;
    std::optional<int32_t> declared = std::nullopt;  // the size the entry declares, when not its own
  };
  const Case cases[] = {
      {"the size ceiling", profileOf(ceiling), TMemberOutcome::Loaded},
      {"one byte more", profileOf(ceiling + 1), TMemberOutcome::Unreadable},
      {"a small profile declaring more", kProfileText, TMemberOutcome::Unreadable,
       static_cast<int32_t>(ceiling + 1)},
      {"the line ceiling", linesOf(lineCeiling - heldByProfileText, "a\r\n"), TMemberOutcome::Loaded},
      {"one line more", linesOf(lineCeiling - heldByProfileText + 1, "a\r\n"), TMemberOutcome::Unreadable},
      {"one section more", linesOf(lineCeiling - heldByProfileText + 1, "[]\r\n"),
       TMemberOutcome::Unreadable},
      // Comments and blank lines are dropped: they hold nothing.
      {"the line ceiling and dropped lines", linesOf(lineCeiling - heldByProfileText, ";\r\n\r\na=\r\n"),
       TMemberOutcome::Loaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture("p.zip",
            ArchiveBuilder().Add(
                {.name = "PROFILE.INI", .data = BytesOf(c.text), .level = 1, .uncompressed = c.declared}));
    db.SetProfileText("[FILEINFO]\r\nVERSION=kept\r\n");
    EXPECT_EQ(db.OpenArchiveFile(db.DatabaseName()), 0);
    EXPECT_EQ(db.LastOpenReport().Profile, c.outcome);
    if (c.outcome == TMemberOutcome::Loaded) {
      EXPECT_EQ(db.GetProfileText(), TBexoMemIni(c.text).GetIniText());
    } else {
      EXPECT_EQ(db.GetProfileText(), "[FILEINFO]\r\nVERSION=kept\r\n\r\n");
    }
  }

  // Stores, each of a profile made as the store produces it: section A
  // holding `held` - 1 lines, or one value that makes the text `size`
  // bytes; then, where `addSection`, a section set since (2 lines more).
  auto table = Registered(db, "st_A");
  MakeTable(*table, {"a"});
  using Store = std::function<void()>;
  const std::pair<std::string, Store> stores[] = {
      {"WriteProfile", [&] { db.WriteProfile(); }},
      {"WriteProfileProtected", [&] { db.WriteProfileProtected(); }},
      {"SaveDatabaseAs", [&] { db.SaveDatabaseAs(db.DatabaseName(), false); }},
      {"SaveDatabaseAsPlain", [&] { db.SaveDatabaseAsPlain(db.DatabaseName(), false); }},
  };
  const auto heldLines = [](size_t held) {
    std::string text = "[A]\r\n";
    for (size_t i = 1; i < held; ++i) text += "a\r\n";
    return text + "\r\n";
  };
  const auto sizedText = [](size_t size) {
    const std::string frame = "[A]\r\nx=\r\n\r\n";
    return "[A]\r\nx=" + std::string(size - frame.size(), 'v') + "\r\n\r\n";
  };
  struct StoreCase {
    std::string what;
    std::string text;
    bool addSection;
    bool stored;
    bool everyStore;  // else only the first (the size cases: one is enough)
  };
  const StoreCase storeCases[] = {
      {"the line ceiling", heldLines(lineCeiling), false, true, true},
      {"one line more", heldLines(lineCeiling + 1), false, false, true},
      {"a section set up to the line ceiling", heldLines(lineCeiling - 2), true, true, true},
      {"a section set past the line ceiling", heldLines(lineCeiling - 1), true, false, true},
      {"the size ceiling", sizedText(ceiling), false, true, false},
      {"one byte more", sizedText(ceiling + 1), false, false, false},
  };
  for (const StoreCase& c : storeCases) {
    for (const auto& [storeName, store] : stores) {
      SCOPED_TRACE(c.what + ", " + storeName);
      const std::string path =
          Fixture("s.JGCX", ArchiveBuilder().Add({.name = "PROFILE.INI", .data = BytesOf(kProfileText)}));
      db.SetProfileText(c.text);
      ASSERT_EQ(db.GetProfileText(), c.text);
      if (c.addSection) db.Profile().SetValue("B", "y", "1");
      const Bytes before = ReadFile(path);
      const std::string error = ErrorOf(store);
      if (c.stored) {
        EXPECT_EQ(error, "(nothing raised)");
        const std::string storedText = db.GetProfileText();
        db.SetProfileText("");
        EXPECT_GE(db.OpenArchiveFile(path), 0);
        EXPECT_EQ(db.LastOpenReport().Profile, TMemberOutcome::Loaded);
        EXPECT_EQ(db.GetProfileText(), storedText);
      } else {
        EXPECT_EQ(error, std::string(ESaveTableError::kText) + "PROFILE.INI");
        EXPECT_EQ(ReadFile(path), before);  // nothing stored, st_A neither
      }
      if (!c.everyStore) break;
    }
  }
}

// The archive code lets the caller's messages run while it extracts; an
// open started from one of them (the lock lets the same thread in again)
// leaves the first open's report and tables sound (checked under ASan).
TEST_F(ProjectDatabase, AnOpenStartedWhileOpeningLeavesTheFirstOneSound) {
  Fixture("p.zip", ArchiveBuilder()
                       .Add({.name = "st_A", .data = TableStreamOf({"a"})})
                       .Add({.name = "st_B", .data = TableStreamOf(std::vector<std::string>(2000, "b"))}));
  auto a = Registered(db, "st_A");
  auto b = Registered(db, "st_B");
  int nested = 0;
  datamend::SetProcessMessagesHook([&] {
    if (nested++ == 0) {
      EXPECT_TRUE(db.LoadDatabase());
    }
  });
  EXPECT_TRUE(db.LoadDatabase());
  datamend::SetProcessMessagesHook({});
  EXPECT_GT(nested, 0);
  EXPECT_EQ(db.OpenOutcome(*a), TMemberOutcome::Loaded);
  EXPECT_EQ(db.OpenOutcome(*b), TMemberOutcome::Loaded);
  EXPECT_EQ(b->RecordCount(), 2000);
}

TEST_F(ProjectDatabase, LoadTableChecksTheNameAndSaysWhenTheFileCannotBeRead) {
  TBexoMemTable t;
  t.SetTableName("st_A");
  MakeTable(t, {"keep"});
  const std::string shuju = "\xCA\xFD\xBE\xDD.JGCX";  // 数据.JGCX
  db.SetDatabaseName(File(shuju));
  TMemberOutcome outcome{};
  EXPECT_FALSE(db.LoadTable(t, &outcome));
  EXPECT_EQ(outcome, TMemberOutcome::NotRead);
  EXPECT_EQ(db.OpenArchiveFile(File(shuju)), -1);
  EXPECT_EQ(db.LastOpenReport().Archive, TArchiveState::NotOpened);

  db.SetDatabaseName(File("missing.JGCX"));
  EXPECT_EQ(ErrorOf([&] { db.LoadTable(t); }),
            "\xB6\xC1\xCE\xC4\xBC\xFE\xB4\xED\xCE\xF3 - " + File("missing.JGCX"));  // 读文件错误 -
  EXPECT_THROW(db.LoadTable(t), EReadFileError);
  EXPECT_FALSE(db.IsOpening());
  EXPECT_EQ(NamesOf(t), std::vector<std::string>{"keep"});
  EXPECT_EQ(db.OpenArchiveFile(File("missing.JGCX")), -1);
}

// ------------------------------------------------------------------ saving

TEST_F(ProjectDatabase, SavingStoresEachTableThenTheProfileOneRewriteEach) {
  const std::string path = Fixture("p.zip", ArchiveBuilder()
                                                .Add({.name = "st_A", .data = TableStreamOf({"a"})})
                                                .Add({.name = "keep.bin", .data = SampleBytes(5000, 1)})
                                                .Add({.name = "PROFILE.INI", .data = BytesOf(kProfileText)}));
  const std::vector<StoredMember> before = MembersOf(path);
  auto a = Registered(db, "st_A");
  auto b = Registered(db, "st_B");
  MakeTable(*b, {"b1", "b2"});
  ASSERT_EQ(db.OpenArchiveFile(path), 1);
  a->Append();
  a->Fields(1).SetAsString("a2");
  a->Post();

  RewriteCounter rewrites(dir.path(), "p.zip");
  EXPECT_TRUE(db.SaveDatabase());
  EXPECT_EQ(rewrites.Take(), 3);  // two tables and the profile
  const std::vector<StoredMember> after = MembersOf(path);
  ASSERT_EQ(MemberNamesOf(path), (std::vector<std::string>{"st_A", "keep.bin", "PROFILE.INI", "st_B"}));
  EXPECT_EQ(after[1], before[1]);  // not ours: byte for byte as it was
  EXPECT_EQ(NamesInStream(after[0].plain), (std::vector<std::string>{"a", "a2"}));
  EXPECT_EQ(NamesInStream(after[3].plain), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(after[2].plain, BytesOf(kProfileText));  // the profile's own bytes
}

// A profile is stored as the bytes it was read from, with what
// SetProfileValue changed in them; a change made to its parse directly is
// stored as the parse produces it only where that drops none of its bytes.
TEST_F(ProjectDatabase, AProfileIsStoredAsItsOwnBytesOrNotAtAll) {
  const std::string handMade = "; kept\r\n[FILEINFO]\r\nVERSION = 10.00 \r\n\r\n[B]\r\nk = v\r\n";
  const std::string produced = "[FILEINFO]\r\nVERSION=10.00\r\n\r\n";
  struct Case {
    std::string what;
    std::string profile;
    std::function<void()> change;
    std::optional<std::string> stored;  // nothing: refused, the file as it was
  };
  const Case cases[] = {
      {"unchanged", handMade, [] {}, handMade},
      {"its version set in its bytes", handMade, [&] { db.SetProfileValue("FILEINFO", "VERSION", "16.00"); },
       "; kept\r\n[FILEINFO]\r\nVERSION=16.00 \r\n\r\n[B]\r\nk = v\r\n"},
      {"changed directly", handMade, [&] { db.Profile().SetValue("B", "j", "1"); }, std::nullopt},
      {"changed directly, then a value set", handMade,
       [&] {
         db.Profile().RemoveKey("B", "k");
         db.SetProfileValue("FILEINFO", "VERSION", "16.00");
       },
       std::nullopt},
      {"a produced profile changed directly", produced, [&] { db.Profile().SetValue("B", "j", "1"); },
       produced + "[B]\r\nj=1\r\n\r\n"},
      {"a produced profile changed directly, then a value set", produced,
       [&] {
         db.Profile().SetValue("B", "j", "1");
         db.SetProfileValue("FILEINFO", "VERSION", "16.00");
       },
       "[FILEINFO]\r\nVERSION=16.00\r\n\r\n[B]\r\nj=1\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path =
        Fixture("p.zip", ArchiveBuilder().Add({.name = "PROFILE.INI", .data = BytesOf(c.profile)}));
    ASSERT_GE(db.OpenArchiveFile(path), 0);
    ASSERT_EQ(db.LastOpenReport().Profile, TMemberOutcome::Loaded);
    const Bytes before = ReadFile(path);
    const std::string error = ErrorOf([&] {
      c.change();
      db.WriteProfile();
    });
    if (c.stored) {
      EXPECT_EQ(error, "(nothing raised)");
      const std::vector<StoredMember> members = MembersOf(path);
      ASSERT_EQ(members.size(), 1u);
      EXPECT_EQ(members[0].plain, BytesOf(*c.stored));
    } else {
      EXPECT_EQ(error, std::string(ESaveTableError::kText) + "PROFILE.INI");
      EXPECT_EQ(ReadFile(path), before);
    }
  }
  // A value a parse would not read back as it was set is not set.
  db.SetProfileText(handMade);
  EXPECT_EQ(ErrorOf([&] { db.SetProfileValue("FILEINFO", "VERSION", "16.00\r\n[X]"); }),
            std::string(ESaveTableError::kText) + "PROFILE.INI");
  EXPECT_EQ(db.Profile().GetValue("FILEINFO", "VERSION", ""), "10.00");
}

TEST_F(ProjectDatabase, SavingCountsTheTablesStored) {
  EXPECT_EQ(db.SaveDatabaseAs(File("none.zip"), true), 0);
  EXPECT_EQ(MemberNamesOf(File("none.zip")), std::vector<std::string>{"PROFILE.INI"});
  EXPECT_EQ(MembersOf(File("none.zip"))[0].plain, Bytes{});  // an empty profile is an empty member
  EXPECT_FALSE(db.SaveDatabase());
  EXPECT_EQ(db.DatabaseName(), File("none.zip"));

  auto a = Registered(db, "st_A");
  auto b = Registered(db, "st_B");
  MakeTable(*a, {"a"});
  MakeTable(*b, {"b"});
  db.SetDataPath("sub");
  EXPECT_EQ(db.SaveDatabaseAs(File("two.zip"), true), 2);
  EXPECT_EQ(MemberNamesOf(File("two.zip")),
            (std::vector<std::string>{"sub\\st_A", "sub\\st_B", "sub\\PROFILE.INI"}));
}

TEST_F(ProjectDatabase, AClosedTableIsOpenedAndAPendingChangePostedBeforeSaving) {
  auto closed = Registered(db, "st_Closed");
  closed->AddFieldDef("name", TFieldType::ftString, 20);
  auto editing = Registered(db, "st_Editing");
  MakeTable(*editing, {"before"});
  editing->First();
  editing->Edit();
  editing->Fields(1).SetAsString("after");
  ASSERT_EQ(db.SaveDatabaseAs(File("p.zip"), true), 2);
  EXPECT_TRUE(closed->Active());
  EXPECT_EQ(editing->State(), TDataSetState::dsBrowse);
  EXPECT_EQ(NamesInStream(MembersOf(File("p.zip"))[1].plain), std::vector<std::string>{"after"});
}

// The archive password by extension, checked on each stored member's
// cipher flag; what is stored enciphered reads back with the password.
TEST_F(ProjectDatabase, MembersAreEncipheredByTheFilesExtension) {
  auto a = Registered(db, "st_A");
  MakeTable(*a, {"a"});
  struct Case {
    std::string name;
    bool enciphered;
  };
  const std::vector<Case> cases = {
      {"x.jgcx", true}, {"x.JSHX", true}, {"x.VOZ", false}, {"x.JGCX.bak", false}, {"x", false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(db.SaveDatabaseAs(File(c.name), true), 1) << c.name;
    for (const StoredMember& m : MembersOf(File(c.name), c.enciphered ? kPassword : "")) {
      EXPECT_EQ(m.enciphered, c.enciphered) << c.name << " " << m.name;
      EXPECT_TRUE(m.sound) << c.name << " " << m.name;
    }
    TBexoMemTable back;
    back.SetTableName("st_A");
    EXPECT_TRUE(db.LoadTable(back)) << c.name;
    EXPECT_EQ(NamesOf(back), std::vector<std::string>{"a"}) << c.name;
  }

  ASSERT_EQ(db.SaveDatabaseAsPlain(File("plain.JGCX"), true), 1);
  for (const StoredMember& m : MembersOf(File("plain.JGCX"))) EXPECT_FALSE(m.enciphered) << m.name;

  db.SetDatabaseName(File("p.Bexof"));
  ASSERT_TRUE(db.SaveDatabase());
  db.WriteProfileProtected();
  EXPECT_TRUE(db.SaveTableProtected("st_P", *a));
  EXPECT_TRUE(db.SaveDataSetAs("st_D", *a));
  std::vector<std::pair<std::string, bool>> flags;
  for (const StoredMember& m : MembersOf(File("p.Bexof"))) flags.emplace_back(m.name, m.enciphered);
  EXPECT_EQ(flags, (std::vector<std::pair<std::string, bool>>{
                       {"st_A", false}, {"PROFILE.INI", true}, {"st_P", true}, {"st_D", false}}));
}

TEST_F(ProjectDatabase, ASingleTableIsStoredUnderItsOwnName) {
  db.SetDatabaseName(File("p.JGCX"));
  TBexoMemTable project;
  project.SetTableName("st_Project");
  TMemTable plain;
  plain.Name = "mtPlain";
  EXPECT_FALSE(db.SaveTable(project));  // closed: nothing happens
  EXPECT_FALSE(FileExists(File("p.JGCX")));
  MakeTable(project, {"p"});
  MakeTable(plain, {"q"});
  RewriteCounter rewrites(dir.path(), "p.JGCX");
  EXPECT_TRUE(db.SaveTable(project));
  EXPECT_TRUE(db.SaveTable(plain));
  EXPECT_EQ(rewrites.Take(), 2);
  EXPECT_FALSE(db.IsBusy());
  const auto members = MembersOf(File("p.JGCX"), kPassword);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].name, "st_Project");
  EXPECT_EQ(members[1].name, "mtPlain");
  EXPECT_TRUE(members[1].enciphered);
}

// A database that needs the file for its stores fails each of them on a
// file that is not there, rather than make a new archive of what it
// stores: every store kind, the file left missing. One that does not,
// makes it.
TEST_F(ProjectDatabase, StoresThatNeedTheFileFailOnAMissingOne) {
  TBexoMemTable project;
  project.SetTableName("st_Project");
  MakeTable(project, {"p"});
  struct Case {
    std::string what;
    std::function<bool()> store;  // true when it reported the store done
  };
  const Case cases[] = {
      {"a table", [&] { return db.SaveTable(project); }},
      {"a table under another name", [&] { return db.SaveDataSetAs("st_Other", project); }},
      {"the profile",
       [&] {
         db.WriteProfile();
         return true;
       }},
      {"a member renamed", [&] { return db.RenameMember("st_Project", "", "st_New"); }},
  };
  db.SetStoresNeedTheFile(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    db.SetDatabaseName(File("missing.JGCX"));
    bool done = false;
    try {
      done = c.store();
    } catch (const std::exception&) {
      done = false;
    }
    EXPECT_FALSE(done);
    EXPECT_FALSE(FileExists(File("missing.JGCX")));
  }
  db.SetStoresNeedTheFile(false);
  EXPECT_TRUE(db.SaveTable(project));
  EXPECT_TRUE(FileExists(File("missing.JGCX")));
}

// ------------------------------------------------------------------ renaming

TEST_F(ProjectDatabase, RenameTakesTheLaterOfTwoAndNeverMakesADuplicate) {
  const std::string path = Fixture("p.zip", ArchiveBuilder()
                                                .Add({.name = "sub\\st_X", .data = BytesOf("first")})
                                                .Add({.name = "sub\\st_X", .data = BytesOf("second")})
                                                .Add({.name = "sub\\st_Y", .data = BytesOf("y")})
                                                .Add({.name = "other\\st_Z", .data = BytesOf("z")})
                                                .Add({.name = "SUB\\st_W", .data = BytesOf("w")}));
  EXPECT_TRUE(
      db.RenameMember("st_x", "SUB\\", "st_Z"));  // letter case ignored; another folder's st_Z is no obstacle
  auto members = MembersOf(path);
  ASSERT_EQ(MemberNamesOf(path),
            (std::vector<std::string>{"sub\\st_X", "sub\\st_Z", "sub\\st_Y", "other\\st_Z", "SUB\\st_W"}));
  EXPECT_EQ(members[1].plain, BytesOf("second"));

  const Bytes before = ReadFile(path);
  EXPECT_FALSE(db.RenameMember("st_Y", "sub\\", "ST_x"));  // the folder has an st_X already
  EXPECT_FALSE(db.RenameMember("st_Y", "sub\\", "st_w"));  // so has SUB\, one folder to the writer
  EXPECT_TRUE(db.RenameMember("nothing", "sub\\", "x"));
  EXPECT_TRUE(db.RenameMember("st_Y", "other\\", "x"));
  EXPECT_EQ(ReadFile(path), before);
}

// ------------------------------------------------------------------ registry

// Names fold as the archive writer folds them, byte by byte: two names it
// would take for one member (also two characters whose trail bytes differ
// only as "a" and "A") are one registry name, so one table's member is never
// stored over the other's.
TEST_F(ProjectDatabase, TheFirstTableOfANameKeepsIt) {
  struct Case {
    std::string first, second, key;
  };
  const std::vector<Case> cases = {
      {"st_A", "ST_a", "ST_A"},
      {"\x81\x61", "\x81\x41", "\x81\x41"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.first);
    const std::string path = File("p" + std::to_string(i) + ".zip");
    auto first = Registered(db, c.first);
    auto second = Registered(db, c.second);
    MakeTable(*first, {"first"});
    MakeTable(*second, {"second"});
    ASSERT_EQ(db.Registry().size(), 1u);
    EXPECT_EQ(db.Registry()[0].Key, c.key);
    EXPECT_EQ(db.Registry()[0].Table, first.get());
    EXPECT_EQ(db.SaveDatabaseAs(path, true), 1);
    EXPECT_EQ(MemberNamesOf(path), (std::vector<std::string>{c.first, "PROFILE.INI"}));
    EXPECT_EQ(NamesInStream(MembersOf(path)[0].plain), std::vector<std::string>{"first"});
    TBexoMemTable single;
    single.SetTableName(c.second);
    ASSERT_TRUE(db.LoadTable(single));
    EXPECT_EQ(NamesOf(single), std::vector<std::string>{"first"});

    // The refused table leaving does not take the first one's line with it.
    second->SetDatabase(nullptr);
    ASSERT_EQ(db.Registry().size(), 1u);
    // A registered table whose name changes is unregistered by its own line.
    first->SetTableName("st_Renamed");
    first->SetDatabase(nullptr);
    EXPECT_TRUE(db.Registry().empty());
  }
}

// ------------------------------------------------------------------ failures

TEST_F(ProjectDatabase, AFailedStoreNamesTheTableAndClearsTheBusyFlag) {
  auto a = Registered(db, "st_A");
  MakeTable(*a, {"a"});
  WriteFile(File("text.zip"), std::string(100, 'x'));
  EXPECT_EQ(ErrorOf([&] { db.SaveDatabaseAs(File("text.zip"), true); }),
            "\xB1\xA3\xB4\xE6\xCA\xFD\xBE\xDD\xB1\xED\xB4\xED\xCE\xF3 - st_A");  // 保存数据表错误 -
  EXPECT_FALSE(db.IsBusy());
  EXPECT_EQ(ReadFile(File("text.zip")), BytesOf(std::string(100, 'x')));

  // Without a format the table cannot be saved into a stream at all.
  db.SetMemDataFormat(nullptr);
  EXPECT_EQ(ErrorOf([&] { db.SaveDatabaseAs(File("p.zip"), true); }), "No format specified.");
  EXPECT_FALSE(db.IsBusy());
  EXPECT_EQ(ErrorOf([&] { db.SaveTableProtected("x", *a); }), "No format specified.");
}

// Files the writer could only rebuild from what it can read (a file that is
// no archive, an archive whose directory had to be rebuilt) or would write
// without their members (one part of a multi-part set) are read as they
// are, reported, and never rewritten: every store and rename fails, and byte
// for byte nothing changes.
TEST_F(ProjectDatabase, FilesThatCannotBeRewrittenFaithfullyAreReportedAndLeftAlone) {
  TempDir setDir;
  const std::string setPart = WriteMultiPartSet(setDir, "st_A", TableStreamOf({"in a set"}));

  WriteFile(File("text.JGCX"), std::string(100, 'x'));
  // Two central records of one member: the reader rebuilds the directory.
  WriteFile(File("rebuilt.zip"), ArchiveBuilder()
                                     .Add({.name = "st_A", .data = TableStreamOf({"rebuilt"})})
                                     .Add({.name = "big.bin", .data = SampleBytes(3000, 2)})
                                     .CentralOrder({0, 0, 1})
                                     .Archive());
  struct Case {
    std::string path;
    TArchiveState state;
    TMemberOutcome tableOutcome;
  };
  const std::vector<Case> cases = {
      {File("text.JGCX"), TArchiveState::NoDirectory, TMemberOutcome::NotRead},
      {File("rebuilt.zip"), TArchiveState::Rebuilt, TMemberOutcome::Loaded},
      {setPart, TArchiveState::MultiPart, TMemberOutcome::Loaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Bytes before = ReadFile(c.path);
    auto a = Registered(db, "st_A");
    EXPECT_EQ(db.OpenArchiveFile(c.path), c.tableOutcome == TMemberOutcome::Loaded ? 1 : 0);
    EXPECT_EQ(db.LastOpenReport().Archive, c.state);
    EXPECT_EQ(db.OpenOutcome(*a), c.tableOutcome);
    if (!a->Active()) MakeTable(*a, {"a"});

    EXPECT_FALSE(db.SaveTable(*a));
    EXPECT_FALSE(db.SaveDataSetAs("x", *a));
    EXPECT_FALSE(db.SaveTableProtected("x", *a));
    EXPECT_THROW(db.WriteProfile(), ESaveTableError);
    EXPECT_THROW(db.SaveDatabaseAs(c.path, true), ESaveTableError);
    EXPECT_THROW(db.RenameMember("big.bin", "", "x"), ESaveTableError);
    a->SetDatabase(nullptr);
    EXPECT_THROW(db.SaveDatabaseAs(c.path, true), ESaveTableError);  // the profile alone
    EXPECT_EQ(ReadFile(c.path), before);
  }
}

// Of two members of one name the later is read, but the writer would
// replace the earlier: a store of that name fails instead of reporting
// success for data that is never read back. Other members still store.
TEST_F(ProjectDatabase, AMemberHeldTwiceIsNotStoredOver) {
  const std::string path = Fixture("p.zip", ArchiveBuilder()
                                                .Add({.name = "st_A", .data = TableStreamOf({"old"})})
                                                .Add({.name = "ST_a", .data = TableStreamOf({"later"})})
                                                .Add({.name = "PROFILE.INI", .data = BytesOf(kProfileText)})
                                                .Add({.name = "profile.ini", .data = BytesOf(kProfileText)}));
  const Bytes before = ReadFile(path);
  auto a = Registered(db, "st_A");
  ASSERT_EQ(db.OpenArchiveFile(path), 1);
  EXPECT_EQ(NamesOf(*a), std::vector<std::string>{"later"});

  EXPECT_FALSE(db.SaveTable(*a));
  EXPECT_FALSE(db.SaveDataSetAs("st_a", *a));
  EXPECT_EQ(ErrorOf([&] { db.SaveDatabase(); }),
            "\xB1\xA3\xB4\xE6\xCA\xFD\xBE\xDD\xB1\xED\xB4\xED\xCE\xF3 - st_A");  // 保存数据表错误 -
  EXPECT_THROW(db.WriteProfile(), ESaveTableError);
  EXPECT_EQ(ReadFile(path), before);

  EXPECT_TRUE(db.SaveDataSetAs("st_B", *a));
  EXPECT_EQ(MemberNamesOf(path),
            (std::vector<std::string>{"st_A", "ST_a", "PROFILE.INI", "profile.ini", "st_B"}));
}

// A file that is no archive has no members to read: a single table keeps
// its rows instead of being emptied as if its member were absent.
TEST_F(ProjectDatabase, ATableIsNotEmptiedFromAFileThatIsNoArchive) {
  WriteFile(File("text.zip"), std::string(100, 'x'));
  db.SetDatabaseName(File("text.zip"));
  TBexoMemTable t;
  t.SetTableName("st_A");
  MakeTable(t, {"keep"});
  TMemberOutcome outcome{};
  EXPECT_FALSE(db.LoadTable(t, &outcome));
  EXPECT_EQ(outcome, TMemberOutcome::Unreadable);
  EXPECT_EQ(NamesOf(t), std::vector<std::string>{"keep"});

  // An empty file is an archive without members.
  WriteFile(File("empty.zip"), std::string());
  db.SetDatabaseName(File("empty.zip"));
  EXPECT_TRUE(db.LoadTable(t, &outcome));
  EXPECT_EQ(outcome, TMemberOutcome::Absent);
  EXPECT_TRUE(db.SaveTable(t));
  EXPECT_EQ(MemberNamesOf(File("empty.zip")), std::vector<std::string>{"st_A"});
}

// ------------------------------------------------------------------ lifetime

TEST(ProjectDatabaseLifetime, EitherOrderOfDestructionLeavesNothingDangling) {
  auto db = std::make_unique<TBexoDatabase>();
  auto format = std::make_unique<TBinaryStreamFormat>();
  auto table = std::make_unique<TBexoMemTable>();
  auto refused = std::make_unique<TBexoMemTable>();
  table->SetTableName("st_A");
  refused->SetTableName("ST_A");
  db->SetMemDataFormat(format.get());
  table->SetDatabase(db.get());
  refused->SetDatabase(db.get());
  format.reset();
  EXPECT_EQ(db->MemDataFormat(), nullptr);
  db.reset();
  EXPECT_EQ(table->Database(), nullptr);
  EXPECT_EQ(refused->Database(), nullptr);

  db = std::make_unique<TBexoDatabase>();
  table->SetDatabase(db.get());
  table.reset();
  EXPECT_TRUE(db->Registry().empty());
  refused->SetDatabase(db.get());
  db.reset();
  refused.reset();
}

}  // namespace
}  // namespace projectdb
