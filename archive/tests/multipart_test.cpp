// Multi-part sets: numbered block files and spanned "disks" (one folder per
// disk) written by the writer component, the side file with the directory,
// and the reader moving from part to part.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>

#include "multipart/part_names.h"
#include "multipart/side_file_reserve.h"
#include "support/archive_errors.h"
#include "support/ui_hooks.h"
#include "writer/bexo_pack.h"
#include "writer_test_support.h"

namespace datamend::testing {
namespace {

namespace fs = std::filesystem;
using codec::testing::RandomBytes;
using codec::testing::TextBytes;

// Length of an end record without its comment; the side-file check adds the directory size and the
// comment length to it.
constexpr size_t kEndRecordBytes = 22;
// Where the record layouts keep their signatures and lengths.
constexpr size_t kSignatureOffset = 14;
// Offsets within a central record of its name, extra and comment lengths, each read as a 16-bit
// little-endian value, so that a walk can step from one record to the next.
constexpr size_t kCentralNameLengthAt = 26;
constexpr size_t kCentralExtraLengthAt = 28;
constexpr size_t kCentralCommentLengthAt = 32;

// Lists only the direct entries of dir, files and folders alike, and sorts them so that
// comparisons with expected vectors do not depend on the order the directory is iterated in.
std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs f and answers the message of an E it throws; an exception of another type passes through,
// and "(nothing raised)" makes a missing throw fail the comparison with a readable value.
template <class E>
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "(nothing raised)";
}

// Captures message boxes for the life of the test; every box answers with
// its default.
class MessageLog {
 public:
  // The hook answers with the answer it is handed, so each box takes its default, and the text is
  // kept in the order shown.
  MessageLog() {
    SetMessageBoxHook([this](const std::string& text, const std::string&, MessageBoxAnswer answer) {
      texts.push_back(text);
      return answer;
    });
  }
  // Clears the hook so that no later box reaches a lambda holding this destroyed log.
  ~MessageLog() { SetMessageBoxHook({}); }
  std::vector<std::string> texts;
};

// Source files on disk: name -> contents.
using Sources = std::map<std::string, Bytes>;

// Writes the sources into folder src of dir and builds the archive zip from
// them in the given mode.
int32_t BuildSet(TBexoPack& pack, const TempDir& dir, const Sources& sources, const std::string& zip) {
  // FilesList is cleared first so that a pack built before keeps none of its earlier sources; the
  // map gives the files in name order, and RunZip's result is what callers compare with the number
  // of sources.
  fs::create_directories(dir.file("src"));
  pack.FilesList.clear();
  for (const auto& [name, bytes] : sources) {
    WriteFile(dir.file("src/" + name), bytes);
    pack.FilesList.push_back(dir.file("src/" + name));
  }
  pack.SetZipName(zip);
  return pack.RunZip();
}

// Level 0 by default, so data go in stored and their sizes in the parts stay predictable;
// firstBlock limits part 1, block each later part.
std::unique_ptr<TBexoPack> BlocksPack(int32_t firstBlock, int32_t block, int32_t level = 0) {
  auto pack = std::make_unique<TBexoPack>();
  pack->PackLevel = level;
  pack->SetMultiMode(TMultiMode::mmBlocks);
  pack->MultiZipInfo.FirstBlockSize = firstBlock;
  pack->MultiZipInfo.BlockSize = block;
  return pack;
}

// Every member of the archive known by name, extracted by a fresh reader.
std::map<std::string, Bytes> ReadBack(const std::string& name, const std::string& password = {}) {
  // Names are gathered before any extraction, and each extraction must answer 1; the map then
  // compares directly with AsMembers of the sources.
  TBexoUnPack reader;
  reader.Password = password;
  reader.SetZipName(name);
  reader.OpenArchive();
  std::map<std::string, Bytes> members;
  std::vector<std::string> names;
  for (int32_t i = 0; i < reader.EntryCount(); ++i) names.push_back(reader.EntryFullName(i));
  for (const std::string& n : names) {
    TMemoryStream m;
    EXPECT_EQ(reader.ExtractNamedToStream(&m, n), 1) << n;
    members[n] = Bytes(m.Data().begin(), m.Data().end());
  }
  return members;
}

// Same pairs as the sources, in the type ReadBack answers, so the two compare with ==.
std::map<std::string, Bytes> AsMembers(const Sources& sources) {
  return std::map<std::string, Bytes>(sources.begin(), sources.end());
}

// Opens the part read-only; when no end record is found the expectation fails but the record is
// still returned, so the caller's checks report too.
TEndCentral EndRecordOf(const std::string& path) {
  TLFNFileStream s(path, kArchiveBufferSize, false, fmOpenRead);
  TEndCentral end;
  EXPECT_TRUE(end.FindEndRecord(s)) << path;
  return end;
}

// The block files of a set, in order: set.001, set.002, ...
std::vector<std::string> BlockFiles(const std::string& archive, int32_t count) {
  // Parts are numbered from 1 in the file names, while the end record counts parts from 0.
  std::vector<std::string> files;
  for (int32_t n = 1; n <= count; ++n) files.push_back(BlockFileName(archive, n));
  return files;
}

// Joins the parts in the order given, rebuilding the byte stream as one file would hold it.
Bytes Concatenated(const std::vector<std::string>& files) {
  Bytes all;
  for (const std::string& f : files) {
    const Bytes b = ReadFile(f);
    all.insert(all.end(), b.begin(), b.end());
  }
  return all;
}

// ------------------------------------------------------------------ names

TEST(MultiPartNames, PartFilesAndSideFileReplaceTheExtension) {
  // The cases show the rules: a number replaces only the last extension, it is padded to three
  // digits but grows past them (1000), an archive without an extension simply gains one, a dot in
  // a folder name is ignored, and the side file always ends in .zfc, even for set.003.
  struct Case {
    std::string archive;
    int32_t part;
    std::string block;
    std::string side;
  };
  const Case cases[] = {
      {"/d/set.zip", 1, "/d/set.001", "/d/set.zfc"},
      {"/d/set.zip", 12, "/d/set.012", "/d/set.zfc"},
      {"/d/set.zip", 1000, "/d/set.1000", "/d/set.zfc"},
      {"/d/set", 2, "/d/set.002", "/d/set.zfc"},
      {"/d.x/set", 3, "/d.x/set.003", "/d.x/set.zfc"},
      {"/d/set.tar.zip", 1, "/d/set.tar.001", "/d/set.tar.zfc"},
      {"/d/set.003", 4, "/d/set.004", "/d/set.zfc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BlockFileName(c.archive, c.part), c.block) << c.archive;
    EXPECT_EQ(SideFileName(c.archive), c.side) << c.archive;
  }
}

TEST(MultiPartReserve, SideFileReserveCountsItemsPathsCommentAndEndRecord) {
  struct Case {
    int32_t items;
    bool storePaths;
    int32_t save;
    int32_t comment;
    int32_t expected;
  };
  // Each case is a base of 2070 plus 58 per item, or 83 per item with paths, plus save and the
  // comment length; for example 3 items without paths give 3 * 58 + 2070 = 2244, and the last case
  // is held at the largest int32 value.
  const Case cases[] = {
      {0, false, 0, 0, 2070},
      {3, false, 0, 0, 3 * 58 + 2070},
      {3, true, 0, 0, 3 * 83 + 2070},
      {10, true, 500, 7, 10 * 83 + 500 + 2070 + 7},
      {1, false, 2147483000, 0, 2147483647},  // kept inside the setting's range
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SideFileReserve(c.items, c.storePaths, c.save, c.comment), c.expected) << c.items;
  }
}

TEST(MultiPartReserve, BuildStoresTheReserveInTheSetting) {
  TempDir dir;
  auto pack = BlocksPack(1000, 1000);
  pack->MultiZipInfo.SaveZipInfoOnFirstDisk = true;
  pack->MultiZipInfo.SaveOnFirstDisk = 100;
  pack->SetZipName(dir.file("set.zip"));
  pack->SetArchiveComment("hello");
  const Sources sources{{"a.txt", TextBytes(300, 1)}, {"b.txt", TextBytes(300, 2)}};
  ASSERT_EQ(BuildSet(*pack, dir, sources, dir.file("set.zip")), 2);
  // Two items without paths, the 100 asked for, the base and the 5 bytes of "hello": 116 + 100 +
  // 2070 + 5 = 2291.
  EXPECT_EQ(pack->MultiZipInfo.SaveOnFirstDisk, 2 * 58 + 100 + 2070 + 5);
}

// ------------------------------------------------------------------ blocks

TEST(MultiPartBlocks, ThousandByteBlocksCarryAnEntryOverSeveralParts) {
  TempDir dir;
  auto pack = BlocksPack(1000, 1000);
  // 3000 random bytes stored uncompressed, with header and directory, cannot fit in three parts of
  // 1000 bytes, so at least four are expected.
  const Sources sources{{"big.bin", RandomBytes(3000, 7)}};
  ASSERT_EQ(BuildSet(*pack, dir, sources, dir.file("set.zip")), 1);

  const int32_t parts = pack->PartCount();
  ASSERT_GE(parts, 4);
  const std::vector<std::string> blocks = BlockFiles(dir.file("set.zip"), parts);
  for (const std::string& b : blocks) {
    ASSERT_TRUE(fs::exists(b)) << b;
    EXPECT_LE(fs::file_size(b), 1000u) << b;
  }
  // The part after the last one counted must not exist.
  EXPECT_FALSE(fs::exists(BlockFileName(dir.file("set.zip"), parts + 1)));
  // Once more than one part is written, no file keeps the archive's own name.
  EXPECT_FALSE(fs::exists(dir.file("set.zip")));
  // No staging file is left behind.
  EXPECT_EQ(FilesIn(dir.path()).size(), blocks.size() + 1);  // + src

  // After building, the pack names its last part, the one holding the end record.
  EXPECT_EQ(pack->GetZipName(), blocks.back());
  // ThisPart counts from 0, so the last of four parts reads 3.
  EXPECT_EQ(EndRecordOf(blocks.back()).ThisPart, parts - 1);
  // The first part opens with a local header's signature.
  EXPECT_EQ(le::Get32(ReadFile(blocks.front()).data() + kSignatureOffset), kLocalSignature);
  // The data follow the local header, part after part, unchanged.
  const Bytes all = Concatenated(blocks);
  // Stored data start right after the fixed local record and the 7 bytes of "big.bin"; comparing
  // the joined parts there shows every split carried the bytes unchanged.
  const size_t dataStart = kLocalRecordSize + std::string("big.bin").size();
  const Bytes& original = sources.at("big.bin");
  EXPECT_TRUE(std::equal(original.begin(), original.end(), all.begin() + static_cast<ptrdiff_t>(dataStart)));

  EXPECT_EQ(ReadBack(pack->GetZipName()), AsMembers(sources));
}

TEST(MultiPartBlocks, MemberFromMemoryIsWrittenInBlocks) {
  TempDir dir;
  // Level 6, so the member is compressed, and it comes from a memory stream rather than a file.
  auto pack = BlocksPack(1000, 1000, 6);
  pack->SetZipName(dir.file("p.voz"));
  pack->SetRelativePaths(true);
  const Bytes table = RandomBytes(2500, 4);
  TMemoryStream m(table);
  // The backslash name is given as is and must read back as is.
  ASSERT_EQ(pack->AddStreamEntry(&m, "data\\mst_FBFX4"), 1);
  ASSERT_GT(pack->PartCount(), 1);
  // As with files, the set ends up named after its last part.
  EXPECT_EQ(pack->GetZipName(), BlockFileName(dir.file("p.voz"), pack->PartCount()));
  EXPECT_EQ(ReadBack(pack->GetZipName()), (std::map<std::string, Bytes>{{"data\\mst_FBFX4", table}}));
}

TEST(MultiPartBlocks, EverythingInTheFirstBlockTakesTheArchiveName) {
  TempDir dir;
  // A first block of 100000 bytes takes everything, so later block sizes never matter.
  auto pack = BlocksPack(100000, 1000, 6);
  const Sources sources{{"a.txt", TextBytes(3000, 1)}, {"b.txt", TextBytes(50, 2)}};
  ASSERT_EQ(BuildSet(*pack, dir, sources, dir.file("set.zip")), 2);
  // A set of one part keeps set.zip and leaves no set.001 behind.
  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"set.zip", "src"}));
  EXPECT_EQ(pack->GetZipName(), dir.file("set.zip"));
  EXPECT_EQ(pack->PartCount(), 1);
  EXPECT_EQ(EndRecordOf(dir.file("set.zip")).ThisPart, 0);

  TBexoUnPack reader;
  reader.SetZipName(dir.file("set.zip"));
  reader.OpenArchive();
  // Opened alone, a one-part set reads as a plain archive.
  EXPECT_EQ(reader.GetMultiMode(), TMultiMode::mmNone);
  EXPECT_EQ(ReadBack(dir.file("set.zip")), AsMembers(sources));
}

