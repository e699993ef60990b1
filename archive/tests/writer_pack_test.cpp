// The writer component as the project database drives it, read back through
// the reader: members stored from memory, replaced in place, renamed; and
// disk files zipped by name and by mask.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>

#include "support/archive_errors.h"
#include "writer/bexo_pack.h"
#include "writer_test_support.h"

namespace datamend::testing {
namespace {

namespace fs = std::filesystem;
using codec::testing::RandomBytes;
using codec::testing::TextBytes;

// A writer set up as the project database sets it.
std::unique_ptr<TBexoPack> DatabasePack(const std::string& zip, const std::string& password = {}) {
  // Relative paths also switch on stored paths, as the defaults test shows, and the root dir is
  // left empty, so member names are taken as the callers give them. The password defaults to
  // empty, so one helper serves both the plain tests and the password tests.
  auto pack = std::make_unique<TBexoPack>();
  pack->SetZipName(zip);
  pack->SetRelativePaths(true);
  pack->SetRootDir("");
  pack->Password = password;
  return pack;
}

// The memory stream lives only for this call. The tests read AddStreamEntry's result as a count of
// entries written: 1 when the member is stored, 0 when the call is refused.
int32_t Store(TBexoPack& pack, const Bytes& bytes, const std::string& name) {
  TMemoryStream m(bytes);
  return pack.AddStreamEntry(&m, name);
}

// A separate reader is opened on the file on disk, so each check sees what was actually written,
// not the writer's in-memory directory. If the name is not found, the EXPECT reports that name,
// and whatever the stream holds is still returned.
Bytes Extract(const std::string& zip, const std::string& name, const std::string& password = {}) {
  TBexoUnPack reader;
  reader.SetZipName(zip);
  reader.Password = password;
  reader.OpenArchive();
  TMemoryStream m;
  EXPECT_EQ(reader.ExtractNamedToStream(&m, name), 1) << name;
  return Bytes(m.Data().begin(), m.Data().end());
}

// Names come back in directory order, which is the order the tests compare against. The tests also
// call this on password archives, so listing names must not need the password.
std::vector<std::string> Names(const std::string& zip) {
  TBexoUnPack reader;
  reader.SetZipName(zip);
  reader.OpenArchive();
  std::vector<std::string> names;
  for (int32_t i = 0; i < reader.EntryCount(); ++i) names.push_back(reader.EntryFullName(i));
  return names;
}

// Runs f and returns the what() text of an E that it throws, or a fixed marker if nothing is
// thrown. This lets a test compare the exact message in one EXPECT. An exception of any other type
// is not caught here.
template <typename E, typename F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "(no exception)";
}

// The path flags are linked. Relative paths imply stored paths and recursion. Clearing stored
// paths also clears relative paths. Store volumes turns stored paths back on.
TEST(WriterPack, DefaultsAreThoseOfTheComponent) {
  TBexoPack pack;
  EXPECT_EQ(pack.PackLevel, 6);
  EXPECT_FALSE(pack.StorePaths());
  EXPECT_EQ(pack.ZipAction, TZipAction::zaUpdate);
  EXPECT_EQ(pack.GetMultiMode(), TMultiMode::mmNone);
  EXPECT_EQ(pack.MultiZipInfo.BlockSize, 1457600);
  pack.SetRelativePaths(true);
  EXPECT_TRUE(pack.StorePaths());
  EXPECT_TRUE(pack.Recurse);
  pack.SetStorePaths(false);
  EXPECT_FALSE(pack.RelativePaths());
  pack.SetStoreVolumes(true);
  EXPECT_TRUE(pack.StorePaths());
}

TEST(WriterPack, StoredMembersReadBackThroughTheReader) {
  // Each case runs twice, once without a password and once with one that contains a space. A fresh
  // folder per pass keeps the two passes apart.
  for (const std::string password : {"", "pass word"}) {
    SCOPED_TRACE(password);
    TempDir dir;
    const std::string zip = dir.file("p.voz");
    auto pack = DatabasePack(zip, password);
    const Bytes profile = ToBytes("[FILEINFO]\r\nVERSION=21\r\n");
    const Bytes table = TextBytes(150000, 1);
    ASSERT_EQ(Store(*pack, profile, "PROFILE.INI"), 1);
    ASSERT_EQ(Store(*pack, table, "data\\mst_FBFX4"), 1);
    // An empty stream is still stored as an entry, and it must read back as zero bytes.
    ASSERT_EQ(Store(*pack, Bytes{}, "data\\empty"), 1);
    EXPECT_EQ(pack->EntryCount(), 3);
    // After the build, only the archive is left in the folder. No working file remains beside it.
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.voz"});
    EXPECT_EQ(Extract(zip, "PROFILE.INI", password), profile);
    EXPECT_EQ(Extract(zip, "data\\mst_FBFX4", password), table);
    EXPECT_EQ(Extract(zip, "data\\empty", password), Bytes{});
  }
}

TEST(WriterPack, MemberNamesKeepTheirFoldersCharacterByCharacter) {
  // 0x82 0x5C is one GBK character whose second byte is "\\".
  struct Case {
    // The member name exactly as it is passed to AddStreamEntry.
    std::string name;
    // The directory part the reader reports, including its trailing separator.
    std::string directory;
    std::string fileName;
    // Stored again under the same name, it replaces its member (a name
    // with a drive is looked up by another rule and does not).
    bool replaces = true;
  };
  // In C++ source, "abc\\\\x" is abc, two backslashes, then x. It keeps both separators in its
  // directory. "C:\\\\x" loses its drive and one of its two separators, which leaves directory ""
  // and file "x". A name that contains 0x82 0x5C must not be split at the 0x5C.
  const Case cases[] = {
      {"\x82\x5C\\a", "\x82\x5C\\", "a"},
      {"a\\\x82\x5C\\b", "a\\\x82\x5C\\", "b"},
      {"data\\\x82\x5C", "data\\", "\x82\x5C"},
      // Only a drive root's doubled separator loses one; the drive goes.
      {"C:\\\\x", "", "x", false},
      {"C:\\x", "", "x", false},
      {"abc\\\\x", "abc\\\\", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string zip = dir.file("p.voz");
    auto pack = DatabasePack(zip);
    ASSERT_EQ(Store(*pack, ToBytes("one"), c.name), 1);
    // The second store only happens where the name lookup matches the first member. Either way,
    // the reader must find exactly one entry.
    if (c.replaces) {
      ASSERT_EQ(Store(*pack, ToBytes("two"), c.name), 1);
    }
    TBexoUnPack reader;
    reader.SetZipName(zip);
    reader.OpenArchive();
    ASSERT_EQ(reader.EntryCount(), 1);
    EXPECT_EQ(reader.EntryDirectory(0), c.directory);
    EXPECT_EQ(reader.EntryFileName(0), c.fileName);
    // Extracting by directory plus file name must find the member, so the split reported above is
    // the one the lookup uses.
    EXPECT_EQ(Extract(zip, c.directory + c.fileName), ToBytes(c.replaces ? "two" : "one"));
  }
}

// A name that is only whitespace, and a null stream, are each refused with 0. Neither creates the
// archive file.
TEST(WriterPack, AddStreamEntryRefusesBlankNameOrNoStream) {
  TempDir dir;
  const std::string zip = dir.file("p.voz");
  auto pack = DatabasePack(zip);
  TMemoryStream m(ToBytes("x"));
  EXPECT_EQ(pack->AddStreamEntry(&m, "  \t\r\n"), 0);
  EXPECT_EQ(pack->AddStreamEntry(nullptr, "a"), 0);
  EXPECT_TRUE(FilesIn(dir.path()).empty());
}

TEST(WriterPack, ReplacingInOtherCaseKeepsThreeEntriesInPlace) {
  TempDir dir;
  const std::string zip = dir.file("p.voz");
  auto pack = DatabasePack(zip, "pw");
  // The three members are stored in order One, Two, Three. The replacement below is checked
  // against this order.
  ASSERT_EQ(Store(*pack, TextBytes(2000, 1), "d\\One"), 1);
  ASSERT_EQ(Store(*pack, TextBytes(2000, 2), "d\\Two"), 1);
  ASSERT_EQ(Store(*pack, TextBytes(2000, 3), "d\\Three"), 1);
  // Snapshot of the raw entry data, used to prove that the untouched neighbours are carried over
  // byte for byte.
  const ReadArchive before = ReadWholeArchive(zip);
  int infos = 0;
  // The handler counts OnStartZipInfo calls. Replacing a member in another case must not fire it.
  pack->OnStartZipInfo = [&](TBexoPack&, int32_t, int64_t, TEndCentral&, bool&) { ++infos; };
  const Bytes replacement = RandomBytes(3000, 4);
  ASSERT_EQ(Store(*pack, replacement, "D\\TWO"), 1);
  EXPECT_EQ(infos, 0);
  // "D\\TWO" matches "d\\Two" regardless of case. It keeps the middle slot and takes the new
  // spelling, so there are still three entries.
  EXPECT_EQ(Names(zip), (std::vector<std::string>{"d\\One", "D\\TWO", "d\\Three"}));
  EXPECT_EQ(Extract(zip, "D\\TWO", "pw"), replacement);
  const ReadArchive after = ReadWholeArchive(zip);
  // Only the replaced entry changes. The stored bytes of entries 0 and 2 are identical before and
  // after.
  EXPECT_EQ(after.entries[0].data, before.entries[0].data);
  EXPECT_EQ(after.entries[2].data, before.entries[2].data);
}

// A kept member is copied in several pieces when it is large; the pieces
// pass the buffered streams by, and the copy is still the member byte for
// byte, in its place between the others.
TEST(WriterPack, LargeKeptMembersAreCopiedUnchanged) {
  TempDir dir;
  const std::string zip = dir.file("p.voz");
  auto pack = DatabasePack(zip, "pw");
  // At 700000 bytes, this member is the one that is copied in several pieces when it is kept.
  const Bytes large = RandomBytes(700000, 5);  // stored: random bytes do not shrink
  ASSERT_EQ(Store(*pack, TextBytes(100, 6), "first"), 1);
  ASSERT_EQ(Store(*pack, large, "large"), 1);
  ASSERT_EQ(Store(*pack, TextBytes(100, 7), "last"), 1);
  const ReadArchive before = ReadWholeArchive(zip);
  // Replacing "first" with a longer member moves every later member along in the file. Their bytes
  // must still match the snapshot.
  ASSERT_EQ(Store(*pack, TextBytes(3000, 8), "first"), 1);
  const ReadArchive after = ReadWholeArchive(zip);
  ASSERT_EQ(after.entries.size(), 3u);
  EXPECT_EQ(after.entries[1].data, before.entries[1].data);
  EXPECT_EQ(after.entries[2].data, before.entries[2].data);
  EXPECT_EQ(Extract(zip, "large", "pw"), large);
}

TEST(WriterPack, RenameReachesLocalAndCentralRecords) {
  TempDir dir;
  const std::string zip = dir.file("p.voz");
  auto pack = DatabasePack(zip);
  ASSERT_EQ(Store(*pack, TextBytes(2000, 1), "d\\a"), 1);
  ASSERT_EQ(Store(*pack, TextBytes(2000, 2), "d\\b"), 1);
  ASSERT_EQ(Store(*pack, TextBytes(2000, 3), "c"), 1);
  const ReadArchive before = ReadWholeArchive(zip);

  // A second writer reads the directory fresh from disk. It does not share state with the writer
  // that built the archive.
  auto renamer = DatabasePack(zip);
  renamer->OpenArchive();
  // Only the file part changes. The directory "d\\" is kept, as the full name on the next line
  // shows.
  renamer->SetEntryFileName(1, "b_renamed");
  renamer->CommitHeaderChanges();
  EXPECT_EQ(renamer->EntryFullName(1), "d\\b_renamed");

  const ReadArchive after = ReadWholeArchive(zip);
  ASSERT_EQ(after.entries.size(), 3u);
  EXPECT_EQ(after.entries[1].central->FullName(), "d\\b_renamed");
  // The local record spells the name with forward slashes, while the central record uses
  // backslashes. Both must carry the new name.
  EXPECT_EQ(after.entries[1].localName, "d/b_renamed");
  // A rename touches only the headers. Data and CRC are identical for every entry, including the
  // renamed one.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(after.entries[i].data, before.entries[i].data);
    EXPECT_EQ(after.entries[i].central->Crc32, before.entries[i].central->Crc32);
  }
  EXPECT_EQ(Extract(zip, "d\\b_renamed"), TextBytes(2000, 2));
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.voz"});
}

TEST(WriterPack, RenameRightAfterAStoreIsNotLost) {
  TempDir dir;
  const std::string zip = dir.file("p.voz");
  auto pack = DatabasePack(zip);
  ASSERT_EQ(Store(*pack, TextBytes(200, 1), "a"), 1);
  ASSERT_EQ(Store(*pack, TextBytes(200, 2), "b"), 1);
  // The rename goes to the same writer that has just stored, with no OpenArchive in between. Its
  // directory must already be current.
  pack->SetEntryFileName(0, "z");
  pack->CommitHeaderChanges();
  EXPECT_EQ(Names(zip), (std::vector<std::string>{"z", "b"}));
}

// A rename waits in memory until it is committed; should the file change
// meanwhile, its directory would be read again and the rename dropped. The
// commit fails instead, and the file stays as the other writer left it.
TEST(WriterPack, ARenameOfAnArchiveChangedMeanwhileFails) {
  TempDir dir;
  const std::string zip = dir.file("p.voz");
  auto pack = DatabasePack(zip);
  ASSERT_EQ(Store(*pack, TextBytes(200, 1), "a"), 1);
  ASSERT_EQ(Store(*pack, TextBytes(200, 2), "b"), 1);
  auto renamer = DatabasePack(zip);
  renamer->OpenArchive();
  // The rename waits in this writer's memory. Nothing is written until CommitHeaderChanges.
  renamer->SetEntryFileName(0, "z");
  ASSERT_EQ(Store(*pack, TextBytes(200, 3), "c"), 1);  // another writer
  // The access time is left alone (UTIME_OMIT). The modification time is set 10 seconds ahead, so
  // the change is seen even if the store fell within the same timestamp tick as the open.
  const struct timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, zip.c_str(), later, 0), 0);  // whatever the clock's grain
  EXPECT_THROW(renamer->CommitHeaderChanges(), Exception);
  // The other writer's member "c" is kept, and the pending rename to "z" is not applied.
  EXPECT_EQ(Names(zip), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(WriterPack, RenameErrorsAndNoOps) {
  TempDir dir;
  const std::string zip = dir.file("p.voz");
  auto pack = DatabasePack(zip);
  ASSERT_EQ(Store(*pack, TextBytes(200, 1), "a"), 1);
  pack->OpenArchive();
  // Indexes are checked at both ends. -1 and the entry count (1 here) are each refused with an
  // EListError naming the index.
  EXPECT_EQ(MessageOf<EListError>([&] { pack->SetEntryFileName(-1, "x"); }), "Index -1 is out of range");
  EXPECT_EQ(MessageOf<EListError>([&] { pack->SetEntryFileName(1, "x"); }), "Index 1 is out of range");

  struct stat st {};
  ASSERT_EQ(::stat(zip.c_str(), &st), 0);
  // The inode tells whether the file was replaced. A rebuild is written beside the archive and
  // takes its place, which would give a new inode.
  const auto inode = st.st_ino;
  const Bytes before = ReadFile(zip);
  // Renaming to the current name leaves nothing to commit, so CommitHeaderChanges must not rewrite
  // the file.
  pack->SetEntryFileName(0, "a");  // the same name: nothing pending
  pack->CommitHeaderChanges();
  ASSERT_EQ(::stat(zip.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);  // not rewritten
  EXPECT_EQ(ReadFile(zip), before);
}

TEST(WriterPack, SortOrderSurvivesABuild) {
  TempDir dir;
  const std::string zip = dir.file("p.voz");
  auto pack = DatabasePack(zip);
  ASSERT_EQ(Store(*pack, TextBytes(200, 1), "b"), 1);
  // The sort mode is set between two stores. The second build must keep it rather than fall back
  // to file order.
  pack->ApplySortMode(TZipSortMode::ByName);
  ASSERT_EQ(Store(*pack, TextBytes(200, 2), "a"), 1);
  EXPECT_EQ(pack->SortMode, TZipSortMode::ByName);
  // With ByName, "a" sorts ahead of "b" even though "b" was stored first.
  EXPECT_EQ(pack->EntryFileName(0), "a");
  EXPECT_EQ(pack->EntryFileName(1), "b");
  EXPECT_FALSE(pack->KeepZipOpen);
}

// One writer extracts by index, then its directory is replaced or dropped,
// then it extracts again: the second run works on the directory of the
// moment, whatever the first run marked in the one before.
TEST(WriterPack, ExtractionAfterTheDirectoryIsReplacedReadsTheNewOne) {
  const Bytes a = TextBytes(300, 1);
  const Bytes b = TextBytes(400, 2);
  const Bytes c = TextBytes(500, 3);
  // Expected output when two entries are extracted into one stream: a's bytes followed by b's
  // bytes.
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  struct Case {
    const char* label;
    std::function<void(TBexoPack& pack, const std::string& zip)> between;
    int32_t extracted;  // by the second run, asking for entry 0
    Bytes bytes;
  };
  // For example, after "a" is replaced in place, entry 0 holds c's bytes. After a rename, entry 0
  // is "z" but still holds a's bytes. After a new build from scratch, entry 0 is "c".
  const Case cases[] = {
      {"a new archive is built",
       [&](TBexoPack& pack, const std::string& zip) {
         // The archive is removed first, so the store builds a new archive whose only entry, index
         // 0, is "c".
         ASSERT_EQ(::unlink(zip.c_str()), 0);
         ASSERT_EQ(Store(pack, c, "c"), 1);
       },
       1, c},
      {"a member is added", [&](TBexoPack& pack, const std::string&) { ASSERT_EQ(Store(pack, c, "c"), 1); },
       1, a},
      {"the member is replaced",
       [&](TBexoPack& pack, const std::string&) { ASSERT_EQ(Store(pack, c, "a"), 1); }, 1, c},
      {"a rename is committed",
       [&](TBexoPack& pack, const std::string&) {
         pack.SetEntryFileName(0, "z");
         pack.CommitHeaderChanges();
       },
       1, a},
      {"the archive is named anew",
       [&](TBexoPack& pack, const std::string& zip) {
         // Switching the name away and back must leave the writer reading the current directory of
         // the same file.
         pack.SetZipName(zip + ".other");
         pack.SetZipName(zip);
       },
       1, a},
      // A selection made before a build still counts after it.
      {"another entry is selected before a build",
       [&](TBexoPack& pack, const std::string&) {
         // Entry 1 is selected before a build. The second run then extracts entry 0 and entry 1,
         // which gives a count of 2 and the bytes a followed by b.
         pack.SetEntrySelected(1, true);
         ASSERT_EQ(Store(pack, c, "c"), 1);
       },
       2, ab},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    TempDir dir;
    const std::string zip = dir.file("p.voz");
    auto pack = DatabasePack(zip);
    ASSERT_EQ(Store(*pack, a, "a"), 1);
    ASSERT_EQ(Store(*pack, b, "b"), 1);
    TMemoryStream first;
    // This first run is what marks entries in the old directory. The second run must not act on
    // those marks.
    ASSERT_EQ(pack->ExtractIndexToStream(&first, 0), 1);
    k.between(*pack, zip);
    TMemoryStream second;
    EXPECT_EQ(pack->ExtractIndexToStream(&second, 0), k.extracted);
    EXPECT_EQ(Bytes(second.Data().begin(), second.Data().end()), k.bytes);
  }
}

TEST(WriterPack, NonArchiveRaisesTheReadersErrorAndStaysUnchanged) {
  TempDir dir;
  const std::string zip = dir.file("p.voz");
  const Bytes junk = TextBytes(3000, 9);
  WriteFile(zip, junk);
  auto pack = DatabasePack(zip);
  // Junk in place of an archive is refused with the reader's EIncompleteZip message, not
  // overwritten.
  EXPECT_EQ(MessageOf<EIncompleteZip>([&] { Store(*pack, TextBytes(10, 1), "a"); }), "Incomplete Zip File");
  EXPECT_EQ(ReadFile(zip), junk);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.voz"});
  // The writer still holds the name of the refused file, so it can be used again.
  EXPECT_EQ(pack->GetZipName(), zip);
}

// An archive that must exist and is not there is never made: the build
// fails and leaves nothing behind. One that is there is rebuilt as ever.
TEST(WriterPack, AnArchiveThatMustExistIsNeverMadeAnew) {
  TempDir dir;
  const std::string zip = dir.file("p.voz");
  auto pack = DatabasePack(zip);
  pack->ArchiveMustExist = true;
  // With ArchiveMustExist set and no file present, the store throws EFOpenError and leaves the
  // folder empty.
  EXPECT_THROW(Store(*pack, TextBytes(10, 1), "a"), EFOpenError);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{});
  pack->ArchiveMustExist = false;
  ASSERT_EQ(Store(*pack, TextBytes(10, 1), "a"), 1);
  pack->ArchiveMustExist = true;
  // Once the archive exists, ArchiveMustExist does not stop a normal rebuild that adds "b".
  ASSERT_EQ(Store(*pack, TextBytes(10, 2), "b"), 1);
  EXPECT_EQ(Names(zip), (std::vector<std::string>{"a", "b"}));
  fs::remove(zip);
  // After the file is removed again, the same writer throws once more instead of recreating the
  // archive.
  EXPECT_THROW(Store(*pack, TextBytes(10, 3), "c"), EFOpenError);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{});
}

