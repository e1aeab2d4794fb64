// tavdbf bookmarks import and export: a browser's file into the program's
// table (report, rows, ids, merge), what is refused with the table left as it
// was, the export as an independent HTML reader sees it, and the round trip.
#include <gtest/gtest.h>

#include "platform/os/os_process.h"
#include "tests/support/cli_run.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

using test::CliRun;
using test::readText;
using test::tavdbf;
using test::writeText;

// The browser-shaped fixture, copied beside the test's tables (the Windows
// build's command line would take its Unix path for a "/option").
std::string browserFile(test::TempDir& dir) {
  // Each call copies the fixture, which sits in a bookmarks folder beside TAV_FIXTURES_DIR, to the
  // same name in dir, so a second call in one test gives the same bytes again.
  const std::string copy = dir.file("browser_export.html");
  writeText(copy, readText(std::string(TAV_FIXTURES_DIR) + "/../bookmarks/browser_export.html"));
  return copy;
}

const std::string kHead = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<TITLE>Bookmarks</TITLE>\n";

// An empty table as the program folder has it: dBase IV, code page 1252, the
// production index with the tag NAME.
std::string programTable(test::TempDir& dir, const std::string& name) {
  const std::string t = dir.file(name);
  // NG is each row's id and NP its parent's id. The 254-character URL field is why a 269-character
  // address is refused, and the 50-character NAME field cuts row 13's title.
  EXPECT_EQ(tavdbf({"create", t, "--fields", "NG:N:10:0,NAME:C:50,NP:N:10:0,URL:C:254,IMG:C:254",
                    "--level", "4"})
                .status,
            0);
  // A non-distinct tag, so names may repeat; the index checks and the .mdx byte comparisons rely
  // on it being there.
  EXPECT_EQ(tavdbf({"index", "create", t, "NAME", "NAME"}).status, 0);
  return t;
}

