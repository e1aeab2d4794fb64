// Field objects: conversions between stored values, text and numbers, nulls,
// ranges and conversion errors; the text and number helpers behind them.
#include <gtest/gtest.h>

#include <cmath>

#include "db_test_util.h"
#include "platform/db/db_datetime.h"

namespace tav::test {
namespace {

// Runs `f` and returns the message of the `Exception` it throws, or "no error" when it returns
// normally. Other exception types are not caught and pass on to the test framework.
template <class F>
std::string errorOf(F f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

// Each test starts from its own dataset that has one column per field type and one record with
// every field null. The dataset is already open and in edit state, so tests can write fields
// straight away.
class Fields : public ::testing::Test {
 protected:
  void SetUp() override {
    // The size 5 on "S" is what cuts "hello world" down to "hello" in the round-trip cases.
    ds.Columns = {
        TFieldDef{"S", ftString, 5}, TFieldDef{"F", ftFloat},     TFieldDef{"I", ftInteger},
        TFieldDef{"SI", ftSmallint}, TFieldDef{"L", ftLargeint},  TFieldDef{"B", ftBoolean},
        TFieldDef{"D", ftDate},      TFieldDef{"DT", ftDateTime}, TFieldDef{"M", ftMemo},
        TFieldDef{"AI", ftAutoInc},  TFieldDef{"BL", ftBlob},     TFieldDef{"C", ftCurrency}};
    ds.AddRecord({});  // every field without value
    ds.Open();
    // `Edit` comes after `Open`, so the single record is the one being edited when a test begins.
    ds.Edit();
  }
  // Returns the field as a reference into `ds`; every test reaches fields through this helper.
  TField& f(const char* name) { return ds.FieldByName(name); }
  TMemDataSet ds;
};

// There is one check per column declared in `SetUp`. A new field type needs a column there and a
// check here.
TEST_F(Fields, EachTypeGetsItsFieldClass) {
  EXPECT_NE(dynamic_cast<TStringField*>(&f("S")), nullptr);
  EXPECT_NE(dynamic_cast<TFloatField*>(&f("F")), nullptr);
  EXPECT_NE(dynamic_cast<TIntegerField*>(&f("I")), nullptr);
  EXPECT_NE(dynamic_cast<TSmallintField*>(&f("SI")), nullptr);
  EXPECT_NE(dynamic_cast<TLargeintField*>(&f("L")), nullptr);
  EXPECT_NE(dynamic_cast<TBooleanField*>(&f("B")), nullptr);
  EXPECT_NE(dynamic_cast<TDateField*>(&f("D")), nullptr);
  EXPECT_NE(dynamic_cast<TDateTimeField*>(&f("DT")), nullptr);
  EXPECT_NE(dynamic_cast<TMemoField*>(&f("M")), nullptr);
  EXPECT_NE(dynamic_cast<TAutoIncField*>(&f("AI")), nullptr);
  EXPECT_NE(dynamic_cast<TBlobField*>(&f("BL")), nullptr);
  EXPECT_NE(dynamic_cast<TCurrencyField*>(&f("C")), nullptr);
}

TEST_F(Fields, NullFieldsReadAsEmptyAndZero) {
  // The loop walks all fields rather than naming them, so a column added to `SetUp` is covered
  // without changes here.
  for (int i = 0; i < ds.FieldCount(); ++i) {
    TField& field = ds.Fields(i);
    SCOPED_TRACE(field.FieldName());
    EXPECT_TRUE(field.IsNull());
    EXPECT_EQ(field.AsString(), "");
    EXPECT_TRUE(field.Value().IsNull());
  }
  // The typed getters turn null into 0 and false instead of raising a conversion error.
  EXPECT_EQ(f("F").AsFloat(), 0);
  EXPECT_EQ(f("I").AsInteger(), 0);
  EXPECT_FALSE(f("B").AsBoolean());
}

// Each case writes text and reads text back. The text read back differs where the field normalises
// it: "S" keeps 5 characters, a float prints a capital exponent ("1e20" gives "1E20"), and a
// Boolean prints "True" or "False" whatever spelling it was given.
TEST_F(Fields, ValuesRoundTripThroughText) {
  struct Case {
    const char* field;
    const char* written;
    const char* read;
  } cases[] = {
      {"S", "hello world", "hello"},  // cut to the size
      {"F", "5", "5"},
      {"F", "-12.25", "-12.25"},
      {"F", "1e20", "1E20"},
      {"F", "0.1", "0.1"},
      {"F", "123456789012", "123456789012"},
      {"I", "-2147483648", "-2147483648"},
      {"SI", "32767", "32767"},
      {"L", "9000000000000", "9000000000000"},
      {"B", "true", "True"},
      {"B", "F", "False"},
      {"D", "2024-02-29", "2024-02-29"},
      {"DT", "1999-12-31 23:59:58", "1999-12-31 23:59:58"},
      {"DT", "1899-12-30", "1899-12-30"},
      {"M", "line1\r\nline2", "line1\r\nline2"},
      {"AI", "7", "7"},
      {"C", "2.5", "2.5"},
  };
  // The cases reuse the same fields, so each write replaces the previous case's value instead of
  // starting from null.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.written);
    f(c.field).SetAsString(c.written);
    EXPECT_FALSE(f(c.field).IsNull());
    EXPECT_EQ(f(c.field).AsString(), c.read);
  }
}

TEST_F(Fields, NumbersConvertBetweenKinds) {
  // With the pair below, 2.5 reads as 2 but 3.5 reads as 4. That rules out both truncation and
  // rounding halves upward.
  f("F").SetAsFloat(2.5);
  EXPECT_EQ(f("F").AsInteger(), 2);  // halves to even
  f("F").SetAsFloat(3.5);
  EXPECT_EQ(f("F").AsInteger(), 4);
  // The integer field rounds on write: 41.6 is stored as 42, and reading it as a float also gives
  // 42.
  f("I").SetAsFloat(41.6);
  EXPECT_EQ(f("I").AsInteger(), 42);
  EXPECT_EQ(f("I").AsFloat(), 42);
  // A number written to a string field is stored as its text, and that text can be read back as an
  // integer.
  f("S").SetAsFloat(12);
  EXPECT_EQ(f("S").AsString(), "12");
  EXPECT_EQ(f("S").AsInteger(), 12);
  // 36526 is 2000-01-01 on the date scale, and .75 is the time of day, which the date field drops.
  f("D").SetAsDateTime(36526.75);
  EXPECT_EQ(f("D").AsDateTime(), 36526);  // a date keeps no time
  EXPECT_EQ(f("D").AsString(), "2000-01-01");
  // 36526.5 is half a day past midnight, so the date-time field prints 12:00:00.
  f("DT").SetValue(TVariant::Date(36526.5));
  EXPECT_EQ(f("DT").AsString(), "2000-01-01 12:00:00");
  f("B").SetValue(TVariant(true));
  EXPECT_EQ(f("B").Value(), TVariant(true));
  f("L").SetAsInteger(-5);
  EXPECT_EQ(f("L").AsLargeInt(), -5);
}

TEST_F(Fields, ClearAndEmptyTextRemoveTheValue) {
  // Each field first gets a valid value of its own kind, so the empty text that follows really
  // turns a value into null instead of leaving null as it was.
  for (const char* name : {"F", "I", "B", "D"}) {
    SCOPED_TRACE(name);
    f(name).SetAsString(std::string(name) == "B" ? "T"
                                                 : (std::string(name) == "D" ? "2001-01-01" : "1"));
    EXPECT_FALSE(f(name).IsNull());
    f(name).SetAsString("");
    EXPECT_TRUE(f(name).IsNull());
  }
  // `Clear` and a null variant are two more ways to make a field null, besides empty text.
  f("S").SetAsString("x");
  f("S").Clear();
  EXPECT_TRUE(f("S").IsNull());
  f("F").SetValue(TVariant::Null());
  EXPECT_TRUE(f("F").IsNull());
}

TEST_F(Fields, BadValuesAreRefusedWithTheirMessage) {
  struct Case {
    const char* field;
    const char* text;
    const char* message;
  } cases[] = {
      {"F", "12,5", "'12,5' is not a valid floating point value"},
      {"F", "0x10", "'0x10' is not a valid floating point value"},
      {"F", "nan", "'nan' is not a valid floating point value"},
      {"I", "1.5", "'1.5' is not a valid integer value"},
      {"I", "2147483648",
       "2147483648 is not a valid value for field 'I'. The allowed range is -2147483648 to "
       "2147483647"},
      {"SI", "40000",
       "40000 is not a valid value for field 'SI'. The allowed range is -32768 to 32767"},
      {"B", "maybe", "'maybe' is not a valid boolean value"},
      {"D", "2023-02-29", "'2023-02-29' is not a valid date and time"},
      {"DT", "2023-01-01 24:00", "'2023-01-01 24:00' is not a valid date and time"},
  };
  // Every field starts null in the fixture. Checking `IsNull` after the refused write therefore
  // shows that a rejected text stores nothing. The range message for "I" and "SI" has a different
  // form: the number without quotes, then the field name and its limits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    // The lambda captures by reference so that `f`, which belongs to the fixture, is reachable
    // inside `errorOf`.
    EXPECT_EQ(errorOf([&] { f(c.field).SetAsString(c.text); }), c.message);
    EXPECT_TRUE(f(c.field).IsNull());
  }
  // Reading a Boolean as a date fails with an access message, not a text-conversion message.
  EXPECT_EQ(errorOf([&] { f("B").AsDateTime(); }), "Cannot access field 'B' as type DateTime");
  f("S").SetAsString("abc");
  // Reading stored text as a number uses the same message wording as writing bad text.
  EXPECT_EQ(errorOf([&] { f("S").AsFloat(); }), "'abc' is not a valid floating point value");
}

// The last two cases mark where exponent form begins: 999999999999999 (15 digits) prints in full,
// but 1e15 prints as "1E15".
TEST(FloatText, ShortestTextThatReadsBack) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{0, "0"},
               {-0.5, "-0.5"},
               {1234567, "1234567"},
               {1e-5, "1E-5"},
               {1.5e300, "1.5E300"},
               {0.30000000000000004, "0.3"},
               {1e15, "1E15"},
               {999999999999999, "999999999999999"}};
  for (const Case& c : cases) EXPECT_EQ(floatToStr(c.value), c.text) << c.value;
}

// Every case is checked in both directions. Day 0 is 1899-12-30. For -1.75, the -1 selects
// 1899-12-29 and .75 adds 18:00 forward from that day. The scale runs from 0001-01-01 (-693593) to
// 9999-12-31 (2958465).
TEST(DateText, TextAndScaleAgree) {
  struct Case {
    const char* text;
    TDateTime value;
  } cases[] = {{"1899-12-30", 0},
               {"1899-12-29", -1},
               {"2000-01-01 12:00:00", 36526.5},
               {"1899-12-29 18:00:00", -1.75},
               {"0001-01-01", -693593},
               {"9999-12-31", 2958465}};
  for (const Case& c : cases) {
    EXPECT_EQ(strToDateTime(c.text), c.value) << c.text;
    EXPECT_EQ(formatDateTime(c.value, false), c.text) << c.text;
  }
  // A five-digit year and February 29 of a non-leap year both throw `EConvertError` instead of
  // returning a value.
  EXPECT_THROW(strToDateTime("10000-01-01"), EConvertError);
  EXPECT_THROW(strToDateTime("2001-02-29"), EConvertError);
}

}  // namespace
}  // namespace tav::test
