// Opening a 20 MB project file of 10 tables (100,000 rows in the largest)
// and saving it back, beside a floor measured in the same run: reading the
// file once, zlib-compressing each stored member's table stream once at the
// writer's level, and writing the file once per rewrite a save makes (one
// per table and one for the profile, each forced to disk as the writer's
// rebuild is). The floor has no cipher: the plain file (.VOZ) is the one to
// hold against it; the enciphered file (.JGCX) shows what the cipher adds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_floor.h"
#include "database/database.h"
#include "rewrite_counter.h"
#include "stream/binary_stream_format.h"
#include "writer/bexo_pack.h"

namespace {

using namespace projectdb;
using projectdb::testing::RawDeflate;
using projectdb::testing::ReadWhole;
using projectdb::testing::WriteSynced;

constexpr int kTables = 10;
constexpr int kLargestRows = 100000;
constexpr int kOtherRows = 45000;

// Words of item names in GBK: 土方 开挖 回填 混凝土 钢筋 模板 砌体 抹灰 防水 安装.
const char* const kNameWords[] = {"\xCD\xC1\xB7\xBD",         "\xBF\xAA\xCD\xDA", "\xBB\xD8\xCC\xEE",
                                  "\xBB\xEC\xC4\xFD\xCD\xC1", "\xB8\xD6\xBD\xEE", "\xC4\xA3\xB0\xE5",
                                  "\xC6\xF6\xCC\xE5",         "\xC4\xA8\xBB\xD2", "\xB7\xC0\xCB\xAE",
                                  "\xB0\xB2\xD7\xB0"};
const char* const kUnits[] = {"m3", "m2", "t", "kg", "m", "\xB8\xF6"};  // 个

void AddRows(TMemTable& t, int rows, uint32_t variant) {
  t.AddFieldDef("ID", TFieldType::ftInteger);
  t.AddFieldDef("Code", TFieldType::ftString, 12);
  t.AddFieldDef("Name", TFieldType::ftString, 60);
  t.AddFieldDef("Unit", TFieldType::ftString, 8);
  t.AddFieldDef("Quantity", TFieldType::ftFloat);
  t.AddFieldDef("Price", TFieldType::ftCurrency);
  t.AddFieldDef("Amount", TFieldType::ftCurrency);
  t.AddFieldDef("Changed", TFieldType::ftDateTime);
  t.AddFieldDef("Note", TFieldType::ftString, 40);
  t.Open();
  std::mt19937 rng(variant);
  for (int i = 0; i < rows; ++i) {
    t.Append();
    t.Fields(0).SetAsInteger(i + 1);
    t.Fields(1).SetAsString("0" + std::to_string(10100000 + rng() % 900000));
    std::string name;
    for (int w = 0; w < 3; ++w) name += kNameWords[rng() % 10];
    t.Fields(2).SetAsString(name);
    t.Fields(3).SetAsString(kUnits[rng() % 6]);
    const double quantity = static_cast<double>(rng() % 1000000) / 100.0;
    const int64_t price = static_cast<int64_t>(rng() % 5000000);
    t.Fields(4).SetAsFloat(quantity);
    t.Fields(5).SetAsCurrency(Currency{price});
    t.Fields(6).SetAsCurrency(Currency{static_cast<int64_t>(quantity * static_cast<double>(price))});
    t.Fields(7).SetAsDateTime(45000.0 + static_cast<double>(rng() % 100000) / 97.0);
    if (rng() % 4 == 0) t.Fields(8).SetAsString("note " + std::to_string(rng() % 100000));
    t.Post();
  }
}

// The project file, its tables registered with a database, and the table
// streams of its members for the floor; made once, removed at exit.
class Fixture {
 public:
  Fixture() {
    dir_ = std::filesystem::temp_directory_path() / ("project_database_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    plain_ = (dir_ / "project.VOZ").string();
    enciphered_ = (dir_ / "project.JGCX").string();
    db_.SetMemDataFormat(&format_);
    for (int i = 0; i < kTables; ++i) {
      auto table = std::make_unique<TBexoMemTable>();
      table->SetTableName("st_Table" + std::to_string(i));
      table->SetDatabase(&db_);
      AddRows(*table, i == 0 ? kLargestRows : kOtherRows, static_cast<uint32_t>(i));
      tables_.push_back(std::move(table));
    }
    db_.Profile().SetValue("FILEINFO", "VERSION", "21.00");
    if (db_.SaveDatabaseAs(enciphered_, true) != kTables) std::abort();
    if (db_.SaveDatabaseAs(plain_, true) != kTables) std::abort();
    // The floor compresses the same table streams the members hold.
    datamend::TBexoUnPack reader;

    reader.SetZipName(plain_);
    reader.OpenArchive();
    for (int32_t i = 0; i < reader.EntryCount(); ++i) {
      datamend::TMemoryStream member;
      if (reader.ExtractIndexToStream(&member, i) != 1) std::abort();
      streams_.emplace_back(member.Data().begin(), member.Data().end());
    }
  }
  ~Fixture() { std::filesystem::remove_all(dir_); }

  TBexoDatabase& db() { return db_; }
  const std::string& path(bool enciphered) const { return enciphered ? enciphered_ : plain_; }
  std::string floorPath() const { return (dir_ / "floor.JGCX").string(); }
  const std::vector<std::vector<uint8_t>>& streams() const { return streams_; }

 private:
  std::filesystem::path dir_;
  std::string plain_;
  std::string enciphered_;
  TBinaryStreamFormat format_;
  TBexoDatabase db_;
  std::vector<std::unique_ptr<TBexoMemTable>> tables_;
  std::vector<std::vector<uint8_t>> streams_;
};

Fixture& TheFixture() {
  static Fixture f;
  return f;
}

void OpenAndSave(benchmark::State& state, bool enciphered) {
  Fixture& f = TheFixture();
  const std::string& path = f.path(enciphered);
  const std::filesystem::path file(path);
  projectdb::testing::RewriteCounter rewrites(file.parent_path(), file.filename());
  int rewritesPerSave = 0;
  for (auto _ : state) {
    if (f.db().OpenArchiveFile(path) != kTables) state.SkipWithError("not opened");
    if (!f.db().SaveDatabase()) state.SkipWithError("not saved");
    rewritesPerSave = rewrites.Take();
  }
  state.counters["rewrites"] = rewritesPerSave;
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}
void BM_OpenAndSave(benchmark::State& state) {
  OpenAndSave(state, false);
}
void BM_OpenAndSaveEnciphered(benchmark::State& state) {
  OpenAndSave(state, true);
}
BENCHMARK(BM_OpenAndSave)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenAndSaveEnciphered)->Unit(benchmark::kMillisecond)->Iterations(3);

// The two halves of the plain run.
void BM_Open(benchmark::State& state) {
  Fixture& f = TheFixture();
  for (auto _ : state) {
    if (f.db().OpenArchiveFile(f.path(false)) != kTables) state.SkipWithError("not opened");
  }
}
BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Save(benchmark::State& state) {
  Fixture& f = TheFixture();
  for (auto _ : state) {
    if (!f.db().SaveDatabase()) state.SkipWithError("not saved");
  }
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Floor(benchmark::State& state) {
  Fixture& f = TheFixture();
  std::vector<uint8_t> compressed;
  for (auto _ : state) {
    const std::vector<uint8_t> file = ReadWhole(f.path(false));
    size_t total = 0;
    for (const auto& stream : f.streams()) total += RawDeflate(stream, compressed);
    benchmark::DoNotOptimize(total);
    for (int rewrite = 0; rewrite < kTables + 1; ++rewrite) WriteSynced(f.floorPath(), file);
  }
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
