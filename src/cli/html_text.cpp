/*
 * Decodes HTML character references to UTF-8, folds white space, and escapes the four markup
 * characters. decodeHtmlReferences copies the text between '&' characters and hands each '&' to
 * readReference. readReference either parses a numeric reference through digitValue and
 * characterOfNumber, or looks a name up in a map built once from the two entity tables; appendUtf8
 * then encodes the character. An '&' that starts no reference is copied as it is.
 */
#include "cli/html_text.h"

#include <array>
#include <cstdint>
#include <unordered_map>

namespace tav::cli {

namespace {

// U+00A0 to U+00FF in order.
constexpr std::array<const char*, 96> kLatin1Names = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
    "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
    "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
    "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// A named entity outside the U+00A0 to U+00FF run, with its code point.
struct NamedEntity {
  const char* name;
  char32_t code;
};

// The markup characters and the punctuation and symbols titles use.
constexpr NamedEntity kOtherNames[] = {
    {"quot", 0x22},     {"amp", 0x26},      {"apos", 0x27},     {"lt", 0x3C},
    {"gt", 0x3E},       {"OElig", 0x152},   {"oelig", 0x153},   {"Scaron", 0x160},
    {"scaron", 0x161},  {"Yuml", 0x178},    {"fnof", 0x192},    {"circ", 0x2C6},
    {"tilde", 0x2DC},   {"ensp", 0x2002},   {"emsp", 0x2003},   {"thinsp", 0x2009},
    {"zwnj", 0x200C},   {"zwj", 0x200D},    {"lrm", 0x200E},    {"rlm", 0x200F},
    {"ndash", 0x2013},  {"mdash", 0x2014},  {"lsquo", 0x2018},  {"rsquo", 0x2019},
    {"sbquo", 0x201A},  {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"bdquo", 0x201E},
    {"dagger", 0x2020}, {"Dagger", 0x2021}, {"bull", 0x2022},   {"hellip", 0x2026},
    {"permil", 0x2030}, {"prime", 0x2032},  {"lsaquo", 0x2039}, {"rsaquo", 0x203A},
    {"euro", 0x20AC},   {"trade", 0x2122},  {"larr", 0x2190},   {"uarr", 0x2191},
    {"rarr", 0x2192},   {"darr", 0x2193},   {"harr", 0x2194},   {"minus", 0x2212},
    {"le", 0x2264},     {"ge", 0x2265},     {"ne", 0x2260},     {"infin", 0x221E},
    {"hearts", 0x2665}};

const std::unordered_map<std::string_view, char32_t>& namedEntities() {
  // Built on the first call and shared afterwards; its keys view the static string literals, so
  // they stay valid.
  static const auto table = [] {
    std::unordered_map<std::string_view, char32_t> m;
    // Position i names code point 0xA0 + i, so "nbsp" at position 0 maps to U+00A0.
    for (size_t i = 0; i < kLatin1Names.size(); ++i) m.emplace(kLatin1Names[i], 0xA0 + i);
    for (const NamedEntity& e : kOtherNames) m.emplace(e.name, e.code);
    return m;
  }();
  return table;
}

// What browsers make of the numbers 128 to 159 (Windows-1252); 0 where that
// code page has a hole.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char32_t characterOfNumber(uint32_t n) {
  // Windows-1252's assignments are checked first; a hole in that range falls through and is
  // returned unchanged.
  if (n >= 0x80 && n <= 0x9F && kWindows1252High[n - 0x80]) return kWindows1252High[n - 0x80];
  if (n == 0 || (n >= 0xD800 && n <= 0xDFFF) || n > 0x10FFFF) return 0xFFFD;
  return n;
}

void appendUtf8(std::string& out, char32_t c) {
  // Standard UTF-8 encoding by range: U+00E9 becomes 0xC3 0xA9 (0xC0 | 0xE9 >> 6, then 0x80 |
  // 0x29).
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool isAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Returns -1 for a character that is not a digit of the base, which ends the number.
int digitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The reference starting at text[i] ('&'): its character and length, or
// length 0 when it is none.
size_t readReference(std::string_view text, size_t i, char32_t& c) {
  size_t j = i + 1;
  if (j < text.size() && text[j] == '#') {
    ++j;
    const bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
    if (hex) ++j;
    const size_t digits = j;
    uint32_t n = 0;
    for (int d; j < text.size() && (d = digitValue(text[j], hex)) >= 0; ++j)
      n = n > 0x10FFFF ? n : n * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    // "&#" or "&#x" without digits is no reference.
    if (j == digits) return 0;
    if (j < text.size() && text[j] == ';') ++j;
    c = characterOfNumber(n);
    return j - i;
  }
  while (j < text.size() && isAsciiAlnum(text[j])) ++j;
  // A named reference needs at least one letter or digit followed by ';'. Names match
  // case-sensitively, so "&AMP;" stays as written.
  if (j == i + 1 || j >= text.size() || text[j] != ';') return 0;
  const auto& names = namedEntities();
  const auto found = names.find(text.substr(i + 1, j - i - 1));
  if (found == names.end()) return 0;
  c = found->second;
  // The length counts from '&' through ';'.
  return j + 1 - i;
}

// Every control character, the space and DEL count as white space.
bool isFoldedSpace(unsigned char c) { return c <= 0x20 || c == 0x7F; }

}  // namespace

std::string decodeHtmlReferences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(text, i, amp - i);
    char32_t c = 0;
    const size_t n = readReference(text, amp, c);
    // An '&' that starts no reference is copied and scanning resumes right after it, so in
    // "&&amp;" the first '&' stays and the second decodes, giving "&&".
    if (n == 0) {
      out += '&';
      i = amp + 1;
    } else {
      appendUtf8(out, c);
      i = amp + n;
    }
  }
  out.append(text, i);
  return out;
}

std::string foldWhiteSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (char ch : text) {
    if (isFoldedSpace(static_cast<unsigned char>(ch))) {
      // A space is owed only after something has been written, and it is emitted just before the
      // next kept character, so leading and trailing runs vanish: "  a   b  " gives "a b".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += ch;
  }
  return out;
}

std::string escapeHtml(std::string_view text) {
  std::string out;
  // Leaves room for some references beyond the input's length.
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tav::cli
