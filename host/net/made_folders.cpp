#include "net/made_folders.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

namespace net {
namespace {

namespace fs = std::filesystem;

struct Registry {
  std::mutex lock;
  std::multiset<std::string> folders;
  bool closed = false;
};

Registry& Folders() {
  static Registry registry;
  return registry;
}

// The folders from `folder` up to the first one that exists, deepest first:
// those that making `folder` will create.
std::vector<std::string> MissingFolders(fs::path folder) {
  if (!folder.has_filename()) folder = folder.parent_path();  // "a/b/" is "a/b"
  std::vector<std::string> missing;
  std::error_code ec;
  for (fs::path p = folder; !p.empty() && !fs::exists(fs::symlink_status(p, ec)); p = p.parent_path()) {
    missing.push_back(p.string());
    if (p == p.parent_path()) break;
  }
  return missing;
}

void Forget(const std::vector<std::string>& folders) {
  Registry& registry = Folders();
  std::lock_guard hold(registry.lock);
  for (const std::string& folder : folders) {
    if (const auto it = registry.folders.find(folder); it != registry.folders.end())
      registry.folders.erase(it);
  }
}

void RemoveWhileEmpty(const std::vector<std::string>& folders) {
  std::error_code ec;
  for (const std::string& folder : folders) fs::remove(folder, ec);  // only while empty
}

}  // namespace

TMadeFolders::TMadeFolders(const std::string& folder) {
  const std::vector<std::string> missing = MissingFolders(fs::path(folder));
  {
    Registry& registry = Folders();
    std::lock_guard hold(registry.lock);
    if (registry.closed) throw std::system_error(ECANCELED, std::generic_category(), folder);
    registry.folders.insert(missing.begin(), missing.end());
  }
  made_ = missing;
  try {
    fs::create_directories(folder);
  } catch (...) {
    Forget(made_);
    RemoveWhileEmpty(made_);
    throw;
  }
  // An end that came meanwhile may have looked for them too early.
  bool ending = false;
  {
    Registry& registry = Folders();
    std::lock_guard hold(registry.lock);
    ending = registry.closed;
  }
  if (ending) {
    RemoveWhileEmpty(made_);
    made_.clear();
    throw std::system_error(ECANCELED, std::generic_category(), folder);
  }
}

TMadeFolders::~TMadeFolders() {
  Forget(made_);
  RemoveWhileEmpty(made_);
}

void TMadeFolders::Keep() {
  Forget(made_);
  made_.clear();
}

std::vector<std::string> TakeMadeFoldersBeforeTermination() {
  std::multiset<std::string> taken;
  {
    Registry& registry = Folders();
    std::lock_guard hold(registry.lock);
    registry.closed = true;
    taken.swap(registry.folders);
  }
  std::vector<std::string> folders(taken.begin(), taken.end());
  // A folder's path is longer than that of any folder above it.
  std::stable_sort(folders.begin(), folders.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return folders;
}

}  // namespace net
