/*
 * Tests extraction by TBexoUnPack from archives made with ArchiveBuilder, into memory streams and
 * onto disk. Each test builds an archive, writes it to a temporary folder (through Fixture or by
 * hand), opens a reader on it and checks the count the extract call returns, the bytes that
 * reached the stream or the disk, and the events the reader raised. Integrity, cipher and part
 * tests damage or hand-build bytes at the offsets the builder's Layout reports, then open a fresh
 * reader on the rewritten file. Disk tests start runs through DiskReader, and the message-box and
 * message-processing hooks are process-wide, so a test that sets one clears it before it ends.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive_builder.h"
#include "crypto/crc32.h"
#include "lib/dos_date_time.h"
#include "reader/bexo_unpack.h"
#include "support/archive_errors.h"
#include "support/ui_hooks.h"
#include "temp_dir.h"
#include "test_encoders.h"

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
using testing::ZlibRawDeflate;

// Copies the whole buffer whatever the stream's position, so a test sees the bytes before the
// extracted ones and any left after them.
Bytes Contents(const TMemoryStream& m) {
  return Bytes(m.Data().begin(), m.Data().end());
}

// Bytes from a linear congruential sequence rather than SampleBytes' word runs, so deflate finds
// little to match; each variant seeds a different sequence.
Bytes RandomBytes(size_t n, uint32_t variant) {
  Bytes out(n);
  uint32_t x = variant * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    // Takes bits 23 to 30 of the state, because the low bits of a generator modulo 2^32 repeat
    // with short periods.
    b = static_cast<uint8_t>(x >> 23);
  }
  return out;
}

// Counts the entries of /proc/self/fd, which include "." and ".." and the descriptor opendir
// itself holds, so a count means something only against another call made the same way; where the
// folder cannot be opened both calls give 0.
int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

// An archive file in a private folder and a reader opened on it.
struct Fixture {
  // Builds the archive, writes it under its own temporary folder and opens the reader on it; a
  // Layout pointer receives the offsets tests need in order to damage bytes.
  explicit Fixture(ArchiveBuilder& b, Layout* layout = nullptr, const std::string& name = "p.jgcx") {
    path = dir.file(name);
    bytes = b.Archive(layout);
    WriteFile(path, bytes);
    reader.SetZipName(path);
    reader.OpenArchive();
  }
  // Writes the possibly altered bytes back to the file; the fixture's reader has already read the
  // archive, so tests that damage it open another reader afterwards.
  void Rewrite() { WriteFile(path, bytes); }
  TempDir dir;
  std::string path;
  Bytes bytes;
  // Declared last, so by reverse order of destruction the reader goes before the folder holding
  // its archive.
  TBexoUnPack reader;
};

// Records what the message box was asked, answering with the default.
struct MessageBoxRecorder {
  MessageBoxRecorder() {
    // The hook receives the text, caption and default answer; tests compare the recorded "caption:
    // text" strings verbatim.
    SetMessageBoxHook([this](const std::string& text, const std::string& caption, MessageBoxAnswer a) {
      shown.push_back(caption + ": " + text);
      // An answer the test set wins; otherwise the reader gets the default it offered.
      return answer.value_or(a);
    });
  }
  // Clears the hook with an empty function so no later call reaches a recorder that no longer
  // exists.
  ~MessageBoxRecorder() { SetMessageBoxHook({}); }
  std::vector<std::string> shown;
  std::optional<MessageBoxAnswer> answer;
};

// Each case gets its own archive holding one member, extracted by name; deflate levels 0 to 9, a
// ten-megabyte member, incompressible data, empty and one-byte members, and stored data cover the
// paths of the decoder and the copy loop.
TEST(ArchiveExtractMemory, DeflatedAndStoredMembersOfEveryLevelAndSize) {
  struct Case {
    const char* name;
    Bytes data;
    uint16_t method;
    int level;
  };
  std::vector<Case> cases;
  for (int level = 0; level <= 9; ++level) {
    // The level is also the variant, so every level compresses different bytes.
    cases.push_back({"sample", SampleBytes(100000, static_cast<uint32_t>(level)), kMethodDeflated, level});
  }
  for (int level : {1, 6, 9})
    cases.push_back({"ten megabytes", SampleBytes(10 << 20, 77), kMethodDeflated, level});
  cases.push_back({"incompressible", RandomBytes(300000, 3), kMethodDeflated, 6});
  cases.push_back({"empty", {}, kMethodDeflated, 6});
  cases.push_back({"one byte", {0x42}, kMethodDeflated, 9});
  cases.push_back({"stored empty", {}, kMethodStored, 0});
  // 100001 bytes leave a short last chunk after the full ones.
  cases.push_back({"stored over several chunks", RandomBytes(100001, 4), kMethodStored, 0});
  for (const Case& c : cases) {
    ArchiveBuilder b;
    b.Add({.name = "PROFILE.INI", .data = c.data, .method = c.method, .level = c.level});
    Fixture f(b);
    TMemoryStream m;
    // The lower-case name still finds "PROFILE.INI": names match without regard to letter case.
    EXPECT_EQ(f.reader.ExtractNamedToStream(&m, "profile.ini"), 1) << c.name << " level " << c.level;
    EXPECT_TRUE(Contents(m) == c.data) << c.name << " level " << c.level;
  }
}

TEST(ArchiveExtractMemory, MembersGoWhereTheStreamStandsAndLeaveTheRestAlone) {
  // A 70000-byte member is written over streams holding different bytes at different positions,
  // for stored and deflated data alike.
  const Bytes data = SampleBytes(70000, 12);
  struct Case {
    const char* name;
    Bytes held;  // the stream's bytes before
    int64_t position;
  };
  const Case cases[] = {
      {"empty stream", {}, 0},
      {"after bytes already there", BytesOf("head"), 4},
      {"over bytes in the middle", Bytes(100000, 'q'), 10},
      {"past the end", BytesOf("ab"), 7},
  };
  for (uint16_t method : {kMethodStored, kMethodDeflated}) {
    ArchiveBuilder b;
    b.Add({.name = "t", .data = data, .method = method, .level = 6});
    Fixture f(b);
    for (const Case& c : cases) {
      Bytes expected = c.held;
      // Worked case "past the end": held "ab", position 7, so the stream grows to max(2, 7 +
      // 70000) = 70007 bytes, bytes 2 to 6 are zero and the data start at 7; "over bytes in the
      // middle" keeps its size of 100000 and only bytes 10 to 70009 change.
      expected.resize(std::max<size_t>(expected.size(), static_cast<size_t>(c.position) + data.size()), 0);
      std::copy(data.begin(), data.end(), expected.begin() + c.position);
      TMemoryStream m(c.held);
      m.Seek(c.position, soBeginning);
      EXPECT_EQ(f.reader.ExtractIndexToStream(&m, 0), 1) << c.name << " method " << method;
      EXPECT_TRUE(Contents(m) == expected) << c.name << " method " << method;
      // The reader writes from the caller's position onward and leaves the stream right after the
      // last byte it wrote.
      EXPECT_EQ(m.Position(), c.position + static_cast<int64_t>(data.size()))
          << c.name << " method " << method;
    }
  }
}

TEST(ArchiveExtractMemory, FixedBlocksFromZlibDecode) {
  const Bytes data = SampleBytes(50000, 8);
  ArchiveBuilder b;
  // Z_FIXED makes zlib use only fixed Huffman blocks, which its default choice would not give
  // here, so the fixed-code tables of the reader are exercised.
  b.Add({.name = "fixed", .data = data, .compressed = ZlibRawDeflate(data, 6, Z_FIXED)});
  Fixture f(b);
  TMemoryStream m;
  EXPECT_EQ(f.reader.ExtractIndexToStream(&m, 0), 1);
  EXPECT_TRUE(Contents(m) == data);
}

TEST(ArchiveExtractMemory, NamesAreMasksMatchedWithoutLetterCase) {
  ArchiveBuilder b;
  b.Add({.name = "profile.ini", .data = BytesOf("ini")})
      .Add({.name = "data\\a.DAT", .data = BytesOf("first;")})
      .Add({.name = "data\\b.dat", .data = BytesOf("second")})
      .Add({.name = "data\\", .data = {}});
  Fixture f(b);
  struct Case {
    std::string name;
    int32_t count;
    std::string contents;
  };
  // "DATA\\*.dat" takes both data files in member order, so their contents concatenate to
  // "first;second"; "b.dat" finds nothing because a mask is matched against the whole stored path.
  const Case cases[] = {
      {"PROFILE.INI", 1, "ini"},    {"DATA\\*.dat", 2, "first;second"},
      {"data\\b.dat", 1, "second"}, {"b.dat", 0, ""},  // the folder is part of the name
      {"nothing", 0, ""},
  };
  for (const Case& c : cases) {
    TMemoryStream m;
    EXPECT_EQ(f.reader.ExtractNamedToStream(&m, c.name), c.count) << c.name;
    EXPECT_EQ(std::string(m.Data().begin(), m.Data().end()), c.contents) << c.name;
    // The named call leaves FilesList empty behind it, whatever it matched.
    EXPECT_TRUE(f.reader.FilesList.empty());
  }
}

TEST(ArchiveExtractMemory, NilStreamOrBlankNameDoesNothing) {
  TempDir dir;
  TBexoUnPack r;
  r.SetZipName(dir.file("missing.zip"));  // would raise if it were opened
  TMemoryStream m;
  // A null stream and names that are empty or only white space return 0 before the archive is
  // touched, since the missing file would otherwise raise.
  EXPECT_EQ(r.ExtractNamedToStream(nullptr, "PROFILE.INI"), 0);
  EXPECT_EQ(r.ExtractNamedToStream(&m, ""), 0);
  EXPECT_EQ(r.ExtractNamedToStream(&m, " \t\r\n"), 0);
  EXPECT_EQ(r.ExtractIndexToStream(nullptr, 0), 0);
  // A real name does open the archive and raises EFOpenError, which shows the calls above never
  // tried.
  EXPECT_THROW(r.ExtractNamedToStream(&m, "x"), EFOpenError);
}

TEST(ArchiveExtractMemory, RunEventsReportChoiceProgressAndCompletion) {
  ArchiveBuilder b;
  b.Add({.name = "one", .data = SampleBytes(100000, 1)}).Add({.name = "two", .data = SampleBytes(50000, 2)});
  Fixture f(b);
  int32_t numFiles = -1;
  int64_t total = -1;
  std::vector<int32_t> filePercent;
  std::vector<int32_t> totalPercent;
  std::vector<int32_t> completed;
  std::vector<int32_t> ended;
  // OnStartUnZipInfo reports the number of members the run will take and their total uncompressed
  // size.
  f.reader.OnStartUnZipInfo = [&](TBexoUnPack&, int32_t n, int64_t t, bool&) {
    numFiles = n;
    total = t;
  };
  f.reader.OnFilePercentDone = [&](TBexoUnPack&, int32_t p) { filePercent.push_back(p); };
  f.reader.OnTotalPercentDone = [&](TBexoUnPack&, int32_t p) { totalPercent.push_back(p); };
  f.reader.OnUnZipComplete = [&](TBexoUnPack&, int32_t n) { completed.push_back(n); };
  f.reader.OnEndUnZip = [&](TBexoUnPack&, int32_t i, const std::string& name) {
    // Members extracted to memory have no file path, so OnEndUnZip gets an empty name.
    EXPECT_EQ(name, "");
    ended.push_back(i);
  };
  TMemoryStream m;
  EXPECT_EQ(f.reader.ExtractNamedToStream(&m, "*"), 2);
  EXPECT_EQ(numFiles, 2);
  // 150000 = 100000 + 50000, the uncompressed sizes of the two matched members.
  EXPECT_EQ(total, 150000);
  ASSERT_FALSE(filePercent.empty());
  EXPECT_EQ(filePercent.back(), 100);
  EXPECT_EQ(totalPercent.back(), 100);
  EXPECT_TRUE(std::is_sorted(totalPercent.begin(), totalPercent.end()));
  EXPECT_EQ(ended, (std::vector<int32_t>{0, 1}));
  // A name without a match still starts and completes a run.
  TMemoryStream none;
  EXPECT_EQ(f.reader.ExtractNamedToStream(&none, "zzz"), 0);
  EXPECT_EQ(numFiles, 0);
  EXPECT_EQ(completed, (std::vector<int32_t>{2, 0}));
  EXPECT_EQ(none.Size(), 0);
}

TEST(ArchiveExtractMemory, SkipFromStartUnZipAndStopNowLeaveEntriesOut) {
  ArchiveBuilder b;
  b.Add({.name = "one", .data = BytesOf("1")}).Add({.name = "two", .data = BytesOf("2")});
  Fixture f(b);
  int skipped = 0;
  f.reader.OnSkippingFile = [&](TBexoUnPack&, TSkipReason, const std::string&, int32_t, bool&) { ++skipped; };
  // Skipping entry 0 from OnStartUnZip leaves only "two" in the stream and does not count as a
  // skip for OnSkippingFile.
  f.reader.OnStartUnZip = [](TBexoUnPack&, int32_t i, std::string&, bool& skip) { skip = i == 0; };
  TMemoryStream m;
  EXPECT_EQ(f.reader.ExtractNamedToStream(&m, "*"), 1);
  EXPECT_EQ(std::string(m.Data().begin(), m.Data().end()), "2");
  EXPECT_EQ(skipped, 0);
  // Setting stop in OnStartUnZipInfo ends the run before any member: count 0 and nothing written.
  f.reader.OnStartUnZipInfo = [](TBexoUnPack&, int32_t, int64_t, bool& stop) { stop = true; };
  TMemoryStream n;
  EXPECT_EQ(f.reader.ExtractNamedToStream(&n, "*"), 0);
  EXPECT_EQ(n.Size(), 0);
}

TEST(ArchiveExtractMemory, DoAllTakesFolderEntriesAndCountsThem) {
  ArchiveBuilder b;
  b.Add({.name = "dir\\", .data = {}}).Add({.name = "dir\\f", .data = BytesOf("f")});
  Fixture f(b);
  f.reader.DoAll = true;
  TMemoryStream m;
  // With DoAll the mask is ignored and the count includes the folder entry, though only "f" writes
  // bytes.
  EXPECT_EQ(f.reader.ExtractNamedToStream(&m, "nothing matches"), 2);
  EXPECT_EQ(std::string(m.Data().begin(), m.Data().end()), "f");
}

TEST(ArchiveExtractMemory, IndexRunTakesEveryOtherSelectedEntryToo) {
  ArchiveBuilder b;
  // Each member holds its own name, so the stream tells which were taken.
  b.Add({.name = "A", .data = BytesOf("A")})
      .Add({.name = "dir\\", .data = {}})
      .Add({.name = "B", .data = BytesOf("B")})
      .Add({.name = "C", .data = BytesOf("C")});
  // Each member's data is its own name, so the stream's contents tell which entries a run took.
  Fixture f(b);
  struct Case {
    std::vector<int32_t> alsoSelected;
    int32_t index;
    int32_t count;
    std::string contents;
  };
  const Case cases[] = {
      {{}, 2, 1, "B"},
      {{3}, 0, 2, "AC"},
      {{}, 1, 0, ""},  // a folder entry is no member to extract
      {{}, 3, 1, "C"},
  };
  for (const Case& c : cases) {
    // Selections are made before the call; the checks below show an index run takes the given
    // index plus entries already selected, and that no mark survives into the next case.
    for (int32_t j : c.alsoSelected) f.reader.SetEntrySelected(j, true);
    TMemoryStream m;
    EXPECT_EQ(f.reader.ExtractIndexToStream(&m, c.index), c.count) << c.index;
    EXPECT_EQ(std::string(m.Data().begin(), m.Data().end()), c.contents) << c.index;
    for (int32_t i = 0; i < f.reader.EntryCount(); ++i) {
      // Entry i counts as marked exactly when its name appears in the output; the folder entry's
      // file name is empty, and find("") would always match, hence the emptiness check.
      EXPECT_EQ(f.reader.Entry(i).Marked, c.contents.find(f.reader.EntryFileName(i)) != std::string::npos &&
                                              !f.reader.EntryFileName(i).empty())
          << c.index << " entry " << i;
    }
  }
}

TEST(ArchiveExtractMemory, BadIndexRaisesBeforeAnythingAndLeavesTheFileClosed) {
  ArchiveBuilder b;
  b.Add({.name = "one", .data = BytesOf("1")});
  Fixture f(b);
  // Descriptors are counted before the failing call and compared after it, so an archive left open
  // would show.
  const int before = OpenDescriptors();
  // A mask set beforehand shows FilesList is cleared even when the index raises.
  f.reader.FilesList = {"x"};
  TMemoryStream m;
  try {
    f.reader.ExtractIndexToStream(&m, f.reader.EntryCount());
    ADD_FAILURE() << "no exception";
  } catch (const EListError& e) {
    // EntryCount is 1, so index 1 is the first out of range.
    EXPECT_STREQ(e.what(), "Index 1 is out of range");
  }
  EXPECT_TRUE(f.reader.FilesList.empty());
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(m.Size(), 0);
}

TEST(ArchiveExtractIntegrity, AlteredDataReachOnBadCrcAndAreNotCounted) {
  const Bytes data = SampleBytes(40000, 6);
  for (uint16_t method : {kMethodStored, kMethodDeflated}) {
    ArchiveBuilder b;
    // A stored CRC of 0x12345678 can never match the member; both methods are tried.
    b.Add({.name = "t", .data = data, .method = method, .crc = 0x12345678});
    Fixture f(b);
    std::vector<std::pair<uint32_t, uint32_t>> reported;
    // OnBadCRC receives the CRC computed over the delivered bytes first and the stored one second.
    f.reader.OnBadCRC = [&](TBexoUnPack&, uint32_t calc, uint32_t stored, int32_t i) {
      EXPECT_EQ(i, 0);
      reported.emplace_back(calc, stored);
    };
    TMemoryStream m;
    // A member that fails its CRC is not counted, yet its bytes stay in the stream.
    EXPECT_EQ(f.reader.ExtractNamedToStream(&m, "t"), 0) << method;
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].first, Crc32Of(data.data(), data.size()));
    EXPECT_EQ(reported[0].second, 0x12345678u);
    EXPECT_TRUE(Contents(m) == data) << "the bytes stay in the stream";
  }
}

TEST(ArchiveExtractIntegrity, TruncatedStoredMemberIsPrematureEndAndTheRunStillCompletes) {
  ArchiveBuilder b;
  b.Add({.name = "t", .data = RandomBytes(50000, 1), .method = kMethodStored});
  Layout l;
  Fixture f(b, &l);
  // The archive ends 1000 bytes into the member's data.
  f.bytes.resize(static_cast<size_t>(l.localOffsets[0] + 31 + 1000));
  f.Rewrite();
  TBexoUnPack r;
  // The truncated file is opened by a fresh reader in izAssumeBad mode and still lists its one
  // entry.
  r.IncompleteZipMode = TIncompleteZipMode::izAssumeBad;
  r.SetZipName(f.path);
  r.OpenArchive();
  ASSERT_EQ(r.EntryCount(), 1);
  int completed = -1;
  r.OnUnZipComplete = [&](TBexoUnPack&, int32_t n) { completed = n; };
  const int before = OpenDescriptors();
  TMemoryStream m;
  try {
    r.ExtractIndexToStream(&m, 0);
    ADD_FAILURE() << "no exception";
  } catch (const EFatalUnzipError& e) {
    // A stored member cut short raises EFatalUnzipError, while OnUnZipComplete still runs with 0,
    // no descriptor stays open and CancelRequested is not left set.
    EXPECT_STREQ(e.what(), "Premature end of file reached");
  }
  EXPECT_EQ(completed, 0);
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_FALSE(r.CancelRequested);
}

TEST(ArchiveExtractIntegrity, DeflatedMemberCutShortEndsSilentlyAndFailsTheCrc) {
  ArchiveBuilder b;
  b.Add({.name = "t", .data = SampleBytes(400000, 2), .level = 1});
  Layout l;
  Fixture f(b, &l);
  // Past the first input chunk, so the end comes inside a block body.
  ASSERT_GT(f.bytes.size(), 60000u);
  f.bytes.resize(static_cast<size_t>(l.localOffsets[0] + 31 + 50000));
  f.Rewrite();
  TBexoUnPack r;
  r.IncompleteZipMode = TIncompleteZipMode::izAssumeBad;
  r.SetZipName(f.path);
  r.OpenArchive();
  bool badCrc = false;
  r.OnBadCRC = [&](TBexoUnPack&, uint32_t, uint32_t, int32_t) { badCrc = true; };
  TMemoryStream m;
  // Unlike the stored case, a cut deflated member raises nothing: it ends, fails its CRC and is
  // not counted.
  EXPECT_EQ(r.ExtractIndexToStream(&m, 0), 0);
  EXPECT_TRUE(badCrc);
}

TEST(ArchiveExtractIntegrity, OutputBeyondTheStoredSizeStopsTheMember) {
  const Bytes data = RandomBytes(50000, 9);
  ArchiveBuilder b;
  // The stored uncompressed size of 40000 is smaller than the 50000 bytes actually held.
  b.Add({.name = "big", .data = data, .method = kMethodStored, .uncompressed = 40000})
      .Add({.name = "next", .data = BytesOf("next")});
  Fixture f(b);
  bool badCrc = false;
  f.reader.OnBadCRC = [&](TBexoUnPack&, uint32_t, uint32_t, int32_t) { badCrc = true; };
  TMemoryStream m;
  EXPECT_EQ(f.reader.ExtractNamedToStream(&m, "*"), 1);
  EXPECT_TRUE(badCrc);
  // The first chunk passed; the second would have passed the size.
  EXPECT_EQ(m.Size(), 32768 + 4);
}

TEST(ArchiveExtractIntegrity, UnknownMethodShowsItsMessageAndDecodesNothing) {
  struct Case {
    const char* name;
    Bytes data;
    int32_t count;
  };
  const Case cases[] = {
      {"member with data", BytesOf("payload"), 0},
      {"empty member, CRC 0", {}, 1},
  };
  for (const Case& c : cases) {
    MessageBoxRecorder boxes;
    ArchiveBuilder b;
    // Method 7 is one the reader cannot decode; the data are stored as given.
    b.Add({.name = "m7", .data = c.data, .method = 7, .compressed = c.data});
    Fixture f(b);
    TMemoryStream m;
    // The empty member counts as extracted because the CRC of no bytes is 0, which matches; the
    // member with data decodes nothing and fails.
    EXPECT_EQ(f.reader.ExtractIndexToStream(&m, 0), c.count) << c.name;
    // Each case shows the same single message box, whether or not the member has data.
    EXPECT_EQ(boxes.shown, std::vector<std::string>{"Zip Error: Unknown Compression Method"}) << c.name;
    EXPECT_EQ(m.Size(), 0) << c.name;
  }
}

TEST(ArchiveExtractIntegrity, CancelFromAMessageHandlerAbortsTheRun) {
  ArchiveBuilder b;
  // 200000 stored bytes give the run enough steps for the hook to be called twice.
  b.Add({.name = "a", .data = RandomBytes(200000, 1), .method = kMethodStored});
  Fixture f(b);
  int pumped = 0;
  // The hook stands for message processing between chunks; its second call requests cancelling.
  SetProcessMessagesHook([&] {
    if (++pumped == 2) f.reader.CancelRequested = true;
  });
  TMemoryStream m;
  try {
    f.reader.ExtractNamedToStream(&m, "a");
    ADD_FAILURE() << "no exception";
  } catch (const EUserCanceled& e) {
    EXPECT_STREQ(e.what(), "User Aborted Operation");
  }
  SetProcessMessagesHook({});
  // Cancelling raises EUserCanceled and leaves the flag cleared for the next run.
  EXPECT_FALSE(f.reader.CancelRequested);
  // Without message processing nothing runs between chunks, so nothing
  // cancels.
  f.reader.DoProcessMessages = false;
  // The same member extracts in full once DoProcessMessages is off.
  TMemoryStream n;
  EXPECT_EQ(f.reader.ExtractNamedToStream(&n, "a"), 1);
}

TEST(ArchiveExtractLegacy, EveryReadOnlyMethodDecodesUnderItsCrc) {
  using codec::testing::ImplodeEncode;
  using codec::testing::ImplodeOptions;
  using codec::testing::ReduceEncode;
  using codec::testing::ShrinkEncode;
  const Bytes data = SampleBytes(30000, 12);
  struct Case {
    const char* name;
    uint16_t method;
    uint16_t flags;
    Bytes compressed;
  };
  // Methods 1 to 6 come from the test encoders; for implode, flag bits 1 and 2 select the variant
  // each case name gives.
  const Case cases[] = {
      {"shrunk", 1, 0, ShrinkEncode(data)},
      {"reduced 1", 2, 0, ReduceEncode(data, 1, 8)},
      {"reduced 2", 3, 0, ReduceEncode(data, 2, 16)},
      {"reduced 3", 4, 0, ReduceEncode(data, 3, 32)},
      {"reduced 4", 5, 0, ReduceEncode(data, 4, 0)},
      {"imploded 8K, literal tree", 6, 0x6, ImplodeEncode(data, ImplodeOptions{true, true})},
      {"imploded 4K, no literal tree", 6, 0x0, ImplodeEncode(data, ImplodeOptions{false, false})},
  };
  for (const Case& c : cases) {
    ArchiveBuilder b;
    b.Add({.name = "legacy",
           .data = data,
           .method = c.method,
           .compressed = c.compressed,
           .extraFlags = c.flags});
    Fixture f(b);
    TMemoryStream m;
    EXPECT_EQ(f.reader.ExtractIndexToStream(&m, 0), 1) << c.name;
    // Decoding is judged by the bytes matching the plain data, with the count confirming the CRC
    // passed.
    EXPECT_TRUE(Contents(m) == data) << c.name;
  }
}

TEST(ArchiveExtractLegacy, InvalidDeflateDataEndTheMemberForTheCrcToJudge) {
  using codec::testing::BitWriter;
  // Runs a writer function on a fresh BitWriter and returns the finished raw deflate bytes.
  auto stream = [](const std::function<void(BitWriter&)>& write) {
    BitWriter w;
    write(w);
    return w.Finish();
  };
  struct Case {
    const char* name;
    Bytes compressed;
  };
  const Case cases[] = {
      {"block type 3", stream([](BitWriter& w) {
         // Each stream starts with the final-block bit, then the two-bit block type; type 3 is
         // reserved and invalid.
         w.Put(1, 1);
         w.Put(3, 2);
       })},
      {"stored block LEN/NLEN mismatch", stream([](BitWriter& w) {
         w.Put(1, 1);
         w.Put(0, 2);
         w.AlignToByte();
         // NLEN must be the one's complement of LEN, so equal values of 5 make the stored block
         // invalid.
         w.Put(5, 16);
         w.Put(5, 16);
       })},
      // Fixed literal/length codes 280-287 are 11000000 + (symbol - 280).
      {"fixed block, symbol 286", stream([](BitWriter& w) {
         w.Put(1, 1);
         w.Put(1, 2);
         // Literal/length symbols 286 and 287 have fixed codes but are never valid in data.
         w.PutCode(0xC0 + 6, 8);
       })},
      {"fixed block, symbol 287", stream([](BitWriter& w) {
         w.Put(1, 1);
         w.Put(1, 2);
         w.PutCode(0xC0 + 7, 8);
       })},
      {"dynamic block, HLIT 30", stream([](BitWriter& w) {
         w.Put(1, 1);
         w.Put(2, 2);
         // HLIT 30 asks for 257 + 30 = 287 literal/length codes, more than the 286 that exist.
         w.Put(30, 5);
         w.Put(0, 5);
         w.Put(0, 4);
         w.Put(0, 32);
       })},
  };
  for (const Case& c : cases) {
    ArchiveBuilder b;
    b.Add({.name = "bad", .data = BytesOf("expected"), .compressed = c.compressed})
        .Add({.name = "good", .data = BytesOf("good")});
    Fixture f(b);
    int badCrc = 0;
    // Nothing is delivered for the broken member, so the computed CRC is 0; OnBadCRC fires once,
    // for index 0.
    f.reader.OnBadCRC = [&](TBexoUnPack&, uint32_t calc, uint32_t, int32_t i) {
      EXPECT_EQ(i, 0);
      EXPECT_EQ(calc, 0u);  // nothing was delivered
      ++badCrc;
    };
    TMemoryStream m;
    // The broken member ends only itself: "good" is still extracted and is the only one counted.
    EXPECT_EQ(f.reader.ExtractNamedToStream(&m, "*"), 1) << c.name;
    EXPECT_EQ(badCrc, 1) << c.name;
    EXPECT_EQ(std::string(m.Data().begin(), m.Data().end()), "good") << c.name;
  }
}

// ------------------------------------------------------------------ cipher

TEST(ArchiveExtractCipher, RightPasswordOpensStoredAndDeflatedMembers) {
  // The same password covers a stored, a deflated and an empty member; the empty one is counted
  // though it holds only the cipher header.
  const Bytes data = SampleBytes(70000, 3);
  ArchiveBuilder b;
  b.Add({.name = "s", .data = data, .method = kMethodStored, .password = "pass"})
      .Add({.name = "d", .data = data, .password = "pass"})
      .Add({.name = "empty", .data = {}, .password = "pass"});
  Fixture f(b);
  f.reader.Password = "pass";
  for (int32_t i = 0; i < 3; ++i) {
    TMemoryStream m;
    EXPECT_EQ(f.reader.ExtractIndexToStream(&m, i), 1) << i;
    EXPECT_TRUE(Contents(m) == (i == 2 ? Bytes{} : data)) << i;
  }
}

TEST(ArchiveExtractCipher, WrongPasswordSkipsTheEntryUnlessTheHandlerSuppliesTheRightOne) {
  ArchiveBuilder b;
  b.Add({.name = "PROFILE.INI", .data = BytesOf("secret text"), .password = "right"});
  Fixture f(b);
  std::vector<TSkipReason> skips;
  f.reader.OnSkippingFile = [&](TBexoUnPack&, TSkipReason why, const std::string& name, int32_t, bool&) {
    EXPECT_EQ(name, "PROFILE.INI");
    skips.push_back(why);
  };
  TMemoryStream m;
  // Without OnBadPassword a wrong (here empty) password skips the entry with srBadPassword and
  // writes nothing.
  EXPECT_EQ(f.reader.ExtractNamedToStream(&m, "PROFILE.INI"), 0);
  EXPECT_EQ(skips, std::vector<TSkipReason>{TSkipReason::srBadPassword});
  EXPECT_EQ(m.Size(), 0);

  std::vector<std::string> offered;
  // The handler is offered the current password first (""), answers "still wrong", then "right";
  // the size guard leaves later offers untouched.
  f.reader.OnBadPassword = [&](TBexoUnPack&, int32_t i, std::string& pw) {
    EXPECT_EQ(i, 0);
    offered.push_back(pw);
    if (offered.size() < 3) pw = offered.size() == 1 ? "still wrong" : "right";
  };
  TMemoryStream n;
  EXPECT_EQ(f.reader.ExtractNamedToStream(&n, "PROFILE.INI"), 1);
  EXPECT_EQ(std::string(n.Data().begin(), n.Data().end()), "secret text");
  // The password that worked stays in the reader for later calls.
  EXPECT_EQ(f.reader.Password, "right");
  EXPECT_EQ(offered.front(), "");
}

TEST(ArchiveExtractCipher, RetryAfterACrcMismatchStartsAgainWhereTheMemberBegan) {
  const Bytes data = SampleBytes(5000, 4);
  ArchiveBuilder b;
  b.Add({.name = "t", .data = data, .method = kMethodStored, .password = "right"});
  Layout l;
  Fixture f(b, &l);
  // A wrong password whose check byte happens to match: the header passes
  // and only the CRC tells.
  const int64_t headerAt = l.localOffsets[0] + 30 + 1;
  std::array<uint8_t, 12> header{};
  std::copy_n(f.bytes.begin() + headerAt, 12, header.begin());
  // The check byte compared after decrypting the header is the top byte of the member's CRC.
  const uint8_t expected = static_cast<uint8_t>(Crc32Of(data.data(), data.size()) >> 24);
  std::string wrong;
  // Tries "w0", "w1", and so on until one decrypts the header to the check byte, so that wrong
  // password passes the header and fails only the CRC.
  for (int k = 0; wrong.empty(); ++k) {
    ArchiveCipher c;
    const std::string candidate = "w" + std::to_string(k);
    if (c.DecryptHeader(candidate, header) == expected) wrong = candidate;
  }
  f.reader.Password = wrong;
  int asked = 0;
  f.reader.OnBadPassword = [&](TBexoUnPack&, int32_t, std::string& pw) {
    ++asked;
    pw = "right";
  };
  TMemoryStream m;
  // Bytes already in the stream before the call must survive the retry.
  m.WriteBuffer("keep", 4);  // what the caller had before stays
  EXPECT_EQ(f.reader.ExtractNamedToStream(&m, "t"), 1);
  EXPECT_EQ(asked, 1);
  Bytes expectedContents = BytesOf("keep");
  expectedContents.insert(expectedContents.end(), data.begin(), data.end());
  // The data appear once, right after "keep": the retry rewinds to where the member began instead
  // of appending a second copy.
  EXPECT_TRUE(Contents(m) == expectedContents);
}

TEST(ArchiveExtractCipher, DecryptHandlerServesCompressedInputButNotStoredData) {
  const Bytes data = SampleBytes(20000, 5);
  ArchiveBuilder b;
  b.Add({.name = "s", .data = data, .method = kMethodStored, .password = "pw"})
      .Add({.name = "d", .data = data, .password = "pw"});
  Fixture f(b);
  f.reader.Password = "pw";
  int calls = 0;
  // The handler decrypts through the reader's own DecryptBuffer, so output stays right while calls
  // are counted.
  f.reader.OnDecrypt = [&](uint8_t* buf, int32_t n, const std::string& password) {
    EXPECT_EQ(password, "pw");
    ++calls;
    f.reader.DecryptBuffer(buf, static_cast<size_t>(n));
  };
  TMemoryStream s;
  EXPECT_EQ(f.reader.ExtractIndexToStream(&s, 0), 1);
  // Stored data never pass through OnDecrypt; the deflated member's input does.
  EXPECT_EQ(calls, 0);
  TMemoryStream d;
  EXPECT_EQ(f.reader.ExtractIndexToStream(&d, 1), 1);
  EXPECT_GT(calls, 0);
  EXPECT_TRUE(Contents(d) == data);
}

// ------------------------------------------------------------------ parts

TEST(ArchiveExtractParts, DataCutByTheEndOfAPartGoOnInTheNext) {
  TempDir dir;
  const Bytes data = RandomBytes(60000, 21);
  ArchiveBuilder b;
  b.Add({.name = "PROFILE.INI", .data = data, .level = 1});
  // The local part and a directory part saying it is part 1 are built from the same member;
  // RandomBytes at level 1 hardly compress, so half the local part falls inside the data.
  const Bytes locals = b.LocalPart();
  Bytes directory = b.DirectoryPart(/*thisPart=*/1);
  const size_t cut = locals.size() / 2;
  Bytes last(locals.begin() + static_cast<std::ptrdiff_t>(cut), locals.end());
  // The directory follows the rest of the data in the last part.
  testing::Put32(directory, directory.size() - 22 + 16, static_cast<uint32_t>(last.size()));
  last.insert(last.end(), directory.begin(), directory.end());
  WriteFile(dir.file("set.001"), Bytes(locals.begin(), locals.begin() + static_cast<std::ptrdiff_t>(cut)));
  WriteFile(dir.file("set.002"), last);
  TBexoUnPack r;
  // Opening the last part, which holds the directory, lets a reader with default settings read the
  // first half of the data from set.001 and go on in set.002.
  r.SetZipName(dir.file("set.002"));
  r.OpenArchive();
  TMemoryStream m;
  EXPECT_EQ(r.ExtractNamedToStream(&m, "PROFILE.INI"), 1);
  EXPECT_TRUE(Contents(m) == data);
  // Without a handler nobody names the next part: the data end there.
  TBexoUnPack alone;
  // With OnGetNextDisk cleared the next part cannot be reached and extraction raises
  // EUserCanceled.
  alone.OnGetNextDisk = nullptr;
  alone.SetZipName(dir.file("set.002"));
  alone.OpenArchive();
  TMemoryStream n;
  EXPECT_THROW(alone.ExtractNamedToStream(&n, "PROFILE.INI"), EUserCanceled);
}

