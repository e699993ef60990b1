#pragma once
// `TBexoHashedStringList`: an ordered list of GBK strings, each optionally
// owning a nested list, with hashed lookups of a whole entry and of the
// name part of "name=value" lines. Lookups ignore ASCII letter case and
// find the last of several equal entries.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace projectdb {

class TBexoHashedStringList {
 public:
  size_t Count() const { return items_.size(); }
  const std::string& Strings(size_t index) const { return items_[index].text; }
  void Put(size_t index, std::string text);
  TBexoHashedStringList* Objects(size_t index) const { return items_[index].child.get(); }

  void Add(std::string text, std::unique_ptr<TBexoHashedStringList> child = nullptr);
  void Delete(size_t index);
  void Clear();

  // Index of the last entry equal to `text`, or -1.
  int IndexOf(std::string_view text) const;
  // Index of the last line holding "=" whose text before the first "=" is
  // `name`, or -1.
  int IndexOfName(std::string_view name) const;
  // Whether two entries or names are the same to these lookups.
  static bool SameName(std::string_view a, std::string_view b) { return FoldedEqual{}(a, b); }

 private:
  struct Item {
    std::string text;
    std::unique_ptr<TBexoHashedStringList> child;
  };
  // Hash and equality of GBK text as the lookups compare it (ASCII letters
  // folded, double-byte characters as they are), worked out where the text
  // lies: the tables hold views of the entries, never folded copies.
  struct FoldedHash {
    size_t operator()(std::string_view text) const;
  };
  struct FoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const;
  };
  using TIndex = std::unordered_map<std::string_view, int, FoldedHash, FoldedEqual>;

  void Invalidate() { entriesHashed_ = namesHashed_ = false; }

  std::vector<Item> items_;
  // Each table is built on the first lookup of its kind after a change, so
  // runs of reads stay cheap and a list is never hashed for a kind of
  // lookup it does not get (sections by entry, lines by name). Its views
  // are of items_ as they were then, so any change invalidates it.
  mutable TIndex entryHash_;
  mutable TIndex nameHash_;
  mutable bool entriesHashed_ = false;
  mutable bool namesHashed_ = false;
};

}  // namespace projectdb
