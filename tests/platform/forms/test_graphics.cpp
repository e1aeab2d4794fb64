// Bitmaps, window surface copies and the JPEG object over libjpeg.
#include <gtest/gtest.h>

#include <cstdlib>

#include "forms_test_support.h"
#include "platform/forms/forms.h"
#include "platform/forms/graphics.h"
#include "platform/forms/jpeg_image.h"
#include "platform/os/errors.h"
#include "tests/support/temp_dir.h"

namespace tav::forms {
namespace {

// A picture with large flat areas and some detail, so JPEG sizes behave.
TBitmap samplePicture(int w, int h) {
  TBitmap b(w, h);
  TCanvas c = b.Canvas();
  c.FillRect(TRect{0, 0, w / 2, h}, RGB(200, 30, 30));
  c.FillRect(TRect{w / 2, 0, w, h}, RGB(30, 60, 200));
  for (int y = 0; y < h; y += 7) c.FillRect(TRect{0, y, w, y + 2}, RGB(250, 250, 250));
  for (int i = 0; i < 30; ++i)
    c.TextOut(10 + (i % 5) * 150, 10 + i * 18, "Sample text line", clBlack);
  return b;
}

TEST(Bitmap, ResizeKeepsTopLeftAndRgbRoundTrips) {
  TBitmap b(20, 10);
  b.Canvas().FillRect(TRect{0, 0, 20, 10}, RGB(10, 20, 30));
  b.SetSize(40, 5);
  EXPECT_EQ(40, b.Width());
  EXPECT_EQ(5, b.Height());
  EXPECT_EQ(static_cast<TColor>(RGB(10, 20, 30)), b.Canvas().Pixel(19, 4));
  std::vector<std::uint8_t> rgb = b.ToRgb();
  ASSERT_EQ(40u * 5 * 3, rgb.size());
  EXPECT_EQ(10, rgb[0]);
  EXPECT_EQ(20, rgb[1]);
  EXPECT_EQ(30, rgb[2]);
  TBitmap copy;
  copy.FromRgb(40, 5, rgb.data());
  EXPECT_EQ(static_cast<TColor>(RGB(10, 20, 30)), copy.Canvas().Pixel(3, 3));
}

TEST(Bitmap, StretchDrawFillsTheTarget) {
  TBitmap src(100, 50);
  src.Canvas().FillRect(TRect{0, 0, 100, 50}, RGB(0, 200, 0));
  TBitmap dst(25, 12);
  dst.Canvas().StretchDraw(TRect{0, 0, 25, 12}, src);
  EXPECT_EQ(static_cast<TColor>(RGB(0, 200, 0)), dst.Canvas().Pixel(24, 11));
}

TEST(Bitmap, CopiesAWindowSurfaceWithItsFrame) {
  testing::app();
  TFormOptions o;
  o.Caption = "surface";
  o.Left = 100;
  o.Top = 100;
  o.Width = 200;
  o.Height = 150;
  o.BorderStyle = TFormBorderStyle::bsNone;
  o.Color = RGB(0, 128, 255);
  TForm f(o);
  f.ShowForm();
  f.Repaint();
  testing::pumpFor(100);
  TBitmap shot;
  copyWindowSurface(f.Handle(), shot, 180, 150);
  EXPECT_EQ(180, shot.Width());
  EXPECT_EQ(150, shot.Height());
  EXPECT_EQ(static_cast<TColor>(RGB(0, 128, 255)), shot.Canvas().Pixel(90, 75));
}

struct HalfCase {
  int w, h, halfW, halfH;
};

TEST(Jpeg, DecodesAtFullAndHalfScaleRoundingUp) {
  test::TempDir dir;
  for (HalfCase c :
       {HalfCase{984, 600, 492, 300}, HalfCase{983, 601, 492, 301}, HalfCase{1, 1, 1, 1}}) {
    SCOPED_TRACE(c.w);
    TJPEGImage enc;
    enc.Assign(samplePicture(c.w, c.h));
    std::string path = dir.file("shot");
    enc.SaveToFile(path);

    TJPEGImage dec;
    dec.LoadFromFile(path);
    EXPECT_EQ(c.w, dec.Width());
    EXPECT_EQ(c.h, dec.Height());
    TBitmap full;
    dec.DecodeTo(full);
    EXPECT_EQ(c.w, full.Width());
    EXPECT_EQ(c.h, full.Height());

    dec.Scale = TJPEGScale::jsHalf;
    TBitmap half;
    dec.DecodeTo(half);
    EXPECT_EQ(c.halfW, half.Width());
    EXPECT_EQ(c.halfH, half.Height());
  }
}

TEST(Jpeg, DefaultsAreQuality90BaselineColourAndQualityShrinksTheFile) {
  TBitmap pic = samplePicture(400, 300);
  TJPEGImage q90;
  EXPECT_EQ(90, q90.CompressionQuality);
  q90.Assign(pic);
  TJPEGImage q80;
  q80.CompressionQuality = 80;
  q80.Assign(pic);
  EXPECT_LT(q80.Data().size(), q90.Data().size());

  // Baseline: a SOF0 frame with three components, no progressive SOF2.
  const auto& d = q90.Data();
  bool sof0 = false, sof2 = false;
  for (size_t i = 0; i + 9 < d.size(); ++i) {
    if (d[i] != 0xFF) continue;
    if (d[i + 1] == 0xC0) sof0 = d[i + 9] == 3;
    if (d[i + 1] == 0xC2) sof2 = true;
  }
  EXPECT_TRUE(sof0);
  EXPECT_FALSE(sof2);

  // Colours survive the round trip closely.
  TBitmap back;
  q90.DecodeTo(back);
  TColor left = back.Canvas().Pixel(50, 4);
  EXPECT_NEAR(200, GetRValue(left), 20);
  EXPECT_NEAR(30, GetBValue(left), 20);
}

TEST(Jpeg, BadInputIsAClearError) {
  test::TempDir dir;
  TJPEGImage img;
  EXPECT_THROW(img.LoadFromFile(dir.file("missing.jpg")), Exception);

  const std::string junk = "this is not a picture";
  test::writeAll(dir.file("junk.jpg"), std::vector<uint8_t>(junk.begin(), junk.end()));
  img.LoadFromFile(dir.file("junk.jpg"));
  TBitmap b;
  try {
    img.DecodeTo(b);
    FAIL() << "decoded junk";
  } catch (const EJPEG& e) {
    EXPECT_NE(std::string(e.what()).find("JPEG"), std::string::npos) << e.what();
  }

  // A stream cut in the middle of its header.
  TJPEGImage good;
  good.Assign(samplePicture(64, 64));
  std::vector<std::uint8_t> cut(good.Data().begin(), good.Data().begin() + 40);
  img.LoadFromData(cut);
  EXPECT_THROW(img.DecodeTo(b), EJPEG);

  TJPEGImage empty;
  EXPECT_THROW(empty.DecodeTo(b), EJPEG);
  EXPECT_THROW(empty.Assign(TBitmap()), EJPEG);
}

}  // namespace
}  // namespace tav::forms
