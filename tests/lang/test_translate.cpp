// Translation modes at open, Translate in its four modes, memo pieces and the
// whole-text conversions to and from UTF-8.
#include <gtest/gtest.h>

#include <cstring>

#include "lang/lang_drivers.h"
#include "platform/os/os_codepage.h"

namespace tav {
namespace {

// Every test starts from ANSI 1252 / OEM 437 and puts the choice back.
class Translation : public ::testing::Test {
 protected:
  void SetUp() override { os::setSystemCodePages(1252, 437); }
  void TearDown() override { os::resetSystemCodePages(); }

  static std::string translate(const TTextTranslator& t, std::string text, bool toOem) {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back(0);
    const int n = t.Translate(buf.data(), buf.data(), toOem);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf.data())));
    return std::string(buf.data(), static_cast<size_t>(n));
  }
};

TEST_F(Translation, ModeAtOpen) {
  const std::vector<int>& installed = os::installedCodePages();
  ASSERT_TRUE(os::isCodePageInstalled(866));
  ASSERT_FALSE(os::isCodePageInstalled(620));
  EXPECT_EQ(ChooseTextTranslation(1252, 437, installed, nullptr, nullptr).Mode, ttNone);
  EXPECT_EQ(ChooseTextTranslation(437, 437, installed, nullptr, nullptr).Mode, ttOem);
  // No driver: the default open code page (OEM).
  EXPECT_EQ(ChooseTextTranslation(0, 437, installed, nullptr, nullptr).Mode, ttOem);
  const TTranslationChoice c = ChooseTextTranslation(866, 437, installed, nullptr, nullptr);
  EXPECT_EQ(c.Mode, ttCodePage);
  EXPECT_EQ(c.CodePage, 866);
  // Not available and nobody asked: read-only.
  EXPECT_EQ(ChooseTextTranslation(620, 437, installed, nullptr, nullptr).Mode, ttReadOnly);

  struct Case {
    TDbfLanguageAction answer;
    TTextTranslation mode;
  } answers[] = {{laOpenReadOnly, ttReadOnly}, {laUseOem, ttOem}, {laUseAnsi, ttNone}};
  for (const Case& a : answers) {
    int calls = 0;
    TLanguageWarningEvent ask = [&](TDbf*, TDbfLanguageAction& action) {
      ++calls;
      EXPECT_EQ(action, laOpenReadOnly);
      action = a.answer;
    };
    EXPECT_EQ(ChooseTextTranslation(620, 437, installed, nullptr, ask).Mode, a.mode);
    EXPECT_EQ(calls, 1);
  }
}

TEST_F(Translation, OemModeConvertsInPlace) {
  TTextTranslator t;
  t.Mode = ttOem;
  // "Müller Öl é" in 1252 and in 437.
  const std::string ansi = "M\xFCller \xD6l \xE9";
  const std::string oem = "M\x81ller \x99l \x82";
  EXPECT_EQ(translate(t, ansi, true), oem);
  EXPECT_EQ(translate(t, oem, false), ansi);
  // Separate buffers work the same way.
  char dest[32];
  EXPECT_EQ(t.Translate(ansi.c_str(), dest, true), static_cast<int>(oem.size()));
  EXPECT_EQ(std::string(dest), oem);
}

TEST_F(Translation, TableWithoutEntryUsesOemOnA1251System) {
  // On a Cyrillic system the default create driver has no entry: byte 29 = 0.
  os::setSystemCodePages(1251, 866);
  ASSERT_EQ(NewTableLangId(lvDBase4, os::ansiCodePage(), 0x0809, false), 0);
  // Opened later, the table's text is taken as OEM and translated OEM <-> ANSI.
  const TTranslationChoice c =
      ChooseTextTranslation(TableCodePage(lvDBase4, 0, ""), os::oemCodePage(),
                            os::installedCodePages(), nullptr, nullptr);
  ASSERT_EQ(c.Mode, ttOem);
  TTextTranslator t;
  t.Mode = c.Mode;
  const std::string ansi = "\xCF\xF0\xE8\xE2\xE5\xF2";  // "Привет" in 1251
  const std::string oem = "\x8F\xE0\xA8\xA2\xA5\xE2";   // the same in 866
  EXPECT_EQ(translate(t, ansi, true), oem);
  EXPECT_EQ(translate(t, oem, false), ansi);
}

