// Opens arbitrary bytes as an archive file and extracts every member into
// memory: whatever the bytes, the reader must end with a result or one of
// its own exceptions, never crash, hang or read outside what it was given.
// The first byte chooses the reader's settings, the rest is the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reader/bexo_unpack.h"
#include "stream/stream.h"
#include "support/exceptions.h"
#include "support/ui_hooks.h"

namespace {

// Option bits of the first byte.
constexpr uint8_t kOptRebuild = 0x01;   // a missing end record means damage
constexpr uint8_t kOptPassword = 0x02;  // enciphered members are tried with a password
constexpr uint8_t kOptSorted = 0x04;    // the view is sorted by name
constexpr uint8_t kOptByName = 0x08;    // extract by mask instead of by index

const std::string& archivePath() {
  static const std::string path = [] {
    char name[] = "/tmp/archive_fuzz_XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) std::abort();
    ::close(fd);
    std::atexit([] { std::remove(archivePath().c_str()); });
    return std::string(name);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const bool quiet = [] {
    datamend::SetMessageBoxHook(
        [](const std::string&, const std::string&, datamend::MessageBoxAnswer a) { return a; });
    return true;
  }();
  (void)quiet;
  const uint8_t options = data[0];
  {
    std::FILE* f = std::fopen(archivePath().c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1) std::abort();
    std::fclose(f);
  }
  datamend::TBexoUnPack reader;
  if (options & kOptRebuild) reader.IncompleteZipMode = datamend::TIncompleteZipMode::izAssumeBad;
  if (options & kOptPassword) reader.Password = "pw";
  if (options & kOptSorted) reader.SortMode = datamend::TZipSortMode::ByName;
  try {
    reader.SetZipName(archivePath());
    reader.OpenArchive();
    const int32_t count = reader.EntryCount();
    for (int32_t i = 0; i < count && i < reader.EntryCount(); ++i) {
      datamend::TMemoryStream out;
      try {
        if (options & kOptByName) {
          reader.ExtractNamedToStream(&out, reader.EntryFullName(i));
        } else {
          reader.ExtractIndexToStream(&out, i);
        }
        (void)reader.GetEntryComment(i);
      } catch (const datamend::Exception&) {
      }
      // A member never yields more than its record announces.
      if (out.Size() > reader.Entry(i).UncompressedSize && !(options & kOptByName)) std::abort();
    }
    (void)reader.GetArchiveComment();
  } catch (const datamend::Exception&) {
  }
  return 0;
}
