// TIndexFile: one open MDX (up to 47 named tags) or NDX (one index) file of a
// table, with its B+-trees of fixed-size pages; TIndexPage and its two
// layouts TMdxPage and TNdxPage: one page of one tree level held in memory.
//
// Promises: every byte of both formats as this engine writes them; tags are
// created and removed only in exclusive openings; keys are added, removed and
// replaced so that every leaf stays in key order and every inner key equals
// the last key of the subtree it points to; a distinct tag refuses a
// duplicate with the key-violation message and changes nothing; a failing
// multi-tag operation undoes the tags it already changed. In a shared file
// every change runs under the file's change lock (one for all the tags a
// record changes), starts from a fresh copy of the tag header, and leaves
// every changed page on disk before the lock is released; an addition reads
// the tree from a fresh root unless the tag header and file length show that
// no page was split since this opening's last change and the leaf, read
// afresh, proves the place. An exclusive opening keeps the inner pages of its
// trees in memory and writes changed ones at FlushIndex (and when it closes
// or leaves exclusive access). Malformed files (page numbers outside the
// file, a page reachable from itself, impossible counts or lengths) give
// EDbfError, never a crash or an endless loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf_common.h"
#include "dbf/paged_file.h"
#include "dbf/record_keys.h"
#include "index/page_cache.h"
#include "index/tree_hints.h"
#include "lang/lang_drivers.h"

namespace tav {

class TDbfDataFile;
class TIndexFile;
struct TIndexTag;

enum TIndexOption {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixNonMaintained = 32
};
using TIndexOptions = unsigned;

inline constexpr const char* STRING_INVALID_INDEX_TYPE =
    "Invalid index type: can only be string or float.";
inline constexpr const char* STRING_TOO_MANY_INDEXES =
    "Can not create index: too many indexes in file.";
// Julian day number of day 0 of the date-time scale (1899-12-30): date keys
// are stored as Julian day numbers, as dBase does.
inline constexpr double kJulianDayOfDateTimeZero = 2415019;
inline constexpr const char* STRING_KEY_VIOLATION =
    "Key violation. (Key already present in file).\r\nIndex: %s\r\nRecord=%d Key='%s'.";
// Messages of this engine's own checks.
inline constexpr const char* STRING_INDEX_DAMAGED = "Index file \"%s\" is damaged: %s.";
inline constexpr const char* STRING_INDEX_OUT_OF_STEP =
    "Index %s is out of step with the table: record %d has no entry with its key. Rebuild the "
    "index.";
// The engine error of a damaged index file (STRING_INDEX_DAMAGED), kept apart
// so that callers can point at a rebuild.
class EIndexDamaged : public EDbfError {
 public:
  using EDbfError::EDbfError;
};

inline constexpr const char* STRING_KEY_EXPRESSION_TOO_LONG =
    "Key expression too long: %d characters (an index holds at most %d).";
inline constexpr const char* STRING_INDEX_NOT_FOUND = "Index \"%s\" not found.";
inline constexpr const char* STRING_INDEX_EXISTS = "Index \"%s\" already exists.";

// What the index file needs of a key expression: its kind, its length, and
// its value on a record image. Single-field expressions are read straight
// from the record; anything else goes through the table's expression engine.
class TIndexKeyExpr {
 public:
  enum Kind { kCharacter, kNumeric, kDate, kOther };
  struct Value {
    const uint8_t* Text = nullptr;  // kCharacter: ResultLength bytes
    bool IsInteger = false;         // kNumeric; kDate: Real is the date-time
    int64_t Integer = 0;
    double Real = 0;
  };
  virtual ~TIndexKeyExpr() = default;
  virtual Kind ResultKind() const = 0;
  virtual int32_t ResultLength() const = 0;
  virtual Value Evaluate(const uint8_t* record) = 0;
};
// Compiles a key expression's text against the index's table; raises the
// expression engine's errors. The table layer gives it (its bound parser).
using TKeyExprFactory = std::function<std::unique_ptr<TIndexKeyExpr>(const std::string& text)>;

// One page of one tree level, with its neighbours in the chain of the tag.
class TIndexPage {
 public:
  TIndexPage(TIndexFile& file, TIndexTag& tag);
  virtual ~TIndexPage();
  TIndexPage(const TIndexPage&) = delete;
  TIndexPage& operator=(const TIndexPage&) = delete;

