// Loads arbitrary bytes as a table stream. Damage must end in one of the
// format's own errors, never in a crash, a read past the end or a huge
// allocation; whatever loads must save and load again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/errors.h"
#include "stream/binary_stream_format.h"
#include "table/mem_table.h"

using namespace projectdb;

namespace {

std::vector<uint8_t> SaveBytes(TMemTable& table, TBinaryStreamFormat& format) {
  datamend::TMemoryStream stream;
  SaveTableToStream(table, stream, &format);
  return std::vector<uint8_t>(stream.Data().begin(), stream.Data().end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TBinaryStreamFormat format;
  TMemTable table;
  datamend::TMemoryStream input(std::span<const uint8_t>(data, size));
  try {
    LoadTableFromStream(table, input, &format);
  } catch (const EReadError&) {
    return 0;
  } catch (const EMemTableError&) {
    return 0;
  } catch (const EDatabaseError&) {
    return 0;
  }
  // One save settles what a first load normalises (text conversions, rows
  // the save filters); from then on saving and loading must be stable.
  const std::vector<uint8_t> first = SaveBytes(table, format);
  TMemTable again;
  datamend::TMemoryStream firstStream(first);
  LoadTableFromStream(again, firstStream, &format);
  const std::vector<uint8_t> second = SaveBytes(again, format);
  TMemTable third;
  datamend::TMemoryStream secondStream(second);
  LoadTableFromStream(third, secondStream, &format);
  if (SaveBytes(third, format) != second) std::abort();
  return 0;
}
