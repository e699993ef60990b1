#pragma once
// Project files for the upgrade tests, made by our own database code from
// the tables of a data module, and what an upgraded file holds as a fresh
// reader sees it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "database_test_support.h"
#include "ini/mem_ini.h"
#include "schema/gc_zjf_module.h"
#include "upgrade/backup_copy.h"
#include "upgrade/calling_program.h"
#include "upgrade/upgrade_file16.h"

namespace projectdb::testing {

// GBK texts of the tests: "材料" and the name prefix "数据".
inline const std::string kMaterial = "\xB2\xC4\xC1\xCF";
inline const std::string kDataPrefix = "\xCA\xFD\xBE\xDD";

// ------------------------------------------------------------ table rows

// Rows of the ZJF structure: id, mc and a yyfw of 60 characters; every
// third row leaves fylb null.
inline void FillZjf(TMemTable& t, int rows) {
  if (!t.Active()) t.Open();
  for (int i = 1; i <= rows; ++i) {
    t.Append();
    t.FieldByName("id").SetAsInteger(i);
    if (i % 3 != 0) t.FieldByName("fylb").SetAsInteger(i * 10);
    t.FieldByName("mc").SetAsString("zjf " + std::to_string(i) + " " + kMaterial);
    t.FieldByName("yyfw").SetAsString(std::string(60, static_cast<char>('a' + i % 26)));
    t.FieldByName("rgfl").SetAsFloat(i * 1.5);
    t.FieldByName("selected").SetAsBoolean(i % 2 == 0);
    t.Post();
  }
}

// Rows of the GLJHZ structure's first 26 fields.
inline void FillGljhz(TMemTable& t, int rows) {
  if (!t.Active()) t.Open();
  for (int i = 1; i <= rows; ++i) {
    t.Append();
    t.FieldByName("cjbh").SetAsString("C" + std::to_string(1000 + i));
    t.FieldByName("cjmc").SetAsString(kMaterial + std::to_string(i));
    t.FieldByName("scj").SetAsFloat(i * 2.25);
    t.FieldByName("bz").SetAsString("memo " + std::to_string(i));
    t.FieldByName("gyjqf").SetAsString("q" + std::to_string(i));
    t.Post();
  }
}

// Rows of the GCKK structure, one per node type given, in that order.
inline void FillGckk(TMemTable& t, const std::vector<int>& nodeTypes) {
  if (!t.Active()) t.Open();
  int id = 0;
  for (int nodeType : nodeTypes) {
    t.Append();
    t.FieldByName("id").SetAsInteger(++id);
    t.FieldByName("nodetype").SetAsInteger(nodeType);
    t.FieldByName("MC").SetAsString("node " + std::to_string(nodeType));
    t.FieldByName("LB").SetAsInteger(int64_t{1} << 40);
    t.Post();
  }
}

// Rows of the FBFX structure.
inline void FillFbfx(TMemTable& t, int rows) {
  if (!t.Active()) t.Open();
  for (int i = 1; i <= rows; ++i) {
    t.Append();
    t.FieldByName("ID").SetAsInteger(i);
    t.FieldByName("pid").SetAsInteger(i / 10);
    t.FieldByName("bm").SetAsString("0101" + std::to_string(i));
    t.FieldByName("mc").SetAsString(kMaterial + " " + std::to_string(i));
    t.FieldByName("gcl").SetAsFloat(i * 0.125);
    t.Post();
  }
}

// --------------------------------------------------------- project files

// Writes a project file member by member through a project database: each
// member is stored (password by the file's extension) as the tables of a
// project are.
class ProjectFileMaker {
 public:
  explicit ProjectFileMaker(const std::string& path, const std::string& dataPath = "") {
    module_.SetModuleDatabaseName(path);
    module_.SetModuleDataPath(dataPath);
  }
  ProjectFileMaker& Table(const std::string& member, TMemTable& table) {
    if (!table.Active()) table.Open();
    EXPECT_TRUE(module_.BexoDB().SaveDataSetAs(member, table)) << member;
    return *this;
  }
  // A value of the profile that the next Version stores with VERSION.
  ProjectFileMaker& Value(const std::string& section, const std::string& key, const std::string& value) {
    module_.GetProfileIni().SetValue(section, key, value);
    return *this;
  }
  ProjectFileMaker& Version(const std::string& version) {
    module_.GetProfileIni().SetValue("FILEINFO", "VERSION", version);
    module_.BexoDB().WriteProfile();
    return *this;
  }

