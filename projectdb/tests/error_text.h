#pragma once
// The message of what a call raises, so a test can state the exact text.
#include <exception>
#include <string>

namespace projectdb::testing {

template <typename Fn>
std::string ErrorOf(Fn fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing raised)";
}

}  // namespace projectdb::testing
