/*
 * Three 32-bit keys start from fixed constants and are stirred by each password byte, then by each
 * plaintext byte, while each keystream byte is drawn from key2 alone. Both directions advance the
 * keys with the plaintext byte, so a buffer must be processed in order, and one byte out of step
 * spoils the rest. The 12-byte cipher header is deciphered from freshly initialised keys, which
 * are left ready for member data; its last byte is compared with ExpectedCheckByte. The running
 * CRC uses the shared crc32 table.
 */
#include "crypto/archive_cipher.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "crypto/crc32.h"
#include "support/exceptions.h"

namespace datamend {
namespace {

// The key values every password starts from, and the multiplier of key1's
// linear congruential step (both fixed by the cipher).
constexpr uint32_t kKey0Start = 0x12345678;
constexpr uint32_t kKey1Start = 0x23456789;
constexpr uint32_t kKey2Start = 0x34567890;
constexpr uint32_t kKey1Multiplier = 134775813;
// The pre-pass reads its source in pieces of this size.
constexpr int32_t kPrePassBufferSize = 8192;
// Random bytes in front of the two CRC bytes of a cipher header.
constexpr size_t kHeaderRandomBytes = 10;

// getrandom may return fewer bytes than asked or fail with EINTR, so it is retried; any other
// failure throws std::system_error carrying errno.
void fillRandom(uint8_t* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::getrandom(out + done, count - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

uint8_t ArchiveCipher::ExpectedCheckByte(const TZipHeaderInfo& entry) {
  // Bits 8..15 of DateTime.
  if (entry.HasDataDescriptor()) return static_cast<uint8_t>((entry.DateTime >> 8) & 0xFF);
  return static_cast<uint8_t>(entry.Crc32 >> 24);
}

void ArchiveCipher::UpdateCrc(const uint8_t* buffer, size_t count) {
  runningCrc_ = CrcUpdate(runningCrc_, buffer, count);
}

void ArchiveCipher::InitKeys(std::string_view password) {
  key0_ = kKey0Start;
  key1_ = kKey1Start;
  key2_ = kKey2Start;
  // Each char is cast to uint8_t so bytes above 0x7F do not sign-extend.
  for (char c : password) UpdateKeys(static_cast<uint8_t>(c));
}

namespace {

// The three keys as the buffer loops carry them: in registers, with the
// table steps inlined, since every byte waits for the keys of the one
// before it.
struct Keys {
  uint32_t k0;
  uint32_t k1;
  uint32_t k2;

  void Update(uint8_t b) {
    k0 = CrcStepWith(kCrcTable, k0, b);
    // Adds the low byte of the new k0, multiplies, and adds 1, all wrapping modulo 2^32.
    k1 = (k1 + (k0 & 0xFF)) * kKey1Multiplier + 1;
    k2 = CrcStepWith(kCrcTable, k2, static_cast<uint8_t>(k1 >> 24));
  }
  uint8_t StreamByte() const {
    // t is the low 16 bits of k2 with bit 1 set, and the result is bits 8..15 of t * (t ^ 1). For
    // k2 = 0: t = 2, 2 * 3 = 6, and the byte is 0.
    const uint32_t t = (k2 & 0xFFFF) | 2;
    return static_cast<uint8_t>((t * (t ^ 1)) >> 8);
  }
};

}  // namespace

void ArchiveCipher::UpdateKeys(uint8_t b) {
  Keys keys{key0_, key1_, key2_};
  keys.Update(b);
  key0_ = keys.k0;
  key1_ = keys.k1;
  key2_ = keys.k2;
}

uint8_t ArchiveCipher::DecryptByte() const {
  return Keys{key0_, key1_, key2_}.StreamByte();
}

void ArchiveCipher::DecryptBuffer(uint8_t* buffer, size_t count) {
  Keys keys{key0_, key1_, key2_};
  for (size_t i = 0; i < count; ++i) {
    const auto c = static_cast<uint8_t>(buffer[i] ^ keys.StreamByte());
    buffer[i] = c;
    // The keys advance with the deciphered byte, matching EncryptBuffer, which advances them with
    // the plain byte.
    keys.Update(c);
  }
  key0_ = keys.k0;
  key1_ = keys.k1;
  key2_ = keys.k2;
}

uint8_t ArchiveCipher::EncryptByte(uint8_t b) {
  // The keystream byte is taken before the keys absorb b.
  const uint8_t t = DecryptByte();
  UpdateKeys(b);
  return static_cast<uint8_t>(b ^ t);
}

void ArchiveCipher::EncryptBuffer(uint8_t* buffer, size_t count) {
  Keys keys{key0_, key1_, key2_};
  for (size_t i = 0; i < count; ++i) {
    const uint8_t plain = buffer[i];
    buffer[i] = static_cast<uint8_t>(plain ^ keys.StreamByte());
    keys.Update(plain);
  }
  key0_ = keys.k0;
  key1_ = keys.k1;
  key2_ = keys.k2;
}

uint8_t ArchiveCipher::DecryptHeader(std::string_view password,
                                     std::span<const uint8_t, kCipherHeaderSize> header) {
  InitKeys(password);
  // The header span is const, so a copy is deciphered and the caller's bytes stay as read.
  std::array<uint8_t, kCipherHeaderSize> copy{};
  std::copy(header.begin(), header.end(), copy.begin());
  DecryptBuffer(copy.data(), copy.size());
  return copy[kCipherHeaderSize - 1];
}

uint8_t ArchiveCipher::ReadEncryptionHeader(std::string_view password, TStream& stream,
                                            int64_t& remainingCompressed) {
  std::array<uint8_t, kCipherHeaderSize> header{};
  stream.ReadBuffer(header.data(), kCipherHeaderSize);
  // The count is lowered only once ReadBuffer has returned.
  remainingCompressed -= kCipherHeaderSize;
  return DecryptHeader(password, header);
}

uint32_t ArchiveCipher::CrcPrePass(TStream& source) {
  StartCrc();
  std::vector<uint8_t> buffer(kPrePassBufferSize);
  while (true) {
    const int32_t n = source.Read(buffer.data(), kPrePassBufferSize);
    if (n <= 0) break;
    UpdateCrc(buffer.data(), static_cast<size_t>(n));
  }
  // The source is put at its beginning, wherever the pass started.
  source.Seek(0, soBeginning);
  return FinishCrc();
}

void ArchiveCipher::WriteEncryptionHeader(std::string_view password, uint32_t memberCrc, TStream& output) {
  InitKeys(password);
  // From the system's random source: no two headers share a keystream.
  std::array<uint8_t, kCipherHeaderSize> header{};
  fillRandom(header.data(), kHeaderRandomBytes);
  // Bytes 10 and 11 are CRC bits 16..23 and 24..31, so the last byte is the CRC's top byte, as
  // ExpectedCheckByte expects without a data descriptor.
  header[kHeaderRandomBytes] = static_cast<uint8_t>(memberCrc >> 16);
  header[kHeaderRandomBytes + 1] = static_cast<uint8_t>(memberCrc >> 24);
  EncryptBuffer(header.data(), header.size());
  output.WriteBuffer(header.data(), kCipherHeaderSize);
}

void ArchiveCipher::DecipherInput(uint8_t* buffer, int32_t length, const std::string& password) {
  // When the event is set, the built-in keys are not advanced for these bytes.
  if (OnDecrypt) {
    OnDecrypt(buffer, length, password);
  } else {
    DecryptBuffer(buffer, static_cast<size_t>(length));
  }
}

void ArchiveCipher::EncipherOutput(uint8_t* buffer, int32_t length, const std::string& password) {
  if (OnEncrypt) {
    OnEncrypt(buffer, length, password);
  } else {
    EncryptBuffer(buffer, static_cast<size_t>(length));
  }
}

}  // namespace datamend
