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

// The releases take microseconds; one that a file system holds (a file
// whose write never returns stays locked by the kernel) is given this long
// before the process ends without it.
constexpr std::chrono::milliseconds kReleaseBound{250};
// How long the orderly end waits for cancelled downloads, which have been
// winding down since its first step; a cancelled download normally ends
// within a second, and one that has not by then only keeps its thread.
constexpr std::chrono::milliseconds kDownloadStopGrace{300};

}  // namespace

void ReleaseBeforeEnd() {
  // The blocks first: they never wait on a file system.
  ipc::ReleasePendingBlocksBeforeTermination();
  pack::RemoveUnfinishedFilesBeforeTermination();
  net::RemovePartialFilesBeforeTermination();
}

void StopWorkForEnd() {
  pack::StopUnpacking();
}

void EndProcessNow() {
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
