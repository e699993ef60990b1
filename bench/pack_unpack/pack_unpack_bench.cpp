// Unpacking a 50 MB pack of 500 files (every other one zlib-compressed)
// beside the floor measured in the same run: zlib's own uncompress of the
// same entries, with their sizes known in advance, plus writing the same
// bytes to the same files. Runs alternate so both see the same machine state;
// the medians and their ratio are printed.
//
// Then the time to open (check and index) packs of 1 and 10 million
// one-letter entries without data, the smallest entries there are: it
// should grow with the count alone.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "pack/file_info.h"
#include "pack/file_unpack.h"
#include "pack/pack_format.h"
#include "pack/unpack_file.h"
#include "pack_builder.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFileCount = 500;
constexpr std::size_t kFileSize = 100'000;  // 500 files of this size make 50 MB
constexpr int kFolders = 10;                // files are spread over this many folders
constexpr int kRounds = 9;                  // alternating runs of each; the median is kept

struct Entry {
  std::string relPath;  // "/" separated, below the target folder
  const std::uint8_t* data;
  std::size_t storedSize;
  std::size_t size;  // the file's own size
  bool zip;
};

// Text-like content that deflate shrinks about threefold, or noise it cannot.
std::vector<std::uint8_t> MakeContent(int index, bool compressible) {
  static const char* words[] = {"estimate ", "cost ", "labour ", "material ", "<td>", "</td>",
                                "quantity ", "unit ", "price ",  "\n",        "总价", "工程量"};
  std::vector<std::uint8_t> out;
  out.reserve(kFileSize);
  std::uint32_t x = 2654435761u * static_cast<std::uint32_t>(index + 1);
  while (out.size() < kFileSize) {
    x = x * 1664525u + 1013904223u;
    if (compressible) {
      const char* w = words[(x >> 16) % std::size(words)];
      out.insert(out.end(), w, w + std::char_traits<char>::length(w));
      if ((x & 7) == 0) {
        const std::string number = std::to_string(x % 100000);
        out.insert(out.end(), number.begin(), number.end());
      }
    } else {
      out.push_back(static_cast<std::uint8_t>(x >> 24));
    }
  }
  out.resize(kFileSize);
  return out;
}

void WriteWhole(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) {
      std::perror(path.c_str());
      std::exit(1);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  char pattern[] = "/tmp/bench_pack_unpack.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = pattern;

  // The source folder and its pack.
  std::map<std::string, std::size_t> sizes;
  for (int i = 0; i < kFileCount; ++i) {
    const std::string rel = "folder" + std::to_string(i % kFolders) + "/file" + std::to_string(i) + ".dat";
    const auto content = MakeContent(i, i % 2 == 0);
    fs::create_directories((root / "src" / rel).parent_path());
    WriteWhole((root / "src" / rel).string(), content.data(), content.size());
  }
  const std::string packPath = (root / "bench.pack").string();
  pack_writer::WritePack(packPath,
                         pack_writer::CollectFolder((root / "src").string(), [](const std::string& name) {
                           const int index = std::stoi(name.substr(name.find("file") + 4));
                           return index % 2 == 0;
                         }));

  // The floor's view of the same entries, read from the pack bytes.
  const std::vector<std::uint8_t> packBytes = ReadAll(packPath);
  std::vector<Entry> entries;
  std::size_t largest = 0;
  for (std::size_t pos = pack::kHeaderSize; pos < packBytes.size();) {
    pack::TFileInfo info;
    pos += info.ReadFileInfo(std::span(packBytes).subspan(pos), pos, packBytes.size());
    std::string rel = info.FFileName;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    entries.push_back({rel, packBytes.data() + info.FDataOffset, info.FZipSize, kFileSize, info.FZip});
    largest = std::max(largest, kFileSize);
  }
  std::size_t zipped = 0;
  for (const Entry& e : entries) zipped += e.zip;

  const std::string unpackDir = (root / "unpack").string();
  const std::string floorDir = (root / "floor").string();
  std::vector<std::uint8_t> buffer(largest);

  std::vector<double> unpackTimes;
  std::vector<double> floorTimes;
  for (int round = 0; round < kRounds; ++round) {
    // Both write new files into new folders: rewriting a file in place costs
    // an ext4 flush on close that would measure the file system, not us.
    fs::remove_all(unpackDir);
    fs::remove_all(floorDir);
    ::sync();
    auto start = Clock::now();
    for (int f = 0; f < kFolders; ++f) fs::create_directories(floorDir + "/folder" + std::to_string(f));
    for (const Entry& e : entries) {
      const std::uint8_t* out = e.data;
      if (e.zip) {
        uLongf len = static_cast<uLongf>(buffer.size());
        if (uncompress(buffer.data(), &len, e.data, static_cast<uLong>(e.storedSize)) != Z_OK) return 1;
        out = buffer.data();
      }
      WriteWhole(floorDir + "/" + e.relPath, out, e.size);
    }
    floorTimes.push_back(Seconds(Clock::now() - start));

    ::sync();
    start = Clock::now();
    UnpackFile(packPath, unpackDir);
    unpackTimes.push_back(Seconds(Clock::now() - start));
  }

  const double unpack = Median(unpackTimes);
  const double floor = Median(floorTimes);
  std::printf("pack: %zu entries (%zu compressed), %.1f MB of files, pack file %.1f MB\n", entries.size(),
              zipped, kFileCount * kFileSize / 1e6, packBytes.size() / 1e6);
  std::printf("UnpackFile            median %7.1f ms  (min %.1f ms)\n", unpack * 1e3,
              *std::min_element(unpackTimes.begin(), unpackTimes.end()) * 1e3);
  std::printf("floor (uncompress+write) median %7.1f ms  (min %.1f ms)\n", floor * 1e3,
              *std::min_element(floorTimes.begin(), floorTimes.end()) * 1e3);
  std::printf("ratio UnpackFile / floor: %.2f (target <= 1.20)\n", unpack / floor);

  for (const std::size_t count : {1'000'000u, 10'000'000u}) {
    std::vector<std::uint8_t> tiny(pack::kHeaderSize);
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t entry[pack::kEntryFixedSize + 1];
      pack::WriteLe32(entry, sizeof entry);
      entry[4] = 1;
      entry[5] = static_cast<std::uint8_t>('a' + i % 26);
      pack::EncodeName(std::span(entry + 5, 1), 1);
      tiny.insert(tiny.end(), entry, entry + sizeof entry);
    }
    tiny[0] = pack::kSignature0;
    tiny[1] = pack::kSignature1;
    pack::WriteLe16(tiny.data() + pack::kVersionOffset, pack::kFormatVersion);
    pack::WriteLe32(tiny.data() + pack::kChecksumOffset,
                    pack::PackChecksum(std::span(tiny).subspan(pack::kHeaderSize)));
    const std::string tinyPath = (root / "tiny.pack").string();
    WriteWhole(tinyPath, tiny.data(), tiny.size());
    std::vector<double> openTimes;
    for (int round = 0; round < 3; ++round) {
      const auto start = Clock::now();
      pack::TFileUnpack reader;
      reader.Open(tinyPath);
      if (static_cast<std::size_t>(reader.GetFileCount()) != count || !reader.FileExists("Z")) return 1;
      openTimes.push_back(Seconds(Clock::now() - start));
    }
    const double open = Median(openTimes);
    std::printf("Open of %zu one-letter entries (%.1f MB)  median %7.1f ms  (%.0f ns an entry)\n", count,
                tiny.size() / 1e6, open * 1e3, open * 1e9 / count);
  }

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
