// Any bytes as a received block: the reader must stay inside the block.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ipc/block_layout.h"
#include "ipc/utf_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> block(data, size);
  const auto parsed = panehost::ipc::ParseBlock(block);
  if (!parsed) return 0;
  if (parsed->payload.size() > size - panehost::ipc::kHeaderSize) __builtin_trap();
  const std::u16string text = panehost::ipc::PayloadText(parsed->payload);
  const std::string utf8 = panehost::ipc::Utf16ToUtf8(text);
  panehost::ipc::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  return utf8.size() > 0 ? 0 : 0;
}
