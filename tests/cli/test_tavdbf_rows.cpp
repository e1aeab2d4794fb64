// tavdbf's row commands (delete, recall, update) and its outputs for other
// programs (dump --fields/--limit/--offset, PostgreSQL COPY text, SQLite
// export, info as JSON), checked against the tools users already have.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os/os_codepage.h"
#include "platform/os/os_process.h"
#include "table/dbf_file.h"
#include "tests/support/cli_run.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

using test::CliRun;
using test::readText;
using test::tavdbf;
using test::writeText;

// A bookmark-like table with three rows, a tag on NAME and a distinct tag
// on NG (which refuses a second live row with the same NG).
std::string makeTable(test::TempDir& dir, const std::string& rows) {
  const std::string t = dir.file("bm.dbf");
  EXPECT_EQ(tavdbf({"create", t, "--fields", "NG:N:10:0,NAME:C:20,PRICE:N:8:2,ON:L,NOTE:M"}).status,
            0);
  writeText(dir.file("in.csv"), "NG,NAME,PRICE,ON,NOTE\n" + rows);
  EXPECT_EQ(tavdbf({"import", t, dir.file("in.csv")}).status, 0);
  EXPECT_EQ(tavdbf({"index", "create", t, "NAME", "NAME"}).status, 0);
  EXPECT_EQ(tavdbf({"index", "create", t, "NG", "NG", "--distinct"}).status, 0);
  return t;
}

const char* kRows = "1,one,1.5,T,first\n2,two,,F,\n3,three,3,,\n";

void expectIndexesOk(const std::string& t) {
  const CliRun r = tavdbf({"index", "check", t});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "NAME: ok\nNG: ok\n");
}

