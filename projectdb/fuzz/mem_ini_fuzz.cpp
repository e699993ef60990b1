// Parses arbitrary bytes as INI text. The produced text, parsed again,
// must give itself back, and every stored key must read back its value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ini/mem_ini.h"

using namespace projectdb;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TBexoMemIni ini(std::string(reinterpret_cast<const char*>(data), size));
  const std::string text = ini.GetIniText();
  TBexoMemIni reparsed(text);
  if (reparsed.GetIniText() != text) std::abort();

  TStrings sections;
  ini.ListSections(sections);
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