  // Layout accessors. Both layouts keep the entry count in the first four
  // bytes; where an entry lies and how its pointers are held differ.
  virtual uint8_t* EntryAddress(int32_t i) = 0;
  virtual uint8_t* KeyBytesAt(int32_t i) = 0;
  virtual bool IsInnerPage() = 0;
  virtual void StorePointersAt(int32_t i, int32_t recNo, int32_t child) = 0;
  virtual int32_t LowerPageAt(int32_t i) = 0;
  virtual int32_t RecordNoAt(int32_t i) = 0;
  int32_t EntryCount() const { return static_cast<int32_t>(getLE32(Buffer.data())); }
  void SetEntryCount(int32_t n);
  void BumpEntryCount(int32_t delta) { SetEntryCount(EntryCount() + delta); }
  // The current entry's key (a marker outside the range), child and record.
  uint8_t* EntryKeyBytes();
  int32_t EntryLowerPage() { return LowerPageAt(EntryNo); }
  int32_t EntryRecordNo() { return RecordNoAt(EntryNo); }
  void StorePointers(int32_t recNo, int32_t child) { StorePointersAt(EntryNo, recNo, child); }

  int32_t PageNo = -1;
  std::vector<uint8_t> Buffer;
  bool Modified = false;
  bool FromHint = false;  // loaded from a shared opening's held inner pages
  int32_t EntryNo = 0;
  int32_t LowIndex = 0;
  int32_t HighIndex = -1;
  int64_t Weight = 1;
  // Range bounds of an index cursor: page number and entry index, -1 = none.
  int32_t LowBoundPage = -1, LowBoundIndex = 0;
  int32_t HighBoundPage = -1, HighBoundIndex = 0;

  TIndexPage* Upper = nullptr;
  std::unique_ptr<TIndexPage> Lower;

  bool IsLeaf() const { return Lower == nullptr; }
  int32_t Depth() const;  // 0 at the root

  // Loads page `page` (an empty page beyond the end of the file); writes the
  // previous one first if modified. Adjusts the chain below to the page's
  // kind and, at the leaf, positions at LowIndex.
  void LoadPage(int32_t page);
  // Sets the current entry (before-first / after-last markers outside the
  // range); at an inner level the lower object loads the child.
  void SetEntry(int32_t i);
  // Binary search; see TIndexFile::DescendToKey for the modes.
  int SearchInPage(const uint8_t* key, int32_t mode, bool& ranOffEnd);
  void InsertAtCurrent(int32_t recNo, const uint8_t* key, int32_t child);
  void WriteEntryAt(int32_t recNo, const uint8_t* key, int32_t child);
  void RemoveAtCurrent();
  // key (this page's new last key) becomes the key of the upper entries
  // that end with this page, up to the first that does not end its page.
  void PassLastKeyUp(const uint8_t* key);
  void WritePage();
  void WriteChain();  // this page and every page below
  void UpdateRange();

 protected:
  TIndexFile& file_;
  TIndexTag& tag_;
};

class TMdxPage : public TIndexPage {
 public:
  using TIndexPage::TIndexPage;
  uint8_t* EntryAddress(int32_t i) override;
  uint8_t* KeyBytesAt(int32_t i) override;
  bool IsInnerPage() override;
  void StorePointersAt(int32_t i, int32_t recNo, int32_t child) override;
  int32_t LowerPageAt(int32_t i) override;
  int32_t RecordNoAt(int32_t i) override;
};

class TNdxPage : public TIndexPage {
 public:
  using TIndexPage::TIndexPage;
  uint8_t* EntryAddress(int32_t i) override;
  uint8_t* KeyBytesAt(int32_t i) override;
  bool IsInnerPage() override;
  void StorePointersAt(int32_t i, int32_t recNo, int32_t child) override;
  int32_t LowerPageAt(int32_t i) override;
  int32_t RecordNoAt(int32_t i) override;
};

// One tag: its header, geometry and chain of page objects.
struct TIndexTag {
  std::string Name;                // upper case (MDX tag name; NDX: file name)
  int32_t HeaderBlock = 0;         // MDX: block of the tag-header page
  std::vector<uint8_t> TagHeader;  // MDX: the whole header page
  bool HeaderModified = false;
  char KeyType = 'C';    // "C", "N", or "D" (MDX date keys)
  bool Numeric = false;  // "N": MDX decimal keys, NDX doubles
  bool DateKey = false;  // "D": a double of the Julian day number, 8 bytes
  bool Descending = false;
  int UniqueMode = 0;  // 0 none, 1 unique, 2 distinct
  int32_t KeyLen = 0, EntryLen = 0, MaxKeys = 0;
  std::unique_ptr<TIndexPage> Root;
  TIndexPage* Leaf = nullptr;
  std::string Expression;
  std::unique_ptr<TIndexKeyExpr> KeyExpr;
};

// Description of a tag for listings.
struct TIndexTagInfo {
  std::string Name;
  std::string Expression;
  char KeyType = 'C';
  int32_t KeyLen = 0;
  bool Descending = false;
  int UniqueMode = 0;
  TIndexOptions Options = 0;
};

// The tags an MDX file declares (names, expressions, options), read from its
// header and tag headers alone, so that a file whose trees are damaged can
// still be made anew. Raises EIndexDamaged when even those cannot be read.
std::vector<TIndexTagInfo> ReadMdxTagList(const std::string& path);

class TIndexFile : public TPagedFile, public TRecordKeys {
 public:
  // keyExprs compiles the tags' key expressions against table; an index
  // opened without it can be read and checked, but raises when a key must be
  // computed.
  TIndexFile(std::string fileName, TDbfDataFile& table, TKeyExprFactory keyExprs = {});
  ~TIndexFile() override;