TEST(MultiPartBlocks, HeaderDataAndDirectoryLieInDifferentParts) {
  TempDir dir;
  // The first block holds the local header and the start of the data; the
  // data fill the second block exactly to the byte, and the directory and
  // end record go to the third.
  const std::string name = "a.bin";
  // Local header with the 5 bytes of "a.bin".
  const int32_t header = kLocalRecordSize + static_cast<int32_t>(name.size());
  // Part 1 takes the header and 10 data bytes, part 2 the remaining 90 of the 100 stored bytes
  // exactly, leaving nothing but directory and end record for part 3.
  auto pack = BlocksPack(header + 10, 90);
  const Sources sources{{name, RandomBytes(100, 3)}};
  ASSERT_EQ(BuildSet(*pack, dir, sources, dir.file("set.zip")), 1);
  ASSERT_EQ(pack->PartCount(), 3);
  const std::vector<std::string> blocks = BlockFiles(dir.file("set.zip"), 3);
  EXPECT_EQ(fs::file_size(blocks[0]), static_cast<uintmax_t>(header + 10));
  EXPECT_EQ(fs::file_size(blocks[1]), 90u);
  const TEndCentral end = EndRecordOf(blocks[2]);
  EXPECT_EQ(end.ThisPart, 2);
  EXPECT_EQ(end.DirectoryPart, 2);
  // The directory begins at the very start of the third part.
  EXPECT_EQ(end.DirectoryOffset, 0);
  EXPECT_EQ(end.TotalEntries, 1);
  // Counted from the start of the part in which the entry was completed.
  EXPECT_EQ(end.EntriesOnThisPart, 1);
  EXPECT_EQ(ReadBack(pack->GetZipName()), AsMembers(sources));
}

