// TDbf: the table cursor. Presents the records of one DBF table as rows of the
// cursor layer: finds and opens the data file, skips records marked deleted
// (unless ShowDeleted) and records the filter rejects, writes edits under the
// record locks of the data file, and offers the table operations Locate,
// RecordCount, VisibleRecordCount and Pack.
//
// Row buffers hold the bookmark (the record number, 4 bytes), the bookmark
// flag and the record image. A bookmark stays valid while its record is in the
// file, that is until the table is packed; bookmarks order by record number.
//
// The filter is a TDbfParser over the data file: a record is a row when the
// first byte of the filter's value is not 0. Text fields and text memos are
// translated between the table's code page and the program's by the mode
// chosen at opening (a table whose code page is not available opens
// read-only unless OnLanguageWarning decides otherwise). Memo fields are read
// and written through TDbfBlobStream.
//
// Indexes: at opening, the declared tags of the production index give way to
// the tags the index file actually holds (a declared tag the file lacks is
// dropped, not created); declared separate index files are opened. IndexName
// orders the rows by one of them (empty: physical order); switching keeps the
// current row. Locate on exactly the key expression of the active index
// searches the index. With MasterSource and MasterFields, the rows are those
// whose key equals the master row's MasterFields value. CreateTable creates
// the declared tags and raises when one cannot be made. A post whose key a
// distinct tag already holds raises the key-violation error, writes nothing
// and leaves the row being edited or inserted.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbf/dbf_common.h"
#include "dbf/record_cursor.h"
#include "index/index_file.h"
#include "lang/lang_drivers.h"
#include "platform/db/db_dataset.h"
#include "platform/db/db_link.h"
#include "table/dbf_file.h"
#include "table/table_parser.h"

namespace tav {

enum TDbfOpenMode { omNormal, omAutoCreate, omTemporary };
enum TDbfStorage { stoMemory, stoAuto, stoFile };

struct TDbfIndexDef {
  std::string IndexFile;
  std::string SortField;
  TIndexOptions Options = 0;
};

class TDbf;
class TIndexCursor;

// Follows the master cursor of a master-detail range: every move of the
// master's current row sets the detail's range anew.
class TDbfMasterLink : public TDataLink {
 public:
  explicit TDbfMasterLink(TDbf& detail) : detail_(detail) {}

 protected:
  void SourceActiveChanged() override;
  void RowsChanged() override;
  void CursorMoved(int distance) override;

 private:
  TDbf& detail_;
};

// A memo field's content. A stream for reading loads the memo whose block
// number the field holds (translated from the table for text memos). A stream
// for writing collects the new content; Release stores it as a new memo
// (translated to the table for text memos) and writes the block number into
// the record image, or blanks the field for an empty content. A write stream
// that is never released stores nothing.
class TDbfBlobStream {
 public:
  // Reading the field of image.
  TDbfBlobStream(TDbf& dbf, const TField& field, const uint8_t* image);
  // Writing the field of image.
  TDbfBlobStream(TDbf& dbf, const TField& field, uint8_t* image, std::string content);
  TDbfBlobStream(const TDbfBlobStream&) = delete;
  TDbfBlobStream& operator=(const TDbfBlobStream&) = delete;

  // False when the field names no memo (or the memo file is missing).
  bool HasValue() const { return hasValue_; }
  std::string& Data() { return data_; }
  void Release();

 private:
  bool isText() const;
  TDbf& dbf_;
  const TField& field_;
  uint8_t* writeImage_ = nullptr;
  std::string data_;
  bool hasValue_ = false;
};

class TDbf : public TDataSet {
 public:
  TDbf();
  ~TDbf() override;

  // --- where the table is ---
  const std::string& TableName() const { return tableName_; }
  // A text with a directory part also sets FilePath (closed tables only).
  void SetTableName(const std::string& name);
  const std::string& FilePath() const { return filePath_; }
  void SetFilePath(const std::string& path);
  // FilePath completed to a full directory, ending in a delimiter.
  const std::string& ResolvedPath() const { return resolvedPath_; }
  std::string DataFileName() const { return resolvedPath_ + tableName_; }

  // --- opening ---
  bool Exclusive = false;
  bool ReadOnly = false;
  TDbfOpenMode OpenMode = omNormal;
  bool UseFloatFields = true;
  TDateTimeHandling DateTimeHandling = dtBDETimeStamp;
  TDbfStorage Storage = stoFile;
  std::vector<TDbfIndexDef> Indexes;
  // Level of tables made by CreateTable (3, 4 or 7); set by every opening.
  int LevelNumber = 4;
  std::string Version() const { return formatMessage("%d.%02d", 6, 20); }

  bool ShowDeleted() const { return showDeleted_; }
  void SetShowDeleted(bool show);
  const std::string& IndexName() const { return indexName_; }
  void SetIndexName(const std::string& name);

  // Master-detail range over the active index: the key is the value of the
  // MasterFields expression on the master's current row (the master must be
  // a TDbf).
  TDataSource* MasterSource() const { return masterLink_.DataSource(); }
  void SetMasterSource(TDataSource* source);
  const std::string& MasterFields() const { return masterFields_; }
  void SetMasterFields(const std::string& fields);

