/*
 * Implements the on-disk spill of imported rows. Write appends each entry through put, which fills
 * one 1 MiB buffer and writes it at fileOffset_ whenever it is full. Rewind writes what is left,
 * records the total length in end_ and switches the same buffer to reading. Read then takes
 * entries back in order through get, which refills the buffer from the file. All writes must come
 * before Rewind and all reads after it; the asserts check that order in debug builds.
 */
#include "cli/row_spill.h"

#include <cassert>
#include <cstring>
#include <random>

#include "platform/os/errors.h"

namespace tav::cli {

namespace {

constexpr size_t kBufferSize = 1 << 20;

}  // namespace

std::string uniqueNameBeside(const std::string& path, const char* extension) {
  static const char hex[] = "0123456789abcdef";
  std::random_device random;
  // A name taken by another run is tried again under another.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix;
    for (int i = 0; i < 2; ++i) {
      uint32_t v = random();
      for (int d = 0; d < 8; ++d, v >>= 4) suffix += hex[v & 15];
    }
    std::string name = path + "." + suffix + extension;
    if (!os::fileExists(name)) return name;
  }
  throw EInOutError(formatMessage("Cannot create a temporary file beside \"%s\"", path.c_str()), 0);
}

TRowSpill::TRowSpill(const std::string& tablePath, size_t recordSize)
    : recordSize_(recordSize), buffer_(kBufferSize) {
  path_ = uniqueNameBeside(tablePath, ".imp");
  // Share::ReadOnly lets other openers read the file but not write it while the spill holds it;
  // CreateAlways starts from an empty file.
  file_ = os::File::open(path_, os::Access::ReadWrite, os::Share::ReadOnly,
                         os::Disposition::CreateAlways);
}

TRowSpill::~TRowSpill() {
  // The handle is closed before the file is removed by name.
  file_.close();
  os::deleteFile(path_);
}

void TRowSpill::flush() {
  if (used_ == 0) return;
  file_.writeAt(buffer_.data(), used_, fileOffset_);
  fileOffset_ += static_cast<int64_t>(used_);
  used_ = 0;
}

void TRowSpill::put(const void* data, size_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (len > 0) {
    if (used_ == buffer_.size()) flush();
    // Copies at most the free room of the buffer per pass, so a memo longer than the buffer is
    // written across several flushes.
    const size_t n = std::min(len, buffer_.size() - used_);
    std::memcpy(buffer_.data() + used_, p, n);
    used_ += n;
    p += n;
    len -= n;
  }
}

void TRowSpill::Write(const uint8_t* record, int line, const std::vector<std::string>& memos) {
  assert(!reading_);
  put(record, recordSize_);
  const int32_t lineNo = line;
  put(&lineNo, 4);
  const uint32_t count = static_cast<uint32_t>(memos.size());
  put(&count, 4);
  for (const std::string& m : memos) {
    const uint32_t len = static_cast<uint32_t>(m.size());
    put(&len, 4);
    put(m.data(), m.size());
  }
}

void TRowSpill::Rewind() {
  // Flushing first makes fileOffset_ the full written length, which becomes end_; reading then
  // restarts at offset 0 with an empty buffer.
  flush();
  end_ = fileOffset_;
  fileOffset_ = 0;
  used_ = pos_ = 0;
  reading_ = true;
}

void TRowSpill::get(void* data, size_t len) {
  auto* p = static_cast<uint8_t*>(data);
  while (len > 0) {
    if (pos_ == used_) {
      // Never asks for bytes past end_; a refill that yields no bytes throws, so an entry that
      // runs past the written data fails instead of looping.
      const size_t want = static_cast<size_t>(
          std::min<int64_t>(static_cast<int64_t>(buffer_.size()), end_ - fileOffset_));
      const os::ReadResult r = file_.readAt(buffer_.data(), want, fileOffset_);
      if (r.bytes == 0) throw EInOutError("Read error on the temporary file " + path_, 0);
      fileOffset_ += static_cast<int64_t>(r.bytes);
      used_ = r.bytes;
      pos_ = 0;
    }
    const size_t n = std::min(len, used_ - pos_);
    std::memcpy(p, buffer_.data() + pos_, n);
    pos_ += n;
    p += n;
    len -= n;
  }
}

bool TRowSpill::Read(uint8_t* record, int& line, std::vector<std::string>& memos) {
  assert(reading_);
  // The end is reached only when the buffer is drained and the file offset has reached end_; a
  // spill with no rows returns false at once, since Rewind leaves all four values at zero.
  if (pos_ == used_ && fileOffset_ == end_) return false;
  get(record, recordSize_);
  int32_t lineNo = 0;
  get(&lineNo, 4);
  line = lineNo;
  uint32_t count = 0;
  get(&count, 4);
  memos.resize(count);
  for (std::string& m : memos) {
    uint32_t len = 0;
    get(&len, 4);
    m.resize(len);
    get(m.data(), len);
  }
  return true;
}

}  // namespace tav::cli
