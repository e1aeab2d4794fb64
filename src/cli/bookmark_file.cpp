/*
 * Reads and writes the Netscape bookmark file format, and maps charset names to Windows code
 * pages. parseBookmarkFile runs one forward Parser over the raw bytes: it checks the DOCTYPE,
 * walks text and markup, tracks nesting through <DL> lists, and records each folder heading or
 * link with its raw text, line, parent index and address. Only at the end, once any META charset
 * is known, are the texts converted to UTF-8, references decoded and white space folded.
 * writeBookmarkFile rebuilds the tree from each entry's Parent index and writes it depth first
 * without recursion.
 */
#include "cli/bookmark_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cli/html_text.h"
#include "platform/db/db_text.h"
#include "platform/os/errors.h"
#include "platform/os/os_codepage.h"

namespace tav::cli {

namespace {

constexpr std::string_view kDoctype = "NETSCAPE-Bookmark-file-1";

// ASCII-only case folding: bytes of multibyte characters pass through unchanged, so it works on
// the raw bytes before their character set is known.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lowerAscii(x) == lowerAscii(y);
         });
}

std::string lowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Every parse error is an EConvertError led by "Line N: ", where N is the 1-based line the problem
// is charged to.
[[noreturn]] void fail(int line, const std::string& what) {
  throw EConvertError(formatMessage("Line %d: %s", line, what.c_str()));
}

// One tag as the reader needs it: its name in lower case, whether it ends
// an element, and the few attributes that matter.
struct Tag {
  // The name is lower-cased; href, charset and content are views into the file's bytes, not yet
  // decoded.
  std::string name;
  bool end = false;
  bool hasHref = false;
  std::string_view href, charset, content;
};

// A name or address as it stood in the file, before its character set is
// known (a META tag may name it after the first texts).
struct RawEntry {
  // The name is an owned copy of the text gathered between tags; the address stays a view into the
  // file.
  std::string name;
  std::string_view url;
};

class Parser {
 public:
  explicit Parser(std::string_view bytes) : s_(bytes) {}

  std::vector<TBookmarkEntry> Run() {
    // A UTF-16 byte order mark, in either byte order, is refused at once: everything below scans
    // single bytes.
    if (s_.size() >= 2 &&
        ((s_[0] == '\xFF' && s_[1] == '\xFE') || (s_[0] == '\xFE' && s_[1] == '\xFF')))
      fail(1, "the file is UTF-16; save it as UTF-8");
    // A UTF-8 byte order mark is stepped over; the line count stays at 1.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    readDoctype();
    // Checked only once the DOCTYPE has matched, so a file that is not a bookmark file at all gets
    // that message instead.
    if (const void* nul = std::memchr(s_.data(), 0, s_.size())) {
      const size_t at = static_cast<size_t>(static_cast<const char*>(nul) - s_.data());
      fail(lineAt(at), "a NUL byte: this is not a text file");
    }
    while (pos_ < s_.size()) {
      const size_t lt = s_.find('<', pos_);
      const size_t stop = lt == std::string_view::npos ? s_.size() : lt;
      // Text between markup matters only while a folder name or link name is being gathered;
      // elsewhere it is dropped.
      if (capture_ != Capture::None) captured_.append(s_.substr(pos_, stop - pos_));
      advanceTo(stop);
      if (pos_ < s_.size()) readMarkup();
    }
    // An unclosed name or list at the end of the input is an error rather than a partly read tree.
    if (capture_ != Capture::None)
      fail(line_,
           formatMessage("the file ends inside the %s begun on line %d; is it cut short?",
                         capture_ == Capture::Folder ? "folder name" : "bookmark", captureLine_));
    if (!lists_.empty())
      fail(line_, formatMessage("the file ends inside the list begun on line %d; is it cut short?",
                                lists_.back().line));
    return finish();
  }

 private:
  enum class Capture { None, Folder, Link };
  struct List {
    int folder;  // the folder it fills; -1 at the top level
    int line;
  };

