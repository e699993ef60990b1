// Panehost: shows web pages inside a window of the parent application.

#include "app/command_line.h"
#include "app/main_window.h"
#include "app/runtime_folders.h"
#include "platform/main_loop.h"
#include "platform/paths.h"

#include <memory>

namespace {

// The languages the engine offers pages, the locale first.
const std::vector<std::string> kLanguages = {"zh-CN", "en-US", "zh-TW"};

}  // namespace

int main(int argc, char** argv) {
  using namespace panehost;
  const app::RuntimeFolders folders = app::MakeRuntimeFolders(platform::TempFolder());

  platform::WebEngineSettings engine;
  engine.cacheFolder = folders.cachePath;
  engine.languages = kLanguages;
  engine.fileUrlsReadFiles = true;
  engine.persistentCookies = true;
  engine.systemProxy = true;

  // The toolkit strips its own options from argv; the switches are read
  // from the line as the parent wrote it.
  const std::vector<std::string> args = app::SplitCommandLine(app::JoinArguments(argc, argv));
  if (!platform::InitGui(argc, argv)) {
    return 0;
  }
  {
    app::TFrmMain frmMain(args, folders, engine);
    frmMain.OnClosed = [] { platform::QuitLoop(); };
    frmMain.InitUI();
    platform::RunLoop();
  }
  return 0;
}
