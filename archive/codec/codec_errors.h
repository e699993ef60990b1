// Exceptions raised by the codec stage. The archive code maps them onto its
// own exception classes; the texts are the ones users see.
#pragma once

#include <stdexcept>

namespace datamend::codec {

class CodecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The cancel poll found the user's request; never swallowed by a decoder.
class UserCanceled : public CodecError {
 public:
  UserCanceled() : CodecError("User Aborted Operation") {}
};

// The archive delivered fewer compressed bytes than the member needs.
class FatalUnzipError : public CodecError {
 public:
  FatalUnzipError() : CodecError("Premature end of file reached") {}
};

// The decoded output would pass the member's uncompressed size.
class BiggerThanUncompressed : public CodecError {
 public:
  BiggerThanUncompressed() : CodecError("File is larger than uncompressed size!") {}
};

// The destination took fewer bytes than it was offered.
class CantWriteUCF : public CodecError {
 public:
  CantWriteUCF() : CodecError("Cant write uncompressed file!") {}
};

}  // namespace datamend::codec
