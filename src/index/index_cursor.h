// TIndexCursor: the records of a table in the order of one index tag.
//
// Promises: walks every entry of the tag once in key order (descending tags
// reversed), from either end; positions are record numbers read from the
// leaf entries (-1 outside the entries); Position/PositionCount are exact for
// a one-page tree and estimates otherwise; SeekKey leaves the position
// unchanged when it fails. In a shared file every move first checks that the
// pages it stands on are unchanged on disk and otherwise finds its current
// entry again, so changes made through other openings are followed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbf/record_cursor.h"
#include "index/index_file.h"

namespace tav {

enum TSearchKeyMode { stEqual = 0, stNearest = 1, stAfter = 2 };

class TIndexCursor : public TVirtualCursor {
 public:
  // Walks the tag selected in file now.
  explicit TIndexCursor(TIndexFile& file);

  TIndexFile& IndexFile() const { return file_; }
  int Tag() const { return tag_; }

  int32_t RecordNumber() override;
  int32_t Position() override;
  int32_t PositionCount() override;
  void SetRecordNumber(int32_t n) override { SetRecordNumberCompare(n); }
  // Finds record n's entry by its current key; returns the comparison of
  // the key with the entry reached (0: found).
  int SetRecordNumberCompare(int32_t n);
  void SetPosition(int32_t n) override;
  bool MoveNext() override;
  bool MovePrior() override;
  void MoveBeforeFirst() override;
  void MoveAfterLast() override;
  int32_t Bookmark() override;
  void GotoBookmark(int32_t bookmark) override;
  void AddRecordKeys(int32_t recordNo, const uint8_t* record) override;
  void ReplaceRecordKeys(int32_t recordNo, const uint8_t* oldRecord,
                         const uint8_t* newRecord) override;

  // Range: the current path becomes the low (high) end of the entries seen.
  void SetLowBound();
  void SetHighBound();
  void ClearBounds();

  // Key bytes of a value: numeric tags take the text as a number.
  std::vector<uint8_t> KeyFromValue(const std::string& value);
  std::vector<uint8_t> KeyFromValue(double value);
  // Searches the first entry with key (KeyLen bytes); see TSearchKeyMode.
  bool SeekKey(const uint8_t* key, TSearchKeyMode mode);
  // Whether the cursor stands on an entry (not before the first or after
  // the last).
  bool OnEntry() {
    select();
    return onEntry();
  }
  // Key bytes of the current entry (an all-zero marker outside the entries).
  const uint8_t* CurrentKeyBytes();

 private:
  void select();
  bool stepNext();
  bool stepPrior();
  bool onEntry();
  // In a shared file: finds the current entry again after another opening
  // changed the tree (refind), unless the pages a step will use are as they
  // were read (pathUnchanged), which costs one page read instead of a search.
  bool pathUnchanged(bool forward);
  void refind();

  TIndexFile& file_;
  int tag_;
  // Leaf pages entered since the walk began at an end: a walk that enters
  // more leaves than the file has pages goes round a cycle of a damaged tree.
  int32_t leavesEntered_ = 0;
  void enterLeaf();
};

}  // namespace tav
