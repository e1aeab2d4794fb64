// Driver table lookups, names, table code pages, the driver of new tables and
// the locale an MDX index is used with.
#include <gtest/gtest.h>

#include "lang/lang_drivers.h"
#include "platform/os/errors.h"

namespace tav {
namespace {

TEST(LangDrivers, NamesOfLocales) {
  struct Case {
    int cp;
    uint32_t locale;
    bool fox;
    const char* name;
  } cases[] = {
      {1252, 0x0809, false, "DBWINWE0"},
      {437, 0x0409, false, "DB437US0"},
      {868, 0x0402, false, "BGDB868"},
      {437, 0x0407, true, "FOXDE437"},
      {1252, 0x0407, true, "FOXDEWIN"},
      {1250, 0x0405, true, "FOX1250"},
      {862, 0x040D, false, "DB862REW"},
      {1252, 0x0000, false, "DBWINUS0"},
      {620, 0x0415, false, "DB620PO1"},
      {1251, 0x0419, false, ""},
      {437, 0x0407, false, "DB437DE0"},
      {437, 0x0809, true, ""},
      // Only the low 16 bits of the locale take part.
      {850, 0x00050407, false, "DB850DE0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LangNameOfLocale(c.cp, c.locale, c.fox), c.name) << c.cp << " " << c.locale;
}

TEST(LangDrivers, IdsOfNamesAndLocales) {
  EXPECT_EQ(LangIdOfName("DB437US0"), 0x1B);
  EXPECT_EQ(LangIdOfName("DBWINUS0"), 0x57);
  EXPECT_EQ(LangIdOfName("FOXNO850"), 0x60);
  EXPECT_EQ(LangIdOfName("FOXDEWIN"), 0x61);
  EXPECT_EQ(LangIdOfName("DB862REW"), 0x85);
  EXPECT_EQ(LangIdOfName("DB999XX0"), 0);
  EXPECT_EQ(LangIdOfName(""), 0);
  // Names the engine writes itself read back, the irregular ones included.
  EXPECT_EQ(LangIdOfName("BGDB868"), 0x8E);
  EXPECT_EQ(LangIdOfName("FOX1250"), 0x9B);
  EXPECT_EQ(LangIdOfName("FOX850"), 0x9C);
  // Any other code-page part that is not a number is a conversion error.
  EXPECT_THROW(LangIdOfName("DBHEBREW"), EConvertError);
  EXPECT_THROW(LangIdOfName("DBXYZUS0"), EConvertError);

  // dBase search ranges skip the FoxPro ids; the first matching id wins.
  EXPECT_EQ(LangIdOfLocale(1252, 0x0407, false), 0);
  EXPECT_EQ(LangIdOfLocale(1252, 0x0407, true), 0x61);
  EXPECT_EQ(LangIdOfLocale(932, 0x0411, false), 0x13);
  EXPECT_EQ(LangIdOfLocale(850, 0x0405, true), 0x9C);
  EXPECT_EQ(LangIdOfLocale(1252, 0x0809, false), 0x58);
  EXPECT_EQ(SearchDriverId(437, 0x0409, lcLocale, false), 0x1B);
  // Empty entries (all columns zero) never answer.
  EXPECT_EQ(LangIdOfLocale(0, 0, false), 0);

  EXPECT_EQ(CodePageOfLangId(0x26), 866);
  EXPECT_EQ(LocaleOfLangId(0x57), 0u);
  EXPECT_EQ(LocaleOfLangId(0), DbfLocale_NotFound);
  EXPECT_EQ(LangNameOfId(0x8E), "BGDB868");
  EXPECT_EQ(LangNameOfId(0x62), "FOXNOWIN");

  // Other writers' code-page marks: their code page, byte order, no name, and
  // never chosen for a new table.
  const std::pair<uint8_t, int> marks[] = {{0x01, 437},  {0x02, 850},  {0x03, 1252},
                                           {0x64, 852},  {0x65, 866},  {0xC8, 1250},
                                           {0xC9, 1251}, {0x7D, 1255}, {0xCC, 1257}};
  for (const auto& [id, cp] : marks) {
    EXPECT_EQ(CodePageOfLangId(id), cp) << int(id);
    EXPECT_EQ(LocaleOfLangId(id), DbfLocale_Bin) << int(id);
    EXPECT_TRUE(IsCodePageMark(id)) << int(id);
    EXPECT_EQ(LangNameOfId(id), "") << int(id);
  }
  EXPECT_FALSE(IsCodePageMark(0x26));
  EXPECT_EQ(LangIdOfLocale(1251, 0x0419, false), 0);
  EXPECT_EQ(LangIdOfLocale(1250, 0x0405, false), 0);
  EXPECT_EQ(CodePageOfLangId(0xF0), 0);
}

TEST(LangDrivers, CodePageFilesBesideATable) {
  const std::pair<const char*, int> cases[] = {
      {"UTF-8\n", 65001},     {"utf8", 65001},
      {"1251", 1251},         {"CP1251\r\n", 1251},
      {"windows-1250", 1250}, {"ANSI 1252", 1252},
      {"OEM 866", 866},       {"ISO-8859-5", 28595},
      {"88591", 28591},       {"", 0},
      {"LATIN1", 0},          {"ISO-8859-99", 0},
  };
  for (const auto& [text, cp] : cases) EXPECT_EQ(CodePageOfCpgText(text), cp) << text;
}

TEST(LangDrivers, EveryNamedDriverRoundTrips) {
  // Each name built from an entry reads back to that entry (unless an earlier
  // id has the same code page and name part), and names its code page.
  for (int id = 1; id < 256; ++id) {
    const std::string name = LangNameOfId(static_cast<uint8_t>(id));
    if (name.empty()) continue;
    EXPECT_EQ(TableCodePage(lvDBase7, 0, name), CodePageOfLangId(static_cast<uint8_t>(id))) << name;
    const uint8_t back = LangIdOfName(name);
    EXPECT_EQ(LangNameOfId(back), name) << id;
    EXPECT_LE(back, id);
  }
}

TEST(LangDrivers, TableCodePages) {
  EXPECT_EQ(TableCodePage(lvDBase4, 0x57, ""), 1252);
  EXPECT_EQ(TableCodePage(lvDBase3, 0, ""), 0);
  EXPECT_EQ(TableCodePage(lvDBase4, 0x69, ""), 620);
  struct Case {
    const char* name;
    int cp;
  } names[] = {{"DBWINWE0", 1252}, {"DBHEBREW", 1255}, {"DB437US0", 437},
               {"DB866RU0", 866},  {"FOXDEWIN", 1252}, {"FOXNO850", 850},
               {"FOX1250", 1250},  {"BGDB868", 868},   {"", 0},
               {"DBX", 0},         {"XYZ", 0}};
  for (const Case& c : names) EXPECT_EQ(TableCodePage(lvDBase7, 0x57, c.name), c.cp) << c.name;
}

TEST(LangDrivers, DriverOfNewTables) {
  EXPECT_EQ(NewTableLangId(lvDBase3, 1252, 0x0809, false), 0);
  EXPECT_EQ(NewTableLangId(lvDBase4, 1252, 0x0809, false), 0x58);
  // No entry for 1251 with the default locale: the table gets no driver.
  EXPECT_EQ(NewTableLangId(lvDBase4, 1251, 0x0809, false), 0);
  EXPECT_EQ(NewTableLangName(1252, 0x0809, false), "DBWINWE0");
  EXPECT_EQ(NewTableLangName(1251, 0x0809, false), "");
  EXPECT_EQ(TableLangId(lvDBase7, 0, "DBWINWE0"), 0x58);
  EXPECT_EQ(TableLangId(lvDBase4, 0x1B, "ignored"), 0x1B);
}

TEST(LangDrivers, MdxLocaleCheck) {
  // Matching drivers: the driver's locale, no error.
  TMdxLocale r = CheckMdxLocale(lvDBase4, 0x57, 0x57, nullptr);
  EXPECT_TRUE(r.Open);
  EXPECT_EQ(r.Error, 0);
  EXPECT_EQ(r.Locale, 0u);
  r = CheckMdxLocale(lvDBase4, 0x58, 0, nullptr);
  EXPECT_EQ(r.Locale, 0x0809u);
  // dBase III without a driver: the MDX's driver, or plain bytes.
  EXPECT_EQ(CheckMdxLocale(lvDBase3, 0, 0x1B, nullptr).Locale, 0x0409u);
  EXPECT_EQ(CheckMdxLocale(lvDBase3, 0, 0, nullptr).Locale, DbfLocale_Bin);
  EXPECT_EQ(NewMdxLocale(0), DbfLocale_Bin);
  EXPECT_EQ(NewMdxLocale(0x58), 0x0809u);

  // Another driver: error 2; unhandled, the MDX stays closed.
  r = CheckMdxLocale(lvDBase4, 0x58, 0x1B, nullptr);
  EXPECT_EQ(r.Error, DriverMismatch);
  EXPECT_FALSE(r.Open);

  // A driver without a locale (a level 4 table with byte 0): error 3.
  int seen = 0;
  auto handler = [&](int solution) {
    return [&seen, solution](TLocaleError& e, TLocaleSolution& s) {
      seen = e;
      EXPECT_EQ(s, SkipIndex);
      s = solution;
    };
  };
  r = CheckMdxLocale(lvDBase4, 0, 0, handler(OpenReadOnly));
  EXPECT_EQ(seen, LocaleMissing);
  EXPECT_TRUE(r.Open);
  EXPECT_TRUE(r.ReadOnly);
  EXPECT_EQ(r.Locale, DbfLocale_Bin);

  r = CheckMdxLocale(lvDBase4, 0x58, 0x1B, handler(SkipIndex));
  EXPECT_EQ(seen, DriverMismatch);
  EXPECT_FALSE(r.Open);

  r = CheckMdxLocale(lvDBase4, 0x58, 0x1B, handler(0x0407));
  EXPECT_TRUE(r.Open);
  EXPECT_FALSE(r.ReadOnly);
  EXPECT_EQ(r.Locale, 0x0407u);
}

}  // namespace
}  // namespace tav