  static bool IsMdxName(const std::string& fileName);
  bool IsMdx() const { return mdx_; }

  // Opens (or creates) the file. An MDX file runs the locale check; when it
  // says the file is to be skipped, the file is closed again and Skipped()
  // is true. TableLangId is the table's driver id (written into new MDX
  // headers and compared at opening).
  void Open(TFileAccessMode mode, bool createIfMissing);
  bool Skipped() const { return skipped_; }
  bool CreatedByOpen() const { return created_; }
  void CloseFile() override;
  void Flush() override { FlushIndex(); }
  // An exclusive opening keeps the inner pages of its trees in memory (see
  // TPageCache) and writes changed ones at FlushIndex; a shared one reads
  // and writes the file every time. Every read and write of a page goes
  // through the held copy when there is one.
  int32_t ReadRecord(int32_t page, void* buffer) override;
  void WriteRecord(int32_t page, const void* buffer) override;
  // Page reads and writes of a tree's inner levels, which an exclusive
  // opening keeps.
  int32_t ReadInnerPage(int32_t page, uint8_t* buffer);
  void WriteInnerPage(int32_t page, const uint8_t* buffer);
  // The switch keeps the tags and their pages in memory.
  void EnterExclusive() override;
  void LeaveExclusive() override;

  // Locale hook: given the MDX header's driver byte, decides. Unset: bytes.
  struct LocaleDecision {
    bool Open = true;
    bool ReadOnly = false;
    uint32_t Locale = DbfLocale_Bin;
  };
  std::function<LocaleDecision(uint8_t mdxLangId)> LocaleCheck;
  uint8_t TableLangId = 0;
  uint32_t Locale = DbfLocale_Bin;

  // Tags.
  int TagCount() const { return static_cast<int>(tags_.size()); }
  const std::string& TagName(int i) const { return tags_[static_cast<size_t>(i)]->Name; }
  int FindTag(const std::string& name) const;  // -1 when absent
  TIndexTagInfo TagInfo(int i) const;
  void CreateTag(const std::string& name, const std::string& expression, TIndexOptions options);
  void RemoveTag(const std::string& name);
  void SelectTag(int i);
  void SelectTag(const std::string& name);  // empty: the single index
  int SelectedTag() const { return selected_; }
  // The tag name in MDX, the file name in NDX.
  std::string IndexName() const;
  TIndexTag& Tag() { return *tags_[static_cast<size_t>(selected_)]; }

  // Maintenance of the selected tag or of every tag (see SingleTag).
  bool SingleTag = false;
  bool Maintained = true;
  // Pages read into page objects, and additions that went by the pages a
  // shared opening saw last (for measurements).
  int64_t PageReads = 0;
  int64_t HintedAdds = 0;
  void AddKeys(int32_t recNo, const uint8_t* record) override;
  void RemoveKeys(int32_t recNo, const uint8_t* record);
  // Takes back the keys of an append that failed part-way: removes the
  // record's entry from every tag that has one, ignoring the others.
  void UndoAddKeys(int32_t recNo, const uint8_t* record) override;
  // Takes back an edit that failed part-way: in every tag the record's entry
  // becomes the one of oldRecord, whatever newRecord's change reached.
  void UndoReplaceKeys(int32_t recNo, const uint8_t* newRecord, const uint8_t* oldRecord) override;
  void ReplaceKeys(int32_t recNo, const uint8_t* oldRecord, const uint8_t* newRecord) override;
  void RemoveDeletedKeys(int32_t recNo, const uint8_t* record) override;
  // Rebuilds the selected tag from every record of the table.
  void RebuildTag();
  void ResetTag();
  void FlushIndex();

  // Keys.
  void KeyFromRecord(const uint8_t* record, uint8_t* key);
  void EncodeNumericKey(const TIndexKeyExpr::Value& v, uint8_t* key) const;
  // The key of a date (a date-time value; 0 = no date) in the selected tag:
  // the Julian day as an 8-byte double in a "D" tag, as a number otherwise.
  void EncodeDateKey(double date, uint8_t* key) const;
  // Whether the selected tag's keys are dates: an MDX "D" tag, or a numeric
  // NDX index over a date expression.
  bool TagKeysAreDates();
  int CompareKeyBytes(const uint8_t* a, const uint8_t* b) const;
  std::string KeyText(const uint8_t* key) const;
  // A new page at the end of the file; forTree counts it in the selected
  // tag's header (MDX).
  int32_t NewPageBlock(bool forTree = true);

