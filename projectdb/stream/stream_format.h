#pragma once
// `TCustomStreamFormat`: the steps through which a table is saved to and
// loaded from a stream. The table calls `SaveTable` or `LoadTable`; a
// format fills in the definition and record steps.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/component.h"
#include "stream/stream.h"  // the archive code's TMemoryStream

namespace projectdb {

class TMemTable;

// Members of the format's flag sets.
enum TStreamFlag : uint32_t {
  sfSaveData = 1u << 0,
  sfLoadData = 1u << 1,
  sfSaveCalculated = 1u << 2,
  sfLoadCalculated = 1u << 3,
  sfSaveLookup = 1u << 4,
  sfLoadLookup = 1u << 5,
  sfSaveNonVisible = 1u << 6,
  sfLoadNonVisible = 1u << 7,
  sfSaveBlobs = 1u << 8,
  sfLoadBlobs = 1u << 9,
  sfSaveDef = 1u << 10,
  sfLoadDef = 1u << 11,
  sfSaveIndexDef = 1u << 12,
  sfLoadIndexDef = 1u << 13,
  sfSaveFiltered = 1u << 14,
  sfSaveIgnoreRange = 1u << 15,
  sfSaveIgnoreMasterDetail = 1u << 16,
  sfSaveDeltas = 1u << 17,
  sfLoadDeltas = 1u << 18,
  sfSaveDontFilterDeltas = 1u << 19,
  sfSaveAppend = 1u << 20,
  sfSaveInsert = 1u << 21,
  sfSaveFieldKind = 1u << 22,
  sfLoadFieldKind = 1u << 23,
  sfLoadFromStart = 1u << 24,
  sfSaveUsingIndex = 1u << 25,
};

inline constexpr uint32_t kDefaultStreamFlags =
    sfSaveUsingIndex | sfSaveData | sfLoadData | sfSaveNonVisible | sfLoadNonVisible | sfSaveBlobs |
    sfLoadBlobs | sfSaveDef | sfLoadDef | sfSaveIndexDef | sfLoadIndexDef | sfSaveFiltered |
    sfSaveIgnoreRange | sfSaveIgnoreMasterDetail | sfSaveFieldKind | sfLoadFromStart;

class TCustomStreamFormat : public TComponent {
 public:
  using NotifyEvent = std::function<void(TCustomStreamFormat& sender)>;
  // (table, work stream, target stream) / (table, source stream, work stream)
  using CompressEvent =
      std::function<void(TMemTable& table, datamend::TMemoryStream& from, datamend::TMemoryStream& to)>;

  TCustomStreamFormat() = default;
  ~TCustomStreamFormat() override;

  uint32_t Flags = kDefaultStreamFlags;
  bool Has(TStreamFlag flag) const { return (Flags & flag) != 0; }
  void Set(TStreamFlag flag, bool on) {
    Flags = on ? (Flags | flag) : (Flags & ~static_cast<uint32_t>(flag));
  }

  NotifyEvent OnBeforeLoad, OnAfterLoad, OnBeforeSave, OnAfterSave;
  CompressEvent OnCompress;
  CompressEvent OnDeCompress;

  virtual std::string GetFormatVersion() const { return std::string(); }

  // The save and load drivers; the finishing step runs also on failure.
  // A save and a load each hold their state in the format until they end,
  // a save apart from a load. So one started while another of the other
  // kind runs on this format works on its own state (a table that stores
  // itself when it closes, closed by a load that takes the stream's
  // structure). One that would start while another of its own kind runs
  // (a table that loads itself when it opens, opened by the load) is
  // refused with kSaveAlreadyRunning or kLoadAlreadyRunning before it
  // touches anything.
  void SaveTable(TMemTable& table, datamend::TMemoryStream& target);
  void LoadTable(TMemTable& table, datamend::TMemoryStream& source);
  static constexpr const char* kSaveAlreadyRunning = "A save is already running on this format.";
  static constexpr const char* kLoadAlreadyRunning = "A load is already running on this format.";

 protected:
  virtual void ChooseSaveFields(TMemTable& table);
  virtual void PrepareSave(TMemTable& table);
  virtual void WriteDefinition(TMemTable&) {}
  virtual void WriteRecords(TMemTable&) {}
  virtual void SaveAll(TMemTable& table);
  virtual void FinishSave(TMemTable& table);
  virtual void ChooseLoadFields(TMemTable& table);
  virtual void PrepareLoad(TMemTable& table);
  virtual void ReadDefinition(TMemTable&) {}
  virtual void ReadRecords(TMemTable&) {}
  virtual void LoadAll(TMemTable& table);
  virtual void FinishLoad(TMemTable& table);

  // The stream the save's steps write and the one the load's steps read.
  datamend::TMemoryStream& SaveStream() { return *save_.work; }
  datamend::TMemoryStream& LoadStream() { return *load_.work; }
  // One entry per table field: whether the save writes it.
  std::vector<bool> saveFields_;
  // Table fields a load fills, in field order.
  std::vector<size_t> loadFields_;

 private:
  // The streams of one save or one load: the caller's, the one the steps
  // write or read (the caller's, or a temporary one while a compress event
  // is assigned) and that temporary one.
  struct TOperationStreams {
    datamend::TMemoryStream* target = nullptr;
    datamend::TMemoryStream* work = nullptr;
    std::unique_ptr<datamend::TMemoryStream> temporary;
  };

  bool saving_ = false;
  bool loading_ = false;
  TOperationStreams save_;
  TOperationStreams load_;
};

// The table's entry points ("No format specified." without a format).
void SaveTableToStream(TMemTable& table, datamend::TMemoryStream& stream, TCustomStreamFormat* format);
void LoadTableFromStream(TMemTable& table, datamend::TMemoryStream& stream, TCustomStreamFormat* format);

}  // namespace projectdb
