// Exception classes of the archive code. Each carries a fixed English text;
// callers catch by class and show the text as it stands.
#pragma once

#include <stdexcept>
#include <string>

namespace datamend {

// Base of every failure the archive code raises itself.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Index and ordering failures of the object lists.
class EListError : public Exception {
 public:
  using Exception::Exception;
};

// Failures of the stream layer (put-back, short reads and writes).
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

// A file could not be opened.
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// A file could not be created.
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// A read that had to deliver a fixed number of bytes delivered fewer.
class EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// A write that had to take a fixed number of bytes took fewer.
class EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

// A list stream names a class that is not registered for streaming.
class EClassNotFound : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace datamend
