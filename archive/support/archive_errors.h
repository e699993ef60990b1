// Exceptions of the archive reader, its extraction and the writer. Each
// carries the fixed English text users see; callers tell them apart by class.
#pragma once

#include <string>

#include "support/exceptions.h"

namespace datamend {

// The directory can neither be read nor rebuilt from the local records.
class EBadZipFile : public Exception {
 public:
  EBadZipFile() : Exception("Not a valid zip file!") {}
};

// No valid end record while missing records mean "not an archive".
class ENotAZipFile : public Exception {
 public:
  ENotAZipFile() : Exception("Not a valid zip file!") {}
};

// No valid end record while missing records mean "part of a set".
class EIncompleteZip : public Exception {
 public:
  EIncompleteZip() : Exception("Incomplete Zip File") {}
};

// The compressed data end before the member does.
class EFatalUnzipError : public Exception {
 public:
  EFatalUnzipError() : Exception("Premature end of file reached") {}
};

// The user (or the application) stopped the operation.
class EUserCanceled : public Exception {
 public:
  static constexpr const char* kAborted = "User Aborted Operation";
  static constexpr const char* kZipName = "User canceled setting zip file name.";
  static constexpr const char* kDestDir = "User canceled Set Desination Directory";
  static constexpr const char* kNewDisk = "User canceled loading new disk.";
  // A build stopped by its start handler, or a spanned disk refused.
  static constexpr const char* kZipOperation = "User canceled Zip operation.";

  explicit EUserCanceled(const std::string& message = kAborted) : Exception(message) {}
};

// A member decodes to more bytes than its record announces.
class EBiggerThanUncompressed : public Exception {
 public:
  EBiggerThanUncompressed() : Exception("File is larger than uncompressed size!") {}
};

// The destination took fewer plain bytes than it was given.
class ECantWriteUCF : public Exception {
 public:
  ECantWriteUCF() : Exception("Cant write uncompressed file!") {}
};

// The archive output took fewer bytes than it was given.
class ENotEnoughRoom : public Exception {
 public:
  ENotEnoughRoom() : Exception("Not enough room to write archive") {}
};

}  // namespace datamend