TEST(TavdbfRows, DeleteRecallUpdateKeepIndexesInStep) {
  test::TempDir dir;
  const std::string t = makeTable(dir, kRows);

  CliRun r = tavdbf({"delete", t, "--filter", "NG >= 2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "deleted: 2\n");
  expectIndexesOk(t);
  EXPECT_EQ(tavdbf({"dump", t, "--fields", "NG"}).out, "NG\n1\n");
  // Rows already deleted are not deleted again; recall takes deleted rows.
  EXPECT_EQ(tavdbf({"delete", t, "--record", "2", "--record", "3"}).out, "deleted: 0\n");
  EXPECT_EQ(tavdbf({"recall", t, "--record", "1", "3"}).out, "recalled: 1\n");
  EXPECT_EQ(tavdbf({"recall", t, "--filter", "NAME = 'two'"}).out, "recalled: 1\n");
  expectIndexesOk(t);

  // A comma belongs to the value unless a field name and '=' follow it;
  // the new keys are found through the tags.
  r = tavdbf({"update", t, "--set", "NAME=a,b,c,PRICE=2.25", "--filter", "NG < 3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "updated: 2\n");
  r = tavdbf({"update", t, "--set", "NOTE=memo, new", "--set", "on=y", "--record", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tavdbf({"dump", t}).out,
            "NG,NAME,PRICE,ON,NOTE\n1,\"a,b,c\",2.25,T,first\n2,\"a,b,c\",2.25,F,\n"
            "3,three,3.00,T,\"memo, new\"\n");
  expectIndexesOk(t);
  EXPECT_EQ(tavdbf({"seek", t, "NAME", "a,b,c"}).out, "found: yes\nrecord: 1\n");

  // A key the distinct tag refuses on the second row takes back the first:
  // the command fails as a whole.
  // With a memo among the fields, the memos it stored are cut off again.
  const auto before = test::readAll(t);
  const auto memosBefore = test::readAll(dir.file("bm.dbt"));
  for (const char* set : {"NG=9", "NG=9,NOTE=a new memo"}) {
    SCOPED_TRACE(set);
    r = tavdbf({"update", t, "--set", set, "--record", "1", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::readAll(t), before);
    EXPECT_EQ(test::readAll(dir.file("bm.dbt")), memosBefore);
    expectIndexesOk(t);
  }
}

// update refuses exactly what import refuses, before anything is written.
TEST(TavdbfRows, UpdateRefusesWhatImportRefuses) {
  test::TempDir dir;
  const std::string t = makeTable(dir, kRows);
  const auto before = test::readAll(t);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--set", "NG=12345678901"}, "'12345678901' does not fit field NG"},
      {{"--set", "PRICE=1e300"}, "'1e300' does not fit field PRICE"},
      {{"--set", "NG=+-5"}, "'+-5' is not a valid value for field NG"},
      {{"--set", "NAME=" + std::string(21, 'x')}, "The text of 21 bytes does not fit field NAME"},
      {{"--set", "NAME=\xC3\x28"}, "The text is not valid UTF-8 at byte 1"},
      {{"--set", "NAME=\xD0\xB6"}, "'\xD0\xB6' cannot be stored in code page 1252"},
      {{"--set", "ON=maybe"}, "'maybe' is not a valid value for field ON"},
      {{"--set", "NOPE=1"}, "Field 'NOPE' not found"},
      {{"--set", "NG=1", "--set", "ng=2"}, "Field 'ng' is set twice"},
      {{"--set", "=1"}, "Invalid assignment '=1' (FIELD=VALUE)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args{"update", t, "--record", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliRun r = tavdbf(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The row choice: a record that does not exist, none given, a filter that
  // is no condition.
  const std::pair<std::vector<std::string>, const char*> choices[] = {
      {{"delete", t, "--record", "4"}, "Record 4 does not exist"},
      {{"recall", t}, "Choose the rows with --record N... or --filter EXPR"},
      {{"delete", t, "--filter", "NAME"}, "The filter 'NAME' is not a condition"},
      {{"delete", t, "--record", "0"}, "--record"},
  };
  for (const auto& [args, message] : choices) {
    const CliRun r = tavdbf(args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE((r.err + r.out).find(message), std::string::npos) << r.err << r.out;
  }
  EXPECT_EQ(test::readAll(t), before);
  // --truncate cuts, as import's does.
  EXPECT_EQ(
      tavdbf({"update", t, "--record", "1", "--truncate", "--set", "NAME=" + std::string(25, 'y')})
          .status,
      0);
  EXPECT_EQ(tavdbf({"dump", t, "--fields", "NAME", "--limit", "1"}).out,
            "NAME\n" + std::string(20, 'y') + "\n");
}

// A record another opening holds locked fails the whole command: the rows
// before it in the list stay as they were.
TEST(TavdbfRows, LockedRecordFailsTheWholeCommand) {
  test::TempDir dir;
  const std::string t = makeTable(dir, kRows);
  const auto before = test::readAll(t);
  {
    TDbfFile other(t);
    other.SetAccessMode(amSharedOpen);
    other.OpenTable();
    std::vector<uint8_t> record(static_cast<size_t>(other.GetRecordSize()));
    other.LockRecord(3, record.data());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"delete", t, "--record", "1", "3"},
          {"update", t, "--set", "NAME=z", "--filter", "NG > 0"},
          {"delete", t, "--filter", "NG > 0"}}) {
      SCOPED_TRACE(args[0]);
      const CliRun r = tavdbf(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "tavdbf: Record locked.\n");
      EXPECT_EQ(test::readAll(t), before);
    }
    // Rows the command does not touch may be locked.
    EXPECT_EQ(tavdbf({"delete", t, "--record", "1"}).out, "deleted: 1\n");
    other.UnlockRecord(3);
    EXPECT_EQ(tavdbf({"delete", t, "--record", "3"}).out, "deleted: 1\n");
  }
  expectIndexesOk(t);
}

TEST(TavdbfRows, DumpFieldsLimitOffset) {
  test::TempDir dir;
  const std::string t = makeTable(dir, kRows);
  struct Case {
    std::vector<std::string> extra;
    std::string out;
  } cases[] = {
      {{"--fields", "NAME,ng"}, "NAME,NG\none,1\ntwo,2\nthree,3\n"},
      {{"--limit", "2"}, "NG\n1\n2\n"},
      {{"--offset", "1", "--limit", "1"}, "NG\n2\n"},
      {{"--offset", "5"}, "NG\n"},
      {{"--limit", "0"}, "NG\n"},
      {{"--index", "NAME", "--offset", "1"}, "NG\n3\n2\n"},
      {{"--filter", "NG > 1", "--limit", "1", "--deleted"}, "NG,_deleted\n2,F\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"dump", t};
    if (c.extra[0] != "--fields") args.insert(args.end(), {"--fields", "NG"});
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const CliRun r = tavdbf(args);
    EXPECT_EQ(r.out, c.out) << args.back();
  }
  EXPECT_EQ(tavdbf({"dump", t, "--fields", "NG", "--format", "json", "--limit", "1"}).out,
            "{\"NG\":1}\n");
  CliRun r = tavdbf({"dump", t, "--fields", "NG,NOPE"});
  EXPECT_NE(r.err.find("Field 'NOPE' not found"), std::string::npos);
  r = tavdbf({"dump", t, "--limit", "-1"});
  EXPECT_NE(r.status, 0);
}

// The COPY text as PostgreSQL reads it: tab-separated columns, \N for no
// value, backslash escapes. A small reader stands in for psql.
std::vector<std::vector<std::optional<std::string>>> parseCopy(const std::string& text) {
  std::vector<std::vector<std::optional<std::string>>> rows;
  std::istringstream in(text);
  std::string line;
  bool data = false;
  while (std::getline(in, line)) {
    if (!data) {
      data = line.starts_with("COPY ");
      continue;
    }
    if (line == "\\.") break;
    std::vector<std::optional<std::string>> row;
    std::string cell;
    bool null = false;
    for (size_t i = 0; i <= line.size(); ++i) {
      if (i == line.size() || line[i] == '\t') {
        row.push_back(null ? std::nullopt : std::optional<std::string>(cell));
        cell.clear();
        null = false;
        continue;
      }
      if (line[i] != '\\') {
        cell += line[i];
        continue;
      }
      const char e = line[++i];
      if (e == 'N') null = true;
      cell += e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e == 'N' ? '\0' : e;
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(TavdbfRows, SqlCopyText) {
  test::TempDir dir;
  const std::string t = dir.file("Mixed.dbf");
  ASSERT_EQ(tavdbf({"create", t, "--fields", "ID:N:5:0,AMT:N:9:3,S:C:30,D:D,L:L,M:M"}).status, 0);
  writeText(dir.file("in.csv"),
            "ID,AMT,S,D,L,M\n1,-2.5,\"back\\slash\ttab\",2024-02-29,T,\"two\r\nlines\"\n"
            "2,,\\N,,F,\n");
  ASSERT_EQ(tavdbf({"import", t, dir.file("in.csv")}).status, 0);
  ASSERT_EQ(tavdbf({"delete", t, "--record", "2"}).status, 0);
  const CliRun r = tavdbf({"dump", t, "--format", "sql", "--deleted"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("CREATE TABLE \"mixed\" (\n  \"id\" numeric(5,0),\n  \"amt\" numeric(9,3),\n"
                       "  \"s\" varchar(30),\n  \"d\" date,\n  \"l\" boolean,\n  \"m\" text,\n"
                       "  \"_deleted\" boolean\n);\n"
                       "COPY \"mixed\" (\"id\", \"amt\", \"s\", \"d\", \"l\", \"m\", \"_deleted\") "
                       "FROM stdin;\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.starts_with("SET client_encoding = 'UTF8';\nBEGIN;\n"));
  EXPECT_TRUE(r.out.ends_with("\\.\nCOMMIT;\n"));
  using Cell = std::optional<std::string>;
  const std::vector<std::vector<Cell>> expected = {
      {"1", "-2.500", "back\\slash\ttab", "2024-02-29", "t", "two\r\nlines", "f"},
      // The text "\N" is a value, not the null marker.
      {"2", std::nullopt, "\\N", std::nullopt, "f", std::nullopt, "t"}};
  EXPECT_EQ(parseCopy(r.out), expected);
}

#ifndef _WIN32
// Runs a shell command line; its standard output.
std::string shell(test::TempDir& dir, const std::string& command) {
  auto p = os::Process::spawn({"/bin/sh", "-c", command + " > " + dir.file("sh.out") + " 2>&1"});
  EXPECT_EQ(p.wait(), 0) << readText(dir.file("sh.out"));
  return readText(dir.file("sh.out"));
}

TEST(TavdbfRows, ExportIsReadBackBySqlite3) {
  if (!std::filesystem::exists("/usr/bin/sqlite3"))
    GTEST_SKIP() << "sqlite3 is not installed (scripts/bootstrap installs it)";
  test::TempDir dir;
  const std::string t = dir.file("goods.dbf");
  ASSERT_EQ(tavdbf({"create", t, "--fields",
                    "ID:N:4:0,BIG:N:20:0,PRICE:N:8:2,NAME:C:10,WHEN:D,OK:L,NOTE:M"})
                .status,
            0);
  writeText(dir.file("in.csv"),
            "ID,BIG,PRICE,NAME,WHEN,OK,NOTE\n"
            "1,12345678901234567,9.99,\"it's\",2024-01-02,T,\"a\nb\"\n"
            "2,,,,,F,\n3,7,0.5,gone,,,\n");
  ASSERT_EQ(tavdbf({"import", t, dir.file("in.csv")}).status, 0);
  ASSERT_EQ(tavdbf({"delete", t, "--record", "3"}).status, 0);
  const std::string db = dir.file("out.sqlite");
  CliRun r = tavdbf({"export", t, db});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "exported: 2\ntable: goods\n");
  EXPECT_EQ(shell(dir, "sqlite3 -separator '|' " + db +
                           " \"select typeof(ID), typeof(BIG), typeof(PRICE), typeof(NAME), "
                           "typeof([WHEN]), typeof(OK), typeof(NOTE) from goods where ID = 1;"
                           " select * from goods order by ID\""),
            "integer|integer|real|text|text|integer|text\n"
            "1|12345678901234567|9.99|it's|2024-01-02|1|a\nb\n"
            "2|||||0|\n");

  // A table of that name is refused unless --force; --deleted adds the rows
  // and a _deleted column; --table names another table beside it.
  r = tavdbf({"export", t, db});
  EXPECT_NE(r.err.find("Table 'goods' already exists"), std::string::npos) << r.err;
  ASSERT_EQ(tavdbf({"export", t, db, "--force", "--deleted"}).status, 0);
  ASSERT_EQ(tavdbf({"export", t, db, "--table", "Other"}).status, 0);
  EXPECT_EQ(shell(dir, "sqlite3 " + db +
                           " \"select count(*), sum(_deleted) from goods;"
                           " select count(*) from Other\""),
            "3|1\n2\n");

  // A failed export leaves no new database behind.
  r = tavdbf({"export", dir.file("missing.dbf"), dir.file("none.sqlite")});
  EXPECT_NE(r.status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("none.sqlite")));
  // A file that is no database is refused and left as it was.
  writeText(dir.file("notes.txt"), "not a database, just some text that is long enough\n");
  r = tavdbf({"export", t, dir.file("notes.txt")});
  EXPECT_NE(r.err.find("SQLite: file is not a database"), std::string::npos) << r.err;
  EXPECT_EQ(readText(dir.file("notes.txt")),
            "not a database, just some text that is long enough\n");
}

// An independent reader (python3-dbfread) sees the rows as delete, recall
// and update left them: the deletion flags and the new values.
TEST(TavdbfRows, IndependentReaderSeesTheChanges) {
  test::TempDir dir;
  const std::string t = makeTable(dir, kRows);
  ASSERT_EQ(tavdbf({"update", t, "--set", "NAME=dos,PRICE=-0.5", "--record", "2"}).status, 0);
  ASSERT_EQ(tavdbf({"delete", t, "--filter", "PRICE > 0"}).status, 0);
  ASSERT_EQ(tavdbf({"recall", t, "--record", "3"}).status, 0);
  writeText(dir.file("read.py"),
            "import sys, dbfread\n"
            "t = dbfread.DBF(sys.argv[1], load=True)\n"
            "print([(r['NG'], r['NAME'], r['PRICE']) for r in t.records])\n"
            "print([r['NG'] for r in t.deleted])\n");
  EXPECT_EQ(shell(dir, std::string(TAV_HOST_PYTHON) + " " + dir.file("read.py") + " " + t),
            "[(2, 'dos', -0.5), (3, 'three', 3.0)]\n[1]\n");
}

// A number column holds a field only where a double keeps every value as
// written: wide integers and decimals a double would round stay exact TEXT.
TEST(TavdbfRows, ExportKeepsNumbersExact) {
  if (!std::filesystem::exists("/usr/bin/sqlite3"))
    GTEST_SKIP() << "sqlite3 is not installed (scripts/bootstrap installs it)";
  const struct {
    const char* field;
    const char* values;
    const char* stored;
  } cases[] = {
      {"V:N:20:0", "12345678901234567890\n5\n", "text|12345678901234567890\ntext|5\n"},
      {"V:N:19:0", "123456789012345678\n-5\n", "integer|123456789012345678\ninteger|-5\n"},
      {"V:N:18:4", "9999999999999.9999\n1.5\n", "text|9999999999999.9999\ntext|1.5000\n"},
      {"V:N:8:2", "9.99\n-0.5\n", "real|9.99\nreal|-0.5\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    test::TempDir dir;
    const std::string t = dir.file("w.dbf");
    ASSERT_EQ(tavdbf({"create", t, "--fields", c.field}).status, 0);
    writeText(dir.file("in.csv"), std::string("V\n") + c.values);
    ASSERT_EQ(tavdbf({"import", t, dir.file("in.csv")}).status, 0);
    ASSERT_EQ(tavdbf({"export", t, dir.file("w.sqlite")}).status, 0);
    EXPECT_EQ(shell(dir, "sqlite3 " + dir.file("w.sqlite") + " \"select typeof(V), V from w\""),
              c.stored);
  }
}

// Currency (a FoxPro Y field) is a count of ten-thousandths: it shows
// exactly in every output, and goes to SQLite as REAL only where a double
// holds it.
TEST(TavdbfRows, CurrencyIsShownExactly) {
  test::TempDir dir;
  const std::string t = dir.file("cur.dbf");
  // A Visual FoxPro table (header 32 bytes, one descriptor, terminator,
  // 263-byte backlink) with PRICE Y(8,4).
  const int64_t values[] = {12345, INT64_MAX, INT64_MIN, -1, 0};
  std::vector<uint8_t> b(32 + 32 + 1 + 263, 0);
  b[0] = 0x30;
  b[4] = std::size(values);
  b[8] = static_cast<uint8_t>(b.size());
  b[9] = static_cast<uint8_t>(b.size() >> 8);
  b[10] = 9;
  std::memcpy(&b[32], "PRICE", 5);
  b[32 + 11] = 'Y';
  b[32 + 12] = 1;
  b[32 + 16] = 8;
  b[32 + 17] = 4;
  b[64] = 0x0D;
  for (int64_t v : values) {
    b.push_back(' ');
    for (int i = 0; i < 8; ++i)
      b.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i)));
  }
  std::ofstream(t, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  const char* texts[] = {"1.2345", "922337203685477.5807", "-922337203685477.5808", "-0.0001",
                         "0.0000"};
  std::string csv = "PRICE\n", json, sql;
  for (const char* v : texts) {
    csv += std::string(v) + "\n";
    json += std::string("{\"PRICE\":") + v + "}\n";
    sql += std::string(v) + "\n";
  }
  EXPECT_EQ(tavdbf({"dump", t}).out, csv);
  EXPECT_EQ(tavdbf({"dump", t, "--format", "json"}).out, json);
  EXPECT_NE(tavdbf({"dump", t, "--format", "sql"}).out.find("FROM stdin;\n" + sql + "\\.\n"),
            std::string::npos);
  if (!std::filesystem::exists("/usr/bin/sqlite3")) return;
  ASSERT_EQ(tavdbf({"export", t, dir.file("c.sqlite")}).status, 0);
  EXPECT_EQ(shell(dir, "sqlite3 " + dir.file("c.sqlite") +
                           " \"select typeof(PRICE), PRICE from cur limit 2\""),
            "text|1.2345\ntext|922337203685477.5807\n");
}

// The single-byte DOS code pages read and write every byte as Python's
// codecs (and Windows) have them: 437's 0xE6 is the micro sign, and the
// control codes 0x1A, 0x1C and 0x7F are themselves.
TEST(TavdbfRows, DosCodePagesMatchPythonsCodecs) {
  for (int cp : {437, 850, 865, 866}) {
    SCOPED_TRACE(cp);
    test::TempDir dir;
    const std::string python =
        shell(dir, std::string(TAV_HOST_PYTHON) +
                       " -c \"print(' '.join('%04X' % ord(bytes([b]).decode('cp" +
                       std::to_string(cp) + "')) for b in range(256)))\"");
    std::istringstream expected(python);
    for (int b = 0; b < 256; ++b) {
      unsigned code = 0;
      expected >> std::hex >> code;
      const std::string byte(1, static_cast<char>(b));
      std::u16string wide;
      ASSERT_TRUE(os::toWide(cp, byte, wide));
      ASSERT_EQ(wide.size(), 1u) << b;
      EXPECT_EQ(static_cast<unsigned>(wide[0]), code) << "byte " << b;
      std::string back;
      ASSERT_TRUE(os::fromWide(cp, wide, back));
      EXPECT_EQ(back, byte) << "byte " << b;
    }
  }
  // A micro sign typed by a user is stored and shown again.
  test::TempDir dir;
  const std::string t = dir.file("mu.dbf");
  ASSERT_EQ(
      tavdbf({"create", t, "--fields", "U:C:4", "--codepage", "437", "--locale", "409"}).status, 0);
  writeText(dir.file("in.csv"), "U\n\xC2\xB5m\n");
  ASSERT_EQ(tavdbf({"import", t, dir.file("in.csv")}).status, 0);
  EXPECT_EQ(tavdbf({"dump", t}).out, "U\n\xC2\xB5m\n");
  EXPECT_EQ(readText(t)[readText(t).size() - 5], '\xE6');
}

// info --format json is JSON as Python's parser reads it, the file name's
// quote and backslash escaped.
TEST(TavdbfRows, InfoAsJson) {
  test::TempDir dir;
  const std::string t = dir.file("we\"ird\\name.dbf");
  ASSERT_EQ(tavdbf({"create", t, "--fields", "NG:N:10:0,NAME:C:50"}).status, 0);
  const CliRun r = tavdbf({"info", t, "--format", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  writeText(dir.file("info.json"), r.out);
  writeText(dir.file("read.py"),
            "import json, sys\n"
            "i = json.load(open(sys.argv[1]))\n"
            "print(i['file'] == sys.argv[2], i['level'], i['records'], i['codepage'],\n"
            "      [(f['name'], f['type'], f['size'], f['decimals']) for f in i['fields']])\n");
  EXPECT_EQ(shell(dir, std::string(TAV_HOST_PYTHON) + " " + dir.file("read.py") + " " +
                           dir.file("info.json") + " '" + t + "'"),
            "True dBase IV 0 1252 [('NG', 'N', 10, 0), ('NAME', 'C', 50, 0)]\n");
  // The text form is unchanged.
  EXPECT_TRUE(tavdbf({"info", t}).out.starts_with("file: " + t + "\nlevel: dBase IV\n"));
}

// A date-time before 1899-12-30 keeps its time of day through import and dump.
TEST(TavdbfRows, TimestampsBeforeTheScalesDayZero) {
  test::TempDir dir;
  const std::string t = dir.file("ts.dbf");
  ASSERT_EQ(tavdbf({"create", t, "--fields", "AT:@", "--level", "7"}).status, 0);
  writeText(dir.file("in.csv"), "AT\n1899-12-29 06:00:00\n1850-06-01T23:59:59\n");
  ASSERT_EQ(tavdbf({"import", t, dir.file("in.csv")}).status, 0);
  EXPECT_EQ(tavdbf({"dump", t}).out, "AT\n1899-12-29 06:00:00\n1850-06-01 23:59:59\n");
}
#else
// The Windows builds have no SQLite: export says so and writes nothing.
TEST(TavdbfRows, ExportIsRefusedWithoutSqlite) {
  test::TempDir dir;
  const std::string t = dir.file("t.dbf");
  ASSERT_EQ(tavdbf({"create", t, "--fields", "A:C:1"}).status, 0);
  const CliRun r = tavdbf({"export", t, dir.file("t.sqlite")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tavdbf: export is not available in this build of tavdbf (it has no SQLite)\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("t.sqlite")));
}
#endif

// JSON has no infinities or NaN: a binary double holding one is dumped as
// its text, so every line stays JSON.
TEST(TavdbfRows, NonFiniteDoublesDumpAsJsonText) {
  test::TempDir dir;
  const std::string t = dir.file("o.dbf");
  ASSERT_EQ(tavdbf({"create", t, "--fields", "V:O", "--level", "7"}).status, 0);
  writeText(dir.file("in.csv"), "V\n1.5\n0\n0\n0\n");
  ASSERT_EQ(tavdbf({"import", t, dir.file("in.csv")}).status, 0);
  // The stored form: the big-endian double with its sign bit flipped for a
  // positive value and every bit flipped for a negative one.
  std::vector<uint8_t> bytes = test::readAll(t);
  const size_t header = bytes[8] | size_t{bytes[9]} << 8;
  const uint8_t values[3][8] = {{0xFF, 0xF0, 0, 0, 0, 0, 0, 0},                    // +inf
                                {0x00, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // -inf
                                {0xFF, 0xF8, 0, 0, 0, 0, 0, 0}};                   // NaN
  for (size_t r = 0; r < 3; ++r)
    std::copy_n(values[r], 8,
                bytes.begin() + static_cast<std::ptrdiff_t>(header + (r + 1) * 9 + 1));
  {
    std::ofstream out(t, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  EXPECT_EQ(tavdbf({"dump", t, "--format", "json"}).out,
            "{\"V\":1.5}\n{\"V\":\"inf\"}\n{\"V\":\"-inf\"}\n{\"V\":\"nan\"}\n");
}

}  // namespace
}  // namespace tav
