/*
 * Checks the CRC-32 helpers and ArchiveCipher. The CRC is a running value begun at kCrcStart,
 * advanced by CrcStep one byte at a time or by CrcUpdate over a span, and complemented at the end.
 * The CRC tests require the byte step, the span update and zlib's crc32 to agree at every length,
 * offset and split. The cipher tests build a member as a writer would, through Encipher, and read
 * it back. They check the header's check byte, the data round trip, wrong passwords, a cut header,
 * the CRC pre-pass and the OnEncrypt and OnDecrypt hooks.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "crypto/archive_cipher.h"
#include "crypto/crc32.h"
#include "stream/stream.h"
#include "support/exceptions.h"

namespace datamend {
namespace {

std::vector<uint8_t> Random(size_t n, uint32_t variant) {
  std::mt19937 random(variant);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(random());
  return v;
}

// Turns each pair of hex digits into a byte; a trailing odd digit is dropped, since the loop needs
// both characters of a pair.
std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    v.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return v;
}

TEST(Crc32, CheckValueOfTheDigitString) {
  const std::string digits = "123456789";
  const auto* p = reinterpret_cast<const uint8_t*>(digits.data());
  // The well-known CRC-32 check value of the nine ASCII digits.
  EXPECT_EQ(Crc32Of(p, digits.size()), 0xCBF43926u);
  uint32_t stepwise = kCrcStart;
  for (char c : digits) stepwise = CrcStep(stepwise, static_cast<uint8_t>(c));
  // The running value is kept complemented; ~ gives the finished CRC.
  EXPECT_EQ(~stepwise, 0xCBF43926u);
  ArchiveCipher archive;
  archive.StartCrc();
  archive.UpdateCrc(p, 4);
  archive.UpdateCrc(p + 4, 5);
  EXPECT_EQ(archive.FinishCrc(), 0xCBF43926u);
  EXPECT_EQ(kCrcTable[1], 0x77073096u);
  EXPECT_EQ(kCrcTable[255], 0x2D02EF8Du);
}

TEST(Crc32, FastUpdateAgreesWithTheByteStepAndWithZlibAtEveryLengthAndAlignment) {
  const std::vector<uint8_t> data = Random(300, 1);
  // Starts 0 to 8 put the data at every offset modulo 8. Lengths step by 7 from 0, so the empty
  // span and many odd tails are tried.
  for (size_t start = 0; start < 9; ++start) {
    for (size_t length = 0; start + length <= data.size(); length += 7) {
      uint32_t stepwise = kCrcStart;
      for (size_t i = 0; i < length; ++i) stepwise = CrcStep(stepwise, data[start + i]);
      const uint32_t fast = CrcUpdate(kCrcStart, data.data() + start, length);
      ASSERT_EQ(fast, stepwise) << start << "+" << length;
      // zlib's crc32 started from 0 returns a finished value, so it is compared with the
      // complement.
      ASSERT_EQ(~fast, crc32(0, data.data() + start, static_cast<uInt>(length))) << start << "+" << length;
    }
  }
}

TEST(Crc32, LargeBuffersSplitIntoLanesGiveTheSameValue) {
  const std::vector<uint8_t> data = Random((1 << 20) + 77, 6);
  for (size_t length :
       {size_t{4095}, size_t{4096}, size_t{4097}, size_t{4127}, size_t{65536 + 13}, data.size()}) {
    uint32_t stepwise = kCrcStart;
    for (size_t i = 0; i < length; ++i) stepwise = CrcStep(stepwise, data[i]);
    EXPECT_EQ(CrcUpdate(kCrcStart, data.data(), length), stepwise) << length;
  }
  // Continuing a running value across calls of different sizes.
  uint32_t running = kCrcStart;
  size_t done = 0;
  // 3 + 5000 + 1 + 70000 + 8 = 75012 bytes are fed in pieces, and the running value is never
  // finished between calls.
  for (size_t piece : {size_t{3}, size_t{5000}, size_t{1}, size_t{70000}, size_t{8}}) {
    running = CrcUpdate(running, data.data() + done, piece);
    done += piece;
  }
  EXPECT_EQ(~running, crc32(0, data.data(), static_cast<uInt>(done)));
}

TEST(Cipher, KeystreamMatchesTheTraditionalCipher) {
  // Enciphered with an independent implementation of the published cipher.
  struct Case {
    std::string password;
    std::string cipherHex;
  };
  const Case cases[] = {
      {"", "ff172f092df564123ec24b5fc4bea7b4ffd14d"},
      {"secret", "9c77686242c443674459c5444b84d1b869a4c1"},
      // A GBK password feeds both bytes of each character.
      {"\xC4\xFA\xBA\xC3", "90a169d682e256c2d0ce1d724293a2b1396fc6"},
  };
  const std::string plain = "The quick brown fox";
  for (const Case& c : cases) {
    ArchiveCipher cipher;
    std::vector<uint8_t> data(plain.begin(), plain.end());
    // Each pass starts from keys freshly set up for the same password.
    cipher.InitKeys(c.password);
    cipher.EncryptBuffer(data.data(), data.size());
    EXPECT_EQ(data, Hex(c.cipherHex)) << c.password;
    cipher.InitKeys(c.password);
    cipher.DecryptBuffer(data.data(), data.size());
    EXPECT_EQ(std::string(data.begin(), data.end()), plain) << c.password;
  }
}

TEST(Cipher, WrongPasswordGivesOtherBytes) {
  ArchiveCipher cipher;
  const std::vector<uint8_t> plain = Random(64, 2);
  auto data = plain;
  cipher.InitKeys("right");
  cipher.EncryptBuffer(data.data(), data.size());
  cipher.InitKeys("wrong");
  cipher.DecryptBuffer(data.data(), data.size());
  EXPECT_NE(data, plain);
}

// A member as the writer makes it: header, then its data enciphered with
// the keys running on from the header.
struct EncipheredMember {
  std::vector<uint8_t> bytes;
  uint32_t crc;
};

EncipheredMember Encipher(const std::string& password, const std::vector<uint8_t>& plain) {
  ArchiveCipher writer;
  TMemoryStream source(plain);
  const uint32_t crc = writer.CrcPrePass(source);
  TMemoryStream out;
  // The header carries the CRC and leaves the writer's keys where the data must continue, so it
  // has to be written first and by the same writer.
  writer.WriteEncryptionHeader(password, crc, out);
  auto data = plain;
  writer.EncipherOutput(data.data(), static_cast<int32_t>(data.size()), password);
  out.Write(data.data(), static_cast<int32_t>(data.size()));
  return {std::vector<uint8_t>(out.Data().begin(), out.Data().end()), crc};
}

TEST(Cipher, HeaderAndDataRoundTripWithTheRightPassword) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{5000}}) {
    const std::vector<uint8_t> plain = Random(size, 3);
    const EncipheredMember member = Encipher("pass word", plain);
    // Header plus data and nothing more: the cipher adds exactly kCipherHeaderSize bytes.
    ASSERT_EQ(member.bytes.size(), size + kCipherHeaderSize);
    if (size == 0) {
      EXPECT_EQ(member.crc, 0u);
    }

    TZipHeaderInfo entry;
    entry.Crc32 = member.crc;
    TMemoryStream archive(member.bytes);
    int64_t remaining = static_cast<int64_t>(member.bytes.size());
    ArchiveCipher reader;
    // Reading the header consumes it, lowers remaining by its size and returns the decrypted check
    // byte, which must match the byte derived from the entry.
    EXPECT_EQ(reader.ReadEncryptionHeader("pass word", archive, remaining),
              ArchiveCipher::ExpectedCheckByte(entry));
    EXPECT_EQ(remaining, static_cast<int64_t>(size));
    std::vector<uint8_t> data(size);
    archive.Read(data.data(), static_cast<int32_t>(size));
    reader.DecipherInput(data.data(), static_cast<int32_t>(size), "pass word");
    EXPECT_EQ(data, plain);
  }
}

TEST(Cipher, CheckByteComesFromTheTimeWithADataDescriptor) {
  TZipHeaderInfo entry;
  entry.Crc32 = 0x9A000000;
  entry.DateTime = 0x1234AB56;
  // Without a data descriptor the check byte is the CRC's top byte, 0x9A of 0x9A000000. With
  // kFlagDataDescriptor set it is bits 8 to 15 of DateTime, 0xAB of 0x1234AB56.
  EXPECT_EQ(ArchiveCipher::ExpectedCheckByte(entry), 0x9A);
  entry.Flags = kFlagDataDescriptor | kFlagEncrypted;
  EXPECT_EQ(ArchiveCipher::ExpectedCheckByte(entry), 0xAB);

  // A header made with the time's byte in the CRC's place passes with bit 3.
  ArchiveCipher writer;
  TMemoryStream out;
  // The CRC 0xAB000000 puts the time's byte 0xAB on top, where the header's check byte is taken
  // from.
  writer.WriteEncryptionHeader("pw", 0xAB000000, out);
  ArchiveCipher reader;
  std::array<uint8_t, kCipherHeaderSize> header{};
  std::copy(out.Data().begin(), out.Data().end(), header.begin());
  EXPECT_EQ(reader.DecryptHeader("pw", header), ArchiveCipher::ExpectedCheckByte(entry));
}

TEST(Cipher, HeadersDifferEachTimeButAgreeInTheirCrcBytes) {
  ArchiveCipher cipher;
  TMemoryStream a;
  TMemoryStream b;
  cipher.WriteEncryptionHeader("same", 0x11223344, a);
  cipher.WriteEncryptionHeader("same", 0x11223344, b);
  const std::vector<uint8_t> ha(a.Data().begin(), a.Data().end());
  const std::vector<uint8_t> hb(b.Data().begin(), b.Data().end());
  EXPECT_NE(ha, hb);
  for (const auto* h : {&ha, &hb}) {
    auto plain = *h;
    cipher.InitKeys("same");
    cipher.DecryptBuffer(plain.data(), plain.size());
    // Decrypted, bytes 10 and 11 hold 0x22 and 0x11 of 0x11223344: the CRC's two high bytes, low
    // byte first.
    EXPECT_EQ(plain[10], 0x22);
    EXPECT_EQ(plain[11], 0x11);
  }
}

TEST(Cipher, WrongPasswordThatPassesTheCheckByteFailsTheCrc) {
  const std::vector<uint8_t> plain = Random(2000, 4);
  const EncipheredMember member = Encipher("right", plain);
  const uint8_t expected = static_cast<uint8_t>(member.crc >> 24);
  std::array<uint8_t, kCipherHeaderSize> header{};
  std::copy(member.bytes.begin(), member.bytes.begin() + kCipherHeaderSize, header.begin());
  ArchiveCipher reader;
  std::string lucky;
  // A one-byte check lets some wrong passwords through, so up to 100000 guesses are tried until
  // one yields the expected byte.
  for (int i = 0; i < 100000 && lucky.empty(); ++i) {
    const std::string candidate = "guess" + std::to_string(i);
    if (reader.DecryptHeader(candidate, header) == expected) lucky = candidate;
  }
  ASSERT_FALSE(lucky.empty());
  // Run the header again for that password, so the keys stand just past the header before the data
  // is decrypted.
  reader.DecryptHeader(lucky, header);
  std::vector<uint8_t> data(member.bytes.begin() + kCipherHeaderSize, member.bytes.end());
  reader.DecryptBuffer(data.data(), data.size());
  reader.StartCrc();
  reader.UpdateCrc(data.data(), data.size());
  EXPECT_NE(reader.FinishCrc(), member.crc);
}

TEST(Cipher, ShortHeaderIsAReadError) {
  // Eleven zero bytes are too few for a header and must raise EReadError rather than give a check
  // byte.
  TMemoryStream cut(std::vector<uint8_t>(11, 0));
  ArchiveCipher reader;
  int64_t remaining = 11;
  EXPECT_THROW(reader.ReadEncryptionHeader("pw", cut, remaining), EReadError);
}

TEST(Cipher, CrcPrePassReadsFromThePositionAndRewinds) {
  const std::vector<uint8_t> data = Random(20000, 5);
  TMemoryStream source(data);
  source.SetPosition(100);
  ArchiveCipher writer;
  // The CRC covers only the bytes from position 100 on and comes back finished, equal to zlib's
  // value. Afterwards the stream stands at 0, not back at 100.
  EXPECT_EQ(writer.CrcPrePass(source), crc32(0, data.data() + 100, static_cast<uInt>(data.size() - 100)));
  EXPECT_EQ(source.Position(), 0);
}

TEST(Cipher, EventsReplaceOnlyTheDataCipher) {
  ArchiveCipher cipher;
  std::string seenPassword;
  cipher.OnEncrypt = [&seenPassword](uint8_t* buffer, int32_t length, const std::string& password) {
    for (int32_t i = 0; i < length; ++i) buffer[i] ^= 0xFF;
    seenPassword = password;
  };
  std::vector<uint8_t> data = {1, 2, 3};
  // With OnEncrypt set, EncipherOutput hands the buffer and password to the hook in place of its
  // own cipher, so 1, 2, 3 become 0xFE, 0xFD, 0xFC.
  cipher.EncipherOutput(data.data(), 3, "pw");
  EXPECT_EQ(data, (std::vector<uint8_t>{0xFE, 0xFD, 0xFC}));
  EXPECT_EQ(seenPassword, "pw");
  // XOR with 0xFF undoes itself, so the same hook used as OnDecrypt restores 1, 2, 3.
  cipher.OnDecrypt = cipher.OnEncrypt;
  cipher.DecipherInput(data.data(), 3, "pw");
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace datamend
