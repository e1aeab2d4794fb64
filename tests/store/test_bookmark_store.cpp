// The bookmark store on a real table in a program folder: the snapshot file
// that goes with a deleted row, the next id, and the pack at exit.
#include <gtest/gtest.h>

#include <fstream>

#include <filesystem>

#include "store/bookmark_rules.h"
#include "store/bookmark_store.h"
#include "table/table_cursor.h"
#include "tests/dbf/dbf_test_util.h"
#include "tests/support/temp_dir.h"

namespace tav::test {
namespace {

namespace fs = std::filesystem;
using app::Tdm1;

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.file("Data"));
    fs::create_directories(dir.file("images"));
    createTable(dir.file("Data/Data.dbf"), bookmarkFields())->CloseTable();
  }

  std::string folder() const { return dir.path().string() + "/"; }

  // A started store: tb1 filtered to folders and opened (the add dialog),
  // then tb (the panel).
  std::unique_ptr<Tdm1> start() {
    auto dm = std::make_unique<Tdm1>(folder());
    dm->DataModuleCreate();
    dm->tb1.SetFilter("URL=''");
    dm->tb1.SetFiltered(true);
    dm->tb1.Open();
    dm->tb.Open();
    return dm;
  }

  // Appends a row through tb with the next id; a snapshot file is made for a
  // bookmark with an image.
  static double add(Tdm1& dm, const std::string& name, double np, const std::string& url,
                    const std::string& img, bool makeFile = true) {
    const double ng = dm.NextId();
    dm.tb.Insert();
    dm.tbNG->SetAsFloat(ng);
    dm.tbNAME->SetAsString(name);
    if (np > 0) dm.tbNP->SetAsFloat(np);
    dm.tbURL->SetAsString(url);
    dm.tbIMG->SetAsString(img);
    dm.tb.Post();
    if (makeFile && !img.empty()) writeAll(dm.ImagesFolder() + img, {0xFF, 0xD8});
    return ng;
  }

  static std::string names(app::TBookmarkTable& t) {
    std::string s;
    for (t.First(); !t.Eof(); t.Next()) s += (s.empty() ? "" : ",") + t.NAME->AsString();
    return s;
  }

  TempDir dir;
};

TEST_F(Store, PathsAreBuiltFromTheProgramFolder) {
  Tdm1 dm("C:\\Prog\\");
  EXPECT_EQ(dm.TablePath(), "C:\\Prog\\Data\\Data.dbf");
  EXPECT_EQ(dm.SnapshotPath("a.jpg"), "C:\\Prog\\images\\a.jpg");
  EXPECT_EQ(dm.ImagesFolder(), "C:\\Prog\\images\\");
  EXPECT_EQ(dm.SnapshotPath("..\\Data\\Data.dbf"), std::nullopt);
  dm.DataModuleCreate();
  EXPECT_EQ(dm.tb.DataFileName(), dm.tb1.DataFileName());
  EXPECT_FALSE(dm.tb.Active());
  EXPECT_FALSE(dm.tb1.Active());
}

// Deleting through either cursor: a bookmark's snapshot goes with its row, a
// missing snapshot is no error, a folder touches no file.
TEST_F(Store, SnapshotFileGoesWithItsRow) {
  auto dm = start();
  const double news = add(*dm, "NEWS", 0, "", "");
  add(*dm, "Page", news, "http://a/", "a.jpg");
  add(*dm, "Gone", news, "http://b/", "b.jpg", /*makeFile=*/false);
  add(*dm, "Kept", news, "http://c/", "c.jpg");
  dm->tb1.Refresh();

  ASSERT_TRUE(dm->tb.Locate("NAME", TVariant("Page"), 0));
  dm->tb.Delete();
  EXPECT_FALSE(fs::exists(*dm->SnapshotPath("a.jpg")));
  ASSERT_TRUE(dm->tb.Locate("NAME", TVariant("Gone"), 0));
  EXPECT_NO_THROW(dm->tb.Delete());

  // Through tb1, unfiltered as the panel's delete command does.
  dm->tb1.SetFiltered(false);
  dm->tb1.Refresh();
  ASSERT_TRUE(dm->tb1.Locate("NAME", TVariant("NEWS"), 0));
  dm->tb1.Delete();
  EXPECT_TRUE(fs::exists(*dm->SnapshotPath("c.jpg")));
  ASSERT_TRUE(dm->tb1.Locate("NAME", TVariant("Kept"), 0));
  dm->tb1.Delete();
  EXPECT_FALSE(fs::exists(*dm->SnapshotPath("c.jpg")));
  dm->tb.Refresh();
  EXPECT_EQ(names(dm->tb), "");
  EXPECT_TRUE(fs::is_empty(dir.file("images")));
}

