#include "pack/unpack_file.h"

#include <memory>
#include <ostream>

#include "pack/entry_name.h"
#include "pack/file_unpack.h"

namespace pack {

void UnpackFile(const std::string& packPath, const std::string& targetDir, std::ostream* console) {
  // Held only through the interface: releasing it closes the pack, also when
  // a step below throws.
  const std::shared_ptr<IFileUnpack> reader = std::make_shared<TFileUnpack>();
  // Names and paths go to the console as ShownText writes them: a control
  // character in them shows as an escape instead of steering the terminal.
  reader->SetOnProcessFile([console](const std::string& name) {
    if (console != nullptr) *console << "    " << ShownText(name) << '\n';
  });
  reader->Open(packPath);
  if (console != nullptr) {
    *console << "Extract - " << ShownText(packPath) << '\n'
             << "to      - " << ShownText(targetDir) << '\n'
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
