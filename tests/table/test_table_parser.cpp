// Table expressions: binding names to the fields of a data file, the
// program's filter and key, result types and lengths, and the errors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "table/table_parser.h"
#include "tests/dbf/dbf_test_util.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

using test::TempDir;

class BookmarkTable : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = test::createTable(dir_.file("Data.dbf"), test::bookmarkFields());
  }
  // Builds one record the way the table would store it: InitRecord fills the record's default
  // bytes, then NG (field 0), NAME (field 1) and URL (field 3) are written; field 2 keeps whatever
  // InitRecord put there.
  std::vector<uint8_t> record(const std::string& name, const std::string& url, double ng = 1) {
    std::vector<uint8_t> r(static_cast<size_t>(file_->GetRecordSize()));
    file_->InitRecord(r.data());
    file_->WriteFieldValue(0, ftFloat, r.data(), &ng);
    file_->WriteFieldValue(1, ftString, r.data(), &name);
    file_->WriteFieldValue(3, ftString, r.data(), &url);
    return r;
  }
  // Dereferences FindFieldDef's result directly, so the name passed must be a field of the table.
  const TDbfFieldDef& field(const char* name) { return *file_->FindFieldDef(name); }

  TempDir dir_;
  std::unique_ptr<TDbfFile> file_;
};

// A comparison is compiled into a node tree whose first node's word is the URL field variable; the
// boolean result lands in the parser's own ResultBuffer.
TEST_F(BookmarkTable, FolderFilterPassesExactlyTheBlankUrls) {
  TDbfParser p(*file_);
  p.PrepareExpression("URL=''");
  EXPECT_TRUE(p.IsCompiled);
  EXPECT_EQ(p.ResultType(), etBoolean);
  EXPECT_EQ(p.ResultLength, 1);
  // URL became a variable of fixed length 254 pointing into the record.
  TExprWord* url = p.WordList.Find("url");
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->FixedLength(), 254);
  EXPECT_EQ(p.FirstNode->Word, url);

  const int urlOffset = field("URL").Offset;
  struct Case {
    const char* what;
    std::vector<uint8_t> rec;
    bool passes;
  } cases[] = {
      {"blank", record("Folder", ""), true},
      {"bookmark", record("Page", "http://example.org/"), false},
      {"zero first", record("x", ""), true},
      {"control characters", record("x", "\t\x01\x1f"), true},
      {"one letter at the end", record("x", ""), false},
      {"zero then text", record("x", ""), true},
  };
  // The raw bytes are patched after record() so that cases 2 and 5 start URL with a zero byte, and
  // case 4 puts a letter in the last of its 254 bytes (offset 253). The expectations show that a
  // zero byte ends the value even with text after it, and that control characters count as blank,
  // while a non-blank in the final byte does not.
  cases[2].rec[size_t(urlOffset)] = 0;
  cases[4].rec[size_t(urlOffset + 253)] = 'x';
  cases[5].rec[size_t(urlOffset)] = 0;
  cases[5].rec[size_t(urlOffset + 1)] = 'x';
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t* v = p.EvaluateRecord(c.rec.data());
    EXPECT_EQ(v, p.ResultBuffer);
    // The first result byte and ResultAsBoolean must agree, so callers may test either.
    EXPECT_EQ(v[0] != 0, c.passes);
    EXPECT_EQ(p.ResultAsBoolean(v), c.passes);
  }
}

