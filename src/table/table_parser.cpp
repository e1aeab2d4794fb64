/*
 * Binds the fields of a dBase data file into expressions and evaluates them against record images.
 * PrepareExpression handles text in one of two ways: text that names one field becomes a lone
 * field read straight from the record, and any other text is compiled, with each unknown name
 * becoming a field variable through ResolveUnknownName and defineField. EvaluateRecord refreshes
 * every field variable from the given record before it evaluates, and the ResultAs readers convert
 * the returned bytes according to ResultType. DropExpression removes the bindings, so
 * PrepareExpression calls it first and again on any failure.
 */
#include "table/table_parser.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "expr/expr_words.h"

namespace tav {

namespace {

// Upper bound on ResultLength, enforced only while CheckResultLength is set; the error text quotes
// the same 100.
constexpr int32_t kMaxResultLength = 100;

// The name is upper-cased in ASCII and compared exactly with each stored field name, so "name"
// finds a field stored as "NAME"; returns -1 when nothing matches.
int findField(const TDbfDataFile& file, const std::string& name) {
  const std::string upper = upperCaseAscii(name);
  for (int i = 0; i < file.FieldList.Count(); ++i)
    if (file.FieldList[i].FieldName == upper) return i;
  return -1;
}

}  // namespace

// ---- Field variables -------------------------------------------------------

void TIntegerFieldVar::ReadFromRecord(const uint8_t* record) {
  // Reset first, so a failed read yields 0 instead of the previous record's value.
  value_ = 0;
  switch (FieldDef.FieldType()) {
    // A smallint is read into a 16-bit temporary and widened; ftInteger and ftAutoInc are read as
    // 32 bits by the default branch.
    case ftSmallint: {
      int16_t v = 0;
      if (DbfFile.ReadFieldValue(FieldIndex, ftSmallint, &v, record)) value_ = v;
      break;
    }
    default: {
      int32_t v = 0;
      if (DbfFile.ReadFieldValue(FieldIndex, FieldDef.FieldType(), &v, record)) value_ = v;
      break;
    }
  }
}

void TBooleanFieldVar::ReadFromRecord(const uint8_t* record) {
  bool v = false;
  // Becomes 1 only when the read succeeds and yields true; a failed read counts as false.
  value_ = DbfFile.ReadFieldValue(FieldIndex, ftBoolean, &v, record) && v ? 1 : 0;
}

void TFloatFieldVar::ReadFromRecord(const uint8_t* record) {
  double v = 0;
  // A failed read gives 0 rather than a stale value; the same holds for the date-time and
  // large-int readers below.
  value_ = DbfFile.ReadFieldValue(FieldIndex, FieldDef.FieldType(), &v, record) ? v : 0;
}

void TDateTimeFieldVar::ReadFromRecord(const uint8_t* record) {
  TDateTime v = 0;
  value_ = DbfFile.ReadFieldValue(FieldIndex, FieldDef.FieldType(), &v, record) ? v : 0;
}

void TLargeIntFieldVar::ReadFromRecord(const uint8_t* record) {
  int64_t v = 0;
  value_ = DbfFile.ReadFieldValue(FieldIndex, ftLargeint, &v, record) ? v : 0;
}

// ---- TDbfParser ------------------------------------------------------------

TDbfParser::TDbfParser(TDbfDataFile& dbfFile) : DbfFile(dbfFile) { Init(); }

// The qualified call runs this class's DropExpression, which also unregisters the declared field
// words.
TDbfParser::~TDbfParser() { TDbfParser::DropExpression(); }

// The dBase word set is registered with the parser's current argument separator.
void TDbfParser::FillWordList() { FillDbfWordList(WordList, ArgumentSeparator); }

// Makes the variable for one field, declares it to the expression when declare is set, and keeps
// it in FieldVariables. An unknown field or an unsupported type throws EDbfFile. The returned
// pointer stays valid until DropExpression clears the list.
TFieldVar* TDbfParser::defineField(const std::string& name, bool declare) {
  const int index = findField(DbfFile, name);
  if (index < 0)
    throw EDbfFile(formatMessage("Index based on unknown field \"%s\".", name.c_str()));
  const TDbfFieldDef& def = DbfFile.FieldList[index];
  std::unique_ptr<TFieldVar> var;
  switch (def.FieldType()) {
    case ftString:
    case ftFixedChar:
      var = std::make_unique<TStringFieldVar>(def, index, DbfFile);
      break;
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
      var = std::make_unique<TIntegerFieldVar>(def, index, DbfFile);
      break;
    case ftBoolean:
      var = std::make_unique<TBooleanFieldVar>(def, index, DbfFile);
      break;
    case ftFloat:
      var = std::make_unique<TFloatFieldVar>(def, index, DbfFile);
      break;
    case ftDate:
    case ftDateTime:
      var = std::make_unique<TDateTimeFieldVar>(def, index, DbfFile);
      break;
    case ftLargeint:
      var = std::make_unique<TLargeIntFieldVar>(def, index, DbfFile);
      break;
    default:
      throw EDbfFile(
          formatMessage("Field \"%s\" is an invalid field type to base index on.", name.c_str()));
  }
  // DropExpression reads this flag, so only words that were actually declared are swapped out.
  var->Declared = declare;
  if (declare) {
    // The declared variable points at the field variable's own storage, so each ReadFromRecord
    // updates what the expression sees without declaring the variable again.
    uint8_t* slot = var->ValueSlot();
    switch (var->FieldType()) {
      case etString:
        // The string variable receives the address of the character pointer and the field size as
        // its length; the record's characters are not copied.
        DeclareStringVariable(name, static_cast<TStringFieldVar*>(var.get())->TextSlot(),
                              def.Size());
        break;
      case etInteger:
        DeclareIntegerVariable(name, reinterpret_cast<int32_t*>(slot));
        break;
      case etBoolean:
        DeclareBooleanVariable(name, slot);
        break;
      case etFloat:
        DeclareFloatVariable(name, reinterpret_cast<double*>(slot));
        break;
      case etDateTime:
        DeclareDateTimeVariable(name, reinterpret_cast<double*>(slot));
        break;
      // Of the variable classes made above, only the large-int one is left for this branch.
      default:
        DeclareLargeIntVariable(name, reinterpret_cast<int64_t*>(slot));
        break;
    }
  }
  TFieldVar* result = var.get();
  // The entry is stored under the name as given, not upper-cased; DropExpression later passes that
  // same name to SwapNamedWord.
  FieldVariables.emplace_back(name, std::move(var));
  return result;
}

// The compiler calls this for every name it cannot find as a word; unknown fields raise from
// defineField and abort the compile.
void TDbfParser::ResolveUnknownName(const std::string& name) { defineField(name, true); }

void TDbfParser::PrepareExpression(const std::string& text) {
  DropExpression();
  try {
    // Text that equals a field name, ignoring case, is never compiled.
    IsCompiled = findField(DbfFile, text) < 0;
    if (!IsCompiled) {
      // A lone field is read straight from the record. A field named like a
      // function or operator gets no expression word (it would replace one).
      TFieldVar* var = defineField(text, WordList.Find(text) == nullptr);
      FieldType = var->FieldType();
      // A lone string field's length is its full size, trailing blanks included.
      if (FieldType == etString) ResultLength = var->FieldDef.Size();
    } else {
      CompileText(text);
      if (ResultType() == etString) {
        // For a compiled string result, the expression is evaluated once against a freshly
        // initialised blank record, and the length of that value becomes ResultLength.
        blankRecord_.assign(static_cast<size_t>(DbfFile.GetRecordSize()), 0);
        DbfFile.InitRecord(blankRecord_.data());
        const uint8_t* value = EvaluateRecord(blankRecord_.data());
        ResultLength = static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(value)));
      }
    }
    // Binary types get fixed sizes that override anything set above. etLargeInt is not listed, so
    // it keeps the 0 that DropExpression set.
    switch (ResultType()) {
      case etBoolean:
        ResultLength = 1;
        break;
      case etInteger:
        ResultLength = 4;
        break;
      case etFloat:
      case etDateTime:
        ResultLength = 8;
        break;
      default:
        break;
    }
    if (CheckResultLength && ResultLength > kMaxResultLength)
      throw EDbfError(formatMessage("Index result for \"%s\" too long, >100 characters (%d).",
                                    text.c_str(), ResultLength));
    // Expression is set only after every check has passed, so ReadExpressionText reports only a
    // usable expression.
    Expression = text;
  } catch (...) {
    // Any failure drops the partial bindings before the original exception is rethrown.
    DropExpression();
    throw;
  }
}