TEST(WriterPack, OnZipCompleteAndEventsCarryTheSender) {
  TempDir dir;
  const std::string zip = dir.file("p.voz");
  auto pack = DatabasePack(zip);
  int completed = -1;
  std::string ended;
  // The sender passed to the handler must be the writer itself. The count is the number of entries
  // written, which is 1 here.
  pack->OnZipComplete = [&](TBexoPack& sender, int32_t n) {
    EXPECT_EQ(&sender, pack.get());
    completed = n;
  };
  // For a 2000-byte compressible text, the uncompressed size is 2000 and the compressed size is
  // smaller. The last value must exceed the compressed size.
  pack->OnEndZip = [&](TBexoPack&, const std::string& name, int32_t u, int32_t c, int32_t size) {
    ended = name;
    EXPECT_EQ(u, 2000);
    EXPECT_LT(c, u);
    EXPECT_GT(size, c);
  };
  ASSERT_EQ(Store(*pack, TextBytes(2000, 1), "x\\y"), 1);
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(ended, "x\\y");
}

// ------------------------------------------------------------ disk files

struct DiskTree {
  TempDir dir;
  std::string src;
  std::string zip;
  // dir is declared first, so it is built before src and zip, which call dir.file.
  DiskTree() : src(dir.file("src")), zip(dir.file("out.zip")) {
    fs::create_directories(src + "/sub");
    WriteFile(src + "/a.txt", TextBytes(3000, 1));
    WriteFile(src + "/b.dat", RandomBytes(500, 2));
    WriteFile(src + "/sub/c.txt", TextBytes(100, 3));
  }
};