// A bare field is not compiled: there is no node, and EvaluateRecord returns a pointer into the
// caller's record at the field's offset. The result is therefore the padded 50-byte field
// ("Tavelin" plus 43 spaces), and it changes when the record changes.
TEST_F(BookmarkTable, NameKeyIsTheFieldInsideTheRecord) {
  TDbfParser p(*file_);
  p.PrepareExpression("NAME");
  EXPECT_FALSE(p.IsCompiled);
  EXPECT_EQ(p.FirstNode, nullptr);
  EXPECT_EQ(p.ResultType(), etString);
  EXPECT_EQ(p.ResultLength, 50);
  auto r = record("Tavelin", "");
  const uint8_t* v = p.EvaluateRecord(r.data());
  EXPECT_EQ(v, r.data() + field("NAME").Offset);
  EXPECT_EQ(p.ResultAsText(v), "Tavelin" + std::string(43, ' '));
  r[size_t(field("NAME").Offset)] = 'X';
  EXPECT_EQ(v[0], 'X');
}

// Expected lengths: a function keeps its argument's width (UPPER gives 50), STR without a width
// gives 1, STR's second argument sets the width, SUBSTR's third argument sets the length, floats
// take 8 bytes and booleans 1. Expression keeps the text exactly as given.
TEST_F(BookmarkTable, ResultTypesAndLengths) {
  struct Case {
    const char* text;
    TExprResultType type;
    int32_t length;
  } cases[] = {
      {"UPPER(NAME)", etString, 50},
      {"STR(NG)", etString, 1},
      {"STR(NG, 10)", etString, 10},
      {"NG", etFloat, 8},
      {"NG + 1", etFloat, 8},
      {"NAME = 'x' OR NG = 1", etBoolean, 1},
      {"SUBSTR(NAME, 1, 10)", etString, 10},
      {"(NAME)", etString, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TDbfParser p(*file_);
    p.PrepareExpression(c.text);
    EXPECT_EQ(p.ResultType(), c.type);
    EXPECT_EQ(p.ResultLength, c.length);
    EXPECT_EQ(p.Expression, c.text);
  }
}

TEST_F(BookmarkTable, ValuesOnRecords) {
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {"NAME='abc'", "T"},
      {"name='ABC'", "T"},
      {"NAME='abd'", "F"},
      {"UPPER(NAME)='ABC'", "T"},
      {"STR(NG)", "42"},
      {"STR(NG, 5, 1)", " 42.0"},
      {"NG + 0.5", "42.5"},
      {"NG = 42", "T"},
      {"NG > 41.5 AND NOT URL = ''", "T"},
      {"SUBSTR(URL, 8, 7) = 'example'", "T"},
  };
  for (const char* name : {"abc", "  abc", "ABC"}) {
    auto r = record(name, "http://example.org/", 42);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.text) + " on '" + name + "'");
      TDbfParser p(*file_);
      p.PrepareExpression(c.text);
      EXPECT_EQ(p.ResultAsText(p.EvaluateRecord(r.data())), c.value);
    }
  }
  TDbfParser p(*file_);
  // With the length check off, concatenation is allowed past 100 characters. 304 is 50 + 254, and
  // each operand keeps its padding, for example "n" plus 49 spaces, then "u" plus 253 spaces.
  p.CheckResultLength = false;
  p.PrepareExpression("NAME + URL");
  EXPECT_EQ(p.ResultLength, 304);
  auto r = record("n", "u");
  EXPECT_EQ(p.ResultAsText(p.EvaluateRecord(r.data())),
            "n" + std::string(49, ' ') + "u" + std::string(253, ' '));
}

