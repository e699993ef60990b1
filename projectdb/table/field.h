#pragma once
// `TField`: one column of an in-memory table with its definition and display
// settings. Value accessors act on the table's active record.
#include <cstdint>
#include <optional>
#include <string>

#include "table/field_type.h"
#include "table/field_value.h"

namespace projectdb {

class TMemTable;

// A field definition of the table's FieldDefs.
struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  int32_t Size = 0;
  bool Required = false;
};

class TField {
 public:
  TField(TMemTable& table, const TFieldDef& def, size_t index);

  const std::string& FieldName() const { return name_; }
  TFieldType DataType() const { return type_; }
  int32_t Size() const { return size_; }
  size_t Index() const { return index_; }

  // The label, or FieldName when no label is set.
  const std::string& DisplayName() const { return label_.empty() ? name_ : label_; }
  const std::string& DisplayLabel() const { return label_; }
  void SetDisplayLabel(std::string label) { label_ = std::move(label); }
  const std::string& EditMask() const { return editMask_; }
  void SetEditMask(std::string mask) { editMask_ = std::move(mask); }
  // The width set, else the type's default.
  int32_t DisplayWidth() const;
  void SetDisplayWidth(int32_t width) { displayWidth_ = width; }
  bool Required() const { return required_; }
  void SetRequired(bool value) { required_ = value; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  TFieldKind FieldKind() const { return kind_; }
  void SetFieldKind(TFieldKind kind) { kind_ = kind; }
  const std::string& DefaultExpression() const { return defaultExpression_; }
  void SetDefaultExpression(std::string text) { defaultExpression_ = std::move(text); }
  bool Visible() const { return visible_; }
  void SetVisible(bool value) { visible_ = value; }
  // Display settings kept for whoever shows the field; no operation of the
  // table or the stream format reads them.
  const std::string& DisplayFormat() const { return displayFormat_; }
  void SetDisplayFormat(std::string format) { displayFormat_ = std::move(format); }
  int32_t Precision() const { return precision_; }
  void SetPrecision(int32_t digits) { precision_ = digits; }
  // The kind of blob the field holds: its own type unless set.
  TFieldType BlobType() const { return blobType_.value_or(type_); }
  void SetBlobType(TFieldType type) { blobType_ = type; }

  // Significant digits a float field shows when none are set: as many as a
  // double holds exactly.
  static constexpr int32_t kDefaultPrecision = 15;

  bool IsNull() const;
  void Clear();
  FieldValue Value() const;
  void SetValue(const FieldValue& value);
  int64_t AsInteger() const;
  void SetAsInteger(int64_t value) { SetValue(value); }
  double AsFloat() const;
  void SetAsFloat(double value) { SetValue(value); }
  bool AsBoolean() const;
  void SetAsBoolean(bool value) { SetValue(value); }
  Currency AsCurrency() const;
  void SetAsCurrency(Currency value) { SetValue(value); }
  std::string AsString() const;
  void SetAsString(const std::string& text) { SetValue(text); }
  // Days since 30 December 1899; the time of day as the fraction.
  double AsDateTime() const { return AsFloat(); }
  void SetAsDateTime(double value) { SetValue(value); }

 private:
  TMemTable& table_;
  std::string name_;
  TFieldType type_;
  int32_t size_;
  size_t index_;
  std::string label_;
  std::string editMask_;
  std::optional<int32_t> displayWidth_;
  bool required_;
  bool readOnly_ = false;
  TFieldKind kind_ = TFieldKind::fkData;
  std::string defaultExpression_;
  bool visible_ = true;
  std::string displayFormat_;
  int32_t precision_ = kDefaultPrecision;
  std::optional<TFieldType> blobType_;
};

// Width a field of this type shows when none is set.
int32_t DefaultDisplayWidth(TFieldType type, int32_t size);

}  // namespace projectdb
