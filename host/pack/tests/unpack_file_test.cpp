/*
 * Exercises UnpackFile end to end: each test writes SampleTree under a temporary src folder,
 * builds a pack from it with the writer from pack_builder.h under a chosen compression policy,
 * unpacks it and compares every file byte for byte. Further tests fix the console echo and its
 * escaping of control characters, the replacement of existing files, and how failures surface: as
 * exceptions, with the pack's descriptor released and, for a damaged pack, no target folder made.
 */
#include "pack/unpack_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "pack/file_unpack.h"
#include "pack/pack_error.h"
#include "pack/pack_format.h"
#include "pack_builder.h"
#include "test_support.h"

namespace {
namespace fs = std::filesystem;
using pack_test::Bytes;
using pack_test::NoiseBytes;
using pack_test::TempDir;
using pack_test::ToBytes;

// A folder with Chinese names, nested folders, empty files and data that
// do and do not compress.
std::map<std::string, Bytes> SampleTree() {
  // The noise does not shrink under zlib while the 4000 repeated 'x' do, so the tree holds both
  // kinds of data.
  const Bytes noise = NoiseBytes(20000, 12345);
  return {
      {"index.html", ToBytes("<html><body>首页</body></html>")},
      {"页面/首页.html", ToBytes(std::string(4000, 'x'))},
      {"页面/图片/图.png", noise},
      {"a/b/c/d/deep.txt", ToBytes("deep")},
      {"empty.txt", {}},
      {"空/空文件", {}},
      {"Mixed Case.JS", ToBytes("var a = 1;\n")},
  };
}

class UnpackFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [name, bytes] : SampleTree()) pack_test::WriteFileBytes(dir_ / ("src/" + name), bytes);
  }
  std::string BuildPack(const std::function<bool(const std::string&)>& compress) {
    const std::string packPath = dir_ / "site.pack";
    pack_writer::WritePack(packPath, pack_writer::CollectFolder(dir_ / "src", compress));
    return packPath;
  }
  void ExpectTreeAt(const std::string& target) {
    std::size_t files = 0;
    // Only regular files are counted, so empty folders neither help nor hurt; the count catches
    // extra files that the comparison loop below would miss.
    for (const auto& item : fs::recursive_directory_iterator(target)) files += item.is_regular_file();
    EXPECT_EQ(files, SampleTree().size());
    for (const auto& [name, bytes] : SampleTree()) {
      EXPECT_EQ(pack_test::ReadFileBytes(target + "/" + name), bytes) << name;
    }
  }
  TempDir dir_;
};

TEST_F(UnpackFileTest, FolderRoundTripsThroughWriterAndReader) {
  const std::function<bool(const std::string&)> policies[] = {
      [](const std::string&) { return false; },
      [](const std::string&) { return true; },
      [](const std::string& name) { return !name.ends_with(".png"); },
  };
  for (const auto& compress : policies) {
    const std::string packPath = BuildPack(compress);
    const std::string target = dir_ / "out";
    // Each policy unpacks into a fresh folder, so files left by the previous round cannot stand in
    // for missing ones.
    fs::remove_all(target);
    UnpackFile(packPath, target);
    ExpectTreeAt(target);

    // Entries carry "\" between folders and the compression asked for.
    pack::TFileUnpack reader;
    reader.Open(packPath);
    std::vector<std::string> names;
    reader.GetFileList(names);
    EXPECT_NE(std::find(names.begin(), names.end(), "页面\\图片\\图.png"), names.end());
    const Bytes raw = pack_test::ReadFileBytes(packPath);
    // Walks the raw entries from just past the header, taking each entry's length from the low
    // bits of its word; this relies on entries lying in the file in the order GetFileList reports,
    // and ending exactly at the file size shows nothing trails the last entry.
    std::size_t pos = pack::kHeaderSize;
    for (const std::string& name : names) {
      const std::uint32_t word = pack::ReadLe32(raw.data() + pos);
      EXPECT_EQ((word & pack::kZipFlag) != 0, compress(name)) << name;
      pos += word & pack::kEntryLengthMask;
    }
    EXPECT_EQ(pos, raw.size());
  }
}

