// Panehost: shows web pages inside a window of the parent application.
// The program's second part, the host itself; platform/program_start.h
// tells how the two parts start.

#include <cstdint>
#include <cstdio>

#include "app/command_line.h"
#include "app/host_bridge.h"
#include "app/main_window.h"
#include "app/process_end.h"
#include "app/runtime_folders.h"
#include "ipc/shared_block.h"
#include "net/download_queue.h"
#include "platform/end_watch.h"
#include "platform/main_loop.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/program_start.h"

namespace {

// The languages the engine offers pages, the locale first.
const std::vector<std::string> kLanguages = {"zh-CN", "en-US", "zh-TW"};

// False when the runtime cannot start (no display, no toolkit); the
// program then ends without a window.
bool StartMainProcess(int& argc, char**& argv) {
  return panehost::platform::InitGui(argc, argv);
}

// Unpacks the packs named by "-u:"; a failure throws with the text to show.
panehost::app::UnpackHook PackUnpacker(const panehost::app::RuntimeFolders& folders) {
  return [folders](const std::string& pack, const std::string&) {
    panehost::app::UnpackIntoUnpackFolder(pack, folders);
    return true;
  };
}

}  // namespace

int main(int argc, char** argv) {
  using namespace panehost;
  // Started without its first part, the host holds the end signals back
  // and starts again (platform/program_start.h); or it does not start.
  if (platform::HoldEndSignalsFromTheStart(argv) != 0) return 1;
  // The name a supervisor, an administrator and the installer look for; the
  // threads started from here on take it too.
  platform::NameProcess("Panehost");
  // Every pending block holds a descriptor, and every download several: the
  // common soft limit of 1024 would lose a page's burst of texts. Raised
  // before the end signals are taken in hand, so that a low soft limit
  // leaves room for the end watch as well; the processes the host forks
  // get the limit back (spawned_programs.h).
  const std::uint64_t descriptorLimit = platform::RaiseDescriptorLimit();
  // SIGTERM, SIGINT and SIGHUP, held back since the program's first
  // moment, are taken in hand before anything that could wait (a $TMPDIR
  // on a share that stopped answering) and before any thread starts. From
  // here on every end is carried out within the watch's bound, whatever
  // the program is doing, and leaves nothing behind.
  platform::CatchEndSignals();
  // Before the first thread: a thread started when memory is short must
  // still find a heap.
  platform::UseOneHeap();
  platform::StartEndBoundKeeper();
  platform::EndWatch watch(app::StopWorkForEnd, app::EndProcessNow);
  // The toolkit and the web engine read $TMPDIR themselves: one that cannot
  // be used must not send their files into the working folder either. The
  // watch's threads read no variable of the environment.
  platform::AdoptTempFolder();
  // A received text is read even while the host's own blocks, waiting for
  // their acknowledgments, hold every descriptor it may have.
  ipc::ReserveDescriptorForReceiving();
  // Downloads run at once up to a share of what the process may hold, so
  // that they can never take what the blocks, the window and the page need.
  if (descriptorLimit > 0) {
    net::DefaultDownloadQueue().SetCeiling(net::TDownloadQueue::CeilingFor(descriptorLimit));
  }
  const app::RuntimeFolders folders = app::MakeRuntimeFolders(platform::TempFolder());

  platform::WebEngineSettings engine;
  engine.cacheFolder = folders.cachePath;
  // A cache folder that is not this user's own is not used: the engine then
  // keeps its cookies and cache in memory only.
  if (const std::string refusal = app::PrepareCacheFolder(folders); !refusal.empty()) {
    std::fprintf(stderr, "Panehost: %s\n", refusal.c_str());
    engine.cacheFolder.clear();
  }
  engine.languages = kLanguages;
  engine.fileUrlsReadFiles = true;
  engine.persistentCookies = true;
  engine.systemProxy = true;

  // The toolkit strips its own options from argv; the switches are read
  // from the line as the parent wrote it.
  const std::vector<std::string> args = app::SplitCommandLine(app::JoinArguments(argc, argv));
  if (!StartMainProcess(argc, argv)) {
    return 0;
  }
  // The X server gone takes the host's window and its parent with it: the
  // parent's loss.
  platform::OnServerLost([&watch] {
    watch.EndForLostServer();
    app::EndProcessNow();  // without a watch, or after the orderly end
  });
  {
    app::TFrmMain frmMain(args, folders, engine, PackUnpacker(folders));
    frmMain.OnClosed = [] { platform::RequestEnd(); };
    app::HostBridge bridge(frmMain);
    frmMain.InitUI();
    if (!frmMain.DebugMode()) {
      watch.WatchParent(frmMain.ParentHandle(), frmMain.MessageHandle(), frmMain.Window().Handle());
    }
    platform::RunLoop();
    // What must not outlive the process goes first, and the downloads are
    // told to stop; the bridge then gives running digests a short grace.
    app::ReleaseAtOrderlyEnd();
  }
  app::FinishOrderlyEnd(watch);
  // The watch goes with main: the X server lost while the process exits
  // ends it at once.
  platform::OnServerLost(app::EndProcessNow);
  return 0;
}