TEST(WriterPack, ZipsDiskFilesByNameAndByMask) {
  DiskTree t;
  TBexoPack pack;
  pack.SetZipName(t.zip);
  pack.SetRootDir(t.src + "/");
  pack.SetRelativePaths(true);
  // The mask "*.*" under the root, with recursion on through relative paths, picks up sub/c.txt as
  // well as the two top-level files.
  pack.FilesList = {t.src + "/*.*"};
  EXPECT_EQ(pack.RunZip(), 3);
  EXPECT_EQ(Names(t.zip), (std::vector<std::string>{"a.txt", "b.dat", "sub\\c.txt"}));
  EXPECT_EQ(Extract(t.zip, "sub\\c.txt"), TextBytes(100, 3));
  // RunZip empties FilesList once it has run.
  EXPECT_TRUE(pack.FilesList.empty());

  // Without recursion ("|") and with an exclusion.
  TBexoPack flat;
  // Without relative paths, names are stored with no folder. The "|" prefix turns recursion off,
  // so sub is not searched. "*.DAT" excludes b.dat even though the case differs.
  flat.SetZipName(t.dir.file("flat.zip"));
  flat.ExcludeList = {"*.DAT"};
  flat.FilesList = {"|" + t.src + "/*"};
  EXPECT_EQ(flat.RunZip(), 1);
  EXPECT_EQ(Names(t.dir.file("flat.zip")), std::vector<std::string>{"a.txt"});
}

