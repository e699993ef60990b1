#pragma once
// Millisecond tick counts as the protocol keeps them: unsigned 32 bits that
// wrap after about 49.7 days, so ages are computed by unsigned subtraction.

#include <cstdint>
#include <functional>

namespace panehost::ipc {

using TickSource = std::function<uint32_t()>;

// Milliseconds of the monotonic clock, truncated to 32 bits.
uint32_t MonotonicTickCount();

}  // namespace panehost::ipc
