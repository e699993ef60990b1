// The traditional PKWARE stream cipher of enciphered members and the running
// CRC-32 of member data. The archive object carries one of each: the keys
// are valid for one member at a time, from its cipher header on.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "records/zip_header_info.h"
#include "stream/stream.h"

namespace datamend {

// The cipher header in front of an enciphered member's data.
constexpr int32_t kCipherHeaderSize = 12;

class ArchiveCipher {
 public:
  // Replaces the built-in data cipher; deciphers or enciphers length bytes
  // in place. The cipher header always uses the built-in cipher.
  using TCipherEvent = std::function<void(uint8_t* buffer, int32_t length, const std::string& password)>;

  // The check byte a member's cipher header must decipher to: the high
  // byte of the DOS time with a data descriptor, else the CRC's top byte.
  static uint8_t ExpectedCheckByte(const TZipHeaderInfo& entry);

  // Running CRC: StartCrc before a pass, UpdateCrc per block, FinishCrc
  // gives the member's CRC-32.
  void StartCrc() { runningCrc_ = kCrcInitial; }
  void UpdateCrc(const uint8_t* buffer, size_t count);
  uint32_t RunningCrc() const { return runningCrc_; }
  uint32_t FinishCrc() const { return ~runningCrc_; }

  // Keys from the password's bytes as held in memory (GBK: two for a
  // double-byte character).
  void InitKeys(std::string_view password);
  void UpdateKeys(uint8_t b);
  uint8_t DecryptByte() const;
  void DecryptBuffer(uint8_t* buffer, size_t count);
  uint8_t EncryptByte(uint8_t b);
  void EncryptBuffer(uint8_t* buffer, size_t count);

  // InitKeys, then deciphers a copy of the header; the 12th deciphered byte.
  // The keys are left ready for the member's data.
  uint8_t DecryptHeader(std::string_view password, std::span<const uint8_t, kCipherHeaderSize> header);
  // Reads the header at the stream's position (EReadError when it is cut
  // short), lowers remainingCompressed by 12 and deciphers it.
  uint8_t ReadEncryptionHeader(std::string_view password, TStream& stream, int64_t& remainingCompressed);

  // The CRC-32 of source from its position to its end; source is then put
  // at its beginning. Runs on the running CRC.
  uint32_t CrcPrePass(TStream& source);
  // Writes a new cipher header for a member with that CRC: ten random bytes
  // and the CRC's two top bytes, enciphered from fresh keys.
  void WriteEncryptionHeader(std::string_view password, uint32_t memberCrc, TStream& output);

  // Member data on reading / writing: the event when set, else the
  // built-in cipher.
  void DecipherInput(uint8_t* buffer, int32_t length, const std::string& password);
  void EncipherOutput(uint8_t* buffer, int32_t length, const std::string& password);

  TCipherEvent OnDecrypt;
  TCipherEvent OnEncrypt;

 private:
  static constexpr uint32_t kCrcInitial = 0xFFFFFFFF;

  uint32_t key0_ = 0;
  uint32_t key1_ = 0;
  uint32_t key2_ = 0;
  uint32_t runningCrc_ = kCrcInitial;
};

}  // namespace datamend
