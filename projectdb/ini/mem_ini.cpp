/*
 * Parses INI text into a TBexoMemIni's section list, answers lookups and edits against that list,
 * and writes it back as CR LF text. TIniLines cuts text into line views, and ParseIniLines applies
 * the one set of parse rules, passing each kept part to callbacks. SetStrings, HeldLineCount,
 * LosesText and WithValue all read text through it, so they agree on what a text holds. FSections
 * pairs each section name with a child list of its lines, and lookups use those lists' lazily
 * built hash tables. Every parse, write and removal raises changes_.
 */
#include "ini/mem_ini.h"

#include "support/ascii_text.h"

namespace projectdb {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// The parse rules, apart from what is made of what they keep: `section`
// gets the name of each header, `line` each other line kept in a section,
// both trimmed, as views of the text.
template <typename OnSection, typename OnLine, typename OnDropped = void (*)(std::string_view)>
void ParseIniLines(
    TIniLines lines, OnSection section, OnLine line, OnDropped dropped = [](std::string_view) {}) {
  bool inSection = false;
  for (std::string_view raw; lines.Next(raw);) {
    const std::string_view trimmed = datamend::TrimBlanks(raw);
    // Blank lines and ';' comments are skipped before `dropped` is ever called, so LosesText does
    // not count them as lost.
    if (trimmed.empty() || trimmed.front() == ';') continue;
    // "[ Main ]" gives the section "Main" and "[]" an empty name; a lone "[" is too short and is
    // an ordinary line.
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
      section(datamend::TrimBlanks(trimmed.substr(1, trimmed.size() - 2)));
      inSection = true;
      continue;
    }
    if (inSection) {
      line(trimmed);
    } else {
      dropped(trimmed);  // lines before the first header are not kept
    }
  }
}

}  // namespace

// With no NUL, find gives npos and substr keeps the whole text.
TIniLines::TIniLines(std::string_view text) : rest_(text.substr(0, text.find('\0'))) {}

bool TIniLines::Next(std::string_view& line) {
  if (rest_.empty()) return false;
  size_t end = 0;
  while (end < rest_.size() && rest_[end] != '\r' && rest_[end] != '\n') ++end;
  line = rest_.substr(0, end);
  size_t next = end;
  // CR LF counts as one break, and a lone CR or LF as one each: "a\r\n\nb" gives "a", "", "b". A
  // final line end yields no extra empty line, because the text is then empty.
  if (next < rest_.size()) next += rest_.compare(next, 2, kLineEnd) == 0 ? 2 : 1;
  rest_.remove_prefix(next);
  return true;
}

TCustomBexoMemIni::TCustomBexoMemIni() = default;

TCustomBexoMemIni::~TCustomBexoMemIni() = default;

TBexoHashedStringList* TCustomBexoMemIni::FindSection(const std::string& name) const {
  // The section list's IndexOf finds the last section of that name, ignoring ASCII letter case.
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
  // IndexOfName indexes only lines holding "=", so find succeeds here; the value is everything
  // after the first "=", so "k=a=b" gives "a=b".
  return line.substr(line.find('=') + 1);
}

void TCustomBexoMemIni::SetValue(const std::string& section, const std::string& key,
                                 const std::string& value) {
  ++changes_;
  TBexoHashedStringList* lines = FindSection(section);
  if (lines == nullptr) lines = &AddSection(section);
  // The whole line is replaced, so the key takes the caller's spelling: "KEY=1" set through "key"
  // becomes "key=2".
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
    // A line without "=" gives an empty key, so the result keeps one entry per line.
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
  ++changes_;
  const int index = FSections.IndexOf(section);
  // Only the last section of that name goes; earlier ones of the same name stay.
  if (index >= 0) FSections.Delete(static_cast<size_t>(index));
}

void TCustomBexoMemIni::RemoveKey(const std::string& section, const std::string& key) {
  ++changes_;
  TBexoHashedStringList* lines = FindSection(section);
  if (lines == nullptr) return;
  const int index = lines->IndexOfName(key);
  // Only the key's last line is deleted; an earlier line with the same key then becomes the one
  // found.
  if (index >= 0) lines->Delete(static_cast<size_t>(index));
}

