// Any bytes as a received block: the reader must stay inside the block, and
// the text conversions must be stable.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzzing/long_inputs.h"
#include "ipc/block_layout.h"
#include "ipc/utf_text.h"

// Blocks as long as the texts they carry.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  panehost::fuzzing::AskForLongInputs(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace panehost::ipc;
  const std::span<const uint8_t> block(data, size);
  if (const auto parsed = ParseBlock(block)) {
    if (parsed->payload.size() > size - kHeaderSize) __builtin_trap();
    const std::u16string text = PayloadText(parsed->payload);
    // What the host hands on as UTF-8 must come back unchanged.
    const std::string utf8 = Utf16ToUtf8(text);
    if (Utf16ToUtf8(Utf8ToUtf16(utf8)) != utf8) __builtin_trap();
  }
  // Decoding any bytes gives well-formed UTF-16, which survives a round trip.
  const std::u16string decoded = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  if (Utf8ToUtf16(Utf16ToUtf8(decoded)) != decoded) __builtin_trap();
  return 0;
}