TEST(WriterPack, MissingDiskFileIsReportedAndLeftOut) {
  DiskTree t;
  TBexoPack pack;
  pack.SetZipName(t.zip);
  std::vector<std::string> missing;
  // Each name that is not found is passed to OnNoSuchFile and left out. The run still stores the
  // other file and returns 1.
  pack.OnNoSuchFile = [&](TBexoPack&, const std::string& name) { missing.push_back(name); };
  pack.FilesList = {t.src + "/a.txt", t.src + "/nope.txt"};
  EXPECT_EQ(pack.RunZip(), 1);
  EXPECT_EQ(missing, std::vector<std::string>{t.src + "/nope.txt"});
}

TEST(WriterPack, ZipActionDecidesWhetherAnEntryIsReplaced) {
  struct Case {
    TZipAction action;
    bool fileNewer;
    bool replaced;
  };
  const std::vector<Case> cases = {
      {TZipAction::zaUpdate, false, false},  {TZipAction::zaUpdate, true, true},
      {TZipAction::zaReplace, false, true},  {TZipAction::zaFreshen, true, true},
      {TZipAction::zaFreshen, false, false},
  };
  for (const Case& c : cases) {
    // Action and flag are combined into one number, so a failure can be traced back to its case.
    SCOPED_TRACE(static_cast<int>(c.action) * 10 + c.fileNewer);
    DiskTree t;
    {
      // The first writer sits in its own scope, so it is gone before the second writer opens the
      // archive.
      TBexoPack first;
      first.SetZipName(t.zip);
      first.FilesList = {t.src + "/a.txt"};
      ASSERT_EQ(first.RunZip(), 1);
    }
    const Bytes changed = TextBytes(700, 42);
    WriteFile(t.src + "/a.txt", changed);
    // DOS dates count in two seconds: move the file well away from the entry.
    const auto shift = std::chrono::hours(c.fileNewer ? 24 : -24);
    // Moving the file by a whole day clears the two-second grain of DOS dates, whichever way the
    // case needs.
    fs::last_write_time(t.src + "/a.txt", fs::last_write_time(t.src + "/a.txt") + shift);
    TBexoPack pack;
    pack.SetZipName(t.zip);
    pack.ZipAction = c.action;
    int replacing = 0;
    // Each uaReplacing notice is counted. Exactly one is expected whenever a.txt is replaced.
    pack.OnUpdate = [&](TBexoPack&, TUpdateAction a, int32_t) {
      replacing += a == TUpdateAction::uaReplacing;
    };
    // b.dat has no entry: freshen leaves it out, the others add it.
    pack.FilesList = {t.src + "/a.txt", t.src + "/b.dat"};
    const int32_t n = pack.RunZip();
    // zaUpdate with a newer file gives 1 replaced plus b.dat added, so 2. zaFreshen with an older
    // file gives 0 plus 0, so 0.
    EXPECT_EQ(n, (c.replaced ? 1 : 0) + (c.action == TZipAction::zaFreshen ? 0 : 1));
    EXPECT_EQ(replacing, c.replaced ? 1 : 0);
    EXPECT_EQ(Extract(t.zip, "a.txt") == changed, c.replaced);
  }
}