// ------------------------------------------------------------------ disk

// Disk extraction is a run without memory target; only a subclass (the
// writer) starts one, as this test does.
class DiskReader : public TBexoUnPack {
 public:
  // Opens the archive, extracts whatever FilesList or DoAll select onto disk, releases the archive
  // stream and returns the count.
  int32_t Run() {
    EnsureArchiveOpen();
    const int32_t n = ExtractSelected(*ArchiveStream());
    ReleaseArchiveStream();
    return n;
  }
};

TEST(ArchiveExtractDisk, FilesGoBelowDestDirWithTheirDatesAndNoExecuteBits) {
  TempDir dir;
  ArchiveBuilder b;
  // A read-only attribute, all attribute bits set and a wrong CRC each test one rule of writing
  // files.
  b.Add({.name = "root.txt", .data = BytesOf("root"), .dateTime = 0x5A8C6B21})
      .Add({.name = "a\\b\\deep.txt", .data = BytesOf("deep"), .externalAttributes = 0xFFFFFFFF})
      .Add({.name = "ro.txt", .data = BytesOf("ro"), .externalAttributes = 0x21})
      .Add({.name = "bad.txt", .data = BytesOf("bad"), .crc = 1});
  WriteFile(dir.file("d.zip"), b.Archive());
  DiskReader r;
  r.SetZipName(dir.file("d.zip"));
  r.SetDestDir(dir.file("out"));
  r.RecreateDirs = true;
  r.FilesList = {"*"};
  std::vector<std::string> ended;
  r.OnEndUnZip = [&](TBexoUnPack&, int32_t, const std::string& path) { ended.push_back(path); };
  // Three of four are counted: bad.txt fails its CRC.
  EXPECT_EQ(r.Run(), 3);
  EXPECT_EQ(testing::ReadFile(dir.file("out/root.txt")), BytesOf("root"));
  EXPECT_EQ(testing::ReadFile(dir.file("out/a/b/deep.txt")), BytesOf("deep"));
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("out/a/b/deep.txt").c_str(), &st), 0);
  // External attributes with every bit set still give no execute, set-user-ID or set-group-ID bit.
  EXPECT_EQ(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH | S_ISUID | S_ISGID), 0u);
  ASSERT_EQ(::stat(dir.file("out/ro.txt").c_str(), &st), 0);
  // Attribute 0x21 includes the read-only bit 0x01, so every write bit is cleared.
  EXPECT_EQ(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH), 0u);
  // FileAge gives back the member's DOS date-time, so the stored time reached the file.
  EXPECT_EQ(FileAge(dir.file("out/root.txt")), 0x5A8C6B21);
  // OnEndUnZip gets each full path written, and none for bad.txt.
  EXPECT_EQ(ended, (std::vector<std::string>{dir.file("out/root.txt"), dir.file("out/a/b/deep.txt"),
                                             dir.file("out/ro.txt")}));
  // A file whose CRC does not match is removed again.
  EXPECT_FALSE(std::filesystem::exists(dir.file("out/bad.txt")));
}