void TCustomBexoMemIni::LoadValues(std::string_view text) {
  SetStrings(TIniLines(text));
}

void TCustomBexoMemIni::GetStrings(TStrings& lines) const {
  for (size_t i = 0; i < FSections.Count(); ++i) {
    // Headers are written from the stored, trimmed name, without any blanks the text had inside
    // the brackets.
    lines.push_back("[" + FSections.Strings(i) + "]");
    const TBexoHashedStringList* section = FSections.Objects(i);
    for (size_t j = 0; j < section->Count(); ++j) lines.push_back(section->Strings(j));
    // Every section, the last included, is followed by an empty line.
    lines.emplace_back();
  }
}

void TCustomBexoMemIni::WriteIniText(const std::function<void(std::string_view piece)>& write) const {
  for (size_t i = 0; i < FSections.Count(); ++i) {
    write("[");
    write(FSections.Strings(i));
    write("]");
    write(kLineEnd);
    const TBexoHashedStringList* section = FSections.Objects(i);
    for (size_t j = 0; j < section->Count(); ++j) {
      write(section->Strings(j));
      write(kLineEnd);
    }
    write(kLineEnd);
  }
}

std::string TCustomBexoMemIni::GetIniText() const {
  size_t size = 0;
  // The first pass only measures, so the second pass appends into reserved space without
  // regrowing.
  WriteIniText([&](std::string_view piece) { size += piece.size(); });
  std::string text;
  text.reserve(size);
  WriteIniText([&](std::string_view piece) { text += piece; });
  return text;
}

void TCustomBexoMemIni::SetIniText(std::string_view text) {
  LoadValues(text);
}

TBexoHashedStringList& TCustomBexoMemIni::AddSection(std::string name) {
  ++changes_;
  auto lines = std::make_unique<TBexoHashedStringList>();
  TBexoHashedStringList& added = *lines;
  FSections.Add(std::move(name), std::move(lines));
  return added;
}

void TCustomBexoMemIni::ClearSections() {
  ++changes_;
  FSections.Clear();
}

TBexoMemIni::TBexoMemIni(std::string_view text) {
  LoadValues(text);
}

TBexoMemIni::~TBexoMemIni() = default;

void TBexoMemIni::SetStrings(TIniLines lines) {
  // Sections are cleared first, so even an empty text leaves none.
  ClearSections();
  TBexoHashedStringList* current = nullptr;
  // Every part is trimmed as a view of the text: only what is stored is
  // copied, once.
  ParseIniLines(
      lines, [&](std::string_view name) { current = &AddSection(std::string(name)); },
      [&](std::string_view line) {
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
          // `current` is set here because ParseIniLines calls this only after a header; a line
          // without "=" is stored trimmed as it is.
          current->Add(std::string(line));
          return;
        }
        const std::string_view name = datamend::TrimBlanks(line.substr(0, eq));
        const std::string_view value = datamend::TrimBlanks(line.substr(eq + 1));
        std::string stored;
        stored.reserve(name.size() + 1 + value.size());
        // "  a = b " is stored as "a=b".
        stored.append(name).append(1, '=').append(value);
        current->Add(std::move(stored));
      });
}

size_t TBexoMemIni::HeldLineCount(std::string_view text) {
  size_t count = 0;
  const auto held = [&](std::string_view) { ++count; };
  // One counter serves both callbacks, so each header and each kept line adds one.
  ParseIniLines(TIniLines(text), held, held);
  return count;
}

