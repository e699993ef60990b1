#pragma once
// Which steps an upgrade runs, chosen by the key: the first two characters
// of the version the file has now.
#include <optional>
#include <string_view>

namespace projectdb {

// The steps of one upgrade, in the order they run.
struct TUpgradeSteps {
  bool RenameTxbTables = false;  // st_TXB, qst_TXB get their new names
  bool ConvertZjf = false;       // st_ZJF4 widened through mtZJF
  bool ConvertGljhz = false;     // st_GLJHZ copied into st_GLJHZ_2
  bool ConvertGckk = false;      // stGCKK rebuilt through mtGCKK
  bool RenameFlTables = false;   // stFLXX, st_FLBL get their new names
};

// The steps for `oldVersion`; none when its key is not one of "10" to "21"
// (compared exactly, length included).
std::optional<TUpgradeSteps> StepsFor(std::string_view oldVersion);

// Whether `version` begins with a key this library can weigh: two ASCII
// digits.
bool HasVersionKey(std::string_view version);

// Whether the version a file's profile names, `fileVersion`, has a key later
// than `oldVersion`'s: both keys two ASCII digits, compared as numbers. A
// version whose key is not two digits is later than nothing (HasVersionKey
// tells such a version apart first).
bool KeyIsLater(std::string_view fileVersion, std::string_view oldVersion);

}  // namespace projectdb
