#include "app/process_end.h"

#include <cstdio>

#include "bridge/digest_queue.h"
#include "ipc/mapping_registry.h"
#include "net/download_queue.h"
#include "net/partial_file.h"
#include "platform/process.h"

namespace panehost::app {

void EndProcessNow() {
  ipc::ReleasePendingBlocksBeforeTermination();
  net::RemovePartialFilesBeforeTermination();
  platform::TerminateProcess(0);
}

void ReleaseAtOrderlyEnd() {
  ipc::DefaultMappingRegistry().ReleaseAllMappings();
  net::DefaultDownloadQueue().Shutdown();
}

void FinishOrderlyEnd() {
  // Nothing should be pending by now; whatever is goes with us.
  ipc::DefaultMappingRegistry().ReleaseAllMappings();
  if (bridge::DigestQueue::ThreadsLeftRunning() == 0) return;
  std::fflush(nullptr);
  platform::TerminateProcess(0);
}

}  // namespace panehost::app
