#pragma once
// Failures of the pack reader and writer. Every one is a PackError, so a
// caller that only shows the message catches that; the subclasses let a
// caller tell an operating-system code from a broken zlib stream or a target
// file that could not be written.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace pack {

// Codes the reader raises for its own checks. They keep the numbers the
// parent application knows from the original platform.
inline constexpr int ERROR_FILE_NOT_FOUND = 2;  // no entry of that name
inline constexpr int ERROR_INVALID_DATA = 13;   // bad header or malformed entry
inline constexpr int ERROR_BAD_COMMAND = 22;    // open on an active reader
inline constexpr int ERROR_CRC = 23;            // checksum mismatch

class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An operating-system style failure: "System Error.  Code: N." on one line,
// the description of N on the next.
class PackOsError : public PackError {
 public:
  PackOsError(int code, const std::string& description);
  int code() const noexcept { return code_; }

 private:
  int code_;
};

// A compressed entry whose zlib stream does not inflate; the message is
// zlib's own.
class PackInflateError : public PackError {
 public:
  using PackError::PackError;
};

// A target file that cannot be created or written.
class PackFileError : public PackError {
 public:
  using PackError::PackError;
};

// A failure of the system (open, read): sets errno to the system's code (the
// thread's last error) and throws PackOsError with the system's description.
[[noreturn]] void RaiseOsError(int code);

// One of the reader's own codes above: sets errno to it and throws
// PackOsError with the reader's description of it.
[[noreturn]] void RaiseReaderError(int code);

// Throws PackFileError reading: what "path". <system's description of
// errnoValue>, e.g. Cannot create file "/tmp/x/a.html". Permission denied
// (the path as ShownText writes it: control characters escaped).
[[noreturn]] void RaiseFileError(const std::string& what, const std::string& path, int errnoValue);

}  // namespace pack
