// The dBase operator and function set of table expressions: "+", the five
// comparisons, NOT, AND, OR, STR, DTOS, SUBSTR, UPPER(CASE), LOWER(CASE).
//
// Promises: the words are added in the order that decides overload choice
// (within one name the word added last is tried first); every routine works
// in place on its argument buffers and allocates only when its destination
// must grow.
#pragma once

#include <cstddef>
#include <cstdint>

#include "expr/expr_defs.h"

namespace tav {

// Switches on Duplicates and adds brackets, the comma and the dBase words.
void FillDbfWordList(TExpressList& list, const std::string& argumentSeparator = ",");

// Compares two zero-ended texts the way the string comparisons do: blanks
// (codes 1-32) stripped at both ends, ASCII letters folded, shorter prefix
// first. Negative, zero or positive.
int compareStrippedText(const uint8_t* a, const uint8_t* b);

// Fixed-point text of v with `decimals` digits after the point (0-255),
// rounded half away from zero on at most 18 significant digits. out must
// hold 600 bytes. Returns the length.
int formatFixedPoint(double v, int decimals, char* out);

// Eight digits yyyymmdd of a date-time's date part, or eight blanks when
// the value is outside the years 1-9999. out must hold 8 bytes.
void formatDateYmd(double v, char* out);

}  // namespace tav
