// Feeds arbitrary bytes to the pack reader as a pack: it must refuse or read
// them without touching memory outside the input, hanging or leaking, and
// must never write outside the target folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "fuzzing/long_inputs.h"
#include "pack/entry_name.h"
#include "pack/file_unpack.h"
#include "pack/pack_error.h"
#include "pack/pack_format.h"

namespace {
namespace fs = std::filesystem;

// One private target folder for the whole run, emptied after every input and
// removed at exit. Kept in a plain array: it must outlive every destructor
// that runs before the exit handler.
char gTargetRoot[] = "/tmp/host_pack_fuzz.XXXXXX";

const char* TargetRoot() {
  static const bool made = [] {
    if (::mkdtemp(gTargetRoot) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(gTargetRoot, ec);
    });
    return true;
  }();
  (void)made;
  return gTargetRoot;
}

void ReadPack(const std::string& bytes) {
  std::istringstream in(bytes);
  pack::TFileUnpack reader;
  try {
    reader.OpenStream(in);
  } catch (const pack::PackError&) {
    return;
  }
  std::vector<std::string> names;
  reader.GetFileList(names);
  bool allSafe = true;
  for (const std::string& name : names) {
    if (!reader.FileExists(name)) std::abort();  // every listed name must be found
    allSafe = allSafe && pack::IsSafeEntryName(name);
    pack::VectorSink sink;
    try {
      reader.Extract(name, sink);
    } catch (const pack::PackError&) {
    }
  }
  const fs::path target = fs::path(TargetRoot()) / "out";
  try {
    reader.ExtractAll(target.string());
    if (!allSafe) std::abort();  // an unsafe name was written out
  } catch (const pack::PackError&) {
  }
  std::error_code ec;
  fs::remove_all(target, ec);
}

}  // namespace

// Packs with entries of some size.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  panehost::fuzzing::AskForLongInputs(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  ReadPack(bytes);
  // Again with the checksum made to match, so that mutated entries get past
  // the header check and reach the entry parser and the extraction.
  if (bytes.size() >= pack::kHeaderSize) {
    const auto* body = reinterpret_cast<const std::uint8_t*>(bytes.data()) + pack::kHeaderSize;
    pack::WriteLe32(reinterpret_cast<std::uint8_t*>(bytes.data()) + pack::kChecksumOffset,
                    pack::PackChecksum(std::span(body, bytes.size() - pack::kHeaderSize)));
    ReadPack(bytes);
  }
  return 0;
}
