// The data file: opening real files, the field list, field encodings, the
// record operations and packing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "dbf/dbf_messages.h"
#include "dbf/record_cursor.h"
#include "platform/db/db_datetime.h"
#include "table/dbf_file.h"
#include "tests/dbf/dbf_test_util.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

using test::createTable;
using test::FieldSpec;
using test::openTable;
using test::TempDir;

// Joins the build-supplied fixture directory and a bare file name with a forward slash. The name
// is not checked here, so a fixture absent from the directory only shows up when a test tries to
// open it.
std::string fixture(const std::string& name) { return std::string(TAV_FIXTURES_DIR) + "/" + name; }

// Every fixture either opens with the schema and record count of its summary
// or fails with the engine's message.
struct FixtureCase {
  // Must end in a four-character extension such as ".dbf", because the summary file's name is made
  // by cutting the last four characters and appending "_summary.txt".
  const char* file;
  // When set, it is matched as a prefix of the thrown message, so a case may list only the fixed
  // start of a message that goes on with details.
  const char* error;  // nullptr: opens
};

TEST(DbfFixtures, OpenWithTheirSummaryOrFailWithTheEngineMessage) {
  // Fixtures with a null error must open and, if they have a summary, match it. The rest must
  // throw a message that starts with the listed text.
  const FixtureCase cases[] = {
      {"dbase_03.dbf", nullptr},
      {"dbase_83.dbf", nullptr},
      {"dbase_8b.dbf", nullptr},
      {"dbase_8c.dbf", nullptr},
      {"dbase_f5.dbf", nullptr},
      {"dbase_30.dbf", nullptr},
      {"cp1251.dbf", nullptr},
      {"dbase_03_cyrillic.dbf", nullptr},
      {"mazovia.dbf", nullptr},
      {"people.dbf", nullptr},
      {"invalid_value.dbf", nullptr},
      {"memotest.dbf", nullptr},
      {"no_memofile.dbf", nullptr},
      {"dbase_83_missing_memo.dbf", nullptr},
      {"dbase_02.dbf", STRING_INVALID_DBF_FILE},
      {"dbase_31.dbf", STRING_INVALID_DBF_FILE},
      {"dbase_32.dbf", STRING_INVALID_DBF_FILE},
      {"polygon.dbf", "Invalid field count: 0 (must be between 1 and 4095)."},
  };
  for (const auto& c : cases) {
    // Every expectation failing inside the loop then names the fixture it came from.
    SCOPED_TRACE(c.file);
    TDbfFile f(fixture(c.file));
    // Read-only opening, so the shared fixture files are never rewritten by a passing or failing
    // run.
    f.SetAccessMode(amReadOnly);
    if (c.error) {
      try {
        // If this returns instead of throwing, the next line records the failure. The loop then
        // goes on to the next case.
        f.OpenTable();
        ADD_FAILURE() << "opened";
      } catch (const EDbfError& e) {
        // rfind with position 0 returns 0 only when the message begins with c.error. Any other
        // result, including npos, fails and prints the whole message.
        EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
      } catch (const Exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
      }
      // Error cases have no schema to compare, so the summary check below is skipped for them.
      continue;
    }
    ASSERT_NO_THROW(f.OpenTable());
    std::string base = c.file;
    // Strips the extension: "dbase_03.dbf" becomes "dbase_03", giving "dbase_03_summary.txt".
    base = base.substr(0, base.size() - 4);
    const std::string summaryPath = fixture(base + "_summary.txt");
    // A fixture without a summary is only required to open.
    if (!std::filesystem::exists(summaryPath)) continue;
    const test::Summary s = test::readSummary(summaryPath);
    // readSummary leaves records at -1 when no "Records:" line is found. A summary lacking that
    // line therefore fails here rather than passing silently.
    EXPECT_EQ(f.PageCount(), s.records);
    // ASSERT rather than EXPECT, so the loop below never indexes s.fields past its end when the
    // counts differ.
    ASSERT_EQ(f.FieldList.Count(), static_cast<int>(s.fields.size()));
    for (int i = 0; i < f.FieldList.Count(); ++i) {
      const auto& def = f.FieldList[i];
      const auto& want = s.fields[static_cast<size_t>(i)];
      // Summaries may spell names in any case. The engine's names are compared against the ASCII
      // upper-cased form.
      EXPECT_EQ(def.FieldName, upperCaseAscii(want.name));
      // The summary's type column is reduced to its first character by readSummary, so only the
      // single-letter type is compared.
      EXPECT_EQ(def.NativeFieldType(), want.letter) << def.FieldName;
      EXPECT_EQ(def.Size(), want.size) << def.FieldName;
      EXPECT_EQ(def.Precision(), want.decimals) << def.FieldName;
    }
  }
}

// Tables the engine reads but must not change: FoxPro files, and dBase
// tables whose memo file is missing (a pack would orphan their memos).
TEST(DbfFixtures, ReadOnlyKinds) {
  TempDir dir;
  // Copied into a temporary directory because these openings ask for write access, which must not
  // touch the fixture itself.
  std::filesystem::copy_file(fixture("dbase_30.dbf"), dir.file("fox.dbf"));
  TDbfFile fox(dir.file("fox.dbf"));
  fox.SetAccessMode(amSharedOpen);
  try {
    // A shared opening of the level the SelectedValues test shows as Visual FoxPro must be refused
    // with the read-only message.
    fox.OpenTable();
    ADD_FAILURE();
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), STRING_FOXPRO_READ_ONLY);
  }
  std::filesystem::copy_file(fixture("dbase_83_missing_memo.dbf"), dir.file("nomemo.dbf"));
  // The file's bytes are captured before opening, so the size check at the end can prove nothing
  // was appended or rewritten.
  const auto before = test::readAll(dir.file("nomemo.dbf"));
  auto f = openTable(dir.file("nomemo.dbf"), amExclusiveOpen);
  // The flag must be set by OpenTable itself; the pack below depends on it to refuse.
  EXPECT_TRUE(f->MemoMissing);
  // Even an exclusive opening must not pack this table; the generic Exception type is enough for
  // this check.
  EXPECT_THROW(f->PackFile(), Exception);
  f->CloseTable();
  // A successful pack leaves the previous file as "<name>.obf", as the DbfPack test checks. Its
  // absence shows the pack stopped before moving anything aside.
  EXPECT_FALSE(std::filesystem::exists(dir.file("nomemo.obf")));
  EXPECT_EQ(test::readAll(dir.file("nomemo.dbf")).size(), before.size());
}

// Reads a field by name as text. The boolean result is dropped, so a field with no value and an
// empty string both come back as "".
std::string readString(const TDbfFile& f, const std::string& field, const uint8_t* rec) {
  std::string v;
  f.ReadFieldValue(f.FieldIndex(field), ftString, &v, rec);
  return v;
}