TEST(MultiPartBlocks, LocalHeaderAndCentralRecordNeverStraddleParts) {
  TempDir dir;
  // Blocks just larger than one record: many headers must move to a fresh
  // part, and the directory is spread over several parts.
  auto pack = BlocksPack(120, 120);
  Sources sources;
  // Six files of 40, 57, 74, 91, 108 and 125 bytes, each number i written with seed i.
  for (int i = 0; i < 6; ++i) sources["file" + std::to_string(i) + ".txt"] = TextBytes(40 + 17 * i, i);
  ASSERT_EQ(BuildSet(*pack, dir, sources, dir.file("set.zip")), 6);
  const int32_t parts = pack->PartCount();
  const std::vector<std::string> blocks = BlockFiles(dir.file("set.zip"), parts);
  const TEndCentral end = EndRecordOf(blocks.back());
  // ThisPart greater than DirectoryPart shows the directory continues into later parts.
  EXPECT_LT(end.DirectoryPart, end.ThisPart) << "the directory should span parts";

  TBexoUnPack reader;
  reader.SetZipName(pack->GetZipName());
  reader.OpenArchive();
  ASSERT_EQ(reader.EntryCount(), 6);
  uint32_t directorySize = 0;
  for (int32_t i = 0; i < reader.EntryCount(); ++i) {
    const TZipHeaderInfo& e = reader.Entry(i);
    // Summing each entry's central record size gives the figure the end record must hold as the
    // directory size.
    directorySize += static_cast<uint32_t>(e.CentralHeaderSize());
    // StartPart counts from 0 and indexes blocks directly.
    const Bytes part = ReadFile(blocks.at(e.StartPart));
    // The whole local header must lie inside its start part.
    ASSERT_LE(static_cast<size_t>(e.LocalHeaderOffset + e.LocalHeaderSize()), part.size()) << e.FullName();
    EXPECT_EQ(le::Get32(part.data() + e.LocalHeaderOffset + kSignatureOffset), kLocalSignature)
        << e.FullName();
  }
  EXPECT_EQ(end.DirectorySize, directorySize);
  // Every central record begins with its signature where the parts say:
  // walking the directory part by part finds each one whole.
  size_t found = 0;
  // The walk starts at the directory offset in the directory's first part and at 0 in each later
  // part, stepping by the fixed size plus the three lengths; a record cut by a part end would
  // either push past the part's size or leave the next part without a signature at its start, and
  // fewer than six would be found.
  for (int32_t p = end.DirectoryPart; p <= end.ThisPart; ++p) {
    const Bytes part = ReadFile(blocks[p]);
    size_t at = p == end.DirectoryPart ? static_cast<size_t>(end.DirectoryOffset) : 0;
    while (at + kCentralRecordSize <= part.size() &&
           le::Get32(part.data() + at + kSignatureOffset) == kCentralSignature) {
      at += kCentralRecordSize + le::Get16(part.data() + at + kCentralNameLengthAt) +
            le::Get16(part.data() + at + kCentralExtraLengthAt) +
            le::Get16(part.data() + at + kCentralCommentLengthAt);
      // A record may not run past the end of its part.
      ASSERT_LE(at, part.size());
      ++found;
    }
  }
  EXPECT_EQ(found, 6u);
  EXPECT_EQ(ReadBack(pack->GetZipName()), AsMembers(sources));
}