const uint8_t* TDbfParser::EvaluateRecord(const uint8_t* record) {
  // Every field variable is refreshed, including the one behind a lone field.
  for (auto& field : FieldVariables) field.second->ReadFromRecord(record);
  if (IsCompiled || FieldVariables.empty()) {
    Evaluate();
    return ResultBuffer;
  }
  TFieldVar* var = FieldVariables.front().second.get();
  // For a lone string field this returns a pointer into the caller's record at the field's offset.
  // The bytes are not zero-terminated, and the pointer is valid only as long as that record is.
  if (FieldType == etString) return record + var->FieldDef.Offset;
  // For any other lone field this returns the variable's converted value, which the next call
  // overwrites.
  return var->ValueSlot();
}

TExprResultType TDbfParser::ResultType() const {
  return IsCompiled ? TCustomExpressionParser::ResultType() : FieldType;
}

// Base state is dropped first. Declared words are then unregistered by their stored names, and the
// fields are reset to the values PrepareExpression expects.
void TDbfParser::DropExpression() {
  TCustomExpressionParser::DropExpression();
  for (auto& field : FieldVariables)
    if (field.second->Declared) SwapNamedWord(field.first, nullptr);
  FieldVariables.clear();
  Expression.clear();
  IsCompiled = false;
  FieldType = etUnknown;
  ResultLength = 0;
}

