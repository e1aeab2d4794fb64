// Code pages and collation through the Win32 national-language services.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/os/os_codepage.h"

namespace tav::os {
namespace {

// 0 means "the system's own".
std::atomic<int> gAnsi{0};
std::atomic<int> gOem{0};

// The enumeration callbacks get no context argument. They reach the vector being built through
// these pointers, which are set only while the enumeration runs.
std::vector<int>* gPagesSink = nullptr;
std::vector<uint32_t>* gLocalesSink = nullptr;

BOOL CALLBACK codePageProc(LPSTR text) {
  // Code pages arrive as decimal text; zero or unparsable text is skipped.
  const int cp = std::atoi(text);
  if (cp > 0 && gPagesSink) gPagesSink->push_back(cp);
  return TRUE;
}

BOOL CALLBACK localeProc(LPSTR text) {
  // Locale ids arrive as hex text; a zero result is skipped.
  const unsigned long id = std::strtoul(text, nullptr, 16);
  if (id != 0 && gLocalesSink) gLocalesSink->push_back(static_cast<uint32_t>(id));
  return TRUE;
}

// True only when a set page differs from the system's. Then ansiToOem and oemToAnsi use
// convertBytes, since CharToOemBuffA and OemToCharBuffA follow the system pages.
bool overridden() {
  return (gAnsi.load() != 0 && gAnsi.load() != static_cast<int>(GetACP())) ||
         (gOem.load() != 0 && gOem.load() != static_cast<int>(GetOEMCP()));
}

// Output is always exactly len bytes. On failure the untranslated bytes are copied. Longer output
// is truncated and shorter output padded with spaces.
void convertBytes(int from, int to, const char* src, char* dst, size_t len) {
  if (len == 0) return;
  if (from == to) {
    if (src != dst) std::copy(src, src + len, dst);
    return;
  }
  std::string out;
  if (!convertCodePage(from, to, std::string_view(src, len), out)) out.assign(src, len);
  out.resize(len, ' ');
  std::copy(out.begin(), out.end(), dst);
}

}  // namespace

int ansiCodePage() {
  const int v = gAnsi.load();
  return v ? v : static_cast<int>(GetACP());
}

int oemCodePage() {
  const int v = gOem.load();
  return v ? v : static_cast<int>(GetOEMCP());
}

void setSystemCodePages(int ansi, int oem) {
  // A non-positive value leaves that page unchanged.
  if (ansi > 0) gAnsi = ansi;
  if (oem > 0) gOem = oem;
}

void resetSystemCodePages() {
  gAnsi = 0;
  gOem = 0;
}

const std::vector<int>& installedCodePages() {
  static const std::vector<int> pages = [] {
    std::vector<int> v;
    gPagesSink = &v;
    EnumSystemCodePagesA(codePageProc, CP_INSTALLED);
    gPagesSink = nullptr;
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  }();
  return pages;
}

bool isCodePageInstalled(int codePage) {
  const auto& v = installedCodePages();
  return std::binary_search(v.begin(), v.end(), codePage);
}

bool isLeadByte(int codePage, uint8_t b) {
  // UTF-8 is reported as having no lead bytes.
  if (codePage == kCodePageUtf8) return false;
  return IsDBCSLeadByteEx(static_cast<UINT>(codePage), b) != FALSE;
}

void ansiToOem(const char* src, char* dst, size_t len) {
  if (overridden()) return convertBytes(ansiCodePage(), oemCodePage(), src, dst, len);
  if (len) CharToOemBuffA(src, dst, static_cast<DWORD>(len));
}

void oemToAnsi(const char* src, char* dst, size_t len) {
  if (overridden()) return convertBytes(oemCodePage(), ansiCodePage(), src, dst, len);
  if (len) OemToCharBuffA(src, dst, static_cast<DWORD>(len));
}

bool toWide(int codePage, std::string_view text, std::u16string& out) {
  out.clear();
  // An invalid page returns false with out empty; empty text succeeds.
  if (!IsValidCodePage(static_cast<UINT>(codePage))) return false;
  if (text.empty()) return true;
  // Precomposed where the code page accepts flags (UTF-8 does not).
  const DWORD flags = codePage == kCodePageUtf8 ? 0 : MB_PRECOMPOSED;
  const int len = static_cast<int>(text.size());
  // The first call only sizes the result; the second fills it.
  int n = MultiByteToWideChar(static_cast<UINT>(codePage), flags, text.data(), len, nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  n = MultiByteToWideChar(static_cast<UINT>(codePage), flags, text.data(), len,
                          reinterpret_cast<LPWSTR>(out.data()), n);
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  return n > 0;
}

bool fromWide(int codePage, std::u16string_view text, std::string& out) {
  out.clear();
  if (!IsValidCodePage(static_cast<UINT>(codePage))) return false;
  if (text.empty()) return true;
  const int len = static_cast<int>(text.size());
  auto wide = reinterpret_cast<LPCWSTR>(text.data());
  int n =
      WideCharToMultiByte(static_cast<UINT>(codePage), 0, wide, len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  n = WideCharToMultiByte(static_cast<UINT>(codePage), 0, wide, len, out.data(), n, nullptr,
                          nullptr);
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  return n > 0;
}

bool convertCodePage(int fromCodePage, int toCodePage, std::string_view text, std::string& out) {
  std::u16string wide;
  return toWide(fromCodePage, text, wide) && fromWide(toCodePage, wide, out);
}

int ansiCodePageOfLocale(uint32_t lcid) {
  // Low 16 bits of zero means the current ANSI page. A failed lookup or a non-positive result also
  // falls back to it.
  if ((lcid & 0xFFFF) == 0) return ansiCodePage();
  char buf[16] = {};
  if (GetLocaleInfoA(lcid, LOCALE_IDEFAULTANSICODEPAGE, buf, sizeof buf) <= 0)
    return ansiCodePage();
  const int cp = std::atoi(buf);
  return cp > 0 ? cp : ansiCodePage();
}

int compareLocale(uint32_t lcid, const char* a, size_t alen, const char* b, size_t blen) {
  // CompareStringA returns 0 on failure, which becomes -2.
  switch (CompareStringA(lcid, 0, a, static_cast<int>(alen), b, static_cast<int>(blen))) {
    case CSTR_LESS_THAN:
      return -1;
    case CSTR_EQUAL:
      return 0;
    case CSTR_GREATER_THAN:
      return 1;
    default:
      return -2;
  }
}

const std::vector<uint32_t>& installedLocales() {
  static const std::vector<uint32_t> locales = [] {
    std::vector<uint32_t> v;
    gLocalesSink = &v;
    EnumSystemLocalesA(localeProc, LCID_SUPPORTED);
    gLocalesSink = nullptr;
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
    return v;
  }();
  return locales;
}

bool isLocaleInstalled(uint32_t lcid) {
  const auto& v = installedLocales();
  return std::binary_search(v.begin(), v.end(), lcid);
}

}  // namespace tav::os
