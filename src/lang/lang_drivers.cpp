/*
 * Maps the one-byte language driver id of dBase and FoxPro tables to a code page, a locale and a
 * driver name, and back; it also translates table text and compares index keys. A compile-time
 * table of 256 drivers built from kRows answers lookups by id. Searches by code page, locale or
 * name scan it in id order over the dBase or the FoxPro ranges and return the first match, with 0
 * for none. Code-page marks answer only id-to-code-page questions. ChooseTextTranslation picks the
 * mode TTextTranslator converts by, and CheckMdxLocale picks the locale of an index's keys.
 */
#include "lang/lang_drivers.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <tuple>
#include <utility>

#include "platform/os/errors.h"
#include "platform/os/os_codepage.h"

namespace tav {
namespace {

// Packs the characters of a name part into an integer, first character in the low byte; np("DE")
// leaves the third byte zero, so two- and three-letter parts differ.
constexpr uint32_t np(const char (&s)[4]) {
  return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) | (uint32_t(uint8_t(s[2])) << 16);
}
constexpr uint32_t np(const char (&s)[3]) {
  return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8);
}

struct Row {
  uint8_t id;
  TLangDriver driver;
};

// Ids missing from these rows stay zero (code page 0), which searches and name lookups treat as no
// driver; row 0 carries DbfLocale_NotFound as its locale.
constexpr Row kRows[] = {
    {0x00, {0, DbfLocale_NotFound, DbfLangName_None}},
    {0x08, {865, 0x0406, np("DA0")}},
    {0x09, {437, 0x0413, np("NL0")}},
    {0x0A, {850, 0x0413, np("NL0")}},
    {0x0B, {437, 0x040B, np("FI0")}},
    {0x0C, {850, 0x040B, np("FI0")}},
    {0x0D, {437, 0x040C, np("FR0")}},
    {0x0E, {850, 0x040C, np("FR0")}},
    {0x0F, {437, 0x0407, np("DE0")}},
    {0x10, {850, 0x0407, np("DE0")}},
    {0x11, {437, 0x0410, np("IT0")}},
    {0x12, {850, 0x0410, np("IT1")}},
    {0x13, {932, 0x0411, np("JP0")}},
    {0x14, {850, 0x040A, np("ES0")}},
    {0x15, {437, 0x041D, np("SV0")}},
    {0x16, {850, 0x041D, np("SV1")}},
    {0x17, {865, 0x0414, np("NO0")}},
    {0x18, {437, 0x040A, np("ES1")}},
    {0x19, {437, 0x0809, np("UK0")}},
    {0x1A, {850, 0x0809, np("UK0")}},
    {0x1B, {437, 0x0409, np("US0")}},
    {0x1C, {863, 0x0C0C, np("CF1")}},
    {0x1D, {850, 0x0C0C, np("CF1")}},
    {0x1F, {852, 0x0405, np("CZ0")}},
    {0x20, {867, 0x0405, np("CZ0")}},
    {0x22, {852, 0x040E, np("HDC")}},
    {0x23, {852, 0x0415, np("PO0")}},
    {0x24, {860, 0x0416, np("PT0")}},
    {0x25, {850, 0x0416, np("PT0")}},
    {0x26, {866, 0x0419, np("RU0")}},
    {0x37, {850, 0x0409, np("US0")}},
    {0x4D, {936, 0x0804, np("CN0")}},
    {0x4E, {949, 0x0412, np("KO0")}},
    {0x4F, {950, 0x0404, np("TW0")}},
    {0x50, {874, 0x041E, np("TH0")}},
    {0x56, {932, 0x0411, np("JP1")}},
    {0x57, {1252, 0x0000, np("US0")}},
    {0x58, {1252, 0x0809, np("WE0")}},
    {0x59, {1252, 0x040A, np("ES0")}},
    {0x5E, {437, 0x0407, np("DE")}},
    {0x5F, {437, 0x0414, np("NO")}},
    {0x60, {850, 0x0414, np("NO")}},
    {0x61, {1252, 0x0407, np("DE")}},
    {0x62, {1252, 0x0414, np("NO")}},
    {0x69, {620, 0x0415, np("PO1")}},
    {0x85, {862, 0x040D, np("REW")}},
    {0x86, {437, 0x0408, np("GR0")}},
    {0x87, {852, 0x041B, np("SL0")}},
    {0x88, {857, 0x041F, np("TR0")}},
    {0x8E, {868, 0x0402, DbfLangName_BGDB868}},
    {0x9B, {1250, 0x0405, 0}},
    {0x9C, {850, 0x0405, 0}},
};

