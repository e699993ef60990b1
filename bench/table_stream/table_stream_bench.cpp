// Saving and loading a 100,000-row table of the 71-field FBFX structure to
// and from a memory stream, beside a plain memcpy of the same byte count.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/gbk_text.h"
#include "stream/binary_stream_format.h"
#include "table/mem_table.h"

using namespace projectdb;

namespace {

// Each pass covers this many rows: Report turns it into a rows-per-second rate, and BM_LoadFbfx
// checks the loaded table against it.
constexpr int kRows = 100000;

// One field definition handed straight to AddFieldDef; size is 0 for every type but ftString.
struct FieldSpec {
  const char* name;
  TFieldType type;
  int32_t size;
};

using F = TFieldType;
// The field list, 71 entries, with the one ftAutoInc field first. FillFbfx walks the fields in
// this order and draws one random value per field, so reordering, adding or removing an entry
// changes every value after it and so the measured bytes.
const std::vector<FieldSpec> kFbfx = {
    {"ID", F::ftAutoInc, 0},       {"pid", F::ftInteger, 0},   {"level", F::ftInteger, 0},
    {"nodetype", F::ftInteger, 0}, {"xh", F::ftString, 20},    {"bm", F::ftString, 30},
    {"hsbz", F::ftInteger, 0},     {"jdlb", F::ftInteger, 0},  {"mc", F::ftMemo, 0},
    {"dw", F::ftString, 12},       {"dwbj", F::ftInteger, 0},  {"jsjc", F::ftString, 60},
    {"gclbds", F::ftMemo, 0},      {"gcl", F::ftFloat, 0},     {"dj", F::ftFloat, 0},
    {"hj", F::ftFloat, 0},         {"oldgcl", F::ftFloat, 0},  {"oldhj", F::ftFloat, 0},
    {"jjzb", F::ftString, 12},     {"txh", F::ftString, 12},   {"yyh", F::ftString, 12},
    {"bz", F::ftMemo, 0},          {"xmtz", F::ftMemo, 0},     {"gcnr", F::ftMemo, 0},
    {"jsgz", F::ftMemo, 0},        {"sjsm", F::ftMemo, 0},     {"zmglj", F::ftMemo, 0},
    {"hsnr", F::ftMemo, 0},        {"qfcx", F::ftMemo, 0},     {"xmtzzy", F::ftMemo, 0},
    {"gcnrzy", F::ftMemo, 0},      {"zy", F::ftInteger, 0},    {"cm", F::ftInteger, 0},
    {"zm", F::ftInteger, 0},       {"jm", F::ftInteger, 0},    {"lsm", F::ftInteger, 0},
    {"xtkid", F::ftInteger, 0},    {"dergf", F::ftFloat, 0},   {"declf", F::ftFloat, 0},
    {"dejxf", F::ftFloat, 0},      {"deczjxf", F::ftFloat, 0}, {"deqtf", F::ftFloat, 0},
    {"deglf", F::ftFloat, 0},      {"f1", F::ftFloat, 0},      {"f2", F::ftFloat, 0},
    {"f3", F::ftFloat, 0},         {"f4", F::ftFloat, 0},      {"f5", F::ftFloat, 0},
    {"f6", F::ftFloat, 0},         {"f7", F::ftFloat, 0},      {"f8", F::ftFloat, 0},
    {"f9", F::ftFloat, 0},         {"f10", F::ftFloat, 0},     {"f11", F::ftFloat, 0},
    {"f12", F::ftFloat, 0},        {"f13", F::ftFloat, 0},     {"f14", F::ftFloat, 0},
    {"f15", F::ftFloat, 0},        {"f16", F::ftFloat, 0},     {"dRgfDj", F::ftFloat, 0},
    {"dClfDj", F::ftFloat, 0},     {"dJxfDj", F::ftFloat, 0},  {"qtfDj", F::ftFloat, 0},
    {"sRgfDj", F::ftDate, 0},      {"sClfDj", F::ftFloat, 0},  {"sJxfDj", F::ftFloat, 0},
    {"ZcfDj", F::ftFloat, 0},      {"sbfDj", F::ftFloat, 0},   {"dj10", F::ftFloat, 0},
    {"dj11", F::ftFloat, 0},       {"dj12", F::ftFloat, 0},
};

// Deterministic values, so every run measures the same bytes.
struct Lcg {
  // Fixed seed: the sequence, and so the table and its saved bytes, is the same on every run.
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  // One 64-bit linear congruential step; shifting by 33 keeps the top 31 bits, so results are
  // below 2^31.
  uint32_t Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state >> 33);
  }
};