  // Counts the newlines from the current position up to p, so p must not lie before pos_; with
  // line_ 3 and two newlines between, it gives 5.
  int lineAt(size_t p) const {
    return line_ + static_cast<int>(std::count(s_.begin() + pos_, s_.begin() + p, '\n'));
  }
  // Keeps line_ in step with pos_; every move of the position goes through here.
  void advanceTo(size_t p) {
    line_ = lineAt(p);
    pos_ = p;
  }

  // Only white space and comments may stand before the DOCTYPE.
  void readDoctype() {
    for (;;) {
      while (pos_ < s_.size() && isSpace(s_[pos_])) advanceTo(pos_ + 1);
      // Comments before the DOCTYPE are skipped whole, and white space between them too.
      if (s_.substr(pos_, 4) == "<!--") {
        skipComment();
        continue;
      }
      break;
    }
    const int line = line_;
    const size_t end = s_.find('>', pos_);
    if (s_.substr(pos_, 2) == "<!" && end != std::string_view::npos) {
      // The text between "<!" and ">" must be "doctype" followed by the format's name, both
      // compared without case and with surrounding space ignored, so "<!doctype
      // netscape-bookmark-file-1 >" passes.
      const std::string_view decl = trimmed(s_.substr(pos_ + 2, end - pos_ - 2));
      if (decl.size() > 7 && equalsIgnoringCase(decl.substr(0, 7), "doctype") &&
          equalsIgnoringCase(trimmed(decl.substr(7)), kDoctype)) {
        advanceTo(end + 1);
        return;
      }
    }
    fail(line, "this is not a bookmark file: it does not begin with <!DOCTYPE " +
                   std::string(kDoctype) + ">");
  }

  void skipComment() {
    const int line = line_;
    // The search starts after "<!--", so "<!-->" does not count as a complete comment.
    const size_t end = s_.find("-->", pos_ + 4);
    if (end == std::string_view::npos)
      fail(lineAt(s_.size()),
           formatMessage("the file ends inside the comment begun on line %d", line));
    advanceTo(end + 3);
  }