// Each failing prepare must throw EDbfError with the exact message. Operator tokens the parser
// cannot read ("<>", a leading "-") are reported as unknown fields. A failure must also leave no
// result type, no field variables and no extra words behind.
TEST_F(BookmarkTable, ErrorsLeaveNoExpression) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"URL<>''", "Index based on unknown field \"<>\"."},
      {"-NG", "Index based on unknown field \"-\"."},
      {"nosuch = 1", "Index based on unknown field \"nosuch\"."},
      {"NAME + URL", "Index result for \"NAME + URL\" too long, >100 characters (304)."},
      {"URL", "Index result for \"URL\" too long, >100 characters (254)."},
      {"D > {01/02/2003}", "Index based on unknown field \"D\"."},
  };
  TDbfParser p(*file_);
  const int words = p.WordList.Count();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      p.PrepareExpression(c.text);
      ADD_FAILURE() << "prepared";
    } catch (const EDbfError& e) {
      EXPECT_EQ(e.Message(), c.message);
    } catch (const EConvertError& e) {
      ADD_FAILURE() << e.Message();
    }
    EXPECT_EQ(p.ResultType(), etUnknown);
    EXPECT_TRUE(p.FieldVariables.empty());
    EXPECT_EQ(p.WordList.Count(), words);
  }
  // Other bad input throws other exception types: a number with an exponent or starting with "."
  // gives EConvertError, and comparing text with a number gives EParserException. None of these
  // leaves words behind.
  EXPECT_THROW(p.PrepareExpression("NG = 1e5"), EConvertError);
  EXPECT_THROW(p.PrepareExpression("NAME = .T."), EConvertError);  // "." starts a number
  EXPECT_THROW(p.PrepareExpression("NAME = 1"), EParserException);
  EXPECT_EQ(p.WordList.Count(), words);
  // A successful prepare adds one word per field it uses. Preparing again first drops the previous
  // expression's words, so the count ends at words + 2 rather than words + 3.
  p.PrepareExpression("NAME = 'a'");
  EXPECT_EQ(p.WordList.Count(), words + 1);
  p.PrepareExpression("NG = 1 AND NP = 2");
  EXPECT_EQ(p.WordList.Count(), words + 2);
}