// Code-page marks that other xBase writers (FoxPro, Clipper, GDAL, Python's
// dbf) put in the driver byte. They name a code page and no locale; they are
// read, never written, and stay out of the driver table so that no search for
// a new table's driver finds them.
struct CodePageMark {
  uint8_t id;
  uint16_t codePage;
};
constexpr CodePageMark kCodePageMarks[] = {
    {0x01, 437},  {0x02, 850},  {0x03, 1252},  {0x04, 10000}, {0x64, 852},
    {0x65, 866},  {0x66, 865},  {0x67, 861},   {0x6A, 737},   {0x6B, 857},
    {0x78, 950},  {0x79, 949},  {0x7A, 936},   {0x7B, 932},   {0x7C, 874},
    {0x7D, 1255}, {0x7E, 1256}, {0x96, 10007}, {0x97, 10029}, {0x98, 10006},
    {0xC8, 1250}, {0xC9, 1251}, {0xCA, 1254},  {0xCB, 1253},  {0xCC, 1257},
};

int codePageOfMark(uint8_t id) {
  for (const CodePageMark& m : kCodePageMarks)
    if (m.id == id) return m.codePage;
  return 0;
}

// Evaluated at compile time; each id appears in one row only, so no row overwrites another.
constexpr std::array<TLangDriver, 256> makeTable() {
  std::array<TLangDriver, 256> t{};
  for (const Row& r : kRows) t[r.id] = r.driver;
  return t;
}

constexpr std::array<TLangDriver, 256> kDrivers = makeTable();

struct Range {
  int first, last;
};
// Together the two sets cover 0..255 without overlap; IsFoxProLangId tests the same FoxPro ids.
constexpr Range kDBaseRanges[] = {{0, 93}, {99, 154}, {157, 255}};
constexpr Range kFoxRanges[] = {{94, 98}, {155, 156}};

// Reverses np: bytes are read from the low end up to the first zero, so np("DE") gives "DE" again.
std::string namePartText(uint32_t part) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((part >> (8 * i)) & 0xFF);
    if (c == 0) break;
    s += c;
  }
  return s;
}

uint32_t namePartOf(std::string_view s) {
  uint32_t v = 0;
  for (size_t i = 0; i < s.size() && i < 4; ++i)
    v |= uint32_t(static_cast<uint8_t>(s[i])) << (8 * i);
  return v;
}

// Characters from..to (1-based, inclusive) of s; shorter when s is.
std::string_view chars(std::string_view s, size_t from, size_t to) {
  // A start past the end gives an empty view; chars("DB437US0", 6, 8) takes offsets 5 to 7, "US0".
  if (from > s.size()) return {};
  return s.substr(from - 1, std::min(to, s.size()) - (from - 1));
}

// A FoxPro name: "FOX", a name part of up to two letters, then "WIN" or the
// code page in digits (FOXDE437, FOXNOWIN, FOX1250). Returns both parts.
std::pair<std::string_view, std::string_view> splitFoxName(std::string_view name) {
  // Letters are taken until two are read, a digit comes or "WIN" starts; "FOXWIN" gives an empty
  // name part and "WIN", and anything after a "WIN" is dropped.
  const std::string_view rest = name.substr(std::min<size_t>(3, name.size()));
  size_t letters = 0;
  while (letters < 2 && letters < rest.size() && !(rest[letters] >= '0' && rest[letters] <= '9') &&
         rest.substr(letters, 3) != "WIN")
    ++letters;
  std::string_view cp = rest.substr(letters);
  if (cp.substr(0, 3) == "WIN") cp = cp.substr(0, 3);
  return {rest.substr(0, letters), cp};
}

