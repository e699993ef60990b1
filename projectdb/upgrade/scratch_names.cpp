#include "upgrade/scratch_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "upgrade/file_copy.h"

namespace projectdb {
namespace {

// What mkstemp and mkdtemp replace, and the characters they put there.
constexpr std::string_view kUniquePart = "XXXXXX";

bool IsUniqueCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

struct TDirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using TDirHandle = std::unique_ptr<DIR, TDirCloser>;

// A listing of the folder open at `fd`, on a descriptor of its own, so
// that `fd` stays for the removals.
TDirHandle ListingOf(int fd) {
  TFileHandle copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy.Valid()) return nullptr;
  TDirHandle dir(::fdopendir(copy.Get()));
  if (!dir) return nullptr;
  (void)copy.Release();  // the listing closes it
  ::rewinddir(dir.get());
  return dir;
}

// The names in the folder open at `fd` that `wanted` accepts; only those
// are kept, so a folder of many other files takes no memory for them.
template <typename Wanted>
std::vector<std::string> NamesIn(int fd, Wanted wanted) {
  std::vector<std::string> names;
  TDirHandle dir = ListingOf(fd);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && wanted(name)) names.emplace_back(name);
  }
  return names;
}

// Removes the folder `name` of the folder open at `parent` with the files
// in it, when it is a folder of the caller's (a link is not followed).
// Nothing an upgrade writes makes folders inside it, so none is entered.
void RemoveFolderAt(int parent, const std::string& name) {
  TFileHandle folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!folder.Valid() || ::fstat(folder.Get(), &st) != 0 || st.st_uid != ::geteuid()) return;
  for (const std::string& entry : NamesIn(folder.Get(), [](std::string_view) { return true; })) {
    (void)::unlinkat(folder.Get(), entry.c_str(), 0);  // a folder inside stays, and so does this one
  }
  (void)::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// The name part of a path: the text after its last "/".
std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ScratchTag(const struct stat& status) {
  constexpr size_t kHexDigits = 2 * sizeof(unsigned long long);  // of each number at most
  char tag[2 * kHexDigits + 2];
  std::snprintf(tag, sizeof tag, "%llx-%llx", static_cast<unsigned long long>(status.st_dev),
                static_cast<unsigned long long>(status.st_ino));
  return tag;
}

std::string ScratchPattern(std::string_view lead, std::string_view prefix, std::string_view tag) {
  std::string pattern(lead);
  pattern += prefix;
  pattern += tag;
  pattern += '-';
  pattern += kUniquePart;
  return pattern;
}

void RemoveScratchLeftovers(const std::string& pattern) {
  const std::string namePattern = NameOf(pattern);
  if (namePattern.size() < kUniquePart.size()) return;
  const std::string_view fixed(namePattern.data(), namePattern.size() - kUniquePart.size());
  TFileHandle folder(::open(FolderPathOf(pattern).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.Valid()) return;
  const auto made = [&](std::string_view name) {
    return name.size() == namePattern.size() && name.substr(0, fixed.size()) == fixed &&
           std::all_of(name.begin() + static_cast<ptrdiff_t>(fixed.size()), name.end(), IsUniqueCharacter);
  };
  for (const std::string& name : NamesIn(folder.Get(), made)) {
    struct stat st {};
    if (::fstatat(folder.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (st.st_uid != ::geteuid()) continue;
    if (S_ISDIR(st.st_mode)) {
      RemoveFolderAt(folder.Get(), name);
    } else if (S_ISREG(st.st_mode)) {
      (void)::unlinkat(folder.Get(), name.c_str(), 0);
    }
  }
}

TScratchFolder::TScratchFolder(std::string pattern) {
  if (::mkdtemp(pattern.data()) != nullptr) path_ = std::move(pattern);  // mode 0700, never an existing name
}

TScratchFolder::~TScratchFolder() {
  if (path_.empty()) return;
  TFileHandle folder(::open(FolderPathOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Valid()) RemoveFolderAt(folder.Get(), NameOf(path_));
}

}  // namespace projectdb
