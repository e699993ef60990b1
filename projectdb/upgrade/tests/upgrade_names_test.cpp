// The texts an upgrade derives without touching a file: the FileSpec's
// parts, base names and converted names in GBK, the key table, and the
// failure messages put in the project file's terms.
#include <gtest/gtest.h>

#include <string>

#include "database/database_errors.h"
#include "support/exceptions.h"
#include "upgrade/failure_text.h"
#include "upgrade/project_file_name.h"
#include "upgrade/upgrade_errors.h"
#include "upgrade/upgrade_keys.h"

namespace projectdb {
namespace {

// "丂" is 81 40 in GBK: its trail byte is the code of "@".
const std::string kTrailAt = "\x81\x40";
// "项目" in GBK and in UTF-8.
const std::string kProjectGbk = "\xCF\xEE\xC4\xBF";
const std::string kProjectUtf8 = "\xE9\xA1\xB9\xE7\x9B\xAE";

TEST(FileSpec, SplitsAtTheFirstAtCharacterOnly) {
  struct Case {
    std::string fileSpec;
    std::string fileName;
    std::optional<std::string> dataPath;
  };
  const Case cases[] = {
      {"/d/p.VOZ", "/d/p.VOZ", std::nullopt},
      {"/d/p.VOZ@sub", "/d/p.VOZ", "sub"},
      {"/d/p.VOZ@", "/d/p.VOZ", ""},
      {"/d/p.VOZ@a@b", "/d/p.VOZ", "a@b"},
      {"/d/" + kTrailAt + ".VOZ", "/d/" + kTrailAt + ".VOZ", std::nullopt},
      {"/d/" + kTrailAt + ".VOZ@s" + kTrailAt, "/d/" + kTrailAt + ".VOZ", "s" + kTrailAt},
  };
  for (const Case& c : cases) {
    const TFileSpec parts = SplitFileSpec(c.fileSpec);
    EXPECT_EQ(parts.FileName, c.fileName) << c.fileSpec;
    EXPECT_EQ(parts.DataPath, c.dataPath) << c.fileSpec;
  }
}

// Every name the upgrade works with, worked out once from the file name:
// the folder it opens and the entry it works on (split at the last "/",
// the file system's separator), the backup's base name (split, as the
// project database splits a name, at the last "/", "\" or ":"), and the
// converted names.
TEST(ProjectFileName, PartsAndConvertedNames) {
  struct Case {
    std::string file;
    std::string folderPath;
    std::string entry;
    std::string basePath;
    std::optional<std::string> protectedKind;
    std::string secondEntry;  // the converted entry with the number 1
    std::string secondName;
  };
  const Case cases[] = {
      {"/d/p.VOZ", "/d/", "p.VOZ", "p", "JGCX", "p1.JGCX", "/d/p1.JGCX"},
      {"/d/p.vod", "/d/", "p.vod", "p", "JSHX", "p1.JSHX", "/d/p1.JSHX"},
      {"/d.x/" + kProjectGbk + ".VoZ", "/d.x/", kProjectUtf8 + ".VoZ", kProjectUtf8, "JGCX",
       kProjectUtf8 + "1.JGCX", "/d.x/" + kProjectGbk + "1.JGCX"},
      {"a.b.VOZ", "", "a.b.VOZ", "a.b", "JGCX", "a.b1.JGCX", "a.b1.JGCX"},
      {"/p.VOZ", "/", "p.VOZ", "p", "JGCX", "p1.JGCX", "/p1.JGCX"},
      // A "\" or ":" is part of the entry for the file system, while the
      // database's name part, and so the base name, begins after it.
      {"/d/c:\\x\\p.VOZ", "/d/", "c:\\x\\p.VOZ", "p", "JGCX", "c:\\x\\p1.JGCX", "/d/c:\\x\\p1.JGCX"},
      // "乗" is 81 5C in GBK: its trail byte is the code of "\".
      {"/d/\x81\x5C.VOZ", "/d/", "\xE4\xB9\x97.VOZ", "\xE4\xB9\x97", "JGCX",
       "\xE4\xB9\x97"
       "1.JGCX",
       "/d/\x81\x5C"
       "1.JGCX"},
      {"/d/p.JGCX", "/d/", "p.JGCX", "p", std::nullopt, "", ""},
      {"/d/p.VOZ.bak", "/d/", "p.VOZ.bak", "p.VOZ", std::nullopt, "", ""},
      {"/d/VOZ", "/d/", "VOZ", "VOZ", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto name = TProjectFileName::Of(c.file);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(name->Name(), c.file);
    EXPECT_EQ(name->FolderPath(), c.folderPath);
    EXPECT_EQ(name->FolderName() + name->EntryName(), c.file);
    EXPECT_EQ(name->Entry(), c.entry);
    EXPECT_EQ(name->BasePath(), c.basePath);
    const auto extension = name->ProtectedExtension();
    EXPECT_EQ(extension ? std::optional<std::string>(*extension) : std::nullopt, c.protectedKind);
    if (extension) {
      EXPECT_EQ(name->ConvertedEntry(1), c.secondEntry);
      EXPECT_EQ(name->ConvertedName(1), c.secondName);
      EXPECT_EQ(name->ConvertedEntry(0),
                c.secondEntry.substr(0, c.secondEntry.rfind('1')) + "." + *c.protectedKind);
    }
  }
  // A byte that is not GBK gives no file-system form.
  EXPECT_FALSE(TProjectFileName::Of("/d/\xFFp.VOZ").has_value());
}

TEST(UpgradeKeyTable, ChoosesTheStepsByTheFirstTwoCharacters) {
  struct Case {
    std::string oldVersion;
    std::optional<std::string> steps;  // letters of the steps: T Z G C F
  };
  const auto letters = [](const TUpgradeSteps& s) {
    return std::string(s.RenameTxbTables ? "T" : "") + (s.ConvertZjf ? "Z" : "") +
           (s.ConvertGljhz ? "G" : "") + (s.ConvertGckk ? "C" : "") + (s.RenameFlTables ? "F" : "");
  };
  const Case cases[] = {
      {"10.00", "TZGC"},
      {"10", "TGC"},
      {"10.000", "TGC"},
      {"11", "GC"},
      {"12.5", "C"},
      {"13", "F"},
      {"14", ""},
      {"21.00", ""},
      {"22.00", std::nullopt},
      {"09.50", std::nullopt},
      {"1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto steps = StepsFor(c.oldVersion);
    EXPECT_EQ(steps ? std::optional<std::string>(letters(*steps)) : std::nullopt, c.steps) << c.oldVersion;
  }
}

// ----------------------------------------------------------- failure texts

const TWorkingNames kNames{
    .FolderName = "/d/" + kProjectGbk + "/",
    .FolderPath = "/d/" + kProjectUtf8 + "/",
    .WorkFolderName = "/d/" + kProjectGbk + "/.~upgrade-803-1f2a-abc123",
    .WorkFolderPath = "/d/" + kProjectUtf8 + "/.~upgrade-803-1f2a-abc123",
};
// The project file, and its working copy of the same name in the working
// folder.
const std::string kFileName = kNames.FolderName + "p.VOZ";
const std::string kCopyName = kNames.WorkFolderName + "/p.VOZ";
const std::string kCopyPath = kNames.WorkFolderPath + "/p.VOZ";

template <typename Raise>
std::string RethrownText(Raise raise, bool* sameException = nullptr) {
  try {
    try {
      raise();
    } catch (...) {
      RethrowNamingTheProjectFile(kNames);
    }
  } catch (const EUpgradeError& e) {
    if (sameException != nullptr) *sameException = false;
    return e.what();
  } catch (const std::exception& e) {
    if (sameException != nullptr) *sameException = true;
    return e.what();
  }
  return "(nothing raised)";
}

TEST(FailureText, TheArchiveCodesMessagesNameTheProjectFileInGbk) {
  const std::string text = RethrownText([] {
    throw datamend::EFOpenError("Cannot open file \"" + kCopyPath + "\". No such file or directory");
  });
  EXPECT_EQ(text, "Cannot open file \"" + kFileName + "\". No such file or directory");
  // The archive code's temporary files lie in the working folder too.
  EXPECT_EQ(RethrownText([] {
              throw datamend::EFCreateError("Cannot create temporary file in \"" + kNames.WorkFolderPath +
                                            "\". No space left on device");
            }),
            "Cannot create temporary file in \"/d/" + kProjectGbk + "\". No space left on device");
}

// The archive code reaches the working folder through /proc/self/fd/N;
// its messages name the project file all the same.
TEST(FailureText, AWorkingFolderNamedThroughProcIsNamedAsTheProjectFolder) {
  const TWorkingNames names{
      .FolderName = "/d/" + kProjectGbk + "/",
      .FolderPath = "/d/" + kProjectUtf8 + "/",
      .WorkFolderName = "/proc/self/fd/7",
      .WorkFolderPath = "/proc/self/fd/7",
  };
  std::string text;
  try {
    try {
      throw datamend::EFCreateError("Cannot replace \"/proc/self/fd/7/p.VOZ\" by the rebuilt archive");
    } catch (...) {
      RethrowNamingTheProjectFile(names);
    }
  } catch (const EUpgradeError& e) {
    text = e.what();
  }
  EXPECT_EQ(text, "Cannot replace \"/d/" + kProjectGbk + "/p.VOZ\" by the rebuilt archive");
}

TEST(FailureText, TheDatabasesMessagesNameTheProjectFile) {
  EXPECT_EQ(RethrownText([] { throw EReadFileError(kCopyName); }), EReadFileError::kText + kFileName);
}

TEST(FailureText, OtherFailuresGoOnAsTheyAre) {
  bool same = false;
  EXPECT_EQ(RethrownText([] { throw ESaveTableError("st_GLJHZ_2"); }, &same),
            std::string(ESaveTableError::kText) + "st_GLJHZ_2");
  EXPECT_TRUE(same);
  EXPECT_EQ(RethrownText([] { throw datamend::EListError("List index out of bounds (17)"); }, &same),
            "List index out of bounds (17)");
  EXPECT_TRUE(same);
}

}  // namespace
}  // namespace projectdb
