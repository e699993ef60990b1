/*
 * Builds and reads the shared-memory blocks of the message protocol laid out in the header. Texts
 * cross as UTF-16LE. Utf8ToUtf16Le and Utf16LeToUtf8 convert at the edges and turn what they
 * cannot decode into U+FFFD. ReadBlockById maps a block another process made, decodes its header
 * and text, and unmaps it before returning. SentBlocks::Send makes a block under a free name,
 * fills it and keeps its descriptor open in pending_ until Acknowledge or the destructor closes
 * and unlinks it; the descriptor number doubles as the handle the other side sends back.
 */
#include "parent_blocks.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace standin {

namespace {

constexpr const char* kNamePrefix = "/CM_IPC_FILEMAPPING_MAPPING_";
// Only the owner may open a block; the host runs as the same user.
constexpr mode_t kBlockMode = 0600;

std::uint32_t ReadLe32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void WriteLe32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<unsigned char>(v >> (8 * i));
  }
}

// Encodes one code point as one to four UTF-8 bytes. Callers pass at most 0x10FFFF, and unpaired
// surrogates have already become U+FFFD.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendUnit(std::string& out, std::uint32_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

constexpr std::uint32_t kReplacement = 0xFFFD;

}  // namespace

std::string BlockName(std::int32_t id) {
  return kNamePrefix + std::to_string(id);
}

std::string Utf8ToUtf16Le(const std::string& utf8) {
  std::string out;
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  for (std::size_t i = 0; i < n;) {
    // Starts as U+FFFD with a length of one. A byte that opens no complete sequence, such as a
    // stray continuation byte or a cut-off tail, therefore costs one byte and yields one
    // replacement unit.
    std::uint32_t cp = kReplacement;
    std::size_t len = 1;
    const unsigned char c = s[i];
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < n && (s[i + 1] & 0xC0) == 0x80) {
      cp = (c & 0x1Fu) << 6 | (s[i + 1] & 0x3Fu);
      len = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < n && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80) {
      cp = (c & 0x0Fu) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu);
      len = 3;
    } else if ((c & 0xF8) == 0xF0 && i + 3 < n && (s[i + 1] & 0xC0) == 0x80 && (s[i + 2] & 0xC0) == 0x80 &&
               (s[i + 3] & 0xC0) == 0x80) {
      cp = (c & 0x07u) << 18 | (s[i + 1] & 0x3Fu) << 12 | (s[i + 2] & 0x3Fu) << 6 | (s[i + 3] & 0x3Fu);
      len = 4;
    }
    i += len;
    // Code points above U+FFFF become a surrogate pair. For U+1F600, 0xF600 splits into 0xD83D and
    // 0xDE00.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      AppendUnit(out, 0xD800 | (cp >> 10));
      AppendUnit(out, 0xDC00 | (cp & 0x3FF));
    } else {
      // Only the four-byte form can exceed 0x10FFFF, since its bits reach 0x1FFFFF; such values
      // are replaced.
      AppendUnit(out, cp > 0x10FFFF ? kReplacement : cp);
    }
  }
  return out;
}

std::string Utf16LeToUtf8(const unsigned char* bytes, std::size_t units) {
  std::string out;
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t unit = bytes[2 * i] | static_cast<std::uint32_t>(bytes[2 * i + 1]) << 8;
    // A high surrogate pairs only with a following low one. D83D DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = 0x1F600, and the pair consumes two units.
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units) {
      const std::uint32_t low = bytes[2 * i + 2] | static_cast<std::uint32_t>(bytes[2 * i + 3]) << 8;
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, unit >= 0xD800 && unit < 0xE000 ? kReplacement : unit);
  }
  return out;
}

