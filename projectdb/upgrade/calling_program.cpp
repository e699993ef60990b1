#include "upgrade/calling_program.h"

#include <limits.h>
#include <unistd.h>

#include <vector>

#include "support/system_calls.h"

namespace projectdb {

namespace sys = datamend::sys;

std::optional<std::string> CallingProgramFolder() {
  std::vector<char> buffer(PATH_MAX);
  const ssize_t length = sys::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // A full buffer may hold a cut path.
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::nullopt;
  const std::string exe(buffer.data(), static_cast<size_t>(length));
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

}  // namespace projectdb