TEST(WriterPack, DisposeDeletesWrittenSourcesUnlessTheHandlerSkips) {
  DiskTree t;
  TBexoPack pack;
  pack.SetZipName(t.zip);
  pack.Dispose = true;
  // Setting skip keeps b.dat on disk. a.txt is deleted once it has been written.
  pack.OnDisposeFile = [](TBexoPack&, const std::string& name, bool& skip) {
    skip = name.find("b.dat") != std::string::npos;
  };
  pack.FilesList = {t.src + "/a.txt", t.src + "/b.dat"};
  ASSERT_EQ(pack.RunZip(), 2);
  EXPECT_FALSE(fs::exists(t.src + "/a.txt"));
  EXPECT_TRUE(fs::exists(t.src + "/b.dat"));
}

// A socket file exists but cannot be opened, also not by root.
void MakeSocketFile(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must fit in sun_path with room for a terminating zero. addr is zero-filled, so that
  // zero is already in place.
  ASSERT_LT(path.size(), sizeof(addr.sun_path));
  std::copy(path.begin(), path.end(), addr.sun_path);
  // Binding creates the socket file. It stays on disk after the descriptor is closed.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(fd);
}

TEST(WriterPack, UnopenableFileIsSkippedUnlessTheHandlerRetries) {
  for (const bool fixAndRetry : {false, true}) {
    SCOPED_TRACE(fixAndRetry);
    DiskTree t;
    const std::string blocked = t.src + "/s.txt";
    MakeSocketFile(blocked);
    TBexoPack pack;
    pack.SetZipName(t.zip);
    std::vector<TSkipReason> reasons;
    // On a retry, the handler replaces the socket with a regular file, so the second attempt can
    // open it.
    pack.OnSkippingFile = [&](TBexoUnPack&, TSkipReason r, const std::string& name, int32_t, bool& retry) {
      reasons.push_back(r);
      EXPECT_EQ(name, blocked);
      if (fixAndRetry) {
        fs::remove(blocked);
        WriteFile(blocked, std::string("now a file"));
        retry = true;
      }
    };
    pack.FilesList = {blocked, t.src + "/b.dat"};
    EXPECT_EQ(pack.RunZip(), fixAndRetry ? 2 : 1);
    // The reason is reported exactly once, even when the retry then succeeds.
    EXPECT_EQ(reasons, std::vector<TSkipReason>{TSkipReason::srFileOpenError});
    if (fixAndRetry) {
      EXPECT_EQ(Extract(t.zip, "s.txt"), ToBytes("now a file"));
    }
  }
}