TEST(DbfFixtures, SelectedValues) {
  {
    auto f = openTable(fixture("dbase_03.dbf"), amReadOnly);
    // The buffer is sized to the table's record length. ReadRecord returns the count of bytes it
    // read, so equality below means a whole record arrived.
    std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
    // Records are numbered from 1 in every test here.
    ASSERT_EQ(f->ReadRecord(1, rec.data()), f->GetRecordSize());
    EXPECT_EQ(readString(*f, "Point_ID", rec.data()), "0507121");
  }
  {
    // dBase III with memo: record 1 of the summary's yml.
    auto f = openTable(fixture("dbase_83.dbf"), amReadOnly);
    std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
    ASSERT_EQ(f->ReadRecord(1, rec.data()), f->GetRecordSize());
    double id = 0;
    // Read with the field's own type into a double. The test relies on that type being a
    // double-valued one for this fixture.
    ASSERT_TRUE(f->ReadFieldValue(0, f->FieldList[0].FieldType(), &id, rec.data()));
    EXPECT_EQ(id, 87);
    EXPECT_EQ(readString(*f, "CODE", rec.data()), "1");
    EXPECT_EQ(readString(*f, "NAME", rec.data()), "Assorted Petits Fours");
    bool active = false;
    // ftBoolean reads into a bool, unlike the numeric reads above.
    ASSERT_TRUE(f->ReadFieldValue(f->FieldIndex("ACTIVE"), ftBoolean, &active, rec.data()));
    EXPECT_TRUE(active);
  }
  {
    // Real dBase IV stores "Y" in record 1's logical: every reader says true.
    auto f = openTable(fixture("dbase_8b.dbf"), amReadOnly);
    std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
    ASSERT_EQ(f->ReadRecord(1, rec.data()), f->GetRecordSize());
    bool logical = false;
    ASSERT_TRUE(f->ReadFieldValue(f->FieldIndex("LOGICAL"), ftBoolean, &logical, rec.data()));
    EXPECT_TRUE(logical);
  }
  {
    // Level 7 with an autoincrement field: the counter inside its descriptor.
    auto f = openTable(fixture("dbase_8c.dbf"), amReadOnly);
    EXPECT_EQ(f->Level, lvDBase7);
    EXPECT_TRUE(f->HasAutoInc);
    // The stored counter is 11 while record 10 holds id 10. It is the next value to hand out, as
    // the AutoInc test below also shows with 3 appends leaving 4.
    EXPECT_EQ(f->FieldList[0].AutoIncValue, 11);
    std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
    // The return is not checked here; the id read below fails the test if the record did not
    // arrive.
    f->ReadRecord(10, rec.data());
    int32_t id = 0;
    ASSERT_TRUE(f->ReadFieldValue(0, ftAutoInc, &id, rec.data()));
    EXPECT_EQ(id, 10);
  }
  {
    // Visual FoxPro: 32-byte descriptors and the block after the terminator.
    auto f = openTable(fixture("dbase_30.dbf"), amReadOnly);
    EXPECT_EQ(f->Level, lvVisualFoxPro);
    std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
    f->ReadRecord(1, rec.data());
    EXPECT_EQ(readString(*f, "ACCESSNO", rec.data()), "1999.1");
  }
}

// Each codec is chosen from the letter, size and level and reads its bytes;
// the codecs the engine writes give back what they were given.
TEST(DbfFieldCodecs, ChosenOnceAndReadTheirBytes) {
  using C = TFieldCodec;
  // One field per case, decoded from raw bytes placed right after a one-byte record prefix.
  struct Case {
    TDbfLevel level;
    char letter;
    int size;
    std::vector<uint8_t> bytes;
    TFieldType type;
    C codec;
    // nullopt means ReadFieldValue must return false. A value means it must return true and
    // produce this number.
    std::optional<double> value;  // nullopt: no value
  };
  // The first two rows show the same letter and codec read as ftInteger and as ftFloat. The fourth
  // shows 'I' taking a different codec at FoxPro level than at dBase IV.
  const Case cases[] = {
      {lvDBase4, 'I', 4, {0x80, 0, 0, 42}, ftInteger, C::BigEndianInt, 42},
      {lvDBase4, 'I', 4, {0x7F, 0xFF, 0xFF, 0xFE}, ftFloat, C::BigEndianInt, -2},
      {lvDBase4, 'I', 4, {0, 0, 0, 0}, ftInteger, C::BigEndianInt, std::nullopt},
      {lvFoxPro, 'I', 4, {42, 0, 0, 0}, ftInteger, C::LittleEndianInt, 42},
      {lvFoxPro, 'M', 4, {7, 0, 0, 0}, ftMemo, C::FoxMemoBlock, 7},
      {lvFoxPro,
       'T',
       8,
       {0xAC, 0xD9, 0x24, 0, 0, 0x2E, 0x93, 0x02},
       ftDateTime,
       C::FoxDateTime,
       1.5},
      {lvDBase7, 'O', 8, {0xC0, 0x04, 0, 0, 0, 0, 0, 0}, ftFloat, C::OrderedDouble, 2.5},
      {lvFoxPro, 'B', 8, {0, 0, 0, 0, 0, 0, 0x04, 0x40}, ftFloat, C::FoxDouble, 2.5},
      {lvFoxPro, 'Y', 8, {0xA8, 0x61, 0, 0, 0, 0, 0, 0}, ftFloat, C::FoxCurrency, 2.5},
      {lvDBase4, 'N', 5, {' ', ' ', '2', '.', '5'}, ftFloat, C::Text, 2.5},
      {lvVisualFoxPro, '0', 1, {0xFF}, ftInteger, C::Bytes, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.letter) + " of " + std::to_string(c.size));
    // Constructed with an empty path and never opened, so codec choice and decoding are exercised
    // without any file on disk.
    TDbfFile table("");
    // Both the table's and the field list's level are set, since the codec depends on the level
    // and the two are held separately.
    table.Level = c.level;
    table.FieldList.Level = c.level;
    // Only 'N' gets one decimal, so "  2.5" is read as a decimal number. Every other letter is
    // created with zero decimals.
    table.FieldList.AddFieldDef("F", c.letter, c.size, c.letter == 'N' ? 1 : 0);
    // Byte 0 of a record is the deletion flag (tests below set it to '*'), so the only field
    // starts at offset 1.
    table.FieldList[0].Offset = 1;
    EXPECT_EQ(table.FieldList[0].Codec(), c.codec);
    // The blank first byte stands for the deletion flag that precedes the field bytes appended
    // next.
    std::vector<uint8_t> record = {' '};
    record.insert(record.end(), c.bytes.begin(), c.bytes.end());
    double got = 0;
    int32_t whole = 0;
    // Float and date-time reads fill a double; every other type here fills an int32, so the
    // destination must match that width.
    const bool asDouble = c.type == ftFloat || c.type == ftDateTime;
    const bool has = table.ReadFieldValue(0, c.type, asDouble ? static_cast<void*>(&got) : &whole,
                                          record.data());
    ASSERT_EQ(has, c.value.has_value());
    if (has) {
      // The int32 result is widened to double so both paths share one comparison.
      EXPECT_DOUBLE_EQ(asDouble ? got : whole, *c.value);
    }
  }

  // Written and read back: integers, ordered doubles (negative ones too) and
  // time stamps; "no value" is zero bytes for them.
  TDbfFile table("");
  // Level 7, because '@' is refused at levels 3 and 4, as the structure test shows.
  table.Level = table.FieldList.Level = lvDBase7;
  for (auto [letter, size] : {std::pair{'I', 4}, {'O', 8}, {'@', 8}})
    table.FieldList.AddFieldDef(std::string(1, letter), letter, size, 0);
  // Offsets 1, 5 and 13 follow from the sizes 4, 8 and 8 after the flag byte. The last field ends
  // at 13 + 8 = 21, the buffer length below.
  table.FieldList[0].Offset = 1;
  table.FieldList[1].Offset = 5;
  table.FieldList[2].Offset = 13;
  std::vector<uint8_t> record(21, ' ');
  const int32_t i = -123456;
  const double o = -1.25, at = 45000.5;
  table.WriteFieldValue(0, ftInteger, record.data(), &i);
  table.WriteFieldValue(1, ftFloat, record.data(), &o);
  table.WriteFieldValue(2, ftDateTime, record.data(), &at);
  int32_t i2 = 0;
  double o2 = 0, at2 = 0;
  ASSERT_TRUE(table.ReadFieldValue(0, ftInteger, &i2, record.data()));
  ASSERT_TRUE(table.ReadFieldValue(1, ftFloat, &o2, record.data()));
  ASSERT_TRUE(table.ReadFieldValue(2, ftDateTime, &at2, record.data()));
  EXPECT_EQ(i2, i);
  EXPECT_EQ(o2, o);
  EXPECT_DOUBLE_EQ(at2, at);
  // Writing a null source clears the field. For the ordered double that means all eight bytes,
  // positions 5 to 12, become zero.
  table.WriteFieldValue(1, ftFloat, record.data(), nullptr);
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + 5, record.begin() + 13),
            std::vector<uint8_t>(8, 0));
  // Those zero bytes then read as no value, so null writes and reads round-trip.
  EXPECT_FALSE(table.ReadFieldValue(1, ftFloat, &o2, record.data()));
}

