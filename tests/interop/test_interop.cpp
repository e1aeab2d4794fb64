// One test per row of the README's "Works with" table: tables written by other
// programs read right by tavdbf, and tables tavdbf writes read right by them.
// The other programs are Debian's packages (scripts/bootstrap installs them);
// a missing one skips its row with a note.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/cli_run.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

using test::CliRun;
using test::tavdbf;
using test::TempDir;

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs a shell command; its standard output, or nullopt when it failed.
std::optional<std::string> run(const std::string& command) {
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

bool have(const std::string& probe) { return run(probe + " >/dev/null").has_value(); }

#define REQUIRE_TOOL(probe, package)                                             \
  if (!have(probe)) {                                                            \
    GTEST_SKIP() << package " is not installed (scripts/bootstrap installs it)"; \
  }

// LibreOffice converts headless with a profile of its own per test under the
// build folder: parallel runs do not meet, and later runs start quicker. The
// dBase filter is Base's dBase driver. LC_ALL fixes the date format.
#define REQUIRE_LIBREOFFICE()                                          \
  REQUIRE_TOOL("command -v soffice && test -e " TAV_LIBREOFFICE_DBASE, \
               "libreoffice-calc-nogui or libreoffice-base-drivers")

std::string soffice(const std::string& args) {
  const std::string profile = std::string(TAV_BUILD_DIR) + "/lo-profile-" +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name();
  return "LC_ALL=C.UTF-8 soffice --headless -env:UserInstallation=file://" + profile + " " + args +
         " >/dev/null";
}

std::string python() { return TAV_HOST_PYTHON; }
std::string perl() { return TAV_HOST_PERL; }

// A level 3 or 4 table with every letter those levels have, a text outside
// ASCII, a missing value of each kind and a memo longer than one block.
// More options of `create` may follow the level.
std::string makeOurTable(const TempDir& dir, const std::string& name, const std::string& level,
                         const std::vector<std::string>& options = {}) {
  const std::string t = dir.file(name);
  std::vector<std::string> args = {
      "create", t, "--fields", "NAME:C:12,PRICE:N:8:2,ON:L,WHEN:D,NOTE:M", "--level", level};
  args.insert(args.end(), options.begin(), options.end());
  EXPECT_EQ(tavdbf(args).status, 0);
  writeText(dir.file(name + ".csv"),
            "NAME,PRICE,ON,WHEN,NOTE\n"
            "Caf\xC3\xA9,12.5,T,2026-12-12,first memo\n"
            "Minus,-0.25,F,1999-01-31,\n"
            "Long,,,," +
                std::string(600, 'x') + "\n");
  const CliRun r = tavdbf({"import", t, dir.file(name + ".csv")});
  EXPECT_EQ(r.status, 0) << r.err;
  return t;
}

// ---------------------------------------------------------------- they read ours

TEST(WorksWith, DbfreadReadsOurLevel3And4Tables) {
  REQUIRE_TOOL(python() + " -c 'import dbfread'", "python3-dbfread");
  TempDir dir;
  const std::string script = dir.file("read.py");
  writeText(script,
            "import sys, dbfread\n"
            "for r in dbfread.DBF(sys.argv[1], encoding=sys.argv[2]):\n"
            "    print('|'.join(repr(v) for v in r.values()))\n");
  for (const auto& [level, cp] : {std::pair{"3", "cp437"}, std::pair{"4", "cp1252"}}) {
    SCOPED_TRACE(level);
    const std::string t = makeOurTable(dir, std::string("lv") + level + ".dbf", level);
    const auto out = run(python() + " " + script + " " + t + " " + cp);
    ASSERT_TRUE(out);
    // The dBase IV memo ends where its length says: no field-end bytes.
    EXPECT_EQ(*out,
              "'Café'|12.5|True|datetime.date(2026, 12, 12)|'first memo'\n"
              "'Minus'|-0.25|False|datetime.date(1999, 1, 31)|None\n"
              "'Long'|None|None|None|'" +
                  std::string(600, 'x') + "'\n");
  }
}

TEST(WorksWith, PerlXBaseReadsOurTables) {
  REQUIRE_TOOL(perl() + " -MXBase -e 1", "libdbd-xbase-perl");
  TempDir dir;
  for (const char* level : {"3", "4"}) {
    SCOPED_TRACE(level);
    const std::string t = makeOurTable(dir, std::string("lv") + level + ".dbf", level);
    const auto out = run(perl() +
                         " -MXBase -e 'my $t = XBase->new(shift) or die; for my $i "
                         "(0..$t->last_record) { my @r = $t->get_record($i); print join(\"|\", map "
                         "{ defined $_ ? $_ : \"-\" } @r), \"\\n\" }' " +
                         t);
    ASSERT_TRUE(out);
    const std::string cafe = level[0] == '3' ? "Caf\x82" : "Caf\xE9";  // raw code-page bytes
    EXPECT_EQ(*out, "0|" + cafe +
                        "|12.5|1|20261212|first memo\n"
                        "0|Minus|-0.25|0|19990131|-\n"
                        "0|Long|-|-|-|" +
                        std::string(600, 'x') + "\n");
  }
}

TEST(WorksWith, PythonDbfReadsOurLevel3Tables) {
  REQUIRE_TOOL(python() + " -c 'import dbf'", "python3-dbf");
  TempDir dir;
  const std::string t = makeOurTable(dir, "lv3.dbf", "3");
  const std::string script = dir.file("read.py");
  writeText(script,
            "import sys, dbf\n"
            "t = dbf.Table(sys.argv[1], codepage='cp437')\n"
            "t.open()\n"
            "for r in t:\n"
            "    print('|'.join(repr(v.strip() if isinstance(v, str) else v) for v in r))\n");
  const auto out = run(python() + " " + script + " " + t);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out,
            "'Café'|12.5|True|datetime.date(2026, 12, 12)|'first memo'\n"
            "'Minus'|-0.25|False|datetime.date(1999, 1, 31)|''\n"
            "'Long'|None|None|None|'" +
                std::string(600, 'x') + "'\n");
}

