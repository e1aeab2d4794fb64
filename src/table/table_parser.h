// TDbfParser: the expression parser of a table. It registers the dBase word
// set and binds every name in an expression to a field of the data file;
// each evaluation reads the fields from the record image it is given.
//
// Promises: PrepareExpression either leaves a usable expression or raises
// (EDbfError for unknown or unusable fields and over-long results,
// EParserException for syntax and types, EConvertError for number texts) and
// leaves none; a text that names one field is never compiled, and evaluating
// it returns an address inside the caller's record image; character fields
// are never copied into field variables. EvaluateRecord allocates nothing
// once the result buffers have grown.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbf/data_file.h"
#include "dbf/dbf_common.h"
#include "dbf/field_defs.h"
#include "expr/expr_core.h"

namespace tav {

// The table engine's error class is the one expression binding raises.
using EDbfFile = EDbfError;

// A field bound into expressions: its value storage, made current from a
// record image before each evaluation.
class TFieldVar {
 public:
  TFieldVar(const TDbfFieldDef& fieldDef, int fieldIndex, const TDbfDataFile& dbfFile)
      : FieldDef(fieldDef), FieldIndex(fieldIndex), DbfFile(dbfFile) {}
  virtual ~TFieldVar() = default;
  TFieldVar(const TFieldVar&) = delete;
  TFieldVar& operator=(const TFieldVar&) = delete;

  virtual uint8_t* ValueSlot() = 0;
  virtual TExprResultType FieldType() const = 0;
  virtual void ReadFromRecord(const uint8_t* record) = 0;

  const TDbfFieldDef FieldDef;
  const int FieldIndex;
  const TDbfDataFile& DbfFile;
  // False when no expression word was declared for it (a lone field whose
  // name is also a function or operator).
  bool Declared = true;
};

class TStringFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  uint8_t* ValueSlot() override { return reinterpret_cast<uint8_t*>(&text_); }
  TExprResultType FieldType() const override { return etString; }
  void ReadFromRecord(const uint8_t* record) override {
    text_ = reinterpret_cast<const char*>(record + FieldDef.Offset);
  }
  const char** TextSlot() { return &text_; }

 private:
  const char* text_ = nullptr;
};

class TIntegerFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  uint8_t* ValueSlot() override { return reinterpret_cast<uint8_t*>(&value_); }
  TExprResultType FieldType() const override { return etInteger; }
  void ReadFromRecord(const uint8_t* record) override;

 private:
  int32_t value_ = 0;
};

class TBooleanFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  uint8_t* ValueSlot() override { return &value_; }
  TExprResultType FieldType() const override { return etBoolean; }
  void ReadFromRecord(const uint8_t* record) override;

 private:
  uint8_t value_ = 0;
};

class TFloatFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  uint8_t* ValueSlot() override { return reinterpret_cast<uint8_t*>(&value_); }
  TExprResultType FieldType() const override { return etFloat; }
  void ReadFromRecord(const uint8_t* record) override;

 private:
  double value_ = 0;
};

class TDateTimeFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  uint8_t* ValueSlot() override { return reinterpret_cast<uint8_t*>(&value_); }
  TExprResultType FieldType() const override { return etDateTime; }
  void ReadFromRecord(const uint8_t* record) override;

 private:
  double value_ = 0;
};

class TLargeIntFieldVar : public TFieldVar {
 public:
  using TFieldVar::TFieldVar;
  uint8_t* ValueSlot() override { return reinterpret_cast<uint8_t*>(&value_); }
  TExprResultType FieldType() const override { return etLargeInt; }
  void ReadFromRecord(const uint8_t* record) override;

 private:
  int64_t value_ = 0;
};

class TDbfParser : public TCustomExpressionParser {
 public:
  explicit TDbfParser(TDbfDataFile& dbfFile);
  ~TDbfParser() override;

  // Prepares text against the table; raises on any error, leaving no expression.
  virtual void PrepareExpression(const std::string& text);
  // Makes the fields current from record (a record image, deletion flag
  // first) and returns the address of the value: ResultBuffer for a compiled
  // expression, else the lone field's bytes inside record (string, not
  // zero-ended, ResultLength bytes) or its converted value.
  virtual const uint8_t* EvaluateRecord(const uint8_t* record);

  TExprResultType ResultType() const override;
  void DropExpression() override;

  // Readers of the value EvaluateRecord returned, by ResultType. ResultAsText
  // renders any type: text as is (a lone field with its trailing blanks),
  // booleans as T or F, numbers in decimal, dates as yyyymmdd.
  std::string ResultAsText(const uint8_t* value) const;
  bool ResultAsBoolean(const uint8_t* value) const;
  double ResultAsFloat(const uint8_t* value) const;  // any numeric or date type
  int64_t ResultAsLargeInt(const uint8_t* value) const;

  TDbfDataFile& DbfFile;
  std::vector<std::pair<std::string, std::unique_ptr<TFieldVar>>> FieldVariables;
  std::string Expression;
  int32_t ResultLength = 0;
  bool IsCompiled = false;
  TExprResultType FieldType = etUnknown;
  // Refuse results longer than 100 bytes (index keys). Tools that only
  // evaluate may switch it off.
  bool CheckResultLength = true;

 protected:
  void FillWordList() override;
  void ResolveUnknownName(const std::string& name) override;
  std::string ReadExpressionText() const override { return Expression; }

 private:
  TFieldVar* defineField(const std::string& name, bool declare);
  std::vector<uint8_t> blankRecord_;
};

}  // namespace tav
