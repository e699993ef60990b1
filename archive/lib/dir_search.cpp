/*
 * Builds each directory's whole listing when a level is made: every entry is stat-ed for size and
 * kind, then sorted. It then walks those listings depth first through a fixed stack of at most
 * kMaxLevels levels. TDirSearch takes any wildcard components off the start directory. The levels
 * those components name only lead into matching subdirectories, and files are tested against the
 * mask only below them. NextFile keeps its place in the level stack between calls, so each call
 * resumes just after the last result it returned.
 */
#include "lib/dir_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "lib/name_helpers.h"
#include "match/wildcard_match.h"
#include "support/system_calls.h"

namespace datamend {
namespace {

bool isDotEntry(const std::string& name) {
  return name == "." || name == "..";
}

// "." and ".." lead, the rest follows in byte order, so that a walk gives
// the same order on every run.
bool listingOrder(const TSearchRec& a, const TSearchRec& b) {
  // A dot entry sorts before any other name, and "." sorts before ".." in byte order; NextFile
  // relies on "." coming first when it skips one entry of a freshly entered wildcard level.
  const bool dotA = isDotEntry(a.Name);
  const bool dotB = isDotEntry(b.Name);
  if (dotA != dotB) return dotA;
  return a.Name < b.Name;
}

}  // namespace

// The appended "/" lets Dir() plus a name form a path; an empty dir lists the current directory
// and keeps the names relative.
TSearchData::TSearchData(std::string dir) : dir_(std::move(dir)) {
  if (!dir_.empty() && dir_.back() != '/') dir_ += '/';
  DIR* handle = sys::opendir(dir_.empty() ? "." : dir_.c_str());
  // With entries_ left empty the level is exhausted at once, so an unreadable folder is simply
  // passed over by the walk.
  if (handle == nullptr) {
    notStarted_ = true;
    return;
  }
  // A listing shares its position with whoever shares the open folder: in
  // another process than the work's it is read no further.
  while (const dirent* entry = sys::readdir(handle)) {
    TSearchRec rec;
    rec.Name = entry->d_name;
    struct stat st {};
    if (sys::stat((dir_ + rec.Name).c_str(), &st) == 0) {
      rec.IsDirectory = S_ISDIR(st.st_mode);
      rec.Size = rec.IsDirectory ? 0 : st.st_size;
    } else {
      // When stat fails, only "." and ".." are taken as directories, so any other such entry is
      // treated as a file of size 0.
      rec.IsDirectory = isDotEntry(rec.Name);
    }
    entries_.push_back(std::move(rec));
  }
  (void)sys::closedir(handle);
  std::sort(entries_.begin(), entries_.end(), listingOrder);
}

void TSearchData::FindNextEntry() {
  // Stops at the end, so calling it again on an exhausted level does nothing.
  if (!Exhausted()) ++index_;
}

bool TSearchData::IsSubDirectory() const {
  return !Exhausted() && Current().IsDirectory && !isDotEntry(Current().Name);
}

bool TSearchData::IsDirectoryEntry() const {
  return !Exhausted() && Current().IsDirectory;
}

TDirSearch::TDirSearch(const std::string& startDir, bool recurse, const std::string& mask)
    : fileMask_(mask), recurse_(recurse) {
  std::string d = startDir;
  if (!d.empty() && d.back() != '/') d += '/';
  if (HasWildcards(d)) {
    const size_t firstWild = d.find_first_of("*<>?|");
    const size_t slash = d.rfind('/', firstWild);
    const size_t baseEnd = slash == std::string::npos ? 0 : slash + 1;
    std::string rest = d.substr(baseEnd);
    size_t start = 0;
    for (size_t pos = rest.find('/'); pos != std::string::npos; pos = rest.find('/', start)) {
      wildcardComponents_.push_back(rest.substr(start, pos - start));
      start = pos + 1;
    }
    // From here on, wildcardIndex_ equals depth_ as long as the walk is within the wildcard
    // levels. Without wildcards the count stays 0 and the index is never read.
    wildcardCount_ = static_cast<int>(wildcardComponents_.size());
    wildcardIndex_ = 0;
    d = d.substr(0, baseEnd);
  }
  levels_[0] = std::make_unique<TSearchData>(d);
}

void TDirSearch::NextFile(TSearchRec& rec, std::string& name) {
  if (finished_) {
    name.clear();
    return;
  }
  while (true) {
    TSearchData* level = levels_[static_cast<size_t>(depth_)].get();
    // An exhausted level is dropped, and its parent is advanced past the directory that led here.
    // The parent was left on that entry when the walk went down into it.
    if (level->Exhausted()) {
      levels_[static_cast<size_t>(depth_)].reset();
      if (depth_ == 0) {
        name.clear();
        finished_ = true;
        return;
      }
      --depth_;
      if (depth_ < wildcardCount_) --wildcardIndex_;
      levels_[static_cast<size_t>(depth_)]->FindNextEntry();
      continue;
    }

    if (depth_ < wildcardCount_) {
      // A level named by a wildcard component: only matching subdirectories.
      const std::string& component = wildcardComponents_[static_cast<size_t>(wildcardIndex_)];
      // Skips to the next subdirectory whose name matches this level's component; files and dot
      // entries never match here.
      while (!level->Exhausted() && !(level->IsSubDirectory() && IsMatch(component, level->Current().Name))) {
        level->FindNextEntry();
      }
      if (level->Exhausted()) continue;
      // At the depth limit the matching directory is passed over rather than entered.
      if (depth_ + 1 >= kMaxLevels) {
        level->FindNextEntry();
        continue;
      }
      const std::string path = level->Dir() + level->Current().Name;
      ++depth_;
      ++wildcardIndex_;
      levels_[static_cast<size_t>(depth_)] = std::make_unique<TSearchData>(path);
      levels_[static_cast<size_t>(depth_)]->FindNextEntry();  // passes over "."
      continue;
    }

    // Without recursion every directory entry, dots included, is skipped, so only files reach the
    // mask test.
    if (!recurse_) {
      while (level->IsDirectoryEntry()) level->FindNextEntry();
      if (level->Exhausted()) continue;
    }
    const TSearchRec& current = level->Current();
    // An entered directory is itself returned, once, before its contents. The parent stays on it
    // until the child level is exhausted.
    if (level->IsSubDirectory() && recurse_ && depth_ + 1 < kMaxLevels) {
      const std::string path = level->Dir() + current.Name;
      ++depth_;
      levels_[static_cast<size_t>(depth_)] = std::make_unique<TSearchData>(path);
      rec = current;
      name = path + "/";
      return;
    }
    if (!current.IsDirectory) {
      // A name without an extension is tested as "name." so that the masks
      // "*." and "*.*" take it.
      const bool noExtension = current.Name.find('.') == std::string::npos;
      const std::string tested = noExtension ? current.Name + "." : current.Name;
      if (IsMatch(fileMask_, tested)) {
        rec = current;
        name = level->Dir() + current.Name;
        // Advanced before returning, so the next call continues after this file.
        level->FindNextEntry();
        return;
      }
    }
    // Dot entries, directories held back by the depth limit and files that fail the mask all end
    // up here.
    level->FindNextEntry();
  }
}

}  // namespace datamend
