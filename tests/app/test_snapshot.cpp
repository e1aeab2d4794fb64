// Stored snapshots: the date-time name, names that never replace another
// bookmark's file, and the half-size quality-80 JPEG made from the shot.
#include <gtest/gtest.h>

#include <set>

#include "jpeg_inspect.h"
#include "platform/forms/graphics.h"
#include "platform/forms/jpeg_image.h"
#include "tests/support/temp_dir.h"
#include "ui/snapshot.h"

namespace tav::ui {
namespace {

// Each field of the time is written as plain decimal digits with no zero padding and run together
// year first, so 9 hours and 7 minutes give "97", not "0907". The seventh field never reaches the
// name: 999 in the first case and 0 in the others change nothing.
TEST(SnapshotName, DigitsOfTheDateAndTimeWithoutLeadingZeros) {
  struct Case {
    os::LocalTime t;
    const char* name;
  } cases[] = {
      {{2004, 3, 5, 9, 7, 2, 999}, "200435972.jpg"},
      {{2004, 12, 31, 23, 59, 59, 0}, "20041231235959.jpg"},
      {{2004, 11, 1, 1, 2, 3, 0}, "2004111123.jpg"},
      {{2010, 1, 10, 0, 0, 0, 0}, "2010110000.jpg"},
  };
  // Only the name is compared, so no clock or file system is involved.
  for (const Case& c : cases) EXPECT_EQ(c.name, snapshotName(c.t));
}

// uniqueSnapshotName asks isTaken about the plain name first, then tries "_2", "_3" and so on,
// keeping the first one that is free.
TEST(SnapshotName, ATakenNameGetsTheFirstFreeNumber) {
  const os::LocalTime nov1{2004, 11, 1, 1, 2, 3, 0};
  // Month 1 with day 11 yields the same unpadded digits as month 11 with day 1, so two different
  // times collide on one name.
  const os::LocalTime jan11{2004, 1, 11, 1, 2, 3, 0};  // runs together like nov1
  std::set<std::string> taken;
  auto isTaken = [&](const std::string& n) { return taken.count(n) > 0; };
  for (const char* expected : {"2004111123.jpg", "2004111123_2.jpg", "2004111123_3.jpg"}) {
    // The first pass uses nov1 on an empty set and gets the plain name. Later passes use jan11,
    // whose name clashes with every name inserted so far, so only the numeric suffix can tell them
    // apart.
    const std::string name = uniqueSnapshotName(taken.empty() ? nov1 : jan11, isTaken);
    EXPECT_EQ(expected, name);
    taken.insert(name);
  }
}

// A JPEG of a width x height picture with a recognisable pattern.
std::vector<uint8_t> pageShot(int width, int height) {
  // Only the top half is painted, giving a real encoded JPEG of exactly width x height for
  // makeSnapshot to decode and shrink.
  forms::TBitmap bmp(width, height);
  bmp.Canvas().FillRect(forms::Bounds(0, 0, width, height / 2), forms::clBlue);
  forms::TJPEGImage jpeg;
  jpeg.Assign(bmp);
  return jpeg.Data();
}

// Each side is halved and rounded up: 983 x 601 gives 492 x 301, and 1 x 1 stays 1 x 1 instead of
// shrinking to nothing.
TEST(MakeSnapshot, HalfSizeRoundedUpAtQuality80Baseline) {
  test::TempDir dir;
  const std::string images = dir.file("");
  struct Case {
    int w, h, halfW, halfH;
  } cases[] = {{984, 600, 492, 300}, {983, 601, 492, 301}, {1, 1, 1, 1}};
  // The seconds field rises with each case, so every case writes a file of its own in the one
  // folder.
  int second = 0;
  for (const Case& c : cases) {
    const std::string name =
        makeSnapshot(pageShot(c.w, c.h), images, {2004, 3, 5, 9, 7, second++, 0});
    // inspectJpeg reads the written file back, so size, colour components, baseline coding and
    // quality are checked on disk, not on the returned name.
    const testing::JpegInfo info = testing::inspectJpeg(images + name);
    ASSERT_TRUE(info.Ok) << name;
    EXPECT_EQ(c.halfW, info.Width);
    EXPECT_EQ(c.halfH, info.Height);
    EXPECT_EQ(3, info.Components);
    EXPECT_FALSE(info.Progressive);
    EXPECT_EQ(80, info.Quality);
  }
}

TEST(MakeSnapshot, NeverReplacesAnotherBookmarksFile) {
  test::TempDir dir;
  const os::LocalTime t{2004, 3, 5, 9, 7, 2, 0};
  // A file that already holds the plain name forces the "_2" name, and its bytes must come through
  // untouched.
  test::writeAll(dir.file("200435972.jpg"), {'o', 'l', 'd'});
  EXPECT_EQ("200435972_2.jpg", makeSnapshot(pageShot(40, 30), dir.file(""), t));
  EXPECT_EQ((std::vector<uint8_t>{'o', 'l', 'd'}), test::readAll(dir.file("200435972.jpg")));
}

// makeSnapshot must throw before it writes anything, so the folder stays empty after every case.
TEST(MakeSnapshot, AnUnusableShotOrFolderFailsAndLeavesNoFile) {
  test::TempDir dir;
  const os::LocalTime t{2004, 3, 5, 9, 7, 2, 0};
  const std::string images = dir.file("images") + "\\";
  std::filesystem::create_directory(dir.file("images"));
  struct Case {
    const char* what;
    std::vector<uint8_t> shot;
  };
  std::vector<Case> cases = {
      {"none", {}},
      {"not a JPEG", {'n', 'o', 't', ' ', 'j', 'p', 'e', 'g'}},
      {"cut short", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0}},
  };
  // A real shot cut in the middle of its picture data.
  std::vector<uint8_t> cut = pageShot(200, 100);
  // Keeping the first half of a valid JPEG keeps its headers but loses the rest of the picture
  // data and the end marker.
  cut.resize(cut.size() / 2);
  cases.push_back({"cut in the picture data", cut});
  for (const Case& c : cases) {
    EXPECT_THROW(makeSnapshot(c.shot, images, t), Exception) << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("images"))) << c.what;
  }
  // A good shot but no images folder.
  EXPECT_THROW(makeSnapshot(pageShot(40, 30), dir.file("gone") + "\\", t), Exception);
  // The missing folder is reported by the throw and is not created on the way.
  EXPECT_FALSE(std::filesystem::exists(dir.file("gone")));
}

}  // namespace
}  // namespace tav::ui