TEST(MultiPartBlocks, EveryMemberReadsBackAcrossParts) {
  struct Case {
    const char* label;
    int32_t level;
    std::string password;
    int32_t block;
  };
  // Stored, deflated, deflated with a password, and 64-byte parts that force many splits.
  const Case cases[] = {
      {"stored", 0, "", 700},
      {"deflated", 6, "", 1000},
      {"deflated, enciphered", 9, "secret", 1500},
      {"small blocks", 1, "pw", 64},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto pack = BlocksPack(c.block, c.block, c.level);
    pack->Password = c.password;
    pack->SetZipName(dir.file("set.zip"));
    pack->SetArchiveComment("comment of the set");
    // An empty member and a 10-byte one sit beside large ones, so parts also hold headers with
    // little or no data.
    Sources sources{{"text.txt", TextBytes(9000, 1)},
                    {"random.bin", RandomBytes(5000, 2)},
                    {"empty.txt", {}},
                    {"small.txt", TextBytes(10, 3)}};
    ASSERT_EQ(BuildSet(*pack, dir, sources, dir.file("set.zip")), 4) << c.label;
    EXPECT_GT(pack->PartCount(), 1) << c.label;
    const std::string lastPart = pack->GetZipName();
    EXPECT_EQ(ReadBack(lastPart, c.password), AsMembers(sources)) << c.label;
    // The component itself goes on reading the set it has written.
    TMemoryStream m;
    // The pack that wrote the set can extract from it directly, without a fresh reader.
    EXPECT_EQ(pack->ExtractNamedToStream(&m, "random.bin"), 1) << c.label;
    EXPECT_EQ(Bytes(m.Data().begin(), m.Data().end()), sources.at("random.bin")) << c.label;
    TBexoUnPack reader;
    reader.SetZipName(lastPart);
    reader.OpenArchive();
    EXPECT_EQ(reader.GetArchiveComment(), "comment of the set") << c.label;
  }
}

