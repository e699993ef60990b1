// Feeds arbitrary bytes to the central and local record readers, directly
// and through the buffered stream, and checks that a refused record leaves
// the stream where it was and an accepted one is consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "records/header_field_offsets.h"
#include "records/zip_header_info.h"
#include "stream/buffer_stream.h"
#include "stream/stream.h"

namespace {

// A small buffer so that records straddle refills.
constexpr int32_t kFuzzBufferSize = 37;

void check(bool condition) {
  if (!condition) std::abort();
}

// The record's own length field at offset; the entry's name length can be
// one more when a directory part ending in ":" was given its "\".
int64_t field16(std::span<const uint8_t> data, int64_t offset) {
  return data[static_cast<size_t>(offset)] | (data[static_cast<size_t>(offset) + 1] << 8);
}

void readAll(datamend::TStream& stream, std::span<const uint8_t> data) {
  const int64_t size = stream.Size();
  for (int64_t start = 0; start < size; ++start) {
    stream.SetPosition(start);
    datamend::TZipHeaderInfo central;
    datamend::TStream* s = &stream;
    if (central.ReadCentralHeader(s)) {
      const int64_t nameLength = field16(data, start + datamend::header_fields::kOffNameLength);
      check(stream.Position() == start + datamend::kCentralRecordSize + nameLength);
      check(central.CompressedSize >= 0 && central.UncompressedSize >= 0 && central.LocalHeaderOffset >= 0);
      check(stream.Position() + central.CentralExtraLength + central.CommentLength <= size);
    } else {
      check(stream.Position() == start);
    }
    stream.SetPosition(start);
    datamend::TZipHeaderInfo local;
    if (local.ReadLocalHeader(stream)) {
      check(local.LocalHeaderOffset == start);
      check(stream.Position() == start + datamend::kLocalRecordSize +
                                     field16(data, start + datamend::header_fields::kOffNameLength));
      check(stream.Position() + local.LocalExtraLength <= size);
    } else {
      check(stream.Position() == start);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  datamend::TMemoryStream memory(std::span<const uint8_t>(data, size));
  const std::span<const uint8_t> bytes(data, size);
  readAll(memory, bytes);
  datamend::TMemoryStream inner(std::span<const uint8_t>(data, size));
  datamend::TS_BufferStream buffered(inner, kFuzzBufferSize);
  readAll(buffered, bytes);
  return 0;
}
