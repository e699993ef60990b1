#include "ini/hashed_string_list.h"

#include "common/gbk_text.h"

namespace projectdb {

void TBexoHashedStringList::Put(size_t index, std::string text) {
  items_.at(index).text = std::move(text);
  Invalidate();
}

void TBexoHashedStringList::Add(std::string text, std::unique_ptr<TBexoHashedStringList> child) {
  items_.push_back(Item{std::move(text), std::move(child)});
  Invalidate();
}

void TBexoHashedStringList::Delete(size_t index) {
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  Invalidate();
}

void TBexoHashedStringList::Clear() {
  items_.clear();
  Invalidate();
}

void TBexoHashedStringList::Rehash() const {
  if (hashed_) return;
  entryHash_.clear();
  nameHash_.clear();
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::string& text = items_[i].text;
    // Later entries overwrite earlier ones: lookups find the last.
    entryHash_[GbkUpperCase(text)] = static_cast<int>(i);
    const size_t eq = text.find('=');
    if (eq != std::string::npos)
      nameHash_[GbkUpperCase(std::string_view(text).substr(0, eq))] = static_cast<int>(i);
  }
  hashed_ = true;
}

int TBexoHashedStringList::IndexOf(const std::string& text) const {
  Rehash();
  const auto it = entryHash_.find(GbkUpperCase(text));
  return it == entryHash_.end() ? -1 : it->second;
}

int TBexoHashedStringList::IndexOfName(const std::string& name) const {
  Rehash();
  const auto it = nameHash_.find(GbkUpperCase(name));
  return it == nameHash_.end() ? -1 : it->second;
}

}  // namespace projectdb