  TTranslateEvent OnTranslate;
  TLanguageWarningEvent OnLanguageWarning;
  TDbfIndexMissingEvent OnIndexMissing;
  TDbfLocaleErrorEvent OnLocaleError;
  // A posted insert is being appended: runs under the table's header lock
  // with the number of records the file holds, before the record is
  // written, while the new row's fields can still be set (no other opening
  // appends meanwhile).
  std::function<void(TDbf&, int records)> OnAppendLocked;
  // A read-only cursor opens without a damaged production index (the data
  // file's IndexDamage tells why).
  bool SkipDamagedIndex = false;
  // A read-only cursor reads the records of a table cut short (the data
  // file's MissingRecords tells how many are missing).
  bool ReadCutTable = false;
  // Off: a writable opening leaves a torn tail and a stale header count as
  // they are, so that a pack keeps the file as it was as its backup.
  bool RepairOnOpen = true;

  // --- state ---
  TDbfFile* DbfFile() const { return dbfFile_.get(); }
  TVirtualCursor* Cursor() const { return cursor_.get(); }
  int32_t LockedRecord() const { return lockedRecord_; }
  TTextTranslation TextTranslation() const { return translator_.Mode; }
  // The stored bytes of the current row (deletion flag first); nullptr when
  // there is no current row.
  const uint8_t* CurrentRecordImage() const;
  // The parsed filter, or nullptr when there is none.
  TDbfParser* FilterParser() const { return filterParser_.get(); }

  // --- operations ---
  void SetFilter(const std::string& text) override;
  int RecNo() override;
  void SetRecNo(int n) override;
  // Rows a scan would show (deleted and filtered records left out); the
  // window and the current row are not touched.
  int VisibleRecordCount();
  // Whether one row is visible: the walk stops at the first.
  bool HasVisibleRecord();
  void Pack();
  // Creates the data file from FieldDefs (or the persistent fields); closed
  // tables only.
  void CreateTable();
  // Text between the table's code page and the program's (ToOem: toward the
  // table) by this cursor's mode, or by OnTranslate when assigned. Src is
  // zero-terminated; Dest holds at least strlen(Src) + 1 bytes and may be Src.
  // Returns the length of the result.
  int Translate(const char* Src, char* Dest, bool ToOem);
  using TDataSet::Locate;
  bool Locate(const std::string& keyFields, const std::vector<TVariant>& values,
              TLocateOptions options) override;
  bool CanModify() const override;
  bool BookmarkValid(const TBookmark& bookmark) override { return bookmark.size() == 4; }
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) const override;

 protected:
  // A new parser for the filter of this table (TDbf parses the text with it).
  virtual std::unique_ptr<TDbfParser> CreateFilterParser(TDbfFile& file);

  size_t RecordBufferSize() const override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return cursor_ != nullptr; }
  void InternalFirst() override;
  void InternalLast() override;
  TGetResult GetRecord(uint8_t* buffer, TGetMode mode) override;
  void InternalInitRecord(uint8_t* buffer) override;
  void InternalEdit(uint8_t* buffer) override;
  void InternalPost(uint8_t* buffer) override;
  TBookmark InsertedBookmark(const uint8_t* buffer) const override {
    return GetBookmarkData(buffer);
  }
  void InternalCancel() override;
  void InternalDelete(uint8_t* buffer) override;
  void InternalRefresh() override;
  void InternalSetToRecord(const uint8_t* buffer) override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) const override;
  void SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) override;
  TBookmark GetBookmarkData(const uint8_t* buffer) const override;
  bool BookmarkIs(const uint8_t* buffer, const TBookmark& bookmark) const override;
  // Physical order (no index selected): rows come by record number.
  bool RowsInBookmarkOrder() const override;
  bool GetFieldData(const TField& field, void* dst, const uint8_t* buffer) const override;
  void SetFieldData(const TField& field, const void* src, uint8_t* buffer) override;
  int GetRecordCount() override;

 private:
  friend class TDbfBlobStream;
  friend class TDbfMasterLink;
  TGetResult fetchRecord(uint8_t* buffer, TGetMode mode);
  int32_t countAfterAppends();
  std::unique_ptr<TDbfParser> parseFilter(const std::string& text);
  // Visible rows counted by walking the file; with firstOnly it stops at one.
  int countVisible(bool firstOnly);
  std::string translated(const std::string& text, bool toTable);
  void initFieldDefs();
  void releaseTable();
  static int32_t bookmarkOf(const uint8_t* buffer);
  // The name an Indexes item or IndexName is known by in the data file.
  std::string indexFileName(const std::string& name) const;
  void alignIndexDefs();
  TIndexCursor* indexCursor() const;
  void applyIndexName();
  bool indexLocate(const std::string& keyFields, const TVariant& value, bool& found);
  bool rowHasValue(const TField& field, const TVariant& value, const uint8_t* buffer) const;
  void applyMasterRange();
  void refreshMasterRange();
  template <class F>
  void withoutRange(F change);
  void masterChanged();

  std::string tableName_;
  std::string filePath_;
  std::string resolvedPath_;
  std::string indexName_;
  bool showDeleted_ = false;
  TTextTranslator translator_;
  int32_t lockedRecord_ = -1;
  std::unique_ptr<TDbfFile> dbfFile_;
  std::unique_ptr<TVirtualCursor> cursor_;
  std::unique_ptr<TDbfParser> filterParser_;
  std::string masterFields_;
  TDbfMasterLink masterLink_{*this};
  // The master's key has no entry: no rows.
  bool emptyRange_ = false;
};

}  // namespace tav
