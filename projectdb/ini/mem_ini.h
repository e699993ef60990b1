#pragma once
// `TCustomBexoMemIni` / `TBexoMemIni`: an INI text held only in memory.
// Sections and lines keep their order and their repeats; lookups by
// section or key find the last match, ignoring ASCII letter case. Text is
// GBK; produced text ends every line with CR LF.
#include <string>
#include <vector>

#include "ini/hashed_string_list.h"

namespace projectdb {

using TStrings = std::vector<std::string>;

class TCustomBexoMemIni {
 public:
  explicit TCustomBexoMemIni(const std::string& text);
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
  virtual void LoadValues();
  virtual void SetStrings(const TStrings& lines) = 0;

  // Appends the lines of all sections: each header, its lines, one empty line.
  void GetStrings(TStrings& lines) const;
  std::string GetIniText() const;
  void SetIniText(const std::string& text);
  // Always a new section at the end, even when the name exists.
  TBexoHashedStringList& AddSection(const std::string& name);
  void ClearSections();

 protected:
  // The line list of the last section of that name, or nullptr.
  TBexoHashedStringList* FindSection(const std::string& name) const;

  TBexoHashedStringList FSections;
  std::string FText;
};

class TBexoMemIni : public TCustomBexoMemIni {
 public:
  explicit TBexoMemIni(const std::string& text = std::string());
  ~TBexoMemIni() override;
  void SetStrings(const TStrings& lines) override;
};

// Splits text at CR, LF and CR LF; a NUL byte ends the text.
TStrings SplitIniLines(const std::string& text);

}  // namespace projectdb
