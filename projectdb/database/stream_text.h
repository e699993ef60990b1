#pragma once
// Text carried through a memory stream as its raw bytes (the profile text).
#include <string_view>

#include "stream/stream.h"

namespace projectdb {

// Writes the bytes of `text` at the stream's position (nothing for an empty
// text).
void WriteStringToStream(datamend::TMemoryStream& stream, std::string_view text);
// The whole stream, from its first byte, as text of the stream's size: a
// view of the stream's bytes, valid while the stream is not changed.
std::string_view ReadStringFromStream(const datamend::TMemoryStream& stream);

}  // namespace projectdb
