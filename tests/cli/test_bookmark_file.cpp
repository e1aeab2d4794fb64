// The bookmark file: what the reader makes of the shapes browsers write, the
// errors it gives for what is no bookmark file, and the writer read back.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/bookmark_file.h"
#include "cli/html_text.h"
#include "platform/os/errors.h"
#include "platform/os/os_codepage.h"

namespace tav::cli {
namespace {

const std::string kHead =
    "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
    "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n";

// One line per entry: F or B, its parent's index, the name, the address.
std::string describe(const std::vector<TBookmarkEntry>& entries) {
  // Parent is the index in the list of the containing folder, or -1 at the top level. HasUrl tells
  // an A tag without HREF from one with an address. Line is the line on which the entry begins.
  std::string s;
  for (const TBookmarkEntry& e : entries) {
    s += e.Folder ? "F" : "B";
    s += std::to_string(e.Parent) + " " + e.Name;
    if (!e.Folder) s += e.HasUrl ? " <" + e.Url + ">" : " (no HREF)";
    s += "@" + std::to_string(e.Line) + "\n";
  }
  return s;
}

TEST(BookmarkFile, ReadsWhatBrowsersWrite) {
  struct Case {
    const char* what;
    std::string body;  // after kHead (two lines)
    const char* expected;
  } cases[] = {
      {"upper-case tags, nested folders, top-level bookmark after them",
       "<DL><p>\n<DT><H3 ADD_DATE=\"1\">A</H3>\n<DL><p>\n<DT><H3>B</H3>\n<DL><p>\n"
       "<DT><A HREF=\"http://b/\">in B</A>\n</DL><p>\n</DL><p>\n<DT><A HREF=\"http://t/\">top</A>\n"
       "</DL><p>\n",
       "F-1 A@4\nF0 B@6\nB1 in B <http://b/>@8\nB-1 top <http://t/>@11\n"},
      {"lower-case tags, no <p>, unclosed <dt>, end tags missing before the next item",
       "<dl>\n<dt><h3>one\n<dl><dt><a href=http://x/ add_date=5>x\n<dt><a href='http://y/'>y</a>"
       "</dl>\n<dt><a href=\"http://z/\">z</dl>\n",
       "F-1 one@4\nB0 x <http://x/>@5\nB0 y <http://y/>@6\nB-1 z <http://z/>@7\n"},
      {"a folder's description between its <H3> and its list; <HR> and <DD> ignored",
       "<DL><p><DT><H3>F</H3>\n<DD>About F\n<DL><p><DT><A HREF=\"http://a/\">a</A><DD>about a\n"
       "<HR></DL><p><HR><DT><A HREF=\"http://b/\">b</A></DL><p>\n",
       "F-1 F@3\nB0 a <http://a/>@5\nB-1 b <http://b/>@6\n"},
      {"a heading without a list is an empty folder",
       "<DL><p><DT><H3>Empty</H3>\n<DT><A HREF=\"http://a/\">a</A>\n</DL><p>\n",
       "F-1 Empty@3\nB-1 a <http://a/>@4\n"},
      {"references in names and addresses, white space folded, tags inside a name",
       "<DL><p><DT><A HREF=\"http://a/?x=1&amp;y=2\">  Tom &amp; Jerry&#39;s\n  &lt;b&gt; "
       "<b>bold</b> &eacute;&#xE9;&#233 &#150; &nbsp;&unknown; & &#0; </A></DL>\n",
       "B-1 Tom & Jerry's <b> bold \xC3\xA9\xC3\xA9\xC3\xA9 \xE2\x80\x93 \xC2\xA0&unknown; & "
       "\xEF\xBF\xBD <http://a/?x=1&y=2>@3\n"},
      {"quoted attributes holding '>' and line breaks; an <A> without HREF",
       "<DL><p><DT><A ICON=\"data:a>b\" HREF=\"\n http://a/\tpath \">a</A>\n"
       "<DT><A FEEDURL=\"http://f/\">feed</A></DL>\n",
       "B-1 a <http://a/path>@3\nB-1 feed (no HREF)@5\n"},
      {"comments, an H1 and text outside any list are not entries",
       "<TITLE>Bookmarks</TITLE><H1>Menu</H1>\n<!-- <DT><A HREF=\"http://no/\">no</A> -->\n"
       "<DT><A HREF=\"http://before/\">before</A>\n<DL><p></DL><p>\n",
       "B-1 before <http://before/>@5\n"},
  };
  // In the first case, "in B" gets parent 1 because folder B is entry 1, and B gets parent 0
  // because A is entry 0. "top" comes after both lists close, so its parent is -1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(describe(parseBookmarkFile(kHead + c.body)), c.expected);
  }
}

TEST(BookmarkFile, ReadsTheCharacterSetItsMetaNames) {
  // Windows-1251 bytes for "Новости"; a UTF-8 byte-order mark before the
  // DOCTYPE; the charset given as an attribute of its own.
  const std::string cyrillic =
      "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<META CHARSET=\"windows-1251\">\n"
      "<DL><p><DT><A HREF=\"http://ru/\">\xCD\xEE\xE2\xEE\xF1\xF2\xE8</A></DL><p>\n";
  EXPECT_EQ(describe(parseBookmarkFile(cyrillic)),
            "B-1 \xD0\x9D\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x81\xD1\x82\xD0\xB8 <http://ru/>@3\n");
  const std::string bom =
      "\xEF\xBB\xBF" + kHead + "<DL><DT><A HREF=\"http://a/\">\xC3\xA9</A></DL>";
  EXPECT_EQ(describe(parseBookmarkFile(bom)), "B-1 \xC3\xA9 <http://a/>@3\n");

  struct Name {
    const char* name;
    int codePage;
  } names[] = {
      {"UTF-8", os::kCodePageUtf8}, {"iso-8859-1", 1252}, {"Windows-1251", 1251}, {"cp866", 866},
      {"ISO-8859-2", 28592},        {"shift_jis", 932},   {"x-unknown", 0},       {"windows-", 0}};
  // charsetCodePage ignores case and returns 0 for a name it does not know, including a "windows-"
  // prefix with no number after it.
  for (const Name& n : names) EXPECT_EQ(charsetCodePage(n.name), n.codePage) << n.name;
}

TEST(BookmarkFile, RefusesWhatIsNoBookmarkFileNamingTheLine) {
  std::string deep = kHead;
  for (int i = 0; i < 10000; ++i) deep += "<DL><p>\n";
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  } cases[] = {
      {"plain text", "hello\nworld\n", "Line 1: this is not a bookmark file"},
      {"an HTML page", "\n\n<html><body><dl></dl></body></html>", "Line 3: this is not a bookmark"},
      {"binary", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), "Line 1: this is not a"},
      {"NUL bytes after the DOCTYPE", kHead + "<DL>\n" + std::string("ab\0cd", 5),
       "Line 4: a NUL byte"},
      {"UTF-16", std::string("\xFF\xFE<\0!\0", 6), "Line 1: the file is UTF-16"},
      {"cut inside a list",
       kHead + "<DL><p>\n<DT><H3>F</H3>\n<DL><p>\n<DT><A HREF=\"http://a/\">a</A>\n",
       "Line 7: the file ends inside the list begun on line 5"},
      {"cut inside a tag", kHead + "<DL><p>\n<DT><A HREF=\"http://a/",
       "Line 4: the file ends inside the tag begun on line 4"},
      {"cut inside a name", kHead + "<DL><p>\n<DT><A HREF=\"http://a/\">a",
       "Line 4: the file ends inside the bookmark begun on line 4"},
      {"cut inside a comment", kHead + "<!-- a\nb", "Line 4: the file ends inside the comment"},
      {"a character set we cannot read",
       "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n\n<META CHARSET=\"x-klingon\">\n<DL></DL>",
       "Line 3: the character set \"x-klingon\" cannot be read"},
      {"not UTF-8 and no META",
       "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL>\n<DT><A HREF=\"http://a/\">\xE9t\xE9</A></DL>",
       "Line 3: the text is not UTF-8"},
      {"nested 10,000 deep", deep, "Line 259: folders nest deeper than 256 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      parseBookmarkFile(c.text);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      // Only a substring is checked, so a short expected prefix also matches a longer message.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(BookmarkFile, WriterIsReadBackAsWritten) {
  std::vector<TBookmarkEntry> entries(6);
  // The names and addresses carry ampersands, quotes and angle brackets, so the writer has to
  // escape them for the reader to return them unchanged.
  entries[0] = {true, "NEWS & \"MORE\"", "", false, 0, -1};
  entries[1] = {false, "<b>Caf\xC3\xA9</b>", "http://a/?x=1&y=\"2\"", true, 0, 0};
  entries[2] = {true, "EMPTY", "", false, 0, 0};
  entries[3] = {false, "Top", "https://top/", true, 0, -1};
  entries[4] = {false, "late child", "http://late/", true, 0, 0};
  entries[5] = {true, "", "", false, 0, -1};
  std::ostringstream html;
  writeBookmarkFile(entries, html);
  // 36 is the length of the DOCTYPE line including its newline.
  EXPECT_EQ(html.str().substr(0, 36), "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n");
  EXPECT_NE(html.str().find("charset=UTF-8"), std::string::npos);
  // Each folder's entries together, in list order.
  EXPECT_EQ(describe(parseBookmarkFile(html.str())),
            "F-1 NEWS & \"MORE\"@7\n"
            "B0 <b>Caf\xC3\xA9</b> <http://a/?x=1&y=\"2\">@9\n"
            "F0 EMPTY@10\n"
            "B0 late child <http://late/>@13\n"
            "B-1 Top <https://top/>@15\n"
            "F-1 @16\n");
}

TEST(BookmarkFile, HtmlText) {
  // The apostrophe is left as it is, and the other four characters become references.
  EXPECT_EQ(escapeHtml("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d'");
  // Runs of blanks, line breaks and control characters fold into one space, and both ends are
  // trimmed.
  EXPECT_EQ(foldWhiteSpace(" \t a \r\n b\x01 c  "), "a b c");
  // A surrogate and a code point past the Unicode range each come out as the same replacement
  // sequence. A reference with no digits, and a named one without its semicolon, are kept as
  // written.
  EXPECT_EQ(decodeHtmlReferences("&#x1F600;&#xD800;&#1114112;&#x;&amp"),
            "\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD&#x;&amp");
}

}  // namespace
}  // namespace tav::cli
