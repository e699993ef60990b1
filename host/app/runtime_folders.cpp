/*
 * Derives the cache and unpack folders from the temporary folder and makes each private before
 * anything is unpacked into it.
 */
#include "app/runtime_folders.h"

#include <stdexcept>

#include "pack/unpack_file.h"
#include "platform/paths.h"

namespace panehost::app {

RuntimeFolders MakeRuntimeFolders(const std::string& tempFolder) {
  // "/tmp/" gives unpackDir "/tmp/cef/temp/" and cachePath "/tmp/cef/"; the trailing "/" is
  // required.
  return RuntimeFolders{tempFolder + "cef/temp/", tempFolder + "cef/"};
}

std::string PrepareCacheFolder(const RuntimeFolders& folders) {
  return platform::MakePrivateFolder(folders.cachePath);
}

std::string PrepareUnpackFolder(const RuntimeFolders& folders) {
  // The cache folder first, since it holds the unpack folder; its refusal is returned without
  // touching the unpack folder.
  std::string refusal = PrepareCacheFolder(folders);
  return refusal.empty() ? platform::MakePrivateFolder(folders.unpackDir) : refusal;
}

void UnpackIntoUnpackFolder(const std::string& pack, const RuntimeFolders& folders) {
  if (const std::string refusal = PrepareUnpackFolder(folders); !refusal.empty()) {
    // Thrown so that the unpack hook's caller shows the refusal's text.
    throw std::runtime_error(refusal);
  }
  UnpackFile(pack, folders.unpackDir);
}

}  // namespace panehost::app
