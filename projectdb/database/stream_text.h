#pragma once
// Text carried through a memory stream as its raw bytes (the profile text).
#include <string>
#include <string_view>

#include "stream/stream.h"

namespace projectdb {

// Writes the bytes of `text` at the stream's position (nothing for an empty
// text).
void WriteStringToStream(datamend::TMemoryStream& stream, std::string_view text);
// The whole stream, from its first byte, as a string of the stream's size.
std::string ReadStringFromStream(const datamend::TMemoryStream& stream);

}  // namespace projectdb
