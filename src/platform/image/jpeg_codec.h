// JPEG encoding and decoding over libjpeg, on plain RGB pixel rows: no
// window or bitmap involved, so it builds and is tested (and fuzzed)
// everywhere. Damaged input is an EJPEG, never a crash or a hang; a header
// that claims an outsize picture is refused before anything is allocated.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/os/errors.h"

namespace tav::image {

// A JPEG stream that cannot be read or written.
class EJPEG : public Exception {
 public:
  using Exception::Exception;
};

// The largest picture decoded: a side of at most 16384 pixels and at most
// 40 million pixels in all (a shot of an 8K screen has 33 million), from at
// most 64 MiB of data (far more than any picture within those sizes takes).
// The defaults are the program's limits: a snapshot file is read and decoded
// within them, and the fuzzer checks the decoder with the same ones.
struct TDecodeLimits {
  unsigned MaxSide = 16384;
  unsigned long long MaxPixels = 40'000'000;
  unsigned long long MaxBytes = 64ull << 20;
};

struct TRgbPicture {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Rgb;  // rows of Width * 3 bytes, top row first
};

struct TEncodeOptions {
  int Quality = 90;
  bool Progressive = false;
  bool Grayscale = false;
};

// Encodes width x height RGB pixels.
std::vector<std::uint8_t> encodeJpeg(const std::uint8_t* rgb, int width, int height,
                                     const TEncodeOptions& options);

// The picture's size at 1/denom scale (1, 2, 4 or 8: each side divided,
// rounded up), read from the header alone.
TRgbPicture jpegSize(const std::vector<std::uint8_t>& data, int denom);

// Decodes at 1/denom scale. With strict, damaged data (a stream cut short,
// corrupt entropy data) is an error instead of a picture patched up with grey,
// and decoding stops at the first fault: a few bytes claiming a large picture
// cost no more than the rows they hold. More data than limits.MaxBytes is an
// error before anything is decoded.
TRgbPicture decodeJpeg(const std::vector<std::uint8_t>& data, int denom, bool strict,
                       const TDecodeLimits& limits = {});

}  // namespace tav::image
