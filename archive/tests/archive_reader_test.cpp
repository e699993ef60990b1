/*
 * Exercises the archive reader TBexoUnPack end to end. Each test builds bytes with ArchiveBuilder
 * (whole archives, local parts only, directory parts, or copies with single fields patched) and
 * writes them into a TempDir. It then points a reader at the file with SetZipName, usually calls
 * OpenArchive, and checks the listed entries, the state flags, the extracted bytes or the
 * exception raised. Patching goes through a Layout filled in by Archive(&l), whose offsets locate
 * the end record, the directory and each member's local and central record, so Put16/Put32 can
 * overwrite one field. Several tests rewrite the file after opening and move its last-write time
 * forward, to check that the next operation reads it again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "reader/bexo_unpack.h"
#include "stream/stream.h"
#include "support/archive_errors.h"
#include "support/exceptions.h"
#include "temp_dir.h"

namespace datamend {
namespace {

using testing::ArchiveBuilder;
using testing::Bytes;
using testing::BytesOf;
using testing::Layout;
using testing::Member;
using testing::SampleBytes;
using testing::TempDir;
using testing::WriteFile;

// Collects EntryFullName for every index from 0 to EntryCount()-1, so the vector follows whatever
// order the reader currently presents: physical order, or a sorted view after SortMode or
// ApplySortMode.
std::vector<std::string> Names(TBexoUnPack& r) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < r.EntryCount(); ++i) names.push_back(r.EntryFullName(i));
  return names;
}

// Extracts one member by name into an in-memory stream and returns its bytes as a string; any
// exception from ExtractNamedToStream passes straight through to the test.
std::string ExtractText(TBexoUnPack& r, const std::string& name) {
  TMemoryStream m;
  r.ExtractNamedToStream(&m, name);
  return std::string(m.Data().begin(), m.Data().end());
}

// Runs f and returns what() of a thrown E. An exception of any other type is not caught and
// escapes to the test. A normal return yields "no exception", which none of the expected messages
// equals, so the comparison fails.
template <typename E>
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "no exception";
}

// Three members whose central records come in another order than their
// data, so physical order must come from the local-header offsets.
ArchiveBuilder ThreeMembers() {
  ArchiveBuilder b;
  // Member 0 is 24 bytes of text, member 1 is 5000 sample bytes written with kMethodStored, and
  // member 2 is 70000 sample bytes. The backslash paths let the tests check how names are split.
  b.Add({.name = "PROFILE.INI", .data = BytesOf("[FILEINFO]\r\nVERSION=21\r\n")})
      .Add({.name = "data\\mst_FBFX4", .data = SampleBytes(5000, 1), .method = kMethodStored})
      .Add({.name = "data\\sub\\qst_FBFX4", .data = SampleBytes(70000, 2)})
      .CentralOrder({2, 0, 1});
  return b;
}

// The three members with the first one's central record listed twice: a
// directory that must be rebuilt from the local records.
Bytes ListedTwice() {
  // Appending index 2 again gives four central records for three members; the state tests expect
  // this to set DirectoryRebuilt.
  return ThreeMembers().CentralOrder({2, 0, 1, 2}).Archive();
}

TEST(ArchiveReaderOpen, ListsEntriesInPhysicalOrderWithTheirNameParts) {
  TempDir dir;
  // The .jgcx extension does not stop the file from being read as an archive.
  const std::string path = dir.file("p.jgcx");
  WriteFile(path, ThreeMembers().Archive());
  TBexoUnPack r;
  r.SetZipName(path);
  r.OpenArchive();
  ASSERT_EQ(r.EntryCount(), 3);
  // Physical order is expected even though the central records list member 2 first.
  EXPECT_EQ(Names(r), (std::vector<std::string>{"PROFILE.INI", "data\\mst_FBFX4", "data\\sub\\qst_FBFX4"}));
  // The split is at the last backslash: EntryDirectory keeps the trailing backslash, and a name
  // without one has an empty directory.
  EXPECT_EQ(r.EntryFileName(2), "qst_FBFX4");
  EXPECT_EQ(r.EntryDirectory(2), "data\\sub\\");
  EXPECT_EQ(r.EntryDirectory(0), "");
  // A single file with its own end record is not a multi-part set.
  EXPECT_EQ(r.GetMultiMode(), TMultiMode::mmNone);
  // The file is closed after opening: it can be removed and the directory
  // stays in memory.
  std::filesystem::remove(path);
  EXPECT_EQ(r.EntryCount(), 3);
}

// Under the default IncompleteZipMode, a file with no end record opens quietly with no entries and
// keeps its name, and the error comes at the first extraction. Under izAssumeNotAZip the same file
// is refused at open and the name is cleared.
TEST(ArchiveReaderOpen, FilesWithoutEndRecordFollowIncompleteZipMode) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Three inputs: zero bytes, ten bytes (too short for any record), and 3000 sample bytes with no
  // end record.
  const Case cases[] = {
      {"empty file", {}},
      {"ten bytes", Bytes(10, 0x18)},
      {"junk without end record", SampleBytes(3000, 9)},
  };
  for (const Case& c : cases) {
    // Every case writes to the same path, so each one replaces the file from the case before.
    const std::string path = dir.file("a.zip");
    WriteFile(path, c.bytes);
    TBexoUnPack r;
    r.SetZipName(path);
    EXPECT_NO_THROW(r.OpenArchive()) << c.name;
    EXPECT_EQ(r.EntryCount(), 0) << c.name;
    EXPECT_EQ(r.GetZipName(), path) << c.name;
    TMemoryStream m;
    if (c.bytes.empty()) {
      // An empty file is an archive without members.
      EXPECT_EQ(r.ExtractNamedToStream(&m, "*.*"), 0);
    } else {
      // A non-empty file without an end record makes extraction raise EIncompleteZip, and the
      // fixed text is compared in full.
      EXPECT_EQ(MessageOf<EIncompleteZip>([&] { r.ExtractNamedToStream(&m, "PROFILE.INI"); }),
                "Incomplete Zip File")
          << c.name;
      TBexoUnPack strict;
      strict.IncompleteZipMode = TIncompleteZipMode::izAssumeNotAZip;
      strict.SetZipName(path);
      EXPECT_EQ(MessageOf<ENotAZipFile>([&] { strict.OpenArchive(); }), "Not a valid zip file!") << c.name;
      EXPECT_EQ(strict.GetZipName(), "") << c.name;
    }
  }
}

// Each case overwrites one end-record field with a value the archive cannot fit. The values are a
// part number of 1000, a directory part of 1000, a directory part of 1 while this part stays as
// written, and a 32-bit directory offset with the top bit set.
TEST(ArchiveReaderOpen, ImplausibleEndRecordsCountAsMissing) {
  TempDir dir;
  struct Case {
    const char* name;
    size_t field;  // offset in the end record
    uint32_t value;
    bool wide;
  };
  const Case cases[] = {
      {"this part 1000", 4, 1000, false},
      {"directory part 1000", 6, 1000, false},
      {"this part below directory part", 6, 1, false},
      {"negative directory offset", 16, 0x80000000u, true},
  };
  for (const Case& c : cases) {
    Layout l;
    Bytes bytes = ThreeMembers().Archive(&l);
    // wide selects a 32-bit write for the offset field; the part fields are 16 bits wide.
    if (c.wide) {
      testing::Put32(bytes, l.endRecordOffset + c.field, c.value);
    } else {
      testing::Put16(bytes, l.endRecordOffset + c.field, static_cast<uint16_t>(c.value));
    }
    const std::string path = dir.file("x.zip");
    WriteFile(path, bytes);
    TBexoUnPack r;
    r.IncompleteZipMode = TIncompleteZipMode::izAssumeNotAZip;
    r.SetZipName(path);
    // izAssumeNotAZip treats an implausible end record like a missing one and refuses the file.
    EXPECT_THROW(r.OpenArchive(), ENotAZipFile) << c.name;
    // As a damaged archive it is rebuilt from its local records.
    TBexoUnPack rebuilt;
    rebuilt.IncompleteZipMode = TIncompleteZipMode::izAssumeBad;
    rebuilt.SetZipName(path);
    rebuilt.OpenArchive();
    EXPECT_EQ(rebuilt.EntryCount(), 3) << c.name;
    EXPECT_EQ(ExtractText(rebuilt, "PROFILE.INI"), "[FILEINFO]\r\nVERSION=21\r\n") << c.name;
  }
}

// A path with no file makes OpenArchive raise EFOpenError, and the reader does not keep the failed
// name.
TEST(ArchiveReaderOpen, MissingFileRaisesTheOpenErrorAndForgetsTheName) {
  TempDir dir;
  TBexoUnPack r;
  r.SetZipName(dir.file("none.zip"));
  EXPECT_THROW(r.OpenArchive(), EFOpenError);
  EXPECT_EQ(r.GetZipName(), "");
}

TEST(ArchiveReaderDamage, DuplicateOffsetsRebuildTheDirectoryFromLocalRecords) {
  TempDir dir;
  ArchiveBuilder b;
  b.Add({.name = "PROFILE.INI", .data = BytesOf("[FILEINFO]\r\nVERSION=21\r\n")})
      .Add({.name = "data\\mst_FBFX4", .data = SampleBytes(5000, 1), .method = kMethodStored})
      .Add({.name = "last.txt", .data = BytesOf("last"), .comment = "kept comment"})
      // The directory lists the first member twice.
      .CentralOrder({0, 1, 2, 0});
  const std::string path = dir.file("dup.zip");
  WriteFile(path, b.Archive());
  TBexoUnPack r;
  r.SetZipName(path);
  r.OpenArchive();
  // The rebuilt list is in physical order, taken from the scan of local records.
  EXPECT_EQ(Names(r), (std::vector<std::string>{"PROFILE.INI", "data\\mst_FBFX4", "last.txt"}));
  // Central records that follow the local ones are merged into what the
  // scan found: the comment comes from there.
  EXPECT_EQ(r.GetEntryComment(2), "kept comment");
  TMemoryStream m;
  EXPECT_EQ(r.ExtractNamedToStream(&m, "*"), 3);
  // 24 + 5000 + 4 is the total data of the three members written into one stream: 24 characters of
  // PROFILE.INI text, 5000 stored bytes, and the four bytes of "last".
  EXPECT_EQ(m.Size(), 24 + 5000 + 4);
}

TEST(ArchiveReaderDamage, ExtraLengthThatIsNotThereIsRepairedByTheNextRecord) {
  TempDir dir;
  Layout l;
  Bytes bytes = ThreeMembers().Archive(&l);
  // The first central record (member 2) announces 12 extra bytes; they are
  // really the start of the next record.
  testing::Put16(bytes, l.centralOffsets[2] + 28, 12);
  const std::string path = dir.file("extra.zip");
  WriteFile(path, bytes);
  TBexoUnPack r;
  r.IncompleteZipMode = TIncompleteZipMode::izAssumeNotAZip;
  r.SetZipName(path);
  r.OpenArchive();
  ASSERT_EQ(r.EntryCount(), 3);
  // The reader is expected to end with no extra length on member 2, and all three members must
  // still extract.
  EXPECT_EQ(r.Entry(2).CentralExtraLength, 0);
  TMemoryStream m;
  EXPECT_EQ(r.ExtractNamedToStream(&m, "*"), 3);
}

// The end record's counts and the directory's size must tell the same
// story: records that stop short of the directory's end would leave members
// unlisted, so such a directory is rebuilt from the local records (which
// the project database takes for damage) and every member is found.
TEST(ArchiveReaderDamage, EntryCountsThatDisagreeWithTheDirectorySizeRebuildTheDirectory) {
  struct Case {
    const char* what;
    uint16_t entries;
    int32_t sizeChange;
    bool rebuilt;
  };
  // Only the first case keeps counts and size consistent. Every other case either claims fewer
  // records than the directory holds or moves the directory's end by one byte, and each is
  // expected to rebuild yet still list 3 entries.
  const Case cases[] = {
      {"as written", 3, 0, false},  {"no entries", 0, 0, true},           {"one of three", 1, 0, true},
      {"two of three", 2, 0, true}, {"size one byte short", 3, -1, true}, {"size one byte long", 3, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Layout l;
    Bytes bytes = ThreeMembers().Archive(&l);
    constexpr int64_t kEntriesHere = 8, kTotalEntries = 10, kDirectorySize = 12;
    testing::Put16(bytes, l.endRecordOffset + kEntriesHere, c.entries);
    testing::Put16(bytes, l.endRecordOffset + kTotalEntries, c.entries);
    // The written size is the span from the directory start to the end record; sizeChange shifts
    // it by one byte either way.
    const uint32_t size = static_cast<uint32_t>(l.endRecordOffset - l.directoryOffset);
    testing::Put32(bytes, l.endRecordOffset + kDirectorySize, size + static_cast<uint32_t>(c.sizeChange));
    const std::string path = dir.file("counts.zip");
    WriteFile(path, bytes);
    TBexoUnPack r;
    r.SetZipName(path);
    r.OpenArchive();
    EXPECT_EQ(r.DirectoryRebuilt(), c.rebuilt);
    EXPECT_EQ(r.EntryCount(), 3);
  }
}

// With neither a readable directory nor any local record to scan, OpenArchive raises EBadZipFile
// with the same text as ENotAZipFile, and the reader keeps no name and no entries.
TEST(ArchiveReaderDamage, UnreadableDirectoryWithoutLocalRecordsIsNotAZip) {
  TempDir dir;
  Layout l;
  Bytes bytes = ThreeMembers().Archive(&l);
  // No central signature where the directory should be, and no local
  // signature anywhere.
  for (int64_t off : l.localOffsets) bytes[off + 14] = 0;
  // The directory's start gets the same break at offset 14 as each local record.
  bytes[l.directoryOffset + 14] = 0;
  const std::string path = dir.file("bad.zip");
  WriteFile(path, bytes);
  TBexoUnPack r;
  r.SetZipName(path);
  EXPECT_EQ(MessageOf<EBadZipFile>([&] { r.OpenArchive(); }), "Not a valid zip file!");
  EXPECT_EQ(r.GetZipName(), "");
  EXPECT_EQ(r.EntryCount(), 0);
}

TEST(ArchiveReaderDamage, SelfExtractorIsScannedAfterItsStub) {
  TempDir dir;
  // A 14000-byte zero-filled stub holds a fake local record at offset 100. The three real members'
  // local records follow the stub, with no directory and no end record.
  Bytes bytes(14000, 0);
  // A local record inside the stub is not the archive's.
  const Bytes fake = ArchiveBuilder().Add({.name = "stub.bin", .data = BytesOf("x")}).LocalPart();
  std::copy(fake.begin(), fake.end(), bytes.begin() + 100);
  const Bytes locals = ThreeMembers().LocalPart();
  bytes.insert(bytes.end(), locals.begin(), locals.end());
  struct Case {
    const char* name;
    std::vector<std::string> entries;
  };
  // The extension decides where the scan looks. Under izAssumeBad, setup.EXE lists only the
  // members after the stub, while setup.zip lists only the stub's own record.
  const Case cases[] = {
      {"setup.EXE", {"PROFILE.INI", "data\\mst_FBFX4", "data\\sub\\qst_FBFX4"}},
      {"setup.zip", {"stub.bin"}},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    WriteFile(path, bytes);
    TBexoUnPack r;
    r.IncompleteZipMode = TIncompleteZipMode::izAssumeBad;
    r.SetZipName(path);
    r.OpenArchive();
    EXPECT_EQ(Names(r), c.entries) << c.name;
  }
  // This reader extracts without calling OpenArchive first, so extraction opens the archive
  // itself. The lower-case request still finds PROFILE.INI, so member names match without regard
  // to letter case.
  TBexoUnPack r;
  r.IncompleteZipMode = TIncompleteZipMode::izAssumeBad;
  r.SetZipName(dir.file("setup.EXE"));
  EXPECT_EQ(ExtractText(r, "profile.ini"), "[FILEINFO]\r\nVERSION=21\r\n");
}

// set.zip holds only local records, and set.zfc holds the directory and an end record marked as
// part 1. Even under izAssumeNotAZip the reader is expected to take the side file's directory,
// treat the pair as a block set, and stand at part 0.
TEST(ArchiveReaderSideFile, DirectoryIsReadFromTheZfcFileWhenTheArchiveHasNone) {
  TempDir dir;
  ArchiveBuilder b = ThreeMembers();
  b.Comment("set comment");
  WriteFile(dir.file("set.zip"), b.LocalPart());
  WriteFile(dir.file("set.zfc"), b.DirectoryPart(/*thisPart=*/1));
  TBexoUnPack r;
  r.IncompleteZipMode = TIncompleteZipMode::izAssumeNotAZip;
  r.SetZipName(dir.file("set.zip"));
  r.OpenArchive();
  EXPECT_EQ(Names(r), (std::vector<std::string>{"PROFILE.INI", "data\\mst_FBFX4", "data\\sub\\qst_FBFX4"}));
  EXPECT_EQ(r.GetMultiMode(), TMultiMode::mmBlocks);
  EXPECT_EQ(r.CurrentPart(), 0);
  EXPECT_EQ(r.GetArchiveComment(), "set comment");
  // Taking the comment from the side file does not count as a pending change.
  EXPECT_FALSE(r.EndRecord().HeaderChangesPending);
  const Bytes stored = SampleBytes(5000, 1);
  // A mixed-case request finds the stored member, and its 5000 bytes come back unchanged.
  EXPECT_EQ(ExtractText(r, "data\\MST_fbfx4"), std::string(stored.begin(), stored.end()));
}

