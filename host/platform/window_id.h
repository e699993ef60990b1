#pragma once

#include <cstdint>

namespace panehost::platform {

// A window that may live in another process: its X11 window id. The parent
// application passes these in decimal on the command line and in messages.
using WindowId = std::uint32_t;

// Rectangle of signed edges, right and bottom exclusive.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  std::int32_t Width() const { return right - left; }
  std::int32_t Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

}  // namespace panehost::platform
