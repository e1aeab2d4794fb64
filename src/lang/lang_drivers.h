// TLangDriver, TTextTranslator, TMdxLocale: the language drivers.
// Language drivers: the table of driver ids with their code pages, locales and
// names; the lookups between them; the code page a table's header names; the
// translation mode a table opens with and the text translation it implies; the
// order of character index keys; the locale an MDX index is used with.
//
// Promises: the driver table is constant and may be read from any thread;
// translation never writes more bytes than the source had (plus the
// terminator) and works in place; key comparison is a total order even when
// the system cannot compare for a locale; malformed names and headers give 0
// ("no driver") rather than a failure, except where a driver name's code-page
// part must be read as a number (LangIdOfName), which raises EConvertError.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lang/table_level.h"

namespace tav {

class TDbf;

// Locale value that orders character keys by their bytes (index files, the
// language drivers).
inline constexpr uint32_t DbfLocale_Bin = 2563;
// Locale column value of a driver without a locale.
inline constexpr uint32_t DbfLocale_NotFound = 0x10000;

// The columns SearchDriverId can match against.
enum TLangColumn { lcLocale, lcName };

struct TLangDriver {
  uint16_t CodePage;
  uint32_t Locale;
  uint32_t NamePart;  // up to three characters, first in the low byte
};

// Special name parts: no name at all, and the whole name "BGDB868".
inline constexpr uint32_t DbfLangName_None = 0xFFFFFFFFu;
inline constexpr uint32_t DbfLangName_BGDB868 = 0xFFFFFFFEu;

bool IsFoxProLangId(uint8_t id);

// First id (in the search ranges of dBase or FoxPro drivers) whose code page
// is codePage and whose column equals key; 0 when none.
uint8_t SearchDriverId(int codePage, uint32_t key, TLangColumn column, bool foxPro);
uint8_t LangIdOfLocale(int codePage, uint32_t locale, bool foxPro);
// The first driver of the code page in search order, whatever its locale; 0 when none.
uint8_t LangIdOfCodePage(int codePage, bool foxPro);
// Driver name for (code page, locale); empty when there is no such driver.
std::string LangNameOfLocale(int codePage, uint32_t locale, bool foxPro);
// Driver id of a name; 0 when none. A code-page part that is not a number
// raises EConvertError. An empty name is "no driver" (0).
uint8_t LangIdOfName(std::string_view name);
// The name the driver id stands for (as LangNameOfLocale would build it);
// empty for ids without a name.
std::string LangNameOfId(uint8_t id);
// The code page and locale of a driver id. Ids outside the driver table that
// other writers use as code-page marks (0x01 = 437, 0xC9 = 1251, ...) give
// their code page and the byte-order locale DbfLocale_Bin.
int CodePageOfLangId(uint8_t id);
uint32_t LocaleOfLangId(uint8_t id);
// True for such a code-page mark (never written by this engine).
bool IsCodePageMark(uint8_t id);

// Code page named by a table header: level 7 by the driver name, every other
// level by the driver id in byte 29. 0 when the header names none.
int TableCodePage(TDbfLevel level, uint8_t langId, std::string_view langName);
// Code page named by the text of a ".cpg" file ("UTF-8", "1251", "CP1251",
// "windows-1251", "ANSI 1251", "ISO-8859-5", "88595"); 0 for texts it does not know.
int CodePageOfCpgText(std::string_view text);
// Code page of a level 7 driver name alone; 0 for names it does not know.
int CodePageOfLangName(std::string_view name);
// The driver id a table stands under: the stored byte, or for level 7
// LangIdOfName of the stored name (may raise EConvertError).
uint8_t TableLangId(TDbfLevel level, uint8_t langId, std::string_view langName);

// Driver of a new table: the id byte (0 for level 3) and the level 7 name (at
// most 31 characters).
uint8_t NewTableLangId(TDbfLevel level, int createCodePage, uint32_t createLocale, bool foxPro);
std::string NewTableLangName(int createCodePage, uint32_t createLocale, bool foxPro);

// The language part of the engine's process-wide defaults.
struct TLanguageDefaults {
  std::vector<int> InstalledCodePages;
  int DefaultOpenCodePage = 437;
  int DefaultCreateCodePage = 1252;
  int DefaultCreateLocale = 0x0809;
  bool UseFoxProLangNames = false;
  // Language driver of new tables (byte 29 at levels 3 and 4, the name at
  // level 7).
  uint8_t CreateLanguageId = 0x57;
  std::string CreateLanguageName = "DBWINUS0";
};

// The defaults the operating system gives: installed code pages, open code
// page (OEM), create code page (ANSI), create locale 0809 hex, no FoxPro names,
// and the driver (id and level 7 name) new tables get from these.
TLanguageDefaults LanguageDefaults();

// ---------------------------------------------------------------------------
// Translation between the table's code page and the program's (ANSI).

enum TTextTranslation : uint8_t { ttReadOnly = 0, ttNone = 1, ttOem = 2, ttCodePage = 3 };
enum TDbfLanguageAction : int { laOpenReadOnly = 0, laUseOem = 1, laUseAnsi = 2 };

// Src and Dest are zero-terminated; Dest holds at least as many bytes as Src.
// Returns the length of the result, or -1 for "the length of Dest".
using TTranslateEvent = std::function<int(TDbf* Dbf, const char* Src, char* Dest, bool ToOem)>;
using TLanguageWarningEvent = std::function<void(TDbf* Dbf, TDbfLanguageAction& Action)>;

// Longest text (in UTF-16 units) the translation through Unicode accepts.
inline constexpr int kTranslateWideMax = 1024;
// Memo text is translated in pieces of at most this many bytes.
inline constexpr int kMemoTranslatePiece = 512;

struct TTranslationChoice {
  TTextTranslation Mode = ttNone;
  int CodePage = 0;  // the code page the table's text is taken to be in
};

// The mode a table opens with: tableCodePage (0 = none named, then
// defaultOpenCodePage) against the system ANSI and OEM code pages and the
// installed list; otherwise onWarning decides (without it: read-only).
TTranslationChoice ChooseTextTranslation(int tableCodePage, int defaultOpenCodePage,
                                         const std::vector<int>& installedCodePages, TDbf* dbf,
                                         const TLanguageWarningEvent& onWarning);

// The translation of one open table cursor.
class TTextTranslator {
 public:
  TTextTranslation Mode = ttNone;
  int TableCodePage = 0;
  TTranslateEvent OnTranslate;
  TDbf* Dbf = nullptr;