bool parseDecimal(std::string_view s, int& out) {
  // At most nine digits keeps the value below the int limit; a sign, a space or empty text fails
  // and leaves out unchanged.
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

int strToInt(std::string_view s) {
  int v = 0;
  // Unlike parseDecimal this throws, so a name whose code page field is not digits makes
  // LangIdOfName throw EConvertError.
  if (!parseDecimal(s, v))
    throw EConvertError(formatMessage("'%s' is not a valid integer value", std::string(s).c_str()));
  return v;
}

std::string buildName(uint8_t id, int codePage, bool foxPro) {
  const TLangDriver& d = kDrivers[id];
  // The id's name part decides the name and the caller's code page is written into it, 1252 as
  // "WIN"; id 0x1B with code page 437 builds "DB437US0".
  if (d.NamePart == DbfLangName_None) return std::string();
  const std::string cp = codePage == 1252 ? "WIN" : std::to_string(codePage);
  if (foxPro) return "FOX" + namePartText(d.NamePart) + cp;
  if (d.NamePart == DbfLangName_BGDB868) return "BGDB868";
  return "DB" + cp + namePartText(d.NamePart);
}

// The longest prefix of text, at most n bytes, that ends on a character
// boundary of codePage.
size_t charBoundary(int codePage, std::string_view text, size_t n) {
  if (n >= text.size()) return text.size();
  // In UTF-8 the cut moves back while byte n is a continuation byte, so it lands on the start of a
  // character.
  if (codePage == os::kCodePageUtf8) {
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    return n;
  }
  // Other code pages are walked from the start, two bytes for a lead byte; a character that
  // straddles n is cut before it. With n = 3 and a lead byte at 2, i runs 0, 1, 2, 4 and the
  // result is 2.
  size_t i = 0, last = 0;
  while (i < n) {
    last = i;
    i += os::isLeadByte(codePage, static_cast<uint8_t>(text[i])) ? 2 : 1;
  }
  return i > n ? last : n;
}

int byteCompare(const uint8_t* a, const uint8_t* b, int keyLen) {
  for (int i = 0; i < keyLen; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    // A zero byte equal in both ends the comparison; bytes after it are ignored.
    if (a[i] == 0) break;
  }
  return 0;
}

}  // namespace

bool IsFoxProLangId(uint8_t id) { return (id >= 94 && id <= 98) || id == 155 || id == 156; }

uint8_t SearchDriverId(int codePage, uint32_t key, TLangColumn column, bool foxPro) {
  // An empty entry (code page 0) never answers a search.
  if (codePage <= 0) return 0;
  // Ranges and ids are scanned upward, so the lowest matching id wins; a FoxPro search sees only
  // FoxPro ids and a dBase search none of them.
  const Range* ranges = foxPro ? kFoxRanges : kDBaseRanges;
  const size_t count = foxPro ? std::size(kFoxRanges) : std::size(kDBaseRanges);
  for (size_t r = 0; r < count; ++r) {
    for (int id = ranges[r].first; id <= ranges[r].last; ++id) {
      const TLangDriver& d = kDrivers[id];
      if (d.CodePage != codePage) continue;
      if ((column == lcLocale ? d.Locale : d.NamePart) == key) return static_cast<uint8_t>(id);
    }
  }
  return 0;
}

uint8_t LangIdOfCodePage(int codePage, bool foxPro) {
  if (codePage <= 0) return 0;
  const Range* ranges = foxPro ? kFoxRanges : kDBaseRanges;
  const size_t count = foxPro ? std::size(kFoxRanges) : std::size(kDBaseRanges);
  for (size_t r = 0; r < count; ++r)
    for (int id = ranges[r].first; id <= ranges[r].last; ++id)
      if (kDrivers[id].CodePage == codePage) return static_cast<uint8_t>(id);
  return 0;
}

uint8_t LangIdOfLocale(int codePage, uint32_t locale, bool foxPro) {
  return SearchDriverId(codePage, locale & 0xFFFF, lcLocale, foxPro);
}

std::string LangNameOfLocale(int codePage, uint32_t locale, bool foxPro) {
  const uint8_t id = LangIdOfLocale(codePage, locale, foxPro);
  if (id == 0) return std::string();
  return buildName(id, codePage, foxPro);
}

uint8_t LangIdOfName(std::string_view name) {
  if (name.empty()) return 0;
  // The one name that does not follow the pattern.
  if (name == "BGDB868") return SearchDriverId(868, DbfLangName_BGDB868, lcName, false);
  // A name starting "FOX" is split by splitFoxName and searched among FoxPro ids; any other is
  // read by position, "DB437US0" giving code page text "437" and name part "US0".
  const bool fox = name.substr(0, 3) == "FOX";
  std::string_view cpText, key;
  if (fox) {
    // "FOX", the name part (letters, possibly none), then the code page.
    std::tie(key, cpText) = splitFoxName(name);
  } else {
    cpText = chars(name, 3, 5);
    key = chars(name, 6, 8);
  }
  int cp;
  // "WIN" and "REW" stand for 1252 and 1255; any other text must be digits or strToInt throws.
  if (cpText == "WIN")
    cp = 1252;
  else if (cpText == "REW")
    cp = 1255;
  else
    cp = strToInt(cpText);
  return SearchDriverId(cp, namePartOf(key), lcName, fox);
}