namespace {

// Where the line that holds `within` (a view of `text`) ends, its line end
// included; text.size() when it is the last line and has none.
size_t AfterLineOf(std::string_view text, std::string_view within) {
  // `within` must be a view into `text`; this is the offset just past it.
  size_t end = static_cast<size_t>(within.data() + within.size() - text.data());
  while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
  if (end == text.size()) return end;
  // For "[s]\r\nx" and `within` "s", the scan stops at 3, and the CR LF makes the result 5, the
  // start of "x".
  return end + (text.compare(end, 2, kLineEnd) == 0 ? 2 : 1);
}

bool EndsWithLineEnd(std::string_view text) {
  return !text.empty() && (text.back() == '\r' || text.back() == '\n');
}

bool Untrimmed(std::string_view part) {
  return datamend::TrimBlanks(part).size() == part.size();
}

// Whether a parse reads the line `key` + "=" + `value`, standing in a
// section, as exactly that line, and a header "[" + `section` + "]" as
// that section.
bool ParsesAsWritten(std::string_view section, std::string_view key, std::string_view value) {
  for (std::string_view part : {section, key, value}) {
    // The literal has an explicit length of 3 so that the NUL is part of the set.
    if (part.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
    // A part with blanks at its ends would be read back trimmed, so not as written.
    if (!Untrimmed(part)) return false;
  }
  // A key holding "=" would be split at its own "=" when read back.
  if (key.find('=') != std::string_view::npos) return false;
  // Not a comment, not a header.
  if (!key.empty() && key.front() == ';') return false;
  // A key starting with "[" and a value ending with "]" would make the line a header: key "[a"
  // with value "b]" reads as "[a=b]".
  return key.empty() || key.front() != '[' || value.empty() || value.back() != ']';
}

}  // namespace

std::optional<std::string> TBexoMemIni::WithValue(std::string_view text, const std::string& section,
                                                  const std::string& key, const std::string& value) {
  // A NUL ends the text for a parse: what lies past it is never seen.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  if (!ParsesAsWritten(section, key, value)) return std::nullopt;
  // The section and line SetValue would change: the last section of that
  // name, the last line of that key in it; else its last kept line (the
  // header when it holds none), after which the line is added.
  std::string_view sectionEnd;  // last kept line of the last section of that name
  std::string_view keyLine;     // the key's last line in it
  bool inTarget = false;
  ParseIniLines(
      TIniLines(text),
      [&](std::string_view name) {
        // Every header, whatever its name, sets inTarget afresh, so lines of later sections never
        // count for the target.
        inTarget = TBexoHashedStringList::SameName(name, section);
        if (!inTarget) return;
        sectionEnd = name;
        // A later section of the same name starts over, so only the last one counts, as in
        // FindSection.
        keyLine = {};
      },
      [&](std::string_view kept) {
        if (!inTarget) return;
        sectionEnd = kept;
        const size_t eq = kept.find('=');
        if (eq != std::string_view::npos &&
            TBexoHashedStringList::SameName(datamend::TrimBlanks(kept.substr(0, eq)), key)) {
          keyLine = kept;
        }
      });
  const std::string line = key + "=" + value;
  std::string edited;
  edited.reserve(text.size() + section.size() + line.size() + 4 * kLineEnd.size() + 2);
  // No section of that name exists, so a new section is appended at the end.
  if (sectionEnd.data() == nullptr) {
    edited.append(text);
    // A text whose last line has no line end gets one, so the header starts a line of its own.
    if (!edited.empty() && !EndsWithLineEnd(edited)) edited.append(kLineEnd);
    edited.append("[").append(section).append("]").append(kLineEnd);
    edited.append(line).append(kLineEnd).append(kLineEnd);
  } else if (keyLine.data() != nullptr) {
    const auto offset = static_cast<size_t>(keyLine.data() - text.data());
    // Only the trimmed view is replaced, so blanks around it and its line end stay as they were.
    edited.append(text.substr(0, offset)).append(line).append(text.substr(offset + keyLine.size()));
  } else {
    // When the section holds no lines, sectionEnd is the header's name, and the line goes after
    // the header line.
    const size_t after = AfterLineOf(text, sectionEnd);
    edited.append(text.substr(0, after));
    // This adds a break when the section's last line was the text's last line and had none.
    if (!EndsWithLineEnd(edited)) edited.append(kLineEnd);
    edited.append(line).append(kLineEnd).append(text.substr(after));
  }
  return edited;
}

bool TBexoMemIni::LosesText(std::string_view text) {
  // A NUL ends the parse, so everything after it counts as lost.
  if (text.find('\0') != std::string_view::npos) return true;
  bool lost = false;
  const auto kept = [](std::string_view) {};
  ParseIniLines(TIniLines(text), kept, kept, [&](std::string_view) { lost = true; });
  return lost;
}

}  // namespace projectdb
