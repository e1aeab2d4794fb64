// The bytes of MDX and NDX files as this engine writes them, the key
// encodings and their order, and the limits of tag creation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "index_test_util.h"
#include "platform/db/db_datetime.h"

namespace tav {
namespace {

using test::TempDir;

// Reads a little-endian value at byte offset at of a file image; the caller keeps the whole value
// inside the vector.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) { return getLE32(b.data() + at); }
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return getLE16(b.data() + at); }
// Reads up to the first zero byte from offset at, so a zero must follow within the vector.
std::string cstr(const std::vector<uint8_t>& b, size_t at) {
  return std::string(reinterpret_cast<const char*>(b.data() + at));
}

// Writes a bare MDX, checks it byte by byte, then deletes it so that attaching a tag by plain name
// creates the production index from nothing.
TEST(IndexFormat, NewProductionIndexAndTheNameTag) {
  TempDir dir;
  const std::string path = dir.file("DATA.DBF");
  auto table = test::createTable(path, test::bookmarkFields());
  {
    // The file is built directly for the table, and Open with amExclusiveCreate writes its empty
    // form.
    TIndexFile bare(dir.file("DATA.MDX"), *table);
    bare.Open(amExclusiveCreate, true);
    bare.CloseFile();
    const auto b = test::readAll(dir.file("DATA.MDX"));
    // Four 512-byte blocks, the same 4 that le32(b, 32) holds below; after one tag the two grow
    // together to 8 blocks.
    ASSERT_EQ(b.size(), 2048u);
    EXPECT_EQ(b[0], 2);
    // The name stored here is the table's file name without its extension.
    EXPECT_EQ(cstr(b, 4), "DATA");
    EXPECT_EQ(le16(b, 20), 2);
    EXPECT_EQ(le16(b, 22), 1024);
    EXPECT_EQ(b[24], 1);
    EXPECT_EQ(b[25], 48);
    EXPECT_EQ(b[26], 32);
    EXPECT_EQ(le16(b, 28), 0);
    EXPECT_EQ(le32(b, 32), 4u);
    EXPECT_EQ(b[529], 1);
    EXPECT_EQ(b[1], b[44]);  // both dates are today's
    std::filesystem::remove(dir.file("DATA.MDX"));
  }
  // With no path, the tag is added to the table's production MDX; the table header's byte 28 goes
  // to 1 once that file exists.
  table->AttachIndex("NAME", "NAME", ixExpression, true);
  EXPECT_EQ(table->GetHeader()[28], 1);
  // Closing writes everything out, so the bytes read next are complete.
  table->CloseTable();

  const auto b = test::readAll(dir.file("DATA.mdx"));
  EXPECT_EQ(le16(b, 28), 1);
  EXPECT_EQ(le32(b, 32), 8u);  // header, tag header page, root page
  // Tag-table entry.
  EXPECT_EQ(le32(b, 544), 4u);
  EXPECT_EQ(cstr(b, 548), "NAME");
  EXPECT_EQ(b[544 + 14], 0);
  EXPECT_EQ(b[544 + 15], 0x00);
  EXPECT_EQ(b[544 + 20], 2);
  // 'C' here and at th + 9 follows the character type of the NAME field.
  EXPECT_EQ(b[544 + 21], 'C');
  // Tag header at block 4.
  const size_t th = 4 * 512;
  // Both words point at block 6, the root page checked at the end.
  EXPECT_EQ(le32(b, th + 0), 6u);
  EXPECT_EQ(le32(b, th + 4), 6u);
  EXPECT_EQ(b[th + 8], 0x10);
  EXPECT_EQ(b[th + 9], 'C');
  // 50 is the NAME key length; 56 at th + 18 is that length plus four, rounded up to a multiple of
  // four, as 12 is for the 8-byte date key in DateTags.
  EXPECT_EQ(le16(b, th + 12), 50);
  EXPECT_EQ(le16(b, th + 14), 18);
  EXPECT_EQ(le16(b, th + 18), 56);
  EXPECT_EQ(le16(b, th + 20), 2);
  EXPECT_EQ(b[th + 23], 0);
  EXPECT_EQ(cstr(b, th + 24), "NAME");
  EXPECT_EQ(b[th + 246], 1);
  // Root page at block 6: an empty leaf.
  ASSERT_EQ(b.size(), 8u * 512);
  // A new root holds no entries, and the rest of its two blocks is zero.
  EXPECT_EQ(le32(b, 6 * 512), 0u);
  EXPECT_TRUE(
      std::all_of(b.begin() + 6 * 512, b.begin() + 8 * 512, [](uint8_t x) { return x == 0; }));
}

TEST(IndexFormat, NdxHeaderAndGeometry) {
  TempDir dir;
  auto table = test::createTable(dir.file("t.dbf"), test::bookmarkFields());
  table->AttachIndex(dir.file("ng.ndx"), "NG", ixExpression, true);
  table->AttachIndex(dir.file("name.ndx"), "NAME", ixExpression | ixUnique, true);
  table->CloseTable();
  const auto n = test::readAll(dir.file("ng.ndx"));
  EXPECT_EQ(le32(n, 0), 1u);  // root
  EXPECT_EQ(le32(n, 4), 2u);  // next page
  EXPECT_EQ(n[9], 'N');
  EXPECT_EQ(le16(n, 10), 0x5800);
  // The numeric NG key is 8 bytes and an entry 16, the kEntry of the check test; 31 is (512 - 4) /
  // 16 rounded down, using that test's page layout of a 4-byte count followed by entries.
  EXPECT_EQ(le16(n, 12), 8);
  EXPECT_EQ(le16(n, 14), 31);
  EXPECT_EQ(le16(n, 16), 1);
  EXPECT_EQ(le16(n, 18), 16);
  EXPECT_EQ(cstr(n, 24), "NG");
  const auto c = test::readAll(dir.file("name.ndx"));
  // The unique MDX tag in TagFlagsFromOptions carries the same 0x50 and 0x01.
  EXPECT_EQ(c[8], 0x50);
  EXPECT_EQ(c[23], 0x01);
  EXPECT_EQ(le16(c, 12), 50);
  // This word is 1 for the numeric NG key and for the date NDX in DateTags, and 0 for this
  // character key.
  EXPECT_EQ(le16(c, 16), 0);
  // 60 is 4 + 4 + 50 rounded up to a multiple of four, and (512 - 4) / 60 rounded down gives the 8
  // checked next.
  EXPECT_EQ(le16(c, 18), 60);
  EXPECT_EQ(le16(c, 14), 8);
}

TEST(IndexFormat, TagFlagsFromOptions) {
  TempDir dir;
  auto table = test::createTable(dir.file("t.dbf"), test::bookmarkFields());
  // Created with ixDescending alone, yet it reads back below with ixExpression added.
  table->AttachIndex("D", "NAME", ixDescending, true);
  table->AttachIndex("U", "NAME", ixUnique | ixExpression, true);
  table->AttachIndex("P", "NG", ixPrimary | ixExpression, true);
  TIndexFile& f = *table->MdxFile;
  struct Case {
    const char* tag;
    uint8_t flags, uniq, source;
    TIndexOptions options;
  } cases[] = {{"D", 0x18, 0x00, 0x10, ixExpression | ixDescending},
               {"U", 0x50, 0x01, 0x00, ixExpression | ixUnique},
               {"P", 0x60, 0x21, 0x00, ixExpression | ixPrimary}};
  table->CloseTable();
  const auto b = test::readAll(dir.file("t.mdx"));
  for (int i = 0; i < 3; ++i) {
    const Case& c = cases[i];
    // Each tag-table entry takes 32 bytes, in the order of creation.
    const size_t e = 544 + 32 * i;
    EXPECT_EQ(cstr(b, e + 4), c.tag);
    // Byte 15 of the entry is 0x10 only for the descending tag.
    EXPECT_EQ(b[e + 15], c.source) << c.tag;
    const size_t th = size_t(le32(b, e)) * 512;
    EXPECT_EQ(b[th + 8], c.flags) << c.tag;
    EXPECT_EQ(b[th + 23], c.uniq) << c.tag;
  }
  (void)f;
  // A fresh opening reads the options back from the file bytes just checked.
  auto again = test::openTable(dir.file("t.dbf"), amExclusiveOpen);
  ASSERT_NE(again->MdxFile, nullptr);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(again->MdxFile->TagInfo(i).Options, cases[i].options) << cases[i].tag;
}

// Names are stored in upper case, cut to ten characters, and looked up ignoring case, so
// "abcdefghijKL" finds the cut name.
TEST(IndexFormat, TagNamesAreMatchedWithoutCaseOnTenCharacters) {
  TempDir dir;
  auto table = test::createTable(dir.file("t.dbf"), test::bookmarkFields());
  table->AttachIndex("name", "name", ixExpression, true);
  table->AttachIndex("ABCDEFGHIJKL", "NG", ixExpression, true);
  TIndexFile& f = *table->MdxFile;
  EXPECT_EQ(f.TagName(0), "NAME");
  EXPECT_EQ(f.FindTag("NAME"), 0);
  EXPECT_EQ(f.FindTag("Name"), 0);
  EXPECT_EQ(f.TagName(1), "ABCDEFGHIJ");
  EXPECT_EQ(f.FindTag("abcdefghijKL"), 1);
  // The expression is stored upper-cased, like the name.
  EXPECT_EQ(f.TagInfo(0).Expression, "NAME");
}

TEST(IndexFormat, CreationErrorsWriteNothing) {
  TempDir dir;
  auto table = test::createTable(dir.file("t.dbf"),
                                 {{"NAME", 'C', 10, 0}, {"ON", 'L', 1, 0}, {"D", 'D', 8, 0}});
  table->AttachIndex("NAME", "NAME", ixExpression, true);
  // Flushing before the snapshot and after each attempt means any write by a failed creation would
  // show in the bytes.
  table->MdxFile->FlushIndex();
  const auto before = test::readAll(dir.file("t.mdx"));
  struct Case {
    const char* expr;
    const char* message;
  } cases[] = {{"ON", "Invalid index type: can only be string or float."},
               {"NOSUCH", "Index based on unknown field \"NOSUCH\"."}};
  for (const Case& c : cases) {
    try {
      // ON is a logical field and NOSUCH is no field; each must throw before anything is written.
      table->AttachIndex("X", c.expr, ixExpression, true);
      // Reached only if no exception was thrown.
      ADD_FAILURE() << c.expr;
    } catch (const EDbfError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    table->MdxFile->FlushIndex();
    EXPECT_EQ(test::readAll(dir.file("t.mdx")), before) << c.expr;
    // No half-built tag is left to find.
    EXPECT_EQ(table->FindIndex("X"), nullptr);
  }
  // A failed creation of a new file leaves no file behind.
  EXPECT_THROW(table->AttachIndex(dir.file("x.ndx"), "ON", ixExpression, true), EDbfError);
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.ndx")));
}

// Date keys as dBase keeps them: an MDX tag of type "D" holding the Julian day
// as an 8-byte double; NDX files know no date type and hold the same number as
// a numeric key. Both stay in date order through splits, seek by date, check
// clean, and an empty date keys first.
TEST(IndexFormat, DateTags) {
  TempDir dir;
  auto table = test::createTable(dir.file("t.dbf"), {{"NAME", 'C', 10, 0}, {"WHEN", 'D', 8, 0}});
  const std::string ndx = dir.file("when.ndx");
  // The same field is indexed twice, once as an MDX tag and once in its own NDX file.
  table->AttachIndex("WHEN", "WHEN", ixExpression, true);
  table->AttachIndex(ndx, "WHEN", ixExpression, true);
  const int when = table->FieldIndex("WHEN");
  std::vector<uint8_t> rec(static_cast<size_t>(table->GetRecordSize()));
  // Years run over 1900..2099 through (i * 37) % 200; the 51st record, i == 50, keeps an empty
  // date.
  for (int i = 0; i < 200; ++i) {
    table->InitRecord(rec.data());
    TDateTime d = 0;
    ASSERT_TRUE(tryEncodeDate(1900 + (i * 37) % 200, 1 + i % 12, 1 + i % 28, d));
    if (i != 50) table->WriteFieldValue(when, ftDate, rec.data(), &d);
    table->AppendRecord(rec.data());
  }
  auto dateOf = [&](int32_t r) {
    table->ReadRecord(r, rec.data());
    TDateTime d = 0;
    // An empty date reads as 0.0, which the order check below compares like any other date.
    return table->ReadFieldValue(when, ftDate, &d, rec.data()) ? d : 0.0;
  };
  for (const std::string& tag : {std::string("WHEN"), ndx}) {
    SCOPED_TRACE(tag);
    const std::vector<int32_t> order = test::walk(*table, tag);
    ASSERT_EQ(order.size(), 200u);
    // Record numbers start at 1, so 51 is the record with the empty date.
    EXPECT_EQ(order.front(), 51);
    for (size_t i = 1; i < order.size(); ++i) EXPECT_LE(dateOf(order[i - 1]), dateOf(order[i]));
    EXPECT_TRUE(test::check(*table, tag).empty());
    TIndexFile& f = *table->FindIndex(tag);
    // An MDX needs its tag selected by name; the NDX holds one key, so an empty name is passed.
    f.SelectTag(f.IsMdx() ? tag : std::string());
    TIndexCursor cur(f);
    TDateTime seven = dateOf(7);
    int y, mo, d, h, mi, sec, ms;
    decodeDateTime(seven, y, mo, d, h, mi, sec, ms);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
    // Seeking goes through KeyFromValue with a "YYYY-MM-DD" string, so both files turn text into
    // the same date key.
    ASSERT_TRUE(cur.SeekKey(cur.KeyFromValue(std::string(buf)).data(), stEqual));
    EXPECT_EQ(dateOf(cur.RecordNumber()), seven);
    // 2199 lies past the last year written, 2099, so an equal seek finds nothing.
    EXPECT_FALSE(cur.SeekKey(cur.KeyFromValue(std::string("2199-01-01")).data(), stEqual));
  }
  TIndexFile& mdx = *table->FindIndex("WHEN");
  mdx.SelectTag("WHEN");
  uint8_t key[8];
  TDateTime epoch = 0;
  ASSERT_TRUE(tryEncodeDate(1970, 1, 1, epoch));
  // The Unix epoch encodes as Julian day 2440588.
  mdx.EncodeDateKey(epoch, key);
  double julian = 0;
  std::memcpy(&julian, key, 8);  // little-endian, as the file holds it
  EXPECT_EQ(julian, 2440588.0);
  table->CloseTable();

  const auto b = test::readAll(dir.file("t.mdx"));
  EXPECT_EQ(b[544 + 21], 'D');
  const size_t th = le32(b, 544) * 512;
  // A date tag's flag byte is 0x00, where the character NAME tag had 0x10.
  EXPECT_EQ(b[th + 8], 0x00);
  EXPECT_EQ(b[th + 9], 'D');
  EXPECT_EQ(le16(b, th + 12), 8);
  EXPECT_EQ(le16(b, th + 14), 84);
  EXPECT_EQ(le16(b, th + 18), 12);
  const auto n = test::readAll(ndx);
  // The date NDX carries the same type, numeric word and key length as the numeric NG file.
  EXPECT_EQ(n[9], 'N');
  EXPECT_EQ(le16(n, 16), 1);
  EXPECT_EQ(le16(n, 12), 8);
}

TEST(IndexFormat, FortyEightTagsAreRefused) {
  TempDir dir;
  auto table = test::createTable(dir.file("t.dbf"), test::bookmarkFields());
  // 47 tags alternate between NAME and NG and all fit.
  for (int i = 0; i < 47; ++i)
    table->AttachIndex("T" + std::to_string(i), i % 2 ? "NG" : "NAME", ixExpression, true);
  table->MdxFile->FlushIndex();
  const auto before = test::readAll(dir.file("t.mdx"));
  try {
    table->AttachIndex("T47", "NAME", ixExpression, true);
    ADD_FAILURE();
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Can not create index: too many indexes in file.");
  }
  table->MdxFile->FlushIndex();
  // A refused 48th tag leaves the file byte for byte as it was and the count at 47.
  EXPECT_EQ(test::readAll(dir.file("t.mdx")), before);
  EXPECT_EQ(table->MdxFile->TagCount(), 47);
}

TEST(IndexFormat, CreatingATagNeedsExclusiveAccess) {
  TempDir dir;
  test::createTable(dir.file("t.dbf"), test::bookmarkFields())->CloseTable();
  // Two shared openings of one table, so neither can get exclusive access while the other stays
  // open.
  auto a = test::openTable(dir.file("t.dbf"), amSharedOpen);
  auto b = test::openTable(dir.file("t.dbf"), amSharedOpen);
  try {
    a->AttachIndex("NAME", "NAME", ixExpression, true);
    ADD_FAILURE();
  } catch (const EDbfError& e) {
    EXPECT_STREQ(e.what(), "Exclusive access is required for this operation.");
  }
  // The refused creation leaves no MDX file and the opening still shared.
  EXPECT_FALSE(std::filesystem::exists(dir.file("t.mdx")));
  EXPECT_TRUE(a->GetShared());
  b->CloseTable();
  // Alone, the shared opening switches to exclusive for the creation.
  a->AttachIndex("NAME", "NAME", ixExpression, true);
  EXPECT_TRUE(a->GetShared());
  test::append(*a, {{"NAME", "x"}});
  // The append after creation is indexed by the new tag.
  EXPECT_EQ(test::walk(*a, "NAME"), (std::vector<int32_t>{1}));
}

// A value and the first four bytes its MDX key must have.
struct NumCase {
  double value;
  uint8_t b0, b1, b2, b3;
};

TEST(IndexKeys, MdxNumericEncoding) {
  TempDir dir;
  auto table = test::createTable(dir.file("t.dbf"), test::bookmarkFields());
  table->AttachIndex("NG", "NG", ixExpression, true);
  TIndexFile& f = *table->MdxFile;
  // In these cases the first byte is 52 plus the count of digits before the point (5 gives 53,
  // 1234 gives 56, 123456.5 gives 58, values below one give 52), the second is 0x80 for negatives,
  // and digits follow two per byte from the third; -0.0 encodes as 0.
  const NumCase cases[] = {
      {5, 53, 0, 0x50, 0},    {1234, 56, 0, 0x12, 0x34},  {-12, 54, 0x80, 0x12, 0},
      {0.05, 52, 0, 0x05, 0}, {0.5, 52, 0, 0x50, 0},      {0, 52, 0, 0, 0},
      {-0.0, 52, 0, 0, 0},    {0.001, 52, 0, 0x00, 0x10}, {123456.5, 58, 0, 0x12, 0x34}};
  for (const NumCase& c : cases) {
    TIndexKeyExpr::Value v;
    v.Real = c.value;
    uint8_t key[12];
    f.EncodeNumericKey(v, key);
    EXPECT_EQ(key[0], c.b0) << c.value;
    EXPECT_EQ(key[1], c.b1) << c.value;
    EXPECT_EQ(key[2], c.b2) << c.value;
    EXPECT_EQ(key[3], c.b3) << c.value;
  }
  // An integer with more digits than a double holds exactly goes in through Integer: 19 digits
  // give 52 + 19, and the digits end at bytes 10 and 11 as 0x78 and 0x90.
  TIndexKeyExpr::Value big;
  big.IsInteger = true;
  big.Integer = -1234567890123456789LL;
  uint8_t key[12];
  f.EncodeNumericKey(big, key);
  EXPECT_EQ(key[0], 52 + 19);
  EXPECT_EQ(key[1], 0x80);
  EXPECT_EQ(key[2], 0x12);
  EXPECT_EQ(key[10], 0x78);
  EXPECT_EQ(key[11], 0x90);
}

TEST(IndexKeys, NumericOrderIncludesNegativeFractions) {
  TempDir dir;
  auto table = test::createTable(dir.file("t.dbf"), test::bookmarkFields());
  table->AttachIndex("NG", "NG", ixExpression, true);
  table->AttachIndex(dir.file("ng.ndx"), "NG", ixExpression, true);
  // Fractions on both sides of zero check that a negative sign reverses digit order in both
  // formats.
  const double sorted[] = {-1e12, -1234, -12,  -5,  -1.5, -1, -0.5, -0.05, -0.001,
                           0,     0.001, 0.05, 0.5, 1,    5,  12,   1234,  1e12};
  for (TIndexFile* f : {table->MdxFile, table->FindIndex(dir.file("ng.ndx"))}) {
    std::vector<std::vector<uint8_t>> keys;
    for (double d : sorted) {
      TIndexKeyExpr::Value v;
      v.Real = d;
      keys.emplace_back(12);
      f->EncodeNumericKey(v, keys.back().data());
    }
    // Each pair is checked both ways, so a compare that returns 0 or keeps one fixed sign fails.
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
      EXPECT_LT(f->CompareKeyBytes(keys[i].data(), keys[i + 1].data()), 0)
          << sorted[i] << " " << sorted[i + 1] << (f->IsMdx() ? " mdx" : " ndx");
      EXPECT_GT(f->CompareKeyBytes(keys[i + 1].data(), keys[i].data()), 0);
    }
    if (f->IsMdx()) {
      // A negative zero, as other programs may write it, equals zero.
      uint8_t zero[12] = {52}, negZero[12] = {52, 0x80};
      EXPECT_EQ(f->CompareKeyBytes(zero, negZero), 0);
      EXPECT_EQ(f->CompareKeyBytes(negZero, zero), 0);
    }
  }
}

// 0xE9 is above 'a' as an unsigned byte, so the ascending tag puts a first and the descending tag
// reverses the result.
TEST(IndexKeys, CharacterKeysCompareByBytesAndDescendingReverses) {
  TempDir dir;
  auto table = test::createTable(dir.file("t.dbf"), test::bookmarkFields(), lvDBase3);
  table->AttachIndex("A", "NAME", ixExpression, true);
  table->AttachIndex("D", "NAME", ixExpression | ixDescending, true);
  TIndexFile& f = *table->MdxFile;
  std::vector<uint8_t> a(50, ' '), b(50, ' ');
  a[0] = 'a';
  b[0] = 0xE9;
  f.SelectTag("A");
  EXPECT_LT(f.CompareKeyBytes(a.data(), b.data()), 0);
  f.SelectTag("D");
  EXPECT_GT(f.CompareKeyBytes(a.data(), b.data()), 0);
  // The comparison stops after the first zero byte of the entry key.
  std::vector<uint8_t> z(50, 0);
  std::vector<uint8_t> k(50, 0);
  k[1] = 'x';
  f.SelectTag("A");
  // k's first byte is zero, so its 'x' at byte 1 is never compared.
  EXPECT_EQ(f.CompareKeyBytes(k.data(), z.data()), 0);
}

}  // namespace
}  // namespace tav
