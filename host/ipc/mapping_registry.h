#pragma once
// The sender's module state: the block-ID counter and the table of blocks
// sent and not yet acknowledged. One lock guards the table; the counter
// changes only by an atomic increment.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "ipc/block_layout.h"
#include "ipc/shared_block.h"
#include "ipc/tick_count.h"

namespace panehost::ipc {

class MappingRegistry {
 public:
  // A block not acknowledged for longer than this is closed by the next
  // send or acknowledgment.
  static constexpr uint32_t kMappingTimeoutMs = 60000;

  // The counter is seeded from `ticks` so that IDs of successive runs differ.
  explicit MappingRegistry(TickSource ticks = MonotonicTickCount);
  ~MappingRegistry();
  MappingRegistry(const MappingRegistry&) = delete;
  MappingRegistry& operator=(const MappingRegistry&) = delete;

  // `SeedMappingIDCounter`: the next ID is `value` + 1.
  void SeedMappingIDCounter(int32_t value);
  // `NextMappingID`: the counter after an atomic increment; it wraps, and
  // 0, which means "no block" to every reader of an ID, is skipped.
  TMappingID NextMappingID();

  // Records a sent block under its descriptor with the current tick count,
  // then sweeps expired blocks (never the new one), all under the lock.
  // Returns the key: the sender's handle written into the block.
  uint64_t Record(SharedBlockHandle block);

  // `FreeMapping`: closes the pending block of `handle` and sweeps; false
  // (and no sweep) when the handle is not pending.
  bool FreeMapping(uint64_t handle);

  // `ReleaseAllMappings`: closes every pending block. Also the step to run
  // before the process terminates itself, so no block name outlives it.
  void ReleaseAllMappings();

  size_t PendingCount() const;
  bool IsPending(uint64_t handle) const;

 private:
  struct Entry {
    uint32_t recordedAt;
    SharedBlockHandle block;
  };
  void ClearExpiredMappingsLocked(uint32_t now);

  TickSource ticks_;
  std::atomic<uint32_t> counter_;
  mutable std::mutex lock_;
  std::map<uint64_t, Entry> pending_;
};

// The process's registry, created on first use; its destruction at normal
// exit releases every pending block.
MappingRegistry& DefaultMappingRegistry();

// For a process that is ending: unlinks every block still pending in the
// process's registry, and every block a thread is still writing, and lets
// no new block be made.
void ReleasePendingBlocksBeforeTermination();

}  // namespace panehost::ipc