TEST(ArchiveReaderParts, MissingPartsOfADamagedSetAreACancelNotAnEndlessPrompt) {
  TempDir dir;
  Layout l;
  Bytes bytes = ThreeMembers().Archive(&l);
  // Setting this part to 2 while the directory stays on part 0 makes the reader ask for part files
  // that do not exist.
  testing::Put16(bytes, l.endRecordOffset + 4, 2);  // this part 2, directory on part 0
  const std::string path = dir.file("X.zip");
  WriteFile(path, bytes);
  TBexoUnPack r;
  std::vector<std::string> asked;
  // Wraps the default handler so each name it proposes is recorded. The default is expected to
  // give up after at most two requests, first asking for X.001, so the open ends in EUserCanceled
  // instead of looping.
  r.OnGetNextDisk = [&](TBexoUnPack& sender, int32_t n, std::string& name) {
    sender.DefaultGetNextDisk(sender, n, name);
    asked.push_back(name);
  };
  r.SetZipName(path);
  EXPECT_EQ(MessageOf<EUserCanceled>([&] { r.OpenArchive(); }), "User canceled loading new disk.");
  ASSERT_FALSE(asked.empty());
  EXPECT_LE(asked.size(), 2u);
  EXPECT_EQ(asked.front(), dir.file("X.001"));
  EXPECT_EQ(r.GetZipName(), "");
}

