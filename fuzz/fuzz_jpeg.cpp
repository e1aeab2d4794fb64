// Fuzzes the JPEG decoding a snapshot file goes through: header, size limits
// and the strict decode at full and half scale. Any input may be refused
// with EJPEG; nothing may crash, hang or allocate beyond the limits.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image/jpeg_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::uint8_t> jpeg(data, data + size);
  // Smaller limits than the program's keep each run short; the checks are
  // the same.
  tav::image::TDecodeLimits limits;
  limits.MaxSide = 2048;
  limits.MaxPixels = 1'000'000;
  for (int denom : {1, 2}) {
    try {
      tav::image::jpegSize(jpeg, denom);
      tav::image::decodeJpeg(jpeg, denom, denom == 2, limits);
    } catch (const tav::image::EJPEG&) {
    }
  }
  return 0;
}
