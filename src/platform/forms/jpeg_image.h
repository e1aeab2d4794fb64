// JPEG pictures (over the portable codec, image/jpeg_codec.h): encoding a bitmap with a quality
// (baseline or progressive, colour or grey) and decoding JPEG data at full size or at 1/2, 1/4, 1/8
// scale (libjpeg's scaled decoding: each side divided, rounded up).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/jpeg_codec.h"

namespace tav::forms {

class TBitmap;

// A JPEG stream that cannot be read or written.
using EJPEG = image::EJPEG;

enum class TJPEGScale { jsFullSize, jsHalf, jsQuarter, jsEighth };

class TJPEGImage {
 public:
  int CompressionQuality = 90;
  bool ProgressiveEncoding = false;
  bool Grayscale = false;
  TJPEGScale Scale = TJPEGScale::jsFullSize;
  // When set, decoding fails on damaged data (a stream cut short, corrupt
  // entropy data) instead of patching the picture up with grey.
  bool Strict = false;

  // Encodes the bitmap now with the current settings.
  void Assign(const TBitmap& bitmap);
  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path) const;
  void LoadFromData(std::vector<std::uint8_t> data);
  const std::vector<std::uint8_t>& Data() const { return data_; }
  bool Empty() const { return data_.empty(); }

  // Size of the picture at the current Scale (reads only the header).
  int Width() const;
  int Height() const;
  // Decodes at the current Scale into the bitmap (resized to fit). A
  // picture beyond image::TDecodeLimits is refused (EJPEG) before anything
  // is allocated.
  void DecodeTo(TBitmap& bitmap) const;

 private:
  std::vector<std::uint8_t> data_;
};

}  // namespace tav::forms
