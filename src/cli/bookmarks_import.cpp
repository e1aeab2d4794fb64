#include "cli/bookmarks_import.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cli/append_failure.h"
#include "cli/bookmark_file.h"
#include "cli/bookmark_rows.h"
#include "cli/field_text.h"
#include "cli/progress.h"
#include "cli/tool_table.h"
#include "lang/lang_drivers.h"
#include "platform/db/db_text.h"
#include "platform/db/db_types.h"
#include "platform/os/errors.h"
#include "platform/os/os_file.h"
#include "table/append_run.h"

namespace tav::cli {

namespace {

std::string readWholeFile(const std::string& path) {
  if (!os::fileExists(path))
    throw EInOutError(formatMessage("Open: file not found: \"%s\".", path.c_str()), 0);
  os::File f =
      os::File::open(path, os::Access::Read, os::Share::ReadWrite, os::Disposition::OpenExisting);
  std::string bytes(static_cast<size_t>(f.length()), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t n =
        f.readAt(bytes.data() + done, bytes.size() - done, static_cast<int64_t>(done)).bytes;
    if (n == 0) break;
    done += n;
  }
  bytes.resize(done);
  return bytes;
}

// UTF-8 text in code page `cp`; each character the code page lacks is
// replaced by what `stand_in` makes of it (and `lost` set).
std::string toCodePage(int cp, const std::string& utf8, bool& lost,
                       const std::function<std::string(const std::string&)>& standIn) {
  std::string out;
  if (!Utf8ToTable(cp, utf8, out))
    throw EConvertError(formatMessage("Code page %d is not available", cp));
  if (TableToUtf8(cp, out) == utf8) return out;
  out.clear();
  for (size_t i = 0; i < utf8.size();) {
    const size_t n = std::max<size_t>(1, utf8SequenceLength(utf8, i));
    const std::string ch = utf8.substr(i, n);
    std::string one;
    if (Utf8ToTable(cp, ch, one) && TableToUtf8(cp, one) == ch) {
      out += one;
    } else {
      out += standIn(ch);
      lost = true;
    }
    i += n;
  }
  return out;
}

std::string questionMark(const std::string&) { return "?"; }

// An address keeps its meaning with a character the code page lacks written
// as its UTF-8 bytes in %XX form.
std::string percentEncoded(const std::string& ch) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : ch) {
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

// The scheme of an address in lower case ("http"); empty when it has none.
std::string schemeOf(std::string_view url) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (url.empty() || !letter(url[0])) return {};
  size_t i = 1;
  while (i < url.size() && (letter(url[i]) || (url[i] >= '0' && url[i] <= '9') || url[i] == '+' ||
                            url[i] == '-' || url[i] == '.'))
    ++i;
  if (i >= url.size() || url[i] != ':') return {};
  std::string s(url.substr(0, i));
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

bool isWebScheme(const std::string& s) {
  return s == "http" || s == "https" || s == "ftp" || s == "file";
}

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// An entry of the file ready for the table: its texts as they will be stored.
struct Item {
  bool folder = false;
  std::string name, url;  // the table's code page, cut to the fields
  int parent = -1;        // index in the items; -1 at the top level
};

struct Report {
  size_t bookmarksAdded = 0, foldersAdded = 0, bookmarksThere = 0, foldersThere = 0;
  std::map<std::string, size_t> skipped;  // by kind
  size_t lostNames = 0;
  std::vector<std::string> notImported;  // "line N: ..."

  void print(std::ostream& out, int codePage) const {
    out << "bookmarks added: " << bookmarksAdded << "\nfolders added: " << foldersAdded
        << "\nbookmarks already there: " << bookmarksThere
        << "\nfolders already there: " << foldersThere << "\n";
    size_t total = 0;
    std::string kinds;
    for (const auto& [kind, n] : skipped) {
      total += n;
      kinds += (kinds.empty() ? "" : ", ") + kind + ": " + std::to_string(n);
    }
    out << "skipped: " << total << (total ? " (" + kinds + ")" : "") << "\n";
    if (lostNames)
      out << "names with characters code page " << codePage
          << " lacks (stored as '?'): " << lostNames << "\n";
    for (const std::string& s : notImported) out << "not imported: " << s << "\n";
  }
};

// The file's entries as table texts; bookmarks that cannot go in are counted
// and left out (their folder stays).
std::vector<Item> prepareItems(const TDbfFile& table, const TBookmarkFields& fields,
                               const std::vector<TBookmarkEntry>& entries, Report& report) {
  const int cp = textCodePage(table);
  const size_t nameSize = static_cast<size_t>(table.FieldList[fields.NAME].Size());
  const size_t urlSize = static_cast<size_t>(table.FieldList[fields.URL].Size());
  std::vector<Item> items;
  items.reserve(entries.size());
  std::vector<int> itemOf(entries.size(), -1);
  for (size_t i = 0; i < entries.size(); ++i) {
    const TBookmarkEntry& e = entries[i];
    Item item;
    item.folder = e.Folder;
    item.parent = e.Parent >= 0 ? itemOf[static_cast<size_t>(e.Parent)] : -1;
    if (!e.Folder) {
      if (!e.HasUrl || e.Url.empty()) {
        ++report.skipped["no address"];
        continue;
      }
      const std::string scheme = schemeOf(e.Url);
      if (!isWebScheme(scheme)) {
        ++report.skipped[scheme.empty() ? std::string("no scheme") : scheme];
        continue;
      }
      bool encoded = false;
      item.url = toCodePage(cp, e.Url, encoded, percentEncoded);
      if (item.url.size() > urlSize) {
        report.notImported.push_back(
            formatMessage("line %d: the address has %d characters, the field holds %d", e.Line,
                          static_cast<int>(item.url.size()), static_cast<int>(urlSize)));
        continue;
      }
    }
    bool lost = false;
    const std::string name =
        toCodePage(cp, e.Folder ? upperCaseAscii(e.Name) : e.Name, lost, questionMark);
    report.lostNames += lost;
    item.name = trimRight(cutToWidth(name, nameSize, cp));
    itemOf[i] = static_cast<int>(items.size());
    items.push_back(std::move(item));
  }
  return items;
}

// Keys of what the table holds: a folder by its parent and its name (ASCII
// letters in either case), a bookmark by its folder and its address.
std::string parentKey(std::optional<double> parent) {
  if (!parent) return std::string(1, 'T');
  std::string key(1 + sizeof(double), 'P');
  std::memcpy(key.data() + 1, &*parent, sizeof(double));
  return key;
}
std::string folderKey(std::optional<double> parent, const std::string& name) {
  return parentKey(parent) + upperCaseAscii(name);
}
std::string bookmarkKey(std::optional<double> parent, const std::string& url) {
  return parentKey(parent) + url;
}

class Merger {
 public:
  Merger(TDbfFile& table, const TBookmarkFields& fields) : table_(table), f_(fields) {
    // The program's next-id rule: a new row's id is its own slot number,
    // unless a row (live or deleted) already holds that id or a higher one;
    // then the highest id + 1.
    double highest = 0;
    int32_t slots = 0;
    forEachBookmarkRow(table, fields, [&](const TBookmarkRow& row) {
      ++slots;
      if (row.NG) highest = std::max(highest, std::floor(*row.NG));
      if (row.Deleted) return;
      // A folder without an id holds nothing: rows cannot name it.
      if (row.URL.empty() && row.NG)
        folders_.emplace(folderKey(row.NP, row.NAME), row.NG);
      else
        bookmarks_.insert(bookmarkKey(row.NP, row.URL));
    });
    nextId_ = std::max<double>(slots + 1, highest + 1);
    record_.resize(static_cast<size_t>(table.GetRecordSize()));
  }

  // The id of the folder (found or appended), and whether it was added.
  std::pair<std::optional<double>, bool> Folder(TDbfAppendRun& run, std::optional<double> parent,
                                                const std::string& name) {
    const auto [at, added] = folders_.emplace(folderKey(parent, name), nextId_);
    if (added) append(run, parent, name, std::string());
    return {at->second, added};
  }

  // Whether the bookmark was added (else its folder holds the address).
  bool Bookmark(TDbfAppendRun& run, std::optional<double> parent, const std::string& name,
                const std::string& url) {
    if (!bookmarks_.insert(bookmarkKey(parent, url)).second) return false;
    append(run, parent, name, url);
    return true;
  }

 private:
  void append(TDbfAppendRun& run, std::optional<double> parent, const std::string& name,
              const std::string& url) {
    uint8_t* rec = record_.data();
    table_.InitRecord(rec);
    const double id = nextId_++;
    table_.WriteFieldValue(f_.NG, ftFloat, rec, &id);
    table_.WriteFieldValue(f_.NAME, ftString, rec, &name);
    table_.WriteFieldValue(f_.NP, ftFloat, rec, parent ? &*parent : nullptr);
    table_.WriteFieldValue(f_.URL, ftString, rec, &url);
    run.Append(rec);
  }

  TDbfFile& table_;
  TBookmarkFields f_;
  std::unordered_map<std::string, std::optional<double>> folders_;
  std::unordered_set<std::string> bookmarks_;
  double nextId_ = 1;
  std::vector<uint8_t> record_;
};

}  // namespace

void importBookmarks(const std::string& tablePath, const std::string& filePath,
                     const std::string& under, std::ostream& out) {
  const std::vector<TBookmarkEntry> entries = parseBookmarkFile(readWholeFile(filePath));
  auto table = openTable(tablePath, amSharedOpen);
  const TBookmarkFields fields = findBookmarkFields(*table);
  Report report;
  const std::vector<Item> items = prepareItems(*table, fields, entries, report);
  std::string underName;
  if (!under.empty()) {
    bool lost = false;
    underName = trimRight(cutToWidth(
        toCodePage(textCodePage(*table), upperCaseAscii(under), lost, questionMark),
        static_cast<size_t>(table->FieldList[fields.NAME].Size()), textCodePage(*table)));
  }
  // From here on no other opening appends: the ids and the merge hold.
  TDbfAppendRun run(*table, false);
  TProgressLine appending(TProgressLine::StderrIfTerminal(), "appending");
  try {
    Merger merger(*table, fields);
    std::optional<double> top;
    if (!under.empty()) {
      const auto [id, added] = merger.Folder(run, std::nullopt, underName);
      top = id;
      ++(added ? report.foldersAdded : report.foldersThere);
    }
    std::vector<std::optional<double>> folderId(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      const std::optional<double> parent =
          item.parent >= 0 ? folderId[static_cast<size_t>(item.parent)] : top;
      if (item.folder) {
        const auto [id, added] = merger.Folder(run, parent, item.name);
        folderId[i] = id;
        ++(added ? report.foldersAdded : report.foldersThere);
      } else {
        ++(merger.Bookmark(run, parent, item.name, item.url) ? report.bookmarksAdded
                                                             : report.bookmarksThere);
      }
      appending.Add();
    }
    if (report.bookmarksAdded + report.foldersAdded > 0) table->WriteHeader();
    run.Commit();
  } catch (const std::exception& e) {
    failAppendRun(run, e, std::string());
  }
  appending.Finish();
  report.print(out, textCodePage(*table));
}

}  // namespace tav::cli