// The rows show: 'N' without decimals maps to a float when UseFloatFields is set, and otherwise to
// an integer type chosen by width (9 gives Integer, 10 and 12 Largeint, 4 Smallint either way).
// Sizes are clamped (C 300 to 254; N 30,25 to 20,18), and fixed-width letters override the given
// size.
TEST(DbfFieldDefs, TypeDerivation) {
  struct Case {
    char letter;
    int size, decimals;
    bool useFloat;
    TFieldType type;
    int wantSize, wantDecimals;
  };
  const Case cases[] = {
      {'N', 10, 0, true, ftFloat, 10, 0},    {'N', 10, 0, false, ftLargeint, 10, 0},
      {'N', 9, 0, false, ftInteger, 9, 0},   {'N', 4, 0, true, ftSmallint, 4, 0},
      {'N', 4, 0, false, ftSmallint, 4, 0},  {'N', 12, 0, false, ftLargeint, 12, 0},
      {'N', 8, 2, false, ftFloat, 8, 2},     {'N', 30, 25, true, ftFloat, 20, 18},
      {'C', 300, 3, true, ftString, 254, 0}, {'L', 5, 0, true, ftBoolean, 1, 0},
      {'D', 3, 0, true, ftDate, 8, 0},       {'M', 4, 0, true, ftMemo, 10, 0},
      {'I', 9, 0, true, ftInteger, 4, 0},    {'+', 1, 0, true, ftAutoInc, 4, 0},
      {'O', 1, 0, true, ftFloat, 8, 0},      {'@', 1, 0, true, ftDateTime, 8, 0},
      {'T', 14, 0, true, ftDateTime, 14, 0}, {'X', 5, 0, true, ftUnknown, 5, 0},
      {'n', 5, 1, true, ftFloat, 5, 1},
  };
  for (const auto& c : cases) {
    TDbfFieldDefs defs;
    // Only affects 'N' fields without decimals, per the case table.
    defs.UseFloatFields = c.useFloat;
    // A fresh field list each iteration, so reusing the name "F" never clashes.
    const TDbfFieldDef& d = defs.AddFieldDef("F", c.letter, c.size, c.decimals);
    SCOPED_TRACE(std::string(1, c.letter) + std::to_string(c.size));
    EXPECT_EQ(d.FieldType(), c.type);
    EXPECT_EQ(d.Size(), c.wantSize);
    EXPECT_EQ(d.Precision(), c.wantDecimals);
  }
}

// A one-field table for encoding cases.
class FieldCodec : public ::testing::Test {
 protected:
  // Each call creates its own file t0.dbf, t1.dbf and so on, so cases in one test never reopen or
  // overwrite one another's table.
  std::unique_ptr<TDbfFile> table(char letter, int size, int decimals, TDbfLevel level = lvDBase4) {
    return createTable(dir.file("t" + std::to_string(n++) + ".dbf"),
                       {{"F", letter, size, decimals}}, level);
  }
  std::string field(const TDbfFile& f, const std::vector<uint8_t>& rec) {
    // Returns the raw stored bytes of the only field, which starts after the flag byte and spans
    // its full declared size.
    return std::string(reinterpret_cast<const char*>(rec.data()) + 1, f.FieldList[0].Size());
  }
  TempDir dir;
  int n = 0;
};

TEST_F(FieldCodec, NumbersAsText) {
  struct Case {
    int size, decimals;
    TFieldType type;
    double value;
    const char* stored;
  };
  // The rows show right alignment with fixed decimals, zero padding after a minus sign ("-0012"),
  // and fewer decimals when the integer part needs room (123.456 in 5,2 gives "123.5"). An integer
  // too wide keeps its low digits (1234 in 3 gives "234"), while a float that cannot fit, or -5 in
  // one byte, becomes all blanks.
  const Case cases[] = {
      {8, 2, ftFloat, 12.5, "   12.50"},  {10, 2, ftFloat, 42, "     42.00"},
      {10, 0, ftFloat, 42, "        42"}, {5, 0, ftInteger, -12, "-0012"},
      {3, 0, ftInteger, 1234, "234"},     {6, 2, ftFloat, -1.005, " -1.00"},
      {5, 2, ftFloat, 123.456, "123.5"},  {4, 0, ftFloat, 123456, "    "},
      {1, 0, ftInteger, -5, " "},         {10, 0, ftLargeint, 9876543210.0, "9876543210"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    auto f = table('N', c.size, c.decimals);
    std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
    // Initialises the whole record first, so bytes outside the field are defined before the write.
    f->InitRecord(rec.data());
    // WriteFieldValue takes a pointer to a value of the stated type, so each branch passes a
    // variable of exactly that width.
    if (c.type == ftInteger) {
      const int32_t v = static_cast<int32_t>(c.value);
      f->WriteFieldValue(0, ftInteger, rec.data(), &v);
    } else if (c.type == ftLargeint) {
      const int64_t v = static_cast<int64_t>(c.value);
      f->WriteFieldValue(0, ftLargeint, rec.data(), &v);
    } else {
      f->WriteFieldValue(0, ftFloat, rec.data(), &c.value);
    }
    EXPECT_EQ(field(*f, rec), c.stored);
  }
}

TEST_F(FieldCodec, ReadingText) {
  struct Case {
    char letter;
    int size;
    TFieldType type;
    const char* stored;
    bool hasValue;
    double number;  // for numeric and boolean reads
  };
  // The rows show that blanks give no value, while text with stray characters (" 1.2x ", "  abc")
  // still reports a value, read as 0.
  const Case cases[] = {
      {'N', 6, ftFloat, "  12.5", true, 12.5},
      {'N', 6, ftFloat, "      ", false, 0},
      {'N', 6, ftFloat, " 1.2x ", true, 0},
      {'N', 5, ftInteger, "-0012", true, -12},
      {'N', 5, ftInteger, "  abc", true, 0},
      // Logicals as every writer stores them: "?" is unknown, like a blank.
      {'L', 1, ftBoolean, "t", true, 1},
      {'L', 1, ftBoolean, "Y", true, 1},
      {'L', 1, ftBoolean, "y", true, 1},
      {'L', 1, ftBoolean, "N", true, 0},
      {'L', 1, ftBoolean, "f", true, 0},
      {'L', 1, ftBoolean, "?", false, 0},
      {'L', 1, ftBoolean, " ", false, 0},
      {'N', 12, ftLargeint, " 99999999999", true, 99999999999.0},
      // Plain decimals take a short way; everything else the general parser:
      // both must give the correctly rounded value.
      {'N', 8, ftFloat, "  -0.25 ", true, -0.25},
      {'N', 6, ftFloat, "    .5", true, 0.5},
      {'N', 4, ftFloat, "  1.", true, 1},
      {'N', 5, ftFloat, "  0.1", true, 0.1},
      {'N', 16, ftFloat, "123456789012.345", true, 123456789012.345},
      {'N', 18, ftFloat, "1234567890.1234567", true, 1234567890.1234567},
      {'N', 6, ftFloat, "   1e3", true, 1000},
      {'N', 4, ftFloat, "1.2.", true, 0},
      {'N', 4, ftFloat, "  - ", true, 0},
      // Asterisks: shapelib's (GDAL's) null number, dBase's overflow mark.
      {'N', 6, ftFloat, "******", false, 0},
      {'N', 5, ftInteger, "*****", false, 0},
      {'F', 6, ftFloat, "  **.*", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    auto f = table(c.letter, c.size, 0);
    // The record is blank-filled so any field bytes not covered by the stored text read as
    // padding.
    std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()), ' ');
    // Each stored string is exactly the field's size, so the copy fills the field without
    // overrunning the record.
    std::memcpy(rec.data() + 1, c.stored, std::strlen(c.stored));
    double got = 0;
    bool has = false;
    // Letters other than the numeric read types fall to the default branch, which reads a logical.
    switch (c.type) {
      case ftFloat:
        has = f->ReadFieldValue(0, ftFloat, &got, rec.data());
        break;
      case ftInteger: {
        int32_t v = 0;
        has = f->ReadFieldValue(0, ftInteger, &v, rec.data());
        got = v;
        break;
      }
      case ftLargeint: {
        int64_t v = 0;
        has = f->ReadFieldValue(0, ftLargeint, &v, rec.data());
        got = static_cast<double>(v);
        break;
      }
      default: {
        bool v = false;
        has = f->ReadFieldValue(0, ftBoolean, &v, rec.data());
        got = v;
        break;
      }
    }
    EXPECT_EQ(has, c.hasValue);
    if (has) {
      // Exact equality: the decimal reads must give the correctly rounded double, not a value
      // within a tolerance.
      EXPECT_EQ(got, c.number);
    }
  }
  // Only trailing blanks leave a string.
  auto f = table('C', 10, 0);
  std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()), ' ');
  // Two leading blanks and six trailing. Only the trailing ones may be dropped.
  std::memcpy(rec.data() + 1, "  ab      ", 10);
  std::string s;
  ASSERT_TRUE(f->ReadFieldValue(0, ftString, &s, rec.data()));
  EXPECT_EQ(s, "  ab");
  // Long padding, blanks and zero bytes mixed (other writers pad with
  // zeros), is skipped in words: the text must end exactly where it ends.
  auto wide = table('C', 40, 0);
  // The rows cover trailing blanks after inner blanks, a character in the last byte, zero bytes
  // before blanks, and blanks before zero bytes. An all-blank field must report no value.
  const std::pair<std::string, std::string> padded[] = {
      {std::string("a   b") + std::string(35, ' '), "a   b"},
      {std::string(39, ' ') + "z", std::string(39, ' ') + "z"},
      {std::string("xy") + std::string(6, '\0') + std::string(32, ' '), "xy"},
      {std::string("abcdefgh") + std::string(3, ' ') + std::string(29, '\0'), "abcdefgh"},
      {std::string(40, ' '), ""},
  };
  for (const auto& [stored, text] : padded) {
    std::vector<uint8_t> image(static_cast<size_t>(wide->GetRecordSize()), ' ');
    std::memcpy(image.data() + 1, stored.data(), 40);
    // A sentinel; when no value is expected its content is not checked, so the read need not touch
    // it.
    std::string got = "unset";
    EXPECT_EQ(wide->ReadFieldValue(0, ftString, &got, image.data()), !text.empty()) << text;
    if (!text.empty()) {
      EXPECT_EQ(got, text);
    }
  }
}