TEST(WriterPack, DirectoryItemsBecomeDirectoryEntries) {
  DiskTree t;
  TBexoPack pack;
  pack.SetZipName(t.zip);
  pack.SetRootDir(t.src + "/");
  pack.SetRelativePaths(true);
  pack.AddDirEntriesOnRecurse = true;
  // With AddDirEntriesOnRecurse set, the ">" item yields four entries: the three files plus one
  // for sub.
  pack.FilesList = {">" + t.src + "/*"};
  EXPECT_EQ(pack.RunZip(), 4);
  const ReadArchive a = ReadWholeArchive(t.zip);
  auto dirEntry = std::find_if(a.entries.begin(), a.entries.end(),
                               [](const ReadEntry& e) { return e.central->FileName().empty(); });
  ASSERT_NE(dirEntry, a.entries.end());
  EXPECT_EQ(dirEntry->central->Directory(), "sub\\");
  EXPECT_EQ(dirEntry->central->UncompressedSize, 0);
  // 0x10 is the DOS directory attribute bit in the external attributes.
  EXPECT_EQ(dirEntry->central->ExternalAttributes & 0x10, 0x10u);
}

}  // namespace
}  // namespace datamend::testing

namespace datamend::testing {
namespace {

// An archive as another program may write it: a stored entry with local
// and central extra bytes and an entry comment, and an archive comment.
void WriteForeignArchive(const std::string& zip, const Bytes& data) {
  TLFNFileStream out(zip, kArchiveBufferSize, false, fmCreate);
  TZipHeaderInfo e;
  e.SetEntryDirectory("d");
  e.SetEntryName("foreign");
  e.Method = kMethodStored;
  // The member is stored uncompressed, so the compressed and uncompressed sizes are both the data
  // length.
  e.CompressedSize = e.UncompressedSize = static_cast<int32_t>(data.size());
  e.Crc32 = Crc32Of(data.data(), data.size());
  // The extra length must be set before the local header is written, because the 4 bytes written
  // right after the header are counted by it.
  e.LocalExtraLength = 4;
  e.WriteLocalHeader(out);
  out.WriteBuffer("LXLX", 4);
  out.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  TEndCentral end;
  // The central directory starts where the data ends. Its size is the distance the stream moves
  // while the central header is written.
  end.DirectoryOffset = static_cast<int32_t>(out.Position());
  const Bytes centralExtra = ToBytes("CENTRAL!");
  e.CentralExtraLength = static_cast<uint16_t>(centralExtra.size());
  e.SetEntryCommentText("entry note");
  e.WriteCentralHeader(out, centralExtra);
  end.DirectorySize = static_cast<uint32_t>(out.Position() - end.DirectoryOffset);
  end.EntriesOnThisPart = end.TotalEntries = 1;
  end.SetArchiveCommentText("archive note");
  end.WriteEndRecord(out);
  // The archive is only complete on disk once the buffered writes are flushed.
  ASSERT_TRUE(out.FlushWrites());
}

// The bytes that follow the name in the first central record.
Bytes CentralTailOfFirst(const std::string& zip) {
  // Three 16-bit lengths are read from the fixed part of the first central record, and the extra
  // bytes plus the comment that follow the name are returned. For this test's archive that is
  // "CENTRAL!entry note".
  const Bytes file = ReadFile(zip);
  TEndCentral end;
  TLFNFileStream in(zip, kArchiveBufferSize, false, fmOpenRead);
  EXPECT_TRUE(end.FindEndRecord(in));
  const uint8_t* r = file.data() + end.DirectoryOffset;
  const size_t name = le::Get16(r + 26);
  const size_t extra = le::Get16(r + 28);
  const size_t comment = le::Get16(r + 32);
  return Bytes(r + 46 + name, r + 46 + name + extra + comment);
}

TEST(WriterPack, ForeignExtraBytesAndCommentsSurviveRebuildAndRename) {
  TempDir dir;
  const std::string zip = dir.file("f.zip");
  const Bytes data = TextBytes(500, 1);
  WriteForeignArchive(zip, data);
  const Bytes tail = ToBytes("CENTRAL!entry note");
  ASSERT_EQ(CentralTailOfFirst(zip), tail);

  auto pack = DatabasePack(zip);
  // Storing "new" rebuilds the archive. The foreign member's central extra bytes and its comment
  // must be copied over unchanged.
  ASSERT_EQ(Store(*pack, TextBytes(100, 2), "new"), 1);
  EXPECT_EQ(CentralTailOfFirst(zip), tail);
  EXPECT_EQ(Extract(zip, "d\\foreign"), data);

  auto renamer = DatabasePack(zip);
  renamer->OpenArchive();
  // The longer name makes both headers grow. The central tail and the local extra bytes must move
  // along with it.
  renamer->SetEntryFileName(0, "a much longer name than before");
  renamer->CommitHeaderChanges();
  EXPECT_EQ(CentralTailOfFirst(zip), tail);
  EXPECT_EQ(Extract(zip, "d\\a much longer name than before"), data);
  EXPECT_EQ(renamer->GetArchiveComment(), "archive note");
  EXPECT_EQ(renamer->GetEntryComment(0), "entry note");
  // The local extra bytes follow the new name in the local header.
  const ReadArchive a = ReadWholeArchive(zip);
  const Bytes file = ReadFile(zip);
  // Fixed 30-byte local header plus the stored name length gives the offset at which the local
  // extra bytes must begin.
  const size_t at =
      static_cast<size_t>(a.entries[0].central->LocalHeaderOffset) + 30 + a.entries[0].localName.size();
  EXPECT_EQ(Bytes(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at) + 4),
            ToBytes("LXLX"));
}

TEST(WriterPack, AssignCopiesTheWritersSettingsWithoutSideEffects) {
  TBexoPack source;
  source.PackLevel = 2;
  // Setting stored paths alone does not turn on recursion, unlike SetRelativePaths in the defaults
  // test.
  source.SetStorePaths(true);  // Recurse stays False
  source.NoCompressList = {"*.jpg"};
  source.ZipAction = TZipAction::zaFreshen;
  source.MultiZipInfo.BlockSize = 1000;
  int completes = 0;
  source.OnZipComplete = [&](TBexoPack&, int32_t) { ++completes; };
  TBexoPack copy;
  copy.Assign(source);
  EXPECT_EQ(copy.PackLevel, 2);
  EXPECT_TRUE(copy.StorePaths());
  EXPECT_FALSE(copy.Recurse);
  EXPECT_EQ(copy.NoCompressList, source.NoCompressList);
  EXPECT_EQ(copy.ZipAction, TZipAction::zaFreshen);
  EXPECT_EQ(copy.MultiZipInfo.BlockSize, 1000);
  // The event handler is copied along with the plain settings.
  ASSERT_TRUE(copy.OnZipComplete);
}

}  // namespace
}  // namespace datamend::testing

