/*
 * Checks how TFileInfo::WriteFile lays an entry out in a caller's buffer, and how
 * TFileList::CalcSize adds up sizes. An entry is a four-byte little-endian size word with bit 31
 * set when the data is compressed, one name-length byte, the name in its stored encoding, then the
 * data, either raw or as a zlib stream. Each test writes its source files into a TempDir, and
 * Inflate checks compressed data against the expected content.
 */
#include "pack/file_info.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "pack/pack_error.h"
#include "pack/pack_format.h"
#include "test_support.h"

namespace {
using pack::TFileInfo;
using pack_test::Bytes;
using pack_test::TempDir;
using pack_test::ToBytes;

// The output gets exactly the expected size; a stream that does not inflate to Z_OK fails the
// test. The output is then cut to the length zlib reports.
Bytes Inflate(const std::uint8_t* data, std::size_t size, std::size_t expected) {
  Bytes out(expected);
  uLongf len = static_cast<uLongf>(expected);
  EXPECT_EQ(uncompress(out.data(), &len, data, static_cast<uLong>(size)), Z_OK);
  out.resize(len);
  return out;
}

class FileInfoWriterTest : public ::testing::Test {
 protected:
  // The content goes to a file on disk, which FFileName names. FUTF8Name is the name written into
  // the entry.
  TFileInfo Prepare(const std::string& entryName, const Bytes& content, bool zip) {
    const std::string path = dir_ / "source.bin";
    pack_test::WriteFileBytes(path, content);
    TFileInfo info;
    info.FFileName = path;
    info.FUTF8Name = entryName;
    info.FZip = zip;
    return info;
  }
  TempDir dir_;
};

TEST_F(FileInfoWriterTest, StoredEntryIsLaidOutByteForByte) {
  TFileInfo info = Prepare("abc", ToBytes("hello"), false);
  Bytes room(64, 0xEE);
  EXPECT_EQ(info.WriteFile(room), 13u);
  // 13 = 4 (size word) + 1 (name length) + 3 (name) + 5 (data). The name bytes are stored encoded,
  // so they differ from "abc"; DecodeName reverses the encoding, as the next test shows.
  const Bytes expected{13, 0, 0, 0, 3, 0x62, 0x03, 0x01, 'h', 'e', 'l', 'l', 'o'};
  EXPECT_EQ(Bytes(room.begin(), room.begin() + 13), expected);
  EXPECT_EQ(room[13], 0xEE);  // nothing past the entry
  EXPECT_EQ(info.FNameLen, 3);
  EXPECT_EQ(info.FZipSize, 5u);
  EXPECT_EQ(info.FSize, 13u);
}

TEST_F(FileInfoWriterTest, CompressedEntryCarriesBit31AndALevel9ZlibStream) {
  const Bytes content = ToBytes(std::string(3000, 'a') + "tail");
  const std::string name = "页面\\首页.html";  // 18 UTF-8 bytes
  TFileInfo info = Prepare(name, content, true);
  Bytes room(4096);
  const std::uint32_t written = info.WriteFile(room);
  const std::uint32_t word = pack::ReadLe32(room.data());
  // The low bits hold the count WriteFile returned, and bit 31 marks the entry as compressed.
  EXPECT_EQ(word, written | 0x80000000u);
  EXPECT_EQ(room[4], name.size());
  Bytes storedName(room.begin() + 5, room.begin() + 5 + static_cast<long>(name.size()));
  pack::DecodeName(storedName, static_cast<std::uint8_t>(name.size()));
  EXPECT_EQ(storedName, ToBytes(name));
  const std::uint8_t* data = room.data() + 5 + name.size();
  EXPECT_EQ(data[0], 0x78);  // zlib header: deflate, 32K window
  EXPECT_EQ(data[1], 0xDA);  // ... at the highest compression level
  EXPECT_EQ(written, 5 + name.size() + info.FZipSize);
  EXPECT_LT(info.FZipSize, content.size());
  EXPECT_EQ(Inflate(data, info.FZipSize, content.size()), content);
}

TEST_F(FileInfoWriterTest, EmptyFilesAreWrittenStoredAndCompressed) {
  for (bool zip : {false, true}) {
    TFileInfo info = Prepare("e", {}, zip);
    Bytes room(64);
    const std::uint32_t written = info.WriteFile(room);
    // 6 = 4 + 1 + the one-byte name. An empty compressed file still gets a zlib stream, which
    // inflates back to nothing.
    EXPECT_EQ(written, 6u + info.FZipSize);
    if (zip) {
      EXPECT_EQ(Inflate(room.data() + 6, info.FZipSize, 0), Bytes{});
    } else {
      EXPECT_EQ(info.FZipSize, 0u);
    }
  }
}

TEST_F(FileInfoWriterTest, NamesUpTo255BytesAreStoredLongerOnesRefused) {
  TFileInfo fits = Prepare(std::string(255, 'n'), ToBytes("x"), false);
  Bytes room(400);
  // 261 = 5 + 255 + 1. A name of 255 bytes is the most that the one-byte length can record.
  EXPECT_EQ(fits.WriteFile(room), 5u + 255u + 1u);
  EXPECT_EQ(room[4], 255);

  // 86 three-byte characters: 258 bytes although only 86 characters.
  std::string longName;
  for (int i = 0; i < 86; ++i) longName += "页";
  TFileInfo tooLong = Prepare(longName, ToBytes("x"), false);
  // The limit counts bytes, not characters: 258 bytes is past 255.
  EXPECT_THROW(tooLong.WriteFile(room), pack::PackError);
}

TEST_F(FileInfoWriterTest, TooLittleRoomAndMissingFilesAreRefused) {
  TFileInfo info = Prepare("abc", ToBytes("hello"), false);
  // Twelve bytes is one short of the 13 that this entry needs.
  Bytes small(12);
  EXPECT_THROW(info.WriteFile(small), pack::PackError);

  TFileInfo missing;
  missing.FFileName = dir_ / "no such file";
  missing.FUTF8Name = "x";
  Bytes room(64);
  EXPECT_THROW(missing.WriteFile(room), pack::PackFileError);
}

TEST_F(FileInfoWriterTest, ListSizeCountsDiskSizesWithoutTheHeader) {
  pack_test::WriteFileBytes(dir_ / "a", Bytes(100));
  pack_test::WriteFileBytes(dir_ / "b", Bytes(7));
  pack::TFileList list;
  const struct {
    std::string disk;
    std::string name;
  } items[] = {{dir_ / "a", "a"}, {dir_ / "b", "bb\\b"}, {dir_ / "none", "gone"}};
  for (const auto& item : items) {
    auto info = std::make_unique<TFileInfo>();
    info->FFileName = item.disk;
    info->FUTF8Name = item.name;
    info->FZip = true;  // sizes are counted uncompressed all the same
    list.Add(std::move(info));
  }
  list.CalcSize();
  // Each item counts 5 + name bytes + file size: 106 + 16 + 9 = 131. The missing file adds only
  // its head. The pack's own header is not counted, and compression does not change the sums.
  EXPECT_EQ(list.FSumSize, (5u + 1 + 100) + (5u + 4 + 7) + (5u + 4 + 0));
  EXPECT_EQ(list.Get(2).FFileSize, 0u);  // a missing file counts as empty
  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
}

}  // namespace
