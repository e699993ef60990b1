/*
 * Encodes and decodes message blocks: a 12-byte header of three little-endian 32-bit fields, then
 * the payload, with text carried as UTF-16LE units. WriteHeader and ParseBlock mirror each other
 * through PutU32 and GetU32. TextPayload and PayloadText mirror each other through the two
 * unit-copy helpers, which use one memcpy on little-endian hosts and swap bytes by hand otherwise.
 */
#include "ipc/block_layout.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace panehost::ipc {
namespace {

constexpr size_t kUnitSize = 2;  // bytes of one UTF-16 code unit

// Least significant byte first, so 0x01020304 becomes 04 03 02 01; `out` must hold offset + 4
// bytes.
void PutU32(std::span<uint8_t> out, size_t offset, uint32_t v) {
  out[offset] = static_cast<uint8_t>(v);
  out[offset + 1] = static_cast<uint8_t>(v >> 8);
  out[offset + 2] = static_cast<uint8_t>(v >> 16);
  out[offset + 3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetU32(std::span<const uint8_t> in, size_t offset) {
  return static_cast<uint32_t>(in[offset]) | (static_cast<uint32_t>(in[offset + 1]) << 8) |
         (static_cast<uint32_t>(in[offset + 2]) << 16) | (static_cast<uint32_t>(in[offset + 3]) << 24);
}

}  // namespace

std::string MappingName(TMappingID id) {
  return std::string(kMappingNamePrefix) + std::to_string(id);
}

void WriteHeader(std::span<uint8_t> block, const BlockHeader& header) {
  PutU32(block, kSenderWindowOffset, header.senderWindow);
  PutU32(block, kSenderHandleOffset, header.senderHandle);
  PutU32(block, kPayloadLengthOffset, header.payloadLength);
}

std::optional<ParsedBlock> ParseBlock(std::span<const uint8_t> block) {
  if (block.size() < kHeaderSize) return std::nullopt;
  ParsedBlock parsed;
  parsed.header.senderWindow = GetU32(block, kSenderWindowOffset);
  parsed.header.senderHandle = GetU32(block, kSenderHandleOffset);
  parsed.header.payloadLength = GetU32(block, kPayloadLengthOffset);
  const size_t available = block.size() - kHeaderSize;
  // A short block cuts the payload: a 20-byte block whose header claims 100 bytes yields 8.
  const size_t length = std::min<size_t>(parsed.header.payloadLength, available);
  parsed.payload = block.subspan(kHeaderSize, length);
  return parsed;
}

std::vector<uint8_t> TextPayload(std::u16string_view text) {
  // The extra unit is never written, so it keeps the vector's zero fill and ends the text; u"ab"
  // gives 6 bytes.
  std::vector<uint8_t> out((text.size() + 1) * kUnitSize, 0);
  CopyUnitsToLittleEndian(text, out.data());
  return out;
}

void CopyUnitsToLittleEndian(std::u16string_view units, uint8_t* out) {
  if constexpr (std::endian::native == std::endian::little) {
    if (!units.empty()) std::memcpy(out, units.data(), units.size() * kUnitSize);
  } else {
    for (const char16_t unit : units) {
      *out++ = static_cast<uint8_t>(unit);
      *out++ = static_cast<uint8_t>(unit >> 8);
    }
  }
}

void CopyLittleEndianToUnits(std::span<const uint8_t> bytes, char16_t* out) {
  // An odd last byte is ignored, so 5 bytes give 2 units.
  const size_t units = bytes.size() / kUnitSize;
  if constexpr (std::endian::native == std::endian::little) {
    if (units != 0) std::memcpy(out, bytes.data(), units * kUnitSize);
  } else {
    for (size_t i = 0; i < units; ++i) {
      out[i] = static_cast<char16_t>(bytes[i * kUnitSize] | (bytes[i * kUnitSize + 1] << 8));
    }
  }
}

std::u16string PayloadText(std::span<const uint8_t> payload) {
  // Sized to whole units, so the copy fills every unit of the string exactly.
  std::u16string text(payload.size() / kUnitSize, u'\0');
  CopyLittleEndianToUnits(payload, text.data());
  return text;
}

}  // namespace panehost::ipc
