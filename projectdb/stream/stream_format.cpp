#include "stream/stream_format.h"

#include "common/errors.h"
#include "common/flag_scope.h"
#include "table/mem_table.h"

namespace projectdb {

TCustomStreamFormat::~TCustomStreamFormat() = default;

void TCustomStreamFormat::SaveTable(TMemTable& table, datamend::TMemoryStream& target) {
  if (!table.Active())
    throw EDatabaseError(table.Name + ": Cannot perform this operation on a closed dataset");
  target_ = &target;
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
  target_ = &source;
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
      case TFieldKind::fkAggregate:
        saved = false;
        break;
    }
    if (!field.Visible() && !Has(sfSaveNonVisible)) saved = false;
    saveFields_[i] = saved;
  }
}

void TCustomStreamFormat::PrepareSave(TMemTable& table) {
  table.ReportProgress(0, TProgressCode::mtpcSave);
  if (Has(sfSaveAppend)) {
    target_->SetPosition(target_->Size());
  } else if (!Has(sfSaveInsert)) {
    target_->Clear();
  }
  if (OnCompress) {
    temporary_ = std::make_unique<datamend::TMemoryStream>();
    work_ = temporary_.get();
  } else {
    work_ = target_;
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
  if (OnCompress && temporary_) {
    temporary_->SetPosition(0);
    OnCompress(table, *temporary_, *target_);
  }
  temporary_.reset();
  work_ = nullptr;
  table.ReportProgress(100, TProgressCode::mtpcSave);
}

void TCustomStreamFormat::ChooseLoadFields(TMemTable& table) {
  if (table.FieldCount() == 0) throw EMemTableError("Couldnt determine field count for load.");
  loadFields_.resize(table.FieldCount());
  for (size_t i = 0; i < loadFields_.size(); ++i) loadFields_[i] = i;
}

void TCustomStreamFormat::PrepareLoad(TMemTable& table) {
  table.ReportProgress(0, TProgressCode::mtpcLoad);
  if (OnDeCompress) {
    temporary_ = std::make_unique<datamend::TMemoryStream>();
    OnDeCompress(table, *target_, *temporary_);
    work_ = temporary_.get();
  } else {
    work_ = target_;
  }
  if (Has(sfLoadFromStart)) work_->SetPosition(0);
}

void TCustomStreamFormat::LoadAll(TMemTable& table) {
  if (OnBeforeLoad) OnBeforeLoad(*this);
  ReadDefinition(table);
  // Records need the field layout of an open table.
  if (!table.Active()) table.Open();
  ChooseLoadFields(table);
  ReadRecords(table);
  if (OnAfterLoad) OnAfterLoad(*this);
}

void TCustomStreamFormat::FinishLoad(TMemTable& table) {
  temporary_.reset();
  work_ = nullptr;
  table.ReportProgress(100, TProgressCode::mtpcLoad);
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
