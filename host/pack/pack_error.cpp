#include "pack/pack_error.h"

#include <cerrno>
#include <cstring>

#include "pack/entry_name.h"

namespace pack {
namespace {

std::string SystemDescription(int code) {
  // strerror_r's GNU form may return a static string instead of filling buf.
  char buf[256] = {};
  return ::strerror_r(code, buf, sizeof buf);
}

// The reader's own codes share their numbers with unrelated errno values
// (13 is EACCES, 22 EINVAL, 23 ENFILE), so their text is the reader's, not
// the system's.
std::string ReaderDescription(int code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return "The entry was not found in the pack.";
    case ERROR_INVALID_DATA:
      return "The data is invalid.";
    case ERROR_BAD_COMMAND:
      return "The command is not recognised.";
    case ERROR_CRC:
      return "Data error (checksum mismatch).";
    default:
      return SystemDescription(code);
  }
}

std::string OsErrorMessage(int code, const std::string& description) {
  return "System Error.  Code: " + std::to_string(code) + ".\n" + description;
}

[[noreturn]] void Raise(int code, const std::string& description) {
  errno = code;
  throw PackOsError(code, description);
}

}  // namespace

PackOsError::PackOsError(int code, const std::string& description)
    : PackError(OsErrorMessage(code, description)), code_(code) {}

void RaiseOsError(int code) {
  Raise(code, SystemDescription(code));
}

void RaiseReaderError(int code) {
  Raise(code, ReaderDescription(code));
}

void RaiseFileError(const std::string& what, const std::string& path, int errnoValue) {
  // The path comes from a pack's names and its caller: shown, never obeyed.
  throw PackFileError(what + " \"" + ShownText(path) + "\". " + SystemDescription(errnoValue));
}

}  // namespace pack