TEST(MultiPartBlocks, MissingPartDuringExtractionEndsAsCancel) {
  TempDir dir;
  auto pack = BlocksPack(1000, 1000);
  const Sources sources{{"big.bin", RandomBytes(3000, 7)}};
  ASSERT_EQ(BuildSet(*pack, dir, sources, dir.file("set.zip")), 1);
  ASSERT_GE(pack->PartCount(), 3);
  // Removes set.002, the second part, which the data of big.bin must pass through.
  fs::remove(BlockFileName(dir.file("set.zip"), 2));
  TBexoUnPack reader;
  int asked = 0;
  // Counts every request for a part and lets the default handler answer it.
  reader.OnGetNextDisk = [&](TBexoUnPack& sender, int32_t n, std::string& name) {
    ++asked;
    sender.DefaultGetNextDisk(sender, n, name);
  };
  reader.SetZipName(pack->GetZipName());
  reader.OpenArchive();
  TMemoryStream m;
  // A part that cannot be found ends extraction as a cancel with this message.
  EXPECT_EQ(MessageOf<EUserCanceled>([&] { reader.ExtractNamedToStream(&m, "big.bin"); }),
            "User canceled loading new disk.");
  // The requests stay few: the reader stops asking rather than looping.
  EXPECT_LE(asked, 4);
}

TEST(MultiPartBlocks, PartsWithoutRoomFailInsteadOfDroppingData) {
  TempDir dir;
  // Later parts of size 0 leave no room, so anything past the first 100 bytes cannot be written.
  auto pack = BlocksPack(100, 0);
  const Sources sources{{"big.bin", RandomBytes(3000, 7)}};
  EXPECT_EQ(MessageOf<ENotEnoughRoom>([&] { BuildSet(*pack, dir, sources, dir.file("set.zip")); }),
            "Not enough room to write archive");
  // The completed first part stays; the part being written is removed.
  EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"set.001", "src"}));
}

// A finished multi-part set cannot take one more member: the call throws, and no part is added or
// changed.
TEST(MultiPartBlocks, OpenedSetIsNotRewrittenWithoutItsEntries) {
  TempDir dir;
  auto pack = BlocksPack(1000, 1000);
  const Sources sources{{"big.bin", RandomBytes(3000, 7)}};
  ASSERT_EQ(BuildSet(*pack, dir, sources, dir.file("set.zip")), 1);
  const std::vector<std::string> before = FilesIn(dir.path());
  const Bytes last = ReadFile(pack->GetZipName());
  TMemoryStream m(TextBytes(10, 1));
  EXPECT_THROW(pack->AddStreamEntry(&m, "more.txt"), Exception);
  EXPECT_EQ(FilesIn(dir.path()), before);
  EXPECT_EQ(ReadFile(pack->GetZipName()), last);
  EXPECT_EQ(ReadBack(pack->GetZipName()), AsMembers(sources));
}

TEST(MultiPartBlocks, EndRecordOnPartFourIsReadFromBlocksOneToFour) {
  TempDir dir;
  auto pack = BlocksPack(1000, 1000);
  // 3100 stored bytes with header and directory come out at exactly four parts.
  const Sources sources{{"big.bin", RandomBytes(3100, 7)}};
  ASSERT_EQ(BuildSet(*pack, dir, sources, dir.file("set.zip")), 1);
  ASSERT_EQ(pack->PartCount(), 4);
  const std::vector<std::string> blocks = BlockFiles(dir.file("set.zip"), 4);
  TBexoUnPack reader;
  std::vector<std::string> asked;
  // Records each name after the default handler fills it, giving the order in which parts are
  // opened.
  reader.OnGetNextDisk = [&](TBexoUnPack& sender, int32_t n, std::string& name) {
    sender.DefaultGetNextDisk(sender, n, name);
    asked.push_back(name);
  };
  reader.SetZipName(blocks.back());
  reader.OpenArchive();
  // Opening the last part alone is enough to see the set as blocks of four parts.
  EXPECT_EQ(reader.GetMultiMode(), TMultiMode::mmBlocks);
  EXPECT_EQ(reader.PartCount(), 4);
  TMemoryStream m;
  ASSERT_EQ(reader.ExtractNamedToStream(&m, "big.bin"), 1);
  EXPECT_EQ(Bytes(m.Data().begin(), m.Data().end()), sources.at("big.bin"));
  // The data begin in block 1 and end in block 4, beside the directory.
  EXPECT_EQ(asked, blocks);
}

// Limits the size of any file this process writes, so that a write beyond
// it fails as on a full disk.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored so that a write past the limit fails with an error instead of ending the
  // process; only the soft limit is lowered, and the old one is kept for the destructor.
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // Restores the limit saved by the constructor.
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