std::string LangNameOfId(uint8_t id) {
  if (id == 0 || kDrivers[id].CodePage == 0) return std::string();
  return buildName(id, kDrivers[id].CodePage, IsFoxProLangId(id));
}

int CodePageOfLangId(uint8_t id) {
  // A driver row comes first, a code-page mark answers only ids without a row, and any other id
  // gives 0.
  return kDrivers[id].CodePage != 0 ? kDrivers[id].CodePage : codePageOfMark(id);
}

uint32_t LocaleOfLangId(uint8_t id) {
  // Marks name no locale, so their keys compare in byte order.
  if (kDrivers[id].CodePage == 0 && codePageOfMark(id) != 0) return DbfLocale_Bin;
  return kDrivers[id].Locale;
}

bool IsCodePageMark(uint8_t id) { return kDrivers[id].CodePage == 0 && codePageOfMark(id) != 0; }

int CodePageOfLangName(std::string_view name) {
  // Only the code page part of the name is read and the table is not consulted: "DB437US0" gives
  // 437 from the three characters after "DB", and a FoxPro name uses what follows its letters.
  int cp = 0;
  if (name == "BGDB868") return 868;
  if (name.substr(0, 2) == "DB") {
    const std::string_view rest = name.substr(2);
    if (rest.substr(0, 3) == "WIN") return 1252;
    if (rest.substr(0, 6) == "HEBREW") return 1255;
    return parseDecimal(rest.substr(0, 3), cp) ? cp : 0;
  }
  if (name.substr(0, 3) == "FOX") {
    const std::string_view part = splitFoxName(name).second;
    if (part == "WIN") return 1252;
    return parseDecimal(part, cp) ? cp : 0;
  }
  return 0;
}

int CodePageOfCpgText(std::string_view text) {
  std::string t;
  // Reading stops at the first line end or zero byte; ASCII letters are upper-cased and spaces
  // trimmed at both ends.
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == 0) break;
    t += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  while (!t.empty() && t.back() == ' ') t.pop_back();
  while (!t.empty() && t.front() == ' ') t.erase(t.begin());
  if (t == "UTF-8" || t == "UTF8") return os::kCodePageUtf8;
  int cp = 0;
  auto after = [&](std::string_view prefix) -> std::string_view {
    return std::string_view(t).substr(0, prefix.size()) == prefix
               ? std::string_view(t).substr(prefix.size())
               : std::string_view();
  };
  // ISO 8859 parts as Windows numbers them (28591 = 8859-1).
  for (std::string_view p : {"ISO-8859-", "ISO8859-", "ISO_8859-", "ISO8859_", "8859-", "8859_"})
    if (parseDecimal(after(p), cp)) return cp >= 1 && cp <= 16 ? 28590 + cp : 0;
  if (t.size() == 5 && t.substr(0, 4) == "8859" && parseDecimal(std::string_view(t).substr(4), cp))
    return 28590 + cp;
  // The empty prefix comes first, so plain digits pass as they are; "CP-1252" fails "CP" because
  // its rest starts with '-', then matches "CP-".
  for (std::string_view p : {"", "CP", "CP-", "WINDOWS-", "ANSI ", "OEM ", "IBM"})
    if (parseDecimal(after(p), cp)) return cp;
  return 0;
}

// Level 7 tables name their driver; all others (FoxPro tables too, whose
// headers have no name field) keep its id in byte 29.
int TableCodePage(TDbfLevel level, uint8_t langId, std::string_view langName) {
  if (level != lvDBase7) return CodePageOfLangId(langId);
  return CodePageOfLangName(langName);
}

uint8_t TableLangId(TDbfLevel level, uint8_t langId, std::string_view langName) {
  if (level != lvDBase7) return langId;
  // For level 7 the id comes from the name, so this can throw EConvertError like LangIdOfName.
  return LangIdOfName(langName);
}

uint8_t NewTableLangId(TDbfLevel level, int createCodePage, uint32_t createLocale, bool foxPro) {
  // Other levels take the first driver matching the code page and the low 16 bits of the locale,
  // or 0.
  if (level == lvDBase3) return 0;
  return LangIdOfLocale(createCodePage, createLocale, foxPro);
}

std::string NewTableLangName(int createCodePage, uint32_t createLocale, bool foxPro) {
  std::string name = LangNameOfLocale(createCodePage, createLocale, foxPro);
  if (name.size() > 31) name.resize(31);
  return name;
}