  // Search of the selected tag with the key in CurrentKey: mode -3 adds after
  // equal keys, -2 finds the first equal key, r > 0 the entry of record r.
  // Returns the comparison of the key with the leaf's final entry. In a
  // shared file it starts from a fresh tag header (headerIsFresh: the caller
  // has just read it under the change lock) and root.
  int DescendToKey(bool adding, int32_t mode, bool headerIsFresh = false);
  std::vector<uint8_t> CurrentKey;
  int32_t CurrentRecNo = 0;
  // A fresh copy of the tag header and root in a shared file.
  void RefreshTag();
  // Whether page object p holds its page exactly as it now stands on disk
  // (one read of the page, no change to p): another opening that changed
  // anything in the page has changed these bytes.
  bool PageUnchanged(const TIndexPage& p);

  // Consistency check of the selected tag against the data file; returns
  // the problems found (empty when the tag is sound).
  std::vector<std::string> CheckTag();
  // Raises the damaged-index error when a complete walk of the selected tag
  // met `entries` entries, a number a maintained tag over `records` records
  // (`deleted` of them marked deleted) cannot hold.
  void CheckEntryCount(int32_t entries, int32_t records, int32_t deleted);

  // Raises EDbfError naming this file and what is wrong.
  [[noreturn]] void Damaged(const std::string& what) const;
  void CheckPageNumber(int32_t page);
  // Shared files: every change of a tree runs under the file's change lock
  // (its first page), which readers of a tag header wait for; LockTag and
  // UnlockTag bracket the change of one tag, whose pages are on disk before
  // the lock is let go. Nested calls take the lock once.
  void LockTag();
  void UnlockTag();
  TDbfDataFile& Table() { return table_; }
  int32_t PageHeaderLen() const { return mdx_ ? 8 : 4; }

 private:
  friend class TIndexPage;
  void createStructure();
  void readIndexStructure();
  std::unique_ptr<TIndexTag> loadTag(int32_t headerBlock, const std::string& name);
  void applyGeometry(TIndexTag& t);
  void writeTagHeader(TIndexTag& t);
  std::unique_ptr<TIndexPage> makePage(TIndexTag& t);
  void compileKey(TIndexTag& t);
  void releaseChains();
  uint8_t* tagHeaderBytes(TIndexTag& t);
  void splitFullPage(TIndexPage& p);
  void growRootLevel(TIndexTag& t);
  bool addKey(int32_t recNo, const uint8_t* record);
  // A shared opening's addition through the pages it last saw (TTreeHints):
  // true, with DescendToKey's result in c, when the leaf reached, read
  // afresh, is the leaf a fresh descent would reach and takes the key
  // without a split; false when the caller must descend afresh (the tag
  // header has then been read under the lock).
  bool descendByHints(int32_t mode, int& c);
  // The tag header as now on disk, read under the change lock, and the start of
  // the change in the hints; ended (or forgotten) by UnlockTag.
  bool beginChange(TIndexTag& t);
  void endChange();
  void loadRoot(TIndexTag& t);
  int32_t readTreePage(int32_t page, uint8_t* buffer, bool& hinted);
  void seenTreePage(int32_t page, const uint8_t* bytes, bool inner);
  std::unique_ptr<TIndexKeyExpr> keyExpr(const std::string& text) const;
  bool removeKey(int32_t recNo, const uint8_t* record, bool raiseWhenMissing);
  bool tagActsOn(int32_t recNo, const uint8_t* record) const;
  template <typename Op, typename Undo>
  void forEachTag(Op op, Undo undo);

  TDbfDataFile& table_;
  TKeyExprFactory keyExprs_;
  bool mdx_;
  bool skipped_ = false;
  bool created_ = false;
  std::vector<std::unique_ptr<TIndexTag>> tags_;
  int selected_ = -1;
  int tagLockDepth_ = 0;
  bool switching_ = false;
  int changeLockDepth_ = 0;
  int64_t lengthUnderLock_ = -1;  // the file length while the change lock is held
  void lockChanges();
  void unlockChanges();
  std::vector<uint8_t> pageCheck_;  // PageUnchanged's copy of the disk page
  // The exclusive opening's pages; made when first needed.
  TPageCache* pageCache();
  std::unique_ptr<TPageCache> cache_;
  // The shared opening's view of its inner pages; made when first needed.
  TTreeHints* hints();
  std::unique_ptr<TTreeHints> hints_;
  bool hinting_ = false;            // the current descent reads held inner pages
  TIndexTag* changeTag_ = nullptr;  // the tag whose change has begun
  bool grewFile_ = false;           // the current change took new pages
};

}  // namespace tav
