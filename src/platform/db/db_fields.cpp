/*
 * Holds field definitions, the typed slots that pass field values around, and the field classes
 * that read and write them. TFieldValueBuffer::For chooses the slot for each field type.
 * nativeToVariant and variantToNative convert between that slot and a TVariant, and the dataset
 * relies on all three using the same type-to-slot mapping. Every field read goes through GetData
 * to the dataset's getFieldValue, and every write goes through SetData to setFieldValue; a false
 * result from GetData means null. The base TField accessors throw an access error, and each
 * subclass overrides the conversions its type supports.
 */
#include "platform/db/db_fields.h"

#include <cmath>
#include <limits>

#include "platform/db/db_consts.h"
#include "platform/db/db_dataset.h"

namespace tav {

// --- definitions -------------------------------------------------------------

TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, int size, bool required) {
  // No duplicate check is done, but IndexOf returns only the first of any repeated name.
  TFieldDef def;
  def.Name = std::move(name);
  def.DataType = type;
  def.Size = size;
  def.Required = required;
  items_.push_back(std::move(def));
  return items_.back();
}

// The name lookup is ASCII case-insensitive; -1 means the name was not found.
int TFieldDefs::IndexOf(const std::string& name) const {
  const std::string key = upperCaseAscii(name);
  for (size_t i = 0; i < items_.size(); ++i)
    if (upperCaseAscii(items_[i].Name) == key) return static_cast<int>(i);
  return -1;
}

const TFieldDef* TFieldDefs::Find(const std::string& name) const {
  const int i = IndexOf(name);
  return i < 0 ? nullptr : &items_[static_cast<size_t>(i)];
}

// --- native values -------------------------------------------------------------

void* TFieldValueBuffer::For(TFieldType type) {
  // Date and time types share the double slot with floats. Strings, memos, blobs and any unlisted
  // type use Text.
  switch (type) {
    case ftSmallint:
      return &Small;
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      return &Int;
    case ftLargeint:
      return &Large;
    case ftBoolean:
      return &Bool;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
      return &Float;
    default:
      return &Text;
  }
}

TVariant nativeToVariant(TFieldType type, const void* value) {
  switch (type) {
    case ftSmallint:
      // value must point at the slot that For(type) returns. Narrower integers are widened to
      // int64 inside the variant.
      return TVariant(int64_t{*static_cast<const int16_t*>(value)});
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      return TVariant(int64_t{*static_cast<const int32_t*>(value)});
    case ftLargeint:
      return TVariant(*static_cast<const int64_t*>(value));
    case ftBoolean:
      return TVariant(*static_cast<const bool*>(value));
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return TVariant(*static_cast<const double*>(value));
    case ftDate:
    case ftTime:
    case ftDateTime:
      return TVariant::Date(*static_cast<const double*>(value));
    default:
      return TVariant(*static_cast<const std::string*>(value));
  }
}

void variantToNative(TFieldType type, const TVariant& value, TFieldValueBuffer& out) {
  switch (type) {
    case ftSmallint:
      // There is no range check here, unlike the field setters; the cast alone narrows the value.
      out.Small = static_cast<int16_t>(value.AsInteger());
      break;
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      out.Int = static_cast<int32_t>(value.AsInteger());
      break;
    case ftLargeint:
      out.Large = value.AsInteger();
      break;
    case ftBoolean:
      out.Bool = value.AsBoolean();
      break;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      out.Float = value.AsFloat();
      break;
    case ftDate:
    case ftTime:
    case ftDateTime:
      out.Float = value.AsDateTime();
      break;
    default:
      out.Text = value.AsString();
      break;
  }
}

const char* fieldTypeName(TFieldType type) {
  static const char* const names[] = {"Unknown",    "String",   "SmallInt", "Integer",  "Word",
                                      "Boolean",    "Float",    "Currency", "BCD",      "Date",
                                      "Time",       "DateTime", "Bytes",    "VarBytes", "AutoInc",
                                      "Blob",       "Memo",     "Graphic",  "FmtMemo",  "FixedChar",
                                      "WideString", "LargeInt"};
  const int i = static_cast<int>(type);
  // The table is indexed by the enum's numeric value, so its order must match TFieldType. Values
  // outside the table read as "Unknown".
  return i >= 0 && i < static_cast<int>(sizeof names / sizeof names[0]) ? names[i] : "Unknown";
}

