/*
 * Checks the archive record types against hand-built bytes: the signature values and how zero
 * selects the standard ones, a new entry's defaults, directory separators beside double-byte
 * characters, the field order of local and central headers, and readers that rewind and refuse
 * what the file cannot back up. It also covers reading across a part boundary through a callback,
 * Assign, the comment length limit, and finding, writing and resetting the end record. Bytes
 * writes expected records field by field in little-endian order. CentralRecord and Tail build a
 * central record and an archive end from fixed values that several tests check. The signatures
 * test changes global state and restores the library's own values at its end, so later tests
 * depend on that order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/end_central.h"
#include "records/signatures.h"
#include "records/zip_header_info.h"
#include "stream/stream.h"

namespace datamend {
namespace {

// Builds record bytes field by field, little-endian, so a test shows the
// layout it expects.
class Bytes {
 public:
  // Each builder returns *this so fields chain in record order.
  Bytes& u8(uint8_t v) {
    data.push_back(v);
    return *this;
  }
  // Low byte first: u16(0x1234) appends 0x34 then 0x12, and u32 likewise writes its lower half
  // first.
  Bytes& u16(uint16_t v) { return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8)); }
  Bytes& u32(uint32_t v) { return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16)); }
  Bytes& text(const std::string& s) {
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& raw(std::initializer_list<uint8_t> bytes) {
    data.insert(data.end(), bytes);
    return *this;
  }
  std::vector<uint8_t> data;
};

// Copies the stream's whole buffer, whatever the current position.
std::vector<uint8_t> Contents(const TMemoryStream& s) {
  return {s.Data().begin(), s.Data().end()};
}

TMemoryStream StreamOf(const std::vector<uint8_t>& bytes) {
  return TMemoryStream(bytes);
}

// A central record as the format lays it out; name and tail are appended.
Bytes CentralRecord(const std::string& storedName, uint16_t extraLength = 0, uint16_t commentLength = 0,
                    uint16_t madeBy = 20) {
  // The fixed part is 46 bytes: signature at 14, name length at 26, extra length at 28, comment
  // length at 32, internal attributes 1, external attributes 0x20 at 38, local-header offset 1234
  // at 42, then the name from 46.
  Bytes b;
  b.u32(0x4F3A6B21)  // date-time
      .u32(1000)     // uncompressed
      .u16(0)        // flags
      .u32(400)      // compressed
      .raw({0x18, 0x10, 0x08, 0x04})
      .u16(20)
      .u32(0xCAFEBABE)
      .u16(8)
      .u16(static_cast<uint16_t>(storedName.size()))
      .u16(extraLength)
      .u16(madeBy)
      .u16(commentLength)
      .u16(0)
      .u16(1)
      .u32(0x20)
      .u32(1234)
      .text(storedName);
  return b;
}

// The signature checks above assume the library's own values are set, which this test restores at
// its end.
TEST(Signatures, AreTheFormatsOwnAndZeroMeansTheStandardValue) {
  EXPECT_EQ(CentralSignature(), 0x04081018u);
  EXPECT_EQ(LocalSignature(), 0x10181018u);
  EXPECT_EQ(EndSignature(), 0x41311018u);
  EXPECT_EQ(LocalSignatureBytes(), (std::array<uint8_t, 4>{0x18, 0x10, 0x18, 0x10}));
  EXPECT_EQ(EndSignatureFirstByte(), 0x18);
  // Zero for each argument selects the standard value, and the byte form follows the word in
  // little-endian order.
  SetSignatures(0, 0, 0);
  EXPECT_EQ(CentralSignature(), 0x02014B50u);
  EXPECT_EQ(LocalSignature(), 0x04034B50u);
  EXPECT_EQ(EndSignature(), 0x06054B50u);
  EXPECT_EQ(LocalSignatureBytes(), (std::array<uint8_t, 4>{0x50, 0x4B, 0x03, 0x04}));
  SetSignatures(kCentralSignature, kLocalSignature, kEndSignature);
  EXPECT_EQ(EndSignatureFirstByte(), 0x18);
}

TEST(ZipHeaderInfo, NewEntryHasTheDefaultValues) {
  TZipHeaderInfo e;
  EXPECT_EQ(e.VersionMadeBy, 20);
  EXPECT_EQ(e.VersionNeeded, 20);
  EXPECT_EQ(e.Flags, 0);
  EXPECT_EQ(e.Method, 8);
  EXPECT_EQ(e.Crc32, 0xFFFFFFFFu);
  EXPECT_EQ(e.InternalAttributes, 1);
  EXPECT_EQ(e.ExternalAttributes, 0x20u);
  EXPECT_EQ(e.LocalExtraLength + e.CentralExtraLength + e.CommentLength + e.NameLength, 0);
  // A new entry has no comment loaded, so the optional is empty.
  EXPECT_FALSE(e.CommentText());
  EXPECT_FALSE(e.Marked || e.Selected || e.OemConversion);
}

// A trailing 0x5C counts as a separator only when it stands on its own; as the second byte of a
// double-byte character a backslash is still appended. The empty string stays empty.
TEST(ZipHeaderInfo, DirectoryGetsItsSeparatorAfterACharacterEndingIn5C) {
  struct Case {
    std::string given;
    std::string kept;
  };
  const Case cases[] = {
      {"DATA", "DATA\\"},
      {"DATA\\", "DATA\\"},
      // The second byte of the character is 0x5C, yet no separator.
      {"\x82\x5C", "\x82\x5C\\"},
      {"a\\\x82\x5C", "a\\\x82\x5C\\"},
      {"\x82\x5C\\", "\x82\x5C\\"},
      {"", ""},
  };
  for (const Case& c : cases) {
    TZipHeaderInfo e;
    e.SetEntryDirectory(c.given);
    EXPECT_EQ(e.Directory(), c.kept) << c.given;
    // With no file name set, NameLength equals the directory's stored length.
    EXPECT_EQ(e.NameLength, c.kept.size()) << c.given;
  }
}

// The header is written at position 5 and records that as its offset. The directory gains a
// separator, and every backslash is stored as '/', giving 16 name bytes.
TEST(ZipHeaderInfo, LocalHeaderHasTheFormatsFieldOrder) {
  TZipHeaderInfo e;
  e.DateTime = 0x11223344;
  e.UncompressedSize = 0x01020304;
  e.Flags = 0x0001;
  e.CompressedSize = 0x0A0B0C0D;
  e.Crc32 = 0xCBF43926;
  e.SetEntryDirectory("DATA\\SUB");
  e.SetEntryName("mst_abc");
  TMemoryStream out;
  out.Write("12345", 5);
  e.WriteLocalHeader(out);
  EXPECT_EQ(e.LocalHeaderOffset, 5);
  const auto expected = Bytes()
                            .text("12345")
                            .raw({0x44, 0x33, 0x22, 0x11})  // 0 date-time
                            .raw({0x04, 0x03, 0x02, 0x01})  // 4 uncompressed
                            .raw({0x01, 0x00})              // 8 flags
                            .raw({0x0D, 0x0C, 0x0B, 0x0A})  // 10 compressed
                            .raw({0x18, 0x10, 0x18, 0x10})  // 14 signature
                            .raw({20, 0})                   // 18 version needed
                            .raw({0x26, 0x39, 0xF4, 0xCB})  // 20 CRC-32
                            .raw({8, 0})                    // 24 method
                            .raw({16, 0})                   // 26 name length
                            .raw({0, 0})                    // 28 extra length
                            .text("DATA/SUB/mst_abc")
                            .data;
  EXPECT_EQ(Contents(out), expected);
  // 30 fixed bytes plus the 16-byte name.
  EXPECT_EQ(e.LocalHeaderSize(), 30 + 16);
}

TEST(ZipHeaderInfo, CentralRecordHasTheFormatsFieldOrderAndItsTail) {
  TZipHeaderInfo e;
  e.DateTime = 0x4F3A6B21;
  e.UncompressedSize = 1000;
  e.CompressedSize = 400;
  e.Crc32 = 0xCAFEBABE;
  e.InternalAttributes = 1;
  e.LocalHeaderOffset = 1234;
  e.SetEntryDirectory("dir\\");
  e.SetEntryName("f.dat");
  e.SetEntryCommentText("hello");
  TMemoryStream out;
  e.WriteCentralHeader(out);
  EXPECT_EQ(Contents(out), CentralRecord("dir/f.dat", 0, 5).text("hello").data);
  // 46 fixed bytes, 9 name bytes ("dir/f.dat") and a 5-byte comment.
  EXPECT_EQ(e.CentralHeaderSize(), 46 + 9 + 5);
}

// The local header gives the extra length at offset 28 but writes only the 30 fixed bytes and the
// 5-byte name.
TEST(ZipHeaderInfo, CarriedOverExtraBytesTravelInBothRecords) {
  TZipHeaderInfo e;
  e.SetEntryName("a.txt");
  e.LocalExtraLength = 5;
  e.CentralExtraLength = 9;
  e.SetEntryCommentText("cc");
  TMemoryStream local;
  e.WriteLocalHeader(local);
  EXPECT_EQ(Contents(local)[28], 5);
  EXPECT_EQ(local.Size(), 30 + 5);  // the extra bytes follow with the data
  TMemoryStream central;
  const std::vector<uint8_t> extra = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The central writer takes the extra bytes from the caller, and they must match
  // CentralExtraLength: 46 + 5 name, extra at 51 to 60, comment from 60.
  e.WriteCentralHeader(central, extra);
  const auto bytes = Contents(central);
  ASSERT_EQ(bytes.size(), 46u + 5 + 9 + 2);
  EXPECT_EQ(bytes[28], 9);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 51, bytes.begin() + 60), extra);
  EXPECT_EQ(std::string(bytes.begin() + 60, bytes.end()), "cc");
  // Without the extra bytes the declared length of 9 cannot be met, so the writer throws.
  EXPECT_THROW(e.WriteCentralHeader(central), std::invalid_argument);

  central.SetPosition(0);
  TZipHeaderInfo back;
  TStream* s = &central;
  ASSERT_TRUE(back.ReadCentralHeader(s));
  EXPECT_EQ(back.CentralExtraLength, 9);
  EXPECT_EQ(back.CommentLength, 2);
  // The reader records the comment length but loads no comment text.
  EXPECT_FALSE(back.CommentText());  // read later, on demand
}

// On writing, every 0x5C becomes '/', trail bytes included; reading turns a '/' that follows a
// lead byte back into 0x5C, so both records restore the exact directory and file name.
TEST(ZipHeaderInfo, NamesRoundTripThroughBothRecords) {
  struct Case {
    const char* what;
    std::string directory;
    std::string fileName;
    std::string stored;
  };
  const Case cases[] = {
      {"two levels and seven characters", "lev1\\lev2\\", "abc.dat", "lev1/lev2/abc.dat"},
      {"directory member", "only\\dir\\", "", "only/dir/"},
      {"no directory", "", "PROFILE.INI", "PROFILE.INI"},
      // GBK characters whose second byte is 0x5C are no separators.
      {"GBK trail byte 0x5C in the file name", "", "\xB1\x5C\xCA\x5C.dat", "\xB1/\xCA/.dat"},
      {"GBK trail byte 0x5C in a directory", "\xD7\x5C\\", "x\x95\x5C", "\xD7//x\x95/"},
      {"drive-like prefix", "C:\\", "file", "C:/file"},
  };
  for (const Case& c : cases) {
    TZipHeaderInfo e;
    e.SetEntryDirectory(c.directory);
    e.SetEntryName(c.fileName);
    TMemoryStream central;
    e.WriteCentralHeader(central);
    TMemoryStream local;
    e.WriteLocalHeader(local);
    const auto cbytes = Contents(central);
    EXPECT_EQ(std::string(cbytes.begin() + 46, cbytes.end()), c.stored) << c.what;
    EXPECT_EQ(e.NameLength, c.stored.size()) << c.what;

    central.SetPosition(0);
    TStream* s = &central;
    TZipHeaderInfo fromCentral;
    ASSERT_TRUE(fromCentral.ReadCentralHeader(s)) << c.what;
    EXPECT_EQ(fromCentral.Directory(), c.directory) << c.what;
    EXPECT_EQ(fromCentral.FileName(), c.fileName) << c.what;
    EXPECT_EQ(fromCentral.NameLength, c.stored.size()) << c.what;

    local.SetPosition(0);
    TZipHeaderInfo fromLocal;
    ASSERT_TRUE(fromLocal.ReadLocalHeader(local)) << c.what;
    EXPECT_EQ(fromLocal.FullName(), c.directory + c.fileName) << c.what;
    // The local reader stops after the name; with no extra bytes that is the end of the stream.
    EXPECT_EQ(local.Position(), local.Size()) << c.what;
  }
}

// The stored name "C:file" is split after the colon, and the directory gains a backslash, so
// NameLength grows from 6 stored bytes to 7.
TEST(ZipHeaderInfo, ColonEndedDirectoryGetsABackslash) {
  auto s = StreamOf(CentralRecord("C:file").data);
  TStream* p = &s;
  TZipHeaderInfo e;
  ASSERT_TRUE(e.ReadCentralHeader(p));
  EXPECT_EQ(e.Directory(), "C:\\");
  EXPECT_EQ(e.FileName(), "file");
  EXPECT_EQ(e.NameLength, 7);
}

// The record starts at position 4, after the junk. The reader notes that position and stops after
// the 7-byte name, leaving extra and comment unread.
TEST(ZipHeaderInfo, ReadCentralHeaderLoadsEveryFieldAndNotesItsPosition) {
  auto bytes = Bytes().text("junk").data;
  const auto record = CentralRecord("d/n.txt", 3, 4).raw({9, 9, 9}).text("note").data;
  bytes.insert(bytes.end(), record.begin(), record.end());
  auto s = StreamOf(bytes);
  s.SetPosition(4);
  TStream* p = &s;
  TZipHeaderInfo e;
  ASSERT_TRUE(e.ReadCentralHeader(p));
  EXPECT_EQ(e.CentralRecordPosition, 4);
  EXPECT_EQ(s.Position(), 4 + 46 + 7);  // after the name
  EXPECT_EQ(e.UncompressedSize, 1000);
  EXPECT_EQ(e.CompressedSize, 400);
  EXPECT_EQ(e.Crc32, 0xCAFEBABEu);
  EXPECT_EQ(e.Method, 8);
  EXPECT_EQ(e.CentralExtraLength, 3);
  EXPECT_EQ(e.CommentLength, 4);
  EXPECT_EQ(e.InternalAttributes, 1);
  EXPECT_EQ(e.ExternalAttributes, 0x20u);
  EXPECT_EQ(e.LocalHeaderOffset, 1234);
  EXPECT_EQ(e.DateTime, 0x4F3A6B21u);
  EXPECT_EQ(e.Directory(), "d\\");
}

TEST(ZipHeaderInfo, OutOfRangeDateLoadsClampedAndIsRewrittenClamped) {
  auto bytes = CentralRecord("x").data;
  // hour 31, minute 63, second field 31; year 2000, month 15, day 0
  const uint32_t wild = ((20u << 9 | 15u << 5 | 0u) << 16) | (31u << 11 | 63u << 5 | 31u);
  const uint32_t clamped = ((20u << 9 | 12u << 5 | 1u) << 16) | (23u << 11 | 59u << 5 | 29u);
  // Overwrites the date-time field at offset 0 in little-endian order.
  for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(wild >> (8 * i));
  auto s = StreamOf(bytes);
  TStream* p = &s;
  TZipHeaderInfo e;
  ASSERT_TRUE(e.ReadCentralHeader(p));
  EXPECT_EQ(e.DateTime, clamped);
  TMemoryStream out;
  e.WriteCentralHeader(out);
  // Bytes 3 and 0 are the top and bottom of the rewritten date-time, which must carry the clamped
  // value.
  EXPECT_EQ(Contents(out)[3], static_cast<uint8_t>(clamped >> 24));
  EXPECT_EQ(Contents(out)[0], static_cast<uint8_t>(clamped));
}

// Each refusal must leave the stream where the read began, here 4. The record has a 4-byte name, 2
// extra bytes and a 3-byte comment.
TEST(ZipHeaderInfo, RecordReadersRefuseWhatTheFileCannotBackUp) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  auto withField = [](std::vector<uint8_t> b, size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  const auto good = CentralRecord("name", 2, 3).raw({1, 2}).text("abc").data;
  const Case cases[] = {
      {"no byte at all", {}},
      {"record cut short", std::vector<uint8_t>(good.begin(), good.begin() + 40)},
      {"standard zip signature", withField(good, 14, 0x02014B50)},
      {"name runs past the end", std::vector<uint8_t>(good.begin(), good.begin() + 48)},
      {"extra runs past the end", std::vector<uint8_t>(good.begin(), good.end() - 4)},
      {"comment runs past the end", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"negative compressed size", withField(good, 10, 0x80000000)},
      {"negative uncompressed size", withField(good, 4, 0xFFFFFFFF)},
      {"negative local-header offset", withField(good, 42, 0xFFFFFFF0)},
  };
  for (const Case& c : cases) {
    auto bytes = Bytes().text("lead").data;
    bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
    auto s = StreamOf(bytes);
    s.SetPosition(4);
    TStream* p = &s;
    TZipHeaderInfo e;
    EXPECT_FALSE(e.ReadCentralHeader(p)) << c.what;
    EXPECT_EQ(s.Position(), 4) << c.what;
  }
  TZipHeaderInfo e;
  auto ok = StreamOf(good);
  TStream* q = &ok;
  EXPECT_TRUE(e.ReadCentralHeader(q)) << "the unmodified record";
}

// The image is a 30-byte header, the 10-byte name and 4 extra bytes, 44 in all.
TEST(ZipHeaderInfo, LocalHeaderReaderRefusesWhatTheFileCannotBackUp) {
  TZipHeaderInfo source;
  source.SetEntryName("member.bin");
  source.LocalExtraLength = 4;
  TMemoryStream image;
  source.WriteLocalHeader(image);
  image.Write("\1\2\3\4", 4);
  const auto good = Contents(image);
  auto withByte = [&good](size_t offset, uint8_t v) {
    auto b = good;
    b[offset] = v;
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 29)},
      {"central signature in a local header", withByte(16, 0x08)},
      {"name runs past the end", std::vector<uint8_t>(good.begin(), good.begin() + 35)},
      {"extra runs past the end", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"negative compressed size", withByte(13, 0x80)},
      {"negative uncompressed size", withByte(7, 0xFF)},
  };
  for (const Case& c : cases) {
    auto s = StreamOf(c.bytes);
    TZipHeaderInfo e;
    EXPECT_FALSE(e.ReadLocalHeader(s)) << c.what;
    EXPECT_EQ(s.Position(), 0) << c.what;
  }
  auto s = StreamOf(good);
  TZipHeaderInfo e;
  ASSERT_TRUE(e.ReadLocalHeader(s));
  EXPECT_EQ(e.FileName(), "member.bin");
  EXPECT_EQ(e.LocalExtraLength, 4);
  // The local header carries neither field, so both stay 0.
  EXPECT_EQ(e.VersionMadeBy, 0);
  EXPECT_EQ(e.ExternalAttributes, 0u);
  EXPECT_EQ(s.Position(), 30 + 10);  // before the extra bytes
}

// The first part holds 20 bytes, past the signature, so the reader calls the callback once to
// switch streams and finishes from the second part; p is updated to that part.
TEST(ZipHeaderInfo, RecordCutByThePartEndContinuesOnTheNextPart) {
  const auto record = CentralRecord("split.dat").data;
  auto first = StreamOf(std::vector<uint8_t>(record.begin(), record.begin() + 20));
  auto second = StreamOf(std::vector<uint8_t>(record.begin() + 20, record.end()));
  TStream* p = &first;
  int calls = 0;
  TZipHeaderInfo e;
  ASSERT_TRUE(e.ReadCentralHeader(p, [&](TZipHeaderInfo&, TStream*& stream) {
    ++calls;
    stream = &second;
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(p, &second);
  EXPECT_EQ(e.FileName(), "split.dat");

  // Cut before the signature: no part switch, a failed read.
  auto cut = StreamOf(std::vector<uint8_t>(record.begin(), record.begin() + 12));
  TStream* c = &cut;
  EXPECT_FALSE(e.ReadCentralHeader(c, [&](TZipHeaderInfo&, TStream*&) { ++calls; }));
  EXPECT_EQ(calls, 1);
}

TEST(ZipHeaderInfo, AssignCopiesEverythingButTheOemFlag) {
  TZipHeaderInfo a;
  a.SetEntryDirectory("d");
  a.SetEntryName("n");
  a.SetEntryCommentText("c");
  a.Crc32 = 7;
  a.CentralRecordPosition = 99;
  a.Marked = true;
  a.OemConversion = true;
  TZipHeaderInfo b;
  b.Assign(a);
  // The directory "d" gained its separator, so the full name is 3 bytes.
  EXPECT_EQ(b.FullName(), "d\\n");
  EXPECT_EQ(b.NameLength, 3);
  EXPECT_EQ(b.CommentText(), std::optional<std::string>("c"));
  EXPECT_EQ(b.Crc32, 7u);
  EXPECT_EQ(b.CentralRecordPosition, 99);
  EXPECT_TRUE(b.Marked);
  EXPECT_FALSE(b.OemConversion);
}

TEST(ZipHeaderInfo, CommentTextAndLengthAlwaysAgree) {
  TZipHeaderInfo e;
  // The length field is 16 bits, so the text is cut to 65535 bytes and the length agrees with it.
  e.SetEntryCommentText(std::string(70000, 'x'));
  EXPECT_EQ(e.CommentLength, 65535);
  EXPECT_EQ(e.CommentText()->size(), 65535u);
  e.SetEntryCommentText(std::nullopt);
  EXPECT_EQ(e.CommentLength, 0);
  EXPECT_FALSE(e.HasEntryComment());
}

// An archive tail: some member bytes, the end record, its comment, junk.
std::vector<uint8_t> Tail(size_t lead, uint16_t commentLength, const std::string& comment, size_t junk = 0) {
  Bytes b;
  b.text(std::string(lead, 'L'));
  b.raw({0x18, 0x10, 0x31, 0x41}).u16(0).u16(0).u16(3).u16(3).u32(150).u32(77).u16(commentLength);
  b.text(comment).text(std::string(junk, 'J'));
  return b.data;
}

// 65557 is 22 record bytes plus the 65535-byte longest comment. With 10 lead bytes the comment
// starts at 32, with none at 22.
TEST(EndCentral, FindEndRecordSearchesTheLast65557Bytes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool found;
    int32_t commentPosition;
    uint16_t commentLength;
  };
  const std::string longComment(65535, 'c');
  const Case cases[] = {
      {"65535-byte comment", Tail(10, 65535, longComment), true, 32, 65535},
      {"65535-byte comment, record at the file start", Tail(0, 65535, longComment), true, 22, 65535},
      {"junk after a short comment", Tail(10, 3, "abc", 100), true, 32, 3},
      {"junk pushes the record out of reach", Tail(10, 3, "abc", 65536), false, 0, 0},
      {"file of 10 bytes", std::vector<uint8_t>(10, 0x18), false, 0, 0},
      {"no signature", std::vector<uint8_t>(5000, 0x18), false, 0, 0},
  };
  for (const Case& c : cases) {
    auto s = StreamOf(c.bytes);
    // A failed search must leave the stream at 3, where it began.
    s.SetPosition(3);
    TEndCentral end;
    EXPECT_EQ(end.FindEndRecord(s), c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(end.CommentPosition, c.commentPosition) << c.what;
      EXPECT_EQ(end.CommentLength, c.commentLength) << c.what;
      EXPECT_EQ(end.TotalEntries, 3) << c.what;
      EXPECT_EQ(end.DirectorySize, 150u) << c.what;
      EXPECT_EQ(end.DirectoryOffset, 77) << c.what;
      EXPECT_FALSE(end.CommentText()) << c.what;
    } else {
      EXPECT_EQ(s.Position(), 3) << c.what;
    }
  }
}

// A zero-length stream is accepted as an archive with no entries.
TEST(EndCentral, EmptyFileIsAnArchiveWithoutMembers) {
  TMemoryStream empty;
  TEndCentral end;
  EXPECT_TRUE(end.FindEndRecord(empty));
  EXPECT_EQ(end.TotalEntries, 0);
  EXPECT_EQ(end.EntriesOnThisPart, 0);
}

// The outer record is at 0 and its comment at 22; the inner record sits there, so its own comment
// begins at 44 and its 2 bytes end within the file.
TEST(EndCentral, RecordNearestTheEndWinsUnlessItsCommentOverrunsTheFile) {
  // The real record's comment holds a second record whose comment length
  // (2) stops short of the file's end: the nearer one still wins.
  Bytes inner;
  inner.raw({0x18, 0x10, 0x31, 0x41}).u16(0).u16(0).u16(9).u16(9).u32(1).u32(2).u16(2);
  const std::string innerText(inner.data.begin(), inner.data.end());
  const auto bytes = Tail(0, static_cast<uint16_t>(innerText.size() + 10), innerText + std::string(10, 'z'));
  auto s = StreamOf(bytes);
  TEndCentral end;
  ASSERT_TRUE(end.FindEndRecord(s));
  EXPECT_EQ(end.TotalEntries, 9);
  EXPECT_EQ(end.CommentPosition, 44);

  // A fake record whose comment would run past the end is no record.
  Bytes fake;
  fake.raw({0x18, 0x10, 0x31, 0x41}).u16(0).u16(0).u16(9).u16(9).u32(1).u32(2).u16(500);
  const std::string fakeText(fake.data.begin(), fake.data.end());
  auto s2 = StreamOf(Tail(0, static_cast<uint16_t>(fakeText.size()), fakeText));
  TEndCentral end2;
  ASSERT_TRUE(end2.FindEndRecord(s2));
  EXPECT_EQ(end2.TotalEntries, 3);
}

// 22 record bytes plus the 4-byte comment give 26.
TEST(EndCentral, WritesTheRecordAndItsComment) {
  TEndCentral end;
  end.EntriesOnThisPart = 2;
  end.TotalEntries = 2;
  end.DirectorySize = 0x100;
  end.DirectoryOffset = 0x2000;
  end.SetArchiveCommentText("note");
  EXPECT_EQ(end.EndRecordSize(), 26);
  TMemoryStream out;
  end.WriteEndRecord(out);
  EXPECT_EQ(Contents(out), Bytes()
                               .raw({0x18, 0x10, 0x31, 0x41})
                               .u16(0)
                               .u16(0)
                               .u16(2)
                               .u16(2)
                               .u32(0x100)
                               .u32(0x2000)
                               .u16(4)
                               .text("note")
                               .data);
  TEndCentral copy;
  end.HeaderChangesPending = true;
  // Assign copies the comment but not the pending-changes flag.
  copy.Assign(end);
  EXPECT_EQ(copy.CommentText(), std::optional<std::string>("note"));
  EXPECT_FALSE(copy.HeaderChangesPending);
  end.SetArchiveCommentText("");
  EXPECT_FALSE(end.HasArchiveComment());
  // Reset brings back the library's end signature and clears the directory offset.
  end.ResetEndRecord();
  EXPECT_EQ(end.Signature, kEndSignature);
  EXPECT_EQ(end.DirectoryOffset, 0);
}

}  // namespace
}  // namespace datamend
