#include "ini/mem_ini.h"

#include <algorithm>

#include "common/gbk_text.h"

namespace projectdb {
namespace {

constexpr const char* kLineEnd = "\r\n";

}  // namespace

TStrings SplitIniLines(const std::string& text) {
  TStrings lines;
  const size_t end = std::min(text.find('\0'), text.size());
  size_t start = 0;
  while (start < end) {
    size_t i = start;
    while (i < end && text[i] != '\r' && text[i] != '\n') ++i;
    lines.push_back(text.substr(start, i - start));
    if (i < end) i += (text[i] == '\r' && i + 1 < end && text[i + 1] == '\n') ? 2 : 1;
    start = i;
  }
  return lines;
}

TCustomBexoMemIni::TCustomBexoMemIni(const std::string& text) : FText(text) {}

TCustomBexoMemIni::~TCustomBexoMemIni() = default;

TBexoHashedStringList* TCustomBexoMemIni::FindSection(const std::string& name) const {
  const int index = FSections.IndexOf(name);
  return index < 0 ? nullptr : FSections.Objects(static_cast<size_t>(index));
}

std::string TCustomBexoMemIni::GetValue(const std::string& section, const std::string& key,
                                        const std::string& defaultValue) {
  const TBexoHashedStringList* lines = FindSection(section);
  if (lines == nullptr) return defaultValue;
  const int index = lines->IndexOfName(key);
  if (index < 0) return defaultValue;
  const std::string& line = lines->Strings(static_cast<size_t>(index));
  return line.substr(line.find('=') + 1);
}

void TCustomBexoMemIni::SetValue(const std::string& section, const std::string& key,
                                 const std::string& value) {
  TBexoHashedStringList* lines = FindSection(section);
  if (lines == nullptr) lines = &AddSection(section);
  std::string line = key + "=" + value;
  const int index = lines->IndexOfName(key);
  if (index >= 0) {
    lines->Put(static_cast<size_t>(index), std::move(line));
  } else {
    lines->Add(std::move(line));
  }
}

void TCustomBexoMemIni::ListKeys(const std::string& section, TStrings& strings) {
  strings.clear();
  const TBexoHashedStringList* lines = FindSection(section);
  if (lines == nullptr) return;
  for (size_t i = 0; i < lines->Count(); ++i) {
    const std::string& line = lines->Strings(i);
    const size_t eq = line.find('=');
    strings.push_back(eq == std::string::npos ? std::string() : line.substr(0, eq));
  }
}

void TCustomBexoMemIni::ListSections(TStrings& strings) {
  strings.clear();
  for (size_t i = 0; i < FSections.Count(); ++i) strings.push_back(FSections.Strings(i));
}

void TCustomBexoMemIni::ListSectionLines(const std::string& section, TStrings& strings) {
  strings.clear();
  const TBexoHashedStringList* lines = FindSection(section);
  if (lines == nullptr) return;
  for (size_t i = 0; i < lines->Count(); ++i) strings.push_back(lines->Strings(i));
}

void TCustomBexoMemIni::RemoveSection(const std::string& section) {
  const int index = FSections.IndexOf(section);
  if (index >= 0) FSections.Delete(static_cast<size_t>(index));
}

void TCustomBexoMemIni::RemoveKey(const std::string& section, const std::string& key) {
  TBexoHashedStringList* lines = FindSection(section);
  if (lines == nullptr) return;
  const int index = lines->IndexOfName(key);
  if (index >= 0) lines->Delete(static_cast<size_t>(index));
}

void TCustomBexoMemIni::LoadValues() {
  SetStrings(SplitIniLines(FText));
}

void TCustomBexoMemIni::GetStrings(TStrings& lines) const {
  for (size_t i = 0; i < FSections.Count(); ++i) {
    lines.push_back("[" + FSections.Strings(i) + "]");
    const TBexoHashedStringList* section = FSections.Objects(i);
    for (size_t j = 0; j < section->Count(); ++j) lines.push_back(section->Strings(j));
    lines.emplace_back();
  }
}

std::string TCustomBexoMemIni::GetIniText() const {
  TStrings lines;
  GetStrings(lines);
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += kLineEnd;
  }
  return text;
}

void TCustomBexoMemIni::SetIniText(const std::string& text) {
  FText = text;
  LoadValues();
}

TBexoHashedStringList& TCustomBexoMemIni::AddSection(const std::string& name) {
  auto lines = std::make_unique<TBexoHashedStringList>();
  TBexoHashedStringList& added = *lines;
  FSections.Add(name, std::move(lines));
  return added;
}

void TCustomBexoMemIni::ClearSections() {
  FSections.Clear();
}

TBexoMemIni::TBexoMemIni(const std::string& text) : TCustomBexoMemIni(text) {
  LoadValues();
}

TBexoMemIni::~TBexoMemIni() = default;

void TBexoMemIni::SetStrings(const TStrings& lines) {
  ClearSections();
  TBexoHashedStringList* current = nullptr;
  for (const std::string& raw : lines) {
    const std::string line = TrimControl(raw);
    if (line.empty() || line.front() == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = &AddSection(TrimControl(line.substr(1, line.size() - 2)));
      continue;
    }
    if (current == nullptr) continue;  // lines before the first header are dropped
    const size_t eq = line.find('=');
    if (eq == std::string::npos) {
      current->Add(line);
    } else {
      current->Add(TrimControl(line.substr(0, eq)) + "=" + TrimControl(line.substr(eq + 1)));
    }
  }
}

}  // namespace projectdb
