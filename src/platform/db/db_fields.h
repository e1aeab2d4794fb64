// Field definitions (what a record source declares) and field objects (what
// the program reads and writes the current row through).
//
// A field object reads and writes through its dataset, which hands it the
// value of the row the dataset's state selects (the current row, the record
// being judged by a filter, or the row whose calculated fields are computed).
// Values travel as native C++ values chosen by the field's dataset type:
//   ftString, ftFixedChar, ftWideString        std::string
//   ftSmallint                                 int16_t
//   ftInteger, ftWord, ftAutoInc               int32_t
//   ftLargeint                                 int64_t
//   ftBoolean                                  bool
//   ftFloat, ftCurrency, ftBCD                 double
//   ftDate, ftTime, ftDateTime                 TDateTime
//   ftMemo, ftFmtMemo, ftBlob, ftGraphic,
//   ftBytes, ftVarBytes                        std::string (the whole content)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/db_types.h"
#include "platform/db/db_variant.h"

namespace tav {

class TDataSet;

// One field as the record source declares it.
struct TFieldDef {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;
  int Precision = 0;
  bool Required = false;
  bool ReadOnly = false;
  bool Hidden = false;  // no field object is created for it
};

class TFieldDefs {
 public:
  TFieldDef& Add(std::string name, TFieldType type, int size = 0, bool required = false);
  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef& Items(int i) { return items_[static_cast<size_t>(i)]; }
  const TFieldDef& Items(int i) const { return items_[static_cast<size_t>(i)]; }
  // Names compare with ASCII letters folded; -1 / nullptr when absent.
  int IndexOf(const std::string& name) const;
  const TFieldDef* Find(const std::string& name) const;
  void Clear() { items_.clear(); }

 private:
  std::vector<TFieldDef> items_;
};

// Storage for one native value of any field type.
struct TFieldValueBuffer {
  std::string Text;
  int16_t Small = 0;
  int32_t Int = 0;
  int64_t Large = 0;
  bool Bool = false;
  double Float = 0;
  void* For(TFieldType type);
  const void* For(TFieldType type) const { return const_cast<TFieldValueBuffer*>(this)->For(type); }
};

TVariant nativeToVariant(TFieldType type, const void* value);
// A clear variant is not allowed here; the caller writes "no value" instead.
void variantToNative(TFieldType type, const TVariant& value, TFieldValueBuffer& out);
const char* fieldTypeName(TFieldType type);

class TField {
 public:
  explicit TField(TFieldType type) : dataType_(type) {}
  virtual ~TField() = default;
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  const std::string& FieldName() const { return fieldName_; }
  TFieldType DataType() const { return dataType_; }
  int Size() const { return size_; }
  void SetSize(int size);
  TFieldKind FieldKind() const { return fieldKind_; }
  // 1-based position in the record source's definitions; 0 when unbound.
  int FieldNo() const { return fieldNo_; }
  TDataSet* DataSet() const { return dataSet_; }
  bool Calculated() const { return fieldKind_ == fkCalculated; }

  bool ReadOnly = false;
  bool Required = false;
  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  // Runs after the field's value was written.
  std::function<void(TField&)> OnChange;

  bool IsNull() const;
  void Clear() { SetData(nullptr); }

  virtual std::string AsString() const;
  virtual void SetAsString(const std::string& value);
  virtual double AsFloat() const;
  virtual void SetAsFloat(double value);
  virtual int32_t AsInteger() const;
  virtual void SetAsInteger(int32_t value);
  virtual int64_t AsLargeInt() const;
  virtual void SetAsLargeInt(int64_t value);
  virtual bool AsBoolean() const;
  virtual void SetAsBoolean(bool value);
  virtual TDateTime AsDateTime() const;
  virtual void SetAsDateTime(TDateTime value);
  // Null when the field has no value.
  TVariant Value() const;
  void SetValue(const TVariant& value);
  virtual std::string DisplayText() const { return AsString(); }

 protected:
  // Reads the native value (see the header comment); false: no value.
  bool GetData(TFieldValueBuffer& value) const;
  // Writes the native value; nullptr writes "no value".
  void SetData(const TFieldValueBuffer* value);
  [[noreturn]] void AccessError(const char* typeName) const;
  [[noreturn]] void RangeError(const std::string& value, const std::string& min,
                               const std::string& max) const;

