// Code pages and collation as the table engine needs them: the system's ANSI
// and OEM code pages, the installed code pages and locales, ANSI <-> OEM
// conversion, conversion between any two code pages through UTF-16, and the
// locale-aware comparison for a Windows locale id.
//
// Win32 asks the system; POSIX uses ICU converters and collators, with 1252 and
// 437 as the "system" ANSI and OEM code pages unless setSystemCodePages chose
// others. Code pages are Windows code-page numbers; locales are Windows locale
// ids (LCIDs). Nothing here raises: a code page or locale that cannot be
// served gives an empty or failed result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tav::os {

// Code page number of UTF-8 (Windows' CP_UTF8).
inline constexpr int kCodePageUtf8 = 65001;

// The system's ANSI and OEM code pages (or the ones chosen process-wide).
int ansiCodePage();
int oemCodePage();
// Chooses the ANSI and OEM code pages for the whole process; 0 keeps the
// current choice. Meant for start-up (tools, tests), not for use while tables
// are open.
void setSystemCodePages(int ansi, int oem);
// Back to the system's own code pages.
void resetSystemCodePages();

// Code pages the converter layer can serve, ascending; enumerated once.
const std::vector<int>& installedCodePages();
bool isCodePageInstalled(int codePage);
// True when byte b starts a two-byte character in codePage.
bool isLeadByte(int codePage, uint8_t b);

// ANSI -> OEM and back, byte for byte (a single-byte character set keeps the
// length; otherwise the result is cut to len). src and dst may be the same
// buffer. Characters without an equivalent become the converter's default.
void ansiToOem(const char* src, char* dst, size_t len);
void oemToAnsi(const char* src, char* dst, size_t len);

// Bytes of codePage -> UTF-16 (precomposed where the code page allows). Returns
// false when the code page is not available.
bool toWide(int codePage, std::string_view text, std::u16string& out);
// UTF-16 -> bytes of codePage; unmappable characters become the default
// character. Returns false when the code page is not available.
bool fromWide(int codePage, std::u16string_view text, std::string& out);
// Whole text from one code page to another (kCodePageUtf8 allowed on both
// sides). Returns false when either code page is not available.
bool convertCodePage(int fromCodePage, int toCodePage, std::string_view text, std::string& out);

// Locale-aware comparison of two byte texts (in the locale's ANSI code page),
// no flags: -1, 0, 1, or -2 when the system cannot compare for this locale.
int compareLocale(uint32_t lcid, const char* a, size_t alen, const char* b, size_t blen);

// The ANSI code page that belongs to a locale (what the system uses to read
// the bytes given to compareLocale).
int ansiCodePageOfLocale(uint32_t lcid);

// Locales the system supports, ascending; enumerated once.
const std::vector<uint32_t>& installedLocales();
bool isLocaleInstalled(uint32_t lcid);

}  // namespace tav::os
