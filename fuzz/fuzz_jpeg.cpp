// Fuzzes the JPEG decoding a snapshot file goes through in the program, with
// the program's limits (image::TDecodeLimits' defaults): the header read for
// the picture's size, the preview's strict decode at full size and the saved
// snapshot's at half size. Any input may be refused with EJPEG; nothing may
// crash, hang or allocate beyond the limits.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image/jpeg_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::uint8_t> jpeg(data, data + size);
  const tav::image::TDecodeLimits limits;  // the program's
  for (int denom : {1, 2}) {
    try {
      tav::image::jpegSize(jpeg, denom);
      tav::image::decodeJpeg(jpeg, denom, /*strict=*/true, limits);
    } catch (const tav::image::EJPEG&) {
    }
  }
  return 0;
}
