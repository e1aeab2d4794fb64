/*
 * Connects TJPEGImage to the image codec. The object keeps only encoded bytes in data_; encoding
 * happens when a bitmap is assigned, and size queries and decoding parse data_ anew at the current
 * Scale on each call.
 */
#include "platform/forms/jpeg_image.h"

#include "platform/forms/graphics.h"
#include "platform/os/os_file.h"

namespace tav::forms {

namespace {

// Maps the scale to the codec's divisor, for example 4 for jsQuarter; full size gives 1.
int scaleDenom(TJPEGScale s) {
  switch (s) {
    case TJPEGScale::jsHalf:
      return 2;
    case TJPEGScale::jsQuarter:
      return 4;
    case TJPEGScale::jsEighth:
      return 8;
    case TJPEGScale::jsFullSize:
      break;
  }
  return 1;
}

}  // namespace

void TJPEGImage::Assign(const TBitmap& bitmap) {
  const std::vector<std::uint8_t> rgb = bitmap.ToRgb();
  data_ = image::encodeJpeg(rgb.data(), bitmap.Width(), bitmap.Height(),
                            {CompressionQuality, ProgressiveEncoding, Grayscale});
}

void TJPEGImage::LoadFromFile(const std::string& path) {
  os::File f =
      os::File::open(path, os::Access::Read, os::Share::ReadWrite, os::Disposition::OpenExisting);
  // A file the decoder would refuse is not read into memory at all.
  const auto maxBytes = static_cast<int64_t>(image::TDecodeLimits{}.MaxBytes);
  if (f.length() > maxBytes) throw EJPEG("JPEG file \"" + path + "\" is too large");
  std::vector<std::uint8_t> data(static_cast<size_t>(f.length()));
  // An empty file skips the read, and the buffer is cut to the bytes actually read.
  size_t got = data.empty() ? 0 : f.readAt(data.data(), data.size(), 0).bytes;
  data.resize(got);
  data_ = std::move(data);
}

void TJPEGImage::SaveToFile(const std::string& path) const {
  os::File f = os::File::open(path, os::Access::ReadWrite, os::Share::ReadWrite,
                              os::Disposition::CreateAlways);
  // The file is always created or truncated, so an empty image leaves an empty file.
  if (!data_.empty()) f.writeAt(data_.data(), data_.size(), 0);
}

void TJPEGImage::LoadFromData(std::vector<std::uint8_t> data) { data_ = std::move(data); }

int TJPEGImage::Width() const { return image::jpegSize(data_, scaleDenom(Scale)).Width; }

int TJPEGImage::Height() const { return image::jpegSize(data_, scaleDenom(Scale)).Height; }

void TJPEGImage::DecodeTo(TBitmap& bitmap) const {
  // Decoding yields RGB triples that FromRgb copies into the resized bitmap.
  const image::TRgbPicture r = image::decodeJpeg(data_, scaleDenom(Scale), Strict);
  bitmap.FromRgb(r.Width, r.Height, r.Rgb.data());
}

}  // namespace tav::forms
