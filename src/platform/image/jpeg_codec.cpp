/*
 * Encodes RGB pixel rows to JPEG in memory and decodes JPEG bytes back to RGB rows, both through
 * libjpeg. Each libjpeg routine runs under its own setjmp, and libjpeg's fatal errors are turned
 * into a longjmp by the ErrorManager. The public functions fill an argument struct. The decode
 * path first checks for empty data and the byte limit. It then reads the header, works out the
 * scaled size, refuses outsize pictures and reads the rows. Failures come back as a message
 * buffer, and EJPEG is thrown only after the libjpeg object is destroyed.
 */
#include "platform/image/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace tav::image {

namespace {

// libjpeg reports a fatal error through error_exit, which must not return:
// it jumps back to the setjmp of the routine that called libjpeg. No C++
// object with a destructor lives between the setjmp and the libjpeg calls.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool stopOnWarning;  // a strict decode: the first warning is the error
};

// Formats the pending error into err->message, which the caller's setjmp branch copies out. It
// then jumps there instead of returning.
void errorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Level -1 is a warning about damaged data (libjpeg goes on with grey);
// higher levels are trace messages.
void emitMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level >= 0) return;
  ++err->pub.num_warnings;
  // In a strict decode a damaged-data warning takes the fatal path, so the reported message is
  // that warning's text.
  if (err->stopOnWarning) errorExit(cinfo);
}

// Keeps libjpeg from printing messages on its own.
void quietOutput(j_common_ptr) {}

void initErrors(ErrorManager& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = errorExit;
  err.pub.output_message = quietOutput;
  err.pub.emit_message = emitMessage;
  // Leaves the message a terminated empty string for the later memcpy even when nothing was
  // formatted.
  err.message[0] = '\0';
  err.stopOnWarning = false;
}

struct EncodeArgs {
  const std::uint8_t* rgb;
  int width;
  int height;
  TEncodeOptions options;
};

bool encodeRgb(const EncodeArgs& a, unsigned char** out, unsigned long* size, char* message) {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  initErrors(err);
  cinfo.err = &err.pub;
  // setjmp returns nonzero only after errorExit jumped back. The message is copied out because err
  // lives on this frame.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::memcpy(message, err.message, sizeof err.message);
    return false;
  }
  jpeg_create_compress(&cinfo);
  // libjpeg allocates and grows *out as compressed data arrives. encodeJpeg frees it.
  jpeg_mem_dest(&cinfo, out, size);
  cinfo.image_width = static_cast<JDIMENSION>(a.width);
  cinfo.image_height = static_cast<JDIMENSION>(a.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // TRUE forces baseline-compatible quantisation tables.
  jpeg_set_quality(&cinfo, a.options.Quality, TRUE);
  if (a.options.Grayscale) jpeg_set_colorspace(&cinfo, JCS_GRAYSCALE);
  if (a.options.Progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  // Each input row is width * 3 bytes, for example 1920 bytes for a width of 640.
  const size_t stride = static_cast<size_t>(a.width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg takes non-const rows but only reads them when compressing.
    JSAMPROW row = const_cast<JSAMPROW>(a.rgb + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// The product is taken in 64 bits so that 16384 * 16384 cannot wrap. With the defaults, 20000 x
// 100 fails the side test and 8000 x 6000 (48,000,000 pixels) fails the pixel test.
bool fitsLimits(JDIMENSION width, JDIMENSION height, const TDecodeLimits& limits) {
  return width <= limits.MaxSide && height <= limits.MaxSide &&
         static_cast<unsigned long long>(width) * height <= limits.MaxPixels;
}

struct DecodeArgs {
  int denom;
  bool headerOnly;
  bool strict;
  TDecodeLimits limits;
};

bool decodeRgb(const std::vector<std::uint8_t>& data, const DecodeArgs& a, TRgbPicture& r,
               char* message) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  initErrors(err);
  // A header-only read never stops on warnings.
  err.stopOnWarning = a.strict && !a.headerOnly;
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
  cinfo.scale_denom = static_cast<unsigned>(a.denom);
  cinfo.out_color_space = JCS_RGB;
  // This sets output_width and output_height for the scale. For example, 1001 x 600 at denom 2
  // gives 501 x 300.
  jpeg_calc_output_dimensions(&cinfo);
  r.Width = static_cast<int>(cinfo.output_width);
  r.Height = static_cast<int>(cinfo.output_height);
  // The limits apply to the unscaled image size from the header, before any row buffer is
  // allocated.
  if (!a.headerOnly && !fitsLimits(cinfo.image_width, cinfo.image_height, a.limits)) {
    // A damaged or hostile file may claim any size; decoding it would take
    // gigabytes before the data ran out.
    std::snprintf(message, JMSG_LENGTH_MAX, "JPEG image is too large (%u x %u pixels)",
                  static_cast<unsigned>(cinfo.image_width),
                  static_cast<unsigned>(cinfo.image_height));
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  if (!a.headerOnly) {
    jpeg_start_decompress(&cinfo);
    const size_t stride = static_cast<size_t>(cinfo.output_width) * 3;
    // The buffer is sized from the scaled output dimensions, one row of output_width * 3 bytes
    // each.
    r.Rgb.resize(stride * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = r.Rgb.data() + stride * cinfo.output_scanline;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
  }
  // With strict, any warning that emitMessage counted fails the decode. format_message reports the
  // last warning's code.
  if (a.strict && err.pub.num_warnings > 0) {
    // The last warning says what was wrong with the data.
    (*err.pub.format_message)(reinterpret_cast<j_common_ptr>(&cinfo), message);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_destroy_decompress(&cinfo);
  return true;
}

TRgbPicture decodeOrThrow(const std::vector<std::uint8_t>& data, const DecodeArgs& a) {
  TRgbPicture r;
  char message[JMSG_LENGTH_MAX];
  // Empty data is refused before libjpeg sees it.
  if (data.empty()) throw EJPEG("JPEG image is empty");
  if (!a.headerOnly && data.size() > a.limits.MaxBytes)
    throw EJPEG("JPEG image is too large (" + std::to_string(data.size()) + " bytes)");
  if (!decodeRgb(data, a, r, message)) throw EJPEG(message);
  return r;
}

}  // namespace

std::vector<std::uint8_t> encodeJpeg(const std::uint8_t* rgb, int width, int height,
                                     const TEncodeOptions& options) {
  unsigned char* out = nullptr;
  unsigned long size = 0;
  char message[JMSG_LENGTH_MAX];
  const bool ok = encodeRgb(EncodeArgs{rgb, width, height, options}, &out, &size, message);
  std::vector<std::uint8_t> data;
  // The pointer range is read only on success.
  if (ok) data.assign(out, out + size);
  // Freed on both outcomes, since the destination manager may already have allocated a buffer
  // before failing.
  std::free(out);
  if (!ok) throw EJPEG(message);
  return data;
}

TRgbPicture jpegSize(const std::vector<std::uint8_t>& data, int denom) {
  // A header-only read ignores the limits, so default limits are passed.
  return decodeOrThrow(data, DecodeArgs{denom, true, false, {}});
}

TRgbPicture decodeJpeg(const std::vector<std::uint8_t>& data, int denom, bool strict,
                       const TDecodeLimits& limits) {
  return decodeOrThrow(data, DecodeArgs{denom, false, strict, limits});
}

}  // namespace tav::image