TEST_F(Translation, CodePageModeGoesThroughUnicode) {
  TTextTranslator t;
  t.Mode = ttCodePage;
  t.TableCodePage = 850;
  // 1252 "Æøå" <-> 850.
  EXPECT_EQ(translate(t, "\xC6\xF8\xE5", true), "\x92\x9B\x86");
  EXPECT_EQ(translate(t, "\x92\x9B\x86", false), "\xC6\xF8\xE5");
  EXPECT_EQ(translate(t, "", true), "");

  // Toward a two-byte code page the result is cut to the source's length,
  // never inside a character.
  t.TableCodePage = 932;
  os::setSystemCodePages(65001, 0);
  const std::string utf8 = "\xE3\x81\x82\xE3\x81\x84";  // two Kana, 3 bytes each
  EXPECT_EQ(translate(t, utf8, true), "\x82\xA0\x82\xA2");
  EXPECT_EQ(translate(t, "\x82\xA0\x82\xA2", false), "\xE3\x81\x82");
}

TEST_F(Translation, UnicodePathStopsAbove1024Characters) {
  TTextTranslator t;
  t.Mode = ttCodePage;
  t.TableCodePage = 850;
  EXPECT_EQ(translate(t, std::string(1024, 'a'), true), std::string(1024, 'a'));
  EXPECT_EQ(translate(t, std::string(1025, 'a'), true), "");
}

TEST_F(Translation, PlainModesCopy) {
  for (TTextTranslation mode : {ttNone, ttReadOnly}) {
    TTextTranslator t;
    t.Mode = mode;
    char dest[16];
    EXPECT_EQ(t.Translate("\xFC\x81x", dest, true), 3);
    EXPECT_STREQ(dest, "\xFC\x81x");
    EXPECT_EQ(translate(t, "abc", false), "abc");
  }
}

TEST_F(Translation, HandlerReplacesTranslation) {
  TTextTranslator t;
  t.Mode = ttOem;
  std::vector<bool> directions;
  t.OnTranslate = [&](TDbf*, const char* src, char* dest, bool toOem) {
    directions.push_back(toOem);
    const size_t n = std::strlen(src);
    for (size_t i = 0; i < n; ++i) dest[i] = static_cast<char>(std::toupper(src[i]));
    dest[n] = 0;
    return -1;  // "the length of Dest"
  };
  EXPECT_EQ(translate(t, "abc", true), "ABC");
  t.OnTranslate = [](TDbf*, const char*, char* dest, bool) {
    dest[0] = 'x';
    dest[1] = 0;
    return 1;
  };
  EXPECT_EQ(translate(t, "abc", false), "x");
  EXPECT_EQ(directions, std::vector<bool>{true});
}

TEST_F(Translation, MemoTextInPieces) {
  TTextTranslator t;
  t.Mode = ttCodePage;
  t.TableCodePage = 866;
  // Longer than the 1,024-character limit of one call, with a zero byte inside.
  std::string table;
  for (int i = 0; i < 1500; ++i) table += static_cast<char>(0x80 + i % 64);
  table[700] = 0;
  std::string expect;
  ASSERT_TRUE(os::convertCodePage(866, 1252, table.substr(0, 700), expect));
  std::string tail;
  ASSERT_TRUE(os::convertCodePage(866, 1252, table.substr(701), tail));
  expect += '\0' + tail;
  std::string text = table;
  t.TranslateMemo(text, false);
  EXPECT_EQ(text, expect);

  // Pieces never split a two-byte character of the source.
  t.TableCodePage = 932;
  std::string kana = "a";
  for (int i = 0; i < 600; ++i) kana += "\x82\xA0";  // 600 characters over 1201 bytes
  std::string whole;
  ASSERT_TRUE(os::convertCodePage(932, 1252, kana, whole));
  text = kana;
  t.TranslateMemo(text, false);
  EXPECT_EQ(text, whole);

  // OEM mode: the same as translating the whole text.
  t.Mode = ttOem;
  text = std::string(1200, '\xFC');
  t.TranslateMemo(text, true);
  EXPECT_EQ(text, std::string(1200, '\x81'));
}

TEST_F(Translation, WholeTextsToAndFromUtf8) {
  const std::string cyr866 = "\x8F\xE0\xA8\xA2\xA5\xE2";
  const std::string utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
  EXPECT_EQ(TableToUtf8(866, cyr866), utf8);
  std::string back;
  ASSERT_TRUE(Utf8ToTable(866, utf8, back));
  EXPECT_EQ(back, cyr866);
  // Longer than the translation's limit: whole texts have none.
  std::string longText(5000, '\x82');
  EXPECT_EQ(TableToUtf8(437, longText).size(), 10000u);
  // A code page that is not available: ASCII kept, the rest marked.
  EXPECT_EQ(TableToUtf8(620, "a\x86"), "a\xEF\xBF\xBD");
  EXPECT_FALSE(Utf8ToTable(620, "a", back));
}

}  // namespace
}  // namespace tav