TLanguageDefaults LanguageDefaults() {
  TLanguageDefaults d;
  d.InstalledCodePages = os::installedCodePages();
  d.DefaultOpenCodePage = os::oemCodePage();
  d.DefaultCreateCodePage = os::ansiCodePage();
  // New tables pair the ANSI code page with a fixed locale, while opening falls back to the OEM
  // code page; the level 4 id and the name both come from that pair.
  d.DefaultCreateLocale = 0x0809;
  d.UseFoxProLangNames = false;
  d.CreateLanguageId = NewTableLangId(lvDBase4, d.DefaultCreateCodePage, 0x0809, false);
  d.CreateLanguageName = NewTableLangName(d.DefaultCreateCodePage, 0x0809, false);
  return d;
}

// ---------------------------------------------------------------------------

TTranslationChoice ChooseTextTranslation(int tableCodePage, int defaultOpenCodePage,
                                         const std::vector<int>& installedCodePages, TDbf* dbf,
                                         const TLanguageWarningEvent& onWarning) {
  TTranslationChoice c;
  c.CodePage = tableCodePage != 0 ? tableCodePage : defaultOpenCodePage;
  // Tested in this order, so when the ANSI and OEM code pages are equal no translation is chosen.
  if (c.CodePage == os::ansiCodePage()) {
    c.Mode = ttNone;
  } else if (c.CodePage == os::oemCodePage()) {
    c.Mode = ttOem;
  } else if (std::find(installedCodePages.begin(), installedCodePages.end(), c.CodePage) !=
             installedCodePages.end()) {
    c.Mode = ttCodePage;
  } else {
    // A code page not in the installed list asks the handler, which may change the action; without
    // a handler, or on any other answer, the table opens read-only.
    TDbfLanguageAction action = laOpenReadOnly;
    if (onWarning) onWarning(dbf, action);
    switch (action) {
      case laUseOem:
        c.Mode = ttOem;
        break;
      case laUseAnsi:
        c.Mode = ttNone;
        break;
      default:
        c.Mode = ttReadOnly;
        break;
    }
  }
  return c;
}

int TTextTranslator::TableSideCodePage() const {
  if (Mode == ttOem) return os::oemCodePage();
  if (Mode == ttCodePage) return TableCodePage;
  return os::ansiCodePage();
}

int TTextTranslator::Translate(const char* Src, char* Dest, bool ToOem) const {
  if (OnTranslate) {
    const int r = OnTranslate(Dbf, Src, Dest, ToOem);
    // A handler returning -1 leaves the length to be counted from Dest.
    return r == -1 ? static_cast<int>(std::strlen(Dest)) : r;
  }
  const size_t len = std::strlen(Src);
  switch (Mode) {
    case ttOem:
      if (ToOem)
        os::ansiToOem(Src, Dest, len);
      else
        os::oemToAnsi(Src, Dest, len);
      Dest[len] = 0;
      return static_cast<int>(std::strlen(Dest));
    case ttCodePage: {
      // Text goes through UTF-16, from ANSI to the table's code page when writing and back when
      // reading; an empty source, a failed conversion or more than kTranslateWideMax UTF-16 units
      // gives empty output.
      const int from = ToOem ? os::ansiCodePage() : TableCodePage;
      const int to = ToOem ? TableCodePage : os::ansiCodePage();
      std::u16string wide;
      std::string out;
      if (len == 0 || !os::toWide(from, std::string_view(Src, len), wide) ||
          wide.size() > static_cast<size_t>(kTranslateWideMax) || !os::fromWide(to, wide, out))
        out.clear();
      // Never more bytes than the source had; never half a character.
      const size_t n = out.size() > len ? charBoundary(to, out, len) : out.size();
      std::memcpy(Dest, out.data(), n);
      Dest[n] = 0;
      return static_cast<int>(n);
    }
    case ttReadOnly:
    case ttNone:
    default:
      // memmove allows Src and Dest to overlap; one buffer needs no copy.
      if (Src != Dest) std::memmove(Dest, Src, len + 1);
      return static_cast<int>(len);
  }
}

