#include "app/runtime_folders.h"

namespace panehost::app {

RuntimeFolders MakeRuntimeFolders(const std::string& tempFolder) {
  return RuntimeFolders{tempFolder + "cef/temp/", tempFolder + "cef/"};
}

}  // namespace panehost::app