TEST(ArchiveReaderParts, BlockSetIsReadAcrossItsPartFiles) {
  TempDir dir;
  // The first part (set.001) holds the member; the last part (set.002), which the
  // archive is known by, the directory and the end record.
  ArchiveBuilder b;
  b.Add({.name = "PROFILE.INI", .data = SampleBytes(40000, 5)});
  WriteFile(dir.file("set.001"), b.LocalPart());
  WriteFile(dir.file("set.002"), b.DirectoryPart(/*thisPart=*/1));
  TBexoUnPack r;
  // The set is opened by its last part, where the end record lives.
  r.SetZipName(dir.file("set.002"));
  r.OpenArchive();
  EXPECT_EQ(r.GetMultiMode(), TMultiMode::mmBlocks);
  // PartCount counts both files. CloseArchive returns it to 1 and the mode to mmNone.
  EXPECT_EQ(r.PartCount(), 2);
  TMemoryStream m;
  // Index 0 extracts one member whose data lies in set.001, not in the named file.
  EXPECT_EQ(r.ExtractIndexToStream(&m, 0), 1);
  EXPECT_EQ(Bytes(m.Data().begin(), m.Data().end()), SampleBytes(40000, 5));
  r.CloseArchive();
  EXPECT_EQ(r.GetMultiMode(), TMultiMode::mmNone);
  EXPECT_EQ(r.PartCount(), 1);
}