TEST(MultiPartBlocks, StagingFileThatCannotTakeTheDataIsNotEnoughRoom) {
  TempDir dir;
  // The 200000 random bytes, stored uncompressed, must pass through a staging file, which the
  // 50000-byte limit stops.
  auto pack = BlocksPack(10000, 10000);
  const std::string source = dir.file("big.bin");
  WriteFile(source, RandomBytes(200000, 9));
  pack->SetZipName(dir.file("set.zip"));
  pack->FilesList = {source};
  {
    // The limit lives only in this block, so it is gone before the folder is listed.
    FileSizeLimit limit(50000);
    EXPECT_EQ(MessageOf<ENotEnoughRoom>([&] { pack->RunZip(); }), "Not enough room to write archive");
  }
  // Neither the staging file nor the part being written stays behind.
  EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"big.bin"});
}

// ------------------------------------------------------------------ side file

TEST(MultiPartSideFile, HoldsExactlyTheDirectoryAndTheEndRecord) {
  TempDir dir;
  auto pack = BlocksPack(800, 800, 6);
  pack->MultiZipInfo.SaveZipInfoOnFirstDisk = true;
  pack->SetZipName(dir.file("set.zip"));
  pack->SetArchiveComment("set comment");
  const Sources sources{
      {"a.txt", TextBytes(2000, 1)}, {"b.bin", RandomBytes(1500, 2)}, {"c.txt", TextBytes(5, 3)}};
  ASSERT_EQ(BuildSet(*pack, dir, sources, dir.file("set.zip")), 3);
  const int32_t parts = pack->PartCount();
  ASSERT_GT(parts, 1);
  const std::vector<std::string> blocks = BlockFiles(dir.file("set.zip"), parts);

  // The directory and the end record are the last bytes written, so the
  // side file equals the tail of the parts from the directory's start.
  const TEndCentral end = EndRecordOf(blocks.back());
  // Adds the sizes of every part before the directory's part to the offset within that part,
  // giving the directory's start in the joined bytes.
  size_t directoryStart = static_cast<size_t>(end.DirectoryOffset);
  for (int32_t p = 0; p < end.DirectoryPart; ++p) directoryStart += fs::file_size(blocks[p]);
  const Bytes all = Concatenated(blocks);
  const Bytes side = ReadFile(dir.file("set.zfc"));
  EXPECT_EQ(side, Bytes(all.begin() + static_cast<ptrdiff_t>(directoryStart), all.end()));
  // Directory, a 22-byte end record, and the 11 bytes of "set comment".
  EXPECT_EQ(side.size(), end.DirectorySize + kEndRecordBytes + std::string("set comment").size());
}

TEST(MultiPartSideFile, FirstPartAloneFindsItsDirectoryThroughTheSideFile) {
  TempDir dir;
  auto pack = BlocksPack(800, 800, 6);
  pack->MultiZipInfo.SaveZipInfoOnFirstDisk = true;
  const Sources sources{{"a.txt", TextBytes(2000, 1)}, {"b.bin", RandomBytes(1500, 2)}};
  ASSERT_EQ(BuildSet(*pack, dir, sources, dir.file("set.zip")), 2);
  TBexoUnPack reader;
  // The reader is handed part 1, set.001, rather than the last part.
  reader.SetZipName(BlockFileName(dir.file("set.zip"), 1));
  reader.OpenArchive();
  EXPECT_EQ(reader.GetMultiMode(), TMultiMode::mmBlocks);
  // After opening, the reader is still at part 0: it found the directory through the side file,
  // not by moving to the last part.
  EXPECT_EQ(reader.CurrentPart(), 0);
  EXPECT_EQ(ReadBack(BlockFileName(dir.file("set.zip"), 1)), AsMembers(sources));
}

TEST(MultiPartSideFile, NotWrittenForASingleBlockOrWhenNotAskedFor) {
  struct Case {
    const char* label;
    int32_t block;
    bool save;
  };
  // One case fits in a single block, so no set forms; the other spans parts but does not ask for a
  // side file.
  const Case cases[] = {{"single block", 100000, true}, {"not asked for", 800, false}};
  for (const Case& c : cases) {
    TempDir dir;
    auto pack = BlocksPack(c.block, c.block);
    pack->MultiZipInfo.SaveZipInfoOnFirstDisk = c.save;
    ASSERT_EQ(BuildSet(*pack, dir, {{"a.txt", TextBytes(3000, 1)}}, dir.file("set.zip")), 1) << c.label;
    EXPECT_FALSE(fs::exists(dir.file("set.zfc"))) << c.label;
  }
}

TEST(MultiPartSideFile, FailureIsShownAndLeavesNoFile) {
  TempDir dir;
  MessageLog log;
  TBexoPack pack;
  // The folder does not exist, so the side file cannot be created; the failure comes as a message
  // box, not an exception.
  pack.WriteConfigFile(dir.file("missing/set.zfc"));
  EXPECT_EQ(log.texts, std::vector<std::string>{"Unable to create Zip Configuration File to disk"});
  EXPECT_FALSE(fs::exists(dir.file("missing")));
}

