#include "pack/file_unpack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "pack/entry_name.h"
#include "pack/file_sink.h"
#include "pack/pack_error.h"
#include "pack/pack_format.h"
#include "test_support.h"

namespace {
namespace fs = std::filesystem;
using pack::PackOsError;
using pack::ShownText;
using pack::TFileUnpack;
using pack_test::Bytes;
using pack_test::NoiseBytes;
using pack_test::RawPack;
using pack_test::TempDir;
using pack_test::ToBytes;

// Runs f and returns the code of the PackOsError it throws, or -1.
template <typename F>
int OsErrorCode(F&& f) {
  try {
    f();
  } catch (const PackOsError& e) {
    return e.code();
  }
  return -1;
}

void OpenBytes(TFileUnpack& reader, const Bytes& bytes) {
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  reader.OpenStream(in);
}

// The process's peak resident size (VmHWM), in KiB; 0 when not known.
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

Bytes ExtractToMemory(TFileUnpack& reader, const std::string& name) {
  pack::VectorSink sink;
  reader.Extract(name, sink);
  return sink.bytes();
}

class FileUnpackTest : public ::testing::Test {
 protected:
  std::string WritePack(const Bytes& bytes, const std::string& name = "test.pack") {
    const std::string path = dir_ / name;
    pack_test::WriteFileBytes(path, bytes);
    return path;
  }
  TempDir dir_;
};

TEST_F(FileUnpackTest, EmptyPackOpensWithNoEntriesAndOnlyCreatesTheTarget) {
  const Bytes empty{0x5A, 0xC4, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  ASSERT_EQ(RawPack().Finish(), empty);
  TFileUnpack reader;
  reader.Open(WritePack(empty));
  EXPECT_TRUE(reader.GetActive());
  EXPECT_EQ(reader.GetFileCount(), 0);
  const std::string target = dir_ / "out/deeper";
  reader.ExtractAll(target);
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(FileUnpackTest, OpensFromFileAndStreamAlike) {
  const Bytes pack = RawPack()
                         .Entry("abc", ToBytes("stored data"))
                         .Entry("dir\\z.txt", ToBytes(std::string(1000, 'z')), true)
                         .Entry("empty", {})
                         .Finish();
  TFileUnpack fromFile;
  fromFile.Open(WritePack(pack));
  TFileUnpack fromStream;
  OpenBytes(fromStream, pack);
  for (TFileUnpack* reader : {&fromFile, &fromStream}) {
    std::vector<std::string> names{"left over"};
    reader->GetFileList(names);
    EXPECT_EQ(names, (std::vector<std::string>{"abc", "dir\\z.txt", "empty"}));
    EXPECT_EQ(ExtractToMemory(*reader, "abc"), ToBytes("stored data"));
    EXPECT_EQ(ExtractToMemory(*reader, "dir\\z.txt"), ToBytes(std::string(1000, 'z')));
    EXPECT_EQ(ExtractToMemory(*reader, "empty"), Bytes{});
  }
}

TEST_F(FileUnpackTest, OpenStreamCopiesFromTheCurrentPosition) {
  const Bytes pack = RawPack().Entry("a", ToBytes("x")).Finish();
  std::string text = "junk" + std::string(pack.begin(), pack.end());
  std::istringstream in(text);
  in.seekg(4);
  TFileUnpack reader;
  reader.OpenStream(in);
  EXPECT_EQ(ExtractToMemory(reader, "a"), ToBytes("x"));
}

TEST_F(FileUnpackTest, CompressedEntriesOfEverySizeInflateExactly) {
  // Sizes around the first inflate buffer and far past it (zeros shrink
  // about a thousandfold, so the buffer must grow many times), in an order
  // where a small entry follows a large one in the shared buffer.
  const Bytes noise = NoiseBytes(300000, 7);
  const std::vector<Bytes> contents = {
      Bytes(4 << 20, 0), ToBytes("tiny"), Bytes(65536, 'k'), Bytes(65537, 'k'), noise, {}, Bytes(1, 0xFF)};
  RawPack raw;
  for (std::size_t i = 0; i < contents.size(); ++i) raw.Entry("e" + std::to_string(i), contents[i], true);
  TFileUnpack reader;
  reader.Open(WritePack(raw.Finish()));
  for (std::size_t i = 0; i < contents.size(); ++i) {
    EXPECT_EQ(ExtractToMemory(reader, "e" + std::to_string(i)), contents[i]) << "entry " << i;
  }
  reader.ExtractAll(dir_ / "out");
  for (std::size_t i = 0; i < contents.size(); ++i) {
    EXPECT_EQ(pack_test::ReadFileBytes(dir_ / ("out/e" + std::to_string(i))), contents[i]) << "entry " << i;
  }
}

TEST_F(FileUnpackTest, BadHeadersGiveCode13BeforeTheChecksum) {
  const Bytes good = RawPack().Entry("a", ToBytes("x")).Finish();
  struct Case {
    const char* what;
    Bytes bytes;
    // When set, the file is grown to this size by a hole after the bytes; a
    // pack that large is tried as a file only.
    std::uint64_t fileSize = 0;
  };
  std::vector<Case> cases;
  for (std::size_t len = 0; len < 8; ++len) {
    cases.push_back({"short", Bytes(good.begin(), good.begin() + static_cast<long>(len))});
  }
  Bytes bad = good;
  bad[0] = 0x5B;
  cases.push_back({"signature byte 0", bad});
  bad = good;
  bad[1] = 0xC5;
  cases.push_back({"signature byte 1", bad});
  bad = good;
  bad[2] = 2;
  cases.push_back({"version 2", bad});
  bad = good;
  bad[3] = 1;
  cases.push_back({"version 257", bad});
  // A wrong version and a wrong checksum: the header check comes first.
  bad = good;
  bad[2] = 2;
  bad[8] ^= 0xFF;
  cases.push_back({"version and checksum", bad});
  // A size no pack can have, refused before the 4 GiB of zeros are read: cut
  // to 32 bits it would be the valid pack in front.
  cases.push_back({"4 GiB past a valid pack", good, (std::uint64_t{1} << 32) + good.size()});

  // Through a file as through a stream: an empty file is a pack too short.
  for (const Case& c : cases) {
    std::vector<TFileUnpack*> readers;
    TFileUnpack fromStream;
    if (c.fileSize == 0) {
      EXPECT_EQ(OsErrorCode([&] { OpenBytes(fromStream, c.bytes); }), pack::ERROR_INVALID_DATA) << c.what;
      readers.push_back(&fromStream);
    }
    TFileUnpack fromFile;
    const std::string path = WritePack(c.bytes);
    if (c.fileSize != 0) fs::resize_file(path, c.fileSize);
    EXPECT_EQ(OsErrorCode([&] { fromFile.Open(path); }), pack::ERROR_INVALID_DATA) << c.what;
    readers.push_back(&fromFile);
    for (TFileUnpack* reader : readers) {
      EXPECT_TRUE(reader->GetActive()) << c.what;
      EXPECT_EQ(reader->GetFileCount(), 0) << c.what;
    }
  }
}

TEST_F(FileUnpackTest, AnyChangedBodyByteGivesCode23) {
  const Bytes good =
      RawPack().Entry("name", ToBytes("data"), false).Entry("b", ToBytes("bbbb"), true).Finish();
  for (std::size_t i = 8; i < good.size(); ++i) {
    Bytes bad = good;
    bad[i] ^= 0x40;
    TFileUnpack reader;
    EXPECT_EQ(OsErrorCode([&] { OpenBytes(reader, bad); }), pack::ERROR_CRC) << "offset " << i;
    EXPECT_EQ(reader.GetFileCount(), 0);
  }
  Bytes badSum = good;
  badSum[4] ^= 1;
  TFileUnpack reader;
  EXPECT_EQ(OsErrorCode([&] { OpenBytes(reader, badSum); }), pack::ERROR_CRC);
}

TEST_F(FileUnpackTest, EntriesThatDoNotFillTheBodyAreRefusedWithCode13) {
  const Bytes valid = RawPack().Entry("ok", ToBytes("fine")).Finish();
  const Bytes validBody(valid.begin() + 8, valid.end());
  struct Case {
    const char* what;
    Bytes body;  // appended after one valid entry
  };
  const Case cases[] = {
      {"one stray byte", {0x00}},
      {"size word cut off", {0x09, 0x00, 0x00}},
      {"no name length byte", {0x09, 0x00, 0x00, 0x00}},
      {"zero length", {0x00, 0x00, 0x00, 0x00, 0x00}},
      {"zero length, compressed flag", {0x00, 0x00, 0x00, 0x80, 0x00}},
      {"length below 5 + L", {0x06, 0x00, 0x00, 0x00, 0x02, 'a', 'b'}},
      {"length past the end", {0x20, 0x00, 0x00, 0x00, 0x01, 'a', 'x'}},
      {"largest length", {0xFF, 0xFF, 0xFF, 0x7F, 0x00}},
      {"name past the end", {0x0A, 0x00, 0x00, 0x00, 0xFF, 'a'}},
      // Five bytes an entry would let a pack hold more entries than bytes
      // of names and offsets the reader can index cheaply.
      {"no name", {0x06, 0x00, 0x00, 0x00, 0x00, 'x'}},
      {"no name and no data", {0x05, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    TFileUnpack reader;
    EXPECT_EQ(OsErrorCode([&] { OpenBytes(reader, RawPack().Append(validBody).Append(c.body).Finish()); }),
              pack::ERROR_INVALID_DATA)
        << c.what;
    // No half index is kept.
    EXPECT_EQ(reader.GetFileCount(), 0) << c.what;
    EXPECT_TRUE(reader.GetActive()) << c.what;
  }
}

TEST_F(FileUnpackTest, OpenFailuresCarryTheSystemCodeAndLeaveTheReaderInactive) {
  struct Case {
    std::string path;
    int code;
  };
  const Case cases[] = {
      {dir_ / "missing.pack", ENOENT},
      {dir_ / "missing/x.pack", ENOENT},
      {dir_.path().string(), EISDIR},
  };
  const std::size_t fdsBefore = pack_test::OpenFdCount();
  for (const Case& c : cases) {
    TFileUnpack reader;
    EXPECT_EQ(OsErrorCode([&] { reader.Open(c.path); }), c.code) << c.path;
    EXPECT_EQ(errno, c.code);
    EXPECT_FALSE(reader.GetActive());
  }
  EXPECT_EQ(pack_test::OpenFdCount(), fdsBefore);
}

// The reader's own codes share their numbers with unrelated system errors
// (2 ENOENT, 13 EACCES, 22 EINVAL, 23 ENFILE): the user reads what went wrong
// in the pack, while a failure of the system keeps the system's own words.
TEST_F(FileUnpackTest, ErrorMessageNamesTheCodeAndWhatWentWrong) {
  const std::string good = WritePack(RawPack().Entry("a", ToBytes("A")).Finish());
  struct Case {
    const char* what;
    std::function<void(TFileUnpack&)> fail;
    int code;
    std::string description;
  };
  const Case cases[] = {
      {"no entry of the name",
       [&](TFileUnpack& r) {
         r.Open(good);
         ExtractToMemory(r, "b");
       },
       2, "The entry was not found in the pack."},
      {"bad signature", [](TFileUnpack& r) { OpenBytes(r, ToBytes("not a pack")); }, 13,
       "The data is invalid."},
      {"second open",
       [&](TFileUnpack& r) {
         r.Open(good);
         r.Open(good);
       },
       22, "The command is not recognised."},
      {"checksum mismatch",
       [](TFileUnpack& r) {
         OpenBytes(r, {0x5A, 0xC4, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00});
       },
       23, "Data error (checksum mismatch)."},
      {"no such pack file", [&](TFileUnpack& r) { r.Open(dir_ / "missing.pack"); }, ENOENT,
       std::strerror(ENOENT)},
      {"a folder for a pack", [&](TFileUnpack& r) { r.Open(dir_.path().string()); }, EISDIR,
       std::strerror(EISDIR)},
  };
  for (const Case& c : cases) {
    TFileUnpack reader;
    try {
      c.fail(reader);
      ADD_FAILURE() << "no error: " << c.what;
    } catch (const PackOsError& e) {
      EXPECT_EQ(e.code(), c.code) << c.what;
      EXPECT_EQ(std::string(e.what()),
                "System Error.  Code: " + std::to_string(c.code) + ".\n" + c.description)
          << c.what;
    }
  }
}

TEST_F(FileUnpackTest, SecondOpenIsRefusedWithCode22AndTheFirstStaysUsable) {
  const std::string first = WritePack(RawPack().Entry("first", ToBytes("1")).Finish(), "1.pack");
  const std::string second = WritePack(RawPack().Entry("second", ToBytes("2")).Finish(), "2.pack");
  TFileUnpack reader;
  reader.Open(first);
  EXPECT_EQ(OsErrorCode([&] { reader.Open(second); }), pack::ERROR_BAD_COMMAND);
  std::istringstream stream(std::string(2, 'x'));
  EXPECT_EQ(OsErrorCode([&] { reader.OpenStream(stream); }), pack::ERROR_BAD_COMMAND);
  EXPECT_EQ(ExtractToMemory(reader, "first"), ToBytes("1"));

  // Also after a failed header check: the reader is active until Close.
  TFileUnpack broken;
  EXPECT_EQ(OsErrorCode([&] { OpenBytes(broken, ToBytes("not a pack")); }), pack::ERROR_INVALID_DATA);
  EXPECT_EQ(OsErrorCode([&] { broken.Open(first); }), pack::ERROR_BAD_COMMAND);
  broken.Close();
  EXPECT_FALSE(broken.GetActive());
  broken.Open(second);
  EXPECT_EQ(ExtractToMemory(broken, "second"), ToBytes("2"));
}

TEST_F(FileUnpackTest, CloseReleasesThePackAndAllowsAnotherOpen) {
  const std::string path = WritePack(RawPack().Entry("a", ToBytes("A")).Finish());
  const std::size_t fdsBefore = pack_test::OpenFdCount();
  TFileUnpack reader;
  reader.Open(path);
  EXPECT_EQ(pack_test::OpenFdCount(), fdsBefore + 1);
  reader.Close();
  EXPECT_EQ(pack_test::OpenFdCount(), fdsBefore);
  EXPECT_FALSE(reader.GetActive());
  EXPECT_EQ(reader.GetFileCount(), 0);
  reader.Close();  // a second Close changes nothing
  OpenBytes(reader, RawPack().Entry("b", ToBytes("B")).Finish());
  EXPECT_FALSE(reader.FileExists("a"));
  EXPECT_EQ(ExtractToMemory(reader, "B"), ToBytes("B"));
}

TEST_F(FileUnpackTest, LookupIgnoresAsciiCaseAndTheFirstEntryWins) {
  TFileUnpack reader;
  OpenBytes(reader, RawPack()
                        .Entry("Dir\\Page.HTML", ToBytes("first"))
                        .Entry("dir\\page.html", ToBytes("second"), true)
                        .Entry("É.txt", ToBytes("upper"))
                        .Finish());
  struct Case {
    const char* name;
    bool exists;
    const char* data;
  };
  const Case cases[] = {
      {"dir\\page.html", true, "first"},
      {"DIR\\PAGE.HTML", true, "first"},
      {"Dir\\Page.HTML", true, "first"},
      {"É.txt", true, "upper"},
      {"é.txt", false, ""},
      {"", false, ""},
      {"dir/page.html", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reader.FileExists(c.name), c.exists) << c.name;
    if (c.exists) {
      EXPECT_EQ(ExtractToMemory(reader, c.name), ToBytes(c.data)) << c.name;
    }
  }
}

// Names that come back many times, interleaved: every lookup and every
// file of ExtractAll finds the first entry of the name, in pack order.
TEST_F(FileUnpackTest, RepeatedNamesFindTheirFirstEntryEverywhere) {
  constexpr int kRounds = 500;
  const std::string names[] = {"a.txt", "B.TXT", "dir\\c.txt"};
  RawPack raw;
  for (int round = 0; round < kRounds; ++round) {
    for (const std::string& name : names)
      raw.Entry(round % 2 == 0 ? name : "x" + name, ToBytes(name + std::to_string(round)));
  }
  TFileUnpack reader;
  OpenBytes(reader, raw.Finish());
  EXPECT_EQ(reader.GetFileCount(), kRounds * 3);
  std::vector<std::string> list;
  reader.GetFileList(list);
  ASSERT_EQ(list.size(), static_cast<std::size_t>(kRounds * 3));
  EXPECT_EQ(list[4], "xB.TXT");
  const std::string target = dir_ / "out";
  reader.ExtractAll(target);
  for (const std::string& name : names) {
    EXPECT_EQ(ExtractToMemory(reader, name), ToBytes(name + "0")) << name;
    const std::string path = target + "/" + pack::EntryNameToRelativePath(name);
    EXPECT_EQ(pack_test::ReadFileBytes(path), ToBytes(name + "0")) << name;
    EXPECT_EQ(pack_test::ReadFileBytes(target + "/" + pack::EntryNameToRelativePath("x" + name)),
              ToBytes(name + "1"))
        << name;
  }
}

TEST_F(FileUnpackTest, ExtractOfAMissingNameGivesCode2WithoutWritingOrCallingTheEvent) {
  TFileUnpack reader;
  OpenBytes(reader, RawPack().Entry("a", ToBytes("A")).Finish());
  std::vector<std::string> seen;
  reader.SetOnProcessFile([&](const std::string& name) { seen.push_back(name); });
  pack::VectorSink sink;
  EXPECT_EQ(OsErrorCode([&] { reader.Extract("b", sink); }), pack::ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(sink.bytes().empty());
  EXPECT_TRUE(seen.empty());
  reader.Extract("A", sink);
  EXPECT_EQ(seen, std::vector<std::string>{"a"});  // the entry's own name, not the one asked for
  EXPECT_TRUE(reader.GetOnProcessFile());
}

TEST_F(FileUnpackTest, ExtractAllReplacesFilesCreatesFoldersAndReportsEachEntry) {
  TFileUnpack reader;
  OpenBytes(reader, RawPack()
                        .Entry("index.html", ToBytes("<p>"))
                        .Entry("a\\b\\c.txt", ToBytes(std::string(5000, 'c')), true)
                        .Entry("A\\B\\C.TXT", ToBytes("second"))
                        .Finish());
  const std::string target = dir_ / "out";  // no trailing separator
  pack_test::WriteFileBytes(target + "/index.html", ToBytes("an older and longer file"));
  std::vector<std::string> seen;
  reader.SetOnProcessFile([&](const std::string& name) { seen.push_back(name); });
  reader.ExtractAll(target);

  EXPECT_EQ(pack_test::ReadFileBytes(target + "/index.html"), ToBytes("<p>"));
  EXPECT_EQ(pack_test::ReadFileBytes(target + "/a/b/c.txt"), ToBytes(std::string(5000, 'c')));
  // A name that differs only in case is the same name: written once, by
  // its first entry, even on this case-sensitive system.
  EXPECT_FALSE(fs::exists(target + "/A"));
  EXPECT_EQ(seen, (std::vector<std::string>{"index.html", "a\\b\\c.txt"}));
}

// A pack that repeats a large entry's name, in any case, a few bytes for
// each repeat: unpacking writes the entry once, not once for each repeat.
TEST_F(FileUnpackTest, APackThatRepeatsANameWritesItOnce) {
  constexpr int kRepeats = 20000;
  RawPack raw;
  raw.Entry("big.bin", ToBytes(std::string(std::size_t{1} << 20, 'Z')), true);
  for (int i = 0; i < kRepeats; ++i) raw.Entry(i % 2 == 0 ? "big.bin" : "BIG.bin", {});
  TFileUnpack reader;
  OpenBytes(reader, raw.Finish());
  int written = 0;
  reader.SetOnProcessFile([&](const std::string&) { ++written; });
  const std::string target = dir_ / "out";
  reader.ExtractAll(target);
  EXPECT_EQ(written, 1);
  EXPECT_EQ(pack_test::ReadFileBytes(target + "/big.bin"), ToBytes(std::string(std::size_t{1} << 20, 'Z')));
  EXPECT_FALSE(fs::exists(target + "/BIG.bin"));
}

TEST_F(FileUnpackTest, UnsafeNamesRefuseThePackBeforeAnythingIsWritten) {
  const char* names[] = {"..\\evil.txt", "a\\..\\..\\evil.txt", "\\evil.txt", "/tmp/evil.txt", "C:\\evil.txt",
                         "ok/../../evil.txt",
                         // Names that would steer the terminal that shows them, or forge a line.
                         "\x1B]0;pwned\x07\x1B[2J\\", "evil\n.txt", "evil\r.txt", "evil\x1B.txt",
                         "evil\xC2\x9B.txt",
                         // Marks that reorder what is shown.
                         "evil\xE2\x80\x8Ftxt.exe", "evil\xE2\x80\x8E.txt", "evil\xD8\x9C.txt"};
  for (const char* name : names) {
    TFileUnpack reader;
    OpenBytes(reader, RawPack().Entry("first.txt", ToBytes("1")).Entry(name, ToBytes("evil")).Finish());
    const std::string target = dir_ / "sub/target";
    EXPECT_EQ(OsErrorCode([&] { reader.ExtractAll(target); }), pack::ERROR_INVALID_DATA) << ShownText(name);
    EXPECT_FALSE(fs::exists(dir_ / "sub")) << ShownText(name);
    EXPECT_FALSE(fs::exists(dir_ / "evil.txt")) << ShownText(name);
  }
}

// A path in a message shows its control characters escaped: the message
// goes to a terminal or a log, where they would set the title, clear the
// screen or forge a line.
TEST_F(FileUnpackTest, MessagesShowControlCharactersEscaped) {
  const std::string blocker = dir_ / "blocker\x1B]0;pwned\x07\x1B[2J\n";
  pack_test::WriteFileBytes(blocker, ToBytes("a file, not a folder"));
  TFileUnpack reader;
  OpenBytes(reader, RawPack().Entry("page.html", ToBytes("<p>")).Finish());
  for (const std::string& target : {blocker + "/sub", blocker}) {
    try {
      reader.ExtractAll(target);
      ADD_FAILURE() << "unpacked below a file";
    } catch (const pack::PackFileError& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("blocker\\x1B]0;pwned\\x07\\x1B[2J\\x0A"), std::string::npos)
          << ShownText(message);
      EXPECT_TRUE(std::none_of(message.begin(), message.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
      })) << ShownText(message);
    }
  }
}

// The index costs a few bytes an entry, whatever the names: a pack of two
// million entries with one-letter names and no data (6 bytes each) once
// took 25 bytes of memory for every byte of the pack.
TEST_F(FileUnpackTest, IndexOfManyTinyEntriesCostsAFewBytesPerPackByte) {
  constexpr std::size_t kEntries = 2'000'000;
  // The most the reader may add to the peak, per pack byte.
  constexpr std::size_t kMostBytesPerPackByte = 4;
  std::string packPath;
  {
    RawPack raw;
    for (std::size_t i = 0; i < kEntries; ++i) raw.Entry(std::string(1, static_cast<char>('a' + i % 26)), {});
    raw.Entry("last.html", ToBytes("<p>last</p>"));
    packPath = WritePack(raw.Finish());
  }
  const std::uint64_t packSize = fs::file_size(packPath);
  // The peak so far is forgotten: from here it is the reader's.
  std::ofstream resetPeak("/proc/self/clear_refs");
  if (!(resetPeak << "5" << std::flush)) GTEST_SKIP() << "the peak cannot be reset here";
  const long before = PeakResidentKiB();
  {
    TFileUnpack reader;
    reader.Open(packPath);
    EXPECT_EQ(reader.GetFileCount(), static_cast<int>(kEntries + 1));
    EXPECT_TRUE(reader.FileExists("Z"));
    EXPECT_EQ(ExtractToMemory(reader, "LAST.html"), ToBytes("<p>last</p>"));
    EXPECT_FALSE(reader.FileExists("missing"));
  }
  const long grown = (PeakResidentKiB() - before) * 1024;
  std::printf("pack of %zu bytes: the peak grew by %ld bytes (%.2f per pack byte; at most %zu)\n",
              static_cast<std::size_t>(packSize), grown, static_cast<double>(grown) / packSize,
              kMostBytesPerPackByte);
#if !defined(__SANITIZE_ADDRESS__)
  // (An address-sanitized build keeps freed memory aside and pads every block.)
  EXPECT_LE(static_cast<std::uint64_t>(grown), kMostBytesPerPackByte * packSize);
#endif
}

TEST_F(FileUnpackTest, BrokenCompressedEntryEndsExtractAllAndKeepsWhatWasWritten) {
  Bytes notZlib = ToBytes("this is not a zlib stream");
  Bytes cutOff = RawPack().Entry("x", ToBytes(std::string(4000, 'q')), true).Finish();
  cutOff = Bytes(cutOff.begin() + 8 + 6, cutOff.end() - 10);  // stored data, end cut off
  const Bytes bodies[] = {notZlib, cutOff, {}};
  for (const Bytes& body : bodies) {
    Bytes entry(6 + body.size());
    pack::WriteLe32(entry.data(), static_cast<std::uint32_t>((6 + body.size()) | 0x80000000u));
    entry[4] = 1;
    entry[5] = 'b' ^ 1;
    std::copy(body.begin(), body.end(), entry.begin() + 6);
    TFileUnpack reader;
    OpenBytes(reader,
              RawPack().Entry("a", ToBytes("kept")).Append(entry).Entry("c", ToBytes("never")).Finish());
    const std::string target = dir_ / "broken";
    fs::remove_all(target);
    EXPECT_THROW(reader.ExtractAll(target), pack::PackInflateError);
    EXPECT_EQ(pack_test::ReadFileBytes(target + "/a"), ToBytes("kept"));
    EXPECT_TRUE(fs::exists(target + "/b"));
    EXPECT_EQ(fs::file_size(target + "/b"), 0u);
    EXPECT_FALSE(fs::exists(target + "/c"));
  }
}

// Another process cutting the pack short or rewriting it while it is being
// unpacked (an updater at work): no byte that is gone is ever touched, the
// pack fails like a damaged one, and what was written before stays.
TEST_F(FileUnpackTest, PackChangedWhileItUnpacksFailsWithCode13) {
  const Bytes noise = NoiseBytes(600000, 99);  // more than two read blocks, stored or compressed
  const Bytes pack = RawPack()
                         .Entry("first", ToBytes("written before"))
                         .Entry("stored", noise)
                         .Entry("zipped", noise, true)
                         .Finish();
  constexpr std::size_t kStoredData = 8 + (5 + 5 + 14) + 5 + 6;
  constexpr std::size_t kZippedData = kStoredData + 600000 + 5 + 6;
  Bytes rewritten = pack;
  for (std::size_t i = 8; i < rewritten.size(); ++i) rewritten[i] ^= 0x5A;
  struct Case {
    const char* what;
    const char* when;  // the entry about to be written when the pack changes
    std::function<void(const std::string& path)> change;
    std::vector<std::string> whole;  // entries written before, intact
  };
  const Case cases[] = {
      {"cut to 4 KB", "stored", [](const std::string& p) { fs::resize_file(p, 4096); }, {"first"}},
      {"cut inside a stored entry",
       "stored",
       [](const std::string& p) { fs::resize_file(p, kStoredData + 300000); },
       {"first"}},
      {"cut inside a compressed entry",
       "zipped",
       [](const std::string& p) { fs::resize_file(p, kZippedData + 300000); },
       {"first", "stored"}},
      {"rewritten in place",
       "stored",
       [&](const std::string& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.write(reinterpret_cast<const char*>(rewritten.data()),
                 static_cast<std::streamsize>(rewritten.size()));
       },
       {"first"}},
      {"emptied and written again at its old length",
       "zipped",
       [&](const std::string& p) { pack_test::WriteFileBytes(p, rewritten); },
       {"first", "stored"}},
  };
  const std::map<std::string, Bytes> contents = {{"first", ToBytes("written before")}, {"stored", noise}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = WritePack(pack);
    // Made a while ago, as the packs the host is handed are, so that a
    // rewrite gives the file another modification time.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    TFileUnpack reader;
    reader.Open(path);
    reader.SetOnProcessFile([&](const std::string& name) {
      // Through a descriptor of its own, as another process would.
      if (name == c.when) std::thread([&] { c.change(path); }).join();
    });
    const std::string target = dir_ / "out";
    fs::remove_all(target);
    EXPECT_EQ(OsErrorCode([&] { reader.ExtractAll(target); }), pack::ERROR_INVALID_DATA);
    for (const std::string& name : c.whole)
      EXPECT_EQ(pack_test::ReadFileBytes(target + "/" + name), contents.at(name));
    EXPECT_EQ(fs::file_size(target + "/" + c.when), 0u);  // the entry being written is left empty
    EXPECT_EQ(fs::exists(target + "/zipped"), std::string(c.when) == "zipped");
  }
}

TEST_F(FileUnpackTest, TargetThatCannotBeCreatedEndsExtractAll) {
  TFileUnpack reader;
  OpenBytes(reader, RawPack().Entry("a", ToBytes("A")).Entry("b\\c", ToBytes("C")).Finish());
  const std::string target = dir_ / "out";
  pack_test::WriteFileBytes(target + "/b", ToBytes("a file where a folder must go"));
  EXPECT_THROW(reader.ExtractAll(target), pack::PackFileError);
  EXPECT_EQ(pack_test::ReadFileBytes(target + "/a"), ToBytes("A"));

  // A folder where the file must go.
  TFileUnpack second;
  OpenBytes(second, RawPack().Entry("d", ToBytes("D")).Finish());
  fs::create_directories(target + "/d");
  EXPECT_THROW(second.ExtractAll(target), pack::PackFileError);
}

TEST_F(FileUnpackTest, WriteFailureIsReportedNotSwallowed) {
  TFileUnpack reader;
  OpenBytes(
      reader,
      RawPack().Entry("stored", Bytes(100000, 0x11)).Entry("zipped", Bytes(100000, 0x22), true).Finish());
  for (const char* name : {"stored", "zipped"}) {
    pack::FileSink full("/dev/full");
    try {
      reader.Extract(name, full);
      full.Close();
      FAIL() << "write to a full device succeeded for " << name;
    } catch (const pack::PackFileError& e) {
      EXPECT_NE(std::string(e.what()).find("Cannot write file \"/dev/full\""), std::string::npos);
    }
  }
}

TEST_F(FileUnpackTest, InvalidUtf8NamesAreHandedOutAsValidText) {
  TFileUnpack reader;
  OpenBytes(reader, RawPack().Entry("bad\xFF.txt", ToBytes("x")).Finish());
  std::vector<std::string> names;
  reader.GetFileList(names);
  EXPECT_EQ(names, std::vector<std::string>{"bad\xEF\xBF\xBD.txt"});
  EXPECT_EQ(ExtractToMemory(reader, names[0]), ToBytes("x"));
}

// A link planted below the target folder (by someone who could write
// there) never sends an entry elsewhere: a linked folder refuses the entry,
// a link where a file goes is replaced by the file.
TEST_F(FileUnpackTest, LinksBelowTheTargetAreNeverFollowed) {
  struct Case {
    const char* what;
    const char* link;   // below the target, pointing to the outside folder
    const char* entry;  // the entry's name
    bool refused;
  };
  const Case cases[] = {
      {"a linked folder on the way", "pages", "pages\\index.html", true},
      {"a linked folder deeper down", "a/b", "a\\b\\index.html", true},
      {"a link where the file goes", "index.html", "index.html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = dir_.path() / "target";
    const fs::path outside = dir_.path() / "outside";
    fs::remove_all(target);
    fs::remove_all(outside);
    fs::create_directories(outside);
    pack_test::WriteFileBytes(outside / "index.html", ToBytes("the victim's own"));
    fs::create_directories((target / c.link).parent_path());
    fs::create_symlink(fs::path(c.link) == "index.html" ? outside / "index.html" : outside, target / c.link);

    TFileUnpack reader;
    OpenBytes(reader, RawPack().Entry(c.entry, ToBytes("from the pack")).Finish());
    if (c.refused) {
      EXPECT_THROW(reader.ExtractAll(target.string()), pack::PackFileError);
    } else {
      reader.ExtractAll(target.string());
      EXPECT_FALSE(fs::is_symlink(target / c.link));
      EXPECT_EQ(pack_test::ReadFileBytes(target / c.link), ToBytes("from the pack"));
    }
    EXPECT_EQ(pack_test::ReadFileBytes(outside / "index.html"), ToBytes("the victim's own"));
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator{}), 1);
  }
}

// A compressed entry reaches its sink in bounded blocks, however far it
// inflates.
TEST_F(FileUnpackTest, CompressedEntryIsInflatedInBoundedBlocks) {
  constexpr std::size_t kInflated = 16u << 20;
  class CountingSink final : public pack::ByteSink {
   public:
    void Write(std::span<const std::uint8_t> bytes) override {
      total += bytes.size();
      largest = std::max(largest, bytes.size());
    }
    std::size_t total = 0;
    std::size_t largest = 0;
  };
  TFileUnpack reader;
  OpenBytes(reader, RawPack().Entry("zeros", Bytes(kInflated, 0), true).Finish());
  CountingSink sink;
  reader.Extract("zeros", sink);
  EXPECT_EQ(sink.total, kInflated);
  EXPECT_LE(sink.largest, 256u * 1024u);
}

}  // namespace
