// Reads what a JPEG file says about itself: size, colour components,
// baseline or progressive, and the quality its luminance table was made with.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "platform/os/os_file.h"

namespace tav::testing {

struct JpegInfo {
  bool Ok = false;
  int Width = 0, Height = 0, Components = 0;
  bool Progressive = false;
  int Quality = -1;  // -1: no libjpeg quality gives this luminance table
};

namespace detail {
struct Err {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
inline void errorExit(j_common_ptr c) { std::longjmp(reinterpret_cast<Err*>(c->err)->jump, 1); }

// Luminance table (natural order) that jpeg_set_quality makes for q.
inline std::vector<unsigned> lumaTable(int q) {
  jpeg_compress_struct c;
  jpeg_error_mgr e;
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, q, TRUE);
  std::vector<unsigned> t(c.quant_tbl_ptrs[0]->quantval, c.quant_tbl_ptrs[0]->quantval + DCTSIZE2);
  jpeg_destroy_compress(&c);
  return t;
}
}  // namespace detail

// No C++ object with a destructor lives across the setjmp.
inline bool readHeader(const unsigned char* data, size_t size, JpegInfo& info, unsigned* luma) {
  jpeg_decompress_struct d;
  detail::Err err;
  d.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = detail::errorExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d, TRUE);
  info.Width = static_cast<int>(d.image_width);
  info.Height = static_cast<int>(d.image_height);
  info.Components = d.num_components;
  info.Progressive = d.progressive_mode != 0;
  for (int i = 0; i < DCTSIZE2; ++i)
    luma[i] = d.quant_tbl_ptrs[0] ? d.quant_tbl_ptrs[0]->quantval[i] : 0;
  jpeg_destroy_decompress(&d);
  return true;
}

inline JpegInfo inspectJpeg(const std::string& path) {
  JpegInfo info;
  if (!os::fileExists(path)) return info;
  os::File f =
      os::File::open(path, os::Access::Read, os::Share::ReadWrite, os::Disposition::OpenExisting);
  std::vector<unsigned char> data(static_cast<size_t>(f.length()));
  if (data.empty()) return info;
  f.readAt(data.data(), data.size(), 0);
  std::vector<unsigned> luma(DCTSIZE2);
  if (!readHeader(data.data(), data.size(), info, luma.data())) return info;
  info.Ok = true;
  for (int q = 100; q >= 1; --q)
    if (detail::lumaTable(q) == luma) {
      info.Quality = q;
      break;
    }
  return info;
}

}  // namespace tav::testing
