// EDbfError, and the types and small helpers shared by the table engine's units.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "lang/table_level.h"
#include "platform/db/db_types.h"

namespace tav {

// The engine's error class; a kind of database error so that the cursor
// layer's error handling sees it.
class EDbfError : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

enum TDateTimeHandling { dtDateTime, dtBDETimeStamp };

// Little-endian integers in file headers.
inline uint16_t getLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t getLE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void putLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void putLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint64_t getLE64(const uint8_t* p) {
  return uint64_t(getLE32(p)) | (uint64_t(getLE32(p + 4)) << 32);
}
// Little-endian IEEE doubles (binary double fields, numeric and date keys).
inline double getLEDouble(const uint8_t* p) {
  const uint64_t bits = getLE64(p);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}
inline void putLEDouble(uint8_t* p, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  putLE32(p, static_cast<uint32_t>(bits));
  putLE32(p + 4, static_cast<uint32_t>(bits >> 32));
}

// Big-endian integers of the binary field encodings.
inline uint32_t getBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t getBE64(const uint8_t* p) { return (uint64_t(getBE32(p)) << 32) | getBE32(p + 4); }
inline void putBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void putBE64(uint8_t* p, uint64_t v) {
  putBE32(p, static_cast<uint32_t>(v >> 32));
  putBE32(p + 4, static_cast<uint32_t>(v));
}

}  // namespace tav
