#pragma once
// The byte layout of one message block: a 12-byte little-endian header
// followed by the payload. Pure functions over bytes, so the layout can be
// checked without shared memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace panehost::ipc {

// Block IDs are signed 32-bit; both directions share one name space.
using TMappingID = int32_t;

inline constexpr std::string_view kMappingNamePrefix = "CM_IPC_FILEMAPPING_MAPPING_";

inline constexpr size_t kSenderWindowOffset = 0;   // window that receives the acknowledgment
inline constexpr size_t kSenderHandleOffset = 4;   // sender's own handle, handed back as wParam
inline constexpr size_t kPayloadLengthOffset = 8;  // payload length in bytes
inline constexpr size_t kHeaderSize = 12;          // payload starts here

struct BlockHeader {
  uint32_t senderWindow = 0;
  uint32_t senderHandle = 0;
  uint32_t payloadLength = 0;
};

// "CM_IPC_FILEMAPPING_MAPPING_" + the ID in signed decimal.
std::string MappingName(TMappingID id);

// Writes the header into the first kHeaderSize bytes of `block`
// (which must hold at least that many).
void WriteHeader(std::span<uint8_t> block, const BlockHeader& header);

struct ParsedBlock {
  BlockHeader header;
  // The payload as far as the block holds it: a header length larger than
  // the block minus the header is cut to what is there.
  std::span<const uint8_t> payload;
};

// Reads a block; nullopt when it is too short to hold a header.
std::optional<ParsedBlock> ParseBlock(std::span<const uint8_t> block);

// A text's payload: its UTF-16LE units followed by one zero unit.
std::vector<uint8_t> TextPayload(std::u16string_view text);

// Writes `units` as UTF-16LE to `out` (2 bytes per unit).
void CopyUnitsToLittleEndian(std::u16string_view units, uint8_t* out);

// Turns the UTF-16LE units in `bytes` (bytes.size() / 2 of them) into
// native units at `out`.
void CopyLittleEndianToUnits(std::span<const uint8_t> bytes, char16_t* out);

// A payload read as text: payload length / 2 UTF-16LE units (an odd last
// byte is no part of it); a terminating zero unit stays in the text.
std::u16string PayloadText(std::span<const uint8_t> payload);

}  // namespace panehost::ipc
