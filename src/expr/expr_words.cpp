/*
 * Builds the standard word list, which holds brackets, the argument separator, "+" for each
 * pairing of numeric types and for text, the five comparisons, NOT, AND, OR and the text
 * functions, and provides the routines those words run. Each routine reads its arguments from the
 * node's Args buffers, with ArgType showing which optional arguments were supplied, and writes
 * into Dest: fixed-size results through Store, text through Append or Reserve followed by Commit.
 * Fixed-point formatting, date formatting and the blank-insensitive text comparison are exposed
 * helpers the routines build on.
 */
#include "expr/expr_words.h"

#include "platform/os/exact_double.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <type_traits>

namespace tav {

namespace {

// Longest text STR produces and the most decimals it honours.
constexpr int32_t kMaxStrWidth = 255;

// memcpy reads the argument without needing alignment for T; T must match the type letter bound at
// position i.
template <class T>
T arg(const TExprNode* node, int i) {
  T v;
  std::memcpy(&v, node->Args[static_cast<size_t>(i)], sizeof v);
  return v;
}

const uint8_t* textArg(const TExprNode* node, int i) { return node->Args[static_cast<size_t>(i)]; }

// An optional argument that was not supplied keeps the etUnknown ArgType a node starts with, so
// this tells STR whether width or decimals were written.
bool given(const TExprNode* node, int i) {
  return node->ArgType[static_cast<size_t>(i)] != etUnknown;
}

// ---- "+" -------------------------------------------------------------------

template <class A, class B, class R>
void funcAdd(TExprNode* node) {
  A a = arg<A>(node, 0);
  B b = arg<B>(node, 1);
  R r;
  if constexpr (std::is_floating_point_v<R>) {
    r = static_cast<R>(a) + static_cast<R>(b);
  } else {
    using U = std::make_unsigned_t<R>;
    // Integer sums go through the unsigned type so overflow wraps rather than being undefined: for
    // II, 2147483647 + 1 gives -2147483648. In mixed forms the narrower side widens first, so for
    // IL the int32 becomes int64 before adding.
    r = static_cast<R>(static_cast<U>(static_cast<R>(a)) + static_cast<U>(static_cast<R>(b)));
  }
  node->Dest.Store(r);
}

// ---- Comparisons -----------------------------------------------------------

// A comparison operand in the comparison's domain; 64-bit integers against
// floats are rounded to double explicitly, never through excess precision.
template <class C, class T>
C asComparand(T v) {
  if constexpr (std::is_same_v<C, double> && std::is_same_v<T, int64_t>)
    return os::exactDouble(v);
  else
    return static_cast<C>(v);
}

// The comparison domain is double when either side is floating, else int64 when either side is 8
// bytes, else int32: LI compares as int64, IF as double.
template <class A, class B, class Cmp>
void funcCompare(TExprNode* node) {
  using C =
      std::conditional_t<std::is_floating_point_v<A> || std::is_floating_point_v<B>, double,
                         std::conditional_t<sizeof(A) == 8 || sizeof(B) == 8, int64_t, int32_t>>;
  uint8_t r = Cmp{}(asComparand<C>(arg<A>(node, 0)), asComparand<C>(arg<B>(node, 1))) ? 1 : 0;
  node->Dest.Store(r);
}

template <class Cmp>
void funcCompareText(TExprNode* node) {
  // The three-way result is tested against 0, so "<" holds exactly when compareStrippedText
  // returns -1.
  uint8_t r = Cmp{}(compareStrippedText(textArg(node, 0), textArg(node, 1)), 0) ? 1 : 0;
  node->Dest.Store(r);
}

// ---- Boolean operators -----------------------------------------------------

void funcNot(TExprNode* node) { node->Dest.Store(static_cast<uint8_t>(*node->Args[0] ^ 1)); }
// Any nonzero byte counts as true; the stored result is 0 or 1.
void funcAnd(TExprNode* node) {
  node->Dest.Store(static_cast<uint8_t>(*node->Args[0] != 0 && *node->Args[1] != 0));
}
void funcOr(TExprNode* node) {
  node->Dest.Store(static_cast<uint8_t>(*node->Args[0] != 0 || *node->Args[1] != 0));
}

// ---- Functions -------------------------------------------------------------

void appendStars(TExprNode* node, int32_t width) {
  // A row of stars the full width marks a value that cannot be shown in it.
  uint8_t* p = node->Dest.Reserve(width);
  std::memset(p, '*', static_cast<size_t>(width));
  node->Dest.Commit(width);
}

// STR(number [, width [, decimals]])
void funcStrFloat(TExprNode* node) {
  const double value = arg<double>(node, 0);
  const bool widthGiven = given(node, 1);
  // Without a width the cap is 18, but padding happens only when the width was written.
  int32_t width = widthGiven ? arg<int32_t>(node, 1) : 18;
  int32_t decimals = given(node, 2) ? arg<int32_t>(node, 2) : 0;
  if (decimals < 0) decimals = 0;
  if (decimals > kMaxStrWidth) decimals = kMaxStrWidth;
  if (width <= 0) {
    node->Dest.Append("", 0);
    return;
  }
  if (width > kMaxStrWidth) width = kMaxStrWidth;
  // 600 bytes hold the longest result: a sign, the 309 integer digits of the largest double, a
  // point, 255 decimals and the zero byte.
  char text[600];
  int32_t length = formatFixedPoint(value, decimals, text);
  // A negative number needs a sign and a digit, so a width of 1 gives "*".
  if (text[0] == '-' && width < 2) {
    appendStars(node, width);
    return;
  }
  // Right-aligned with leading spaces: STR(3.14159, 6, 2) formats "3.14", length 4, and yields "
  // 3.14".
  if (widthGiven && width > length) {
    uint8_t* p = node->Dest.Reserve(width);
    std::memset(p, ' ', static_cast<size_t>(width - length));
    std::memcpy(p + (width - length), text, static_cast<size_t>(length));
    node->Dest.Commit(width);
    return;
  }
  // Text longer than the width keeps only its first width characters.
  if (length > width) length = width;
  node->Dest.Append(text, length);
}

// STR(integer [, width [, decimals]])
void funcStrInteger(TExprNode* node) {
  const int32_t value = arg<int32_t>(node, 0);
  const bool negative = value < 0;
  // Negating in 64 bits lets the magnitude of INT32_MIN, 2147483648, fit.
  uint64_t magnitude = negative ? uint64_t(-int64_t{value}) : uint64_t(value);
  char digits[24];
  int nd = 0;
  do {
    digits[nd++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);  // digits are stored lowest first

  // Room for a sign, up to 255 digits, a point, 255 zeros and the zero byte.
  char text[2 * kMaxStrWidth + 8];
  int32_t length = 0;
  // Without a width the plain digits and sign are written and decimals are ignored.
  if (!given(node, 1)) {
    if (negative) text[length++] = '-';
    while (nd > 0) text[length++] = digits[--nd];
    node->Dest.Append(text, length);
    return;
  }
  int32_t width = arg<int32_t>(node, 1);
  if (width <= 0) {
    node->Dest.Append("", 0);
    return;
  }
  if (width > kMaxStrWidth) width = kMaxStrWidth;
  const int32_t room = width - (negative ? 1 : 0);
  if (room < 1) {
    appendStars(node, width);
    return;
  }
  if (negative) text[length++] = '-';
  // Digits fill room positions right-aligned with leading zeros, and only the lowest room digits
  // are written: STR(-42, 5) gives room 4 and "-0042".
  for (int32_t pos = room - 1; pos >= 0; --pos) text[length++] = pos < nd ? digits[pos] : '0';
  // An integer has no fraction, so decimals only append a point and zeros: STR(7, 3, 2) gives
  // "007.00". Zero or negative decimals add nothing.
  if (given(node, 2)) {
    int32_t decimals = arg<int32_t>(node, 2);
    if (decimals > kMaxStrWidth) decimals = kMaxStrWidth;
    if (decimals > 0) {
      text[length++] = '.';
      for (int32_t k = 0; k < decimals; ++k) text[length++] = '0';
    }
  }
  node->Dest.Append(text, length);
}

void funcDtos(TExprNode* node) {
  char text[8];
  // Always eight characters; out-of-range dates give eight blanks.
  formatDateYmd(arg<double>(node, 0), text);
  node->Dest.Append(text, 8);
}

void funcSubstr(TExprNode* node) {
  const char* text = reinterpret_cast<const char*>(textArg(node, 0));
  const int64_t length = static_cast<int64_t>(std::strlen(text));
  const int32_t start = arg<int32_t>(node, 1);
  const int32_t count = arg<int32_t>(node, 2);
  // Start counts from 1 and the whole range must lie inside the text, else the result is empty:
  // SUBSTR("abcdef", 2, 3) is "bcd", while SUBSTR("abcdef", 5, 3) is empty since 4 + 3 > 6. The
  // sum is taken in 64 bits so it cannot overflow.
  if (start < 1 || count < 0 || int64_t{start} - 1 + count > length) {
    node->Dest.Append("", 0);
    return;
  }
  node->Dest.Append(text + (start - 1), count);
}

template <bool Upper>
void funcChangeCase(TExprNode* node) {
  const uint8_t* text = textArg(node, 0);
  const int32_t length = static_cast<int32_t>(std::strlen(reinterpret_cast<const char*>(text)));
  uint8_t* p = node->Dest.Reserve(length);
  for (int32_t i = 0; i < length; ++i) {
    uint8_t c = text[i];
    // Only ASCII letters change; every other byte is copied, so the output has the input's length.
    if (Upper ? (c >= 'a' && c <= 'z') : (c >= 'A' && c <= 'Z'))
      c = static_cast<uint8_t>(Upper ? c - ('a' - 'A') : c + ('a' - 'A'));
    p[i] = c;
  }
  node->Dest.Commit(length);
}

// Every byte up to 32, control characters and space, counts as blank.
bool restIsBlank(const uint8_t* p) {
  for (; *p != 0; ++p)
    if (*p > 32) return false;
  return true;
}

uint8_t foldAscii(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - ('a' - 'A')) : c;
}

// All five comparisons share priority 80, a Boolean result and the same type letters.
void addComparisons(TExpressList& list, const char* letters, TEvalRoutine eq, TEvalRoutine lt,
                    TEvalRoutine gt, TEvalRoutine le, TEvalRoutine ge) {
  list.AddItem(std::make_unique<TFunction>("=", letters, etBoolean, eq, 80));
  list.AddItem(std::make_unique<TFunction>("<", letters, etBoolean, lt, 80));
  list.AddItem(std::make_unique<TFunction>(">", letters, etBoolean, gt, 80));
  list.AddItem(std::make_unique<TFunction>("<=", letters, etBoolean, le, 80));
  list.AddItem(std::make_unique<TFunction>(">=", letters, etBoolean, ge, 80));
}

template <class A, class B>
void addNumericComparisons(TExpressList& list, const char* letters) {
  addComparisons(list, letters, funcCompare<A, B, std::equal_to<>>, funcCompare<A, B, std::less<>>,
                 funcCompare<A, B, std::greater<>>, funcCompare<A, B, std::less_equal<>>,
                 funcCompare<A, B, std::greater_equal<>>);
}

}  // namespace

// Ignores leading blanks, trailing blanks and ASCII case: "  abc " equals "ABC". When only one
// text has ended it sorts first, so "ab" against "abc" gives -1.
int compareStrippedText(const uint8_t* a, const uint8_t* b) {
  while (*a != 0 && *a <= 32) ++a;
  while (*b != 0 && *b <= 32) ++b;
  for (;; ++a, ++b) {
    uint8_t ca = *a, cb = *b;
    if (ca <= 32 || cb <= 32) {
      // A blank ends a text only when nothing but blanks follows it.
      const bool endA = restIsBlank(a), endB = restIsBlank(b);
      if (endA || endB) return endA == endB ? 0 : (endA ? -1 : 1);
    }
    ca = foldAscii(ca);
    cb = foldAscii(cb);
    // Inner blanks compare as bytes, so "a b" sorts before "ab" because space (32) is below 'B'
    // (66).
    if (ca != cb) return ca < cb ? -1 : 1;
  }
}

// Writes v in plain fixed-point form with the given decimals, rounding half up on the magnitude
// from 18 significant digits, and returns the length written.
int formatFixedPoint(double v, int decimals, char* out) {
  if (decimals < 0) decimals = 0;
  if (decimals > kMaxStrWidth) decimals = kMaxStrWidth;
  // NaN and infinities are written as words and the decimals are ignored.
  if (!std::isfinite(v)) {
    const char* t = std::isnan(v) ? "NAN" : (v < 0 ? "-INF" : "INF");
    std::strcpy(out, t);
    return static_cast<int>(std::strlen(t));
  }
  const bool negative = std::signbit(v);
  char buf[48];
  // In buf, index 0 is the leading digit, 2 to 18 the other 17 digits and 20 the exponent's sign
  // and digits.
  std::snprintf(buf, sizeof buf, "%.17e", std::fabs(v));
  // buf: d.ddddddddddddddddde[+-]x...
  char digits[18];
  digits[0] = buf[0];
  std::memcpy(digits + 1, buf + 2, 17);
  int exponent = static_cast<int>(std::strtol(buf + 20, nullptr, 10));
  // keep is the number of significant digits that remain. For 2.5 with 0 decimals the exponent is
  // 0 and keep is 1; digits[1] is '5', so the result rounds to "3".
  int keep = exponent + 1 + decimals;
  // keep 0 rounds on the first digit alone: 0.006 with 2 decimals has exponent -3, '6' rounds up
  // to a 1 at exponent -2, giving "0.01". Below 0 everything becomes zero.
  if (keep <= 0) {
    const bool roundsUp = keep == 0 && digits[0] >= '5';
    std::memset(digits, '0', sizeof digits);
    if (roundsUp) {
      digits[0] = '1';
      exponent += 1;
    } else {
      exponent = 0;
    }
  } else if (keep < 18) {
    // The carry runs through nines: 9.99 with 1 decimal keeps "99", the third '9' carries past
    // both, the lead becomes '1' with exponent 1, giving "10.0".
    if (digits[keep] >= '5') {
      int k = keep - 1;
      while (k >= 0 && digits[k] == '9') digits[k--] = '0';
      if (k >= 0) {
        ++digits[k];
      } else {
        digits[0] = '1';
        ++exponent;
      }
    }
    std::memset(digits + keep, '0', static_cast<size_t>(18 - keep));
  }
  bool zero = true;
  for (char d : digits) zero = zero && d == '0';
  // A zero result also drops the sign, so -0.001 with 2 decimals gives "0.00".
  if (zero) exponent = 0;

  // Maps a power of ten to its digit; powers outside the 18 kept digits read as '0'.
  auto digitAt = [&](int power) {
    int idx = exponent - power;
    return (idx >= 0 && idx < 18) ? digits[idx] : '0';
  };
  char* p = out;
  if (negative && !zero) *p++ = '-';
  // A value below one gets a single leading "0".
  if (exponent >= 0) {
    for (int power = exponent; power >= 0; --power) *p++ = digitAt(power);
  } else {
    *p++ = '0';
  }
  if (decimals > 0) {
    *p++ = '.';
    for (int j = 1; j <= decimals; ++j) *p++ = digitAt(-j);
  }
  *p = 0;
  return static_cast<int>(p - out);
}

void formatDateYmd(double v, char* out) {
  // 0001-01-01 and 9999-12-31 as days since 1899-12-30.
  if (!(v > -693594.0 && v < 2958466.0)) {
    std::memset(out, ' ', 8);
    return;
  }
  // Days since 1970-01-01, then the civil calendar.
  int64_t z = static_cast<int64_t>(std::trunc(v)) - 25569 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // Years are counted from March, so January and February (mp 10 and 11) fall in the next civil
  // year.
  if (m <= 2) ++y;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", static_cast<int>(y), static_cast<int>(m),
                static_cast<int>(d));
  std::memcpy(out, buf, 8);
}

