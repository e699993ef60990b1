#pragma once
// `TBexoHashedStringList`: an ordered list of GBK strings, each optionally
// owning a nested list, with hashed lookups of a whole entry and of the
// name part of "name=value" lines. Lookups ignore ASCII letter case and
// find the last of several equal entries.
#include <memory>
#include <string>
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
  int IndexOf(const std::string& text) const;
  // Index of the last line holding "=" whose text before the first "=" is
  // `name`, or -1.
  int IndexOfName(const std::string& name) const;

 private:
  struct Item {
    std::string text;
    std::unique_ptr<TBexoHashedStringList> child;
  };
  void Invalidate() { hashed_ = false; }
  void Rehash() const;

  std::vector<Item> items_;
  // Rebuilt on the first lookup after a change, so runs of reads stay cheap.
  mutable std::unordered_map<std::string, int> entryHash_;
  mutable std::unordered_map<std::string, int> nameHash_;
  mutable bool hashed_ = false;
};

}  // namespace projectdb
