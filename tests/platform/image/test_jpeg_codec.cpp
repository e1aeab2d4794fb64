// The JPEG codec on damaged and hostile data: every one is an EJPEG, never a
// crash, a hang or a huge allocation; good data decodes at the asked scale.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/image/jpeg_codec.h"

namespace tav::image {
namespace {

std::vector<std::uint8_t> picture(int w, int h) {
  std::vector<std::uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7);
  return encodeJpeg(rgb.data(), w, h, {});
}

// Puts width and height into the frame header (SOF0).
std::vector<std::uint8_t> claiming(std::vector<std::uint8_t> jpeg, unsigned w, unsigned h) {
  for (size_t i = 0; i + 8 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<std::uint8_t>(h >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(h);
      jpeg[i + 7] = static_cast<std::uint8_t>(w >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(w);
      return jpeg;
    }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

TEST(JpegCodec, DecodesAtTheAskedScale) {
  const std::vector<std::uint8_t> jpeg = picture(983, 601);
  EXPECT_EQ(983, jpegSize(jpeg, 1).Width);
  const TRgbPicture half = decodeJpeg(jpeg, 2, true);
  EXPECT_EQ(492, half.Width);
  EXPECT_EQ(301, half.Height);
  EXPECT_EQ(size_t(492) * 301 * 3, half.Rgb.size());
}

TEST(JpegCodec, DamagedOrHostileDataIsAnError) {
  const std::vector<std::uint8_t> good = picture(64, 48);
  std::vector<std::uint8_t> cut = good;
  cut.resize(cut.size() / 2);
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    bool strict;
  } cases[] = {
      {"empty", {}, false},
      {"text renamed .jpg", {'h', 'e', 'l', 'l', 'o', '\n'}, false},
      {"a PNG renamed .jpg", png, false},
      {"only the start marker", {0xFF, 0xD8}, false},
      {"cut in the picture data", cut, true},
      {"claims 4000 x 3000, holds 64 x 48", claiming(good, 4000, 3000), true},
      {"claims 60000 x 60000", claiming(good, 60000, 60000), false},
      {"claims 16385 x 10", claiming(good, 16385, 10), false},
      {"claims 10000 x 10000", claiming(good, 10000, 10000), false},
  };
  for (const Case& c : cases) EXPECT_THROW(decodeJpeg(c.data, 1, c.strict), EJPEG) << c.what;
  // More data than the limit is refused before decoding.
  TDecodeLimits small;
  small.MaxBytes = good.size() - 1;
  EXPECT_THROW(decodeJpeg(good, 1, true, small), EJPEG);
  EXPECT_EQ(64, decodeJpeg(good, 1, true).Width);
  // The size alone is read without decoding anything.
  EXPECT_EQ(60000, jpegSize(claiming(good, 60000, 60000), 1).Width);
}

}  // namespace
}  // namespace tav::image