TEST(WorksWith, DbviewReadsOurLevel3Tables) {
  REQUIRE_TOOL("command -v dbview", "dbview");
  TempDir dir;
  const std::string t = dir.file("lv3.dbf");
  ASSERT_EQ(
      tavdbf({"create", t, "--fields", "NAME:C:10,N:N:8:2,ON:L,WHEN:D", "--level", "3"}).status, 0);
  writeText(dir.file("in.csv"), "NAME,N,ON,WHEN\nAlpha,12.5,T,2026-12-12\nBeta,-3,F,\n");
  ASSERT_EQ(tavdbf({"import", t, dir.file("in.csv")}).status, 0);
  const auto out = run("dbview -b -t " + t);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "Alpha:12.50:T:20261212:\nBeta:-3.00:F::\n");
}

TEST(WorksWith, PgdbfReadsOurTables) {
  REQUIRE_TOOL("command -v pgdbf", "pgdbf");
  TempDir dir;
  // Level 3 with its memos; level 4 without memo texts (pgdbf reads no dBase
  // IV memo, from dBase itself neither). pgdbf shows a blank logical as false.
  const std::string t3 = makeOurTable(dir, "lv3.dbf", "3");
  auto out = run("pgdbf -s cp437 -m " + dir.file("lv3.dbt") + " " + t3);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("Café\t12.50\tt\t2026-12-12\tfirst memo\n"
                      "Minus\t-0.25\tf\t1999-01-31\t\n"
                      "Long\t\\N\tf\t\\N\t" +
                      std::string(600, 'x') + "\n"),
            std::string::npos)
      << *out;
  const std::string t4 = makeOurTable(dir, "lv4.dbf", "4");
  out = run("pgdbf -s cp1252 -m " + dir.file("lv4.dbt") + " " + t4);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find("Café\t12.50\tt\t2026-12-12\t"), std::string::npos) << *out;
}

