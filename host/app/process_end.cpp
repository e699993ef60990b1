#include "app/process_end.h"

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
  net::DefaultDownloadQueue().Shutdown();
  ipc::DefaultMappingRegistry().ReleaseAllMappings();
}

}  // namespace panehost::app
