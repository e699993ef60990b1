#pragma once
// The failures the project database raises itself. Each message is a fixed
// text in GBK followed by " - " and the file or member concerned; callers
// (and the parent application) show the message as it stands.
#include <stdexcept>
#include <string>

namespace projectdb {

class EBexoDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "读文件错误 - " + the project file: the archive could not be opened.
class EReadFileError : public EBexoDatabaseError {
 public:
  static constexpr const char* kText = "\xB6\xC1\xCE\xC4\xBC\xFE\xB4\xED\xCE\xF3 - ";
  explicit EReadFileError(const std::string& fileName) : EBexoDatabaseError(kText + fileName) {}
};

// "保存数据表错误 - " + the member: a member could not be stored (the
// writer failed, or the file is one that must not be rewritten).
class ESaveTableError : public EBexoDatabaseError {
 public:
  static constexpr const char* kText = "\xB1\xA3\xB4\xE6\xCA\xFD\xBE\xDD\xB1\xED\xB4\xED\xCE\xF3 - ";
  explicit ESaveTableError(const std::string& memberName) : EBexoDatabaseError(kText + memberName) {}
};

// A profile that an open would refuse (TBexoCustomDatabase's ceilings) is
// never stored: its store fails as a member's store does, before the file
// is written.
class EProfileBeyondCeiling : public ESaveTableError {
 public:
  using ESaveTableError::ESaveTableError;
};

// A profile whose bytes cannot be stored back with the change made to it:
// its store fails as a member's store does, before the file is written,
// rather than drop bytes the profile holds.
class EProfileNotKept : public ESaveTableError {
 public:
  using ESaveTableError::ESaveTableError;
};

}  // namespace projectdb
