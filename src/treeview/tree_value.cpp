/*
 * Gives the tree one total rule for comparing and hashing variant values. kindOf ranks each
 * variant type, the rank decides order between kinds, and values of one kind compare by value.
 * TValueHash uses the same ranks and gives one hash to values compareValues calls equal.
 * valueFromKeyText turns typed key text into a variant this rule can match.
 */
#include "treeview/tree_value.h"

#include <cmath>
#include <functional>

namespace tav {

namespace {

// Kinds in the order the rule sorts them.
enum class Kind { unassigned, null, boolean, number, text };

// Types not listed fall back to the text kind and compare through AsString.
Kind kindOf(const TVariant& v) {
  switch (v.Type()) {
    case varEmpty:
      return Kind::unassigned;
    case varNull:
      return Kind::null;
    case varBoolean:
      return Kind::boolean;
    case varString:
      return Kind::text;
    case varInteger:
    case varDouble:
    case varDate:
      return Kind::number;
  }
  return Kind::text;
}

int compareNumbers(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  // Every NaN equals every other and sorts before any number, keeping the rule a strict weak
  // ordering where < alone would not.
  if (na || nb) return na == nb ? 0 : (na ? -1 : 1);
  return a < b ? -1 : (b < a ? 1 : 0);
}

std::string upperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

int compareValues(const TVariant& a, const TVariant& b) {
  const Kind ka = kindOf(a), kb = kindOf(b);
  if (ka != kb) return ka < kb ? -1 : 1;
  switch (ka) {
    case Kind::unassigned:
    case Kind::null:
      return 0;
    case Kind::boolean:
      // The difference of 0/1 values gives -1, 0 or 1, false before true.
      return static_cast<int>(a.AsBoolean()) - static_cast<int>(b.AsBoolean());
    case Kind::number:
      return compareNumbers(a.AsFloat(), b.AsFloat());
    case Kind::text: {
      const int c = a.AsString().compare(b.AsString());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
  }
  return 0;
}

size_t TValueHash::operator()(const TVariant& v) const {
  const Kind k = kindOf(v);
  // The kind's rank is multiplied in so equal payloads of different kinds tend to hash apart.
  const size_t seed = static_cast<size_t>(k) * 0x9E3779B97F4A7C15ull;
  switch (k) {
    case Kind::unassigned:
    case Kind::null:
      return seed;
    case Kind::boolean:
      return seed ^ static_cast<size_t>(v.AsBoolean());
    case Kind::number: {
      double d = v.AsFloat();
      if (d == 0) d = 0;  // -0 equals 0
      // All NaNs compare equal, so they share the seed as their hash.
      if (std::isnan(d)) return seed;
      return seed ^ std::hash<double>{}(d);
    }
    case Kind::text:
      return seed ^ std::hash<std::string>{}(v.AsString());
  }
  return seed;
}

TVariant valueFromKeyText(const std::string& text) {
  // Only space, tab, CR and LF are trimmed; text made only of these reads as null.
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return TVariant::Null();
  const size_t last = text.find_last_not_of(" \t\r\n");
  std::string trimmed = text.substr(first, last - first + 1);
  // Keywords match in any ASCII case, but returned text keeps its case: " Abc " gives "Abc".
  const std::string upper = upperAscii(trimmed);
  if (upper == "NULL") return TVariant::Null();
  if (upper == "EMPTY") return TVariant();
  if (upper == "TRUE") return TVariant(true);
  if (upper == "FALSE") return TVariant(false);
  return TVariant(std::move(trimmed));
}

}  // namespace tav