void TTextTranslator::TranslateMemo(std::string& text, bool ToOem) const {
  // Pieces are cut on boundaries of the code page the bytes are in now: ANSI when writing, the
  // table side when reading.
  const int srcCp = ToOem ? os::ansiCodePage() : TableSideCodePage();
  std::string result;
  result.reserve(text.size());
  char piece[kMemoTranslatePiece + 1];
  size_t pos = 0;
  while (pos < text.size()) {
    // Zero bytes pass one by one, untranslated, since Translate stops at the first zero.
    if (text[pos] == 0) {
      result += '\0';
      ++pos;
      continue;
    }
    // Up to 512 bytes, ending before a zero byte and not inside a character.
    size_t end = pos;
    while (end < text.size() && end - pos < size_t(kMemoTranslatePiece) && text[end] != 0) ++end;
    // A piece cut by the length limit is pulled back to a character boundary; when that boundary
    // is its start the full piece is kept, so pos always advances.
    if (end < text.size() && text[end] != 0) {
      const size_t cut = pos + charBoundary(srcCp, std::string_view(text).substr(pos), end - pos);
      if (cut > pos) end = cut;
    }
    const size_t n = end - pos;
    std::memcpy(piece, text.data() + pos, n);
    piece[n] = 0;
    // Translated in place; clamping to the piece length keeps a handler that reports more bytes
    // from reading past the piece.
    int r = Translate(piece, piece, ToOem);
    r = std::clamp(r, 0, static_cast<int>(n));
    result.append(piece, static_cast<size_t>(r));
    pos = end;
  }
  text = std::move(result);
}

std::string TableToUtf8(int codePage, std::string_view text) {
  std::string out;
  if (os::convertCodePage(codePage, os::kCodePageUtf8, text, out)) return out;
  // When conversion fails, ASCII bytes are kept and each other byte becomes one three-byte
  // replacement sequence.
  out.clear();
  for (char c : text) {
    if (static_cast<uint8_t>(c) < 0x80)
      out += c;
    else
      out += "\xEF\xBF\xBD";
  }
  return out;
}

bool Utf8ToTable(int codePage, std::string_view utf8, std::string& out) {
  return os::convertCodePage(os::kCodePageUtf8, codePage, utf8, out);
}

// ---------------------------------------------------------------------------

int CompareCharKeys(const uint8_t* a, const uint8_t* b, int keyLen, uint32_t locale) {
  if (keyLen <= 0) return 0;
  if (locale == DbfLocale_Bin) return byteCompare(a, b, keyLen);
  const int r = os::compareLocale(locale, reinterpret_cast<const char*>(a), size_t(keyLen),
                                  reinterpret_cast<const char*>(b), size_t(keyLen));
  // A result of -2 from the locale comparison falls back to byte order.
  if (r == -2) return byteCompare(a, b, keyLen);
  return r;
}

TMdxLocale CheckMdxLocale(TDbfLevel level, uint8_t tableLangId, uint8_t mdxLangId,
                          const TDbfLocaleErrorEvent& onLocaleError) {
  TMdxLocale result;
  int error = 0;
  uint32_t locale = DbfLocale_Bin;
  // A table with a driver, or of a level other than 3, decides: an index with another non-zero
  // driver is a mismatch and stays in byte order. A level 3 table without one takes the index's
  // driver, if any. Level 4 with both ids 0 reads row 0's DbfLocale_NotFound, giving
  // LocaleMissing.
  if (tableLangId != 0 || level != lvDBase3) {
    if (mdxLangId != 0 && mdxLangId != tableLangId)
      error = DriverMismatch;
    else
      locale = LocaleOfLangId(tableLangId);
  } else if (mdxLangId != 0) {
    locale = LocaleOfLangId(mdxLangId);
  }
  if (locale == DbfLocale_NotFound) error = LocaleMissing;
  result.Locale = locale;
  result.Error = error;
  if (error == 0) return result;

  TLocaleError err = static_cast<TLocaleError>(error);
  // Without a handler the index is skipped; OpenReadOnly keeps it read-only, and any other answer
  // is taken as the locale to use.
  TLocaleSolution solution = SkipIndex;
  if (onLocaleError) onLocaleError(err, solution);
  if (solution == SkipIndex) {
    result.Open = false;
  } else if (solution == OpenReadOnly) {
    result.ReadOnly = true;
    // Keys of a driver without a locale can still be read in byte order.
    if (result.Locale == DbfLocale_NotFound) result.Locale = DbfLocale_Bin;
  } else {
    result.Locale = static_cast<uint32_t>(solution);
  }
  return result;
}

uint32_t NewMdxLocale(uint8_t tableLangId) {
  // A table without a driver gets index keys in byte order.
  return tableLangId == 0 ? DbfLocale_Bin : LocaleOfLangId(tableLangId);
}

}  // namespace tav
