#pragma once
// The stored settings of `BinFormat`, the one table stream format through
// which the project database saves and loads every project table.
#include "stream/binary_stream_format.h"

namespace projectdb {

// Gives `format` the stored settings: every flag set, Version and BufferSize.
void ApplyBinFormatSettings(TCustomBinaryStreamFormat& format);

}  // namespace projectdb
