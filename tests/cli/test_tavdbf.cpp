// tavdbf end to end: the commands' output, their errors, and the tables they
// write as an independent reader sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os/os_process.h"
#include "tests/support/cli_run.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

using test::CliRun;
using test::tavdbf;
using test::writeText;

TEST(Tavdbf, CreateImportDumpPack) {
  test::TempDir dir;
  const std::string t = dir.file("bm.dbf");
  ASSERT_EQ(
      tavdbf({"create", t, "--fields", "NG:N:10:0,NAME:C:50,NP:N:10:0,URL:C:254,ON:L"}).status, 0);
  writeText(dir.file("in.csv"),
            "NG,NAME,URL,ON\n1,Folder,,\n2,\"Quoted, \"\"name\"\"\",http://a/,T\n3,gone,,F\n");
  CliRun r = tavdbf({"import", t, dir.file("in.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "imported: 3\n");

  r = tavdbf({"info", t});
  EXPECT_NE(r.out.find("records: 3\n"), std::string::npos);
  EXPECT_NE(r.out.find("  NAME C 50 0\n"), std::string::npos);

  r = tavdbf({"dump", t});
  EXPECT_EQ(r.out,
            "NG,NAME,NP,URL,ON\n1,Folder,,,\n2,\"Quoted, \"\"name\"\"\",,http://a/,T\n"
            "3,gone,,,F\n");
  r = tavdbf({"dump", t, "--format", "json"});
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            R"({"NG":1,"NAME":"Folder","NP":null,"URL":null,"ON":null})");

  // Pack after marking record 3 deleted by hand.
  {
    // Opened for both reading and writing so the put below overwrites one byte in place and leaves
    // the rest of the file as it was.
    std::fstream f(t, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(8);
    unsigned char hl[4];
    f.read(reinterpret_cast<char*>(hl), 4);
    // The header length and the record length are little-endian 16-bit values at offsets 8 and 10
    // of the table header.
    const int header = hl[0] | hl[1] << 8, recordSize = hl[2] | hl[3] << 8;
    // Records follow the header back to back, and each one begins with its deletion flag, so
    // header + 2 * recordSize is the flag byte of the third record (0-based index 2); the '*'
    // marks it deleted.
    f.seekp(header + 2 * recordSize);
    f.put('*');
  }
  r = tavdbf({"dump", t, "--deleted"});
  // With --deleted, dump adds one more column, which shows T for the record marked by hand above.
  EXPECT_NE(r.out.find("3,gone,,,F,T\n"), std::string::npos);
  r = tavdbf({"pack", t});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "records: 2\n");
  // Only the existence of bm.obf beside the packed table is checked, not what it holds.
  EXPECT_TRUE(std::filesystem::exists(dir.file("bm.obf")));
}

// Texts cross in UTF-8 and are stored in the table's code page; memo texts
// go through the memo file and survive a pack.
TEST(Tavdbf, CodePagesAndMemos) {
  test::TempDir dir;
  const std::string t = dir.file("ru.dbf");
  // The code page together with locale 0419 selects the driver that info is expected to report as
  // DB866RU0 (0x26).
  ASSERT_EQ(
      tavdbf({"create", t, "--fields", "NAME:C:20,NOTE:M", "--codepage", "866", "--locale", "0419"})
          .status,
      0);
  writeText(
      dir.file("in.csv"),
      "NAME,NOTE\n\xD0\x9F\xD1\x80\xD0\xB8,\"memo, \xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82\"\n"
      "plain,\n");
  ASSERT_EQ(tavdbf({"import", t, dir.file("in.csv")}).status, 0);
  const std::string info = tavdbf({"info", t}).out;
  EXPECT_NE(info.find("driver: DB866RU0 (0x26)\n"), std::string::npos) << info;
  EXPECT_NE(info.find("codepage: 866\n"), std::string::npos);
  // A level 3 table names no code page: info shows the one its text is read in.
  const std::string plain = dir.file("plain.dbf");
  ASSERT_EQ(tavdbf({"create", plain, "--fields", "A:C:1", "--level", "3"}).status, 0);
  const std::string shown = tavdbf({"info", plain}).out;
  EXPECT_NE(shown.find(" (none named: the default for tables without one)\n"), std::string::npos);
  // No "codepage: 0" line may appear for a table that names none.
  EXPECT_EQ(shown.find("codepage: 0"), std::string::npos) << shown;
  // Stored as code page 866 bytes: the Cyrillic "Pri" is 8F E0 A8.
  const auto bytes = test::readAll(t);
  const std::string raw(bytes.begin(), bytes.end());
  EXPECT_NE(raw.find("\x8F\xE0\xA8"), std::string::npos);
  // The memo's block number, right-aligned in blanks, after the import and
  // after the pack (which copies the memo).
  EXPECT_EQ(test::storedField(t, 1, 21, 10), "         1");
  // The empty memo of record 2 stores ten blanks, not a block number.
  EXPECT_EQ(test::storedField(t, 2, 21, 10), std::string(10, ' '));
  ASSERT_EQ(tavdbf({"pack", t}).status, 0);
  // Pack copies the memo and must keep it at block 1.
  EXPECT_EQ(test::storedField(t, 1, 21, 10), "         1");
  EXPECT_EQ(
      tavdbf({"dump", t}).out,
      "NAME,NOTE\n\xD0\x9F\xD1\x80\xD0\xB8,\"memo, \xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82\"\n"
      "plain,\n");
}

// Every level that names a driver records the one asked for, or refuses:
// a code page alone picks its driver when the default locale has none.
TEST(Tavdbf, CreateRecordsTheCodePageOrRefusesIt) {
  const struct {
    std::vector<std::string> options;
    // A driver string ending in "(" matches only the name, leaving the driver byte unchecked.
    const char* driver;  // nullptr: refused
  } cases[] = {
      {{"--level", "4", "--codepage", "866"}, "driver: DB866RU0 (0x26)\n"},
      {{"--level", "7", "--codepage", "866"}, "driver: DB866RU0 ("},
      {{"--level", "7", "--codepage", "850", "--locale", "0407"}, "driver: DB850DE0 ("},
      {{"--level", "4", "--codepage", "437"}, "driver: DB437UK0 (0x19)\n"},
      {{"--level", "4", "--codepage", "1251", "--locale", "0419"}, nullptr},
      {{"--level", "7", "--codepage", "1251", "--locale", "0419"}, nullptr},
      {{"--level", "7", "--codepage", "866", "--locale", "0407"}, nullptr},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    std::vector<std::string> args = {"create", dir.file("x.dbf"), "--fields", "A:C:1"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // Every options list starts with --level X --codepage Y, so args[5] and args[7] are the level
    // and the code page.
    SCOPED_TRACE(args[5] + " " + args[7]);
    const CliRun r = tavdbf(args);
    if (!c.driver) {
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("No language driver for code page"), std::string::npos) << r.err;
      // A refused create must not leave a half-written table.
      EXPECT_FALSE(std::filesystem::exists(dir.file("x.dbf")));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string info = tavdbf({"info", dir.file("x.dbf")}).out;
    EXPECT_NE(info.find(c.driver), std::string::npos) << info;
    // options[3] is the code page value, and info must echo it back.
    EXPECT_NE(info.find("codepage: " + c.options[3] + "\n"), std::string::npos) << info;
  }
}

TEST(Tavdbf, ErrorsGoToStderrAndWriteNothing) {
  test::TempDir dir;
  const std::string t = dir.file("t.dbf");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  writeText(dir.file("notatable.dbf"), "hello, this is not a table at all, really not");
  // The bytes are kept so the final check can show that neither the failing dump nor the failing
  // import touched this file.
  const auto before = test::readAll(dir.file("notatable.dbf"));
  ASSERT_EQ(tavdbf({"create", t, "--fields", "N:N:5:0,S:C:5"}).status, 0);
  writeText(dir.file("bad.csv"), "N,S\n1,a\nx,b\n");
  writeText(dir.file("badfield.csv"), "N,NOPE\n1,a\n");
  // The "create t" case fails because t was created above, not because of its field list.
  const Case cases[] = {
      {{"info", dir.file("missing.dbf")}, "Open: file not found"},
      {{"dump", dir.file("notatable.dbf")}, "Invalid DBF file."},
      {{"import", dir.file("notatable.dbf"), dir.file("bad.csv")}, "Invalid DBF file."},
      {{"import", t, dir.file("bad.csv")},
       "Line 3, column 1: 'x' is not a valid value for field N"},
      {{"import", t, dir.file("badfield.csv")}, "Field 'NOPE' not found"},
      {{"create", t, "--fields", "N:N:5:0"}, "File exists"},
      {{"create", dir.file("x.dbf"), "--fields", "WHEN:@"},
       "Invalid field type '@' for field 'WHEN'."},
      {{"create", dir.file("y.dbf"), "--fields", "N:N:abc"}, "Invalid field declaration 'N:N:abc'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const CliRun r = tavdbf(c.args);
    EXPECT_NE(r.status, 0);
    // Messages are matched as substrings of stderr, so any prefix the tool adds does not matter.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(test::readAll(dir.file("notatable.dbf")), before);
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.dbf")));
  // No temporary file from the rejected create may remain.
  EXPECT_FALSE(std::filesystem::exists(dir.file("x.dbf.tmp")));
  // The failed import appended nothing.
  EXPECT_NE(tavdbf({"info", t}).out.find("records: 0\n"), std::string::npos);
}

// import refuses what a field cannot hold, naming the line and column, and
// appends nothing; what fits is stored exactly.
TEST(Tavdbf, ImportRefusesValuesThatDoNotFit) {
  test::TempDir dir;
  const std::string t = dir.file("t.dbf");
  // ID is N(10,0), BIG is N(20,0), P is N(6,2) and S is C(5); the messages below show that the
  // default code page is 1252.
  ASSERT_EQ(tavdbf({"create", t, "--fields", "ID:N:10:0,BIG:N:20:0,P:N:6:2,S:C:5"}).status, 0);
  struct Case {
    std::string row;
    const char* message;
  };
  const Case cases[] = {
      {"12345678901,,,", "Line 3, column 1: '12345678901' does not fit field ID"},
      {"-1234567890,,,", "Line 3, column 1: '-1234567890' does not fit field ID"},
      {",,999.999,", "Line 3, column 3: '999.999' does not fit field P"},
      {",,1e300,", "Line 3, column 3: '1e300' does not fit field P"},
      {",,,toolong", "Line 3, column 4: The text of 7 bytes does not fit field S (width 5)"},
      {",,,\xC3\x28", "Line 3, column 4: The text is not valid UTF-8 at byte 1"},
      {std::string(",,,a\0b", 6), "Line 3, column 4: The text contains a NUL byte at byte 2"},
      {",,,\xD0\xB6", "Line 3, column 4: '\xD0\xB6' cannot be stored in code page 1252"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    writeText(dir.file("in.csv"), "ID,BIG,P,S\n1,2,3,ok\n" + c.row + "\n");
    const CliRun r = tavdbf({"import", t, dir.file("in.csv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // After all eight failing imports, the table is still empty.
  EXPECT_NE(tavdbf({"info", t}).out.find("records: 0\n"), std::string::npos);

  // Exact: an integer as wide as the field, the largest N(10,0), rounding to
  // the field's decimals.
  writeText(dir.file("ok.csv"),
            "ID,BIG,P,S\n9999999999,12345678901234567890,-99.994,abcde\n"
            "-999999999,-1234567890123456789,1.005,\n");
  CliRun r = tavdbf({"import", t, dir.file("ok.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  r = tavdbf({"dump", t});
  EXPECT_EQ(r.out,
            "ID,BIG,P,S\n9999999999,12345678901234567890,-99.99,abcde\n"
            "-999999999,-1234567890123456789,1.01,\n");
  const std::vector<uint8_t> bytes = test::readAll(t);
  // With four fields the header is 32 + 4 * 32 + 1 = 161 bytes (written as 32 * 5 + 1). The 42
  // bytes taken are the first record: 1 flag byte plus 10 + 20 + 6 + 5, so the leading blank in "
  // 9999999999" is the live record's flag.
  const std::string image(bytes.begin() + 32 * 5 + 1, bytes.begin() + 32 * 5 + 1 + 42);
  EXPECT_EQ(image,
            " 9999999999"
            "12345678901234567890"
            "-99.99"
            "abcde");

  // --truncate cuts long texts on purpose.
  writeText(dir.file("long.csv"), "S\n" + std::string(10 << 20, 'x') + "\n");
  r = tavdbf({"import", t, dir.file("long.csv"), "--truncate"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The third record shows the first 5 bytes of S and empty ID, BIG and P.
  EXPECT_NE(tavdbf({"dump", t}).out.find(",,,xxxxx\n"), std::string::npos);
}

// An input larger than the buffer that holds converted rows, with memos: a
// row that fails near the end leaves the data and memo files byte for byte
// as they were and no temporary file behind; the whole input lands when it
// converts.
TEST(Tavdbf, LargeImportChecksEveryRowFirst) {
  test::TempDir dir;
  const std::string t = dir.file("t.dbf");
  ASSERT_EQ(tavdbf({"create", t, "--fields", "ID:N:8:0,NAME:C:40,NOTE:M"}).status, 0);
  writeText(dir.file("first.csv"), "ID,NAME,NOTE\n0,first,kept\n");
  // A first import gives the files content that the failing imports below must leave untouched.
  ASSERT_EQ(tavdbf({"import", t, dir.file("first.csv")}).status, 0);
  const auto dbfBefore = test::readAll(t);
  const auto dbtBefore = test::readAll(dir.file("t.dbt"));

  constexpr int kRows = 20000;  // about 2 MB converted: more than one buffer
  auto csv = [&](const std::string& lastRow) {
    std::string text = "ID,NAME,NOTE\n";
    for (int i = 1; i < kRows; ++i) {
      const std::string n = std::to_string(i);
      text += n + ",name " + n + ",\"memo, number " + n + " of the import\"\n";
    }
    return text + lastRow + "\n";
  };
  struct Case {
    std::string lastRow;
    std::string message;
  };
  const std::string line = "Line " + std::to_string(kRows + 1);
  // Each case fails only on the final row, after all the others have been converted.
  const Case cases[] = {
      {"x,last,memo", line + ", column 1: 'x' is not a valid value for field ID"},
      {"20000,last,\xC3\x28", line + ", column 3: The text is not valid UTF-8 at byte 1"},
      {"20000," + std::string(41, 'n') + ",memo",
       line + ", column 2: The text of 41 bytes does not fit field NAME (width 40)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    writeText(dir.file("in.csv"), csv(c.lastRow));
    const CliRun r = tavdbf({"import", t, dir.file("in.csv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(test::readAll(t), dbfBefore);
    // The memo file must match too: memos converted for earlier rows must not remain in it.
    EXPECT_EQ(test::readAll(dir.file("t.dbt")), dbtBefore);
  }

  writeText(dir.file("in.csv"), csv("20000,last,\"the last memo\""));
  CliRun r = tavdbf({"import", t, dir.file("in.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The count covers only this import, not the row from the first import.
  EXPECT_EQ(r.out, "imported: 20000\n");
  // The table now holds 20001 rows, so skipping 19999 leaves exactly the last two.
  r = tavdbf({"dump", t, "--offset", "19999"});
  EXPECT_EQ(r.out,
            "ID,NAME,NOTE\n19999,name 19999,\"memo, number 19999 of the import\"\n"
            "20000,last,the last memo\n");
  // The first import's row is still first in file order.
  EXPECT_EQ(tavdbf({"dump", t, "--limit", "1"}).out, "ID,NAME,NOTE\n0,first,kept\n");
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_NE(entry.path().extension(), ".imp") << entry.path();
}

// Excel's "CSV UTF-8" starts with a byte-order mark; a column named twice is
// refused; field letters and code pages the level cannot hold are refused.
TEST(Tavdbf, CsvAndCreateCornerCases) {
  test::TempDir dir;
  const std::string t = dir.file("t.dbf");
  ASSERT_EQ(tavdbf({"create", t, "--fields", "NG:N:5:0,NAME:C:10"}).status, 0);
  // The byte-order mark must not become part of the first column name NG.
  writeText(dir.file("bom.csv"), "\xEF\xBB\xBFNG,NAME\n1,one\n");
  CliRun r = tavdbf({"import", t, dir.file("bom.csv")});
  EXPECT_EQ(r.status, 0) << r.err;
  writeText(dir.file("twice.csv"), "NG,NAME,NG\n1,a,2\n");
  r = tavdbf({"import", t, dir.file("twice.csv")});
  EXPECT_NE(r.err.find("Line 1, column 3: field 'NG' appears twice"), std::string::npos) << r.err;
  // Only the row from the byte-order-mark import is present; the refused import added nothing.
  EXPECT_EQ(tavdbf({"dump", t}).out, "NG,NAME\n1,one\n");

  r = tavdbf({"create", dir.file("a.dbf"), "--fields", "A:T", "--level", "7"});
  // Level 7 refuses the T field letter.
  EXPECT_NE(r.err.find("Invalid field type 'T' for field 'A'."), std::string::npos) << r.err;
  r = tavdbf(
      {"create", dir.file("b.dbf"), "--fields", "A:C:5", "--level", "3", "--codepage", "866"});
  // Level 3 accepts no code page other than 437.
  EXPECT_NE(r.err.find("A level 3 table names no code page and is read as code page 437"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.dbf")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("b.dbf")));
  EXPECT_EQ(tavdbf({"create", dir.file("c.dbf"), "--fields", "A:C:5", "--level", "3", "--codepage",
                    "437"})
                .status,
            0);
}

// Texts given on the command line reach the engine in the table's code page:
// filters, key expressions, seek values and expressions.
TEST(Tavdbf, TextArgumentsInTheTablesCodePage) {
  test::TempDir dir;
  const std::string t = dir.file("t.dbf");
  // A level 4 table on the default code page, which the messages below show to be 1252.
  ASSERT_EQ(tavdbf({"create", t, "--fields", "NAME:C:10", "--level", "4"}).status, 0);
  writeText(dir.file("in.csv"), "NAME\nplain\n\xC3\x84rger\n");
  ASSERT_EQ(tavdbf({"import", t, dir.file("in.csv")}).status, 0);
  // The arguments after the table are the tag name and its key expression.
  ASSERT_EQ(tavdbf({"index", "create", t, "NAME", "UPPER(NAME)"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{"dump", t, "--filter", "NAME='\xC3\x84rger'"}, 0, "NAME\n\xC3\x84rger\n"},
      {{"seek", t, "NAME", "\xC3\x84RGER"}, 0, "found: yes\nrecord: 2\n"},
      {{"eval", "'\xC3\x84rger'", "--table", t}, 0, "type: S\nlength: 5\nvalue: [\xC3\x84rger]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 1]);
    const CliRun r = tavdbf(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // Text that code page 1252 cannot hold is refused both in a filter and in a locate value.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"count", t, "--filter", "NAME='\xD0\xB6'"},
        std::vector<std::string>{"locate", t, "NAME", "\xD0\xB6"}}) {
    const CliRun r = tavdbf(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("'\xD0\xB6' cannot be stored in code page 1252"), std::string::npos)
        << r.err;
  }
}

// count and locate see the rows a table cursor shows: deleted records left
// out unless asked for, the filter judged by the engine.
TEST(Tavdbf, CountAndLocate) {
  test::TempDir dir;
  const std::string t = dir.file("bm.dbf");
  ASSERT_EQ(tavdbf({"create", t, "--fields", "NG:N:10:0,NAME:C:50,NP:N:10:0,URL:C:254"}).status, 0);
  writeText(dir.file("in.csv"),
            "NG,NAME,NP,URL\n1,NEWS,,\n2,Example,1,http://a/\n3,gone,1,http://b/\n4,"
            "Tools,,\n5,Caf\xC3\xA9 page,4,http://c/\n");
  ASSERT_EQ(tavdbf({"import", t, dir.file("in.csv")}).status, 0);
  {
    std::fstream f(t, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(8);
    unsigned char hl[4];
    f.read(reinterpret_cast<char*>(hl), 4);
    // Same layout as in CreateImportDumpPack: this writes the deletion flag of record 3.
    f.seekp((hl[0] | hl[1] << 8) + 2 * (hl[2] | hl[3] << 8));
    f.put('*');  // record 3
  }
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // "records" counts every record and "visible" leaves out deleted ones unless --deleted is given.
  // URL='' matches records 1 and 4, and NP=1 matches 2 and 3, but 3 is deleted.
  const Case cases[] = {
      {{"count", t}, 0, "records: 5\nvisible: 4\n"},
      {{"count", t, "--deleted"}, 0, "records: 5\nvisible: 5\n"},
      {{"count", t, "--filter", "URL=''"}, 0, "records: 5\nvisible: 2\n"},
      {{"dump", t, "--filter", "NP=1"}, 0, "NG,NAME,NP,URL\n2,Example,1,http://a/\n"},
      {{"locate", t, "NP", "1"},
       0,
       "found: yes\nrecno: 2\nNG,NAME,NP,URL\n2,Example,1,http://a/\n"},
      // A deleted row is not found; the first live one in file order is.
      {{"locate", t, "URL", "http://b/"}, 1, "found: no\n"},
      {{"locate", t, "NAME;NP", "tools;", "--case-insensitive"},
       0,
       "found: yes\nrecno: 4\nNG,NAME,NP,URL\n4,Tools,,\n"},
      {{"locate", t, "NAME", "Caf\xC3\xA9", "--partial"},
       0,
       "found: yes\nrecno: 5\nNG,NAME,NP,URL\n5,Caf\xC3\xA9 page,4,http://c/\n"},
      {{"locate", t, "NAME", "Caf\xC3\xA9"}, 1, "found: no\n"},
      {{"locate", t, "NG", "9"}, 1, "found: no\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const CliRun r = tavdbf(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  struct Bad {
    std::vector<std::string> args;
    const char* message;
  };
  const Bad bad[] = {
      {{"count", t, "--filter", "URL="}, "Function or operand has too few arguments"},
      {{"count", t, "--filter", "NAME"}, "The filter 'NAME' is not a condition"},
      {{"locate", t, "NG", "1;2"}, "1 fields but 2 values"},
      {{"locate", t, "NOPE", "1"}, "Field 'NOPE' not found"},
      {{"count", dir.file("missing.dbf")}, "Open: file not found"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.args.back());
    const CliRun r = tavdbf(b.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
  }
}

#ifndef _WIN32
// An independent reader (python3-dbfread, which knows levels 3 and 4) sees
// exactly what we wrote.
TEST(Tavdbf, IndependentReaderAgrees) {
  test::TempDir dir;
  // These are the levels the comment above names as known to dbfread.
  for (const char* level : {"3", "4"}) {
    SCOPED_TRACE(level);
    const std::string t = dir.file(std::string("lv") + level + ".dbf");
    const std::string fields = "NG:N:10:0,NAME:C:50,PRICE:N:8:2,WHEN:D,ON:L";
    ASSERT_EQ(tavdbf({"create", t, "--fields", fields, "--level", level}).status, 0);
    const std::string csv =
        "NG,NAME,PRICE,WHEN,ON\n7,Seven,12.5,2026-12-12,T\n-3,Minus,-0.25,1999-01-31,F\n";
    writeText(dir.file("in.csv"), csv);
    ASSERT_EQ(tavdbf({"import", t, dir.file("in.csv")}).status, 0);
    const std::string script = dir.file("read.py");
    // The script writes one line per record, its values joined by '|', to the file named by its
    // second argument.
    writeText(script,
              "import sys, dbfread\n"
              "out = open(sys.argv[2], 'w')\n"
              "for r in dbfread.DBF(sys.argv[1]):\n"
              "    out.write('|'.join(str(v) for v in r.values()) + '\\n')\n");
    // TAV_HOST_PYTHON names the interpreter; wait() returns the script's exit status.
    auto p = os::Process::spawn({TAV_HOST_PYTHON, script, t, dir.file("out.txt")});
    ASSERT_EQ(p.wait(), 0);
    std::ifstream in(dir.file("out.txt"));
    std::stringstream got;
    got << in.rdbuf();
    // dbfread shows PRICE as a number, 12.5 rather than 12.50, dates in ISO form and logicals as
    // True and False.
    EXPECT_EQ(got.str(), "7|Seven|12.5|2026-12-12|True\n-3|Minus|-0.25|1999-01-31|False\n");
  }
}
#endif

}  // namespace
}  // namespace tav