  // At '<': a comment, a declaration, a tag, or a '<' that is only text.
  void readMarkup() {
    const std::string_view rest = s_.substr(pos_);
    if (rest.substr(0, 4) == "<!--") return skipComment();
    const bool end = rest.size() > 1 && rest[1] == '/';
    const size_t nameStart = end ? 2 : 1;
    // Declarations and processing instructions are skipped up to their first '>'.
    if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '?')) {
      const size_t close = rest.find('>');
      if (close == std::string_view::npos) failInTag();
      return advanceTo(pos_ + close + 1);
    }
    // A '<' not followed by a letter (after an optional '/') is plain text: in "a < b" the '<'
    // stays part of a gathered name.
    if (rest.size() <= nameStart || !isLetter(rest[nameStart])) {
      if (capture_ != Capture::None) captured_ += '<';
      return advanceTo(pos_ + 1);
    }
    Tag tag;
    tag.end = end;
    size_t i = nameStart;
    while (i < rest.size() && !isSpace(rest[i]) && rest[i] != '>' && rest[i] != '/') ++i;
    tag.name = lowerCase(rest.substr(nameStart, i - nameStart));
    i = readAttributes(rest, i, tag);
    onTag(tag);
    advanceTo(pos_ + i);
  }

  [[noreturn]] void failInTag() {
    fail(lineAt(s_.size()),
         formatMessage("the file ends inside the tag begun on line %d; is it cut short?", line_));
  }

  // From just after the tag's name to just after its '>'.
  size_t readAttributes(std::string_view rest, size_t i, Tag& tag) {
    // Loops until the closing '>', which it returns just past; '/' is skipped like white space,
    // and running out of input inside the tag is an error.
    for (;;) {
      while (i < rest.size() && (isSpace(rest[i]) || rest[i] == '/')) ++i;
      if (i >= rest.size()) failInTag();
      if (rest[i] == '>') return i + 1;
      const size_t nameStart = i;
      while (i < rest.size() && !isSpace(rest[i]) && rest[i] != '=' && rest[i] != '>') ++i;
      const std::string_view name = rest.substr(nameStart, i - nameStart);
      while (i < rest.size() && isSpace(rest[i])) ++i;
      std::string_view value;
      bool hasValue = false;
      if (i < rest.size() && rest[i] == '=') {
        ++i;
        while (i < rest.size() && isSpace(rest[i])) ++i;
        if (i >= rest.size()) failInTag();
        hasValue = true;
        // A quoted value runs to the same quote character; an unquoted one ends at white space or
        // '>'.
        if (rest[i] == '"' || rest[i] == '\'') {
          const size_t close = rest.find(rest[i], i + 1);
          if (close == std::string_view::npos) failInTag();
          value = rest.substr(i + 1, close - i - 1);
          i = close + 1;
        } else {
          const size_t start = i;
          while (i < rest.size() && !isSpace(rest[i]) && rest[i] != '>') ++i;
          value = rest.substr(start, i - start);
        }
      }
      // A repeated attribute overwrites the earlier one; href without "=" leaves hasHref false
      // even though the attribute is present.
      if (equalsIgnoringCase(name, "href")) {
        tag.hasHref = hasValue;
        tag.href = value;
      } else if (equalsIgnoringCase(name, "charset")) {
        tag.charset = value;
      } else if (equalsIgnoringCase(name, "content")) {
        tag.content = value;
      }
    }
  }

  // The folder the innermost open list fills, or -1 at the top level.
  int currentFolder() const { return lists_.empty() ? -1 : lists_.back().folder; }

  void onTag(const Tag& tag) {
    const std::string& n = tag.name;
    // Only a start META tag can name the character set.
    if (n == "meta" && !tag.end) return onMeta(tag);
    // What a browser shows as the end of a name or title when its end tag is
    // missing.
    const bool closesText =
        n == "dt" || n == "dd" || n == "dl" || n == "hr" || n == "h3" || n == "a";
    // </H3> ends a folder's name; its index waits in pendingFolder_ for the <DL> that follows.
    if (n == "h3" && tag.end && capture_ == Capture::Folder) {
      pendingFolder_ = add(true, {});
      capture_ = Capture::None;
      return;
    }
    if (n == "a" && tag.end && capture_ == Capture::Link) {
      add(false, linkHref_);
      capture_ = Capture::None;
      return;
    }
    if (!closesText) return;
    endCapture();
    // A new list fills the folder whose heading just ended; a <DL> with no such heading adds its
    // entries to the enclosing folder.
    if (n == "dl" && !tag.end) {
      if (static_cast<int>(lists_.size()) >= kMaxFolderDepth)
        fail(line_, formatMessage("folders nest deeper than %d levels", kMaxFolderDepth));
      lists_.push_back({pendingFolder_ >= 0 ? pendingFolder_ : currentFolder(), line_});
    } else if (n == "dl") {
      // An unmatched </DL> is ignored.
      if (!lists_.empty()) lists_.pop_back();
    } else if (n == "h3" && !tag.end) {
      startCapture(Capture::Folder);
    } else if (n == "a" && !tag.end) {
      startCapture(Capture::Link);
      linkHasHref_ = tag.hasHref;
      linkHref_ = tag.href;
    }
    // Only a list takes the folder whose heading just ended; a <DD>
    // description may stand between them.
    if (n == "dl" || n == "h3" || n == "a") pendingFolder_ = -1;
  }

  void onMeta(const Tag& tag) {
    // The first charset found wins; later META tags are ignored.
    if (!charset_.empty()) return;
    std::string_view name = tag.charset;
    if (name.empty()) {
      // The search runs on a lower-cased copy, but the same offset is used on the original:
      // "text/html; charset=ISO-8859-1" gives "ISO-8859-1", cut at any ';'.
      const std::string lower = lowerCase(tag.content);
      const size_t at = lower.find("charset=");
      if (at == std::string::npos) return;
      name = tag.content.substr(at + 8);
      name = name.substr(0, name.find(';'));
    }
    name = trimmed(name);
    if (name.empty()) return;
    charset_ = std::string(name);
    charsetLine_ = line_;
  }

  // Records the line the name began on, which add gives the entry and error messages quote.
  void startCapture(Capture c) {
    capture_ = c;
    captureLine_ = line_;
    captured_.clear();
  }

  // A name whose end tag is missing ends where the next item begins.
  void endCapture() {
    if (capture_ == Capture::Folder) pendingFolder_ = add(true, {});
    if (capture_ == Capture::Link) add(false, linkHref_);
    capture_ = Capture::None;
  }

  // Returns the new entry's index; raw text and address go into raw_ at the same index, and HasUrl
  // is set only for a link whose <A> gave href a value.
  int add(bool folder, std::string_view url) {
    TBookmarkEntry e;
    e.Folder = folder;
    e.HasUrl = !folder && linkHasHref_;
    e.Line = captureLine_;
    e.Parent = currentFolder();
    entries_.push_back(std::move(e));
    raw_.push_back({std::move(captured_), url});
    captured_.clear();
    return static_cast<int>(entries_.size()) - 1;
  }

  // The texts in UTF-8, references decoded, white space folded.
  std::vector<TBookmarkEntry> finish() {
    // Without a META charset the file is read as UTF-8.
    int codePage = os::kCodePageUtf8;
    if (!charset_.empty()) {
      codePage = charsetCodePage(charset_);
      // An unknown name (code page 0) or a code page the system cannot convert is an error charged
      // to the META tag's line.
      const bool readable = codePage == os::kCodePageUtf8 || os::isCodePageInstalled(codePage);
      if (codePage == 0 || !readable)
        fail(charsetLine_,
             formatMessage("the character set \"%s\" cannot be read", charset_.c_str()));
    }
    for (size_t i = 0; i < entries_.size(); ++i) {
      TBookmarkEntry& e = entries_[i];
      // Conversion comes before reference decoding, so the code page applies only to the file's
      // own bytes.
      e.Name = foldWhiteSpace(decodeHtmlReferences(toUtf8(raw_[i].name, codePage, e.Line)));
      if (e.HasUrl) {
        std::string url = decodeHtmlReferences(toUtf8(raw_[i].url, codePage, e.Line));
        // Line breaks and tabs inside an address are not part of it.
        std::erase_if(url, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
        e.Url = std::string(trimmed(url));
      }
    }
    return std::move(entries_);
  }

  // UTF-8 input is only validated (utf8SequenceLength gives 0 for a bad sequence) and returned as
  // it is; other code pages are converted.
  static std::string toUtf8(std::string_view text, int codePage, int line) {
    if (codePage == os::kCodePageUtf8) {
      for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = c < 0x80 ? 1 : utf8SequenceLength(text, i);
        if (n == 0)
          fail(line,
               "the text is not UTF-8 (a file in another character set needs a META charset)");
        i += n;
      }
      return std::string(text);
    }
    std::string out;
    os::convertCodePage(codePage, os::kCodePageUtf8, text, out);
    return out;
  }

  // The whole file; href, linkHref_ and raw_ addresses are views into it, so it must outlive the
  // parse.
  std::string_view s_;
  size_t pos_ = 0;
  int line_ = 1;
  std::vector<List> lists_;
  int pendingFolder_ = -1;  // a folder whose <H3> just ended: a <DL> now fills it
  Capture capture_ = Capture::None;
  int captureLine_ = 0;
  std::string captured_;
  bool linkHasHref_ = false;
  // The address of the link being gathered, held until the link ends.
  std::string_view linkHref_;
  std::string charset_;
  int charsetLine_ = 0;
  std::vector<TBookmarkEntry> entries_;
  std::vector<RawEntry> raw_;
};