void FillDbfWordList(TExpressList& list, const std::string& argumentSeparator) {
  // Duplicates are needed because "+", the comparisons and STR each hold several words under one
  // name that differ only in their type letters.
  list.Duplicates = true;
  list.AddItem(std::make_unique<TLeftBracket>());
  list.AddItem(std::make_unique<TRightBracket>());
  list.AddItem(std::make_unique<TComma>(argumentSeparator));

  // "+": the SS form has no routine, so its operands concatenate in place.
  list.AddItem(std::make_unique<TFunction>("+", "SS", etString, nullptr, 40));
  // Priority 40 binds tighter than comparisons (80), NOT (85), AND (90) and OR (100), so "a + b =
  // c AND d" groups as ((a + b) = c) AND d. Any float side gives Float; an int32 with an int64
  // gives LargeInt.
  list.AddItem(
      std::make_unique<TFunction>("+", "FF", etFloat, funcAdd<double, double, double>, 40));
  list.AddItem(
      std::make_unique<TFunction>("+", "FI", etFloat, funcAdd<double, int32_t, double>, 40));
  list.AddItem(
      std::make_unique<TFunction>("+", "FL", etFloat, funcAdd<double, int64_t, double>, 40));
  list.AddItem(
      std::make_unique<TFunction>("+", "II", etInteger, funcAdd<int32_t, int32_t, int32_t>, 40));
  list.AddItem(
      std::make_unique<TFunction>("+", "IF", etFloat, funcAdd<int32_t, double, double>, 40));
  list.AddItem(
      std::make_unique<TFunction>("+", "IL", etLargeInt, funcAdd<int32_t, int64_t, int64_t>, 40));
  list.AddItem(
      std::make_unique<TFunction>("+", "LL", etLargeInt, funcAdd<int64_t, int64_t, int64_t>, 40));
  list.AddItem(
      std::make_unique<TFunction>("+", "LF", etFloat, funcAdd<int64_t, double, double>, 40));
  list.AddItem(
      std::make_unique<TFunction>("+", "LI", etLargeInt, funcAdd<int64_t, int32_t, int64_t>, 40));

  addComparisons(list, "SS", funcCompareText<std::equal_to<>>, funcCompareText<std::less<>>,
                 funcCompareText<std::greater<>>, funcCompareText<std::less_equal<>>,
                 funcCompareText<std::greater_equal<>>);
  addNumericComparisons<double, double>(list, "FF");
  addNumericComparisons<double, int32_t>(list, "FI");
  addNumericComparisons<int32_t, int32_t>(list, "II");
  addNumericComparisons<int32_t, double>(list, "IF");
  addNumericComparisons<int64_t, int64_t>(list, "LL");
  addNumericComparisons<int64_t, double>(list, "LF");
  addNumericComparisons<int64_t, int32_t>(list, "LI");
  addNumericComparisons<double, int64_t>(list, "FL");
  addNumericComparisons<int32_t, int64_t>(list, "IL");

  list.AddItem(std::make_unique<TFunction>("NOT", "B", etBoolean, funcNot, 85));
  list.AddItem(std::make_unique<TFunction>("AND", "BB", etBoolean, funcAnd, 90));
  list.AddItem(std::make_unique<TFunction>("OR", "BB", etBoolean, funcOr, 100));

  // STR takes one to three arguments; its two forms differ only by the type of the first.
  list.AddItem(
      std::make_unique<TFunction>("STR", "Number to text", "FII", 1, etString, funcStrFloat));
  list.AddItem(
      std::make_unique<TFunction>("STR", "Integer to text", "III", 1, etString, funcStrInteger));
  list.AddItem(std::make_unique<TFunction>("DTOS", "Date to yyyymmdd", "D", 1, etString, funcDtos));
  // SUBSTR requires all three arguments.
  list.AddItem(
      std::make_unique<TFunction>("SUBSTR", "Part of a text", "SII", 3, etString, funcSubstr));
  list.AddItem(std::make_unique<TFunction>("UPPERCASE", "Text in capitals", "S", 1, etString,
                                           funcChangeCase<true>));
  list.AddItem(std::make_unique<TFunction>("LOWERCASE", "Text in small letters", "S", 1, etString,
                                           funcChangeCase<false>));
  // UPPER and LOWER run the same routines as UPPERCASE and LOWERCASE.
  list.AddItem(std::make_unique<TFunction>("UPPER", "Text in capitals", "S", 1, etString,
                                           funcChangeCase<true>));
  list.AddItem(std::make_unique<TFunction>("LOWER", "Text in small letters", "S", 1, etString,
                                           funcChangeCase<false>));
}

}  // namespace tav
