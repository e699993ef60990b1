/*
 * Gives the steady clock in milliseconds, keeping only the low 32 bits so the count wraps.
 */
#include "ipc/tick_count.h"

#include <chrono>

namespace panehost::ipc {

uint32_t MonotonicTickCount() {
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

}  // namespace panehost::ipc
