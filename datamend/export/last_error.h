#pragma once
// The reason of the calling thread's last failed UpgradeFile16, kept for
// UpgradeFile16LastError. The text lives in a fixed per-thread buffer: it
// needs no allocation (so recording a failure cannot fail itself) and no
// destructor (so nothing keeps the library mapped after dlclose). It is in
// the initial-exec model, as every thread-local of the library: about 1 KiB
// of the room the C library keeps for libraries loaded later.
#include <cstddef>
#include <string_view>

namespace datamend_export {

// Room for the longest message the upgrade raises: a fixed text, an archive
// path and a member name, each at most a short string (255 bytes) long.
inline constexpr size_t kLastErrorCapacity = 1024;

void ClearLastError() noexcept;
// Keeps `message`; a longer one is cut after its last whole GBK character
// that fits.
void SetLastError(std::string_view message) noexcept;
// Zero-terminated; valid until the thread's next ClearLastError or
// SetLastError.
const char* LastError() noexcept;

}  // namespace datamend_export
