// Tdm (dm1), TBookmarkTable: the bookmark store.
// The bookmark store dm1: the two cursors over the one table Data\Data.dbf
// beside the program, with their data sources and field accessors; the
// snapshot path rule, the next-id rule, the snapshot deletion that goes with
// a deleted row, and the pack at exit. Portable: no window is involved.
//
//   tb   all rows; the panel's tree follows it through ds
//   tb1  folders only (filter URL=''), set up by the add dialog; the add
//        dialog's folder tree follows it through dstb1
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/db/db_link.h"
#include "table/table_cursor.h"

namespace tav::app {

// A cursor over the bookmark table with the five persistent fields.
class TBookmarkTable : public TDbf {
 public:
  TBookmarkTable();
  TField* const NG;    // the row's id (numeric, read as a float)
  TField* const NAME;  // character 50
  TField* const NP;    // the containing folder's NG; blank at the top level
  TField* const URL;   // character 254; blank for a folder
  TField* const IMG;   // character 254; the snapshot's file name in images
};

class Tdm1 {
 public:
  // programFolder ends in the path separator; every path is built from it.
  explicit Tdm1(std::string programFolder);
  Tdm1(const Tdm1&) = delete;
  Tdm1& operator=(const Tdm1&) = delete;
  ~Tdm1();

  // Sets TableName of tb and tb1 (read-only when the table cannot be
  // written); opens neither.
  void DataModuleCreate();
  // The pack at exit: closes tb1 and tb, opens tb exclusively, packs it
  // (the previous file stays as Data\Data.obf) and closes it. While another
  // program has the table open, the exclusive opening is refused: the exit
  // then packs nothing and says nothing (deleted rows stay marked and leave
  // at a later exit that has the table alone). A read-only table is not
  // packed either.
  void DataModuleDestroy();

  // Program folder + "Data\Data.dbf".
  std::string TablePath() const;
  // Program folder + "images\", ending in the separator.
  std::string ImagesFolder() const;
  // Program folder + "images\" + img when img is a snapshot name
  // (isSnapshotName); nothing for any other IMG, which is then never read,
  // written or deleted.
  std::optional<std::string> SnapshotPath(const std::string& img) const;

  // False when the table file cannot be opened for writing (a read-only
  // share or file): the cursors then open read-only, every command that
  // writes is refused with kReadOnlyFolder and the exit packs nothing.
  // Decided by DataModuleCreate.
  bool Writable() const { return writable_; }
  // Throws with kReadOnlyFolder unless Writable().
  void CheckWritable() const;

  // The NG for a new row: RecordCount + 1 (the row's own slot in the file)
  // unless a row already holds that id or a higher one, which happens once a
  // row has been deleted and the table packed; then the highest id in use +
  // 1. Reads the table through a cursor of its own, so neither tb nor tb1
  // moves, and only the records appended since the last call: the highest id
  // of those before is kept. The table must exist.
  //
  // When a row with this id is appended through tb or tb1, the rule is taken
  // again under the table lock, so that an id another program took meanwhile
  // is never handed out twice: the row gets the next free one instead.
  double NextId();
  // Rows this program appended through tb and tb1 since it started.
  int OwnAppends() const { return ownAppends_; }

  // Whether the table file was written since the cursor (tb or tb1) last saw
  // it (opened, refreshed, or this program wrote through either cursor):
  // another program changed rows, and the cursor's tree should read them
  // again. Compares the file's last-write time.
  bool TableChangedElsewhere(const TBookmarkTable& cursor) const;

  // Before-delete handlers of tb and tb1: the current row's snapshot file
  // goes with it. A missing or undeletable file is no error.
  void tbBeforeDelete(TDataSet& dataSet);
  void tb1BeforeDelete(TDataSet& dataSet);

  TBookmarkTable tb;
  TDataSource ds;
  TField *const tbNG, *const tbNAME, *const tbNP, *const tbURL, *const tbIMG;

  TBookmarkTable tb1;
  TDataSource dstb1;
  TField *const tb1NG, *const tb1NAME, *const tb1NP, *const tb1URL, *const tb1IMG;

 private:
  void deleteSnapshotOf(const TBookmarkTable& table);
  // The rule over the first `records` record slots.
  double idAfter(int records);
  // Under the table lock: a row carrying the id last handed out gets the
  // rule's id for the records the file holds now.
  void recheckId(TDbf& table, int records);
  std::string folder_;
  char separator_;
  bool writable_ = true;
  // The table file's last-write time when tb and tb1 last saw it.
  int64_t seenByTb_ = 0;
  int64_t seenByTb1_ = 0;
  // The id scan's cursor, the slots it has read and the highest NG in them.
  std::unique_ptr<TBookmarkTable> idScan_;
  int slotsSeen_ = 0;
  double highestId_ = 0;
  double handedOut_ = -1;
  int ownAppends_ = 0;
};

}  // namespace tav::app
