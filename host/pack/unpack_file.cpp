#include "pack/unpack_file.h"

#include <memory>
#include <ostream>

#include "pack/file_unpack.h"

namespace pack {

void UnpackFile(const std::string& packPath, const std::string& targetDir, std::ostream* console) {
  // Held only through the interface: releasing it closes the pack, also when
  // a step below throws.
  const std::shared_ptr<IFileUnpack> reader = std::make_shared<TFileUnpack>();
  reader->SetOnProcessFile([console](const std::string& name) {
    if (console != nullptr) *console << "    " << name << '\n';
  });
  reader->Open(packPath);
  if (console != nullptr) {
    *console << "Extract - " << packPath << '\n'
             << "to      - " << targetDir << '\n'
             << "File Count : " << reader->GetFileCount() << '\n';
  }
  reader->ExtractAll(targetDir);
  if (console != nullptr) *console << "Extract done." << '\n';
}

}  // namespace pack

void UnpackFile(const std::string& packPath, const std::string& targetDir) {
  // Panehost is a windowed program: no console echo.
  pack::UnpackFile(packPath, targetDir, nullptr);
}