std::unique_ptr<TField> createFieldForType(TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      return std::make_unique<TStringField>(type);
    case ftSmallint:
      return std::make_unique<TSmallintField>();
    case ftInteger:
    case ftWord:
      return std::make_unique<TIntegerField>(type);
    case ftAutoInc:
      return std::make_unique<TAutoIncField>();
    case ftLargeint:
      return std::make_unique<TLargeintField>();
    case ftBoolean:
      return std::make_unique<TBooleanField>();
    case ftFloat:
    case ftBCD:
      return std::make_unique<TFloatField>(type);
    case ftCurrency:
      return std::make_unique<TCurrencyField>();
    case ftDate:
      return std::make_unique<TDateField>();
    case ftTime:
    case ftDateTime:
      return std::make_unique<TDateTimeField>(type);
    case ftMemo:
    case ftFmtMemo:
      return std::make_unique<TMemoField>(type);
    case ftBlob:
    case ftGraphic:
    case ftBytes:
    case ftVarBytes:
      return std::make_unique<TBlobField>(type);
    // ftUnknown and any unlisted value give nullptr, which bindFields reports as
    // SFieldTypeNotSupported.
    case ftUnknown:
      break;
  }
  return nullptr;
}

// --- TField ----------------------------------------------------------------------

void TField::SetSize(int size) {
  // Sizes are applied when the dataset binds its fields, so a change is refused while the dataset
  // is open.
  if (dataSet_ && dataSet_->Active()) throw EDatabaseError(SDataSetOpen);
  size_ = size;
}

void TField::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  // The layout is only notified when the value actually changes.
  if (dataSet_) dataSet_->fieldLayoutChanged();
}

bool TField::GetData(TFieldValueBuffer& value) const {
  // A field not attached to a dataset always reads as null.
  return dataSet_ != nullptr && dataSet_->getFieldValue(*this, value);
}

void TField::SetData(const TFieldValueBuffer* value) {
  if (!dataSet_) throw EDatabaseError(formatMessage(SFieldNotFound, fieldName_.c_str()));
  dataSet_->setFieldValue(*this, value);
}

bool TField::IsNull() const {
  TFieldValueBuffer v;
  return !GetData(v);
}

void TField::AccessError(const char* typeName) const {
  throw EDatabaseError(formatMessage(SFieldAccessError, fieldName_.c_str(), typeName));
}

void TField::RangeError(const std::string& value, const std::string& min,
                        const std::string& max) const {
  throw EDatabaseError(
      formatMessage(SFieldRangeError, value.c_str(), fieldName_.c_str(), min.c_str(), max.c_str()));
}

// AccessError always throws, so these bodies never reach the end of a non-void function.
std::string TField::AsString() const { AccessError("String"); }
void TField::SetAsString(const std::string&) { AccessError("String"); }
double TField::AsFloat() const { AccessError("Float"); }
void TField::SetAsFloat(double) { AccessError("Float"); }
int32_t TField::AsInteger() const { AccessError("Integer"); }
void TField::SetAsInteger(int32_t) { AccessError("Integer"); }
// Subclasses that only override AsInteger get this 64-bit read for free. The setter narrows with a
// check, so 3000000000 raises an access error instead of being truncated.
int64_t TField::AsLargeInt() const { return AsInteger(); }
void TField::SetAsLargeInt(int64_t value) {
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    AccessError("LargeInt");
  SetAsInteger(static_cast<int32_t>(value));
}
bool TField::AsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBoolean(bool) { AccessError("Boolean"); }
TDateTime TField::AsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTime(TDateTime) { AccessError("DateTime"); }

TVariant TField::Value() const {
  TFieldValueBuffer v;
  // dataType_ chooses both the slot that was filled and the variant kind to build.
  if (!GetData(v)) return TVariant::Null();
  return nativeToVariant(dataType_, v.For(dataType_));
}

void TField::SetValue(const TVariant& value) {
  if (value.IsClear()) {
    Clear();
    return;
  }
  switch (value.Type()) {
    case varBoolean:
      SetAsBoolean(value.AsBoolean());
      break;
    case varInteger:
      // Integers go through the 64-bit setter, so large values reach TLargeintField without being
      // narrowed first.
      SetAsLargeInt(value.AsInteger());
      break;
    case varDouble:
      SetAsFloat(value.AsFloat());
      break;
    case varDate:
      SetAsDateTime(value.AsDateTime());
      break;
    // Every other variant type falls back to text, which each field class parses itself.
    default:
      SetAsString(value.AsString());
      break;
  }
}

