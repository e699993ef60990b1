/*
 * Drives the saving and loading of a table through a stream format. SaveTable and LoadTable refuse
 * a second operation of the same kind, keep the caller's stream, and run a prepare step, the
 * definition and record steps, and a finish step. The finish step also runs on failure, and its
 * own error is dropped so the first one propagates. Saves and loads keep their streams apart, so
 * one may run inside the other. A compress event makes the steps work on a temporary stream: it is
 * compressed into the target at the end of a save, or filled from the source at the start of a
 * load.
 */
#include "stream/stream_format.h"

#include "common/errors.h"
#include "common/flag_scope.h"
#include "table/mem_table.h"

namespace projectdb {

TCustomStreamFormat::~TCustomStreamFormat() = default;

void TCustomStreamFormat::SaveTable(TMemTable& table, datamend::TMemoryStream& target) {
  if (saving_) throw EMemTableError(kSaveAlreadyRunning);
  // A closed table is refused before any state changes.
  if (!table.Active())
    throw EDatabaseError(table.Name + ": Cannot perform this operation on a closed dataset");
  const FlagScope saving(saving_);
  save_.target = &target;
  PrepareSave(table);
  try {
    SaveAll(table);
  } catch (...) {
    try {
      FinishSave(table);
    } catch (...) {
      // The first failure is the one the caller needs to see.
    }
    throw;
  }
  FinishSave(table);
}

void TCustomStreamFormat::LoadTable(TMemTable& table, datamend::TMemoryStream& source) {
  if (loading_) throw EMemTableError(kLoadAlreadyRunning);
  const FlagScope loading(loading_);
  load_.target = &source;
  // PrepareLoad is inside the try, so FinishLoad still runs when preparing fails, for instance on
  // a bad signature.
  try {
    PrepareLoad(table);
    LoadAll(table);
  } catch (...) {
    try {
      FinishLoad(table);
    } catch (...) {
      // The first failure is the one the caller needs to see.
    }
    throw;
  }
  FinishLoad(table);
}

void TCustomStreamFormat::ChooseSaveFields(TMemTable& table) {
  saveFields_.assign(table.FieldCount(), false);
  for (size_t i = 0; i < table.FieldCount(); ++i) {
    const TField& field = table.Fields(i);
    bool saved = false;
    // Without sfSaveBlobs, a blob field is never saved; with it, the field is saved whatever its
    // kind, subject to the aggregate and visibility rules below.
    if (IsBlobFieldType(field.DataType())) {
      if (!Has(sfSaveBlobs)) continue;
      saved = true;
    }
    switch (field.FieldKind()) {
      case TFieldKind::fkData:
      case TFieldKind::fkInternalCalc:
        saved = saved || Has(sfSaveData);
        break;
      case TFieldKind::fkCalculated:
        saved = saved || Has(sfSaveCalculated);
        break;
      case TFieldKind::fkLookup:
        saved = saved || Has(sfSaveLookup);
        break;
      // Aggregate fields are never saved, blobs included.
      case TFieldKind::fkAggregate:
        saved = false;
        break;
    }
    // Hidden fields are dropped last, overriding every earlier choice.
    if (!field.Visible() && !Has(sfSaveNonVisible)) saved = false;
    saveFields_[i] = saved;
  }
}

void TCustomStreamFormat::PrepareSave(TMemTable& table) {
  table.ReportProgress(0, TProgressCode::mtpcSave);
  // Append writes after the existing data, insert at the current position; otherwise the target is
  // cleared.
  if (Has(sfSaveAppend)) {
    save_.target->SetPosition(save_.target->Size());
  } else if (!Has(sfSaveInsert)) {
    save_.target->Clear();
  }
  // With OnCompress, the steps write a temporary stream that FinishSave compresses into the
  // target.
  if (OnCompress) {
    save_.temporary = std::make_unique<datamend::TMemoryStream>();
    save_.work = save_.temporary.get();
  } else {
    save_.work = save_.target;
  }
  ChooseSaveFields(table);
}

void TCustomStreamFormat::SaveAll(TMemTable& table) {
  if (OnBeforeSave) OnBeforeSave(*this);
  WriteDefinition(table);
  WriteRecords(table);
  if (OnAfterSave) OnAfterSave(*this);
}

void TCustomStreamFormat::FinishSave(TMemTable& table) {
  // Compression starts from the beginning of the temporary stream.
  if (OnCompress && save_.temporary) {
    save_.temporary->SetPosition(0);
    OnCompress(table, *save_.temporary, *save_.target);
  }
  save_.temporary.reset();
  save_.work = nullptr;
  table.ReportProgress(100, TProgressCode::mtpcSave);
}

void TCustomStreamFormat::ChooseLoadFields(TMemTable& table) {
  // A load needs a field layout, from the stream or from the table.
  if (table.FieldCount() == 0) throw EMemTableError("Couldnt determine field count for load.");
  loadFields_.resize(table.FieldCount());
  for (size_t i = 0; i < loadFields_.size(); ++i) loadFields_[i] = i;
}

void TCustomStreamFormat::PrepareLoad(TMemTable& table) {
  table.ReportProgress(0, TProgressCode::mtpcLoad);
  // The whole source is decompressed into the temporary before any step reads.
  if (OnDeCompress) {
    load_.temporary = std::make_unique<datamend::TMemoryStream>();
    OnDeCompress(table, *load_.target, *load_.temporary);
    load_.work = load_.temporary.get();
  } else {
    load_.work = load_.target;
  }
  // Without sfLoadFromStart, reading starts at the stream's current position.
  if (Has(sfLoadFromStart)) load_.work->SetPosition(0);
}

void TCustomStreamFormat::LoadAll(TMemTable& table) {
  if (OnBeforeLoad) OnBeforeLoad(*this);
  ReadDefinition(table);
  // Records need the field layout of an open table.
  if (!table.Active()) table.Open();
  // Chosen after the table is open, so every field of the final layout is filled.
  ChooseLoadFields(table);
  ReadRecords(table);
  if (OnAfterLoad) OnAfterLoad(*this);
}

void TCustomStreamFormat::FinishLoad(TMemTable& table) {
  load_.temporary.reset();
  load_.work = nullptr;
  table.ReportProgress(100, TProgressCode::mtpcLoad);
  // Leaves a browsing table on its first record.
  if (table.State() == TDataSetState::dsBrowse) table.First();
}

void SaveTableToStream(TMemTable& table, datamend::TMemoryStream& stream, TCustomStreamFormat* format) {
  if (format == nullptr) throw EMemTableError("No format specified.");
  format->SaveTable(table, stream);
}

void LoadTableFromStream(TMemTable& table, datamend::TMemoryStream& stream, TCustomStreamFormat* format) {
  if (format == nullptr) throw EMemTableError("No format specified.");
  format->LoadTable(table, stream);
}

}  // namespace projectdb
