// The pack_writer program, run as a user runs it, read back by the reader.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pack/file_unpack.h"
#include "pack/pack_format.h"
#include "test_support.h"

namespace {
namespace fs = std::filesystem;
using pack_test::Bytes;
using pack_test::TempDir;
using pack_test::ToBytes;

int RunWriter(const std::string& args) {
  // Runs the built writer through the shell with its output discarded. Returns the exit code, or
  // -1 when the process did not exit normally, for example when a signal killed it.
  const std::string command = std::string("'") + PACK_WRITER_PATH + "' " + args + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quote(const std::string& s) {
  return "'" + s + "'";
}

// Entry name -> compressed flag, read from the raw pack bytes.
std::map<std::string, bool> ZipFlags(const std::string& packPath) {
  pack::TFileUnpack reader;
  reader.Open(packPath);
  std::vector<std::string> names;
  reader.GetFileList(names);
  const Bytes raw = pack_test::ReadFileBytes(packPath);
  std::map<std::string, bool> flags;
  std::size_t pos = pack::kHeaderSize;
  for (const std::string& name : names) {
    // Each entry begins with a 32-bit little-endian word. Its flag bit marks compressed data, and
    // its masked bits give the whole entry's length, which steps pos to the next entry. This
    // relies on GetFileList listing names in pack order.
    const std::uint32_t word = pack::ReadLe32(raw.data() + pos);
    flags[name] = (word & pack::kZipFlag) != 0;
    pos += word & pack::kEntryLengthMask;
  }
  return flags;
}

class PackWriterCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pack_test::WriteFileBytes(dir_ / "src/index.html", ToBytes("<html>"));
    // The upper-case suffixes and the .TXT option exercise case-ignoring suffix matching. The
    // Chinese folder and file names exercise UTF-8 entry names.
    pack_test::WriteFileBytes(dir_ / "src/img/Logo.PNG", Bytes(300, 0x89));
    pack_test::WriteFileBytes(dir_ / "src/图/说明.txt", ToBytes("说明"));
  }
  TempDir dir_;
};

TEST_F(PackWriterCliTest, CompressesByDefaultAndStoresWhatItIsTold) {
  struct Case {
    std::string options;
    std::map<std::string, bool> zip;
  };
  // Each case gives the writer's options and the compressed flag expected for each of the three
  // entries.
  const Case cases[] = {
      {"", {{"img\\Logo.PNG", true}, {"index.html", true}, {"图\\说明.txt", true}}},
      {"--store .png", {{"img\\Logo.PNG", false}, {"index.html", true}, {"图\\说明.txt", true}}},
      {"--store .png --store .TXT",
       {{"img\\Logo.PNG", false}, {"index.html", true}, {"图\\说明.txt", false}}},
      {"--store-all", {{"img\\Logo.PNG", false}, {"index.html", false}, {"图\\说明.txt", false}}},
  };
  for (const Case& c : cases) {
    const std::string packPath = dir_ / "out.pack";
    ASSERT_EQ(RunWriter(c.options + " " + Quote(packPath) + " " + Quote(dir_ / "src")), 0) << c.options;
    EXPECT_EQ(ZipFlags(packPath), c.zip) << c.options;

    pack::TFileUnpack reader;
    reader.Open(packPath);
    const std::string target = dir_ / "out";
    // The output folder is cleared first so each case checks only what its own pack extracted.
    fs::remove_all(target);
    reader.ExtractAll(target);
    EXPECT_EQ(pack_test::ReadFileBytes(target + "/img/Logo.PNG"), Bytes(300, 0x89));
    EXPECT_EQ(pack_test::ReadFileBytes(target + "/图/说明.txt"), ToBytes("说明"));
  }
}

TEST_F(PackWriterCliTest, EmptyFolderGivesTheEightBytePack) {
  fs::create_directories(dir_ / "none");
  ASSERT_EQ(RunWriter(Quote(dir_ / "empty.pack") + " " + Quote(dir_ / "none")), 0);
  // No entries leaves just the header: the signature bytes, version 1, and a zero checksum for the
  // empty body.
  EXPECT_EQ(pack_test::ReadFileBytes(dir_ / "empty.pack"), (Bytes{0x5A, 0xC4, 1, 0, 0, 0, 0, 0}));
}

TEST_F(PackWriterCliTest, FailuresLeaveAnOlderPackAsItWas) {
  const std::string packPath = dir_ / "keep.pack";
  ASSERT_EQ(RunWriter(Quote(packPath) + " " + Quote(dir_ / "src")), 0);
  const Bytes before = pack_test::ReadFileBytes(packPath);

  // An entry name of more than 255 bytes cannot be stored.
  const std::string longDir = std::string(200, 'd') + "/" + std::string(60, 'f');
  pack_test::WriteFileBytes(dir_ / ("long/" + longDir), ToBytes("x"));
  EXPECT_EQ(RunWriter(Quote(packPath) + " " + Quote(dir_ / "long")), 1);
  // The missing folder makes recursive_directory_iterator throw a filesystem_error. main catches
  // it as a std::exception and exits with 1.
  EXPECT_EQ(RunWriter(Quote(packPath) + " " + Quote(dir_ / "no such folder")), 1);
  // Both failures throw before the temporary file is opened, so the earlier pack stays byte for
  // byte and no .tmp is left.
  EXPECT_EQ(pack_test::ReadFileBytes(packPath), before);
  EXPECT_FALSE(fs::exists(packPath + ".tmp"));

  // Usage exits with 2 for a missing positional argument, an unknown "--" option, and --store with
  // no suffix after it.
  EXPECT_EQ(RunWriter(Quote(packPath)), 2);
  EXPECT_EQ(RunWriter("--bogus " + Quote(packPath) + " " + Quote(dir_ / "src")), 2);
  EXPECT_EQ(RunWriter("--store"), 2);
}

}  // namespace