TEST_F(UnpackFileTest, ExistingFilesAreReplacedAndTrailingSeparatorIsOptional) {
  const std::string packPath = BuildPack([](const std::string&) { return true; });
  for (const std::string& target : {std::string(dir_ / "plain"), std::string(dir_ / "slash") + "/"}) {
    // The stale index.html is 100000 bytes, far longer than the new one, so a match afterwards
    // shows the file was truncated and not merely overwritten from the start.
    pack_test::WriteFileBytes(target + "/index.html", Bytes(100000, 'o'));
    pack_test::WriteFileBytes(target + "/empty.txt", ToBytes("not empty yet"));
    UnpackFile(packPath, target);
    ExpectTreeAt(target);
  }
}

TEST_F(UnpackFileTest, ConsoleEchoListsPackTargetCountAndEntries) {
  const std::string srcDir = dir_ / "small";
  pack_test::WriteFileBytes(srcDir + "/a.txt", ToBytes("a"));
  pack_test::WriteFileBytes(srcDir + "/d/b.txt", ToBytes("b"));
  const std::string packPath = dir_ / "small.pack";
  pack_writer::WritePack(packPath,
                         pack_writer::CollectFolder(srcDir, [](const std::string&) { return true; }));
  std::ostringstream console;
  const std::string target = dir_ / "echo";
  pack::UnpackFile(packPath, target, &console);
  // Entry names appear with the stored "\" separator, each indented by four spaces.
  EXPECT_EQ(console.str(), "Extract - " + packPath + "\nto      - " + target +
                               "\nFile Count : 2\n    a.txt\n    d\\b.txt\nExtract done.\n");
}

// A pack path or target folder with control characters in it shows them
// escaped on the console, as it shows an entry's name.
TEST_F(UnpackFileTest, ConsoleEchoShowsControlCharactersEscaped) {
  const std::string srcDir = dir_ / "small";
  pack_test::WriteFileBytes(srcDir + "/a.txt", ToBytes("a"));
  const std::string packPath = dir_ / "small\x1B[2J.pack";
  pack_writer::WritePack(packPath,
                         pack_writer::CollectFolder(srcDir, [](const std::string&) { return true; }));
  std::ostringstream console;
  const std::string target = dir_ / "echo\nExtract done.";
  pack::UnpackFile(packPath, target, &console);
  // ESC shows as \x1B and the newline as \x0A, so a target name cannot print an "Extract done."
  // line of its own.
  EXPECT_EQ(console.str(), "Extract - " + (dir_ / "small\\x1B[2J.pack") + "\nto      - " +
                               (dir_ / "echo\\x0AExtract done.") +
                               "\nFile Count : 1\n    a.txt\nExtract done.\n");
}

TEST_F(UnpackFileTest, ErrorsReachTheCallerAndThePackIsReleased) {
  const std::string packPath = BuildPack([](const std::string&) { return true; });
  Bytes raw = pack_test::ReadFileBytes(packPath);
  // Flipping one bit of the last byte changes the body checksum while leaving the file its full
  // length.
  raw.back() ^= 0x01;
  pack_test::WriteFileBytes(packPath, raw);
  const std::size_t fdsBefore = pack_test::OpenFdCount();
  try {
    UnpackFile(packPath, dir_ / "out");
    FAIL() << "a damaged pack was unpacked";
  } catch (const std::exception& e) {
    // rfind at position 0 is a starts-with test; only the message's first line is fixed.
    EXPECT_EQ(std::string(e.what()).rfind("System Error.  Code: 23.\n", 0), 0u) << e.what();
  }
  EXPECT_EQ(pack_test::OpenFdCount(), fdsBefore);
  EXPECT_FALSE(fs::exists(dir_ / "out"));

  EXPECT_THROW(UnpackFile(dir_ / "missing.pack", dir_ / "out"), pack::PackOsError);
  EXPECT_EQ(pack_test::OpenFdCount(), fdsBefore);
}

// Bytes that are not UTF-8 come out as U+FFFD, three bytes each, so a
// stored folder name within the 255-byte limit can still be too long for
// the file system: that is a pack error like any other, not a crash.
TEST_F(UnpackFileTest, FolderNameTooLongForTheFileSystemIsAPackError) {
  const std::string packPath = dir_ / "long.pack";
  // The 200 0xFF bytes keep the stored name at 207 bytes, under 255, yet come out as a 600-byte
  // folder name.
  pack_writer::WritePack(packPath, {{dir_ / "src/empty.txt", std::string(200, '\xFF') + "\\x.txt", false}});
  EXPECT_THROW(UnpackFile(packPath, dir_ / "out"), pack::PackError);
}

}  // namespace