TEST_F(FieldCodec, NoValueFormsAndBinaryEncodings) {
  auto n = table('N', 8, 2);
  std::vector<uint8_t> rec(static_cast<size_t>(n->GetRecordSize()));
  // A null source on a text number writes blanks across its whole width, as checked next.
  n->WriteFieldValue(0, ftFloat, rec.data(), nullptr);
  EXPECT_EQ(field(*n, rec), "        ");
  // The destination is null because only the presence result matters here.
  EXPECT_FALSE(n->ReadFieldValue(0, ftFloat, nullptr, rec.data()));

  auto i = table('I', 4, 0, lvDBase7);
  std::vector<uint8_t> ri(static_cast<size_t>(i->GetRecordSize()));
  // A freshly initialised record must leave the binary integer in its no-value state.
  i->InitRecord(ri.data());
  EXPECT_FALSE(i->ReadFieldValue(0, ftInteger, nullptr, ri.data()));
  const int32_t one = 1, minus = -7;
  i->WriteFieldValue(0, ftInteger, ri.data(), &one);
  // The stored form of 1 is checked byte for byte; the -7 below is checked only by reading it
  // back.
  EXPECT_EQ(std::vector<uint8_t>(ri.begin() + 1, ri.end()), (std::vector<uint8_t>{0x80, 0, 0, 1}));
  i->WriteFieldValue(0, ftInteger, ri.data(), &minus);
  int32_t back = 0;
  ASSERT_TRUE(i->ReadFieldValue(0, ftInteger, &back, ri.data()));
  EXPECT_EQ(back, -7);

  // Doubles keep their order as bytes: negative below positive.
  auto o = table('O', 8, 0, lvDBase7);
  std::vector<uint8_t> ra(static_cast<size_t>(o->GetRecordSize())), rb(ra.size());
  // -0.0 and 0.0 compare equal with EXPECT_EQ, so the sign of zero is not checked by this loop.
  for (double v : {-2.5, -0.0, 0.0, 3.25, 1e300}) {
    o->WriteFieldValue(0, ftFloat, ra.data(), &v);
    double got = 99;
    ASSERT_TRUE(o->ReadFieldValue(0, ftFloat, &got, ra.data()));
    EXPECT_EQ(got, v);
  }
  const double lo = -1, hi = 1;
  o->WriteFieldValue(0, ftFloat, ra.data(), &lo);
  o->WriteFieldValue(0, ftFloat, rb.data(), &hi);
  // The bytes of -1 must compare below those of 1 under memcmp, which is what lets byte-wise
  // ordering follow numeric order.
  EXPECT_LT(std::memcmp(ra.data() + 1, rb.data() + 1, 8), 0);

  // Date-times through the time stamp in milliseconds.
  auto at = table('@', 8, 0, lvDBase7);
  std::vector<uint8_t> rt(static_cast<size_t>(at->GetRecordSize()));
  TDateTime when = 0;
  // tryEncodeDate reports failure through its result. The ASSERT stops the test before an unset
  // date is written.
  ASSERT_TRUE(tryEncodeDate(2026, 12, 12, when));
  // Adds half a day, so the time part is exercised, not just the date.
  when += 0.5;
  at->WriteFieldValue(0, ftDateTime, rt.data(), &when);
  TDateTime got = 0;
  ASSERT_TRUE(at->ReadFieldValue(0, ftDateTime, &got, rt.data()));
  // A small tolerance allows for the conversion to and from the stored millisecond stamp.
  EXPECT_NEAR(got, when, 1e-9);
}

