// Exceptions the writer raises. The classes are the reader's; until the
// reader's header is in the tree the writer declares the two it needs.
#pragma once

#if __has_include("reader/unpack_errors.h")
#include "reader/unpack_errors.h"
#else
#include <string>

#include "support/exceptions.h"

namespace datamend {

class EUserCanceled : public Exception {
 public:
  static constexpr const char* kAborted = "User Aborted Operation";
  explicit EUserCanceled(const std::string& message = kAborted) : Exception(message) {}
};

class ENotEnoughRoom : public Exception {
 public:
  ENotEnoughRoom() : Exception("Not enough room to write archive") {}
};

}  // namespace datamend
#endif

namespace datamend {

// The text of a build stopped by the OnStartZipInfo handler.
constexpr const char* kZipOperationCanceled = "User canceled Zip operation.";

}  // namespace datamend
