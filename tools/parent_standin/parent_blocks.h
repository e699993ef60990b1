#pragma once

// The parent's half of the shared-memory message protocol, written apart
// from the host's own code so that one mistake cannot hide on both sides.
// A block is POSIX shared memory named "/CM_IPC_FILEMAPPING_MAPPING_<id>":
// at offset 0 the window to acknowledge to, at 4 the sender's handle of the
// block, at 8 the payload length (all 32-bit little-endian), then the
// payload: a text as UTF-16LE with one terminating zero unit.

#include <cstdint>
#include <map>
#include <string>

namespace standin {

inline constexpr std::uint32_t kBlockHeaderSize = 12;

std::string BlockName(std::int32_t id);

// One block as the receiver finds it.
struct ReadBlock {
  bool opened = false;
  std::uint32_t senderWindow = 0;
  std::uint32_t senderHandle = 0;
  std::uint32_t payloadLength = 0;  // as written in the header
  std::string text;                 // UTF-8, without the terminating zero unit
};

// Opens the block read-only and copies it; never reads past the block.
ReadBlock ReadBlockById(std::int32_t id);

// The blocks this process sent and the host has not yet acknowledged.
class SentBlocks {
 public:
  explicit SentBlocks(std::int32_t firstId) : nextId_(firstId) {}
  ~SentBlocks();
  SentBlocks(const SentBlocks&) = delete;
  SentBlocks& operator=(const SentBlocks&) = delete;

  struct Sent {
    std::int32_t id = 0;
    std::uint32_t handle = 0;
  };
  // Creates a block under the next ID whose name is free, takes all of its
  // bytes from the file system, writes `window`, its handle and the UTF-8
  // `text` as UTF-16LE into it and keeps it open. id 0 when no block could
  // be made (also when the file system has no room for it).
  Sent Send(std::uint32_t window, const std::string& text);

  // The acknowledgment of `handle`: closes the block and answers its ID;
  // false for a handle that is not pending.
  bool Acknowledge(std::uint32_t handle, std::int32_t& id);

  std::size_t Pending() const { return pending_.size(); }

 private:
  struct Block {
    int fd;
    std::int32_t id;
  };
  std::int32_t nextId_;
  std::map<std::uint32_t, Block> pending_;
};

// UTF-8 to UTF-16LE bytes and back; invalid input becomes U+FFFD.
std::string Utf8ToUtf16Le(const std::string& utf8);
std::string Utf16LeToUtf8(const unsigned char* bytes, std::size_t units);

}  // namespace standin
