#include "app/process_end.h"

#include <chrono>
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

}  // namespace

void ReleaseBeforeEnd() noexcept {
  // The blocks first: they never wait on a file system.
  Attempt(ipc::ReleasePendingBlocksBeforeTermination);
  Attempt(pack::RemoveUnfinishedFilesBeforeTermination);
  Attempt(net::RemovePartialFilesBeforeTermination);
}

void StopWorkForEnd() {
  pack::StopUnpacking();
}

void EndProcessNow() noexcept {
  platform::EndWithin(kReleaseBound);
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
