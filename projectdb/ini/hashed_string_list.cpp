/*
 * Implements the case-folding hash and equality behind the list's two lookup tables, the mutators
 * that drop both tables after every change, and the two lookups that rebuild their table on first
 * use. Hash and equality agree on what is equal. Both fold single-byte characters with UpperAscii,
 * and both take a GBK lead byte and the trail byte after it exactly as they are.
 */
#include "ini/hashed_string_list.h"

#include <cstdint>

#include "common/gbk_text.h"
#include "support/ascii_text.h"

namespace projectdb {
namespace {

// FNV-1a over 64 bits.
constexpr uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

}  // namespace

size_t TBexoHashedStringList::FoldedHash::operator()(std::string_view text) const {
  uint64_t hash = kFnvOffsetBasis;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A double-byte character stays as it is, its trail byte included.
    if (IsGbkLeadByte(static_cast<unsigned char>(c))) {
      // The lead byte is mixed in raw, and the trail byte after it goes through the shared step
      // below, also raw; a lead byte that ends the text is mixed in alone.
      hash = (hash ^ static_cast<unsigned char>(c)) * kFnvPrime;
      if (++i == text.size()) break;
      c = text[i];
    } else {
      // Folding here is what makes "key" and "KEY" hash alike, which the table needs because
      // FoldedEqual calls them equal.
      c = datamend::UpperAscii(c);
    }
    hash = (hash ^ static_cast<unsigned char>(c)) * kFnvPrime;
  }
  return static_cast<size_t>(hash);
}

bool TBexoHashedStringList::FoldedEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // A lead byte is never what a letter folds to, so it must match as it
    // is, and so must the trail byte after it.
    if (IsGbkLeadByte(static_cast<unsigned char>(a[i]))) {
      if (a[i] != b[i]) return false;
      // After this check the loop's own increment steps past the trail byte, so it is never
      // folded; equal sizes mean both texts end together.
      if (++i < a.size() && a[i] != b[i]) return false;
    } else if (datamend::UpperAscii(a[i]) != datamend::UpperAscii(b[i])) {
      return false;
    }
  }
  return true;
}

void TBexoHashedStringList::Put(size_t index, std::string text) {
  // at() throws std::out_of_range for a bad index, while Strings and Objects index unchecked.
  items_.at(index).text = std::move(text);
  Invalidate();
}

void TBexoHashedStringList::Add(std::string text, std::unique_ptr<TBexoHashedStringList> child) {
  items_.push_back(Item{std::move(text), std::move(child)});
  Invalidate();
}

void TBexoHashedStringList::Delete(size_t index) {
  // The index is not checked: it must be below Count().
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  Invalidate();
}

void TBexoHashedStringList::Clear() {
  items_.clear();
  Invalidate();
}

int TBexoHashedStringList::IndexOf(std::string_view text) const {
  if (!entriesHashed_) {
    entryHash_.clear();
    // Later entries overwrite earlier ones: lookups find the last.
    for (size_t i = 0; i < items_.size(); ++i) entryHash_[items_[i].text] = static_cast<int>(i);
    entriesHashed_ = true;
  }
  const auto it = entryHash_.find(text);
  return it == entryHash_.end() ? -1 : it->second;
}

int TBexoHashedStringList::IndexOfName(std::string_view name) const {
  if (!namesHashed_) {
    nameHash_.clear();
    for (size_t i = 0; i < items_.size(); ++i) {
      const std::string_view text = items_[i].text;
      const size_t eq = text.find('=');
      // Lines without "=" get no name entry, and the name is not trimmed, so "key =v" is found as
      // "key " only.
      if (eq != std::string_view::npos) nameHash_[text.substr(0, eq)] = static_cast<int>(i);
    }
    namesHashed_ = true;
  }
  const auto it = nameHash_.find(name);
  return it == nameHash_.end() ? -1 : it->second;
}

}  // namespace projectdb
