// Language drivers and memos through the data file: the driver of new tables,
// the translation mode real tables open with, memo fields kept by a pack.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dbf/memo_file.h"
#include "lang/lang_drivers.h"
#include "platform/os/os_codepage.h"
#include "table/dbf_file.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

using test::readAll;
using test::TempDir;

class Tables : public ::testing::Test {
 protected:
  void SetUp() override { SetSystemCodePages(1252, 437); }
  void TearDown() override {
    os::resetSystemCodePages();
    TDbfGlobals::Instance().SetLanguageDefaults(LanguageDefaults());
  }

  static std::unique_ptr<TDbfFile> create(const std::string& path, TDbfLevel level,
                                          const std::vector<std::pair<std::string, char>>& fields) {
    auto f = std::make_unique<TDbfFile>(path);
    f->SetAccessMode(amExclusiveCreate);
    f->SetCreateIfMissing(true);
    f->Level = level;
    f->OpenTable();
    TDbfFieldDefs defs;
    defs.Level = level;
    for (const auto& [name, letter] : fields)
      defs.AddFieldDef(name, letter, letter == 'M' ? 10 : 20, 0);
    f->WriteStructure(defs);
    return f;
  }

  static TTextTranslation modeOf(const TDbfFile& f, const TLanguageWarningEvent& ask = nullptr) {
    const TDbfGlobals& g = TDbfGlobals::Instance();
    return ChooseTextTranslation(f.TableCodePage(), g.DefaultOpenCodePage, g.InstalledCodePages,
                                 nullptr, ask)
        .Mode;
  }
};

TEST_F(Tables, GlobalsComeFromTheSystem) {
  const TDbfGlobals& g = TDbfGlobals::Instance();
  EXPECT_EQ(g.DefaultOpenCodePage, 437);
  EXPECT_EQ(g.DefaultCreateCodePage, 1252);
  EXPECT_EQ(g.DefaultCreateLocale, 0x0809);
  EXPECT_FALSE(g.UseFoxProLangNames);
  EXPECT_NE(std::find(g.InstalledCodePages.begin(), g.InstalledCodePages.end(), 850),
            g.InstalledCodePages.end());
}

TEST_F(Tables, DriverOfNewTables) {
  TempDir dir;
  create(dir.file("a.dbf"), lvDBase4, {{"NAME", 'C'}});
  EXPECT_EQ(readAll(dir.file("a.dbf"))[29], 0x58);
  create(dir.file("b.dbf"), lvDBase3, {{"NAME", 'C'}});
  EXPECT_EQ(readAll(dir.file("b.dbf"))[29], 0);
  {
    auto f = create(dir.file("c.dbf"), lvDBase7, {{"NAME", 'C'}});
    EXPECT_EQ(f->TableCodePage(), 1252);
  }
  const auto c = readAll(dir.file("c.dbf"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&c[32])), "DBWINWE0");

  // On a Cyrillic system there is no driver for the defaults: byte 29 is 0,
  // and the table opens later with the OEM code page, translated OEM <-> ANSI.
  SetSystemCodePages(1251, 866);
  {
    auto f = create(dir.file("d.dbf"), lvDBase4, {{"NAME", 'C'}});
    f->CloseTable();
  }
  EXPECT_EQ(readAll(dir.file("d.dbf"))[29], 0);
  TDbfFile d(dir.file("d.dbf"));
  d.SetAccessMode(amReadOnly);
  d.OpenTable();
  EXPECT_EQ(d.TableCodePage(), 0);
  EXPECT_EQ(modeOf(d), ttOem);
}

