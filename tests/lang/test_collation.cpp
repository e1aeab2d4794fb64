// Character key order: plain bytes for locale 2563, the system's collation
// otherwise. The same word list must sort the same way on Windows (Wine) and
// natively (ICU); the test prints both the expected and the actual order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "lang/lang_drivers.h"
#include "platform/os/os_codepage.h"

namespace tav {
namespace {

// Keys are fixed-length, blank-padded, as in an index.
constexpr int kKeyLen = 12;

std::string key(const std::string& word) {
  std::string k = word;
  k.resize(kKeyLen, ' ');
  return k;
}

int cmp(const std::string& a, const std::string& b, uint32_t locale) {
  const std::string ka = key(a), kb = key(b);
  return CompareCharKeys(reinterpret_cast<const uint8_t*>(ka.data()),
                         reinterpret_cast<const uint8_t*>(kb.data()), kKeyLen, locale);
}

// Code page 1252 words with accents and mixed case.
const std::vector<std::string> kWords = {"zebra",
                                         "Zebra",
                                         "\xC4pfel" /* Äpfel */,
                                         "apfel",
                                         "Apfel",
                                         "\xE9"
                                         "cole" /* école */,
                                         "ecole",
                                         "Ecole",
                                         "\xC9"
                                         "cole" /* École */,
                                         "eclair",
                                         "m\xFC"
                                         "ller" /* müller */,
                                         "Muller",
                                         "mueller",
                                         "\xF1"
                                         "and\xFA" /* ñandú */,
                                         "nandu",
                                         "Oslo",
                                         "\xD8"
                                         "re" /* Øre */,
                                         "orange"};

// The three locales agree on this list: case after accents, lower case first.
const std::vector<std::string> kExpected = {"apfel",
                                            "Apfel",
                                            "\xC4pfel",
                                            "eclair",
                                            "ecole",
                                            "Ecole",
                                            "\xE9"
                                            "cole",
                                            "\xC9"
                                            "cole",
                                            "mueller",
                                            "Muller",
                                            "m\xFC"
                                            "ller",
                                            "nandu",
                                            "\xF1"
                                            "and\xFA",
                                            "orange",
                                            "\xD8"
                                            "re",
                                            "Oslo",
                                            "zebra",
                                            "Zebra"};

std::string printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& w : v) s += printable(w) + " ";
  return s;
}

std::vector<std::string> sortedFor(uint32_t locale) {
  std::vector<std::string> v = kWords;
  std::stable_sort(v.begin(), v.end(), [&](const std::string& a, const std::string& b) {
    return cmp(a, b, locale) < 0;
  });
  return v;
}

TEST(Collation, BinaryLocaleComparesBytes) {
  const uint8_t a[] = {'a', 'b', 0, 'x'}, b[] = {'a', 'b', 0, 'y'}, c[] = {'a', 0xE9, 0, 0};
  EXPECT_EQ(CompareCharKeys(a, b, 4, DbfLocale_Bin), 0);   // stops at the common zero
  EXPECT_EQ(CompareCharKeys(a, c, 4, DbfLocale_Bin), -1);  // unsigned bytes
  EXPECT_EQ(CompareCharKeys(c, a, 4, DbfLocale_Bin), 1);
  EXPECT_EQ(CompareCharKeys(a, b, 0, DbfLocale_Bin), 0);
  EXPECT_EQ(sortedFor(DbfLocale_Bin).front(), "Apfel");
}

TEST(Collation, UnusableLocaleStillGivesAnOrder) {
  // A locale the system cannot compare for falls back to byte order.
  EXPECT_EQ(cmp("b", "a", 0x7FFF), 1);
  EXPECT_EQ(cmp("a", "a", 0x7FFF), 0);
  EXPECT_EQ(cmp("A", "a", 0x7FFF), -1);
}

TEST(Collation, WindowsAndIcuAgree) {
  ASSERT_EQ(os::ansiCodePageOfLocale(0x0407), 1252);
  struct Case {
    uint32_t locale;
    std::vector<std::string> expected;
  } cases[] = {
      {0x0407, kExpected},
      {0x040C, kExpected},
      {0x0809, kExpected},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> got = sortedFor(c.locale);
    std::printf("locale %04X expected: %s\n", c.locale, joined(c.expected).c_str());
    std::printf("locale %04X actual:   %s\n", c.locale, joined(got).c_str());
    EXPECT_EQ(got, c.expected) << std::hex << c.locale;
    // Case and accents are told apart: no two different words compare equal.
    for (size_t i = 0; i + 1 < got.size(); ++i)
      EXPECT_LT(cmp(got[i], got[i + 1], c.locale), 0) << printable(got[i]);
  }
}

}  // namespace
}  // namespace tav
