#include "upgrade/failure_text.h"

#include <exception>

#include "common/gbk_text.h"
#include "support/exceptions.h"
#include "upgrade/upgrade_errors.h"

namespace projectdb {
namespace {

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// `text` with the working folder put in the project folder's place: what
// lies in it by what lies in the project folder, the folder itself by the
// project folder.
std::string NamingTheProjectFolder(const std::string& text, const std::string& workFolder,
                                   const std::string& folder) {
  if (workFolder.empty()) return text;
  std::string shown = folder.empty() ? "." : folder;
  if (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  return ReplaceAll(ReplaceAll(text, workFolder + "/", folder), workFolder, shown);
}

}  // namespace

void RethrowNamingTheProjectFile(const TWorkingNames& names) {
  try {
    throw;
  } catch (const datamend::Exception& e) {
    const std::string text =
        Utf8ToGbk(NamingTheProjectFolder(e.what(), names.WorkFolderPath, names.FolderPath));
    if (text == e.what()) throw;
    throw EUpgradeError(text);
  } catch (const std::exception& e) {
    const std::string text = NamingTheProjectFolder(e.what(), names.WorkFolderName, names.FolderName);
    if (text == e.what()) throw;
    throw EUpgradeError(text);
  }
}

}  // namespace projectdb