// A row written by someone else may carry any IMG: deleting it removes the
// row and never a file outside images (nor the images folder itself).
TEST_F(Store, AnImgThatIsNoPlainNameDeletesNoFile) {
  writeAll(dir.file("keep.txt"), {'k'});
  writeAll(dir.file("Data/keep.txt"), {'k'});
  auto dm = start();
  const std::string abs = dir.file("keep.txt");
  const char* hostile[] = {"../keep.txt", "..\\keep.txt", "../Data/keep.txt", "..", ".", "CON"};
  for (const char* img : hostile) add(*dm, img, 0, "http://x/", img, /*makeFile=*/false);
  add(*dm, "abs", 0, "http://x/", abs, /*makeFile=*/false);
  dm->tb.Refresh();
  for (dm->tb.First(); !dm->tb.Eof();) dm->tb.Delete();
  EXPECT_TRUE(dm->tb.IsEmpty());
  EXPECT_TRUE(fs::exists(dir.file("keep.txt")));
  EXPECT_TRUE(fs::exists(dir.file("Data/keep.txt")));
  EXPECT_TRUE(fs::exists(dir.file("Data/Data.dbf")));
  EXPECT_TRUE(fs::is_directory(dir.file("images")));
}

// The first row gets 1; with three slots (one deleted) the next gets 4; after
// a pack that closed a gap, ids still in use are never handed out again.
TEST_F(Store, NextIdIsTheSlotNumberAndStaysUniqueAfterPacks) {
  {
    auto dm = start();
    EXPECT_EQ(add(*dm, "A", 0, "", ""), 1);
    EXPECT_EQ(add(*dm, "B", 0, "", ""), 2);
    EXPECT_EQ(add(*dm, "C", 0, "", ""), 3);
    ASSERT_TRUE(dm->tb.Locate("NAME", TVariant("A"), 0));
    dm->tb.Delete();
    EXPECT_EQ(dm->NextId(), 4);
    EXPECT_EQ(dm->tb.NAME->AsString(), "B");  // the panel cursor did not move
    dm->DataModuleDestroy();
  }
  auto dm = start();
  EXPECT_EQ(dm->tb.RecordCount(), 2);  // B = 2, C = 3: the slot rule would give 3
  EXPECT_EQ(add(*dm, "D", 0, "", ""), 4);
  EXPECT_EQ(names(dm->tb), "B,C,D");
}

// The id handed out is taken again under the table lock as the row goes in:
// a row another program appended meanwhile keeps that id, ours gets the next.
TEST_F(Store, AnIdTakenMeanwhileByAnotherProgramIsNotHandedOutTwice) {
  auto dm = start();
  EXPECT_EQ(add(*dm, "A", 0, "", ""), 1);
  const double id = dm->NextId();
  EXPECT_EQ(id, 2);
  {
    app::TBookmarkTable other;
    other.SetTableName(dm->TablePath());
    other.Open();
    other.Insert();
    other.NG->SetAsFloat(id);
    other.NAME->SetAsString("OTHER");
    other.Post();
    other.Close();
  }
  dm->tb1.Insert();
  dm->tb1NG->SetAsFloat(id);
  dm->tb1NAME->SetAsString("MINE");
  dm->tb1.Post();
  dm->tb.Refresh();
  std::string ids;
  for (dm->tb.First(); !dm->tb.Eof(); dm->tb.Next())
    ids += dm->tbNAME->AsString() + "=" + dm->tbNG->AsString() + " ";
  EXPECT_EQ(ids, "A=1 OTHER=2 MINE=3 ");
  EXPECT_EQ(dm->NextId(), 4);
}

// Exit packs: only live rows remain, the previous file stays as Data.obf,
// and the next start counts the live rows.
TEST_F(Store, ExitPacksTheTable) {
  {
    auto dm = start();
    for (const char* n : {"A", "B", "C", "D"}) add(*dm, n, 0, "", "");
    for (const char* n : {"B", "D"}) {
      ASSERT_TRUE(dm->tb.Locate("NAME", TVariant(n), 0));
      dm->tb.Delete();
    }
    dm->DataModuleDestroy();
    EXPECT_FALSE(dm->tb.Active());
    EXPECT_FALSE(dm->tb1.Active());
  }
  ASSERT_TRUE(fs::exists(dir.file("Data/Data.obf")));
  EXPECT_EQ(openTable(dir.file("Data/Data.obf"))->PageCount(), 4);
  auto dm = start();
  EXPECT_EQ(dm->tb.RecordCount(), 2);
  EXPECT_EQ(names(dm->tb), "A,C");
  EXPECT_EQ(names(dm->tb1), "A,C");
}

// The backup an exit's pack keeps is the file as it stood, a torn tail left
// by another program's broken append included: the pack's own opening
// repairs nothing first.
TEST_F(Store, ExitPackKeepsATornTailInTheBackup) {
  const std::string table = dir.file("Data/Data.dbf");
  uintmax_t before = 0;
  {
    auto dm = start();
    for (const char* n : {"A", "B"}) add(*dm, n, 0, "", "");
    std::ofstream(table, std::ios::binary | std::ios::app) << "\x1A torn";
    before = fs::file_size(table);
    dm->DataModuleDestroy();
  }
  EXPECT_EQ(fs::file_size(dir.file("Data/Data.obf")), before);
  auto dm = start();
  EXPECT_EQ(names(dm->tb), "A,B");
}