// GDAL declares N(24,15) for every real column: the value spans all 24
// bytes, read and written, and the field list keeps the width.
TEST_F(FieldCodec, NumberFieldsWiderThanTwentyKeepTheirWidth) {
  const std::string path = dir.file("wide.dbf");
  // 32 header bytes, one 32-byte descriptor, a terminator, one 25-byte record and an end marker
  // make 91 bytes.
  std::vector<uint8_t> b(32 + 32 + 1 + 25 + 1, 0);
  b[0] = 0x03;
  b[4] = 1;    // one record
  b[8] = 65;   // header length
  // 25 is the flag byte plus the 24-byte field.
  b[10] = 25;  // record length
  std::memcpy(b.data() + 32, "WIDE", 4);
  b[32 + 11] = 'N';
  b[32 + 16] = 24;
  b[32 + 17] = 15;
  // The terminator sits at 64, so the header length of 65 covers it and the record starts right
  // after.
  b[64] = 0x0D;
  // The 25 bytes are the blank flag plus 24 field bytes: seven blanks and the 17-character number.
  std::memcpy(b.data() + 65, "        0.123456789012345", 25);
  // The end marker sits at 65 + 25 = 90, the last byte of the buffer.
  b[90] = 0x1A;
  test::writeAll(path, b);

  auto f = openTable(path, amExclusiveOpen);
  ASSERT_EQ(f->FieldList.Count(), 1);
  EXPECT_EQ(f->FieldList[0].Size(), 24);
  EXPECT_EQ(f->FieldList[0].Precision(), 15);
  std::vector<uint8_t> rec(25);
  ASSERT_EQ(f->ReadRecord(1, rec.data()), 25);
  double v = 0;
  ASSERT_TRUE(f->ReadFieldValue(0, ftFloat, &v, rec.data()));
  // Exact comparison: all 15 decimals must survive the read.
  EXPECT_EQ(v, 0.123456789012345);
  const double small = -0.5;
  f->WriteFieldValue(0, ftFloat, rec.data(), &small);
  // "-0.500000000000000" is 18 characters, padded on the left with six blanks to fill the full 24.
  EXPECT_EQ(field(*f, rec), "      -0.500000000000000");
}

TEST_F(FieldCodec, Dates) {
  struct Case {
    const char* stored;
    int y, m, d;  // 0: the zero date; -1: no value
  };
  // The rows show an impossible date (Feb 29 of 2023, month 13) reading as the zero date with a
  // value present. "2026xx12" reads as month 1, while all zeros or blanks give no value.
  const Case cases[] = {
      {"20261212", 2026, 12, 12}, {"20240229", 2024, 2, 29}, {"20230229", 0, 0, 0},
      {"2026xx12", 2026, 1, 12},  {"19991399", 0, 0, 0},     {"00000000", -1, 0, 0},
      {"        ", -1, 0, 0},
  };
  auto f = table('D', 8, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()), ' ');
    std::memcpy(rec.data() + 1, c.stored, 8);
    if (c.y < 0) {
      // A null destination, since only the absence of a value is checked.
      EXPECT_FALSE(f->ReadFieldValue(0, ftDate, nullptr, rec.data()));
      continue;
    }
    TDateTime got = -1;
    ASSERT_TRUE(f->ReadFieldValue(0, ftDate, &got, rec.data()));
    TDateTime want = 0;
    // For the zero date, want stays 0 and no write-back is checked, since the stored text was not
    // a valid date.
    if (c.y) {
      ASSERT_TRUE(tryEncodeDate(c.y, c.m, c.d, want));
    }
    EXPECT_EQ(got, want);
    if (c.y) {
      f->WriteFieldValue(0, ftDate, rec.data(), &want);
      // The "2026xx12" row reads as January, so writing it back yields "20260112" instead of the
      // stored text; every other row must round-trip unchanged.
      EXPECT_EQ(field(*f, rec), c.y == 2026 && c.m == 1 ? "20260112" : c.stored);
    }
  }
}

TEST(DbfStructure, WriteAndReadBack) {
  TempDir dir;
  for (TDbfLevel level : {lvDBase3, lvDBase4, lvDBase7}) {
    SCOPED_TRACE(level);
    const std::string path = dir.file("s" + std::to_string(level) + ".dbf");
    // The lowercase name "name" must come back upper-cased, as checked below.
    createTable(path, {{"name", 'C', 50, 0}, {"NG", 'N', 10, 0}, {"D", 'D', 8, 0}}, level);
    auto f = openTable(path);
    EXPECT_EQ(f->Level, level);
    ASSERT_EQ(f->FieldList.Count(), 3);
    EXPECT_EQ(f->FieldList[0].FieldName, "NAME");
    // Offset 51 is the flag byte plus the 50-byte NAME field.
    EXPECT_EQ(f->FieldList[1].Offset, 51);
    // 1 + 50 + 10 + 8 = 69 bytes per record.
    EXPECT_EQ(f->GetRecordSize(), 1 + 50 + 10 + 8);
    EXPECT_EQ(f->PageCount(), 0);
    const auto bytes = test::readAll(path);
    // Level 7 has a 68-byte header and 48-byte descriptors (68 + 144 + 1 = 213). Other levels use
    // 32 and 32 (32 + 96 + 1 = 129); the 1 is the terminator.
    const int header = level == lvDBase7 ? 68 + 3 * 48 + 1 : 32 + 3 * 32 + 1;
    // An empty table is the header plus a single end-marker byte.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(header + 1));
    EXPECT_EQ(bytes[static_cast<size_t>(header - 1)], 0x0D);
    EXPECT_EQ(bytes.back(), 0x1A);
  }
  // Levels 3 and 4 take only their own letters.
  try {
    // Created at the default dBase IV level, where '@' is refused with this exact message.
    createTable(dir.file("bad.dbf"), {{"N", 'C', 5, 0}, {"WHEN", '@', 8, 0}});
    ADD_FAILURE();
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Invalid field type '@' for field 'WHEN'.");
  }
}

TEST(DbfStructure, AutoIncCounterLivesInTheDescriptor) {
  TempDir dir;
  const std::string path = dir.file("a.dbf");
  {
    // The table is closed when f leaves this scope, so the reopening below reads what was written
    // to disk.
    auto f = createTable(path, {{"ID", '+', 4, 0}, {"NAME", 'C', 10, 0}}, lvDBase7);
    std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
    for (int i = 0; i < 3; ++i) {
      f->InitRecord(rec.data());
      f->AppendRecord(rec.data());
    }
  }
  auto f = openTable(path);
  // After three appends the stored counter is 4, the number the next append takes.
  EXPECT_EQ(f->FieldList[0].AutoIncValue, 4);
  std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
  f->InitRecord(rec.data());
  // AppendRecord returns the new record's number.
  EXPECT_EQ(f->AppendRecord(rec.data()), 4);
  int32_t id = 0;
  f->ReadRecord(4, rec.data());
  ASSERT_TRUE(f->ReadFieldValue(0, ftAutoInc, &id, rec.data()));
  EXPECT_EQ(id, 4);
  const auto bytes = test::readAll(path);
  // The first level-7 descriptor starts at byte 68, and its counter lies 42 bytes in. After the
  // fourth append it must read 5.
  EXPECT_EQ(getLE32(bytes.data() + 68 + 42), 5u);
}

TEST(DbfStructure, Level7FieldPropertiesBlock) {
  TempDir dir;
  const std::string path = dir.file("props.dbf");
  // Closed before reading the bytes, so the file on disk is complete.
  createTable(path, {{"A", 'C', 5, 0}, {"B", 'N', 5, 0}}, lvDBase7)->CloseTable();
  auto bytes = test::readAll(path);
  // 68 + 2 * 48 + 1 = 165, the first byte after the two descriptors and the terminator.
  const size_t p = 68 + 2 * 48 + 1;  // just past the terminator
  // Drops the end marker so the block can go right after the terminator.
  bytes.resize(p);
  std::vector<uint8_t> block(51, 0);
  putLE16(block.data(), 3);       // three entries
  putLE16(block.data() + 2, 16);  // starting 16 bytes into the block
  // Field 1 required; field 2 defaults to "   42"; the third entry overlaps
  // the data and names a field number out of range.
  putLE16(block.data() + 16 + 2, 1);
  block[16 + 4] = 1;
  putLE16(block.data() + 31 + 2, 2);
  block[31 + 4] = 4;
  putLE16(block.data() + 31 + 11, 46);
  putLE16(block.data() + 31 + 13, 5);
  std::memcpy(block.data() + 46, "   42", 5);
  bytes.insert(bytes.end(), block.begin(), block.end());
  // The header length is rewritten to cover the block (165 + 51 = 216). The block is therefore
  // read as part of the header, and records start after it.
  putLE16(bytes.data() + 8, static_cast<uint16_t>(bytes.size()));
  bytes.push_back(0x1A);
  test::writeAll(path, bytes);
  auto f = openTable(path);
  EXPECT_TRUE(f->FieldList[0].Required);
  EXPECT_FALSE(f->FieldList[1].Required);
  ASSERT_TRUE(f->FieldList[1].HasDefault);
  std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
  // InitRecord puts the default "   42" into field B, read back as 42 below.
  f->InitRecord(rec.data());
  double b = 0;
  ASSERT_TRUE(f->ReadFieldValue(1, ftFloat, &b, rec.data()));
  EXPECT_EQ(b, 42);
}

