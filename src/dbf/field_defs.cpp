/*
 * Keeps each table field's letter, dataset type, size, decimals and value codec consistent with
 * one another. Every setter ends by normalising: it clamps size and decimals by the letter's
 * rules, re-derives the type where size matters, and chooses the codec again. The level and the
 * float-field switch come from the owning TDbfFieldDefs, which owns its definitions through
 * unique_ptr and copies them by adding fresh ones that point back to itself. AddFieldDef and
 * AddFieldDefByType depend on the order in which they set letter, type, size and decimals.
 */
#include "dbf/field_defs.h"

#include <algorithm>
#include <cstring>

namespace tav {

TDbfFieldDef::TDbfFieldDef(TDbfFieldDefs* owner) : owner_(owner) {}

// owner_ keeps its nullptr initialiser here, so a standalone copy chooses its codec under the
// fallback level of Level().
TDbfFieldDef::TDbfFieldDef(const TDbfFieldDef& other) { *this = other; }

TDbfFieldDef& TDbfFieldDef::operator=(const TDbfFieldDef& other) {
  if (this == &other) return *this;
  FieldName = other.FieldName;
  Required = other.Required;
  IsLockField = other.IsLockField;
  Offset = other.Offset;
  AutoIncValue = other.AutoIncValue;
  AutoIncPosition = other.AutoIncPosition;
  HasDefault = other.HasDefault;
  HasMin = other.HasMin;
  HasMax = other.HasMax;
  DefaultValue = other.DefaultValue;
  MinValue = other.MinValue;
  MaxValue = other.MaxValue;
  fieldType_ = other.fieldType_;
  nativeFieldType_ = other.nativeFieldType_;
  size_ = other.size_;
  precision_ = other.precision_;
  // The owner stays: a copied definition belongs to the collection it is in,
  // whose level may choose another codec.
  chooseCodec();
  return *this;
}

// Without an owner a definition behaves as dBase IV with float fields on.
TDbfLevel TDbfFieldDef::Level() const { return owner_ ? owner_->Level : lvDBase4; }

bool TDbfFieldDef::UseFloatFields() const { return owner_ ? owner_->UseFloatFields : true; }

void TDbfFieldDef::SetNativeFieldType(char letter) {
  // Only ASCII a–z are folded, so 'n' is stored as 'N'.
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  nativeFieldType_ = letter;
  // The type is derived before normalising because chooseCodec reads fieldType_ (ftBytes) as well
  // as the letter.
  deriveTypeFromLetter();
  normalise();
}

void TDbfFieldDef::SetFieldType(TFieldType type) {
  fieldType_ = type;
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      nativeFieldType_ = 'C';
      break;
    case ftSmallint:
    case ftFloat:
    case ftCurrency:
    case ftLargeint:
      nativeFieldType_ = 'N';
      break;
    case ftInteger:
      // At lower levels ftInteger becomes N, and normalise re-derives the type from the current
      // size: with size 0 it reads as ftSmallint until a size is set.
      nativeFieldType_ = Level() == lvDBase7 ? 'I' : 'N';
      break;
    case ftBoolean:
      nativeFieldType_ = 'L';
      break;
    case ftDate:
      nativeFieldType_ = 'D';
      break;
    case ftDateTime:
      nativeFieldType_ = '@';
      break;
    case ftAutoInc:
      nativeFieldType_ = '+';
      break;
    case ftBlob:
      nativeFieldType_ = 'B';
      break;
    case ftMemo:
      nativeFieldType_ = 'M';
      break;
    case ftGraphic:
      nativeFieldType_ = 'G';
      break;
    default:
      nativeFieldType_ = '\0';
      fieldType_ = ftUnknown;
      break;
  }
  normalise();
}

void TDbfFieldDef::SetSize(int32_t size) {
  size_ = size;
  normalise();
}

void TDbfFieldDef::SetPrecision(int32_t precision) {
  precision_ = precision;
  normalise();
}

void TDbfFieldDef::KeepStoredWidth(int32_t length, int32_t decimals) {
  // Only N and F fields are affected, and only when widening. For N(24,15), size becomes 24 and
  // decimals become clamp(15, 0, 22) = 15. normaliseSize is skipped so the 20-digit cap is not
  // applied again.
  if ((nativeFieldType_ != 'N' && nativeFieldType_ != 'F') || length <= size_) return;
  size_ = length;
  precision_ = std::clamp(decimals, 0, size_ - 2);
  deriveTypeFromLetter();
  chooseCodec();
}

