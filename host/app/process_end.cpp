#include "app/process_end.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "bridge/digest_queue.h"
#include "ipc/mapping_registry.h"
#include "net/download_queue.h"
#include "net/partial_file.h"
#include "pack/unfinished_files.h"
#include "platform/process.h"

namespace panehost::app {

namespace {

// Runs one release; one that fails leaves the others to run.
template <typename Release>
void Attempt(Release release) noexcept {
  try {
    release();
  } catch (...) {
    std::fputs("Panehost: a release at the end failed: not enough memory\n", stderr);
  }
}

// When the process ends at the latest: fixed by the first end, so that a
// second end (the parent's loss during an orderly end, say) waits for the
// first one's releases and neither cuts them short nor gives them longer.
// The steady clock's count; 0 until an end begins.
std::atomic<std::chrono::steady_clock::rep> gEndDeadline{0};

// The deadline the first end fixed, or now + `within` for the first one.
std::chrono::steady_clock::time_point FixEndDeadline(std::chrono::steady_clock::duration within) {
  using Clock = std::chrono::steady_clock;
  const Clock::rep proposed = (Clock::now() + within).time_since_epoch().count();
  Clock::rep fixed = 0;
  if (gEndDeadline.compare_exchange_strong(fixed, proposed)) fixed = proposed;
  return Clock::time_point(Clock::duration(fixed));
}

}  // namespace

void ReleaseBeforeEnd() noexcept {
  // The blocks first: they never wait on a file system.
  Attempt(ipc::ReleasePendingBlocksBeforeTermination);
  Attempt(pack::RemoveUnfinishedFilesBeforeTermination);
  Attempt(net::RemovePartialFilesBeforeTermination);
}

void StopWorkForEnd() {
  // The orderly end's bound: the loop's grace, then the releases.
  FixEndDeadline(platform::EndWatch::kLoopGrace + kReleaseBound);
  pack::StopUnpacking();
}

void EndProcessNow() noexcept {
  const auto left = FixEndDeadline(kReleaseBound) - std::chrono::steady_clock::now();
  platform::EndWithin(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                               std::chrono::milliseconds::zero()));
  ReleaseBeforeEnd();
  std::fflush(nullptr);
  platform::TerminateProcess(0);
}

void ReleaseAtOrderlyEnd() {
  ReleaseBeforeEnd();
  net::DefaultDownloadQueue().CancelAll();
}

void FinishOrderlyEnd(platform::EndWatch& watch) {
  const bool downloadsEnded = net::DefaultDownloadQueue().WaitUntilEnded(kDownloadStopGrace);
  watch.StandDown();
  if (downloadsEnded && bridge::DigestQueue::ThreadsLeftRunning() == 0) return;
  std::fflush(nullptr);
  platform::TerminateProcess(0);
}

}  // namespace panehost::app
