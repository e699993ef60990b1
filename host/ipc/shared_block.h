#pragma once
// Named blocks of shared memory over POSIX shm_open. A block name lives in
// the one system-wide name space ("/" + name); the creator owns the name and
// removes it when its handle closes, so the memory is freed once every
// reader has unmapped it.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace panehost::ipc {

// The creator's handle of a block: its descriptor and its name. Closing it
// (explicitly or by destruction) closes the descriptor and unlinks the name,
// unless UnlinkAllBlocksBeforeTermination has done so already.
class SharedBlockHandle {
 public:
  SharedBlockHandle() = default;
  SharedBlockHandle(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  SharedBlockHandle(SharedBlockHandle&& other) noexcept;
  SharedBlockHandle& operator=(SharedBlockHandle&& other) noexcept;
  SharedBlockHandle(const SharedBlockHandle&) = delete;
  SharedBlockHandle& operator=(const SharedBlockHandle&) = delete;
  ~SharedBlockHandle() { Close(); }

  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
  const std::string& Name() const { return name_; }

  // Closes the descriptor and unlinks the name; errors are ignored, since
  // there is nothing the owner could do about them.
  void Close();
  // Forgets the descriptor without closing it (it no longer belongs to this
  // handle); the name is still unlinked on Close.
  void AbandonDescriptor() { fd_ = -1; }

 private:
  int fd_ = -1;
  std::string name_;
};

enum class CreateStatus { Created, NameTaken, Failed };

struct CreateResult {
  CreateStatus status = CreateStatus::Failed;
  SharedBlockHandle block;  // open only when status is Created
  int error = 0;            // why it Failed (an errno value)
};

// Creates a new block of exactly `size` zero bytes, read-write, mode 0600,
// with all of its bytes taken from the file system at once: a block that
// is made can be wholly written, and one that would not fit is not made
// (Failed, ENOSPC). A name that exists already is left alone (NameTaken).
// Once UnlinkAllBlocksBeforeTermination has run, nothing is made (Failed,
// ECANCELED).
CreateResult CreateSharedBlock(const std::string& name, size_t size);

// Unlinks the name of every block this process has made and not closed,
// pending or still being written, and lets no new one be made: for a
// process that is ending, so that no name outlives it.
void UnlinkAllBlocksBeforeTermination();

// A read-write mapping of a created block, unmapped on destruction.
class WritableBlockView {
 public:
  static std::optional<WritableBlockView> Map(const SharedBlockHandle& block, size_t size);
  WritableBlockView(WritableBlockView&& other) noexcept;
  WritableBlockView& operator=(WritableBlockView&&) = delete;
  WritableBlockView(const WritableBlockView&) = delete;
  WritableBlockView& operator=(const WritableBlockView&) = delete;
  ~WritableBlockView();

  std::span<uint8_t> Bytes() const { return {data_, size_}; }

 private:
  WritableBlockView(uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t* data_;
  size_t size_;
};

// Sets a descriptor aside for opening received blocks: a process whose
// own blocks, waiting for their acknowledgments, hold every descriptor it
// may have must still be able to read what it is sent, or those
// acknowledgments would never come. Called at start-up; opening a block
// sets it aside again when it could not be had or was spent. False when no
// descriptor could be set aside now.
bool ReserveDescriptorForReceiving();

// Whether `error`, from opening a block, says that this process or the
// system ran out of something (descriptors, memory), not that the name
// holds no block: the block may be whole and waiting, and its text must
// not be taken as empty.
bool IsOutOfResources(int error);

// A block opened read-only by name, to be copied out. The name is opened
// without waiting (a FIFO planted under a block's name cannot hold the
// reader), no link is followed, and only a regular shared-memory object is
// accepted. The block is read with pread rather than mapped, so a block
// whose declared size is mostly holes costs the reader only what it copies,
// and one that shrinks meanwhile reads short instead of faulting.
class ReadOnlyBlock {
 public:
  // nullopt when no block of that name can be opened, or it is no block;
  // then `error`, when given, says why as an errno value: kNoBlockError
  // when something else (a folder, a FIFO) stands under the name. A descriptor kept
  // in reserve for this (ReserveDescriptorForReceiving) is spent when the
  // process holds all it may, so that a block that exists opens even then.
  static std::optional<ReadOnlyBlock> Open(const std::string& name, int* error = nullptr);
  static constexpr int kNoBlockError = ENODEV;
  ReadOnlyBlock(ReadOnlyBlock&& other) noexcept;
  ReadOnlyBlock& operator=(ReadOnlyBlock&&) = delete;
  ReadOnlyBlock(const ReadOnlyBlock&) = delete;
  ReadOnlyBlock& operator=(const ReadOnlyBlock&) = delete;
  ~ReadOnlyBlock();

  // The block's size when it was opened.
  uint64_t Size() const { return size_; }
  // Copies up to out.size() bytes from `offset`; the count copied, short
  // only at the block's end (or on a read error).
  size_t ReadAt(uint64_t offset, std::span<uint8_t> out) const;

 private:
  ReadOnlyBlock(int fd, uint64_t size) : fd_(fd), size_(size) {}
  // The block `fd` was opened for (-1: errno says why not), or nullopt
  // with `error` set; closes `fd` when it holds no block.
  static std::optional<ReadOnlyBlock> Adopt(int fd, int* error);
  int fd_;
  uint64_t size_;
};

}  // namespace panehost::ipc
