// The dBase word set: overload choice of "+" and the comparisons over every
// type pair, wrapping arithmetic, text comparison, and the functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tests/expr/expr_test_parser.h"

namespace tav {
namespace {

using test::TTestParser;

// The four extremes drive the wrapping cases below: kI32Max plus 1 is expected to read back as
// -2147483648, and kI64Max plus 1 as -9223372036854775808.
constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();

// Variables: i1 i2 (I), l1 l2 (L), f1 f2 (F); values are set per case.
struct Operands {
  // Every field defaults to zero, so each case's designated initializer names only the operands
  // its expression reads.
  int32_t i1 = 0, i2 = 0;
  int64_t l1 = 0, l2 = 0;
  double f1 = 0, f2 = 0;
};

// All six values are copied each time, so a later apply on the same parser (as further down)
// resets every operand it does not name to zero.
void apply(TTestParser& p, const Operands& o) {
  p.I1 = o.i1;
  p.I2 = o.i2;
  p.L1 = o.l1;
  p.L2 = o.l2;
  p.F1 = o.f1;
  p.F2 = o.f2;
}

TEST(DbfWords, PlusPicksTheOverloadOfItsOperandTypesAndWraps) {
  struct Case {
    const char* text;
    Operands o;
    TExprResultType type;
    const char* value;
  } cases[] = {
      {"f1 + f2", {.f1 = 1.25, .f2 = 2.5}, etFloat, "3.75"},
      {"f1 + i1", {.i1 = 2, .f1 = 0.5}, etFloat, "2.5"},
      {"f1 + l1", {.l1 = 4, .f1 = 0.5}, etFloat, "4.5"},
      {"i1 + i2", {.i1 = 40, .i2 = 2}, etInteger, "42"},
      {"i1 + i2", {.i1 = kI32Max, .i2 = 1}, etInteger, "-2147483648"},
      {"i1 + i2", {.i1 = kI32Min, .i2 = -1}, etInteger, "2147483647"},
      {"i1 + f1", {.i1 = -3, .f1 = 0.25}, etFloat, "-2.75"},
      {"i1 + l1", {.i1 = -1, .l1 = kI64Min}, etLargeInt, "9223372036854775807"},
      {"i1 + l1", {.i1 = kI32Max, .l1 = 1}, etLargeInt, "2147483648"},
      {"l1 + l2", {.l1 = kI64Max, .l2 = 1}, etLargeInt, "-9223372036854775808"},
      {"l1 + f1", {.l1 = 1, .f1 = 0.5}, etFloat, "1.5"},
      {"l1 + i1", {.i1 = -2, .l1 = 5}, etLargeInt, "3"},
      {"l1 + i1", {.i1 = 1, .l1 = kI64Max}, etLargeInt, "-9223372036854775808"},
  };
  // The result type is fixed by the operand pair at compile time and read before evaluating. A
  // 32-bit operand meeting a 64-bit one is widened first: i1 = kI32Max plus l1 = 1 gives
  // 2147483648, not a wrap. Any float operand makes the result a float.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TTestParser p;
    apply(p, c.o);
    p.CompileText(c.text);
    EXPECT_EQ(p.ResultType(), c.type);
    p.Evaluate();
    EXPECT_EQ(p.Value(), c.value);
  }
  // Text "+" keeps the trailing blank of s1, so "ab " and 'c' join to "ab c".
  TTestParser p;
  p.S1 = "ab ";
  EXPECT_EQ(p.Eval("s1 + 'c'"), "ab c");
  EXPECT_EQ(p.ResultType(), etString);
}

TEST(DbfWords, NumericComparisonsOverEveryTypePair) {
  // Each pair is compared at a value below, equal to and above the other.
  struct Pair {
    const char* left;
    const char* right;
  } pairs[] = {{"f1", "f2"}, {"f1", "i2"}, {"i1", "i2"}, {"i1", "f2"}, {"l1", "l2"},
               {"l1", "f2"}, {"l1", "i2"}, {"f1", "l2"}, {"i1", "l2"}};
  const char* ops[] = {"=", "<", ">", "<=", ">="};
  for (const auto& pr : pairs) {
    for (int left : {-7, 3, 9}) {
      for (const char* op : ops) {
        std::string text = std::string(pr.left) + " " + op + " " + pr.right;
        SCOPED_TRACE(text + " with left " + std::to_string(left));
        TTestParser p;
        // All three widths hold the same left value and 3, so the expected result depends only on
        // left and the operator, whatever the pair.
        apply(p, {.i1 = left, .i2 = 3, .l1 = left, .l2 = 3, .f1 = double(left), .f2 = 3});
        p.CompileText(text);
        ASSERT_EQ(p.ResultType(), etBoolean);
        p.Evaluate();
        bool expected = std::string(op) == "="    ? left == 3
                        : std::string(op) == "<"  ? left < 3
                        : std::string(op) == ">"  ? left > 3
                        : std::string(op) == "<=" ? left <= 3
                                                  : left >= 3;
        // The boolean result is read as one byte, 1 for true and 0 for false.
        EXPECT_EQ(p.ResultBuffer[0], expected ? 1 : 0);
      }
    }
  }
  // A 32-bit operand is sign-extended against a 64-bit one, and both are
  // read at their declared width.
  TTestParser p;
  // Read at 32 bits, l2 would be -1 and equal i1; only its full width makes i1 the smaller.
  apply(p, {.i1 = -1, .l2 = 4294967295LL});
  EXPECT_EQ(p.Eval("i1 < l2"), "T");
  EXPECT_EQ(p.Eval("l2 > i1"), "T");
  // The low 32 bits of l1 are 5, so a 32-bit read of l1 would wrongly find it equal to i1.
  apply(p, {.i1 = 5, .l1 = (int64_t{1} << 32) + 5});
  EXPECT_EQ(p.Eval("l1 = i1"), "F");
  // 2^53 + 1 has no exact double and rounds to 2^53, so the two compare equal once both are
  // doubles.
  apply(p, {.l1 = (int64_t{1} << 53) + 1, .f2 = 9007199254740992.0});
  EXPECT_EQ(p.Eval("l1 = f2"), "T") << "compared as doubles";
}

TEST(DbfWords, TextComparisonsStripBlanksAndFoldOnlyAsciiLetters) {
  struct Case {
    const char* left;
    const char* right;
    int order;  // sign of left against right
  } cases[] = {
      {"abc", "ABC", 0},
      {"  abc   ", "ABC", 0},
      {"\t\x01 abc\x1f", "abc", 0},
      {"", "   ", 0},
      {"a b", "A B", 0},
      {"ab", "abc", -1},
      {"abd", "ABC", 1},
      {"a b", "ab", -1},
      {"Z", "a", 1},
      {"\xe9", "\xc9", 1},
      {"\xe9", "z", 1},
      {"[", "a", 1},  // '[' (0x5B) sorts after 'A' once a is folded
  };
  const char* ops[] = {"=", "<", ">", "<=", ">="};
  // The cases show that bytes up to the blank are stripped at both ends while inner blanks count
  // ("a b" before "ab"), and that bytes compare unsigned with no folding above ASCII, so "\xe9"
  // sorts after both "\xc9" and "z".
  for (const auto& c : cases) {
    for (const char* op : ops) {
      SCOPED_TRACE(std::string("'") + c.left + "' " + op + " '" + c.right + "'");
      TTestParser p;
      p.S1 = c.left;
      p.S2 = c.right;
      std::string o = op;
      bool expected = o == "="    ? c.order == 0
                      : o == "<"  ? c.order < 0
                      : o == ">"  ? c.order > 0
                      : o == "<=" ? c.order <= 0
                                  : c.order >= 0;
      // Eval compiles and evaluates in one call and gives a boolean as "T" or "F".
      EXPECT_EQ(p.Eval("s1 " + o + " s2"), expected ? "T" : "F");
    }
  }
}

TEST(DbfWords, BooleanOperators) {
  TTestParser p;
  for (int a : {0, 1})
    for (int b : {0, 1}) {
      p.B1 = uint8_t(a);
      p.B2 = uint8_t(b);
      EXPECT_EQ(p.Eval("b1 AND b2"), a && b ? "T" : "F");
      EXPECT_EQ(p.Eval("b1 OR b2"), a || b ? "T" : "F");
      EXPECT_EQ(p.Eval("NOT b1"), a ? "F" : "T");
      // Expecting !a && b shows NOT binds tighter than AND.
      EXPECT_EQ(p.Eval("NOT b1 AND b2"), !a && b ? "T" : "F");
    }
}

TEST(DbfWords, Functions) {
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {"STR(3.14159, 6, 2)", "  3.14"},
      {"STR(3.5)", "4"},
      {"STR(2.5)", "3"},
      {"STR(0.125, 5, 2)", " 0.13"},
      {"STR(0.005, 4, 2)", "0.01"},
      {"STR(0.004, 4, 2)", "0.00"},
      {"STR(12.0, 5)", "   12"},
      {"STR(1234.5, 3)", "123"},
      {"STR(123456789012345678901.0)", "123456789012345684"},  // 18 digits of the double
      {"STR(f1)", "-2"},
      {"STR(f1, 1)", "*"},
      {"STR(f1, 0)", ""},
      {"STR(f1, 6, 1)", "  -1.5"},
      {"STR(f2, 6, 2)", "  0.00"},
      {"STR(12, 5)", "00012"},
      {"STR(12, 3, 2)", "012.00"},
      {"STR(12, 3, 0)", "012"},
      {"STR(123456, 3)", "456"},
      {"STR(i1, 5)", "-0012"},
      {"STR(i1)", "-12"},
      {"STR(i1, 3)", "-12"},
      {"STR(i1, 2)", "-2"},
      {"STR(i1, 1)", "*"},
      {"STR(i1, 0)", ""},
      {"STR(i2)", "-2147483648"},
      {"DTOS(d1)", "18991230"},
      {"SUBSTR('abcdef', 2, 3)", "bcd"},
      {"SUBSTR('abc', 3, 2)", ""},
      {"SUBSTR('abc', 3, 1)", "c"},
      {"SUBSTR('abc', 1, 0)", ""},
      {"SUBSTR('abc', i1 + 12, 1)", ""},
      {"SUBSTR('abc', 1, i1)", ""},
      {"UPPER('a\xe9z1')", "A\xe9Z1"},
      {"UPPERCASE('abc')", "ABC"},
      {"LOWER('A\xc9Z1')", "a\xc9z1"},
      {"lowercase('ABC')", "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TTestParser p;
    p.F1 = -1.5;
    p.F2 = -0.001;
    p.I1 = -12;
    // These values feed the cases: STR(f1) rounds -1.5 away from zero to -2; F2 with two decimals
    // prints "  0.00" without a sign; I1 = -12 pads zeros after the sign ("-0012" at width 5) and
    // keeps the last digit at width 2 ("-2"); I2 prints whole, sign included.
    p.I2 = kI32Min;
    // SUBSTR gives empty text when start plus length runs past the end ('abc', 3, 2), when the
    // start is 0 (i1 + 12) or the length is negative (i1); UPPER and LOWER leave bytes above ASCII
    // as they are.
    EXPECT_EQ(p.Eval(c.text), c.value);
    EXPECT_EQ(p.ResultType(), etString);
  }
  // Widths and decimals are capped at 255 characters.
  TTestParser p;
  EXPECT_EQ(p.Eval("STR(1, 100000)").size(), 255u);
  EXPECT_EQ(p.Eval("STR(1.0, 2000000000, 2000000000)").size(), 255u);
}

TEST(DbfWords, DtosOfDateTimes) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "18991230"},       {45000.75, "20230315"},  {-1.5, "18991229"}, {2, "19000101"},
      {-693593, "00010101"}, {2958465.9, "99991231"}, {1e9, "        "},  {-1e300, "        "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TTestParser p;
    p.D1 = c.value;
    // A fraction of a day is dropped toward zero, so -1.5 lands one day before day 0, not two;
    // values outside the year range, such as 1e9 or -1e300, give eight blanks.
    EXPECT_EQ(p.Eval("DTOS(d1)"), c.text);
  }
}

}  // namespace
}  // namespace tav