// The dump leaves out IMG and shows CSV quoting, with inner quotes doubled as in row 4.
std::string rows(const std::string& table) {
  CliRun r = tavdbf({"dump", table, "--fields", "NG,NAME,NP,URL"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(BookmarksCli, ImportsABrowsersFileAndAddsNothingTheSecondTime) {
  test::TempDir dir;
  const std::string t = programTable(dir, "Data.dbf");
  CliRun r = tavdbf({"bookmarks", "import", t, browserFile(dir)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "bookmarks added: 9\n"
            "folders added: 4\n"
            "bookmarks already there: 1\n"
            "folders already there: 0\n"
            "skipped: 4 (about: 1, data: 1, javascript: 1, place: 1)\n"
            "names with characters code page 1252 lacks (stored as '?'): 2\n"
            "not imported: line 36: the address has 269 characters, the field holds 254\n");
  // Folders upper-cased, nested through NP; ids in file order from 1.
  EXPECT_EQ(rows(t),
            "NG,NAME,NP,URL\n"
            "1,Debian \xE2\x80\x94 The Universal Operating System,,https://www.debian.org/\n"
            "2,BOOKMARKS TOOLBAR,,\n"
            "3,Caf\xC3\xA9 & Cr\xC3\xA8me \xE2\x80\x94 Wikipedia,2,"
            "https://en.wikipedia.org/wiki/Caf%C3%A9\n"
            "4,\"Search \"\"tavelin\"\" <all>\",2,https://search.example.com/?q=tavelin&lang=en\n"
            "5,NEWS & WEATHER,2,\n"
            "6,Weather today,5,http://weather.example.org/today\n"
            "7,Old FTP site,5,ftp://ftp.example.org/pub/\n"
            "8,EMPTY FOLDER,2,\n"
            "9,OTHER BOOKMARKS,,\n"
            "10,Local notes,9,file:///C:/Users/me/notes.txt\n"
            "11,??????? \xE2\x80\x94 ???????,9,https://ru.example.org/\n"
            "12,???????? ???,9,https://el.example.org/\n"
            "13,\"A very long page title that goes on and on, well p\",9,"
            "https://www.example.com/a-rather-long-page-title\n");
  EXPECT_EQ(tavdbf({"index", "check", t}).status, 0);

  // Both files are read before the second run, so the comparisons after it show that a run adding
  // nothing does not rewrite either file.
  const std::string dbf = readText(t), mdx = readText(dir.file("Data.mdx"));
  r = tavdbf({"bookmarks", "import", t, browserFile(dir)});
  ASSERT_EQ(r.status, 0) << r.err;
  // Only the counts are matched; the skipped, code page and not-imported lines of the report come
  // out again.
  EXPECT_NE(r.out.find("bookmarks added: 0\nfolders added: 0\nbookmarks already there: 10\n"
                       "folders already there: 4\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(readText(t), dbf);
  EXPECT_EQ(readText(dir.file("Data.mdx")), mdx);
}

// Folders of the same name (in either case) under the same parent are used
// again, an address its folder holds is not added again, deleted rows are
// not matched but keep their ids taken; --under gathers everything in one
// top-level folder.
TEST(BookmarksCli, MergesWithTheTableAndTakesTheNextIds) {
  test::TempDir dir;
  const std::string t = programTable(dir, "bm.dbf");
  writeText(dir.file("have.csv"),
            "NG,NAME,NP,URL\n1,work,,\n7,A elsewhere,1,http://a/\n20,OLD,,\n");
  ASSERT_EQ(tavdbf({"import", t, dir.file("have.csv")}).status, 0);
  // Record 3 is OLD (id 20). It stays in the file but the dump hides it, and its id keeps the next
  // new id at 21.
  ASSERT_EQ(tavdbf({"delete", t, "--record", "3"}).status, 0);
  writeText(dir.file("in.html"),
            kHead +
                "<DL><p>\n<DT><H3>Work</H3>\n<DL><p>\n"
                "<DT><A HREF=\"http://a/\">A</A>\n<DT><A HREF=\"http://b/\">B</A>\n"
                "</DL><p>\n<DT><H3>Old</H3>\n"
                "<DL><p><DT><A HREF=\"http://c/\">C</A></DL><p>\n</DL><p>\n");
  CliRun r = tavdbf({"bookmarks", "import", t, dir.file("in.html")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "bookmarks added: 2\nfolders added: 1\nbookmarks already there: 1\n"
            "folders already there: 1\nskipped: 0\n");
  EXPECT_EQ(rows(t),
            "NG,NAME,NP,URL\n1,work,,\n7,A elsewhere,1,http://a/\n"
            "21,B,1,http://b/\n22,OLD,,\n23,C,22,http://c/\n");

  // Under the new top-level folder 24 nothing has the parent it had before, so all 3 folders and 3
  // bookmarks are added again.
  r = tavdbf({"bookmarks", "import", t, dir.file("in.html"), "--under", "From browser"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("bookmarks already")),
            "bookmarks added: 3\nfolders added: 3\n");
  EXPECT_NE(rows(t).find("24,FROM BROWSER,,\n25,WORK,24,\n26,A,25,http://a/\n27,B,25,http://b/\n"
                         "28,OLD,24,\n29,C,28,http://c/\n"),
            std::string::npos)
      << rows(t);
  // The upper-case name matches folder 24, so the whole tree below it is found already there.
  r = tavdbf({"bookmarks", "import", t, dir.file("in.html"), "--under", "FROM BROWSER"});
  EXPECT_EQ(r.out.substr(0, r.out.find("skipped")),
            "bookmarks added: 0\nfolders added: 0\nbookmarks already there: 3\n"
            "folders already there: 3\n");
}

TEST(BookmarksCli, RefusalsLeaveTheTableAsItWas) {
  test::TempDir dir;
  const std::string t = programTable(dir, "bm.dbf");
  // A folder NEWS and a bookmark named "a"; again.html brings a second "a".
  writeText(dir.file("have.csv"), "NG,NAME,NP,URL\n1,NEWS,,\n2,a,1,http://a/\n");
  ASSERT_EQ(tavdbf({"import", t, dir.file("have.csv")}).status, 0);
  // A tag that refuses a second row of the same name.
  ASSERT_EQ(tavdbf({"index", "create", t, "ONCE", "NAME", "--distinct"}).status, 0);
  // Snapshots are taken after the ONCE tag exists, because creating the tag changes bm.mdx.
  const std::string dbf = readText(t), mdx = readText(dir.file("bm.mdx"));

  writeText(dir.file("cut.html"), kHead + "<DL><p>\n<DT><A HREF=\"http://x/\">x</A>\n");
  // "new" is appended before the bookmark "a" under Other meets the ONCE tag. The refusal
  // therefore has to take back a row already written, not just stop.
  writeText(dir.file("again.html"),
            kHead +
                "<DL><p><DT><A HREF=\"http://new/\">new</A>\n<DT><H3>Other</H3>\n"
                "<DL><p><DT><A HREF=\"http://other/\">a</A></DL><p></DL><p>\n");
  const std::string noBookmarkTable = dir.file("plain.dbf");
  // No NG field, so the bookmark import refuses this table before it reads rows.
  ASSERT_EQ(tavdbf({"create", noBookmarkTable, "--fields", "NAME:C:50,URL:C:254"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"bookmarks", "import", t, dir.file("cut.html")},
       "tavdbf: Line 5: the file ends inside the list begun on line 3"},
      {{"bookmarks", "import", t, dir.file("again.html")}, "Key violation"},
      {{"bookmarks", "import", t, dir.file("missing.html")}, "file not found"},
      {{"bookmarks", "import", noBookmarkTable, browserFile(dir)},
       "The table has no field NG: it is not a bookmark table"},
  };
  for (const Case& c : cases) {
    // args[3] is the input file and tells the cases apart.
    SCOPED_TRACE(c.args[3]);
    CliRun r = tavdbf(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // t is compared in every case, including the one that names the other table.
    EXPECT_EQ(readText(t), dbf);
    EXPECT_EQ(readText(dir.file("bm.mdx")), mdx);
  }
  // The key-violation refusal also says that the rows before it were taken back.
  EXPECT_NE(
      tavdbf({"bookmarks", "import", t, dir.file("again.html")}).err.find("Nothing was imported."),
      std::string::npos);
}

#ifndef _WIN32
// The export as Python's html.parser reads it: the nesting the panel shows
// (rows under a missing folder and a cycle of folders at the top level, a row
// under a bookmark beside it), deleted rows left out, texts escaped.
TEST(BookmarksCli, ExportIsReadBackByAnIndependentHtmlReader) {
  test::TempDir dir;
  const std::string t = programTable(dir, "bm.dbf");
  // Traced: Lost's parent 99 does not exist, Child of a bookmark hangs under bookmark 7, and 30
  // and 31 are each other's parent; each of these is placed at the top level. Row 6 is deleted
  // next.
  writeText(dir.file("have.csv"),
            "NG,NAME,NP,URL\n1,\"NEWS & \"\"MORE\"\"\",,\n2,Caf\xC3\xA9 <b>,1,http://a/?x=1&y=2\n"
            "3,SUB,1,\n4,Deep,3,https://deep/\n5,Lost,99,http://lost/\n6,Gone,1,http://gone/\n"
            "7,Top,,https://top/\n8,Child of a bookmark,7,http://child/\n30,LOOP A,31,\n"
            "31,LOOP B,30,\n");
  ASSERT_EQ(tavdbf({"import", t, dir.file("have.csv")}).status, 0);
  ASSERT_EQ(tavdbf({"delete", t, "--filter", "NG=6"}).status, 0);
  const std::string html = dir.file("out.html");
  CliRun r = tavdbf({"bookmarks", "export", t, html});
  ASSERT_EQ(r.status, 0) << r.err;
  // Row 6, deleted, is not counted: 5 bookmarks (2, 4, 5, 7, 8) and 4 folders (1, 3, 30, 31).
  EXPECT_EQ(r.out, "bookmarks: 5\nfolders: 4\n");

  // The reader writes the doctype and the meta content, then one line per H3 or A, indented two
  // spaces per open <dl>. It writes each text as the parser decodes it, entities resolved.
  writeText(dir.file("read.py"),
            "import sys, html.parser\n"
            "class R(html.parser.HTMLParser):\n"
            "    depth, text, href, out = 0, None, None, []\n"
            "    def handle_decl(self, d): self.out.append(d)\n"
            "    def handle_starttag(self, tag, attrs):\n"
            "        a = dict(attrs)\n"
            "        if tag == 'meta': self.out.append(a['content'])\n"
            "        if tag == 'dl': self.depth += 1\n"
            "        if tag in ('h3', 'a'): self.text, self.href = '', a.get('href')\n"
            "    def handle_endtag(self, tag):\n"
            "        if tag == 'dl': self.depth -= 1\n"
            "        if tag == 'h3': self.out.append('  ' * self.depth + 'H3 ' + self.text)\n"
            "        if tag == 'a': self.out.append('  ' * self.depth + 'A ' + self.href + ' ' + "
            "self.text)\n"
            "        if tag in ('h3', 'a'): self.text = None\n"
            "    def handle_data(self, d):\n"
            "        if self.text is not None: self.text += d\n"
            "r = R()\n"
            "r.feed(open(sys.argv[1], encoding='utf-8').read())\n"
            "open(sys.argv[2], 'w', encoding='utf-8').write('\\n'.join(r.out) + '\\n')\n");
  // TAV_HOST_PYTHON runs the reader on the exported file and writes its findings to read.txt.
  auto p = os::Process::spawn({TAV_HOST_PYTHON, dir.file("read.py"), html, dir.file("read.txt")});
  ASSERT_EQ(p.wait(), 0);
  // "<b>" and the quotes show up as text, so the export escaped them; unescaped, the parser would
  // read <b> as a tag. Within NEWS, the children come in NG order.
  EXPECT_EQ(readText(dir.file("read.txt")),
            "DOCTYPE NETSCAPE-Bookmark-file-1\n"
            "text/html; charset=UTF-8\n"
            "  H3 NEWS & \"MORE\"\n"
            "    A http://a/?x=1&y=2 Caf\xC3\xA9 <b>\n"
            "    H3 SUB\n"
            "      A https://deep/ Deep\n"
            "  A https://top/ Top\n"
            "  A http://child/ Child of a bookmark\n"
            "  A http://lost/ Lost\n"
            "  H3 LOOP A\n"
            "  H3 LOOP B\n");

  // An existing file is replaced only with --force.
  writeText(html, "keep");
  // Without --force the existing file is refused and left untouched.
  r = tavdbf({"bookmarks", "export", t, html});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("exists (--force replaces it)"), std::string::npos) << r.err;
  EXPECT_EQ(readText(html), "keep");
  EXPECT_EQ(tavdbf({"bookmarks", "export", t, html, "--force"}).status, 0);
  EXPECT_NE(readText(html), "keep");
}
#endif

TEST(BookmarksCli, ExportThenImportGivesTheSameFoldersAndBookmarks) {
  test::TempDir dir;
  const std::string a = programTable(dir, "a.dbf");
  ASSERT_EQ(tavdbf({"bookmarks", "import", a, browserFile(dir)}).status, 0);
  ASSERT_EQ(tavdbf({"bookmarks", "export", a, dir.file("a.html")}).status, 0);
  const std::string b = programTable(dir, "b.dbf");
  CliRun r = tavdbf({"bookmarks", "import", b, dir.file("a.html")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Nothing is skipped because skipped addresses and the too-long one were never stored in a, so
  // the export does not carry them.
  EXPECT_EQ(r.out,
            "bookmarks added: 9\nfolders added: 4\nbookmarks already there: 0\n"
            "folders already there: 0\nskipped: 0\n");
  // The equal dumps show that the export keeps the file order the ids come from, and the names
  // stored with '?'.
  EXPECT_EQ(rows(b), rows(a));
}

}  // namespace
}  // namespace tav