 private:
  friend class TDataSet;
  std::string fieldName_;
  TFieldType dataType_;
  int size_ = 0;
  TFieldKind fieldKind_ = fkData;
  int fieldNo_ = 0;
  int calcIndex_ = -1;
  bool persistent_ = false;
  bool visible_ = true;
  TDataSet* dataSet_ = nullptr;
};

class TStringField : public TField {
 public:
  explicit TStringField(TFieldType type = ftString) : TField(type) {}
  std::string AsString() const override;
  // Texts longer than Size are cut to Size characters.
  void SetAsString(const std::string& value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override { SetAsString(floatToStr(value)); }
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsString(std::to_string(value)); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override { SetAsString(std::to_string(value)); }
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override { SetAsString(value ? "True" : "False"); }
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override { SetAsString(formatDateTime(value, false)); }
};

// Whole numbers: ftInteger, ftSmallint, ftWord, ftAutoInc, with the type's range.
class TIntegerField : public TField {
 public:
  explicit TIntegerField(TFieldType type = ftInteger) : TField(type) {}
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  double AsFloat() const override { return AsInteger(); }
  void SetAsFloat(double value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
  int64_t AsLargeInt() const override { return AsInteger(); }
  void SetAsLargeInt(int64_t value) override;
  bool AsBoolean() const override { return AsInteger() != 0; }
  void SetAsBoolean(bool value) override { SetAsInteger(value ? 1 : 0); }

 protected:
  int64_t MinValue() const;
  int64_t MaxValue() const;
};

class TSmallintField : public TIntegerField {
 public:
  TSmallintField() : TIntegerField(ftSmallint) {}
};

class TAutoIncField : public TIntegerField {
 public:
  TAutoIncField() : TIntegerField(ftAutoInc) {}
};

class TLargeintField : public TField {
 public:
  TLargeintField() : TField(ftLargeint) {}
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  double AsFloat() const override { return static_cast<double>(AsLargeInt()); }
  void SetAsFloat(double value) override;
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsLargeInt(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override;
};

// ftFloat, ftCurrency, ftBCD.
class TFloatField : public TField {
 public:
  explicit TFloatField(TFieldType type = ftFloat) : TField(type) {}
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  double AsFloat() const override;
  void SetAsFloat(double value) override;
  // Rounded to the nearest whole number (halves to even).
  int32_t AsInteger() const override;
  void SetAsInteger(int32_t value) override { SetAsFloat(value); }
  int64_t AsLargeInt() const override;
  void SetAsLargeInt(int64_t value) override { SetAsFloat(static_cast<double>(value)); }
};

class TCurrencyField : public TFloatField {
 public:
  TCurrencyField() : TFloatField(ftCurrency) {}
};

class TBooleanField : public TField {
 public:
  TBooleanField() : TField(ftBoolean) {}
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  bool AsBoolean() const override;
  void SetAsBoolean(bool value) override;
  int32_t AsInteger() const override { return AsBoolean() ? 1 : 0; }
  void SetAsInteger(int32_t value) override { SetAsBoolean(value != 0); }
};

// ftDateTime, ftDate, ftTime.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TFieldType type = ftDateTime) : TField(type) {}
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
  TDateTime AsDateTime() const override;
  void SetAsDateTime(TDateTime value) override;
  double AsFloat() const override { return AsDateTime(); }
  void SetAsFloat(double value) override { SetAsDateTime(value); }
};

class TDateField : public TDateTimeField {
 public:
  TDateField() : TDateTimeField(ftDate) {}
};

// ftBlob, ftGraphic, ftBytes, ftVarBytes; the value is the whole content.
class TBlobField : public TField {
 public:
  explicit TBlobField(TFieldType type = ftBlob) : TField(type) {}
  std::string AsString() const override;
  void SetAsString(const std::string& value) override;
};

// ftMemo, ftFmtMemo.
class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TFieldType type = ftMemo) : TBlobField(type) {}
};

// The field class the layer creates for a definition of this type.
std::unique_ptr<TField> createFieldForType(TFieldType type);

}  // namespace tav