// Patches bytes of a fresh table to build malformed or unusual files.
std::string patchedTable(const TempDir& dir, const std::string& name,
                         const std::function<void(std::vector<uint8_t>&)>& patch) {
  const std::string path = dir.file(name);
  {
    auto f = createTable(
        path,
        {{"A", 'C', 4, 0}, {"B", 'C', 4, 0}, {"C", 'N', 5, 0}, {"D", 'C', 4, 0}, {"E", 'C', 4, 0}});
    std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
    f->InitRecord(rec.data());
    f->AppendRecord(rec.data());
  }
  auto bytes = test::readAll(path);
  patch(bytes);
  test::writeAll(path, bytes);
  return path;
}

TEST(DbfOpen, HeaderCornerCases) {
  TempDir dir;
  // A terminator after the third descriptor ends the list.
  auto three = openTable(patchedTable(dir, "t3.dbf", [](auto& b) { b[32 + 3 * 32] = 0x0D; }));
  EXPECT_EQ(three->FieldList.Count(), 3);

  // The record count comes from the file length and is written back (a
  // count above the records the file holds is a file cut short, refused).
  const std::string path = patchedTable(dir, "cnt.dbf", [](auto& b) { putLE32(b.data() + 4, 0); });
  // The exclusive opening and close rewrite the count derived from the file's length, as checked
  // next.
  openTable(path, amExclusiveOpen)->CloseTable();
  EXPECT_EQ(getLE32(test::readAll(path).data() + 4), 1u);

  // Zero lengths abandon the opening silently.
  TDbfFile zero(patchedTable(dir, "z.dbf", [](auto& b) { putLE16(b.data() + 10, 0); }));
  zero.SetAccessMode(amSharedOpen);
  // Unlike the malformed cases below, this must not throw; the result is visible only through
  // AbortOpen and Opened.
  zero.OpenTable();
  EXPECT_TRUE(zero.AbortOpen);
  EXPECT_FALSE(zero.Opened);
}

