/*
 * Moves text in and out of a memory stream as raw bytes, with no length prefix or terminator.
 */
#include "database/stream_text.h"

namespace projectdb {

void WriteStringToStream(datamend::TMemoryStream& stream, std::string_view text) {
  if (text.empty()) return;
  stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

std::string_view ReadStringFromStream(const datamend::TMemoryStream& stream) {
  const auto bytes = stream.Data();
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace projectdb
