#pragma once
// Exception classes of the project database code. Each carries the fixed
// message text that callers and stored expectations rely on.
#include <stdexcept>
#include <string>

#include "support/exceptions.h"

namespace projectdb {

// A table stream could not be decoded ("Stream read error",
// "Invalid stream format", "Invalid property value"): the archive code's own
// read error, so one type stands for a short or bad stream on both sides.
using datamend::EReadError;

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