void TDbfFieldDef::SetDefaultSize() { SetDefaultSize(fieldType_); }

void TDbfFieldDef::SetDefaultSize(TFieldType declared) {
  switch (declared) {
    case ftInteger:
      // Integer takes 4 binary bytes at level 7 and 9 digits otherwise. Types not listed keep
      // their current size.
      size_ = Level() == lvDBase7 ? 4 : 9;
      precision_ = 0;
      break;
    case ftSmallint:
      size_ = 4;
      precision_ = 0;
      break;
    case ftFloat:
      size_ = 18;
      precision_ = 9;
      break;
    case ftCurrency:
      size_ = 16;
      precision_ = 2;
      break;
    case ftDateTime:
      size_ = 8;
      precision_ = 0;
      break;
    case ftLargeint:
      size_ = 18;
      precision_ = 0;
      break;
    default:
      break;
  }
  normalise();
}

void TDbfFieldDef::deriveTypeFromLetter() {
  // FoxPro letters are checked first and the rest fall through to the shared table. In FoxPro, B
  // means a double only at exactly 8 bytes.
  const bool fox = Level() == lvFoxPro || Level() == lvVisualFoxPro;
  if (fox) {
    // FoxPro's own kinds: currency, binary double, the null-flags field and
    // variable-length texts and bytes.
    switch (nativeFieldType_) {
      case 'Y':
        fieldType_ = ftCurrency;
        return;
      case 'B':
        fieldType_ = size_ == 8 ? ftFloat : ftBlob;
        return;
      case '0':
      case 'Q':
        fieldType_ = ftBytes;
        return;
      case 'V':
        fieldType_ = ftString;
        return;
      default:
        break;
    }
  }
  switch (nativeFieldType_) {
    case 'C':
      fieldType_ = ftString;
      break;
    case 'N':
    case 'F':
      // For example, N(3,0) gives smallint. With float fields off, N(9,0) gives integer and
      // N(12,0) gives largeint. With them on, any N wider than 4 without decimals is float.
      if (precision_ > 0) {
        fieldType_ = ftFloat;
      } else if (size_ <= 4) {
        fieldType_ = ftSmallint;
      } else if (UseFloatFields()) {
        fieldType_ = ftFloat;
      } else {
        fieldType_ = size_ >= 10 ? ftLargeint : ftInteger;
      }
      break;
    case 'L':
      fieldType_ = ftBoolean;
      break;
    case 'D':
      fieldType_ = ftDate;
      break;
    case 'M':
      fieldType_ = ftMemo;
      break;
    case 'B':
      fieldType_ = ftBlob;
      break;
    case 'G':
      fieldType_ = ftGraphic;
      break;
    case 'I':
      fieldType_ = ftInteger;
      break;
    case '+':
      fieldType_ = ftAutoInc;
      break;
    case 'O':
      fieldType_ = ftFloat;
      break;
    case '@':
    case 'T':
      fieldType_ = ftDateTime;
      break;
    default:
      fieldType_ = ftUnknown;
      break;
  }
}

void TDbfFieldDef::normalise() {
  normaliseSize();
  chooseCodec();
}

void TDbfFieldDef::chooseCodec() {
  const bool fox = Level() == lvFoxPro || Level() == lvVisualFoxPro;
  const char c = nativeFieldType_;
  using C = TFieldCodec;
  if (c == 'I' || c == '+') {
    codec_ = !fox ? C::BigEndianInt : (size_ >= 4 ? C::LittleEndianInt : C::Text);
  } else if (c == '@' || c == 'O') {
    // @ and O fields of any width other than 8 are kept as raw bytes.
    codec_ = size_ != 8 ? C::Bytes : (c == '@' ? C::TimeStamp : C::OrderedDouble);
  } else if (fox && size_ == 4 && (c == 'M' || c == 'G' || c == 'B')) {
    codec_ = C::FoxMemoBlock;
  } else if (fox && size_ == 8 && (c == 'T' || c == 'B' || c == 'Y')) {
    codec_ = c == 'T' ? C::FoxDateTime : (c == 'B' ? C::FoxDouble : C::FoxCurrency);
  } else {
    // ftBytes arises only from FoxPro's 0 and Q letters.
    codec_ = fieldType_ == ftBytes ? C::Bytes : C::Text;
  }
}