// Runs the test's body in `dir` as the current folder, as disk extraction
// with an empty DestDir writes there.
class CurrentFolder {
 public:
  // Changes the process's current folder and puts the saved one back on destruction.
  explicit CurrentFolder(const std::string& dir) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~CurrentFolder() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

// Every regular file below dir, relative to it.
std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> files;
  // Walks dir recursively, keeping regular files only, sorted so comparisons do not depend on
  // traversal order.
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files.push_back(std::filesystem::relative(e.path(), dir).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ArchiveExtractDisk, EveryPathIsCheckedWhereItEndsAndNoneLeavesTheDestination) {
  // A folder name no other run shares, for the cases that would reach the
  // root of the file system.
  const std::string probe = "datamend-probe-" + std::to_string(::getpid());
  struct Case {
    std::string name;  // as stored in the archive
    std::string rootDir;
    bool destDir;  // DestDir set; else the current folder
    bool recreateDirs;
    std::string expected;  // below the destination; empty: refused
  };
  // The trail byte equals the separator; the expected result keeps it inside the folder name.
  const std::string gbkFolder = "\x82\x5C";  // a character whose second byte is "\"
  const Case cases[] = {
      // Two separators after the root: once it is taken off, the folder
      // begins at the root of the file system.
      {"abc\\\\" + probe + "\\x.txt", "abc", false, true, ""},
      {"abc\\\\" + probe + "\\x.txt", "abc", true, true, probe + "/x.txt"},
      {"abc\\C:\\" + probe + "\\x.txt", "abc", false, true, ""},
      {"abc\\C:\\" + probe + "\\x.txt", "abc", true, true, probe + "/x.txt"},
      {"abc\\..\\x.txt", "abc", true, true, ""},
      {"abc\\..\\x.txt", "abc", false, true, ""},
      {"ABC\\sub\\x.txt", "abc", false, true, "sub/x.txt"},
      {"..\\x.txt", "", true, true, ""},
      {"a\\..\\..\\x.txt", "", true, true, ""},
      {"\\x.txt", "", false, true, ""},
      {"\\x.txt", "", true, true, "x.txt"},
      {"C:\\x.txt", "", true, true, "x.txt"},
      {"a:b\\x.txt", "", true, true, "b/x.txt"},
      {"ab:c\\x.txt", "", true, true, ""},
      {"dir\\..", "", true, true, ""},
      {"dir\\..", "", true, false, ""},
      // Without RecreateDirs only the file name counts.
      {"..\\x.txt", "", true, false, "x.txt"},
      {"\\\\" + probe + "\\x.txt", "", false, false, "x.txt"},
      {"fine\\x.txt", "", false, true, "fine/x.txt"},
      {gbkFolder + "\\x.txt", "", true, true, gbkFolder + "/x.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " root '" + c.rootDir + "'" + (c.destDir ? " DestDir" : " no DestDir") +
                 (c.recreateDirs ? " RecreateDirs" : ""));
    TempDir dir;
    ArchiveBuilder b;
    b.Add({.name = c.name, .data = BytesOf("x")});
    const std::string archive = dir.file("evil.zip");
    WriteFile(archive, b.Archive());
    // out is both DestDir and the current folder, so cases with and without DestDir land below
    // "out/".
    std::filesystem::create_directory(dir.file("out"));
    CurrentFolder here(dir.file("out"));
    DiskReader r;
    r.SetZipName(archive);
    if (c.destDir) r.SetDestDir(dir.file("out"));
    r.SetRootDir(c.rootDir);
    r.RecreateDirs = c.recreateDirs;
    r.DoAll = true;
    // Always overwriting and taking every entry leave path checking as the only reason to refuse.
    r.OverwriteMode = TUZOverwriteMode::Always;
    std::vector<TSkipReason> skipped;
    r.OnSkippingFile = [&](TBexoUnPack&, TSkipReason reason, const std::string&, int32_t, bool&) {
      skipped.push_back(reason);
    };
    const int32_t extracted = r.Run();
    // A refused path is reported as srCreateError and leaves only the archive below the folder.
    if (c.expected.empty()) {
      EXPECT_EQ(extracted, 0);
      EXPECT_EQ(skipped, std::vector<TSkipReason>{TSkipReason::srCreateError});
      EXPECT_EQ(FilesBelow(dir.path()), std::vector<std::string>{"evil.zip"});
    } else {
      EXPECT_EQ(extracted, 1);
      EXPECT_EQ(FilesBelow(dir.path()), (std::vector<std::string>{"evil.zip", "out/" + c.expected}));
    }
    // Whatever the case, nothing may appear at the root of the file system.
    EXPECT_FALSE(std::filesystem::exists("/" + probe));
  }
}

TEST(ArchiveExtractDisk, OverwriteModesDecideOverAnExistingFile) {
  TempDir dir;
  ArchiveBuilder b;
  b.Add({.name = "f.txt", .data = BytesOf("new"), .dateTime = 0x5A8C6B21});
  WriteFile(dir.file("o.zip"), b.Archive());
  struct Case {
    const char* name;
    TUZOverwriteMode mode;
    int32_t existingAge;  // DOS date-time of the file in the way
    std::optional<bool> promptAnswer;
    bool replaced;
  };
  // 0x3A8C6B21 differs from the member's time only in the top byte, which lies in the year field,
  // so the existing file is older; an age of 0 leaves the file's time as written.
  const Case cases[] = {
      {"always", TUZOverwriteMode::Always, 0x5A8C6B21, std::nullopt, true},
      {"never", TUZOverwriteMode::Never, 0x3A8C6B21, std::nullopt, false},
      {"if newer, same date", TUZOverwriteMode::ifNewer, 0x5A8C6B21, std::nullopt, false},
      {"if newer, older file", TUZOverwriteMode::ifNewer, 0x3A8C6B21, std::nullopt, true},
      {"if older, older file", TUZOverwriteMode::ifOlder, 0x3A8C6B21, std::nullopt, false},
      {"prompt, yes", TUZOverwriteMode::Prompt, 0, true, true},
      {"prompt, no", TUZOverwriteMode::Prompt, 0, false, false},
  };
  for (const Case& c : cases) {
    const std::string target = dir.file("out/f.txt");
    std::filesystem::create_directories(dir.file("out"));
    WriteFile(target, std::string("old"));
    if (c.existingAge != 0) {
      std::tm t{};
      // Decodes DOS date-time: seconds halved in bits 0-4, minutes 5-10, hours 11-15, day 16-20,
      // month 21-24 from 1, years since 1980 in 25-31, hence the -1 and +80.
      const uint32_t d = static_cast<uint32_t>(c.existingAge);
      t.tm_sec = static_cast<int>((d & 0x1F) * 2);
      t.tm_min = static_cast<int>((d >> 5) & 0x3F);
      t.tm_hour = static_cast<int>((d >> 11) & 0x1F);
      t.tm_mday = static_cast<int>((d >> 16) & 0x1F);
      t.tm_mon = static_cast<int>((d >> 21) & 0x0F) - 1;
      t.tm_year = static_cast<int>((d >> 25) & 0x7F) + 80;
      t.tm_isdst = -1;
      const timespec ts{std::mktime(&t), 0};
      const timespec times[2] = {ts, ts};
      // Access and modification times are both set, in local time as mktime gives them.
      ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
    }
    DiskReader r;
    r.SetZipName(dir.file("o.zip"));
    r.SetDestDir(dir.file("out"));
    r.OverwriteMode = c.mode;
    r.FilesList = {"f.txt"};
    if (c.promptAnswer) {
      r.OnPromptForOverwrite = [&](TBexoUnPack&, bool& overwrite, int32_t, std::string& name) {
        EXPECT_EQ(name, target);
        overwrite = *c.promptAnswer;
      };
    }
    std::vector<TSkipReason> skips;
    r.OnSkippingFile = [&](TBexoUnPack&, TSkipReason why, const std::string&, int32_t, bool&) {
      skips.push_back(why);
    };
    EXPECT_EQ(r.Run(), c.replaced ? 1 : 0) << c.name;
    EXPECT_EQ(testing::ReadFile(target), BytesOf(c.replaced ? "new" : "old")) << c.name;
    // A file kept is reported as srNoOverwrite, and nothing is reported when it is replaced.
    EXPECT_EQ(skips,
              c.replaced ? std::vector<TSkipReason>{} : std::vector<TSkipReason>{TSkipReason::srNoOverwrite})
        << c.name;
  }
  // Prompt without a handler asks through the message box.
  MessageBoxRecorder boxes;
  // OverwriteMode is left at its default here, and with no OnPromptForOverwrite the question goes
  // through the message box, answered Yes.
  boxes.answer = MessageBoxAnswer::Yes;
  DiskReader r;
  r.SetZipName(dir.file("o.zip"));
  r.SetDestDir(dir.file("out"));
  r.FilesList = {"f.txt"};
  EXPECT_EQ(r.Run(), 1);
  EXPECT_EQ(boxes.shown, std::vector<std::string>{"File Exists Alert: Replace existing file f.txt?"});
}

TEST(ArchiveExtractDisk, ReadOnlyFileInTheWayIsReplacedOnlyWhenAllowed) {
  // Root can write read-only files anyway, so the test would prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  ArchiveBuilder b;
  b.Add({.name = "f.txt", .data = BytesOf("new")});
  WriteFile(dir.file("r.zip"), b.Archive());
  for (bool replace : {false, true}) {
    const std::string target = dir.file("out/f.txt");
    std::filesystem::create_directories(dir.file("out"));
    ::chmod(target.c_str(), 0644);
    WriteFile(target, std::string("old"));
    ::chmod(target.c_str(), 0444);
    DiskReader r;
    r.SetZipName(dir.file("r.zip"));
    r.SetDestDir(dir.file("out"));
    r.OverwriteMode = TUZOverwriteMode::Always;
    r.ReplaceReadOnly = replace;
    r.FilesList = {"*"};
    std::vector<TSkipReason> skips;
    r.OnSkippingFile = [&](TBexoUnPack&, TSkipReason why, const std::string&, int32_t, bool&) {
      skips.push_back(why);
    };
    EXPECT_EQ(r.Run(), replace ? 1 : 0);
    EXPECT_EQ(testing::ReadFile(target), BytesOf(replace ? "new" : "old"));
    if (!replace) {
      // Refusing to replace a read-only file is reported as srCreateError.
      EXPECT_EQ(skips, std::vector<TSkipReason>{TSkipReason::srCreateError});
    }
  }
}

}  // namespace
}  // namespace datamend
