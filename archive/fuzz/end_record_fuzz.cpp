// Searches arbitrary bytes for the end record and checks that what it
// reports lies inside the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "records/end_central.h"
#include "stream/buffer_stream.h"
#include "stream/stream.h"

namespace {

constexpr int32_t kFuzzBufferSize = 64;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  datamend::TMemoryStream inner(std::span<const uint8_t>(data, size));
  datamend::TS_BufferStream stream(inner, kFuzzBufferSize);
  datamend::TEndCentral end;
  if (end.FindEndRecord(stream)) {
    check(size == 0 || end.CommentPosition >= datamend::kEndRecordSize);
    check(static_cast<size_t>(end.CommentPosition) + end.CommentLength <= size);
  } else {
    check(size != 0 && stream.Position() == 0);
  }
  return 0;
}
