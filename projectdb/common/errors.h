#pragma once
// Exception classes of the project database code. Each carries the fixed
// message text that callers and stored expectations rely on.
#include <stdexcept>
#include <string>

namespace projectdb {

// A table stream could not be decoded ("Stream read error",
// "Invalid stream format", "Invalid property value").
class EReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The in-memory table refused an operation on its structure or its format.
class EMemTableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A data-access rule of the table was broken (closed table, missing field,
// value of the wrong kind).
class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kStreamReadError = "Stream read error";
inline constexpr const char* kInvalidStreamFormat = "Invalid stream format";
inline constexpr const char* kInvalidPropertyValue = "Invalid property value";

}  // namespace projectdb
