// The names a project database works with: the file-name check, the
// password rule by extension, the file-system form of a GBK path and the
// backup copy's file name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "database/file_name_check.h"
#include "database/file_paths.h"
#include "database/project_archive.h"
#include "temp_dir.h"

namespace projectdb {
namespace {

// GBK spellings used below.
const std::string kGongCheng = "\xB9\xA4\xB3\xCC";  // 工程
// A name part that begins with these bytes is what the file-name check refuses.
const std::string kShuJu = "\xCA\xFD\xBE\xDD";      // 数据
const std::string kXiangMu = "\xCF\xEE\xC4\xBF";    // 项目
// Used only after kShuJu, showing that the refusal reads the start of the name part, not the whole
// name.
const std::string kBeiFen = "\xB1\xB8\xB7\xDD";     // 备份
// 俓: its trail byte is 0x5C, the code of "\".
const std::string kTrail5C = "\x82\x5C";
// 亅: its trail byte is 0x7C, the code of "|".
const std::string kTrail7C = "\x81\x7C";

// The folder and the name part follow different rules. ':' and a trail byte 0x5C pass in the
// folder, while '|', '*' and a trail byte 0x7C are refused in both. A blank before kShuJu passes,
// so the name part is not trimmed before its first bytes are compared.
TEST(FileNameCheck, AcceptsAndRefusesAsTheRulesSay) {
  struct Case {
    std::string path;
    bool accepted;
    const char* why;
  };
  // The last case is built with its length, 26, so the NUL and the 11 bytes after it stay in the
  // string: 14 bytes of path, 1 NUL, 11 more.
  const std::vector<Case> cases = {
      {"D:\\" + kGongCheng + "\\" + kXiangMu + "1.JGCX", true, "a plain Windows-style path"},
      {"/home/u/" + kGongCheng + "/p.JGCX", true, "a Linux path"},
      {"p.JGCX", true, "a name without folder"},
      {"/home/u/a:b/p.JGCX", true, "\":\" in the folder part"},
      {"D:\\" + kGongCheng + "\\" + kShuJu + kBeiFen + ".JGCX", false, "the name part begins with 数据"},
      {"/home/u/" + kShuJu + ".JGCX", false, "the same on a Linux path"},
      {"D:\\" + kGongCheng + "\\ " + kShuJu + ".JGCX", true, "a blank stands before 数据"},
      {"D:\\" + kGongCheng + "\\   ", false, "a name part of blanks only"},
      {"/home/u/\t\r\n", false, "control characters only"},
      {"/home/u/", false, "no name part"},
      {"", false, "nothing at all"},
      {"D:\\" + kGongCheng + "\\a?.JGCX", false, "\"?\" in the name part"},
      {"/home/u/a*.JGCX", false, "\"*\" in the name part"},
      {"/home/u/a\"b.JGCX", false, "a double quote in the name part"},
      {"/home/u/a<b.JGCX", false, "\"<\" in the name part"},
      {"/home/u/a|b.JGCX", false, "\"|\" in the name part"},
      {"D:\\a|b\\x.JGCX", false, "\"|\" in the folder part"},
      {"/home/a>b/x.JGCX", false, "\">\" in the folder part"},
      {"/home/a*b/x.JGCX", false, "\"*\" in the folder part"},
      {"/home/u/" + kTrail5C + ".JGCX", false, "a trail byte 0x5C in the name part"},
      {"/home/u/a" + kTrail7C + ".JGCX", false, "a trail byte 0x7C in the name part"},
      {"/home/" + kTrail5C + "/x.JGCX", true, "a trail byte 0x5C in the folder part is allowed"},
      {"/home/" + kTrail7C + "/x.JGCX", false, "a trail byte 0x7C in the folder part"},
      {"/home/u/\xFF.JGCX", false, "bytes that are no GBK character"},
      {"/home/u/\xA2\xE3.JGCX", false, "an unassigned GBK code"},
      {std::string("/home/u/p.JGCX\0/etc/passwd", 26), false, "a NUL would end the path early"},
  };
  // Each failure prints the case's reason, so the broken rule is named in the output.
  for (const Case& c : cases) EXPECT_EQ(FileNameAccepted(c.path), c.accepted) << c.why;
}

// A 300-byte name of plain letters passes. A star at index 279, or a question mark as the folder's
// 300th byte, must still be found, so a check that stops after fewer bytes than these fails here.
TEST(FileNameCheck, EveryByteOfALongNameIsLookedAt) {
  std::string name(300, 'a');
  EXPECT_TRUE(FileNameAccepted("/home/u/" + name));
  name[279] = '*';  // position 280
  EXPECT_FALSE(FileNameAccepted("/home/u/" + name));
  std::string folder(300, 'b');
  folder[299] = '?';
  EXPECT_FALSE(FileNameAccepted("/home/" + folder + "/x.JGCX"));
}

// The folder keeps its trailing separator, and ':' splits too, as "C:a.JGCX" shows. A path with no
// separator is all name.
TEST(FileNameCheck, SplitsCharacterWiseAtTheLastSeparator) {
  struct Case {
    std::string path, folder, name;
  };
  const std::vector<Case> cases = {
      {"C:\\Data\\a.JGCX", "C:\\Data\\", "a.JGCX"},
      {"/home/u/a.JGCX", "/home/u/", "a.JGCX"},
      {"C:a.JGCX", "C:", "a.JGCX"},
      {"a/b\\c", "a/b\\", "c"},
      {"dir/" + kTrail5C + "x", "dir/", kTrail5C + "x"},  // 0x5C as a trail byte does not split
      {"noseparator", "", "noseparator"},
  };
  for (const Case& c : cases) {
    const TPathParts parts = SplitFilePath(c.path);
    EXPECT_EQ(parts.Folder, c.folder) << c.path;
    EXPECT_EQ(parts.Name, c.name) << c.path;
  }
}

// The extension is matched without regard to case and only at the end of the name part. An
// extension in a folder, one followed by ".bak", or an empty one after the point gives false.
TEST(FileNameCheck, ThePasswordFollowsTheExtensionOfTheNamePart) {
  struct Case {
    std::string name;
    bool enciphered;
  };
  const std::vector<Case> cases = {
      {"x.jgcx", true},          {"x.JSHX", true},      {"/home/u/p.JgCx", true},
      {"x.VOZ", false},          {"x.JGCX.bak", false}, {"x", false},
      {"/home/u.JGCX/x", false}, {"x.", false},         {"C:\\a.JSHX\\b.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsProtectedFileName(c.name), c.enciphered) << c.name;
}

// The GBK spelling comes out as its exact UTF-8 bytes. A byte that is no GBK character, or an
// embedded NUL, gives nullopt instead of a path.
TEST(FilePaths, TheFileSystemSeesTheExactUtf8Form) {
  EXPECT_EQ(FileSystemPathOf("/home/u/" + kGongCheng + ".JGCX"), "/home/u/\xE5\xB7\xA5\xE7\xA8\x8B.JGCX");
  EXPECT_EQ(FileSystemPathOf("/home/u/\xFF"), std::nullopt);
  EXPECT_EQ(FileSystemPathOf(std::string("a\0b", 3)), std::nullopt);
}

// Each separator becomes a padded full-width bar and a drive colon a padded full-width colon, so
// the backup of a whole path lands as one file in the backup folder. A trail byte 0x5C is copied
// as it is.
TEST(FilePaths, BackupFileNameMakesTheWholePathOneName) {
  struct Case {
    std::string name, backup;
  };
  const std::string colon = " \xA3\xBA ";      // " ： "
  const std::string separator = " \xA3\xFC ";  // " ｜ "
  const std::vector<Case> cases = {
      {"C:\\Data\\a.JGCX", "C" + colon + separator + "Data" + separator + "a.JGCX"},
      {"/home/u/p.JGCX", separator + "home" + separator + "u" + separator + "p.JGCX"},
      {"p.JGCX", "p.JGCX"},
      {"d/" + kTrail5C + "/x", "d" + separator + kTrail5C + separator + "x"},  // the trail byte stays
  };
  for (const Case& c : cases) EXPECT_EQ(BackupFileNameOf(c.name), c.backup) << c.name;
  // The Windows example: two blanks stand between the two full-width characters.
  EXPECT_NE(BackupFileNameOf("C:\\Data\\a.JGCX").find("\xA3\xBA  \xA3\xFC"), std::string::npos);
}

// "./", a doubled slash and a symlink all resolve to the same file. A file that does not exist, or
// a name that is no GBK, compares false.
TEST(FilePaths, SameFileComparesResolvedPaths) {
  datamend::testing::TempDir dir;
  datamend::testing::WriteFile(dir.file("p.JGCX"), std::string("x"));
  EXPECT_TRUE(SameFile(dir.file("p.JGCX"), dir.file("./p.JGCX")));
  EXPECT_TRUE(SameFile(dir.file("p.JGCX"), dir.path() + "//p.JGCX"));
  // ASSERT, since the symlink check below means nothing if the link was not made.
  ASSERT_EQ(::symlink(dir.file("p.JGCX").c_str(), dir.file("link").c_str()), 0);
  EXPECT_TRUE(SameFile(dir.file("link"), dir.file("p.JGCX")));
  EXPECT_FALSE(SameFile(dir.file("p.JGCX"), dir.file("q.JGCX")));
  EXPECT_FALSE(SameFile(dir.file("p.JGCX"), "\xFF"));
}

}  // namespace
}  // namespace projectdb
