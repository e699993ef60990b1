// The C boundary of libDatamend.so: UpgradeFile16 and UpgradeFile16LastError
// (include/datamend.h). A C caller cannot survive a C++ exception, so every
// failure of the upgrade ends here and becomes the result byte 0 plus the
// thread's last error.
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "datamend.h"
#include "export/last_error.h"
#include "export/upgrade_thread.h"
#include "support/working_process.h"
#include "upgrade/upgrade_file16.h"

namespace {

using datamend_export::ClearLastError;
using datamend_export::RunOnOwnThread;
using datamend_export::SetLastError;
using datamend_export::TRunEnd;

// Reasons of the failures the boundary itself finds or that came without
// one (a refusal or an exception with an empty text).
constexpr std::string_view kNullArgument = "UpgradeFile16: a null argument pointer";
constexpr std::string_view kNoReason = "UpgradeFile16: the upgrade did not complete";
constexpr std::string_view kNoThread = "UpgradeFile16: no thread could be started for the upgrade. ";
constexpr std::string_view kParentsUpgrade =
    "UpgradeFile16: the upgrade is the parent process's; a forked child does not go on with it";

// Every failure leaves a reason.
void SetFailure(std::string_view reason) {
  SetLastError(reason.empty() ? kNoReason : reason);
}

// A length-prefixed string: the length byte, then exactly that many bytes.
std::string_view ShortStringText(const unsigned char* text) {
  return {reinterpret_cast<const char*>(text + 1), text[0]};
}

// One call's arguments and outcome, between the caller's thread and the
// upgrade's.
struct TUpgradeCall {
  std::string_view newVersion;
  std::string_view oldVersion;
  std::string_view fileSpec;
  // The caller's thread's mark: the upgrade's thread works for it, so in a
  // child forked before that thread was started it makes no file-system
  // call either.
  uint64_t mark;
  bool upgraded = false;
  std::string reason;
};

void RunUpgrade(void* context) noexcept {
  auto& call = *static_cast<TUpgradeCall*>(context);
  const datamend::TProcessWork work(call.mark);
  try {
    call.upgraded = projectdb::UpgradeFile16(call.newVersion, call.oldVersion, call.fileSpec, call.reason);
  } catch (const std::exception& e) {
    try {
      call.reason = e.what();
    } catch (...) {
      call.reason.clear();
    }
  } catch (...) {
    call.reason.clear();
  }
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
  TUpgradeCall call{ShortStringText(NewVersion),
                    ShortStringText(OldVersion),
                    ShortStringText(FileSpec),
                    datamend::WorkMark(),
                    false,
                    {}};
  const TRunEnd end = RunOnOwnThread(RunUpgrade, &call);
  // Once more: a child forked after the work's thread had ended has the
  // parent's outcome in its memory, not one of its own.
  if (end == TRunEnd::InAChild || !datamend::InWorkingProcess()) {
    SetFailure(kParentsUpgrade);
  } else if (end == TRunEnd::NoThread) {
    SetFailure(std::string(kNoThread) + std::strerror(errno));
  } else if (call.upgraded) {
    ClearLastError();
    *Result = 1;
  } else {
    SetFailure(call.reason);
  }
}

extern "C" const char* UpgradeFile16LastError(void) {
  return datamend_export::LastError();
}