// Four spaces per level, capped at 32 levels, so no line gets more than 128 spaces of indent.
void indent(std::ostream& out, size_t depth) {
  // Deep chains stop indenting, so the file grows with the entries only.
  out << std::string(4 * std::min<size_t>(depth, 32), ' ');
}

}  // namespace

std::vector<TBookmarkEntry> parseBookmarkFile(std::string_view bytes) {
  return Parser(bytes).Run();
}

// Each entry's Parent is the index of its folder or negative for the top level; names and
// addresses are HTML-escaped.
void writeBookmarkFile(const std::vector<TBookmarkEntry>& entries, std::ostream& out) {
  out << "<!DOCTYPE " << kDoctype
      << ">\n"
         "<!-- Bookmarks written by Tavelin's tavdbf; any browser imports them. -->\n"
         "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
         "<TITLE>Bookmarks</TITLE>\n"
         "<H1>Bookmarks</H1>\n";
  // Each folder's entries in order: first child and next sibling.
  const size_t n = entries.size();
  // Slot n stands for the top level. For entries [folder A (top), link B (in A), link C (top)]:
  // first[n]=0, next[0]=2, first[0]=1.
  std::vector<int> first(n + 1, -1), next(n, -1), last(n + 1, -1);
  for (size_t i = 0; i < n; ++i) {
    const size_t slot = entries[i].Parent < 0 ? n : static_cast<size_t>(entries[i].Parent);
    if (last[slot] < 0)
      first[slot] = static_cast<int>(i);
    else
      next[static_cast<size_t>(last[slot])] = static_cast<int>(i);
    last[slot] = static_cast<int>(i);
  }
  // Depth first without recursion: the stack holds the entry to write next at
  // each open level.
  out << "<DL><p>\n";
  // A stack value of -1 means that level is exhausted: it is popped and its </DL> written, the
  // last one closing the opening top-level <DL>.
  std::vector<int> stack{first[n]};
  while (!stack.empty()) {
    const int at = stack.back();
    if (at < 0) {
      stack.pop_back();
      indent(out, stack.size());
      out << "</DL><p>\n";
      continue;
    }
    const TBookmarkEntry& e = entries[static_cast<size_t>(at)];
    // The level moves on to the sibling before a folder's children are pushed, so once they are
    // written the walk resumes at that sibling.
    stack.back() = next[static_cast<size_t>(at)];
    indent(out, stack.size());
    if (e.Folder) {
      out << "<DT><H3>" << escapeHtml(e.Name) << "</H3>\n";
      indent(out, stack.size());
      out << "<DL><p>\n";
      stack.push_back(first[static_cast<size_t>(at)]);
    } else {
      out << "<DT><A HREF=\"" << escapeHtml(e.Url) << "\">" << escapeHtml(e.Name) << "</A>\n";
    }
  }
}