// Fields must be defined before Open; rows are appended only after it.
void FillFbfx(TMemTable& table) {
  for (const FieldSpec& field : kFbfx) table.AddFieldDef(field.name, field.type, field.size);
  table.Open();
  const std::vector<std::string> phrases = {
      Utf8ToGbk("土方开挖"),     Utf8ToGbk("混凝土垫层 C15"),
      Utf8ToGbk("钢筋制作安装"), Utf8ToGbk("1.部位：基础\n2.强度等级：C30"),
      "plain ascii memo text",   Utf8ToGbk("m3")};
  Lcg rng;
  for (int row = 0; row < kRows; ++row) {
    table.Append();
    for (size_t i = 0; i < table.FieldCount(); ++i) {
      TField& field = table.Fields(i);
      // Drawn before the ftAutoInc skip, so that field still consumes one value and the later
      // fields keep their values.
      const uint32_t r = rng.Next();
      if (field.DataType() == F::ftAutoInc) continue;
      // r % 10 of 0, 1 or 2 leaves the field unset, which makes it null.
      if (r % 10 < 3) continue;  // three in ten values are null
      switch (field.DataType()) {
        case F::ftInteger:
          // Values run from -50 to 99,949.
          field.SetAsInteger(static_cast<int64_t>(r % 100000) - 50);
          break;
        case F::ftFloat:
          // Values run from 0 to about 10,309.3, so most have a fractional part.
          field.SetAsFloat(static_cast<double>(r % 1000000) / 97.0);
          break;
        case F::ftDate:
          // Whole days from 40,000 to 48,999.
          field.SetAsDateTime(40000.0 + r % 9000);
          break;
        case F::ftString:
          // An even r gives "A" and its digits; for example, r = 1234 gives "A1234". An odd r
          // picks a phrase instead.
          field.SetAsString(r % 2 == 0 ? "A" + std::to_string(r) : phrases[r % phrases.size()]);
          break;
        default:
          // Only ftMemo fields reach this branch in kFbfx. The low bits and the bits from 8 up
          // pick two phrases, which are joined.
          field.SetAsString(phrases[r % phrases.size()] + phrases[(r >> 8) % phrases.size()]);
          break;
      }
    }
    table.Post();
  }
}

// Built on first use and never deleted, so the same table serves every save run and SavedBytes
// until the process exits.
TMemTable& Table() {
  static TMemTable* table = [] {
    auto* t = new TMemTable;
    FillFbfx(*t);
    return t;
  }();
  return *table;
}

// One save of the shared table, made once, so the load and memcpy runs handle the same byte count.
const std::vector<uint8_t>& SavedBytes() {
  static const std::vector<uint8_t> bytes = [] {
    TBinaryStreamFormat format;
    datamend::TMemoryStream stream;
    SaveTableToStream(Table(), stream, &format);
    return std::vector<uint8_t>(stream.Data().begin(), stream.Data().end());
  }();
  return bytes;
}

void Report(benchmark::State& state, size_t bytes) {
  // iterations × bytes gives the total for the byte rate that the library reports.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kRows, benchmark::Counter::kIsRate);
  state.counters["stream_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_SaveFbfx(benchmark::State& state) {
  TMemTable& table = Table();
  TBinaryStreamFormat format;
  datamend::TMemoryStream stream;
  for (auto _ : state) {
    // The same stream object is saved into on every iteration. Report reads its size after the
    // loop.
    SaveTableToStream(table, stream, &format);
    benchmark::DoNotOptimize(stream.Data().data());
  }
  Report(state, stream.Size());
}

void BM_LoadFbfx(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = SavedBytes();
  TBinaryStreamFormat format;
  datamend::TMemoryStream stream(bytes);
  for (auto _ : state) {
    TMemTable table;
    LoadTableFromStream(table, stream, &format);
    // A short load is reported as an error instead of a fast time.
    if (table.RecordCount() != kRows) state.SkipWithError("row count");
    state.PauseTiming();
    table.Close();  // freeing the rows is not part of loading
    state.ResumeTiming();
  }
  Report(state, bytes.size());
}

void BM_MemcpyFloor(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = SavedBytes();
  std::vector<uint8_t> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    // Makes the copied bytes count as used, so the copy can't be optimised away.
    benchmark::ClobberMemory();
  }
  Report(state, bytes.size());
}

}  // namespace

// Timed by wall clock rather than CPU time.
BENCHMARK(BM_SaveFbfx)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadFbfx)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