// Exit while another program has the table open: the exclusive opening is
// refused, so the exit packs nothing, says nothing and loses nothing; the
// other program goes on writing, and a later exit alone packs.
TEST_F(Store, ExitWhileAnotherProgramHoldsTheTablePacksLater) {
  app::TBookmarkTable other;
  other.SetTableName(dir.file("Data/Data.dbf"));
  {
    auto dm = start();
    for (const char* n : {"A", "B", "C"}) add(*dm, n, 0, "", "");
    ASSERT_TRUE(dm->tb.Locate("NAME", TVariant("B"), 0));
    dm->tb.Delete();
    other.Open();
    EXPECT_NO_THROW(dm->DataModuleDestroy());
    EXPECT_FALSE(dm->tb.Active());
    EXPECT_FALSE(dm->tb.Exclusive);
  }
  EXPECT_FALSE(fs::exists(dir.file("Data/Data.obf")));
  other.Insert();
  other.NG->SetAsFloat(4);
  other.NAME->SetAsString("D");
  other.Post();
  other.SetShowDeleted(true);
  EXPECT_EQ(names(other), "A,B,C,D");
  other.Close();

  auto dm = start();
  EXPECT_EQ(names(dm->tb), "A,C,D");
  dm->DataModuleDestroy();
  EXPECT_TRUE(fs::exists(dir.file("Data/Data.obf")));
  EXPECT_EQ(openTable(dir.file("Data/Data.dbf"))->PageCount(), 3);
}

// A table the user may read but not write (a read-only share): the cursors
// open read-only, every write is refused with the store's message, and the
// exit packs nothing.
TEST_F(Store, AReadOnlyTableIsShownAndNeverWritten) {
  {
    auto dm = start();
    add(*dm, "A", 0, "", "");
    add(*dm, "B", 0, "", "");
    ASSERT_TRUE(dm->tb.Locate("NAME", TVariant("B"), 0));
    dm->tb.Delete();
    dm->tb1.Close();
    dm->tb.Close();
  }
  const std::string table = dir.file("Data/Data.dbf");
  fs::permissions(table, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const std::vector<uint8_t> before = readAll(table);
  {
    auto dm = start();
    EXPECT_FALSE(dm->Writable());
    EXPECT_EQ(names(dm->tb), "A");
    EXPECT_EQ(names(dm->tb1), "A");
    try {
      dm->CheckWritable();
      FAIL() << "a read-only table was taken as writable";
    } catch (const Exception& e) {
      EXPECT_STREQ(app::kReadOnlyFolder, e.what());
    }
    EXPECT_THROW(dm->tb.Edit(), Exception);
    EXPECT_NO_THROW(dm->DataModuleDestroy());
  }
  EXPECT_EQ(before, readAll(table));
  EXPECT_FALSE(fs::exists(dir.file("Data/Data.obf")));
  fs::permissions(table, fs::perms::owner_write, fs::perm_options::add);
}

// Another program's write is noticed (the panel then reads the table again);
// this program's own writes and a refresh are not.
TEST_F(Store, AWriteOfAnotherProgramIsNoticed) {
  auto dm = start();
  EXPECT_FALSE(dm->TableChangedElsewhere(dm->tb));
  add(*dm, "MINE", 0, "", "");
  dm->tb1.Insert();
  dm->tb1NG->SetAsFloat(dm->NextId());
  dm->tb1NAME->SetAsString("MINE TOO");
  dm->tb1.Post();
  EXPECT_FALSE(dm->TableChangedElsewhere(dm->tb));
  app::TBookmarkTable other;
  other.SetTableName(dm->TablePath());
  other.Open();
  ASSERT_TRUE(other.Locate("NAME", TVariant("MINE"), 0));
  other.Edit();
  other.NAME->SetAsString("THEIRS");
  other.Post();
  other.Close();
  EXPECT_TRUE(dm->TableChangedElsewhere(dm->tb));
  EXPECT_TRUE(dm->TableChangedElsewhere(dm->tb1));
  dm->tb.Refresh();
  EXPECT_TRUE(dm->TableChangedElsewhere(dm->tb1)) << "each cursor reads again for itself";
  EXPECT_FALSE(dm->TableChangedElsewhere(dm->tb));
  EXPECT_EQ(names(dm->tb), "THEIRS,MINE TOO");
}

// A missing table fails at opening with the engine's open error; creating
// the store does not open anything, and the pack at exit reports the error.
TEST_F(Store, MissingTableFailsAtOpening) {
  fs::remove(dir.file("Data/Data.dbf"));
  Tdm1 dm(folder());
  EXPECT_NO_THROW(dm.DataModuleCreate());
  EXPECT_THROW(dm.tb.Open(), Exception);
  EXPECT_FALSE(dm.tb.Active());
  EXPECT_THROW(dm.DataModuleDestroy(), Exception);
  EXPECT_FALSE(fs::exists(dir.file("Data/Data.dbf")));
}

}  // namespace
}  // namespace tav::test