TEST(MultiPartSideFile, StrayOneWithLengthsBeyondItsBytesIsRefused) {
  TempDir dir;
  // A damaged archive (no end record) beside a side file whose end record
  // announces more entries and directory bytes than the file holds.
  WriteFile(dir.file("bad.zip"), RandomBytes(500, 1));
  // An end record only 22 bytes long that announces 40 entries and 100000 directory bytes, more
  // than the file holds.
  Bytes side;
  side.resize(kEndRecordBytes);
  le::Put32(side.data(), kEndSignature);
  le::Put16(side.data() + 4, 1);        // this part
  le::Put16(side.data() + 6, 0);        // directory part
  le::Put16(side.data() + 8, 40);       // entries on this part
  le::Put16(side.data() + 10, 40);      // total entries
  le::Put32(side.data() + 12, 100000);  // directory size
  le::Put32(side.data() + 16, 0);       // directory offset
  le::Put16(side.data() + 20, 0);       // comment length
  WriteFile(dir.file("bad.zfc"), side);
  TBexoUnPack reader;
  // With this mode, the damaged archive is not treated as a zip.
  reader.IncompleteZipMode = TIncompleteZipMode::izAssumeNotAZip;
  reader.SetZipName(dir.file("bad.zip"));
  EXPECT_THROW(reader.OpenArchive(), Exception);
  // Refusal leaves the reader with no entries.
  EXPECT_EQ(reader.EntryCount(), 0);
}

// ------------------------------------------------------------------ spanned

// A writer whose "disks" are folders disk1, disk2, ... of a test folder,
// each with room for diskSize bytes.
class FolderDisksPack : public TBexoPack {
 public:
  // Spanned mode at level 0 with stored data; the handler names disk n's folder and creates it,
  // and answering an empty name refuses the disk.
  FolderDisksPack(const TempDir& dir, int64_t diskSize) : dir_(dir), diskSize_(diskSize) {
    SetMultiMode(TMultiMode::mmSpan);
    PackLevel = 0;
    OnGetNextDisk = [this](TBexoUnPack&, int32_t n, std::string& name) {
      asked.push_back(n);
      // Disks above refuseFrom are refused, and disk 1 too when refuseFirstDisk is set, which only
      // matters when disk 1 is asked for again for the side file.
      if (n > refuseFrom || (n == 1 && refuseFirstDisk)) {
        name.clear();
        return;
      }
      name = disk(n) + "/set.zip";
      fs::create_directories(disk(n));
    };
    // Records each disk the writer prepares, in order.
    OnPrepareNextDisk = [this](TBexoPack&, int32_t n) { prepared.push_back(n); };
  }
  // Each disk reports the same free space, whatever the real drive holds.
  int64_t ArchiveDriveFreeSpace() const override { return diskSize_; }
  std::string disk(int32_t n) const { return dir_.file("disk" + std::to_string(n)); }

  std::vector<int32_t> asked;
  std::vector<int32_t> prepared;
  // Set low to refuse disks; the default of 1000 refuses none in these sets.
  int32_t refuseFrom = 1000;
  bool refuseFirstDisk = false;

 private:
  // Kept by reference: the pack must not outlive the folder it writes into.
  const TempDir& dir_;
  int64_t diskSize_;
};

TEST(MultiPartSpan, EachDiskHoldsOnePartUnderTheArchiveName) {
  TempDir dir;
  FolderDisksPack pack(dir, 1200);
  pack.MultiZipInfo.SaveZipInfoOnFirstDisk = true;
  fs::create_directories(pack.disk(1));
  const Sources sources{{"a.bin", RandomBytes(2500, 1)}, {"b.txt", TextBytes(700, 2)}};
  ASSERT_EQ(BuildSet(pack, dir, sources, pack.disk(1) + "/set.zip"), 2);
  const int32_t parts = pack.PartCount();
  ASSERT_GE(parts, 3);
  for (int32_t n = 1; n <= parts; ++n) {
    ASSERT_TRUE(fs::exists(pack.disk(n) + "/set.zip")) << n;
  }
  // The first disk keeps the side file's reserve free.
  EXPECT_LE(fs::file_size(pack.disk(1) + "/set.zip"),
            static_cast<uintmax_t>(1200 - pack.MultiZipInfo.SaveOnFirstDisk));
  // Disks 2.. were asked for while writing, disk 1 again for the side file.
  std::vector<int32_t> expected;
  // Disks 2 to the last are prepared and asked for in turn; disk 1 is asked for once more at the
  // end, for the side file.
  for (int32_t n = 2; n <= parts; ++n) expected.push_back(n);
  EXPECT_EQ(pack.prepared, expected);
  expected.push_back(1);
  EXPECT_EQ(pack.asked, expected);
  EXPECT_TRUE(fs::exists(pack.disk(1) + "/set.zfc"));
  EXPECT_EQ(EndRecordOf(pack.disk(parts) + "/set.zip").ThisPart, parts - 1);

  // Read back with a handler that knows where each disk is.
  TBexoUnPack reader;
  // Points the reader at each disk's folder when it asks for that part.
  reader.OnGetNextDisk = [&](TBexoUnPack&, int32_t n, std::string& name) {
    name = pack.disk(n) + "/set.zip";
  };
  reader.SetZipName(pack.disk(parts) + "/set.zip");
  reader.OpenArchive();
  for (const auto& [name, bytes] : sources) {
    TMemoryStream m;
    EXPECT_EQ(reader.ExtractNamedToStream(&m, name), 1) << name;
    EXPECT_EQ(Bytes(m.Data().begin(), m.Data().end()), bytes) << name;
  }
}

