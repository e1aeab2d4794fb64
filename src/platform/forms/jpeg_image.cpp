#include "platform/forms/jpeg_image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "platform/forms/graphics.h"
#include "platform/os/os_file.h"

namespace tav::forms {

namespace {

// libjpeg reports a fatal error through error_exit, which must not return:
// it jumps back to the setjmp of the routine that called libjpeg. No C++
// object with a destructor lives between the setjmp and the libjpeg calls.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void errorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void quietOutput(j_common_ptr) {}

void initErrors(ErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = errorExit;
  err.pub.output_message = quietOutput;
  err.message[0] = '\0';
}

struct EncodeArgs {
  const std::uint8_t* rgb;
  int width;
  int height;
  int quality;
  bool progressive;
  bool grayscale;
};

bool encodeRgb(const EncodeArgs& a, unsigned char** out, unsigned long* size, char* message) {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  initErrors(err);
  cinfo.err = &err.pub;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::memcpy(message, err.message, sizeof err.message);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, size);
  cinfo.image_width = static_cast<JDIMENSION>(a.width);
  cinfo.image_height = static_cast<JDIMENSION>(a.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, a.quality, TRUE);
  if (a.grayscale) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
  if (a.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = static_cast<size_t>(a.width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(a.rgb + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// The largest picture decoded: every side up to 16384 pixels, at most 40
// million pixels in all (a shot of an 8K screen has 33 million).
bool fitsDecodeLimit(JDIMENSION width, JDIMENSION height) {
  constexpr JDIMENSION kMaxSide = 16384;
  constexpr unsigned long long kMaxPixels = 40'000'000;
  return width <= kMaxSide && height <= kMaxSide &&
         static_cast<unsigned long long>(width) * height <= kMaxPixels;
}

struct DecodeResult {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

bool decodeJpeg(const std::vector<std::uint8_t>& data, int denom, bool headerOnly, bool strict,
                DecodeResult& r, char* message) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  initErrors(err);
  cinfo.err = &err.pub;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::memcpy(message, err.message, sizeof err.message);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, const_cast<unsigned char*>(data.data()),
               static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.scale_num = 1;
  cinfo.scale_denom = static_cast<unsigned>(denom);
  cinfo.out_color_space = JCS_RGB;
  jpeg_calc_output_dimensions(&cinfo);
  r.width = static_cast<int>(cinfo.output_width);
  r.height = static_cast<int>(cinfo.output_height);
  if (!headerOnly && !fitsDecodeLimit(cinfo.image_width, cinfo.image_height)) {
    // A damaged or hostile file may claim any size; decoding it would take
    // gigabytes before the data ran out.
    std::snprintf(message, JMSG_LENGTH_MAX, "JPEG image is too large (%u x %u pixels)",
                  static_cast<unsigned>(cinfo.image_width),
                  static_cast<unsigned>(cinfo.image_height));
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (!headerOnly) {
    jpeg_start_decompress(&cinfo);
    const size_t stride = static_cast<size_t>(cinfo.output_width) * 3;
    r.rgb.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = r.rgb.data() + stride * cinfo.output_scanline;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
  }
  if (strict && err.pub.num_warnings > 0) {
    // The last warning says what was wrong with the data.
    (*err.pub.format_message)(reinterpret_cast<j_common_ptr>(&cinfo), message);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_destroy_decompress(&cinfo);
  return true;
}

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

DecodeResult decodeOrThrow(const std::vector<std::uint8_t>& data, TJPEGScale scale, bool headerOnly,
                           bool strict = false) {
  DecodeResult r;
  char message[JMSG_LENGTH_MAX];
  if (data.empty()) throw EJPEG("JPEG image is empty");
  if (!decodeJpeg(data, scaleDenom(scale), headerOnly, strict, r, message)) throw EJPEG(message);
  return r;
}

}  // namespace

void TJPEGImage::Assign(const TBitmap& bitmap) {
  std::vector<std::uint8_t> rgb = bitmap.ToRgb();
  EncodeArgs a{rgb.data(),         bitmap.Width(),      bitmap.Height(),
               CompressionQuality, ProgressiveEncoding, Grayscale};
  unsigned char* out = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX];
  bool ok = encodeRgb(a, &out, &size, message);
  if (ok) data_.assign(out, out + size);
  std::free(out);
  if (!ok) throw EJPEG(message);
}

void TJPEGImage::LoadFromFile(const std::string& path) {
  os::File f =
      os::File::open(path, os::Access::Read, os::Share::ReadWrite, os::Disposition::OpenExisting);
  std::vector<std::uint8_t> data(static_cast<size_t>(f.length()));
  size_t got = data.empty() ? 0 : f.readAt(data.data(), data.size(), 0).bytes;
  data.resize(got);
  data_ = std::move(data);
}

void TJPEGImage::SaveToFile(const std::string& path) const {
  os::File f = os::File::open(path, os::Access::ReadWrite, os::Share::ReadWrite,
                              os::Disposition::CreateAlways);
  if (!data_.empty()) f.writeAt(data_.data(), data_.size(), 0);
}

void TJPEGImage::LoadFromData(std::vector<std::uint8_t> data) { data_ = std::move(data); }

int TJPEGImage::Width() const { return decodeOrThrow(data_, Scale, true).width; }

int TJPEGImage::Height() const { return decodeOrThrow(data_, Scale, true).height; }

void TJPEGImage::DecodeTo(TBitmap& bitmap) const {
  DecodeResult r = decodeOrThrow(data_, Scale, false, Strict);
  bitmap.FromRgb(r.width, r.height, r.rgb.data());
}

}  // namespace tav::forms
