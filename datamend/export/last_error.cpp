/*
 * Keeps the calling thread's last error in a fixed thread-local buffer, which SetLastError fills,
 * ClearLastError empties and LastError returns.
 */
#include "export/last_error.h"

#include <cstring>

#include "common/gbk_text.h"

namespace datamend_export {
namespace {

thread_local char lastError[kLastErrorCapacity] __attribute__((tls_model("initial-exec")));

}  // namespace

void ClearLastError() noexcept {
  lastError[0] = '\0';
}

void SetLastError(std::string_view message) noexcept {
  // One byte is kept back for the terminating zero.
  const size_t length = projectdb::GbkPrefixLength(message, kLastErrorCapacity - 1);
  std::memcpy(lastError, message.data(), length);
  lastError[length] = '\0';
}

const char* LastError() noexcept {
  return lastError;
}

}  // namespace datamend_export
