#pragma once
// The 20 MB .VOZ project file of the upgrade benchmarks (100,000 rows in
// mst_FBFX4), upgraded from "10.00": the upgrade's own benchmark and the
// one of the library's C boundary measure the same bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "upgrade_test_support.h"

namespace projectdb::testing {

inline constexpr int kFbfxRows = 100000;
inline constexpr int kQstRows = 5000;
// Values left null, so that the file comes to about 20 MB.
inline constexpr uint32_t kNullPercent = 45;

// Deterministic values, so every run measures the same bytes.
struct Lcg {
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  uint32_t Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33);
  }
};

// Rows in every field of a table's structure, some values null.
inline void FillRows(TMemTable& table, int rows, uint32_t variant) {
  if (!table.Active()) table.Open();
  // GBK: 土方开挖, 混凝土垫层 C15, 钢筋制作安装, "1.部位：基础\n2.强度等级：C30".
  const std::vector<std::string> phrases = {
      "\xCD\xC1\xB7\xBD\xBF\xAA\xCD\xDA",
      "\xBB\xEC\xC4\xFD\xCD\xC1\xB5\xE6\xB2\xE3 C15",
      "\xB8\xD6\xBD\xEE\xD6\xC6\xD7\xF7\xB0\xB2\xD7\xB0",
      "1.\xB2\xBF\xCE\xBB\xA3\xBA\xBB\xF9\xB4\xA1\n2.\xC7\xBF\xB6\xC8\xB5\xC8\xBC\xB6\xA3\xBA"
      "C30",
      "plain ascii memo text",
      "m3"};
  Lcg rng;
  rng.state ^= variant;
  for (int row = 0; row < rows; ++row) {
    table.Append();
    for (size_t i = 0; i < table.FieldCount(); ++i) {
      TField& field = table.Fields(i);
      const uint32_t r = rng.Next();
      if (field.DataType() == TFieldType::ftAutoInc || r % 100 < kNullPercent) continue;
      switch (field.DataType()) {
        case TFieldType::ftInteger:
          field.SetAsInteger(static_cast<int64_t>(r % 100000) - 50);
          break;
        case TFieldType::ftLargeint:
          field.SetAsInteger(r);
          break;
        case TFieldType::ftFloat:
          field.SetAsFloat(static_cast<double>(r % 1000000) / 97.0);
          break;
        case TFieldType::ftDate:
          field.SetAsDateTime(40000.0 + r % 9000);
          break;
        case TFieldType::ftBoolean:
          field.SetAsBoolean(r % 2 == 0);
          break;
        case TFieldType::ftString:
          field.SetAsString(std::string(r % 2 == 0 ? "A" + std::to_string(r) : phrases[r % phrases.size()])
                                .substr(0, static_cast<size_t>(field.Size())));
          break;
        default:
          field.SetAsString(phrases[r % phrases.size()] + phrases[(r >> 8) % phrases.size()]);
          break;
      }
    }
    table.Post();
  }
}

// Makes the file at `path`, its profile's VERSION "10.00".
inline void MakeUpgradeBenchProject(const std::string& path) {
  TdmGcZjf tables;
  FillRows(tables.stZJF(), 30, 1);
  FillRows(tables.mtGLJHZ(), 1000, 2);
  FillRows(tables.stGCKK(), 200, 3);
  FillRows(tables.st_FBFX4(), kFbfxRows, 4);
  TMemTable txb, qtxb;
  MakeTable(txb, {"a", "b", "c"});
  MakeTable(qtxb, {"d"});
  ProjectFileMaker(path)
      .Table("st_ZJF4", tables.stZJF())
      .Table("st_GLJHZ", tables.mtGLJHZ())
      .Table("stGCKK", tables.stGCKK())
      .Table("st_TXB", txb)
      .Table("qst_TXB", qtxb)
      .Table("mst_FBFX4", tables.st_FBFX4())
      .Version("10.00");
  tables.st_FBFX4().ClearTable();
  FillRows(tables.st_FBFX4(), kQstRows, 5);
  ProjectFileMaker(path).Table("qst_FBFX4", tables.st_FBFX4());
}

}  // namespace projectdb::testing