// Returns 0 for a name it does not know; the name is trimmed and compared in lower case.
int charsetCodePage(std::string_view name) {
  const std::string n = lowerCase(trimmed(name));
  struct Known {
    const char* name;
    int codePage;
  };
  static constexpr Known kKnown[] = {{"utf-8", os::kCodePageUtf8},
                                     {"utf8", os::kCodePageUtf8},
                                     {"us-ascii", 1252},
                                     {"ascii", 1252},
                                     {"iso-8859-1", 1252},
                                     {"iso8859-1", 1252},
                                     {"latin1", 1252},
                                     {"l1", 1252},
                                     {"shift_jis", 932},
                                     {"shift-jis", 932},
                                     {"sjis", 932},
                                     {"windows-31j", 932},
                                     {"gbk", 936},
                                     {"gb2312", 936},
                                     {"euc-kr", 949},
                                     {"big5", 950},
                                     {"ibm866", 866},
                                     {"macintosh", 10000},
                                     {"x-mac-roman", 10000},
                                     {"koi8-r", 20866},
                                     {"tis-620", 874}};
  for (const Known& k : kKnown)
    if (n == k.name) return k.codePage;
  // windows-1251, cp1251, x-cp1251, iso-8859-5, ibm850, cp850.
  auto numberAfter = [&n](std::string_view prefix) {
    // The rest of the name must be all digits, else 0; the check on v stops the total from growing
    // past a few digits beyond 100000, so "windows-1251" gives 1251 and "windows-12a" gives 0.
    if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0) return 0;
    int v = 0;
    for (size_t i = prefix.size(); i < n.size(); ++i) {
      if (n[i] < '0' || n[i] > '9' || v > 100000) return 0;
      v = v * 10 + (n[i] - '0');
    }
    return v;
  };
  for (std::string_view p : {"windows-", "x-cp", "cp", "ibm"})
    if (const int v = numberAfter(p)) return v;
  // Only iso-8859-2 through -15 map here, to 28590 plus the number (iso-8859-5 gives 28595);
  // iso-8859-1 is in the table.
  if (const int v = numberAfter("iso-8859-"); v >= 2 && v <= 15) return 28590 + v;
  return 0;
}

}  // namespace tav::cli