// --- TStringField ------------------------------------------------------------------

std::string TStringField::AsString() const {
  TFieldValueBuffer v;
  return GetData(v) ? v.Text : std::string();
}

void TStringField::SetAsString(const std::string& value) {
  TFieldValueBuffer v;
  // Text is cut to Size bytes when Size is positive, so with Size 5 "abcdefg" is stored as
  // "abcde". With Size 0 or less there is no limit.
  v.Text = Size() > 0 && value.size() > static_cast<size_t>(Size())
               ? value.substr(0, static_cast<size_t>(Size()))
               : value;
  SetData(&v);
}

double TStringField::AsFloat() const {
  const std::string s = AsString();
  // An empty or null string reads as 0. Any other text is parsed, and parsing can throw on text
  // that is not a number.
  return s.empty() ? 0 : strToFloat(s);
}

int32_t TStringField::AsInteger() const {
  // Parsing as 64-bit first lets text outside the int32 range report SInvalidInteger with the
  // original text.
  const int64_t v = AsLargeInt();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw EConvertError(formatMessage(SInvalidInteger, AsString().c_str()));
  return static_cast<int32_t>(v);
}

int64_t TStringField::AsLargeInt() const {
  const std::string s = AsString();
  return s.empty() ? 0 : strToInt(s);
}

bool TStringField::AsBoolean() const {
  const std::string s = AsString();
  // An empty string reads as false rather than failing to parse.
  return s.empty() ? false : strToBool(s);
}

TDateTime TStringField::AsDateTime() const {
  const std::string s = AsString();
  return s.empty() ? 0 : strToDateTime(s);
}

// --- TIntegerField -------------------------------------------------------------------

int64_t TIntegerField::MinValue() const {
  // The ranges are -32768..32767 for Smallint, 0..65535 for Word, and the full int32 range for
  // everything else.
  switch (DataType()) {
    case ftSmallint:
      return std::numeric_limits<int16_t>::min();
    case ftWord:
      return 0;
    default:
      return std::numeric_limits<int32_t>::min();
  }
}

int64_t TIntegerField::MaxValue() const {
  switch (DataType()) {
    case ftSmallint:
      return std::numeric_limits<int16_t>::max();
    case ftWord:
      return 65535;
    default:
      return std::numeric_limits<int32_t>::max();
  }
}

int32_t TIntegerField::AsInteger() const {
  TFieldValueBuffer v;
  if (!GetData(v)) return 0;
  // Smallint values live in the 16-bit slot; every other integer type uses the 32-bit slot.
  return DataType() == ftSmallint ? v.Small : v.Int;
}

std::string TIntegerField::AsString() const {
  return IsNull() ? std::string() : std::to_string(AsInteger());
}

void TIntegerField::SetAsString(const std::string& value) {
  // An empty string stores null instead of trying to parse it.
  if (value.empty())
    Clear();
  else
    SetAsLargeInt(strToInt(value));
}

void TIntegerField::SetAsFloat(double value) {
  // The half-unit margin admits values that round into range. For Word, 65535.4 rounds to 65535,
  // while 65535.6 raises a range error. NaN fails every comparison, so it also lands here.
  if (!(value >= static_cast<double>(MinValue()) - 0.5 &&
        value <= static_cast<double>(MaxValue()) + 0.5))
    RangeError(floatToStr(value), std::to_string(MinValue()), std::to_string(MaxValue()));
  SetAsLargeInt(static_cast<int64_t>(std::nearbyint(value)));
}

void TIntegerField::SetAsLargeInt(int64_t value) {
  if (value < MinValue() || value > MaxValue())
    RangeError(std::to_string(value), std::to_string(MinValue()), std::to_string(MaxValue()));
  TFieldValueBuffer v;
  // Both slots are filled, so whichever one For picks for this field's type holds the value.
  v.Small = static_cast<int16_t>(value);
  v.Int = static_cast<int32_t>(value);
  SetData(&v);
}

// --- TLargeintField ------------------------------------------------------------------

