#pragma once
// `TCustomBexoMemIni` / `TBexoMemIni`: an INI text held only in memory.
// Sections and lines keep their order and their repeats; lookups by
// section or key find the last match, ignoring ASCII letter case. Text is
// GBK; produced text ends every line with CR LF.
//
// A text handed in is parsed where it lies and a produced text is handed
// out piece by piece, so the object's sections are the only copy of the
// text it holds: a large profile costs about its size here, not a multiple.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ini/hashed_string_list.h"

namespace projectdb {

using TStrings = std::vector<std::string>;

// The lines of a text, split at CR, LF and CR LF and handed out one at a
// time as views of the text (nothing is copied or listed). A final line
// without a line end counts; a NUL byte ends the text.
class TIniLines {
 public:
  explicit TIniLines(std::string_view text);
  // The next line into `line`; false after the last.
  bool Next(std::string_view& line);

 private:
  std::string_view rest_;
};

class TCustomBexoMemIni {
 public:
  TCustomBexoMemIni();
  virtual ~TCustomBexoMemIni();
  TCustomBexoMemIni(const TCustomBexoMemIni&) = delete;
  TCustomBexoMemIni& operator=(const TCustomBexoMemIni&) = delete;

  virtual std::string GetValue(const std::string& section, const std::string& key,
                               const std::string& defaultValue);
  virtual void SetValue(const std::string& section, const std::string& key, const std::string& value);
  virtual void ListKeys(const std::string& section, TStrings& strings);
  virtual void ListSections(TStrings& strings);
  virtual void ListSectionLines(const std::string& section, TStrings& strings);
  virtual void RemoveSection(const std::string& section);
  virtual void RemoveKey(const std::string& section, const std::string& key);
  virtual void Flush() {}
  // Splits `text` into lines and hands them to SetStrings. Nothing of the
  // text is kept but what the parse stores.
  virtual void LoadValues(std::string_view text);
  virtual void SetStrings(TIniLines lines) = 0;

  // Appends the lines of all sections: each header, its lines, one empty line.
  void GetStrings(TStrings& lines) const;
  // The text GetIniText gives, handed to `write` in pieces, in order.
  void WriteIniText(const std::function<void(std::string_view piece)>& write) const;
  std::string GetIniText() const;
  void SetIniText(std::string_view text);
  // Always a new section at the end, even when the name exists.
  TBexoHashedStringList& AddSection(std::string name);
  void ClearSections();
  // Counts the changes made to the sections (every parse, write and
  // removal), so that a holder can tell whether the object is still what
  // it made it.
  uint64_t Changes() const { return changes_; }

 protected:
  // The line list of the last section of that name, or nullptr.
  TBexoHashedStringList* FindSection(const std::string& name) const;

  TBexoHashedStringList FSections;

 private:
  uint64_t changes_ = 0;
};

class TBexoMemIni : public TCustomBexoMemIni {
 public:
  explicit TBexoMemIni(std::string_view text = {});
  ~TBexoMemIni() override;
  void SetStrings(TIniLines lines) override;

  // How many sections and lines the parse of `text` keeps: what the object
  // holds entries for (comments, blank lines and lines before the first
  // section are dropped and not counted). Each entry costs far more than a
  // short line's bytes, so a caller that takes text from outside can weigh
  // it before it is parsed.
  static size_t HeldLineCount(std::string_view text);

  // Whether the parse of `text` would lose more than comments and blank
  // lines: a NUL byte (the text ends there) or a line before the first
  // section header (a byte-order mark before it makes the header such a
  // line). A text from outside that does cannot be stored back whole.
  static bool LosesText(std::string_view text);

  // `text` with the value of `key` in `section` set as SetValue sets it,
  // every other byte of the text kept (comments, blank lines, blanks and
  // control bytes at the ends of lines, its own line ends): the key's line
  // is replaced where it stands, or added after the section's last line, or
  // a new section holding it is added at the end. Nothing when the edited
  // text would not parse to what SetValue makes of the parse of `text` (a
  // key or value with a line break, or with blanks at its ends that a parse
  // would trim, a key holding "=", a line that would read as a comment or
  // a header) or when `text` holds a NUL.
  static std::optional<std::string> WithValue(std::string_view text, const std::string& section,
                                              const std::string& key, const std::string& value);
};

}  // namespace projectdb
