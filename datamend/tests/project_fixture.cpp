// Makes and describes project files for the tests of the C boundary with
// our own database code, so that the C callers themselves link nothing of
// ours but the library they load.
//
//   project_fixture make PATH VERSION
//     a project file holding every member an upgrade reads, writes or
//     renames, its profile's VERSION set to VERSION
//   project_fixture describe PATH
//     one line per member, sorted by name:
//       PROFILE.INI <plain|enciphered> VERSION=<version>
//       <table> <plain|enciphered> fields=<n> rows=<n> first=<first field of each row, in stored order>
//               strings=<name:size of each string field> indexes=<index definition names>
//
// Paths are taken as UTF-8 and handed to the database in GBK. Exit status 0
// on success, 1 with a message on stderr otherwise.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/gbk_text.h"
#include "database/database.h"
#include "reader/bexo_unpack.h"
#include "schema/bin_format_settings.h"
#include "schema/gc_zjf_components.h"
#include "schema/schema_builder.h"
#include "stream/binary_stream_format.h"

namespace {

using namespace projectdb;

const SchemaComponent& Component(std::string_view name) {
  for (const SchemaComponent& c : GcZjfComponents()) {
    if (c.name == name) return c;
  }
  throw std::runtime_error("no schema component " + std::string(name));
}

// The project file under construction: its tables, each registered with
// the database under the member name it is stored as.
class ProjectBuilder {
 public:
  ProjectBuilder() {
    ApplyBinFormatSettings(format_);
    db_.SetMemDataFormat(&format_);
  }

  // A table with the structure of a schema component, stored as `member`.
  TBexoMemTable& Add(std::string_view component, const std::string& member) {
    auto table = std::make_unique<TBexoMemTable>();
    ApplySchema(*table, Component(component), &format_);
    return Register(std::move(table), member);
  }

  // A small table of no schema (the members an upgrade only renames).
  TBexoMemTable& AddPlain(const std::string& member) {
    auto table = std::make_unique<TBexoMemTable>();
    table->AddFieldDef("id", TFieldType::ftInteger);
    table->AddFieldDef("mc", TFieldType::ftString, 20);
    return Register(std::move(table), member);
  }

  void Save(const std::string& path, const std::string& version) {
    db_.Profile().SetValue("FILEINFO", "VERSION", version);
    if (db_.SaveDatabaseAs(Utf8ToGbk(path), false) != static_cast<int32_t>(tables_.size())) {
      throw std::runtime_error("could not store every table into " + path);
    }
  }

 private:
  TBexoMemTable& Register(std::unique_ptr<TBexoMemTable> table, const std::string& member) {
    table->SetTableName(member);
    table->SetDatabase(&db_);
    table->Open();
    tables_.push_back(std::move(table));
    return *tables_.back();
  }

  TkbmBinaryStreamFormat format_;
  TBexoDatabase db_;
  std::vector<std::unique_ptr<TBexoMemTable>> tables_;
};

// Appends one row per value, giving `field` that value.
void AddRows(TkbmMemTable& table, const std::string& field, const std::vector<std::string>& values) {
  for (const std::string& value : values) {
    table.Append();
    table.FieldByName(field).SetAsString(value);
    table.Post();
  }
}

void AddIntegerRows(TkbmMemTable& table, const std::string& field, const std::vector<int64_t>& values) {
  for (const int64_t value : values) {
    table.Append();
    table.FieldByName(field).SetAsInteger(value);
    table.Post();
  }
}

void Make(const std::string& path, const std::string& version) {
  ProjectBuilder project;
  // st_ZJF4 in its old structure (yyfw of 60 bytes); ids 1 and 2.
  AddRows(project.Add("stZJF", "st_ZJF4"), "yyfw", {"all", "part"});
  // st_GLJHZ in the 26 fields of mtGLJHZ.
  AddRows(project.Add("mtGLJHZ", "st_GLJHZ"), "cjbh", {"C001", "C002", "C003"});
  // stGCKK with ids 1 to 4 whose NodeType order is 2, 4, 1, 3.
  AddIntegerRows(project.Add("stGCKK", "stGCKK"), "nodetype", {3, 1, 4, 2});
  AddRows(project.Add("st_FBFX4", "mst_FBFX4"), "bm", {"010101001", "010101002", "010101003"});
  AddRows(project.Add("st_FBFX4", "qst_FBFX4"), "bm", {"020101001", "020101002"});
  AddRows(project.AddPlain("st_TXB"), "mc", {"txb"});
  AddRows(project.AddPlain("qst_TXB"), "mc", {"qtxb"});
  AddRows(project.AddPlain("stFLXX"), "mc", {"flxx"});
  AddRows(project.AddPlain("st_FLBL"), "mc", {"flbl"});
  project.Save(path, version);
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
  return text;
}

std::string DescribeTable(TkbmMemTable& table) {
  std::vector<std::string> first;
  for (table.First(); !table.Eof(); table.Next()) first.push_back(table.Fields(0).AsString());
  std::vector<std::string> strings;
  for (const TFieldDef& def : table.FieldDefs()) {
    if (def.DataType == TFieldType::ftString) strings.push_back(def.Name + ":" + std::to_string(def.Size));
  }
  std::vector<std::string> indexes;
  for (const TIndexDef& def : table.IndexDefs()) indexes.push_back(def.Name);
  return "fields=" + std::to_string(table.FieldCount()) + " rows=" + std::to_string(first.size()) +
         " first=" + Joined(first) + " strings=" + Joined(strings) + " indexes=" + Joined(indexes);
}

void Describe(const std::string& path) {
  const std::string gbkPath = Utf8ToGbk(path);
  TkbmBinaryStreamFormat format;
  ApplyBinFormatSettings(format);
  TBexoDatabase db;
  db.SetMemDataFormat(&format);
  db.SetDatabaseName(gbkPath);
  if (db.OpenArchiveFile(gbkPath) < 0) throw std::runtime_error("cannot open " + path);

  datamend::TBexoUnPack reader;
  reader.SetZipName(gbkPath);
  reader.OpenArchive();
  std::vector<std::string> lines;
  for (int32_t i = 0; i < reader.EntryCount(); ++i) {
    const std::string name = reader.EntryFullName(i);
    const char* cipher = reader.Entry(i).IsEncrypted() ? "enciphered" : "plain";
    if (name == TBexoCustomDatabase::kProfileMember) {
      lines.push_back(name + " " + cipher + " VERSION=" + db.Profile().GetValue("FILEINFO", "VERSION", ""));
      continue;
    }
    TkbmMemTable table;
    table.Name = name;
    TMemberOutcome outcome = TMemberOutcome::NotRead;
    if (!db.LoadTable(table, &outcome) || outcome != TMemberOutcome::Loaded) {
      throw std::runtime_error("cannot load member " + name + " of " + path);
    }
    lines.push_back(name + " " + cipher + " " + DescribeTable(table));
  }
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "make") {
      Make(args[1], args[2]);
    } else if (args.size() == 2 && args[0] == "describe") {
      Describe(args[1]);
    } else {
      std::fprintf(stderr, "usage: project_fixture make PATH VERSION | describe PATH\n");
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "project_fixture: %s\n", e.what());
    return 1;
  }
  return 0;
}