TEST_F(Tables, RealTablesOpenWithTheirModes) {
  struct Case {
    const char* file;
    TTextTranslation mode;
  } cases[] = {
      {"cp1251.dbf", ttCodePage},        // driver byte C9 hex: the code-page mark of 1251
      {"dbase_03_cyrillic.dbf", ttOem},  // F0 hex likewise
      {"mazovia.dbf", ttReadOnly},       // 69 hex: code page 620, not available
      {"dbase_8c.dbf", ttOem},           // DB437US0
  };
  for (const Case& c : cases) {
    TDbfFile f(std::string(TAV_FIXTURES_DIR) + "/" + c.file);
    f.SetAccessMode(amReadOnly);
    ASSERT_NO_THROW(f.OpenTable()) << c.file;
    EXPECT_EQ(modeOf(f), c.mode) << c.file;
  }
  TDbfFile f(std::string(TAV_FIXTURES_DIR) + "/mazovia.dbf");
  f.SetAccessMode(amReadOnly);
  f.OpenTable();
  EXPECT_EQ(f.TableCodePage(), 620);
  EXPECT_EQ(modeOf(f, [](TDbf*, TDbfLanguageAction& a) { a = laUseOem; }), ttOem);
  TDbfFile cyr(std::string(TAV_FIXTURES_DIR) + "/cp1251.dbf");
  cyr.SetAccessMode(amReadOnly);
  cyr.OpenTable();
  EXPECT_EQ(cyr.TableCodePage(), 1251);
}

// A ".cpg" file beside the table names its code page when the header names
// none; a driver in the header wins.
TEST_F(Tables, CodePageFileBesideTheTable) {
  TempDir dir;
  create(dir.file("a.dbf"), lvDBase3, {{"NAME", 'C'}});
  create(dir.file("b.dbf"), lvDBase4, {{"NAME", 'C'}});
  for (const char* name : {"a.cpg", "b.cpg"}) {
    std::ofstream(dir.file(name)) << "CP1251\r\n";
  }
  TDbfFile a(dir.file("a.dbf")), b(dir.file("b.dbf"));
  a.SetAccessMode(amReadOnly);
  b.SetAccessMode(amReadOnly);
  a.OpenTable();
  b.OpenTable();
  EXPECT_EQ(a.TableCodePage(), 1251);
  EXPECT_EQ(modeOf(a), ttCodePage);
  EXPECT_EQ(b.TableCodePage(), 1252);
}

TEST_F(Tables, MemosSurvivePack) {
  for (TDbfLevel level : {lvDBase3, lvDBase4, lvDBase7}) {
    SCOPED_TRACE(level);
    TempDir dir;
    const std::string path = dir.file("m.dbf");
    const std::vector<std::string> texts = {"first", std::string(1500, 'x'), "", "fourth"};
    {
      auto f = create(path, level, {{"NAME", 'C'}, {"NOTE", 'M'}});
      ASSERT_TRUE(f->MemoFile);
      EXPECT_TRUE(std::filesystem::exists(dir.file("m.dbt")));
      std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
      for (const std::string& t : texts) {
        f->InitRecord(rec.data());
        int32_t block = 0;
        f->MemoFile->StoreMemo(block, 0, t);
        const std::string digits = block ? std::to_string(block) : "";
        std::memcpy(rec.data() + f->FieldList[1].Offset + 10 - digits.size(), digits.data(),
                    digits.size());
        f->AppendRecord(rec.data());
      }
      // Mark the first record deleted, then pack in the same (creating) opening.
      f->ReadRecord(1, rec.data());
      rec[0] = '*';
      f->WriteRecord(1, rec.data());
      f->PackFile();
      ASSERT_TRUE(f->MemoFile);
      ASSERT_EQ(f->PageCount(), 3);
      for (int32_t r = 1; r <= 3; ++r) {
        f->ReadRecord(r, rec.data());
        int32_t block = -1;
        f->ReadFieldValue(1, ftMemo, &block, rec.data());
        std::string s;
        f->MemoFile->LoadMemo(block, s);
        EXPECT_EQ(s, texts[static_cast<size_t>(r)]) << r;
      }
      // The packed memo file holds only the live memos: 1500 bytes in three
      // blocks and "fourth" in one; the empty memo has none.
      EXPECT_EQ(f->MemoFile->NextFreeBlock(), 1 + 3 + 1);
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("m.obt")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("m.pbt")));
  }
}

}  // namespace
}  // namespace tav
