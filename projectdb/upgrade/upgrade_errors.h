#pragma once
// The two ways an upgrade ends without completing. A refusal leaves the
// project file untouched and answers false with a short reason; a failure
// leaves the function as an exception whose message is GBK text.
#include <stdexcept>
#include <string>

namespace projectdb {

// Nothing was touched: the arguments, the name or the file do not allow an
// upgrade. The text is the reason (ASCII words, then " - " and what it
// concerns, in GBK).
class TUpgradeRefusal : public std::runtime_error {
 public:
  TUpgradeRefusal(const std::string& reason, const std::string& concerning)
      : std::runtime_error(reason + " - " + concerning) {}
};

// A failure of the upgrade's own file steps, or another failure whose
// message had to be put in the project file's terms (GBK, naming the
// project file rather than its working copy).
class EUpgradeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace projectdb
