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

}  // namespace

void RethrowNamingTheProjectFile(const TWorkingNames& names) {
  try {
    throw;
  } catch (const datamend::Exception& e) {
    const std::string text = Utf8ToGbk(ReplaceAll(e.what(), names.CopyPath, names.FilePath));
    if (text == e.what()) throw;
    throw EUpgradeError(text);
  } catch (const std::exception& e) {
    const std::string text = ReplaceAll(e.what(), names.CopyName, names.FileName);
    if (text == e.what()) throw;
    throw EUpgradeError(text);
  }
}

}  // namespace projectdb