namespace datamend::testing {
namespace {

// What the archive's folder holds while the entry is being written.
std::vector<std::string> FolderDuringWrite(TBexoPack& pack, const std::string& dir, const std::string& name) {
  // At OnEndZip the entry has been written but the build is not finished, so the folder is seen
  // mid-build.
  std::vector<std::string> seen;
  pack.OnEndZip = [&](TBexoPack&, const std::string&, int32_t, int32_t, int32_t) { seen = FilesIn(dir); };
  EXPECT_EQ(Store(pack, TextBytes(100, 1), name), 1);
  // The handler captures this call's locals, so it is cleared before they go away.
  pack.OnEndZip = nullptr;
  return seen;
}

TEST(WriterPack, NewArchiveIsWrittenInPlaceAndARebuildBesideIt) {
  TempDir dir;
  const std::string zip = dir.file("p.voz");
  auto pack = DatabasePack(zip);
  // Creating the archive writes directly to p.voz, with no file beside it.
  EXPECT_EQ(FolderDuringWrite(*pack, dir.path(), "a"), std::vector<std::string>{"p.voz"});
  const std::vector<std::string> during = FolderDuringWrite(*pack, dir.path(), "b");
  // A rebuild writes a working file whose name starts with "ZOZ" next to p.voz. The folder must
  // hold only p.voz again afterwards.
  ASSERT_EQ(during.size(), 2u);
  EXPECT_EQ(during[0].rfind("ZOZ", 0), 0u);
  EXPECT_EQ(during[1], "p.voz");
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.voz"});
}

TEST(WriterPack, ZeroByteFileBecomesAnArchive) {
  TempDir dir;
  const std::string zip = dir.file("p.voz");
  // A zero-byte file is taken as an empty archive, not refused as junk like the non-archive test.
  WriteFile(zip, Bytes{});
  auto pack = DatabasePack(zip);
  ASSERT_EQ(Store(*pack, ToBytes("abc"), "a"), 1);
  EXPECT_EQ(Names(zip), std::vector<std::string>{"a"});
  EXPECT_EQ(Extract(zip, "a"), ToBytes("abc"));
}

}  // namespace
}  // namespace datamend::testing

