// Code pages and collation through ICU. Windows code-page numbers are mapped to
// ICU converter names; locale ids to ICU locales by uloc_getLocaleForLCID.
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <span>

#include "platform/os/os_codepage.h"

namespace tav::os {
namespace {

std::atomic<int> gAnsi{1252};
std::atomic<int> gOem{437};

// ICU's name for a Windows code page, or empty when we do not map it.
std::string converterName(int cp) {
  // A page not named here falls through to the two range checks below. Anything else gets an empty
  // name, which openConverter turns into a null converter.
  switch (cp) {
    case kCodePageUtf8:
      return "UTF-8";
    case 20127:
      return "US-ASCII";
    case 874:
      return "windows-874";
    case 932:
      return "windows-31j";
    case 936:
      return "windows-936";
    case 949:
      return "windows-949";
    case 950:
      return "windows-950";
    case 437:
    case 720:
    case 737:
    case 775:
    case 850:
    case 852:
    case 855:
    case 857:
    case 858:
    case 860:
    case 861:
    case 862:
    case 863:
    case 864:
    case 865:
    case 866:
    case 869:
      return "ibm-" + std::to_string(cp);
    case 10000:
      return "macintosh";
    case 10006:
      return "x-mac-greek";
    case 10007:
      return "x-mac-cyrillic";
    case 10029:
      return "x-mac-centraleurroman";
    default:
      break;
  }
  // Example: 1251 gives "windows-1251".
  if (cp >= 1250 && cp <= 1258) return "windows-" + std::to_string(cp);
  // Example: 28605 - 28590 = 15 gives "iso-8859-15".
  if (cp >= 28591 && cp <= 28605) return "iso-8859-" + std::to_string(cp - 28590);
  return std::string();
}

// Lets unique_ptr close the converter on every return path, including the early failure returns.
struct ConverterCloser {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// A fresh converter for one call (ICU converters are not shareable between
// threads; the mapping data itself is cached by ICU).
Converter openConverter(int cp) {
  // Returns null for an unmapped page or a name ICU cannot open. Every caller treats null as "code
  // page not available".
  const std::string name = converterName(cp);
  if (name.empty()) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  Converter conv(ucnv_open(name.c_str(), &status));
  if (U_FAILURE(status)) return nullptr;
  // Windows writes '?' for characters the target cannot show.
  status = U_ZERO_ERROR;
  ucnv_setSubstChars(conv.get(), "?", 1, &status);
  return conv;
}

// Where ICU's tables of the IBM code pages differ from the code pages as
// Windows and every other reader have them: ICU swaps three control codes
// (0x1A, 0x1C, 0x7F) and gives some bytes a look-alike character (437's 0xE6
// is the micro sign, not the Greek mu). Each pair is (ICU's character, the
// right one) for one byte.
struct CharFix {
  char16_t icu, right;
};

// Pages 437, 860 to 863 and 865 get the control swaps plus the micro fix, and 869 gets its own
// list. Any other page from 720 to 869 gets only the control swaps. All remaining pages get an
// empty span, so fixToWide and fixFromWide return at once.
std::span<const CharFix> charFixes(int cp) {
  static constexpr CharFix kControls[] = {{0x1C, 0x1A}, {0x7F, 0x1C}, {0x1A, 0x7F}};
  static constexpr CharFix kMicro[] = {{0x1C, 0x1A}, {0x7F, 0x1C}, {0x1A, 0x7F}, {0x3BC, 0xB5}};
  static constexpr CharFix k869[] = {
      {0x1C, 0x1A}, {0x7F, 0x1C}, {0x1A, 0x7F}, {0x387, 0xB7}, {0xB4, 0x384}};
  switch (cp) {
    case 437:
    case 860:
    case 861:
    case 862:
    case 863:
    case 865:
      return kMicro;
    case 869:
      return k869;
    default:
      return cp >= 720 && cp <= 869 ? std::span<const CharFix>(kControls)
                                    : std::span<const CharFix>();
  }
}

void fixToWide(int cp, std::u16string& text) {
  const auto fixes = charFixes(cp);
  if (fixes.empty()) return;
  // Each character is changed at most once, which the break below ensures. The control pairs form
  // a cycle: with 0x1C, the first pair gives 0x1A, and without the break the third pair would turn
  // that 0x1A into 0x7F.
  for (char16_t& c : text)
    for (const CharFix& f : fixes)
      if (c == f.icu) {
        c = f.right;
        break;
      }
}

// The characters as ICU's table has them, for a conversion toward cp.
std::u16string_view fixFromWide(int cp, std::u16string_view text, std::u16string& scratch) {
  // Inverse of fixToWide: turns the right characters back into ICU's so the converter finds their
  // bytes. Example for 437: U+00B5 becomes U+03BC, which ICU's table encodes as 0xE6. When there
  // are no fixes the input view is returned untouched. Otherwise the result views scratch, which
  // must outlive its use.
  const auto fixes = charFixes(cp);
  if (fixes.empty()) return text;
  scratch.assign(text);
  for (char16_t& c : scratch)
    for (const CharFix& f : fixes)
      if (c == f.right) {
        c = f.icu;
        break;
      }
  return scratch;
}

bool toWideWith(UConverter* conv, std::string_view text, std::u16string& out) {
  // Cleared first so that every failure leaves out empty.
  out.clear();
  if (text.empty()) return true;
  // One byte never gives more than two UTF-16 units.
  out.resize(text.size() * 2 + 2);
  UErrorCode status = U_ZERO_ERROR;
  // n is the count of units actually written; the resize below trims the over-allocation down to
  // it.
  const int32_t n =
      ucnv_toUChars(conv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                    text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) {
    out.clear();
    return false;
  }
  out.resize(static_cast<size_t>(n));
  return true;
}

bool fromWideWith(UConverter* conv, std::u16string_view text, std::string& out) {
  out.clear();
  if (text.empty()) return true;
  // Capacity is ICU's worst case for this converter's largest character, so a too-small buffer
  // cannot be the cause of failure.
  const int32_t cap =
      UCNV_GET_MAX_BYTES_FOR_STRING(static_cast<int32_t>(text.size()), ucnv_getMaxCharSize(conv));
  out.resize(static_cast<size_t>(cap));
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n =
      ucnv_fromUChars(conv, out.data(), cap, reinterpret_cast<const UChar*>(text.data()),
                      static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) {
    out.clear();
    return false;
  }
  out.resize(static_cast<size_t>(n));
  return true;
}

// Byte-for-byte tables between two single-byte code pages, made once per pair.
using ByteTable = std::array<uint8_t, 256>;

// Returns null when either page is unmapped or uses more than one byte per character. Null is
// cached too, so the converters are not opened again for that pair. Entries are never removed, so
// returned pointers stay valid after the mutex is released.
const ByteTable* byteTable(int from, int to) {
  static std::mutex mutex;
  static std::map<std::pair<int, int>, std::unique_ptr<ByteTable>> tables;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = tables.find({from, to});
  if (it != tables.end()) return it->second.get();
  Converter src = openConverter(from), dst = openConverter(to);
  std::unique_ptr<ByteTable> table;
  // A byte-to-byte table only makes sense when both pages use one byte per character.
  if (src && dst && ucnv_getMaxCharSize(src.get()) == 1 && ucnv_getMaxCharSize(dst.get()) == 1) {
    table = std::make_unique<ByteTable>();
    // Each byte goes through UTF-16 with the fixes applied both ways. For example, 437's 0xE6
    // becomes U+00B5 and is then looked up as the target's table has it. Byte 0 is forced back to
    // 0 after the loop.
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      std::u16string wide;
      std::string narrow;
      (*table)[b] = '?';
      std::u16string scratch;
      if (!toWideWith(src.get(), std::string_view(&c, 1), wide)) continue;
      fixToWide(from, wide);
      if (fromWideWith(dst.get(), fixFromWide(to, wide, scratch), narrow) && narrow.size() == 1)
        (*table)[b] = static_cast<uint8_t>(narrow[0]);
    }
    (*table)[0] = 0;
  }
  const ByteTable* result = table.get();
  tables[{from, to}] = std::move(table);
  return result;
}

// dst may equal src. The output is always exactly len bytes.
void convertBytes(int from, int to, const char* src, char* dst, size_t len) {
  if (len == 0) return;
  if (from == to) {
    if (src != dst) std::copy(src, src + len, dst);
    return;
  }
  if (const ByteTable* t = byteTable(from, to)) {
    for (size_t i = 0; i < len; ++i) dst[i] = static_cast<char>((*t)[static_cast<uint8_t>(src[i])]);
    return;
  }
  std::string out;
  // On failure the untranslated bytes are kept. The resize then pads with spaces or truncates so
  // the result fits len. Example: if 3 source bytes convert to 2, a space fills the third.
  if (!convertCodePage(from, to, std::string_view(src, len), out)) out.assign(src, len);
  out.resize(len, ' ');
  std::copy(out.begin(), out.end(), dst);
}

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};

// One collator per locale, kept for the process (ucol_strcoll is safe on a
// shared collator).
UCollator* collatorFor(uint32_t lcid) {
  static std::mutex mutex;
  static std::map<uint32_t, std::unique_ptr<UCollator, CollatorCloser>> collators;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = collators.find(lcid);
  if (it != collators.end()) return it->second.get();
  std::string name;
  if (lcid != 0) {
    char buf[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = uloc_getLocaleForLCID(lcid, buf, sizeof buf, &status);
    if (U_FAILURE(status) || n <= 0) {
      collators[lcid] = nullptr;
      return nullptr;
    }
    name.assign(buf, static_cast<size_t>(n));
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCollator, CollatorCloser> coll(ucol_open(name.c_str(), &status));
  if (U_FAILURE(status)) coll.reset();
  UCollator* result = coll.get();
  collators[lcid] = std::move(coll);
  return result;
}

}  // namespace

int ansiCodePage() { return gAnsi.load(); }
int oemCodePage() { return gOem.load(); }

void setSystemCodePages(int ansi, int oem) {
  // A non-positive value leaves that page unchanged; for example, setSystemCodePages(0, 850)
  // changes only the OEM page.
  if (ansi > 0) gAnsi = ansi;
  if (oem > 0) gOem = oem;
}

void resetSystemCodePages() {
  gAnsi = 1252;
  gOem = 437;
}

// Keeps only the candidates ICU can open. The list is built once on the first call and sorted so
// isCodePageInstalled can binary-search it.
const std::vector<int>& installedCodePages() {
  static const std::vector<int> pages = [] {
    static constexpr int kCandidates[] = {
        437,   720,   737,   775,   850,   852,   855,   857,   858,   860,   861,   862,
        863,   864,   865,   866,   869,   874,   932,   936,   949,   950,   1250,  1251,
        1252,  1253,  1254,  1255,  1256,  1257,  1258,  20127, 28591, 28592, 28593, 28594,
        28595, 28596, 28597, 28598, 28599, 28603, 28605, 10000, 10006, 10007, 10029, kCodePageUtf8};
    std::vector<int> v;
    for (int cp : kCandidates)
      if (openConverter(cp)) v.push_back(cp);
    std::sort(v.begin(), v.end());
    return v;
  }();
  return pages;
}

bool isCodePageInstalled(int codePage) {
  const auto& v = installedCodePages();
  return std::binary_search(v.begin(), v.end(), codePage);
}

bool isLeadByte(int codePage, uint8_t b) {
  static std::mutex mutex;
  static std::map<int, std::array<bool, 256>> leads;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = leads.find(codePage);
  if (it == leads.end()) {
    std::array<bool, 256> t{};
    Converter conv = openConverter(codePage);
    // Unmapped pages, UTF-8 and single-byte pages keep an all-false row, so bytes below 0x80 and
    // every byte of those pages report false.
    if (conv && codePage != kCodePageUtf8 && ucnv_getMaxCharSize(conv.get()) > 1) {
      UErrorCode cbStatus = U_ZERO_ERROR;
      // The STOP callback makes an incomplete sequence show up as a status rather than being
      // replaced by a substitute.
      ucnv_setToUCallBack(conv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                          &cbStatus);
      for (int i = 0x80; i < 256; ++i) {
        const char c = static_cast<char>(i);
        UChar out[4];
        UErrorCode status = U_ZERO_ERROR;
        // Drops the partial byte held from the previous probe.
        ucnv_resetToUnicode(conv.get());
        ucnv_toUChars(conv.get(), out, 4, &c, 1, &status);
        // A lone byte that starts a multi-byte sequence leaves the converter waiting for more, and
        // ICU reports that as U_TRUNCATED_CHAR_FOUND. A complete or invalid byte gives another
        // status.
        t[i] = status == U_TRUNCATED_CHAR_FOUND;
      }
    }
    it = leads.emplace(codePage, t).first;
  }
  return it->second[b];
}

// Uses the current pages, including any set through setSystemCodePages.
void ansiToOem(const char* src, char* dst, size_t len) {
  convertBytes(ansiCodePage(), oemCodePage(), src, dst, len);
}

void oemToAnsi(const char* src, char* dst, size_t len) {
  convertBytes(oemCodePage(), ansiCodePage(), src, dst, len);
}

namespace {

// One converter per code page and thread, kept and reset before each use:
// opening one costs more than converting a field's text.
UConverter* keptConverter(int codePage) {
  // thread_local, so no lock is needed. A null converter is cached too, so an unsupported page
  // keeps failing without reopening.
  thread_local std::map<int, Converter> kept;
  auto it = kept.find(codePage);
  if (it == kept.end()) it = kept.emplace(codePage, openConverter(codePage)).first;
  UConverter* conv = it->second.get();
  // Reset clears state left by this thread's previous conversion, including a failed one.
  if (conv) ucnv_reset(conv);
  return conv;
}

}  // namespace

bool toWide(int codePage, std::string_view text, std::u16string& out) {
  UConverter* conv = keptConverter(codePage);
  if (!conv) {
    out.clear();
    return false;
  }
  // On failure toWideWith has already emptied out.
  if (!toWideWith(conv, text, out)) return false;
  fixToWide(codePage, out);
  return true;
}

bool fromWide(int codePage, std::u16string_view text, std::string& out) {
  UConverter* conv = keptConverter(codePage);
  if (!conv) {
    out.clear();
    return false;
  }
  std::u16string scratch;
  return fromWideWith(conv, fixFromWide(codePage, text, scratch), out);
}

bool convertCodePage(int fromCodePage, int toCodePage, std::string_view text, std::string& out) {
  std::u16string wide;
  // Goes through UTF-16 and fails when either page is unsupported or either step fails.
  return toWide(fromCodePage, text, wide) && fromWide(toCodePage, wide, out);
}

int ansiCodePageOfLocale(uint32_t lcid) {
  // Low 16 bits of zero means the current ANSI page. Otherwise the primary language is the low ten
  // bits and the sublanguage the next six. Example: 0x0804 gives primary 0x04 and sub 2, hence
  // 936, while 0x0404 gives sub 1, hence 950. Unlisted primaries get 1252.
  if ((lcid & 0xFFFF) == 0) return ansiCodePage();
  const uint32_t primary = lcid & 0x3FF;
  const uint32_t sub = (lcid >> 10) & 0x3F;
  switch (primary) {
    case 0x05:
    case 0x0E:
    case 0x15:
    case 0x18:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x24:
      return 1250;
    case 0x02:
    case 0x19:
    case 0x22:
    case 0x23:
    case 0x2F:
    case 0x44:
    case 0x50:
      return 1251;
    case 0x08:
      return 1253;
    case 0x1F:
    case 0x2C:
    case 0x43:
      return 1254;
    case 0x0D:
      return 1255;
    case 0x01:
    case 0x20:
    case 0x29:
      return 1256;
    case 0x25:
    case 0x26:
    case 0x27:
      return 1257;
    case 0x2A:
      return 1258;
    case 0x1E:
      return 874;
    case 0x11:
      return 932;
    case 0x12:
      return 949;
    case 0x04:
      return (sub == 2 || sub == 4) ? 936 : 950;
    default:
      return 1252;
  }
}

namespace {

// Byte-to-UTF-16 tables of single-byte code pages, built once each: index
// keys are compared many times per operation, and converting them through a
// fresh converter every time dominated the cost of a comparison.
using WideTable = std::array<char16_t, 256>;

// Built once per page. The result is null for unsupported or multi-byte pages, and null is cached
// as well.
const WideTable* singleWideTable(int cp) {
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<WideTable>> tables;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = tables.find(cp);
  if (it != tables.end()) return it->second.get();
  std::unique_ptr<WideTable> table;
  Converter conv = openConverter(cp);
  if (conv && ucnv_getMaxCharSize(conv.get()) == 1) {
    table = std::make_unique<WideTable>();
    std::u16string wide;
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      ucnv_reset(conv.get());
      // A byte that gives anything other than exactly one UTF-16 unit is stored as U+FFFD.
      const bool one = toWideWith(conv.get(), std::string_view(&c, 1), wide) && wide.size() == 1;
      fixToWide(cp, wide);
      (*table)[static_cast<size_t>(b)] = one ? wide[0] : u'\uFFFD';
    }
  }
  const WideTable* result = table.get();
  tables[cp] = std::move(table);
  return result;
}

// One unit per byte, so out.size() always equals len.
void widenWith(const WideTable& table, const char* text, size_t len, std::u16string& out) {
  out.resize(len);
  for (size_t i = 0; i < len; ++i) out[i] = table[static_cast<unsigned char>(text[i])];
}

}  // namespace

// Returns -1, 0 or 1, or -2 when there is no collator for lcid or a conversion fails.
int compareLocale(uint32_t lcid, const char* a, size_t alen, const char* b, size_t blen) {
  // The last locale asked for, per thread, skips the shared lookups.
  thread_local uint32_t lastLcid = 0xFFFFFFFFu;
  thread_local UCollator* lastColl = nullptr;
  thread_local const WideTable* lastTable = nullptr;
  thread_local int lastCp = 0;
  thread_local std::u16string wa, wb;
  // A search compares one key with many: its wide form is kept.
  thread_local std::string lastA;
  // The 0xFFFFFFFF start value ensures the first call does the lookups. On a change of locale the
  // cached key is dropped, because its wide form depends on the code page.
  if (lcid != lastLcid) {
    lastColl = collatorFor(lcid);
    lastCp = ansiCodePageOfLocale(lcid);
    // A table is only fetched when a collator exists. Multi-byte pages have no table, so they
    // convert both strings through toWide on every call.
    lastTable = lastColl ? singleWideTable(lastCp) : nullptr;
    lastLcid = lcid;
    lastA.clear();
    wa.clear();
  }
  UCollator* coll = lastColl;
  if (!coll) return -2;
  if (lastTable) {
    // The table gives one unit per byte, so a wa whose size differs from alen cannot be a's wide
    // form even when the bytes match lastA.
    if (std::string_view(a, alen) != lastA || wa.size() != alen) {
      widenWith(*lastTable, a, alen, wa);
      lastA.assign(a, alen);
    }
    widenWith(*lastTable, b, blen, wb);
  } else if (!toWide(lastCp, std::string_view(a, alen), wa) ||
             !toWide(lastCp, std::string_view(b, blen), wb)) {
    return -2;
  }
  switch (ucol_strcoll(coll, reinterpret_cast<const UChar*>(wa.data()),
                       static_cast<int32_t>(wa.size()), reinterpret_cast<const UChar*>(wb.data()),
                       static_cast<int32_t>(wb.size()))) {
    case UCOL_LESS:
      return -1;
    case UCOL_EQUAL:
      return 0;
    case UCOL_GREATER:
      return 1;
  }
  // Reached only if the collator returns a value outside the three results above.
  return -2;
}

// Each ICU locale is turned into an LCID, and locales without one (0) are dropped. Several locales
// can share an id, so the sorted list is deduplicated. It is built once.
const std::vector<uint32_t>& installedLocales() {
  static const std::vector<uint32_t> locales = [] {
    std::vector<uint32_t> v;
    const int32_t n = uloc_countAvailable();
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t id = uloc_getLCID(uloc_getAvailable(i));
      if (id != 0) v.push_back(id);
    }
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
