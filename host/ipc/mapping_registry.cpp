#include "ipc/mapping_registry.h"

#include <utility>

namespace panehost::ipc {

MappingRegistry::MappingRegistry(TickSource ticks) : ticks_(std::move(ticks)), counter_(ticks_()) {}

MappingRegistry::~MappingRegistry() {
  ReleaseAllMappings();
}

void MappingRegistry::SeedMappingIDCounter(int32_t value) {
  counter_.store(static_cast<uint32_t>(value));
}

TMappingID MappingRegistry::NextMappingID() {
  for (;;) {
    // Unsigned arithmetic wraps without overflow; the cast back is modular.
    const auto id = static_cast<TMappingID>(counter_.fetch_add(1) + 1);
    // 0 stands for "no block" wherever an ID travels.
    if (id != 0) return id;
  }
}

uint64_t MappingRegistry::Record(SharedBlockHandle block) {
  const auto key = static_cast<uint64_t>(block.Descriptor());
  std::lock_guard guard(lock_);
  const uint32_t now = ticks_();
  auto it = pending_.find(key);
  if (it != pending_.end()) {
    // A descriptor number is reused only after its block was closed behind
    // the table's back; that descriptor now belongs to the new block.
    it->second.block.AbandonDescriptor();
    it->second = Entry{now, std::move(block)};
  } else {
    pending_.emplace(key, Entry{now, std::move(block)});
  }
  ClearExpiredMappingsLocked(now);
  return key;
}

bool MappingRegistry::FreeMapping(uint64_t handle) {
  std::lock_guard guard(lock_);
  auto it = pending_.find(handle);
  if (it == pending_.end()) return false;
  pending_.erase(it);  // closes and unlinks the block
  ClearExpiredMappingsLocked(ticks_());
  return true;
}

void MappingRegistry::ClearExpiredMappingsLocked(uint32_t now) {
  for (auto it = pending_.begin(); it != pending_.end();) {
    // Unsigned subtraction keeps the age right across the tick count's wrap.
    const uint32_t age = now - it->second.recordedAt;
    if (age > kMappingTimeoutMs) {
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

void MappingRegistry::ReleaseAllMappings() {
  std::lock_guard guard(lock_);
  pending_.clear();
}

size_t MappingRegistry::PendingCount() const {
  std::lock_guard guard(lock_);
  return pending_.size();
}

bool MappingRegistry::IsPending(uint64_t handle) const {
  std::lock_guard guard(lock_);
  return pending_.count(handle) != 0;
}

MappingRegistry& DefaultMappingRegistry() {
  static MappingRegistry registry;
  return registry;
}

void ReleasePendingBlocksBeforeTermination() {
  DefaultMappingRegistry().ReleaseAllMappings();
  UnlinkAllBlocksBeforeTermination();
}

}  // namespace panehost::ipc
