// TDbfAppendRun: appends a run of records to a table as a whole or not at all.
//
// Promises: while the run lasts this opening holds the table lock (and, when
// the run stores memos, the memo file's header lock), so no other opening
// appends a record or a memo in between; other openings still lock, edit and
// delete the records that were there before, and their edits are kept. A run
// that is not committed is taken back when it ends (or by Rollback): the keys
// of every record it appended leave the index files, newest first, the data
// file is cut back to its records with the bytes that followed them (the end
// marker) and gets its header back, and the memo file is cut back to its
// length with its header as it was. Without edits by other openings in
// between, the data and memo files are then byte for byte as before; so are
// the index files as long as no index page had to split.
//
// A crash during the run leaves what a crash during one append leaves: whole
// records appended so far, at most one torn record (cut at the next writable
// opening) and index entries beyond the table. Rollback cuts the records
// before it takes their keys out, so a crash during it leaves the same.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tav {

class TDbfFile;
class TDbtFile;

// TMemoAdditions: memos added to a memo file that can be taken back. While it
// lives it holds the memo file's header lock in a shared opening, so no other
// opening adds a memo after these; Rollback cuts the file back to its length
// and puts its header back, so the file is byte for byte as before.
class TMemoAdditions {
 public:
  // memo: the table's memo file, or nullptr (nothing to keep).
  TMemoAdditions(TDbtFile* memo, bool shared);
  ~TMemoAdditions();
  TMemoAdditions(const TMemoAdditions&) = delete;
  TMemoAdditions& operator=(const TMemoAdditions&) = delete;

  void Rollback();

 private:
  TDbtFile* memo_;
  bool locked_ = false;
  int64_t length_ = 0;
  std::vector<uint8_t> header_;  // block 0 of the memo file
};

class TDbfAppendRun {
 public:
  // Takes the locks and remembers what the run may change. `memos`: the
  // records will carry new memos (StoreMemoField before Append).
  TDbfAppendRun(TDbfFile& table, bool memos);
  // Not committed: rolls back. Releases the locks.
  ~TDbfAppendRun();
  TDbfAppendRun(const TDbfAppendRun&) = delete;
  TDbfAppendRun& operator=(const TDbfAppendRun&) = delete;

  // Appends record as TDbfFile::TDbfDataFile::AppendRecord does; returns its number.
  int32_t Append(uint8_t* record);
  // Keeps what was appended.
  void Commit() { open_ = false; }
  // Takes back every record, key and memo of the run (once; nothing after a
  // commit). Empty when everything went back, else what could not be done.
  std::string Rollback() noexcept;

 private:
  void rollbackIndexesAndData();

  TDbfFile& table_;
  bool tableLocked_ = false;
  bool open_ = true;
  int32_t count_ = 0;             // records before the run
  std::vector<uint8_t> header_;   // the data file before its first record
  std::vector<uint8_t> tail_;     // what followed the last record (the end marker)
  std::vector<int32_t> autoInc_;  // the counters of autoincrement fields
  std::unique_ptr<TMemoAdditions> memos_;
};

}  // namespace tav