// ---- Reading results -------------------------------------------------------

bool TDbfParser::ResultAsBoolean(const uint8_t* value) const { return value[0] != 0; }

// memcpy reads the value because it may sit unaligned inside a record. Strings and unknown types
// give 0.
double TDbfParser::ResultAsFloat(const uint8_t* value) const {
  switch (ResultType()) {
    case etBoolean:
      return value[0] != 0 ? 1 : 0;
    case etInteger: {
      int32_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case etLargeInt: {
      int64_t v;
      std::memcpy(&v, value, sizeof v);
      return static_cast<double>(v);
    }
    case etFloat:
    case etDateTime: {
      double v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    default:
      return 0;
  }
}

// 32-bit and 64-bit integers are read directly, which keeps full 64-bit precision; every other
// type goes through ResultAsFloat and is truncated toward zero.
int64_t TDbfParser::ResultAsLargeInt(const uint8_t* value) const {
  switch (ResultType()) {
    case etInteger: {
      int32_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    case etLargeInt: {
      int64_t v;
      std::memcpy(&v, value, sizeof v);
      return v;
    }
    default: {
      double v = std::trunc(ResultAsFloat(value));
      // Values outside about plus or minus 9.2e18 give 0, and so does NaN, because both
      // comparisons fail. For example, 3.9 gives 3 and -3.9 gives -3.
      if (!(v > -9.2e18 && v < 9.2e18)) return 0;
      return static_cast<int64_t>(v);
    }
  }
}

std::string TDbfParser::ResultAsText(const uint8_t* value) const {
  switch (ResultType()) {
    case etString:
      // A lone field is not zero-terminated, so exactly ResultLength bytes are taken; a compiled
      // string in ResultBuffer ends at its zero byte.
      if (!IsCompiled)
        return std::string(reinterpret_cast<const char*>(value), static_cast<size_t>(ResultLength));
      return std::string(reinterpret_cast<const char*>(value));
    case etBoolean:
      return value[0] != 0 ? "T" : "F";
    case etInteger:
    case etLargeInt:
      return std::to_string(ResultAsLargeInt(value));
    case etFloat: {
      char buf[64];
      double v = ResultAsFloat(value);
      // to_chars writes the shortest text that reads back as the same double, for example "0.1".
      auto r = std::to_chars(buf, buf + sizeof buf, v);
      return std::string(buf, r.ptr);
    }
    case etDateTime: {
      double v = ResultAsFloat(value);
      char buf[32];
      formatDateYmd(v, buf);
      // The first 8 characters are the yyyymmdd date written by formatDateYmd.
      std::string text(buf, 8);
      double fraction = std::fabs(v - std::trunc(v));
      if (std::isfinite(v) && fraction > 0) {
        // The day fraction is rounded to whole seconds, so 0.5 becomes 43200 and renders "
        // 12:00:00". A value that rounds up to 86400 is clamped to 23:59:59, and negative values
        // use the absolute fraction.
        int seconds = static_cast<int>(std::lround(fraction * 86400.0));
        if (seconds >= 86400) seconds = 86399;
        std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
        text += buf;
      }
      return text;
    }
    default:
      return std::string();
  }
}

}  // namespace tav
