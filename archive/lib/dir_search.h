// A depth-first walk over a directory tree that returns the files matching
// a mask. The start directory may hold wildcards in its components
// ("/data/pro*/"), in which case only subdirectories matching them are
// entered.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace datamend {

// What the walk tells about one result.
struct TSearchRec {
  std::string Name;
  int64_t Size = 0;
  bool IsDirectory = false;
};

// One level of the walk: the listing of one directory. "." and ".." come
// first, then the other entries in byte order of their names.
class TSearchData {
 public:
  explicit TSearchData(std::string dir);

  const std::string& Dir() const { return dir_; }
  bool NotStarted() const { return notStarted_; }
  bool Exhausted() const { return index_ >= entries_.size(); }
  const TSearchRec& Current() const { return entries_[index_]; }
  void FindNextEntry();
  // The current entry is a directory other than "." and "..".
  bool IsSubDirectory() const;
  bool IsDirectoryEntry() const;

 private:
  std::string dir_;
  std::vector<TSearchRec> entries_;
  size_t index_ = 0;
  bool notStarted_ = false;
};

class TDirSearch {
 public:
  // The start level and 20 below it; deeper directories are not entered.
  static constexpr int kMaxLevels = 21;

  TDirSearch(const std::string& startDir, bool recurse, const std::string& mask);

  // The next result: a file's full name, or a directory entered by
  // recursion with a trailing "/". name is empty when the walk is over.
  void NextFile(TSearchRec& rec, std::string& name);

 private:
  std::array<std::unique_ptr<TSearchData>, kMaxLevels> levels_;
  int depth_ = 0;
  std::string fileMask_;
  bool recurse_;
  std::vector<std::string> wildcardComponents_;
  int wildcardCount_ = 0;
  int wildcardIndex_ = -1;
  bool finished_ = false;
};

}  // namespace datamend