// GDAL's shapefile driver reads the code page from the driver byte (our
// 0x58 and 0x26 are in its list) or, where the header names none, from a
// .cpg file beside the table, the convention we read too. It reads no memos
// and takes N(18,0) as a 64-bit integer.
TEST(WorksWith, GdalReadsOurLevel3And4Tables) {
  REQUIRE_TOOL("command -v ogr2ogr", "gdal-bin");
  TempDir dir;
  struct Case {
    const char *level, *codePage, *locale, *cpg, *name;
  };
  const Case cases[] = {
      {"3", "", "", "437", "Caf\xC3\xA9"},
      {"4", "", "", "", "Caf\xC3\xA9 \xC3\x84rger"},
      {"4", "866", "0419", "", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string t = dir.file("g" + std::to_string(++n) + ".dbf");
    std::vector<std::string> create = {"create",   t,
                                       "--fields", "NAME:C:12,PRICE:N:8:2,BIG:N:18:0,ON:L,WHEN:D",
                                       "--level",  c.level};
    if (*c.codePage) create.insert(create.end(), {"--codepage", c.codePage, "--locale", c.locale});
    CliRun r = tavdbf(create);
    ASSERT_EQ(r.status, 0) << r.err;
    writeText(dir.file("in.csv"), std::string("NAME,PRICE,BIG,ON,WHEN\n") + c.name +
                                      ",12.5,123456789012345,T,2026-12-12\nMinus,-0.25,,F,\n");
    r = tavdbf({"import", t, dir.file("in.csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    if (*c.cpg) writeText(dir.file("g" + std::to_string(n) + ".cpg"), c.cpg);
    const auto out = run("ogr2ogr -f CSV /vsistdout/ " + t);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, std::string("NAME,PRICE,BIG,ON,WHEN\n") + c.name +
                        ",12.50,\"123456789012345\",T,2026/12/12\nMinus,-0.25,,F,\n");
  }
}

// LibreOffice Calc opens both levels with their memos. It takes the code
// page from its filter option (3: IBM 437), not from the driver byte.
TEST(WorksWith, LibreOfficeReadsOurLevel3And4Tables) {
  REQUIRE_LIBREOFFICE();
  TempDir dir;
  const std::string t3 = makeOurTable(dir, "lv3.dbf", "3");
  makeOurTable(dir, "lv4.dbf", "4", {"--codepage", "437"});
  const std::string csv = "'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false'";
  ASSERT_TRUE(run(soffice("--infilter=dBase:3 --convert-to " + csv + " --outdir " +
                          dir.path().string() + " " + t3 + " " + dir.file("lv4.dbf"))));
  for (const char* level : {"3", "4"}) {
    SCOPED_TRACE(level);
    std::ifstream in(dir.file(std::string("lv") + level + ".csv"), std::ios::binary);
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(out,
              "\"NAME,C,12\",\"PRICE,N,8,2\",\"ON,L\",\"WHEN,D\",\"NOTE,M\"\n"
              "Caf\xC3\xA9,12.5,TRUE,12/12/2026,first memo\n"
              "Minus,-0.25,FALSE,01/31/1999,\n"
              "Long,,,," +
                  std::string(600, 'x') + "\n");
  }
}

// Xbase64's amd64 build (see tests/interop/xbase64_oracle.cpp) takes fewer
// keys per NDX page than dBase for some key lengths (24 where a 20-byte
// entry gives 25) and then fails to read our last page; with 8-byte keys
// (16-byte entries, 31 a page) and numeric keys it reads our trees as they
// are. It cuts dBase III memos longer than a block.
TEST(WorksWith, Xbase64ReadsOurTablesAndNdxTrees) {
  if (!*TAV_XBASE64_ORACLE) GTEST_SKIP() << "libxbase64-dev is not installed (scripts/bootstrap)";
  const std::string oracle = TAV_XBASE64_ORACLE;
  TempDir dir;
  for (const char* level : {"3", "4"}) {
    SCOPED_TRACE(level);
    const std::string t = makeOurTable(dir, std::string("lv") + level + ".dbf", level);
    const auto out = run(oracle + " read " + t);
    ASSERT_TRUE(out);
    const std::string cafe = level[0] == '3' ? "Caf\x82" : "Caf\xE9";  // raw code-page bytes
    const std::string head =
        "NAME C 12 0\nPRICE N 8 2\nON L 1 0\nWHEN D 8 0\nNOTE M 10 0\n"
        " |" +
        cafe +
        "|   12.50|T|20261212|first memo\n"
        " |Minus|   -0.25|F|19990131|\n"
        " |Long||||";
    EXPECT_EQ(out->substr(0, head.size()), head);
    if (level[0] == '4') {
      EXPECT_EQ(out->substr(head.size()), std::string(600, 'x') + "\n");
    }
  }

  // One-page trees of a character and a numeric key.
  const std::string t = dir.file("keys.dbf");
  ASSERT_EQ(tavdbf({"create", t, "--fields", "NAME:C:8,QTY:N:8:2", "--level", "3"}).status, 0);
  writeText(dir.file("keys.csv"), "NAME,QTY\nPear,12.5\nApple,-3\nFig,100\nApple,7.25\n");
  ASSERT_EQ(tavdbf({"import", t, dir.file("keys.csv")}).status, 0);
  for (const char* key : {"NAME", "QTY"}) {
    const CliRun r =
        tavdbf({"index", "create", t, "--ndx", dir.file(std::string(key) + ".ndx"), "x", key});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  const std::pair<std::string, std::string> cases[] = {
      {"NAME.ndx Fig", "found 3"}, {"NAME.ndx Apple", "found 2"}, {"NAME.ndx Kiwi", "not found"},
      {"QTY.ndx 100", "found 3"},  {"QTY.ndx -3", "found 2"},     {"QTY.ndx 7.25", "found 4"},
      {"QTY.ndx 8", "not found"},
  };
  for (const auto& [args, want] : cases) {
    SCOPED_TRACE(args);
    const auto out = run(oracle + " find " + t + " " + dir.path().string() + "/" + args);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, want + "\n");
  }
}

// ---------------------------------------------------------------- we read theirs

// Python dbf marks code pages with its own byte (0xC9 for 1251), stores "?"
// for an unknown logical, and writes Visual FoxPro tables with .fpt memos.
TEST(WorksWith, WeReadPythonDbfTables) {
  REQUIRE_TOOL(python() + " -c 'import dbf'", "python3-dbf");
  TempDir dir;
  const std::string script = dir.file("write.py");
  writeText(script,
            "import sys, dbf\n"
            "for name, kind, cp in (('db3', 'db3', 'cp1251'), ('vfp', 'vfp', 'cp1252')):\n"
            "    t = dbf.Table(sys.argv[1] + '/' + name + '.dbf',\n"
            "                  'name C(10); ok L; when D; note M', dbf_type=kind, codepage=cp)\n"
            "    t.open(dbf.READ_WRITE)\n"
            "    t.append(('\\u041f\\u0440\\u0438' if kind == 'db3' else 'Caf\\u00e9', True,\n"
            "              dbf.Date(2026, 12, 12), 'memo one'))\n"
            "    t.append(('b', None, None, ''))\n"
            "    t.append(('c', False, None, 'y' * 700))\n"
            "    t.close()\n");
  ASSERT_TRUE(run(python() + " " + script + " " + dir.path().string()));
  const std::string rest = "b,,,\nc,F,," + std::string(700, 'y') + "\n";
  CliRun r = tavdbf({"dump", dir.file("db3.dbf")});
  EXPECT_EQ(r.out, "NAME,OK,WHEN,NOTE\n\xD0\x9F\xD1\x80\xD0\xB8,T,2026-12-12,memo one\n" + rest)
      << r.err;
  r = tavdbf({"info", dir.file("db3.dbf")});
  EXPECT_NE(r.out.find("codepage: 1251\n"), std::string::npos) << r.out;
  r = tavdbf({"dump", dir.file("vfp.dbf")});
  EXPECT_EQ(r.out, "NAME,OK,WHEN,NOTE\nCaf\xC3\xA9,T,2026-12-12,memo one\n" + rest) << r.err;
}

// Perl XBase writes dBase III tables with memos.
TEST(WorksWith, WeReadPerlXBaseTables) {
  REQUIRE_TOOL(perl() + " -MXBase -e 1", "libdbd-xbase-perl");
  TempDir dir;
  const std::string t = dir.file("px.dbf");
  ASSERT_TRUE(run(perl() +
                  " -MXBase -e 'my $t = XBase->create(name => shift, field_names => "
                  "[qw(NAME N ON WHEN NOTE)], field_types => [qw(C N L D M)], field_lengths => "
                  "[10, 8, 1, 8, 10], field_decimals => [0, 2]) or die XBase->errstr; "
                  "$t->set_record(0, \"Alpha\", 12.5, 1, \"20261212\", \"perl memo\"); "
                  "$t->set_record(1, \"Beta\", -3, 0, undef, undef); $t->close' " +
                  t));
  const CliRun r = tavdbf({"dump", t});
  EXPECT_EQ(r.out, "NAME,N,ON,WHEN,NOTE\nAlpha,12.50,T,2026-12-12,perl memo\nBeta,-3.00,F,,\n")
      << r.err;
}

// ogr2ogr turns a CSV into a table: C(80) texts, N(24,15) reals, null
// numbers as asterisks, null dates as zeros, and the code page in a .cpg
// beside it (UTF-8 and CP1251 here) or, by default, the driver byte 0x57.
TEST(WorksWith, WeReadGdalTables) {
  REQUIRE_TOOL("command -v ogr2ogr", "gdal-bin");
  TempDir dir;
  const std::string privet = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  const std::string cafe = "Caf\xC3\xA9";
  writeText(dir.file("src.csv"), "name,qty,price,day\n" + privet +
                                     ",42,0.123456789012345,2026-12-12\n" + cafe +
                                     ",-7,,1999-01-31\nplain,,1234567.5,\n");
  // What GDAL stores of the two names: "?" or nothing where its code page
  // has no character.
  struct Case {
    const char *encoding, *codePage;
    std::string first, second;
  };
  const Case cases[] = {{"UTF-8", "65001", privet, cafe},
                        {"CP1251", "1251", privet, "Caf"},
                        {"", "1252", "??????", cafe}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    const std::string out = dir.file("out" + std::to_string(++n));
    ASSERT_TRUE(run("ogr2ogr -f 'ESRI Shapefile' " + out + " " + dir.file("src.csv") +
                    " -oo AUTODETECT_TYPE=YES" +
                    (*c.encoding ? std::string(" -lco ENCODING=") + c.encoding : "")));
    const std::string t = out + "/src.dbf";
    CliRun r = tavdbf({"info", t});
    EXPECT_NE(r.out.find("codepage: " + std::string(c.codePage) + "\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  PRICE N 24 15\n"), std::string::npos) << r.out;
    r = tavdbf({"dump", t});
    EXPECT_EQ(r.out, "NAME,QTY,PRICE,DAY\n" + c.first + ",42,0.123456789012345,2026-12-12\n" +
                         c.second + ",-7,,1999-01-31\nplain,,1234567.500000000000000,\n")
        << r.err;
  }
}

// Calc saves a CSV as a dBase III table in the code page its filter option
// names (3: IBM 437, which such a table is read with), with no mark in the
// header. Its fields are as wide as the widest text of the column: a
// column whose widest text has fewer decimals than another row
// (12.5 beside 0.25) gets a field too narrow, and Calc then saves no rows at
// all. It stores an empty number as 0 and an empty logical as F.
TEST(WorksWith, WeReadLibreOfficeTables) {
  REQUIRE_LIBREOFFICE();
  TempDir dir;
  writeText(dir.file("lo.csv"),
            "name,qty,price,day,ok\n"
            "Caf\xC3\xA9 \xC3\x84rger,42,12.25,2026-12-12,TRUE\n"
            "Z\xC3\xBCrich,-7,0.5,1999-01-31,FALSE\n"
            "plain,,,,\n");
  ASSERT_TRUE(
      run(soffice("'--infilter=Text - txt - csv (StarCalc):44,34,76,1,,0,false,true' "
                  "--convert-to dbf:dBase:3 --outdir " +
                  dir.path().string() + " " + dir.file("lo.csv"))));
  const std::string t = dir.file("lo.dbf");
  CliRun r = tavdbf({"info", t});
  EXPECT_NE(r.out.find("version: 0x03\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  NAME C 10 0\n  QTY N 2 0\n  PRICE N 5 2\n  DAY D 8 0\n  OK L 1 0\n"),
            std::string::npos)
      << r.out;
  r = tavdbf({"dump", t});
  EXPECT_EQ(r.out,
            "NAME,QTY,PRICE,DAY,OK\n"
            "Caf\xC3\xA9 \xC3\x84rger,42,12.25,2026-12-12,T\n"
            "Z\xC3\xBCrich,-7,0.50,1999-01-31,F\n"
            "plain,0,0.00,,F\n")
      << r.err;
}

// What Xbase64's amd64 build writes soundly: NDX files it builds for our
// table, and a record it rewrites in place. The tables it creates declare
// every field of length 0: no reader can place their fields, and we refuse
// them as damaged.
TEST(WorksWith, WeReadXbase64Files) {
  if (!*TAV_XBASE64_ORACLE) GTEST_SKIP() << "libxbase64-dev is not installed (scripts/bootstrap)";
  const std::string oracle = TAV_XBASE64_ORACLE;
  TempDir dir;
  const std::string t = dir.file("keys.dbf");
  ASSERT_EQ(tavdbf({"create", t, "--fields", "NAME:C:8,QTY:N:8:2,NOTE:M", "--level", "4"}).status,
            0);
  writeText(dir.file("keys.csv"),
            "NAME,QTY,NOTE\nPear,12.5,a memo\nApple,-3,\nFig,100,\nApple,7.25,\n");
  ASSERT_EQ(tavdbf({"import", t, dir.file("keys.csv")}).status, 0);
  ASSERT_TRUE(run(oracle + " update " + t + " 3 NAME Kiwi"));

  const std::string byName = dir.file("xbname.ndx"), byQty = dir.file("xbqty.ndx");
  ASSERT_TRUE(run(oracle + " index " + t + " " + byName + " NAME"));
  ASSERT_TRUE(run(oracle + " index " + t + " " + byQty + " QTY"));
  for (const std::string& ndx : {byName, byQty}) {
    const CliRun r = tavdbf({"index", "check", t, ndx});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  CliRun r = tavdbf({"dump", t, "--index", byName});
  EXPECT_EQ(r.out, "NAME,QTY,NOTE\nApple,-3.00,\nApple,7.25,\nKiwi,100.00,\nPear,12.50,a memo\n")
      << r.err;
  r = tavdbf({"dump", t, "--index", byQty});
  EXPECT_EQ(r.out, "NAME,QTY,NOTE\nApple,-3.00,\nApple,7.25,\nPear,12.50,a memo\nKiwi,100.00,\n")
      << r.err;
  r = tavdbf({"seek", t, byName, "Kiwi"});
  EXPECT_EQ(r.out, "found: yes\nrecord: 3\n") << r.err;
  r = tavdbf({"seek", t, byQty, "7.25"});
  EXPECT_EQ(r.out, "found: yes\nrecord: 4\n") << r.err;

  const std::string theirs = dir.file("theirs.dbf");
  ASSERT_TRUE(run(oracle + " create " + theirs));
  r = tavdbf({"dump", theirs});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tavdbf: Invalid DBF file.\n");
}

}  // namespace
}  // namespace tav
