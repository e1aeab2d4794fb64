// The converted rows of an import, kept on disk until every row of the input
// has converted: a temporary file beside the table, written once in order and
// read back once in order through one buffer, so that an import of any size
// holds one buffer of rows in memory and the input is read only once (a pipe
// works as well as a file). The file is removed when the spill is destroyed,
// whichever way the import ends.
//
// Layout, one entry per row:
//   offset  size  what
//   0       R     the record image (R = the table's record size)
//   R       4     the row's line in the input (native byte order, as every
//                 number here: the file never leaves this process)
//   R+4     4     memo count M
//   R+8     ...   M times: 4-byte length L, then L bytes of memo text
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/os_file.h"

namespace tav::cli {

// A name beside `path` that no file has: path + "." + 16 random hex digits +
// extension.
std::string uniqueNameBeside(const std::string& path, const char* extension);

class TRowSpill {
 public:
  // Creates the file beside `tablePath` under a name no other import uses.
  TRowSpill(const std::string& tablePath, size_t recordSize);
  ~TRowSpill();
  TRowSpill(const TRowSpill&) = delete;
  TRowSpill& operator=(const TRowSpill&) = delete;

  // Adds one row: its record image, its line in the input (for messages)
  // and its memo texts (any number).
  void Write(const uint8_t* record, int line, const std::vector<std::string>& memos);
  // Ends writing; the rows are then read from the first.
  void Rewind();
  // The next row into `record`, `line` and `memos`; false after the last.
  bool Read(uint8_t* record, int& line, std::vector<std::string>& memos);

  const std::string& Path() const { return path_; }

 private:
  void put(const void* data, size_t len);
  void get(void* data, size_t len);
  void flush();

  std::string path_;
  os::File file_;
  size_t recordSize_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;         // bytes of buffer_ holding data
  size_t pos_ = 0;          // read position inside buffer_
  int64_t fileOffset_ = 0;  // where the next buffer goes to / comes from
  int64_t end_ = 0;         // length of what was written
  bool reading_ = false;
};

}  // namespace tav::cli
