// TDbfFieldDef: one field of a table (name, type letter, dataset type, size,
// decimals, offset in the record image, level-7 properties); TDbfFieldDefs:
// the ordered collection, with the level and the float-field switch that the
// type derivation consults.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf_common.h"

namespace tav {

class TDbfFieldDefs;

// How a field's bytes hold its value. Chosen from the letter, the size and the
// level whenever one of them changes, so reading and writing a value never
// decide it again.
enum class TFieldCodec : uint8_t {
  Text,             // characters: texts, numbers, dates, logicals, memo block numbers
  Bytes,            // bytes the engine does not interpret
  BigEndianInt,     // I, + (dBase): 4 bytes, big-endian, sign bit flipped; 0: no value
  LittleEndianInt,  // I, + (FoxPro): 4 bytes, little-endian
  FoxMemoBlock,     // M, G, B of 4 bytes (FoxPro): the block number; 0: none
  FoxDateTime,      // T of 8 bytes (FoxPro): Julian day and milliseconds
  TimeStamp,        // @ of 8 bytes: a double, big-endian and ordered; 0: no value
  OrderedDouble,    // O of 8 bytes: a double, big-endian and ordered; 0: no value
  FoxDouble,        // B of 8 bytes (FoxPro): a little-endian double
  FoxCurrency,      // Y of 8 bytes (FoxPro): little-endian 64-bit ten-thousandths
};

// Binary codecs store "no value" as zero bytes, the others as blanks.
inline bool isBinaryCodec(TFieldCodec c) {
  return c != TFieldCodec::Text && c != TFieldCodec::Bytes;
}

class TDbfFieldDef {
 public:
  explicit TDbfFieldDef(TDbfFieldDefs* owner = nullptr);
  TDbfFieldDef(const TDbfFieldDef& other);
  TDbfFieldDef& operator=(const TDbfFieldDef& other);  // copies every field

  // Name, upper case once read or written by the engine.
  std::string FieldName;

  TFieldType FieldType() const { return fieldType_; }
  char NativeFieldType() const { return nativeFieldType_; }
  // Memo, binary and picture fields (M, B, G; not FoxPro's 8-byte B double)
  // keep a block number of the memo file in the record.
  bool IsMemo() const {
    return fieldType_ == ftMemo || fieldType_ == ftBlob || fieldType_ == ftGraphic;
  }
  // Setting the letter derives the dataset type and normalises size and decimals.
  void SetNativeFieldType(char letter);
  // Setting the dataset type derives the letter (for creation).
  void SetFieldType(TFieldType type);
  TFieldCodec Codec() const { return codec_; }
  int32_t Size() const { return size_; }
  void SetSize(int32_t size);
  int32_t Precision() const { return precision_; }
  void SetPrecision(int32_t precision);
  // A table read from a file keeps the width its descriptor declares for an
  // N or F field wider than the 20 a new field may have (GDAL writes N(24,15)
  // and wider): the value spans the whole stored field.
  void KeepStoredWidth(int32_t length, int32_t decimals);
  // Default size and decimals for a field declared by type without a size.
  void SetDefaultSize();
  // The default size and decimals of a field declared with this type.
  void SetDefaultSize(TFieldType declared);

  bool Required = false;
  bool IsLockField = false;
  int32_t Offset = 0;
  int32_t AutoIncValue = 0;
  // File offset of the level-7 autoincrement counter inside the descriptor (0: none).
  int32_t AutoIncPosition = 0;

  bool HasDefault = false, HasMin = false, HasMax = false;
  std::vector<uint8_t> DefaultValue, MinValue, MaxValue;

  // The level and the float switch come from the owning collection.
  TDbfLevel Level() const;
  bool UseFloatFields() const;

 private:
  void deriveTypeFromLetter();
  void normalise();
  void normaliseSize();
  void chooseCodec();

  TDbfFieldDefs* owner_ = nullptr;
  TFieldType fieldType_ = ftUnknown;
  char nativeFieldType_ = '\0';
  int32_t size_ = 0;
  int32_t precision_ = 0;
  TFieldCodec codec_ = TFieldCodec::Text;
};

class TDbfFieldDefs {
 public:
  TDbfFieldDefs() = default;
  TDbfFieldDefs(const TDbfFieldDefs& other);
  TDbfFieldDefs& operator=(const TDbfFieldDefs& other);

  TDbfLevel Level = lvDBase4;
  bool UseFloatFields = true;

  int Count() const { return static_cast<int>(items_.size()); }
  TDbfFieldDef& Items(int i) { return *items_[static_cast<size_t>(i)]; }
  const TDbfFieldDef& Items(int i) const { return *items_[static_cast<size_t>(i)]; }
  TDbfFieldDef& operator[](int i) { return Items(i); }
  const TDbfFieldDef& operator[](int i) const { return Items(i); }
  TDbfFieldDef& Add();
  // Convenience for declaring a field: by letter with size and decimals.
  TDbfFieldDef& AddFieldDef(const std::string& name, char letter, int32_t size = 0,
                            int32_t precision = 0);
  // By dataset type; a size of 0 takes the type's default size.
  TDbfFieldDef& AddFieldDefByType(const std::string& name, TFieldType type, int32_t size = 0,
                                  int32_t precision = 0);
  void Clear() { items_.clear(); }
  // Index of the field with this name (compared in upper case), or -1.
  int IndexOf(const std::string& name) const;

 private:
  std::vector<std::unique_ptr<TDbfFieldDef>> items_;
};

}  // namespace tav
