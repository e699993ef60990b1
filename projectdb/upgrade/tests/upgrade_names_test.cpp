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

TEST(FileSpec, BaseNamesAndConvertedNames) {
  struct Case {
    std::string file;
    std::string base;
    std::optional<std::string> protectedKind;
    std::string secondName;  // the name with the number 1
  };
  const Case cases[] = {
      {"/d/p.VOZ", "p", "JGCX", "/d/p1.JGCX"},
      {"/d/p.vod", "p", "JSHX", "/d/p1.JSHX"},
      {"/d.x/" + kProjectGbk + ".VoZ", kProjectGbk, "JGCX", "/d.x/" + kProjectGbk + "1.JGCX"},
      {"a.b.VOZ", "a.b", "JGCX", "a.b1.JGCX"},
      {"/d/p.JGCX", "p", std::nullopt, ""},
      {"/d/p.VOZ.bak", "p.VOZ", std::nullopt, ""},
      {"/d/VOZ", "VOZ", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(BaseNameOf(c.file), c.base);
    const auto extension = ProtectedExtensionFor(c.file);
    EXPECT_EQ(extension ? std::optional<std::string>(*extension) : std::nullopt, c.protectedKind);
    if (extension) {
      EXPECT_EQ(ProtectedKindName(c.file, *extension, 1), c.secondName);
    }
  }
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
