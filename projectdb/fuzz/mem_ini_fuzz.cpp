// Parses arbitrary bytes as INI text. The produced text, parsed again,
// must give itself back, the count of held lines must be what the parse
// holds, and every stored key must read back its value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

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
  return 0;
}
