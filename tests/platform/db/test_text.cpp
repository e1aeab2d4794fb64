// The text rules every layer shares: what reads as a number, a Boolean and a
// date, and the exact decimal form N fields store.
#include <gtest/gtest.h>

#include "platform/db/db_text.h"

namespace tav::test {
namespace {

// Both parsers report success through their return value and write into the out parameter. The
// rules are strict: one optional sign, no leading space, no hex, no "inf" or "nan". 1e400 fails
// because it is beyond the double range. 9223372036854775808, one past the int64 maximum, fails as
// an integer but is accepted as a float.
TEST(ValueText, NumbersAndBooleans) {
  struct Case {
    const char* text;
    bool isInteger, isFloat;
  } cases[] = {{"42", true, true},
               {"+42", true, true},
               {"-42", true, true},
               {"+-5", false, false},
               {"-+5", false, false},
               {"--5", false, false},
               {"", false, false},
               {"-", false, false},
               {" 5", false, false},
               {"1.5", false, true},
               {"5.", false, true},
               {".5", false, true},
               {"2e10", false, true},
               {"1e400", false, false},
               {"inf", false, false},
               {"nan", false, false},
               {"0x10", false, false},
               {"9223372036854775807", true, true},
               {"9223372036854775808", false, true}};
  for (const Case& c : cases) {
    // Reset on every case so a value written by an earlier case cannot carry over.
    int64_t i = 0;
    double d = 0;
    EXPECT_EQ(parseInteger(c.text, i), c.isInteger) << c.text;
    EXPECT_EQ(parseFloat(c.text, d), c.isFloat) << c.text;
  }
  // `parseBoolean` takes the spellings listed below, in the mixed cases shown, and returns
  // `nullopt` for anything else. The "TR" case shows that a partial word is refused.
  for (const char* t : {"T", "y", "Yes", "TRUE", "true", "1"})
    EXPECT_EQ(parseBoolean(t), true) << t;
  for (const char* f : {"f", "N", "no", "False", "0"}) EXPECT_EQ(parseBoolean(f), false) << f;
  for (const char* x : {"", "2", "ja", "TR"}) EXPECT_EQ(parseBoolean(x), std::nullopt) << x;
}

// Accepted input is a dashed or compact date with months and days padded or not, plus an optional
// time after one space or a "T". The time needs at least hours and minutes. A date followed by a
// ninth digit or a stray letter fails.
TEST(ValueText, Dates) {
  struct Case {
    const char* text;
    bool ok;
    TDateTime value;
  } cases[] = {{"2000-01-01", true, 36526},
               {"20000101", true, 36526},
               {"2000-1-1", true, 36526},
               {"2000-01-01 12:00", true, 36526.5},
               {"2000-01-01T12:00:00", true, 36526.5},
               {"20000101 12:00:00", true, 36526.5},
               // Before the scale's day 0 the time counts back from the day.
               {"1899-12-29 06:00:00", true, -1.25},
               {"2001-02-29", false, 0},
               {"10000-01-01", false, 0},
               {"2000-01-01 25:00", false, 0},
               {"2000-01-01 12", false, 0},
               {"2000-01-01  12:00", false, 0},
               {"200001011", false, 0},
               {"2000-01-01x", false, 0}};
  for (const Case& c : cases) {
    TDateTime v = 0;
    EXPECT_EQ(parseDateTime(c.text, v), c.ok) << c.text;
    // `v` is compared only when parsing succeeded; failing cases check just the result flag.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // With `true` the time is always printed, even for a whole day. With `false` a whole day prints
  // as a date alone.
  EXPECT_EQ(formatDateTime(-1.25, true), "1899-12-29 06:00:00");
  EXPECT_EQ(formatDateTime(36526, true), "2000-01-01 00:00:00");
  EXPECT_EQ(formatDateTime(36526, false), "2000-01-01");
}

// `decimalText` rounds the digits of the text itself, halves away from zero. So 1.005 becomes
// 1.01, 9.999 carries to 10.00, and -0.004 becomes "0.00" with no sign. Text that does not parse
// yields "".
TEST(ValueText, DecimalsAreExact) {
  struct Case {
    const char* text;
    int decimals;
    const char* stored;
  } cases[] = {{"12345678901234567890", 0, "12345678901234567890"},
               {"-0.004", 2, "0.00"},
               {"1.005", 2, "1.01"},
               {"9.999", 2, "10.00"},
               {"007", 0, "7"},
               {"1e3", 1, "1000.0"},
               {"+-1e3", 1, ""},
               {"abc", 0, ""}};
  for (const Case& c : cases) EXPECT_EQ(decimalText(c.text, c.decimals), c.stored) << c.text;
}

TEST(ValueText, Utf8) {
  // `checkUtf8` throws on a broken sequence, an embedded NUL and an encoded surrogate. `validUtf8`
  // replaces the invalid byte with the three-byte sequence shown and keeps the valid characters
  // after it.
  EXPECT_NO_THROW(checkUtf8("pr\xC3\xA9"));
  EXPECT_THROW(checkUtf8("\xC3\x28"), EConvertError);
  EXPECT_THROW(checkUtf8(std::string("a\0b", 3)), EConvertError);
  EXPECT_THROW(checkUtf8("\xED\xA0\x80"), EConvertError);  // a surrogate
  EXPECT_EQ(validUtf8("a\xFF"
                      "b\xC3\xA9"),
            "a\xEF\xBF\xBD"
            "b\xC3\xA9");
}

}  // namespace
}  // namespace tav::test