TEST(DbfParserFields, EveryFieldKindBindsWithItsResultType) {
  TempDir dir;
  {
    // The table is created inside its own block, so the writing handle is released before the file
    // is opened again read-only.
    auto f = test::createTable(dir.file("t.dbf"),
                               {{"C", 'C', 10, 0},
                                {"SMALL", 'N', 4, 0},
                                {"BIG", 'N', 12, 0},
                                {"NUM", 'N', 8, 2},
                                {"FLAG", 'L', 1, 0},
                                {"DAY", 'D', 8, 0},
                                {"INT", 'I', 4, 0},
                                {"AUTO", '+', 4, 0},
                                {"DBL", 'O', 8, 0},
                                {"STAMP", '@', 8, 0},
                                {"MEMO", 'M', 10, 0}},
                               lvDBase7);
  }
  TDbfFile f(dir.file("t.dbf"));
  f.SetAccessMode(amReadOnly);
  // With UseFloatFields off, the cases expect numeric fields without decimals to come back as
  // integer types: N(4) as etInteger and N(12) as etLargeInt, while N(8,2) stays etFloat.
  f.UseFloatFields = false;
  f.OpenTable();
  std::vector<uint8_t> r(static_cast<size_t>(f.GetRecordSize()));
  f.InitRecord(r.data());
  std::string c = "abc";
  int16_t small = -12;
  int64_t big = 12345678901LL;
  double num = 2.5, dbl = -0.25;
  bool flag = true;
  // Date values here are day counts. The expected text shows 45000 as 20230315 and 45000.5 as noon
  // that day, while a blank date reads as day zero, 18991230.
  TDateTime day = 45000, stamp = 45000.5;
  int32_t i = -7, autoinc = 3;
  f.WriteFieldValue(f.FieldIndex("C"), ftString, r.data(), &c);
  f.WriteFieldValue(f.FieldIndex("SMALL"), ftSmallint, r.data(), &small);
  f.WriteFieldValue(f.FieldIndex("BIG"), ftLargeint, r.data(), &big);
  f.WriteFieldValue(f.FieldIndex("NUM"), ftFloat, r.data(), &num);
  f.WriteFieldValue(f.FieldIndex("FLAG"), ftBoolean, r.data(), &flag);
  f.WriteFieldValue(f.FieldIndex("DAY"), ftDate, r.data(), &day);
  f.WriteFieldValue(f.FieldIndex("INT"), ftInteger, r.data(), &i);
  f.WriteFieldValue(f.FieldIndex("AUTO"), ftAutoInc, r.data(), &autoinc);
  f.WriteFieldValue(f.FieldIndex("DBL"), ftFloat, r.data(), &dbl);
  f.WriteFieldValue(f.FieldIndex("STAMP"), ftDateTime, r.data(), &stamp);
  // A second record left as InitRecord made it gives each expression's blank value.
  std::vector<uint8_t> blank(r.size());
  f.InitRecord(blank.data());

  struct Case {
    const char* text;
    TExprResultType type;
    const char* value;
    const char* blankValue;
  } cases[] = {
      {"C", etString, "abc       ", "          "},
      {"SMALL", etInteger, "-12", "0"},
      {"BIG", etLargeInt, "12345678901", "0"},
      {"NUM", etFloat, "2.5", "0"},
      {"FLAG", etBoolean, "T", "F"},
      {"DAY", etDateTime, "20230315", "18991230"},
      {"INT", etInteger, "-7", "0"},
      {"AUTO", etInteger, "3", "0"},
      {"DBL", etFloat, "-0.25", "0"},
      {"STAMP", etDateTime, "20230315 12:00:00", "18991230"},
      {"STR(INT, 5)", etString, "-0007", "00000"},
      {"STR(SMALL)", etString, "-12", "0"},
      {"BIG + INT", etLargeInt, "12345678894", "0"},
      {"DTOS(DAY) + DTOS(STAMP)", etString, "2023031520230315", "1899123018991230"},
      {"NOT FLAG", etBoolean, "F", "T"},
      {"NUM + SMALL", etFloat, "-9.5", "0"},
  };
  // Worked results: STR(INT, 5) pads -7 with zeros to "-0007", BIG + INT is 12345678901 - 7 and
  // stays etLargeInt, and NUM + SMALL is 2.5 - 12 = -9.5 as etFloat.
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.text);
    TDbfParser p(f);
    p.PrepareExpression(cs.text);
    EXPECT_EQ(p.ResultType(), cs.type);
    EXPECT_EQ(p.ResultAsText(p.EvaluateRecord(r.data())), cs.value);
    EXPECT_EQ(p.ResultAsText(p.EvaluateRecord(blank.data())), cs.blankValue);
  }
  // Memo fields cannot be bound, and the message names the field.
  TDbfParser p(f);
  try {
    p.PrepareExpression("MEMO");
    ADD_FAILURE();
  } catch (const EDbfError& e) {
    EXPECT_EQ(e.Message(), "Field \"MEMO\" is an invalid field type to base index on.");
  }
}

TEST(DbfParserFields, FieldNamedLikeAFunctionStaysUsableAlone) {
  TempDir dir;
  auto f = test::createTable(dir.file("t.dbf"), {{"UPPER", 'C', 10, 0}, {"NAME", 'C', 10, 0}});
  std::vector<uint8_t> r(static_cast<size_t>(f->GetRecordSize()));
  f->InitRecord(r.data());
  // Byte 1 is the first character of the UPPER field, as the expected "q" plus 9 spaces shows.
  r[1] = 'q';
  TDbfParser p(*f);
  const int words = p.WordList.Count();
  // Without a following "(", UPPER binds the field. With one, it is the function applied to NAME,
  // and an all-blank NAME equals ''.
  p.PrepareExpression("UPPER");
  EXPECT_EQ(p.ResultAsText(p.EvaluateRecord(r.data())), "q         ");
  p.PrepareExpression("UPPER(NAME) = ''");
  EXPECT_EQ(p.ResultAsText(p.EvaluateRecord(r.data())), "T");
  // DropExpression removes the field words the last prepare added.
  p.DropExpression();
  EXPECT_EQ(p.WordList.Count(), words);
}

}  // namespace
}  // namespace tav