ReadBlock ReadBlockById(std::int32_t id) {
  ReadBlock result;
  const int fd = shm_open(BlockName(id).c_str(), O_RDONLY, 0);
  if (fd < 0) {
    return result;
  }
  struct stat info {};
  // Rejecting blocks shorter than the header keeps size - kBlockHeaderSize below from wrapping
  // around.
  if (fstat(fd, &info) != 0 || info.st_size < static_cast<off_t>(kBlockHeaderSize)) {
    close(fd);
    return result;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  // Mapped, as a parent may do once it has checked the size: a block whose
  // bytes were not all granted would end the stand-in by SIGBUS here, so
  // the tests see it.
  void* view = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  // The mapping stays valid after the descriptor is closed.
  close(fd);
  if (view == MAP_FAILED) {
    return result;
  }
  const auto* bytes = static_cast<const unsigned char*>(view);
  result.opened = true;
  result.senderWindow = ReadLe32(bytes);
  result.senderHandle = ReadLe32(bytes + 4);
  result.payloadLength = ReadLe32(bytes + 8);
  // The header's length is believed only up to the mapped bytes. A header claiming 100 bytes in a
  // 60-byte block yields 48 payload bytes, which is 24 units; an odd trailing byte is dropped by
  // the halving.
  std::size_t length = result.payloadLength;
  if (length > size - kBlockHeaderSize) {
    length = size - kBlockHeaderSize;
  }
  std::size_t units = length / 2;
  const unsigned char* payload = bytes + kBlockHeaderSize;
  // At most one trailing zero unit is removed, and zero units earlier in the text stay.
  if (units > 0 && payload[2 * units - 2] == 0 && payload[2 * units - 1] == 0) {
    --units;  // the terminating zero unit
  }
  result.text = Utf16LeToUtf8(payload, units);
  munmap(view, size);
  return result;
}

// Blocks still pending are closed and unlinked, so their names do not outlive this object.
SentBlocks::~SentBlocks() {
  for (const auto& [handle, block] : pending_) {
    close(block.fd);
    shm_unlink(BlockName(block.id).c_str());
  }
}

SentBlocks::Sent SentBlocks::Send(std::uint32_t window, const std::string& text) {
  std::string payload = Utf8ToUtf16Le(text);
  payload.append(2, '\0');
  const std::size_t size = kBlockHeaderSize + payload.size();
  int fd = -1;
  std::int32_t id = 0;
  // A name in use (the host's block, or a leftover) is skipped, never touched.
  while (fd < 0) {
    // An ID is consumed even when its name turns out to be taken, so each try moves on.
    id = nextId_++;
    if (id == 0) {
      continue;  // 0 means "no block" in the protocol
    }
    fd = shm_open(BlockName(id).c_str(), O_CREAT | O_EXCL | O_RDWR, kBlockMode);
    // Only EEXIST leads to the next name; any other error abandons the send with id 0.
    if (fd < 0 && errno != EEXIST) {
      return {};
    }
  }
  // Undoes the creation on each later failure, leaving neither a descriptor nor a name behind.
  auto fail = [&] {
    close(fd);
    shm_unlink(BlockName(id).c_str());
    return Sent{};
  };
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    return fail();
  }
  // tmpfs grants the bytes only when they are touched: on a full file
  // system writing through the mapping would end this process by SIGBUS.
  // Taking them all first turns that into a block that is not made.
  int reserved = EINTR;
  // posix_fallocate returns its error instead of setting errno; an interrupted call is repeated.
  while (reserved == EINTR) {
    reserved = posix_fallocate(fd, 0, static_cast<off_t>(size));
  }
  if (reserved != 0) {
    return fail();
  }
  void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    return fail();
  }
  auto* bytes = static_cast<unsigned char*>(view);
  // The descriptor stays open until it is acknowledged, so no two pending blocks share its number,
  // which lets it key pending_.
  const auto handle = static_cast<std::uint32_t>(fd);
  WriteLe32(bytes, window);
  WriteLe32(bytes + 4, handle);
  // The length counts the terminating zero unit appended above.
  WriteLe32(bytes + 8, static_cast<std::uint32_t>(payload.size()));
  std::memcpy(bytes + kBlockHeaderSize, payload.data(), payload.size());
  munmap(view, size);
  pending_[handle] = Block{fd, id};
  return Sent{id, handle};
}

// On success the entry is erased, so acknowledging the same handle again returns false.
bool SentBlocks::Acknowledge(std::uint32_t handle, std::int32_t& id) {
  const auto found = pending_.find(handle);
  if (found == pending_.end()) {
    return false;
  }
  id = found->second.id;
  close(found->second.fd);
  shm_unlink(BlockName(id).c_str());
  pending_.erase(found);
  return true;
}

}  // namespace standin