 private:
  TdmBexoDB module_;
};

// The tables of every member the upgrade reads or renames, each with rows:
// st_ZJF4 (yyfw 60), st_GLJHZ (26 fields), stGCKK (node types 3, 1, 2),
// st_TXB, qst_TXB, stFLXX, st_FLBL, mst_FBFX4, qst_FBFX4, stModules, a
// member the upgrade never touches, and the profile.
inline void MakeFullProject(const std::string& path, const std::string& version,
                            const std::string& dataPath = "") {
  TdmGcZjf tables;
  FillZjf(tables.stZJF(), 5);
  FillGljhz(tables.mtGLJHZ(), 4);
  FillGckk(tables.stGCKK(), {3, 1, 2});
  FillFbfx(tables.st_FBFX4(), 6);
  TMemTable txb, qtxb, flxx, flbl, qfbfx, other;
  MakeTable(txb, {"txb"});
  MakeTable(qtxb, {"qtxb"});
  MakeTable(flxx, {"flxx"});
  MakeTable(flbl, {"flbl"});
  MakeTable(other, {"other"});
  qfbfx.AddFieldDef("ID", TFieldType::ftAutoInc);
  qfbfx.AddFieldDef("mc", TFieldType::ftMemo);
  FillFbfx(qfbfx, 0);
  qfbfx.Append();
  qfbfx.FieldByName("mc").SetAsString("q");
  qfbfx.Post();
  ProjectFileMaker(path, dataPath)
      .Table("st_ZJF4", tables.stZJF())
      .Table("st_GLJHZ", tables.mtGLJHZ())
      .Table("stGCKK", tables.stGCKK())
      .Table("st_TXB", txb)
      .Table("qst_TXB", qtxb)
      .Table("stFLXX", flxx)
      .Table("st_FLBL", flbl)
      .Table("mst_FBFX4", tables.st_FBFX4())
      .Table("qst_FBFX4", qfbfx)
      .Table("stModules", tables.stModules())
      .Table("other", other)
      .Version(version);
}

// ------------------------------------------------------ reading results

inline const StoredMember* FindStored(const std::vector<StoredMember>& members, const std::string& name) {
  const auto found =
      std::find_if(members.begin(), members.end(), [&](const StoredMember& m) { return m.name == name; });
  return found == members.end() ? nullptr : &*found;
}

// The table a member of `path` holds; ADD_FAILURE and an empty table when
// the member is missing or unsound.
inline std::unique_ptr<TMemTable> MemberTable(const std::string& path, const std::string& member) {
  auto table = std::make_unique<TMemTable>();
  const auto members = MembersOf(path, kPassword);
  const StoredMember* m = FindStored(members, member);
  if (m == nullptr || !m->sound) {
    ADD_FAILURE() << member << " missing or unsound in " << path;
    return table;
  }
  TBinaryStreamFormat format;
  datamend::TMemoryStream stream(m->plain);
  LoadTableFromStream(*table, stream, &format);
  return table;
}

inline std::string VersionOf(const std::string& path, const std::string& dataPath = "") {
  const auto members = MembersOf(path, kPassword);
  const StoredMember* m = FindStored(members, dataPath + "PROFILE.INI");
  if (m == nullptr) return "(no profile)";
  TBexoMemIni ini(std::string(m->plain.begin(), m->plain.end()));
  return ini.GetValue("FILEINFO", "VERSION", "(no version)");
}

inline std::vector<std::string> FieldNamesOf(TMemTable& table) {
  std::vector<std::string> names;
  for (size_t i = 0; i < table.FieldCount(); ++i) names.push_back(table.Fields(i).FieldName());
  return names;
}

inline std::vector<std::string> ColumnOf(TMemTable& table, const std::string& field) {
  std::vector<std::string> values;
  for (table.First(); !table.Eof(); table.Next()) {
    TField& f = table.FieldByName(field);
    values.push_back(f.IsNull() ? "(null)" : f.AsString());
  }
  return values;
}

// The names in a folder, sorted.
inline std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The files in the working folders that running upgrades have in
// `folder` (a working copy, and the archive code's temporary files).
inline std::vector<std::string> WorkingCopiesIn(const std::string& folder) {
  std::vector<std::string> paths;
  for (const std::string& name : FilesIn(folder)) {
    if (name.rfind(".~upgrade-", 0) != 0) continue;
    for (const std::string& file : FilesIn(folder + "/" + name))
      paths.push_back(folder + "/" + name + "/" + file);
  }
  return paths;
}

// The backup folder of this test program (it runs from a copy in a
// private temporary folder, see relocation.h).
inline std::string BackupFolder() {
  return CallingProgramFolder().value_or("(unknown)") + "/Back/bak";
}

// One call of the upgrade and what it answered.
// A member of `size` zero bytes, made a block at a time so that they are
// never held whole: raw deflate at level 1, with its CRC-32 and true size.
inline Member ZerosMember(const std::string& name, uint32_t size) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
  const Bytes zeros(1 << 20, 0);
  Bytes out;
  std::vector<uint8_t> buffer(1 << 16);
  auto crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
  const auto drain = [&](int flush) {
    int result = Z_OK;
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      result = deflate(&z, flush);
      out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - z.avail_out));
    } while (z.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  };
  for (uint32_t left = size; left > 0;) {
    const auto n = static_cast<uInt>(std::min<size_t>(left, zeros.size()));
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = n;
    crc = static_cast<uint32_t>(crc32(crc, zeros.data(), n));
    drain(Z_NO_FLUSH);
    left -= n;
  }
  drain(Z_FINISH);
  deflateEnd(&z);
  return Member{.name = name, .compressed = out, .crc = crc, .uncompressed = static_cast<int32_t>(size)};
}

struct UpgradeOutcome {
  bool completed = false;
  std::string refusal;
  std::string error;  // the message of what it raised
};

inline UpgradeOutcome RunUpgrade(const std::string& newVersion, const std::string& oldVersion,
                                 const std::string& fileSpec) {
  UpgradeOutcome outcome;
  try {
    outcome.completed = UpgradeFile16(newVersion, oldVersion, fileSpec, outcome.refusal);
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  return outcome;
}

}  // namespace projectdb::testing
