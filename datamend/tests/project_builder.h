#pragma once
// Builds project files for the tests of the C boundary with our own
// database code: tables of the schema's structures, each registered under
// the member name it is stored as, saved in one go.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/gbk_text.h"
#include "database/database.h"
#include "schema/bin_format_settings.h"
#include "schema/gc_zjf_components.h"
#include "schema/schema_builder.h"
#include "stream/binary_stream_format.h"

namespace datamend_testing {

using namespace projectdb;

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

  // Stores every table and a profile whose VERSION is `version` into the
  // file at `path` (UTF-8).
  void Save(const std::string& path, const std::string& version) {
    db_.Profile().SetValue("FILEINFO", "VERSION", version);
    if (db_.SaveDatabaseAs(Utf8ToGbk(path), false) != static_cast<int32_t>(tables_.size())) {
      throw std::runtime_error("could not store every table into " + path);
    }
  }

 private:
  static const SchemaComponent& Component(std::string_view name) {
    for (const SchemaComponent& c : GcZjfComponents()) {
      if (c.name == name) return c;
    }
    throw std::logic_error("no schema component " + std::string(name));
  }

  TBexoMemTable& Register(std::unique_ptr<TBexoMemTable> table, const std::string& member) {
    table->SetTableName(member);
    table->SetDatabase(&db_);
    table->Open();
    tables_.push_back(std::move(table));
    return *tables_.back();
  }

  TBinaryStreamFormat format_;
  TBexoDatabase db_;
  std::vector<std::unique_ptr<TBexoMemTable>> tables_;
};

// Appends one row per value, giving `field` that value.
template <typename T>
void AddRows(TMemTable& table, const std::string& field, const std::vector<T>& values) {
  for (const T& value : values) {
    table.Append();
    table.FieldByName(field).SetValue(value);
    table.Post();
  }
}

// Adds every member that an upgrade from "10.00" reads, writes or renames,
// and the FBFX members it re-stores enciphered. Answers mst_FBFX4, for a
// caller that wants it larger.
inline TBexoMemTable& AddUpgradeMembers(ProjectBuilder& b) {
  // st_ZJF4 in its old structure (yyfw of 60 bytes); ids 1 and 2.
  AddRows<std::string>(b.Add("stZJF", "st_ZJF4"), "yyfw", {"all", "part"});
  // st_GLJHZ in the 26 fields of mtGLJHZ.
  AddRows<std::string>(b.Add("mtGLJHZ", "st_GLJHZ"), "cjbh", {"C001", "C002", "C003"});
  // stGCKK with ids 1 to 4 whose NodeType order is 2, 4, 1, 3.
  AddRows<int64_t>(b.Add("stGCKK", "stGCKK"), "nodetype", {3, 1, 4, 2});
  TBexoMemTable& mstFbfx = b.Add("st_FBFX4", "mst_FBFX4");
  AddRows<std::string>(mstFbfx, "bm", {"010101001", "010101002", "010101003"});
  AddRows<std::string>(b.Add("st_FBFX4", "qst_FBFX4"), "bm", {"020101001", "020101002"});
  for (const char* member : {"st_TXB", "qst_TXB", "stFLXX", "st_FLBL"}) {
    AddRows<std::string>(b.AddPlain(member), "mc", {member});
  }
  return mstFbfx;
}

}  // namespace datamend_testing
