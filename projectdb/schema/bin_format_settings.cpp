#include "schema/bin_format_settings.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace projectdb {
namespace {

// One flag set of the format as stored: its name and the members that are on.
struct StreamFlagSetting {
  std::string_view set;
  uint32_t members;
};

// In the order the format publishes the sets.
constexpr StreamFlagSetting kFlagSettings[] = {
    {"sfUsingIndex", sfSaveUsingIndex},
    {"sfData", sfSaveData | sfLoadData},
    {"sfCalculated", 0},
    {"sfLookup", 0},
    {"sfNonVisible", sfSaveNonVisible | sfLoadNonVisible},
    {"sfBlobs", sfSaveBlobs | sfLoadBlobs},
    {"sfDef", sfSaveDef | sfLoadDef},
    {"sfIndexDef", sfSaveIndexDef | sfLoadIndexDef},
    {"sfFiltered", sfSaveFiltered},
    {"sfIgnoreRange", sfSaveIgnoreRange},
    {"sfIgnoreMasterDetail", sfSaveIgnoreMasterDetail},
    {"sfDeltas", 0},
    {"sfDontFilterDeltas", 0},
    {"sfAppend", 0},
    {"sfFieldKind", sfSaveFieldKind},
    {"sfFromStart", sfLoadFromStart},
};

constexpr std::string_view kVersion = "3.00";
constexpr int32_t kBufferSize = 16384;

}  // namespace

void ApplyBinFormatSettings(TCustomBinaryStreamFormat& format) {
  // Together the sets cover every flag, so the stored ones are all that is on.
  uint32_t flags = 0;
  for (const StreamFlagSetting& s : kFlagSettings) flags |= s.members;
  format.Flags = flags;
  format.SetVersion(std::string(kVersion));
  format.SetBufferSize(kBufferSize);
}

}  // namespace projectdb
