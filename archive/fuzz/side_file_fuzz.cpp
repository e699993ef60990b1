// Opens a set of block files whose first block has no end record, so the
// reader takes its directory from the side file, which here is arbitrary
// bytes. Every member is then extracted across the blocks. Whatever the side
// file says, the reader must end with a result or one of its own
// exceptions, never crash, hang or read beyond what the files hold.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "multipart/part_names.h"
#include "reader/bexo_unpack.h"
#include "stream/stream.h"
#include "support/exceptions.h"
#include "support/ui_hooks.h"
#include "writer/bexo_pack.h"

namespace {

// Small blocks, so that members, records and the directory spread over
// several of them.
constexpr int32_t kBlockSize = 200;
// Members of the fixed set: names and sizes, with text that deflates.
struct Member {
  const char* name;
  size_t size;
};
constexpr Member kMembers[] = {{"PROFILE.INI", 900}, {"mst_FBFX4", 1500}, {"empty", 0}};

std::string makeText(size_t n, size_t variant) {
  std::string text;
  for (size_t i = 0; text.size() < n; ++i) text += "row " + std::to_string((i * 7 + variant) % 97) + ";";
  text.resize(n);
  return text;
}

// Builds the fixed set once: set.001, set.002, ... in a private folder
// removed at exit. The first block is what the reader is given.
const std::string& firstBlock() {
  static const std::string path = [] {
    char folder[] = "/tmp/side_file_fuzz_XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    static std::string root = folder;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    });
    datamend::TBexoPack pack;
    pack.SetMultiMode(datamend::TMultiMode::mmBlocks);
    pack.MultiZipInfo.FirstBlockSize = kBlockSize;
    pack.MultiZipInfo.BlockSize = kBlockSize;
    pack.SetZipName(root + "/set.zip");
    for (const Member& m : kMembers) {
      const std::string file = root + "/" + m.name;
      std::FILE* f = std::fopen(file.c_str(), "wb");
      if (f == nullptr) std::abort();
      const std::string text = makeText(m.size, m.size);
      if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) std::abort();
      std::fclose(f);
      pack.FilesList.push_back(file);
    }
    if (pack.RunZip() != static_cast<int32_t>(std::size(kMembers)) || pack.PartCount() < 3) std::abort();
    return datamend::BlockFileName(root + "/set.zip", 1);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    datamend::SetMessageBoxHook(
        [](const std::string&, const std::string&, datamend::MessageBoxAnswer a) { return a; });
    return true;
  }();
  (void)quiet;
  const std::string& first = firstBlock();
  {
    std::FILE* f = std::fopen(datamend::SideFileName(first).c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
  }
  datamend::TBexoUnPack reader;
  reader.IncompleteZipMode = datamend::TIncompleteZipMode::izAssumeNotAZip;
  try {
    reader.SetZipName(first);
    reader.OpenArchive();
    const int32_t count = reader.EntryCount();
    for (int32_t i = 0; i < count && i < reader.EntryCount(); ++i) {
      datamend::TMemoryStream out;
      try {
        reader.ExtractIndexToStream(&out, i);
        (void)reader.GetEntryComment(i);
      } catch (const datamend::Exception&) {
      }
      // A member never yields more than its record announces.
      if (i < reader.EntryCount() && out.Size() > reader.Entry(i).UncompressedSize) std::abort();
    }
    (void)reader.GetArchiveComment();
  } catch (const datamend::Exception&) {
  }
  return 0;
}
