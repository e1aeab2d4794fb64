// TVariant: the dynamic value that fields give and take (unassigned, null, or
// one typed value), and the text conversions the field objects use.
//
// Conversions never depend on the locale: the decimal separator is '.', dates
// are written "yyyy-mm-dd" and date-times "yyyy-mm-dd hh:nn:ss". A text that
// does not convert raises EConvertError with the layer's message.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "platform/db/db_text.h"
#include "platform/db/db_types.h"

namespace tav {

enum TVarType { varEmpty, varNull, varBoolean, varInteger, varDouble, varString, varDate };

class TVariant {
 public:
  TVariant() = default;  // unassigned
  static TVariant Null() {
    TVariant v;
    v.value_ = NullTag{};
    return v;
  }
  TVariant(bool b) : value_(b) {}
  TVariant(int v) : value_(int64_t{v}) {}
  TVariant(int64_t v) : value_(v) {}
  TVariant(double v) : value_(v) {}
  TVariant(std::string s) : value_(std::move(s)) {}
  TVariant(const char* s) : value_(std::string(s)) {}
  static TVariant Date(TDateTime d) {
    TVariant v;
    v.value_ = DateTag{d};
    return v;
  }

  TVarType Type() const { return static_cast<TVarType>(value_.index()); }
  bool IsEmpty() const { return Type() == varEmpty; }
  bool IsNull() const { return Type() == varNull; }
  // Unassigned or null.
  bool IsClear() const { return Type() <= varNull; }

  // Conversions; a clear value reads as "", 0, false.
  std::string AsString() const;
  double AsFloat() const;
  int64_t AsInteger() const;
  bool AsBoolean() const;
  TDateTime AsDateTime() const;

  bool operator==(const TVariant& other) const { return value_ == other.value_; }

 private:
  struct NullTag {
    bool operator==(const NullTag&) const = default;
  };
  struct DateTag {
    double value;
    bool operator==(const DateTag&) const = default;
  };
  std::variant<std::monostate, NullTag, bool, int64_t, double, std::string, DateTag> value_;
};

// The field objects' readers: the text rules of db_text.h after trimming
// blanks and tabs, each refusal raising the layer's message.
double strToFloat(const std::string& text);
int64_t strToInt(const std::string& text);
bool strToBool(const std::string& text);
TDateTime strToDateTime(const std::string& text);

}  // namespace tav