TEST(DbfOpen, MalformedFilesGiveTheEngineErrors) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> patch;
    const char* error;
  };
  // Each patch breaks one rule: the file shorter than a header, an unknown version byte, or a
  // header length past the file or below 32. Others break the descriptors: a bad type letter, an
  // empty name, a size of 200 beyond the record, a descriptor of 0xFF bytes, or a file cut inside
  // the first descriptor.
  const Case cases[] = {
      {"trunc", [](auto& b) { b.resize(20); }, STRING_INVALID_DBF_FILE},
      {"version", [](auto& b) { b[0] = 0x02; }, STRING_INVALID_DBF_FILE},
      {"beyond", [](auto& b) { putLE16(b.data() + 8, 0xF000); }, STRING_INVALID_DBF_FILE},
      {"short", [](auto& b) { putLE16(b.data() + 8, 20); }, STRING_INVALID_DBF_FILE},
      {"letter", [](auto& b) { b[32 + 11] = '?'; }, STRING_INVALID_DBF_FILE},
      {"noname", [](auto& b) { b[32] = 0; }, STRING_INVALID_DBF_FILE},
      {"outside", [](auto& b) { b[32 + 16] = 200; }, STRING_INVALID_DBF_FILE},
      {"garbage", [](auto& b) { std::fill(b.begin() + 32, b.begin() + 64, 0xFF); },
       STRING_INVALID_DBF_FILE},
      {"descr", [](auto& b) { b.resize(40); }, STRING_INVALID_DBF_FILE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDbfFile f(patchedTable(dir, std::string(c.name) + ".dbf", c.patch));
    f.SetAccessMode(amSharedOpen);
    try {
      f.OpenTable();
      ADD_FAILURE() << "opened";
    } catch (const EDbfError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
  // A path never created, to check the not-found error.
  TDbfFile missing(dir.file("none.dbf"));
  missing.SetAccessMode(amSharedOpen);
  try {
    missing.OpenTable();
    ADD_FAILURE();
  } catch (const Exception& e) {
    // The full message is compared, built from the same template and path.
    EXPECT_EQ(e.Message(), formatMessage(STRING_FILE_NOT_FOUND, dir.file("none.dbf").c_str()));
  }
}

TEST(DbfRecords, AppendWritesTheEndMarkerAfterTheLastRecord) {
  TempDir dir;
  const std::string path = dir.file("eof.dbf");
  // Created for shared use, which affects when the end marker is written.
  auto f = createTable(path, test::bookmarkFields(), lvDBase4, true);
  std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
  f->InitRecord(rec.data());
  const std::string name = "Example";
  f->WriteFieldValue(1, ftString, rec.data(), &name);
  EXPECT_EQ(f->AppendRecord(rec.data()), 1);
  auto bytes = test::readAll(path);
  const size_t header = getLE16(bytes.data() + 8);
  const size_t size = static_cast<size_t>(f->GetRecordSize());
  // Right after the append the file is header plus one record with no end marker, though the count
  // in the header already says 1.
  EXPECT_EQ(bytes.size(), header + size);
  EXPECT_EQ(getLE32(bytes.data() + 4), 1u);
  // Writing the header is what adds the trailing end marker here.
  f->WriteHeader();
  bytes = test::readAll(path);
  EXPECT_EQ(bytes.size(), header + size + 1);
  EXPECT_EQ(bytes.back(), 0x1A);
  f->CloseTable();
  // The marker an append wrote over is back once the table is closed, in
  // either kind of opening.
  for (TFileAccessMode mode : {amSharedOpen, amExclusiveOpen}) {
    f = test::openTable(path, mode);
    // n is the new record's number, so the file must hold exactly n records plus the marker after
    // closing.
    const int32_t n = f->AppendRecord(rec.data());
    f->CloseTable();
    bytes = test::readAll(path);
    EXPECT_EQ(bytes.size(), header + size * static_cast<size_t>(n) + 1) << mode;
    EXPECT_EQ(bytes.back(), 0x1A) << mode;
  }
}

// An exclusive opening reads ahead while it reads records in order. What it
// writes itself, and what a shared opening wrote while it was not
// exclusive, is what it reads next.
TEST(DbfRecords, ReadAheadFollowsEveryChange) {
  TempDir dir;
  const std::string path = dir.file("ahead.dbf");
  auto f = createTable(path, {{"F", 'C', 10, 0}});
  const int32_t size = f->GetRecordSize();
  // Appends one record holding the text and returns its number, so the check at 871 can test the
  // number too.
  auto put = [&](TDbfFile& t, const std::string& text) {
    std::vector<uint8_t> rec(static_cast<size_t>(size));
    t.InitRecord(rec.data());
    t.WriteFieldValue(0, ftString, rec.data(), &text);
    return t.AppendRecord(rec.data());
  };
  for (int i = 1; i <= 300; ++i) put(*f, "r" + std::to_string(i));
  auto read = [&](TDbfFile& t, int32_t n) {
    std::vector<uint8_t> rec(static_cast<size_t>(size), 0);
    // A short read means the record does not exist, so it is reported as "(none)" rather than
    // decoding a partial buffer.
    if (t.ReadRecord(n, rec.data()) < size) return std::string("(none)");
    return readString(t, "F", rec.data());
  };
  auto scan = [&](TDbfFile& t, int32_t from, int32_t to) {
    for (int32_t n = from; n <= to; ++n) EXPECT_EQ(read(t, n), "r" + std::to_string(n));
  };
  scan(*f, 1, 100);  // the rest of the table is now read ahead

  std::vector<uint8_t> rec(static_cast<size_t>(size));
  // LockRecord fills rec with the record's current bytes, which the field write then modifies.
  f->LockRecord(150, rec.data());
  const std::string changed = "changed";
  f->WriteFieldValue(0, ftString, rec.data(), &changed);
  f->UpdateRecord(150, rec.data());
  scan(*f, 101, 149);
  EXPECT_EQ(read(*f, 150), "changed");
  // An append through the same opening is numbered 301 and visible to the scan at once.
  EXPECT_EQ(put(*f, "r301"), 301);
  scan(*f, 151, 300);
  EXPECT_EQ(read(*f, 301), "r301");
  // Lowering the count must end reads at 200, even though the file still holds later records.
  f->SetPageCount(200);
  scan(*f, 180, 200);
  EXPECT_EQ(read(*f, 201), "(none)");
  // The count is also patched into the header bytes and written, so the reopening below sees 200
  // records.
  putLE32(f->GetHeader() + 4, 200);
  f->WriteHeader();
  f->CloseTable();

  // A shared opening that goes exclusive for a while and back.
  auto a = openTable(path);
  // Succeeds here because the earlier opening was closed; the next test shows it falls back while
  // another opening exists.
  a->EnterExclusive();
  ASSERT_FALSE(a->GetShared());
  scan(*a, 1, 50);
  a->LeaveExclusive();
  auto c = openTable(path);
  c->LockRecord(60, rec.data());
  c->WriteFieldValue(0, ftString, rec.data(), &changed);
  c->UpdateRecord(60, rec.data());
  scan(*a, 51, 59);
  EXPECT_EQ(read(*a, 60), "changed");
  // Closes c, so a's second EnterExclusive is not refused because of another opening.
  c.reset();
  a->EnterExclusive();
  ASSERT_FALSE(a->GetShared());
  scan(*a, 61, 70);
  // Record 60 must still show the other opening's change after a went exclusive again.
  EXPECT_EQ(read(*a, 60), "changed");
}

// A shared opening's scan reads many records in one transfer. What it serves
// from that transfer is as fresh as the transfer; whatever this opening
// writes or locks, a refresh and every step that is not the scan's next one
// go to the file again.
TEST(DbfRecords, SharedScanReadsAheadOnlyUntilSomethingCouldHaveChanged) {
  TempDir dir;
  const std::string path = dir.file("shared_ahead.dbf");
  auto f = createTable(path, {{"F", 'C', 10, 0}});
  const int32_t size = f->GetRecordSize();
  std::vector<uint8_t> rec(static_cast<size_t>(size));
  auto put = [&](TDbfFile& t, const std::string& text) {
    t.InitRecord(rec.data());
    t.WriteFieldValue(0, ftString, rec.data(), &text);
    return t.AppendRecord(rec.data());
  };
  for (int i = 1; i <= 300; ++i) put(*f, "r" + std::to_string(i));
  // Closed so both openings below are shared ones of the same file.
  f->CloseTable();
  // scan chooses ScanRecord, the read-ahead path, or ReadRecord, the direct read.
  auto text = [&](TDbfFile& t, int32_t n, bool scan) {
    std::vector<uint8_t> r(static_cast<size_t>(size), 0);
    const int32_t got = scan ? t.ScanRecord(n, r.data()) : t.ReadRecord(n, r.data());
    return got < size ? std::string("(none)") : readString(t, "F", r.data());
  };
  auto scan = [&](TDbfFile& t, int32_t from, int32_t to) {
    for (int32_t n = from; n <= to; ++n) ASSERT_EQ(text(t, n, true), "r" + std::to_string(n)) << n;
  };
  // The lock-write-update sequence used for every change in this test.
  auto change = [&](TDbfFile& t, int32_t n, const std::string& to) {
    t.LockRecord(n, rec.data());
    t.WriteFieldValue(0, ftString, rec.data(), &to);
    t.UpdateRecord(n, rec.data());
  };
  auto a = openTable(path);
  auto b = openTable(path);
  ASSERT_TRUE(a->GetShared());

  // The scan goes on from its transfer: another opening's change is not
  // seen until something asks the file again.
  scan(*a, 1, 10);
  change(*b, 20, "b20");
  // Record 20 still reads "r20" for a, because it comes from a's earlier transfer.
  scan(*a, 11, 20);

  // Each of these, after the scan read record `at` - 1 and another opening
  // changed record `at`, makes the scan read record `at` as it is now.
  struct Case {
    const char* what;
    std::function<void(int32_t at)> between;
  };
  const Case cases[] = {
      {"a refresh", [&](int32_t) { a->DropReadAhead(); }},
      {"the table lock taken and given back",
       [&](int32_t) {
         // Slot 0 is the table lock, as the next test shows with two openings.
         ASSERT_TRUE(a->LockSlot(0, true));
         a->UnlockSlot(0);
       }},
      {"a write of another record through this opening", [&](int32_t) { change(*a, 2, "r2"); }},
      {"a read of the record it stands on",
       [&](int32_t at) { EXPECT_EQ(text(*a, at - 1, false), "r" + std::to_string(at - 1)); }},
      {"the scan stepping back and on",
       [&](int32_t at) {
         EXPECT_EQ(text(*a, at - 5, true), "r" + std::to_string(at - 5));
         scan(*a, at - 4, at - 1);
       }},
  };
  // Each case uses a fresh window 20 records further on: 30, 50, 70, 90 and 110.
  int32_t at = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Moves the scan to record at - 1, so its transfer is in place before the other opening's
    // change.
    scan(*a, at - 9, at - 1);
    change(*b, at, "b" + std::to_string(at));
    c.between(at);
    EXPECT_EQ(text(*a, at, true), "b" + std::to_string(at));
    at += 20;
  }

  // Not while this opening holds a lock: every record read is read then.
  scan(*a, 200, 209);
  a->LockRecord(1, rec.data());
  change(*b, 211, "b211");
  // 210 was never changed, so it reads as stored; 211 and 212, changed after the lock was taken,
  // must show b's text.
  EXPECT_EQ(text(*a, 210, true), "r210");
  EXPECT_EQ(text(*a, 211, true), "b211");
  change(*b, 212, "b212");
  EXPECT_EQ(text(*a, 212, true), "b212");
  // Releases the lock so later scans may read ahead again.
  a->UnlockRecord(1);

  // The table's end: records appended after the transfer are read when the
  // scan reaches them, and a torn last record is read as far as it goes.
  scan(*a, 290, 300);
  EXPECT_EQ(put(*b, "r301"), 301);
  // Record 301 was appended by b after a's transfer, yet the scan must return it.
  EXPECT_EQ(text(*a, 301, true), "r301");
  EXPECT_EQ(text(*a, 302, true), "(none)");
  EXPECT_EQ(put(*b, "r302"), 302);
  // PageOffset(303) is where record 303 would start, so this cuts record 302 off halfway.
  b->SetFileLength(b->PageOffset(303) - size / 2);
  scan(*a, 295, 301);
  // The torn record reads short, reported as "(none)".
  EXPECT_EQ(text(*a, 302, true), "(none)");
  // Cuts the file back to the start of record 302, then rewrites the whole record from rec, which
  // still holds b's last appended record "r302".
  b->SetFileLength(b->PageOffset(302));
  b->WriteRecord(302, rec.data());
  EXPECT_EQ(text(*a, 302, true), "r302");
}

TEST(DbfRecords, TwoOpeningsInOneProcess) {
  TempDir dir;
  const std::string path = dir.file("two.dbf");
  // Closed at once so the two shared openings below are the only ones.
  createTable(path, test::bookmarkFields())->CloseTable();
  auto a = openTable(path);
  auto b = openTable(path);
  std::vector<uint8_t> ra(static_cast<size_t>(a->GetRecordSize())), rb(ra.size());
  a->InitRecord(ra.data());
  b->InitRecord(rb.data());

  // Appends at the same moment take different slots.
  // (a is in the middle of appending record 1: it holds that slot.)
  ASSERT_TRUE(a->LockSlot(1, false));
  EXPECT_EQ(b->AppendRecord(rb.data()), 2);
  a->WriteRecord(1, ra.data());
  a->UnlockSlot(1);
  // b counts both records, including a's, written directly into slot 1.
  EXPECT_EQ(b->PageCount(), 2);
  EXPECT_EQ(a->AppendRecord(ra.data()), 3);

  // A record being edited by one opening is locked for the other.
  a->LockRecord(1, ra.data());
  try {
    // Must throw while a holds record 1.
    b->LockRecord(1, rb.data());
    ADD_FAILURE();
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), STRING_RECORD_LOCKED);
  }
  const std::string name = "changed";
  a->WriteFieldValue(1, ftString, ra.data(), &name);
  // After the update b can lock record 1, so UpdateRecord ends a's lock, and b's lock reads a's
  // change.
  a->UpdateRecord(1, ra.data());
  b->LockRecord(1, rb.data());
  EXPECT_EQ(readString(*b, "NAME", rb.data()), "changed");
  b->UnlockRecord(1);

  // The header lock excludes the other opening while held.
  ASSERT_TRUE(a->LockSlot(0, false));
  EXPECT_FALSE(b->LockSlot(0, false));
  a->UnlockSlot(0);
  EXPECT_TRUE(b->LockSlot(0, false));
  b->UnlockSlot(0);

  // An exclusive opening is refused while another opening exists, and the
  // exclusive switch falls back silently.
  TDbfFile ex(path);
  ex.SetAccessMode(amExclusiveOpen);
  // Refused because openings a and b exist.
  EXPECT_THROW(ex.OpenTable(), EFOpenError);
  a->EnterExclusive();
  // The switch did not happen and left no saved mode behind.
  EXPECT_TRUE(a->GetShared());
  EXPECT_FALSE(a->HasSavedMode());
  b->CloseTable();
  a->EnterExclusive();
  // With b closed a is the only opening, and the switch succeeds.
  EXPECT_FALSE(a->GetShared());
  a->LeaveExclusive();
  EXPECT_TRUE(a->GetShared());
}