TEST(MultiPartSpan, RefusedDiskCancelsAndKeepsCompletedParts) {
  struct Case {
    const char* label;
    bool handler;
  };
  // With refuseFrom at 1, disk 2 is refused; having no handler at all must end the same way.
  for (const Case c : {Case{"refused", true}, Case{"no handler", false}}) {
    TempDir dir;
    FolderDisksPack pack(dir, 1200);
    pack.refuseFrom = 1;
    if (!c.handler) pack.OnGetNextDisk = nullptr;
    fs::create_directories(pack.disk(1));
    const Sources sources{{"a.bin", RandomBytes(2500, 1)}};
    EXPECT_EQ(MessageOf<EUserCanceled>([&] { BuildSet(pack, dir, sources, pack.disk(1) + "/set.zip"); }),
              "User canceled Zip operation.")
        << c.label;
    EXPECT_EQ(FilesIn(pack.disk(1)), std::vector<std::string>{"set.zip"}) << c.label;
    // The first disk was filled to its full 1200 bytes before disk 2 was refused.
    EXPECT_EQ(fs::file_size(pack.disk(1) + "/set.zip"), 1200u) << c.label;
    // A refused disk is never prepared.
    EXPECT_TRUE(pack.prepared.empty()) << c.label;
  }
}

TEST(MultiPartSpan, FirstDiskRefusedForTheSideFileLeavesTheSetWritten) {
  TempDir dir;
  MessageLog log;
  FolderDisksPack pack(dir, 1200);
  pack.MultiZipInfo.SaveZipInfoOnFirstDisk = true;
  pack.refuseFirstDisk = true;
  fs::create_directories(pack.disk(1));
  const Sources sources{{"a.bin", RandomBytes(2500, 1)}};
  // The build still counts its one member although the side file could not be written.
  ASSERT_EQ(BuildSet(pack, dir, sources, pack.disk(1) + "/set.zip"), 1);
  EXPECT_EQ(log.texts, std::vector<std::string>{"Unable to create Zip Configuration File to disk"});
  EXPECT_FALSE(fs::exists(pack.disk(1) + "/set.zfc"));
  EXPECT_GT(pack.PartCount(), 1);
}

TEST(MultiPartSpan, DefaultHandlerAsksForTheDiskByMessageBox) {
  TempDir dir;
  MessageLog log;  // answers Cancel, the box's default
  struct SmallDisk : TBexoPack {
    // Reports 1000 bytes free, so the 2500 stored bytes need a second disk.
    int64_t ArchiveDriveFreeSpace() const override { return 1000; }
  } pack;
  pack.SetMultiMode(TMultiMode::mmSpan);
  pack.PackLevel = 0;
  EXPECT_EQ(MessageOf<EUserCanceled>([&] {
              BuildSet(pack, dir, {{"a.bin", RandomBytes(2500, 1)}}, dir.file("set.zip"));
            }),
            "User canceled Zip operation.");
  // The default handler asks for disk 2 by message box, and the box's default answer cancels.
  EXPECT_EQ(log.texts, std::vector<std::string>{"Please insert disk 2 of the multi-disk set."});
}

// ------------------------------------------------------------------ progress

TEST(MultiPartProgress, FileHalvesAndTotalReachTheEnd) {
  TempDir dir;
  // 60000 bytes of text compressed at level 6 into 5000-byte parts.
  auto pack = BlocksPack(5000, 5000, 6);
  std::vector<int32_t> file;
  std::vector<int32_t> total;
  pack->OnFilePercentDone = [&](TBexoUnPack&, int32_t p) { file.push_back(p); };
  pack->OnTotalPercentDone = [&](TBexoUnPack&, int32_t p) { total.push_back(p); };
  ASSERT_EQ(BuildSet(*pack, dir, {{"a.txt", TextBytes(60000, 1)}}, dir.file("set.zip")), 1);
  ASSERT_FALSE(file.empty());
  // Both sequences of percentages only grow, and each reaches 100.
  EXPECT_TRUE(std::is_sorted(file.begin(), file.end()));
  EXPECT_TRUE(std::is_sorted(total.begin(), total.end()));
  EXPECT_EQ(file.back(), 100);
  EXPECT_EQ(total.back(), 100);
  // Compression reports at most half.
  EXPECT_NE(std::find(file.begin(), file.end(), 50), file.end());
}

}  // namespace
}  // namespace datamend::testing
