// The C boundary of libDatamend.so: UpgradeFile16 and UpgradeFile16LastError
// (include/datamend.h). A C caller cannot survive a C++ exception, so every
// failure of the upgrade ends here and becomes the result byte 0 plus the
// thread's last error.
#include <exception>
#include <string>
#include <string_view>

#include "datamend.h"
#include "export/last_error.h"
#include "support/working_process.h"
#include "upgrade/upgrade_file16.h"

namespace {

using datamend_export::ClearLastError;
using datamend_export::SetLastError;

// Reasons of the failures the boundary itself finds or that came without
// one (a refusal or an exception with an empty text).
constexpr std::string_view kNullArgument = "UpgradeFile16: a null argument pointer";
constexpr std::string_view kNoReason = "UpgradeFile16: the upgrade did not complete";

// Every failure leaves a reason.
void SetFailure(std::string_view reason) {
  SetLastError(reason.empty() ? kNoReason : reason);
}

// A length-prefixed string: the length byte, then exactly that many bytes.
std::string_view ShortStringText(const unsigned char* text) {
  return {reinterpret_cast<const char*>(text + 1), text[0]};
}

}  // namespace

extern "C" void UpgradeFile16(const unsigned char* NewVersion, const unsigned char* OldVersion,
                              const unsigned char* FileSpec, unsigned char* Result) {
  // First of all: a child forked from a signal handler that interrupted the
  // call from here on finds the call its parent's, not its own.
  const datamend::TProcessWork work;
  if (Result != nullptr) *Result = 0;
  if (NewVersion == nullptr || OldVersion == nullptr || FileSpec == nullptr || Result == nullptr) {
    SetFailure(kNullArgument);
    return;
  }
  try {
    std::string refusal;
    if (projectdb::UpgradeFile16(ShortStringText(NewVersion), ShortStringText(OldVersion),
                                 ShortStringText(FileSpec), refusal)) {
      ClearLastError();
      *Result = 1;
    } else {
      SetFailure(refusal);
    }
  } catch (const std::exception& e) {
    SetFailure(e.what());
  } catch (...) {
    SetFailure({});
  }
}

extern "C" const char* UpgradeFile16LastError(void) {
  return datamend_export::LastError();
}
