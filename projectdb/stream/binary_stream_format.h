#pragma once
// `TCustomBinaryStreamFormat` / `TBinaryStreamFormat`: the table
// stream that every table member of a project file holds. Writes format
// version 251 and reads every version from 100 on.
#include <cstdint>
#include <memory>
#include <string>

#include "stream/stream_format.h"
#include "stream/value_reader.h"
#include "stream/value_writer.h"
#include "table/stored_value.h"

namespace projectdb {

class TField;

class TCustomBinaryStreamFormat : public TCustomStreamFormat {
 public:
  // The version this format writes.
  static constexpr int32_t kFormatVersion = 251;
  // Neither buffer is ever smaller than this.
  static constexpr int32_t kMinBufferSize = 16384;
  // Largest Size a field definition read from a stream may carry; larger
  // claims are damage, not data.
  static constexpr int32_t kMaxFieldSize = 65535;
  // Most versions one record of a stream may carry, the newest included;
  // a record with more is damage, not history.
  static constexpr size_t kMaxRecordVersions = 4096;

  std::string GetFormatVersion() const override { return version_; }
  // The component's version text; assigning it changes nothing.
  void SetVersion(const std::string&) {}

  int32_t BufferSize() const { return bufferSize_; }
  void SetBufferSize(int32_t size) { bufferSize_ = size < kMinBufferSize ? kMinBufferSize : size; }

  // The version of the stream the current or last load read.
  int32_t StreamVersion() const { return fileVersion_; }

 protected:
  void PrepareSave(TMemTable& table) override;
  void WriteDefinition(TMemTable& table) override;
  void WriteRecords(TMemTable& table) override;
  void FinishSave(TMemTable& table) override;
  void PrepareLoad(TMemTable& table) override;
  void ReadDefinition(TMemTable& table) override;
  void ReadRecords(TMemTable& table) override;
  void FinishLoad(TMemTable& table) override;

 private:
  void WriteFieldValue(const TField& field, const TStoredValue& value);
  // Reads a value of the field's type into `cell`, the field's place in
  // the record being built (the table's current-record override).
  void ReadFieldValue(TMemTable& table, TField& field, TStoredValue& cell);

  std::string version_ = "3.00";
  int32_t bufferSize_ = kMinBufferSize;
  // A save's state (the writer) and a load's (the reader and what follows)
  // are kept apart, since a save may run inside a load and the other way
  // round.
  std::unique_ptr<TWriter> writer_;
  std::unique_ptr<TReader> reader_;
  int32_t fileVersion_ = 0;
  size_t streamSize_ = 0;
  int progressCounter_ = 0;
  bool indexDefsApplied_ = false;
  std::string text_;  // the text value being read, reused
};

class TBinaryStreamFormat : public TCustomBinaryStreamFormat {};

}  // namespace projectdb