  // Translates the zero-terminated Src into Dest (which may be Src itself and
  // must hold strlen(Src) + 1 bytes); ToOem: toward the table. Returns the
  // length of the result, which is zero-terminated.
  int Translate(const char* Src, char* Dest, bool ToOem) const;
  // Translates memo text in pieces of at most 512 bytes. Zero bytes pass
  // through untouched, and a piece never ends inside a two-byte character.
  void TranslateMemo(std::string& text, bool ToOem) const;

  // The code page text is in on the table's side (mode 2: OEM).
  int TableSideCodePage() const;
};

// Whole texts between a table's code page and UTF-8, without the length limit
// of Translate. TableToUtf8 never fails: bytes it cannot decode become U+FFFD.
// Utf8ToTable returns false when the code page is not available.
std::string TableToUtf8(int codePage, std::string_view text);
bool Utf8ToTable(int codePage, std::string_view utf8, std::string& out);

// ---------------------------------------------------------------------------
// Character keys and the locale of an index.

// Compares two character keys of keyLen bytes: byte-wise (stopping at a zero
// byte common to both) for DbfLocale_Bin, otherwise by the locale's collation.
// Returns -1, 0 or 1. When the system cannot compare for the locale, the
// byte-wise order is used, so the result is always a consistent order.
int CompareCharKeys(const uint8_t* a, const uint8_t* b, int keyLen, uint32_t locale);

enum TLocaleError : int { LocaleUnknown = 1, DriverMismatch = 2, LocaleMissing = 3 };
using TLocaleSolution = int32_t;
inline constexpr TLocaleSolution SkipIndex = 0;
inline constexpr TLocaleSolution OpenReadOnly = 1;
using TDbfLocaleErrorEvent = std::function<void(TLocaleError& Error, TLocaleSolution& Solution)>;

struct TMdxLocale {
  bool Open = true;       // false: leave the MDX file closed, work without it
  bool ReadOnly = false;  // true: read the index but never change its keys
  uint32_t Locale = DbfLocale_Bin;
  int Error = 0;  // 0, DriverMismatch or LocaleMissing
};

// The locale check when an MDX file is opened. tableLangId is TableLangId of
// the table, mdxLangId the driver byte of the MDX header.
TMdxLocale CheckMdxLocale(TDbfLevel level, uint8_t tableLangId, uint8_t mdxLangId,
                          const TDbfLocaleErrorEvent& onLocaleError);
// The locale of a new MDX file made for a table under driver tableLangId.
uint32_t NewMdxLocale(uint8_t tableLangId);

}  // namespace tav
