#include "upgrade/upgrade_keys.h"

namespace projectdb {
namespace {

// Only a file of exactly this version still has the narrow yyfw in st_ZJF4.
constexpr std::string_view kZjfVersion = "10.00";
constexpr size_t kKeyLength = 2;

struct TKeyRow {
  std::string_view key;
  TUpgradeSteps steps;  // ConvertZjf: only for kZjfVersion
};

// The GLJHZ conversion always ends with the GCKK conversion.
constexpr TKeyRow kKeys[] = {
    {"10", {.RenameTxbTables = true, .ConvertZjf = true, .ConvertGljhz = true, .ConvertGckk = true}},
    {"11", {.ConvertGljhz = true, .ConvertGckk = true}},
    {"12", {.ConvertGckk = true}},
    {"13", {.RenameFlTables = true}},
    {"14", {}},
    {"15", {}},
    {"16", {}},
    {"17", {}},
    {"18", {}},
    {"19", {}},
    {"20", {}},
    {"21", {}},
};

// The key of `version` as a number, or -1 when it is not two ASCII digits.
int KeyNumber(std::string_view version) {
  if (version.size() < kKeyLength) return -1;
  int number = 0;
  for (size_t i = 0; i < kKeyLength; ++i) {
    if (version[i] < '0' || version[i] > '9') return -1;
    number = number * 10 + (version[i] - '0');
  }
  return number;
}

}  // namespace

bool HasVersionKey(std::string_view version) {
  return KeyNumber(version) >= 0;
}

bool KeyIsLater(std::string_view fileVersion, std::string_view oldVersion) {
  const int file = KeyNumber(fileVersion);
  const int old = KeyNumber(oldVersion);
  return file >= 0 && old >= 0 && file > old;
}

std::optional<TUpgradeSteps> StepsFor(std::string_view oldVersion) {
  // The key's characters are ASCII digits, so its bytes are its characters.
  const std::string_view key = oldVersion.substr(0, kKeyLength);
  for (const TKeyRow& row : kKeys) {
    if (row.key != key) continue;
    TUpgradeSteps steps = row.steps;
    steps.ConvertZjf = steps.ConvertZjf && oldVersion == kZjfVersion;
    return steps;
  }
  return std::nullopt;
}

}  // namespace projectdb
