// The bookmark file every browser exports and imports
// ("<!DOCTYPE NETSCAPE-Bookmark-file-1>"): a folder is a <DT><H3>name</H3>
// followed by the <DL> list of what it holds, a bookmark a
// <DT><A HREF="address">name</A>.
//
// The reader takes what browsers write: tags in either case, unclosed <DT>
// and <p>, <DD> descriptions, <HR> separators, comments and attributes
// (ignored but HREF), character references, UTF-8 or the character set a
// META tag names. A folder's <H3> without a list is an empty folder. Whatever
// is wrong with the file (it is no bookmark file, binary data, cut short, a
// character set we cannot read, folders nested deeper than kMaxFolderDepth) is
// an EConvertError "Line N: ...".
//
// The writer writes UTF-8 with the DOCTYPE, the META charset, a TITLE and an
// H1, then the folders nested as given, names and addresses escaped.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tav::cli {

struct TBookmarkEntry {
  bool Folder = false;
  std::string Name;     // UTF-8, white space folded
  std::string Url;      // UTF-8 as written in HREF, trimmed; empty without one
  bool HasUrl = false;  // the <A> had an HREF
  int Line = 0;         // the line of its <H3> or <A>
  int Parent = -1;      // index of its folder in the list; -1 at the top level
};

// Lists deeper than this are refused.
inline constexpr int kMaxFolderDepth = 256;

// The entries in file order: a folder stands before what it holds.
std::vector<TBookmarkEntry> parseBookmarkFile(std::string_view bytes);

// Each folder's entries in list order, depth first. A Parent must name a
// folder of the list (or be -1).
void writeBookmarkFile(const std::vector<TBookmarkEntry>& entries, std::ostream& out);

// The Windows code page of a character set name as META tags give it
// ("UTF-8", "windows-1251", "ISO-8859-1", ...); 0 when unknown. Latin-1 and
// ASCII read as Windows-1252, as browsers read them.
int charsetCodePage(std::string_view name);

}  // namespace tav::cli
