// Parses arbitrary bytes as INI text. The produced text, parsed again,
// must give itself back, the count of held lines must be what the parse
// holds, and every stored key must read back its value. Setting VERSION by
// editing the text must keep every other byte and parse to what SetValue
// makes of the parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "ini/mem_ini.h"

using namespace projectdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  TBexoMemIni ini(input);
  const std::string text = ini.GetIniText();
  TBexoMemIni reparsed(text);
  if (reparsed.GetIniText() != text) std::abort();

  TStrings sections;
  ini.ListSections(sections);
  // What a caller weighs a text by is what the parse holds: every produced
  // line but the empty one after each section.
  TStrings produced;
  ini.GetStrings(produced);
  if (produced.size() - sections.size() != TBexoMemIni::HeldLineCount(input)) std::abort();
  for (const std::string& section : sections) {
    TStrings keys;
    ini.ListKeys(section, keys);
    for (const std::string& key : keys) {
      if (key.empty()) continue;
      ini.SetValue(section, key, "v");
      if (ini.GetValue(section, key, "") != "v") std::abort();
    }
  }
  ini.SetValue("FILEINFO", "VERSION", "19.00");
  if (ini.GetValue("fileinfo", "version", "") != "19.00") std::abort();

  const std::optional<std::string> edited = TBexoMemIni::WithValue(input, "FILEINFO", "VERSION", "19.00");
  if (edited.has_value() == (input.find('\0') != std::string::npos)) std::abort();
  if (edited) {
    TBexoMemIni expected(input);
    expected.SetValue("FILEINFO", "VERSION", "19.00");
    if (TBexoMemIni(*edited).GetIniText() != expected.GetIniText()) std::abort();
    // Only the one line differs: the text before the first difference and
    // after the last are the input's.
    size_t head = 0;
    while (head < input.size() && head < edited->size() && input[head] == (*edited)[head]) ++head;
    size_t tail = 0;
    while (tail < input.size() - head && tail < edited->size() - head &&
           input[input.size() - 1 - tail] == (*edited)[edited->size() - 1 - tail]) {
      ++tail;
    }
    const std::string_view removed = std::string_view(input).substr(head, input.size() - head - tail);
    if (removed.find_first_of("\r\n") != std::string_view::npos) std::abort();
  }
  return 0;
}
