// The one comparison rule of the tree for field values (unassigned, null or
// typed), used to match rows, find keys and remember expanded nodes.
//
// Order: unassigned < null < every typed value. Typed values of one kind
// compare by value: numbers and dates numerically (as doubles, NaN before
// every other number), texts byte by byte, false before true. Typed values of
// different kinds order by kind (boolean < number < text), so the rule is a
// strict weak ordering and never fails. Two values are equal when neither is
// less than the other.
#pragma once

#include <cstddef>
#include <string>

#include "platform/db/db_variant.h"

namespace tav {

// <0, 0, >0.
int compareValues(const TVariant& a, const TVariant& b);
inline bool valuesEqual(const TVariant& a, const TVariant& b) { return compareValues(a, b) == 0; }

// A hash that agrees with valuesEqual: equal values hash alike.
struct TValueHash {
  size_t operator()(const TVariant& v) const;
};
struct TValueEqual {
  bool operator()(const TVariant& a, const TVariant& b) const { return valuesEqual(a, b); }
};

// A key typed as text: trimmed, then "NULL" and "" read as null, "EMPTY" as
// unassigned, "TRUE"/"FALSE" as booleans (letters in any case), anything
// else as that text.
TVariant valueFromKeyText(const std::string& text);

}  // namespace tav