TEST(DbfRecords, LockFieldIsStampedWithinItsLength) {
  TempDir dir;
  for (int size : {4, 8, 24}) {
    SCOPED_TRACE(size);
    const std::string path = dir.file("lock" + std::to_string(size) + ".dbf");
    auto f =
        createTable(path, {{"_DBASELOCK", 'C', size, 0}, {"AFTER", 'C', 3, 0}}, lvDBase4, true);
    // A field with this name is recognised as the lock field at every tested size.
    ASSERT_TRUE(f->HasLockField);
    std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
    f->InitRecord(rec.data());
    const std::string after = "xyz";
    f->WriteFieldValue(1, ftString, rec.data(), &after);
    f->AppendRecord(rec.data());
    f->LockRecord(1, rec.data());
    // Stamps the lock field again during the edit.
    f->UpdateRecord(1, rec.data());
    f->ReadRecord(1, rec.data());
    // AFTER is untouched, so the stamp stayed within the lock field even at size 4.
    EXPECT_EQ(readString(*f, "AFTER", rec.data()), "xyz");
    // The change counter went up once for the append and once for the edit.
    EXPECT_EQ(getLE16(rec.data() + 1), 0x2020 + 2);
  }
}

TEST(DbfPack, KeepsLiveRecordsAndThePreviousFile) {
  TempDir dir;
  const std::string path = dir.file("p.dbf");
  {
    auto f = createTable(path, test::bookmarkFields());
    std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
    for (int i = 1; i <= 4; ++i) {
      f->InitRecord(rec.data());
      // NG holds 1 to 4, so the survivors of the pack can be told apart.
      const double ng = i;
      f->WriteFieldValue(0, ftFloat, rec.data(), &ng);
      f->AppendRecord(rec.data());
    }
    for (int r : {1, 3}) {
      f->LockRecord(r, rec.data());
      // The flag byte is set to '*' in the buffer before it is marked and written back.
      rec[0] = '*';
      f->MarkRecordDeleted(r, rec.data());
      f->UpdateRecord(r, rec.data());
    }
  }
  {
    auto shared = openTable(path);
    try {
      // A shared opening must be refused, since packing needs exclusive access.
      shared->PackFile();
      ADD_FAILURE();
    } catch (const EDbfError& e) {
      EXPECT_STREQ(e.what(), STRING_NEED_EXCLUSIVE_ACCESS);
    }
  }
  auto f = openTable(path, amExclusiveOpen);
  f->PackFile();
  EXPECT_EQ(f->PageCount(), 2);
  std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
  for (int r = 1; r <= 2; ++r) {
    f->ReadRecord(r, rec.data());
    double ng = 0;
    ASSERT_TRUE(f->ReadFieldValue(0, ftFloat, &ng, rec.data()));
    // Records 1 and 3 were deleted, so the survivors carry NG 2 and 4 (r * 2).
    EXPECT_EQ(ng, r * 2);
  }
  f->CloseTable();
  // The previous file is kept as .obf, and no .pbf is left behind after the close.
  EXPECT_TRUE(std::filesystem::exists(dir.file("p.obf")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("p.pbf")));
  const auto bytes = test::readAll(path);
  EXPECT_EQ(bytes[28], 0);
  // The packed header carries the count 2.
  EXPECT_EQ(getLE32(bytes.data() + 4), 2u);
  // The packed table keeps the driver the table was created with.
  EXPECT_EQ(bytes[29], TDbfGlobals::Instance().CreateLanguageId);
}

TEST(DbfCursor, PhysicalOrderBounds) {
  TempDir dir;
  auto f = createTable(dir.file("c.dbf"), {{"A", 'C', 1, 0}});
  // A physical-order cursor over the table, used first while it is still empty.
  TDbfCursor c(*f);
  c.MoveAfterLast();
  // On an empty table the after-last position is 0.
  EXPECT_EQ(c.Position(), 0);
  std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
  f->InitRecord(rec.data());
  f->AppendRecord(rec.data());
  f->AppendRecord(rec.data());
  c.MoveBeforeFirst();
  EXPECT_TRUE(c.MoveNext());
  EXPECT_TRUE(c.MoveNext());
  // The third MoveNext runs past the two records and fails.
  EXPECT_FALSE(c.MoveNext());
  // A failed move leaves the cursor one past the last record, number 3. A second failure keeps it
  // there.
  EXPECT_EQ(c.RecordNumber(), 3);
  EXPECT_FALSE(c.MoveNext());
  EXPECT_EQ(c.RecordNumber(), 3);
  EXPECT_TRUE(c.MovePrior());
  EXPECT_EQ(c.PositionCount(), 2);
  c.MoveAfterLast();
  // After-last is one past the count: 2 records give position 3.
  EXPECT_EQ(c.Position(), 3);
}

}  // namespace
}  // namespace tav