void TDbfFieldDef::normaliseSize() {
  const bool fox = Level() == lvFoxPro || Level() == lvVisualFoxPro;
  // FoxPro stores binary kinds in sizes of its own: keep what the file says.
  if (fox && std::strchr("CNFLD", nativeFieldType_) == nullptr) {
    size_ = std::clamp(size_, 0, 255);
    precision_ = std::clamp(precision_, 0, 255);
    return;
  }
  switch (nativeFieldType_) {
    case 'C':
      size_ = std::clamp(size_, 0, 254);
      precision_ = 0;
      break;
    case 'N':
    case 'F':
      size_ = std::clamp(size_, 0, 20);
      // Decimals leave room for a digit and the point: N(10,12) keeps 8. With N(1,5), size − 2 is
      // −1, so decimals become 0.
      precision_ = std::max(0, std::min(precision_, size_ - 2));
      break;
    case 'L':
      size_ = 1;
      precision_ = 0;
      break;
    case 'D':
      size_ = 8;
      precision_ = 0;
      break;
    case 'M':
    case 'B':
    case 'G':
      size_ = 10;
      precision_ = 0;
      break;
    case 'I':
    case '+':
      size_ = 4;
      precision_ = 0;
      break;
    case 'O':
    case '@':
      size_ = 8;
      precision_ = 0;
      break;
    default:
      break;
  }
  // Size and decimals decide the dataset type of N and F fields.
  if (nativeFieldType_ == 'N' || nativeFieldType_ == 'F') deriveTypeFromLetter();
}

TDbfFieldDefs::TDbfFieldDefs(const TDbfFieldDefs& other) { *this = other; }

TDbfFieldDefs& TDbfFieldDefs::operator=(const TDbfFieldDefs& other) {
  if (this == &other) return *this;
  // Level is copied before the items, so each copied item's chooseCodec sees this collection's
  // level. Copied sizes are not normalised again.
  Level = other.Level;
  UseFloatFields = other.UseFloatFields;
  items_.clear();
  for (const auto& item : other.items_) Add() = *item;
  return *this;
}

TDbfFieldDef& TDbfFieldDefs::Add() {
  // Heap-held items keep references returned by Add valid while the vector grows, until Clear or
  // destruction.
  items_.push_back(std::make_unique<TDbfFieldDef>(this));
  return *items_.back();
}

TDbfFieldDef& TDbfFieldDefs::AddFieldDef(const std::string& name, char letter, int32_t size,
                                         int32_t precision) {
  TDbfFieldDef& def = Add();
  def.FieldName = name;
  // Size and decimals are set before the letter so that its type derivation sees them.
  def.SetSize(size);
  def.SetPrecision(precision);
  def.SetNativeFieldType(letter);
  // The letter's normalisation may have clamped the values; setting them again applies the
  // requested ones under that letter's rules.
  def.SetSize(size);
  def.SetPrecision(precision);
  return def;
}

TDbfFieldDef& TDbfFieldDefs::AddFieldDefByType(const std::string& name, TFieldType type,
                                               int32_t size, int32_t precision) {
  TDbfFieldDef& def = Add();
  def.FieldName = name;
  def.SetFieldType(type);
  if (size == 0) {
    // By the declared type: setting the type has already re-derived it from
    // the letter and the empty size (an N field of size 0 reads as smallint).
    def.SetDefaultSize(type);
  } else {
    // Size comes before decimals so the decimals clamp uses the new size: a float field of size 10
    // keeps at most 8 decimals.
    def.SetSize(size);
    def.SetPrecision(precision);
  }
  return def;
}

int TDbfFieldDefs::IndexOf(const std::string& name) const {
  // Both sides are upper-cased on every call. With duplicate names, the first match wins.
  const std::string wanted = upperCaseAscii(name);
  for (size_t i = 0; i < items_.size(); ++i)
    if (upperCaseAscii(items_[i]->FieldName) == wanted) return static_cast<int>(i);
  return -1;
}

}  // namespace tav
