/*
 * Builds large test inputs cheaply. It makes zlib streams of zeros fed 1 MiB at a time, packs
 * whose first entry is such a stream followed by stored small files, sparse files sized with
 * ftruncate, and shared-memory blocks with a hand-written header. WritePackWithZeros assembles the
 * body from AppendEntry records and then prepends an 8-byte head that carries the signature, the
 * format version and a checksum over that body. HandMadeBlock creates its name exclusively, so it
 * fails when the name already exists, and it only unlinks a name it created itself.
 */
#include "big_inputs.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>

#include "pack/pack_format.h"

namespace testsupport {

namespace {

constexpr std::size_t kZeroBlock = 1u << 20;  // zeros fed to deflate per call
constexpr std::size_t kTextUnitBytes = 2;
// Three little-endian 32-bit fields, 4 bytes each.
constexpr std::size_t kHeaderBytes = 12;  // window, handle, payload length

void AppendEntry(std::vector<std::uint8_t>& body, const std::string& name,
                 const std::vector<std::uint8_t>& data, bool zip) {
  std::uint8_t head[pack::kEntryFixedSize];
  // The length counts the fixed head, the name and the data. Compression is marked by ORing the
  // zip flag into it.
  const auto length = static_cast<std::uint32_t>(pack::kEntryFixedSize + name.size() + data.size());
  pack::WriteLe32(head, zip ? length | pack::kZipFlag : length);
  // The name length is stored in one byte, so it is kept modulo 256.
  head[4] = static_cast<std::uint8_t>(name.size());
  body.insert(body.end(), head, head + sizeof head);
  std::vector<std::uint8_t> scrambled(name.begin(), name.end());
  // The name is encoded with its own length before it is written after the head, and the data
  // follows it unchanged.
  pack::EncodeName(scrambled, static_cast<std::uint8_t>(name.size()));
  body.insert(body.end(), scrambled.begin(), scrambled.end());
  body.insert(body.end(), data.begin(), data.end());
}

}  // namespace

std::vector<std::uint8_t> ZlibOfZeros(std::uint64_t size) {
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  const std::vector<std::uint8_t> zeros(kZeroBlock);
  std::vector<std::uint8_t> out;
  std::uint8_t chunk[1 << 16];
  // Each pass feeds up to 1 MiB of zeros, so 2.5 MiB goes in as 1, 1 and 0.5 MiB, with Z_FINISH on
  // the last pass. A size of 0 finishes on the first pass with no input.
  for (std::uint64_t left = size;;) {
    const auto take = static_cast<uInt>(left < kZeroBlock ? left : kZeroBlock);
    left -= take;
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = take;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      z.next_out = chunk;
      z.avail_out = sizeof chunk;
      rc = deflate(&z, flush);
      out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (z.avail_out == 0);
    if (rc == Z_STREAM_END || left == 0) break;
  }
  deflateEnd(&z);
  return out;
}

void WritePackWithZeros(const std::string& path, const std::string& bigName, std::uint64_t bigSize,
                        const std::vector<std::pair<std::string, std::string>>& small) {
  std::vector<std::uint8_t> body;
  AppendEntry(body, bigName, ZlibOfZeros(bigSize), true);
  for (const auto& [name, content] : small) {
    AppendEntry(body, name, std::vector<std::uint8_t>(content.begin(), content.end()), false);
  }
  // Two signature bytes, then six zero bytes that the version and the checksum overwrite at their
  // offsets.
  std::vector<std::uint8_t> pack = {pack::kSignature0, pack::kSignature1, 0, 0, 0, 0, 0, 0};
  pack::WriteLe16(pack.data() + pack::kVersionOffset, pack::kFormatVersion);
  pack::WriteLe32(pack.data() + pack::kChecksumOffset, pack::PackChecksum(body));
  pack.insert(pack.end(), body.begin(), body.end());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(pack.data()), static_cast<std::streamsize>(pack.size()));
}

bool MakeSparseFile(const std::string& path, std::uint64_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Extending by truncation writes no data, so the file reads as zeros and takes no disk blocks.
  // The result is false if open or ftruncate fails.
  const bool sized = ftruncate(fd, static_cast<off_t>(size)) == 0;
  close(fd);
  return sized;
}

HandMadeBlock::HandMadeBlock(std::int32_t id, std::uint32_t window, std::uint32_t payloadLength,
                             std::uint64_t blockSize)
    : name_("/CM_IPC_FILEMAPPING_MAPPING_" + std::to_string(id)) {
  // O_EXCL makes this fail when the name already exists, leaving fd_ at -1 so that Made() is false
  // and the destructor leaves the name alone.
  fd_ = shm_open(name_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  std::uint8_t header[kHeaderBytes];
  pack::WriteLe32(header, window);
  // The descriptor number itself is stored as the handle field.
  pack::WriteLe32(header + 4, static_cast<std::uint32_t>(fd_));
  pack::WriteLe32(header + 8, payloadLength);
  // Sizing creates a sparse block, and only the 12 header bytes are written. If either step fails
  // the descriptor is closed and the object counts as not made.
  if (ftruncate(fd_, static_cast<off_t>(blockSize)) != 0 ||
      pwrite(fd_, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
    close(fd_);
    fd_ = -1;
  }
}

HandMadeBlock::~HandMadeBlock() {
  if (fd_ < 0) return;  // the name is someone else's, or nobody's
  close(fd_);
  shm_unlink(name_.c_str());
}

bool HandMadeBlock::WriteText(std::u16string_view units) {
  constexpr std::size_t kUnitsPerWrite = 1u << 16;
  std::string bytes;
  for (std::size_t done = 0; done < units.size(); done += kUnitsPerWrite) {
    bytes.clear();
    for (const char16_t unit : units.substr(done, kUnitsPerWrite)) {
      // Low byte first, so each unit is stored little-endian.
      bytes.push_back(static_cast<char>(unit & 0xFF));
      bytes.push_back(static_cast<char>(unit >> 8));
    }
    // Chunks of 65536 units are written one after another, so the second chunk lands at 12 + 65536
    // × 2 = 131084. Only the written ranges take memory.
    const auto offset = static_cast<off_t>(kHeaderBytes + done * kTextUnitBytes);
    if (pwrite(fd_, bytes.data(), bytes.size(), offset) != static_cast<ssize_t>(bytes.size())) return false;
  }
  return true;
}

}  // namespace testsupport
