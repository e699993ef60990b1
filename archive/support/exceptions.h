// Exception classes of the archive code. Each carries a fixed English text;
// callers catch by class and show the text as it stands.
#pragma once

#include <stdexcept>
#include <string>

namespace datamend {

// Base of every failure the archive code raises itself. The message is the
// fixed text users see; the archive file and the member the failure
// concerns travel beside it, for the caller to report.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;

  // Empty when not known (the failure concerns no single archive or member).
  const std::string& ArchiveName() const { return archive_; }
  const std::string& MemberName() const { return member_; }
  // Names the archive and the member, where not named yet: the operation
  // nearest to the failure knows best.
  void Concerning(const std::string& archive, const std::string& member = {}) {
    if (archive_.empty()) archive_ = archive;
    if (member_.empty()) member_ = member;
  }

 private:
  std::string archive_;
  std::string member_;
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