int64_t TLargeintField::AsLargeInt() const {
  TFieldValueBuffer v;
  return GetData(v) ? v.Large : 0;
}

int32_t TLargeintField::AsInteger() const {
  const int64_t v = AsLargeInt();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    AccessError("Integer");
  return static_cast<int32_t>(v);
}

std::string TLargeintField::AsString() const {
  return IsNull() ? std::string() : std::to_string(AsLargeInt());
}

void TLargeintField::SetAsString(const std::string& value) {
  if (value.empty())
    Clear();
  else
    SetAsLargeInt(strToInt(value));
}

void TLargeintField::SetAsFloat(double value) {
  // The bound keeps the later cast inside the int64 range. NaN and infinities fail the negated
  // test and raise a range error.
  if (!(value > -9.2e18 && value < 9.2e18)) RangeError(floatToStr(value), "-9.2E18", "9.2E18");
  SetAsLargeInt(static_cast<int64_t>(std::nearbyint(value)));
}

void TLargeintField::SetAsLargeInt(int64_t value) {
  TFieldValueBuffer v;
  v.Large = value;
  SetData(&v);
}

// --- TFloatField -----------------------------------------------------------------------

double TFloatField::AsFloat() const {
  TFieldValueBuffer v;
  return GetData(v) ? v.Float : 0;
}

std::string TFloatField::AsString() const {
  TFieldValueBuffer v;
  return GetData(v) ? floatToStr(v.Float) : std::string();
}

void TFloatField::SetAsString(const std::string& value) {
  if (value.empty())
    Clear();
  else
    SetAsFloat(strToFloat(value));
}

void TFloatField::SetAsFloat(double value) {
  TFieldValueBuffer v;
  v.Float = value;
  SetData(&v);
}

int32_t TFloatField::AsInteger() const {
  // The value is rounded to the nearest integer before the range check. NaN fails the check and
  // raises an access error.
  const double d = std::nearbyint(AsFloat());
  if (!(d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max()))
    AccessError("Integer");
  return static_cast<int32_t>(d);
}

int64_t TFloatField::AsLargeInt() const {
  const double d = std::nearbyint(AsFloat());
  if (!(d > -9.2e18 && d < 9.2e18)) AccessError("LargeInt");
  return static_cast<int64_t>(d);
}

// --- TBooleanField ---------------------------------------------------------------------

bool TBooleanField::AsBoolean() const {
  TFieldValueBuffer v;
  // A null value reads as false.
  return GetData(v) && v.Bool;
}

std::string TBooleanField::AsString() const {
  TFieldValueBuffer v;
  if (!GetData(v)) return std::string();
  return v.Bool ? "True" : "False";
}

void TBooleanField::SetAsString(const std::string& value) {
  if (value.empty())
    Clear();
  else
    SetAsBoolean(strToBool(value));
}

void TBooleanField::SetAsBoolean(bool value) {
  TFieldValueBuffer v;
  v.Bool = value;
  SetData(&v);
}

// --- TDateTimeField --------------------------------------------------------------------

TDateTime TDateTimeField::AsDateTime() const {
  TFieldValueBuffer v;
  return GetData(v) ? v.Float : 0;
}

std::string TDateTimeField::AsString() const {
  TFieldValueBuffer v;
  if (!GetData(v)) return std::string();
  // Date fields format only the date part; Time and DateTime fields go through formatDateTime.
  return DataType() == ftDate ? formatDate(v.Float) : formatDateTime(v.Float, false);
}

void TDateTimeField::SetAsString(const std::string& value) {
  if (value.empty())
    Clear();
  else
    SetAsDateTime(strToDateTime(value));
}

void TDateTimeField::SetAsDateTime(TDateTime value) {
  TFieldValueBuffer v;
  // For date fields the time of day is dropped, so 45000.75 is stored as 45000.
  v.Float = DataType() == ftDate ? std::floor(value) : value;
  SetData(&v);
}

// --- TBlobField ------------------------------------------------------------------------

std::string TBlobField::AsString() const {
  TFieldValueBuffer v;
  return GetData(v) ? v.Text : std::string();
}

void TBlobField::SetAsString(const std::string& value) {
  TFieldValueBuffer v;
  // No Size truncation is applied to blob text, unlike TStringField.
  v.Text = value;
  SetData(&v);
}

}  // namespace tav