// Each case checks the entry count and three flags after opening, then that CloseArchive clears
// all three flags.
TEST(ArchiveReaderState, TellsWhatTheDirectoryReadFoundOut) {
  TempDir dir;
  const Bytes healthy = ThreeMembers().Archive();
  const Bytes duplicate = ListedTwice();
  ArchiveBuilder setBuilder = ThreeMembers();
  WriteFile(dir.file("set.001"), setBuilder.LocalPart());
  WriteFile(dir.file("set.002"), setBuilder.DirectoryPart(/*thisPart=*/1));
  WriteFile(dir.file("side.zip"), setBuilder.LocalPart());
  WriteFile(dir.file("side.zfc"), setBuilder.DirectoryPart(/*thisPart=*/1));
  struct Case {
    const char* name;
    std::string path;
    Bytes bytes;  // written to path unless empty
    TIncompleteZipMode mode;
    int32_t entries;
    bool rebuilt;
    bool multiPart;
    bool endRecordMissing;
  };
  // izAssumeMulti is used wherever no rebuild should happen. Only the rebuilt case uses
  // izAssumeBad, which turns the missing end record into three scanned entries while
  // EndRecordMissing stays true.
  const Case cases[] = {
      {"healthy", dir.file("a.zip"), healthy, TIncompleteZipMode::izAssumeMulti, 3, false, false, false},
      {"empty file", dir.file("e.zip"), {}, TIncompleteZipMode::izAssumeMulti, 0, false, false, false},
      {"two records for one member", dir.file("d.zip"), duplicate, TIncompleteZipMode::izAssumeMulti, 3, true,
       false, false},
      {"no end record", dir.file("n.zip"), ThreeMembers().LocalPart(), TIncompleteZipMode::izAssumeMulti, 0,
       false, false, true},
      {"no end record, rebuilt", dir.file("n.zip"), ThreeMembers().LocalPart(),
       TIncompleteZipMode::izAssumeBad, 3, true, false, true},
      {"last part of a set",
       dir.file("set.002"),
       {},
       TIncompleteZipMode::izAssumeMulti,
       3,
       false,
       true,
       false},
      {"first part with its side file",
       dir.file("side.zip"),
       {},
       TIncompleteZipMode::izAssumeMulti,
       3,
       false,
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty-file case has no bytes but still needs a file on disk. The set and side-file cases
    // rely on the files written above and write nothing here.
    if (!c.bytes.empty() || std::string(c.name) == "empty file") WriteFile(c.path, c.bytes);
    TBexoUnPack r;
    r.IncompleteZipMode = c.mode;
    r.SetZipName(c.path);
    r.OpenArchive();
    EXPECT_EQ(r.EntryCount(), c.entries);
    EXPECT_EQ(r.DirectoryRebuilt(), c.rebuilt);
    EXPECT_EQ(r.IsMultiPartSet(), c.multiPart);
    EXPECT_EQ(r.EndRecordMissing(), c.endRecordMissing);
    r.CloseArchive();
    EXPECT_FALSE(r.DirectoryRebuilt());
    EXPECT_FALSE(r.IsMultiPartSet());
    EXPECT_FALSE(r.EndRecordMissing());
  }
}

TEST(ArchiveReaderState, RebuiltArchiveChangedOnDiskIsReadAgainInFull) {
  TempDir dir;
  const Bytes bytes = ListedTwice();
  const std::string path = dir.file("d.zip");
  WriteFile(path, bytes);
  TBexoUnPack r;
  r.SetZipName(path);
  r.OpenArchive();
  ASSERT_TRUE(r.DirectoryRebuilt());
  ASSERT_EQ(r.EntryCount(), 3);
  // Written again (still damaged): the next operation reads it anew and
  // rebuilds it again, rather than merging its records into nothing.
  WriteFile(path, bytes);
  // Moving the last-write time 5 seconds forward makes the reader see a change even if the rewrite
  // lands within the timestamp resolution of the first write.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  EXPECT_EQ(ExtractText(r, "PROFILE.INI"), "[FILEINFO]\r\nVERSION=21\r\n");
  EXPECT_EQ(r.EntryCount(), 3);
  EXPECT_TRUE(r.DirectoryRebuilt());
  // Repaired on disk: read as it now stands.
  WriteFile(path, ThreeMembers().Archive());
  // 10 seconds keeps this time ahead of the one set before.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(10));
  EXPECT_EQ(ExtractText(r, "PROFILE.INI"), "[FILEINFO]\r\nVERSION=21\r\n");
  EXPECT_EQ(r.EntryCount(), 3);
  // A file that now reads cleanly clears the rebuilt flag.
  EXPECT_FALSE(r.DirectoryRebuilt());
}

// After an empty archive is opened, junk with a later time replaces it. The loop runs twice to
// show that the second extraction also raises EIncompleteZip and that EndRecordMissing stays set.
TEST(ArchiveReaderState, EmptyArchiveReplacedByJunkRaisesAtEveryExtraction) {
  TempDir dir;
  const std::string path = dir.file("e.zip");
  WriteFile(path, Bytes{});
  TBexoUnPack r;
  r.SetZipName(path);
  r.OpenArchive();
  WriteFile(path, SampleBytes(3000, 9));
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  for (int attempt = 0; attempt < 2; ++attempt) {
    TMemoryStream m;
    EXPECT_THROW(r.ExtractNamedToStream(&m, "*"), EIncompleteZip) << attempt;
    EXPECT_TRUE(r.EndRecordMissing());
  }
}

// Every error raised while reading carries the archive path and, when one member was being
// handled, that member's name. Messages are compared only by their beginning, because some texts
// append more.
TEST(ArchiveReaderErrors, NameTheArchiveAndTheMemberBesideTheFixedText) {
  TempDir dir;
  Layout l;
  const Bytes healthy = ThreeMembers().Archive(&l);
  // The stored member claims more data than the archive holds.
  Bytes overlong = healthy;
  // Both 32-bit fields at offsets 4 and 10 of member 1's central record are set to 900000.
  testing::Put32(overlong, l.centralOffsets[1] + 4, 900000);
  testing::Put32(overlong, l.centralOffsets[1] + 10, 900000);
  // noLocals repeats the damage used in UnreadableDirectoryWithoutLocalRecordsIsNotAZip.
  Bytes noLocals = healthy;
  for (int64_t off : l.localOffsets) noLocals[off + 14] = 0;
  noLocals[l.directoryOffset + 14] = 0;
  struct Case {
    const char* name;
    Bytes bytes;  // none: no file
    std::function<void(TBexoUnPack&)> operation;
    std::string message;  // its beginning, for the texts that name more
    std::string member;
  };
  // Builds an operation that extracts the given name into a throwaway stream.
  auto extract = [](const std::string& name) {
    return [name](TBexoUnPack& r) {
      TMemoryStream m;
      r.ExtractNamedToStream(&m, name);
    };
  };
  const Case cases[] = {
      {"missing file", {}, [](TBexoUnPack& r) { r.OpenArchive(); }, "Cannot open file", ""},
      {"no end record", ThreeMembers().LocalPart(), extract("PROFILE.INI"), "Incomplete Zip File", ""},
      {"directory beyond repair", noLocals, [](TBexoUnPack& r) { r.OpenArchive(); }, "Not a valid zip file!",
       ""},
      {"member cut short", overlong, extract("data\\mst_FBFX4"), "Premature end of file reached",
       "data\\mst_FBFX4"},
      {"cancelled", healthy,
       [](TBexoUnPack& r) {
         // Setting CancelRequested from the start callback aborts the extraction. The error names
         // the member that was starting, the only one under data\sub.
         r.OnStartUnZip = [](TBexoUnPack& sender, int32_t, std::string&, bool&) {
           sender.CancelRequested = true;
         };
         TMemoryStream m;
         r.ExtractNamedToStream(&m, "data\\sub\\*");
       },
       "User Aborted Operation", "data\\sub\\qst_FBFX4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".zip");
    // The missing-file case writes nothing, so its path does not exist.
    if (!c.bytes.empty()) WriteFile(path, c.bytes);
    TBexoUnPack r;
    r.SetZipName(path);
    // These two cases fail inside OpenArchive itself, so it runs as the operation instead of
    // beforehand.
    if (std::string(c.name) != "missing file" && std::string(c.name) != "directory beyond repair") {
      r.OpenArchive();
    }
    try {
      c.operation(r);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message);
      EXPECT_EQ(e.ArchiveName(), path);
      EXPECT_EQ(e.MemberName(), c.member);
    }
  }
}

TEST(ArchiveReaderEntries, IndexOutsideTheDirectoryRaisesListError) {
  TempDir dir;
  WriteFile(dir.file("a.zip"), ThreeMembers().Archive());
  TBexoUnPack r;
  r.SetZipName(dir.file("a.zip"));
  r.OpenArchive();
  // -1 and EntryCount() are the nearest indexes below and above the valid range 0..2, and the
  // message contains the index.
  for (int32_t i : {-1, r.EntryCount()}) {
    EXPECT_EQ(MessageOf<EListError>([&] { r.EntryFileName(i); }),
              "Index " + std::to_string(i) + " is out of range");
    EXPECT_THROW(r.GetEntryComment(i), EListError);
    EXPECT_THROW(r.SetEntrySelected(i, true), EListError);
  }
}

TEST(ArchiveReaderEntries, SortedViewsOrderTheEntryOperations) {
  TempDir dir;
  ArchiveBuilder b;
  b.Add({.name = "b\\zeta.txt", .data = BytesOf("1")})
      .Add({.name = "A\\beta.txt", .data = BytesOf("22")})
      .Add({.name = "a\\Alpha.txt", .data = BytesOf("333")});
  WriteFile(dir.file("s.zip"), b.Archive());
  TBexoUnPack r;
  // ByName sorts without regard to case (a\Alpha, A\beta, b\zeta), and index operations follow the
  // sorted view, so index 0 extracts "333".
  r.SortMode = TZipSortMode::ByName;
  r.SetZipName(dir.file("s.zip"));
  r.OpenArchive();
  EXPECT_EQ(Names(r), (std::vector<std::string>{"a\\Alpha.txt", "A\\beta.txt", "b\\zeta.txt"}));
  TMemoryStream m;
  EXPECT_EQ(r.ExtractIndexToStream(&m, 0), 1);
  EXPECT_EQ(std::string(m.Data().begin(), m.Data().end()), "333");
  // ByNone restores the physical order the members were written in.
  r.ApplySortMode(TZipSortMode::ByNone);
  EXPECT_EQ(Names(r), (std::vector<std::string>{"b\\zeta.txt", "A\\beta.txt", "a\\Alpha.txt"}));
}

TEST(ArchiveReaderEntries, CommentsAreReadOnFirstUseAndChangesMarkTheEndRecord) {
  TempDir dir;
  ArchiveBuilder b;
  b.Add({.name = "one", .data = BytesOf("1"), .comment = "first comment"})
      .Add({.name = "two", .data = BytesOf("2")})
      .Comment(std::string(300, 'c'));
  WriteFile(dir.file("c.zip"), b.Archive());
  TBexoUnPack r;
  r.SetZipName(dir.file("c.zip"));
  r.OpenArchive();
  EXPECT_EQ(r.GetEntryComment(0), "first comment");
  EXPECT_EQ(r.GetEntryComment(1), "");
  EXPECT_EQ(r.GetArchiveComment(), std::string(300, 'c'));
  EXPECT_FALSE(r.EndRecord().HeaderChangesPending);
  // Setting a comment equal to the current one, including empty to empty, leaves
  // HeaderChangesPending false; only a real change sets it.
  r.SetEntryComment(0, "first comment");
  EXPECT_FALSE(r.EndRecord().HeaderChangesPending);
  r.SetEntryComment(1, "");
  EXPECT_FALSE(r.EndRecord().HeaderChangesPending);
  r.SetEntryComment(1, "new");
  EXPECT_TRUE(r.EndRecord().HeaderChangesPending);
  EXPECT_EQ(r.GetEntryComment(1), "new");
  // Clearing the archive comment reads back as empty at once.
  r.SetArchiveComment("");
  EXPECT_EQ(r.GetArchiveComment(), "");
}

TEST(ArchiveReaderState, NamesDirectoryAndStaleness) {
  TempDir dir;
  const std::string path = dir.file("Case.zip");
  WriteFile(path, ThreeMembers().Archive());
  TBexoUnPack r;
  r.SetZipName(path);
  r.OpenArchive();
  ASSERT_EQ(r.EntryCount(), 3);
  // The same name in other letter case keeps the directory.
  std::string other = path;
  // The path ends in "Case.zip", so size()-8 is where "Case" starts, and it is replaced by "CASE".
  other.replace(other.size() - 8, 4, "CASE");
  r.SetZipName(other);
  EXPECT_EQ(r.EntryCount(), 3);
  // The spelling from the first SetZipName is kept.
  EXPECT_EQ(r.GetZipName(), path);
  // A new last-write date makes the next operation read the file again.
  WriteFile(path, ArchiveBuilder().Add({.name = "PROFILE.INI", .data = BytesOf("v2")}).Archive());
  // The new content has one member, so the reread drops the count from 3 to 1.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
  EXPECT_EQ(ExtractText(r, "PROFILE.INI"), "v2");
  EXPECT_EQ(r.EntryCount(), 1);
  // Another name drops the directory and touches no file.
  r.SetZipName(dir.file("other.zip"));
  EXPECT_EQ(r.EntryCount(), 0);
  EXPECT_TRUE(std::filesystem::exists(path));
  // CloseArchive clears the name and the entries.
  r.CloseArchive();
  EXPECT_EQ(r.GetZipName(), "");
  EXPECT_EQ(r.EntryCount(), 0);
}

TEST(ArchiveReaderState, SettingsAndAssign) {
  TBexoUnPack a;
  // ThisVersion stays at 223 and ignores SetThisVersion.
  EXPECT_EQ(a.ThisVersion(), 223);
  a.SetThisVersion(5);
  EXPECT_EQ(a.ThisVersion(), 223);
  a.SetRootDir("data");
  // SetRootDir appends a backslash to a non-empty value, and an empty value stays empty.
  EXPECT_EQ(a.RootDir(), "data\\");
  a.SetRootDir("");
  EXPECT_EQ(a.RootDir(), "");
  a.SetDestDir("/tmp/out/");
  // SetDestDir drops the trailing slash, and a '?' in either a destination or an archive name
  // raises EUserCanceled.
  EXPECT_EQ(a.GetDestDir(), "/tmp/out");
  EXPECT_EQ(MessageOf<EUserCanceled>([&] { a.SetDestDir("?"); }), "User canceled Set Desination Directory");
  EXPECT_EQ(MessageOf<EUserCanceled>([&] { a.SetZipName("/tmp/?"); }),
            "User canceled setting zip file name.");
  a.Password = "secret";
  a.DoAll = true;
  a.FilesList = {"*.ini"};
  a.OEMConvert = false;
  TBexoUnPack b;
  // Assign copies the settings shown except Password. b's OEMConvert is expected to be true even
  // though a's was set to false.
  b.Assign(a);
  EXPECT_EQ(b.GetDestDir(), "/tmp/out");
  EXPECT_TRUE(b.DoAll);
  EXPECT_EQ(b.FilesList, std::vector<std::string>{"*.ini"});
  EXPECT_EQ(b.Password, "");  // never copied
  EXPECT_TRUE(b.OEMConvert);
}

}  // namespace
}  // namespace datamend