namespace datamend::testing {
namespace {

TEST(WriterPack, MultiPartWritingIsRefusedAndTouchesNothing) {
  TempDir dir;
  const std::string zip = dir.file("p.voz");
  auto pack = DatabasePack(zip);
  ASSERT_EQ(Store(*pack, TextBytes(100, 1), "a"), 1);
  const Bytes before = ReadFile(zip);
  // The mode is recorded, but the next build throws before anything changes. The file stays the
  // same and no other file appears.
  pack->SetMultiMode(TMultiMode::mmBlocks);
  EXPECT_EQ(pack->MultiZipInfo.MultiMode, TMultiMode::mmBlocks);
  EXPECT_THROW(Store(*pack, TextBytes(100, 2), "b"), Exception);
  EXPECT_EQ(ReadFile(zip), before);
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"p.voz"});
}

}  // namespace
}  // namespace datamend::testing

namespace datamend::testing {
namespace {

TEST(WriterPack, ItemWithoutFolderIsTakenFromRootDir) {
  DiskTree t;
  TBexoPack pack;
  pack.SetZipName(t.zip);
  pack.SetRootDir(t.src + "/");
  pack.SetRelativePaths(true);
  // A name with no folder is looked up under RootDir. "sub/c.txt" is not found, so only a.txt is
  // stored.
  pack.FilesList = {"a.txt", "sub/c.txt"};
  EXPECT_EQ(pack.RunZip(), 1);  // "sub/c.txt" names a folder relative to nothing
  EXPECT_EQ(Names(t.zip), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(Extract(t.zip, "a.txt"), TextBytes(3000, 1));
}

}  // namespace
}  // namespace datamend::testing
