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
// Seams for units that plug in later: CreateFilterParser (the expression
// engine's TDbfParser), Translate (the language drivers' code-page
// translation; until then text passes unchanged), the index definitions (kept
// but not yet attached) and memo fields (read as having no value).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbf/Dbf_Common.h"
#include "dbf/Dbf_Cursor.h"
#include "dbf/Dbf_DbfFile.h"
#include "platform/db/db_dataset.h"

namespace tav {

enum TDbfOpenMode { omNormal, omAutoCreate, omTemporary };
enum TDbfStorage { stoMemory, stoAuto, stoFile };
enum TTextTranslation { ttReadOnly, ttNone, ttOem, ttCodePage };
enum TDbfLanguageAction { laOpenReadOnly, laUseOem, laUseAnsi };

enum TIndexOption {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixNonMaintained = 32
};
using TIndexOptions = unsigned;

struct TDbfIndexDef {
  std::string IndexFile;
  std::string SortField;
  TIndexOptions Options = 0;
};

class TDbf;
using TTranslateEvent =
    std::function<int(TDbf& dbf, const std::string& src, std::string& dest, bool toOem)>;
using TLanguageWarningEvent = std::function<void(TDbf& dbf, TDbfLanguageAction& action)>;

// What the table cursor needs of a parsed filter expression.
class TDbfFilterParser {
 public:
  virtual ~TDbfFilterParser() = default;
  // Raises the parser's error when the text does not parse.
  virtual void ParseExpression(const std::string& text) = 0;
  // The expression's value on a record image; a record passes when the first
  // byte of the result is not 0.
  virtual bool Accepts(const uint8_t* record) = 0;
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
  void SetVersion(const std::string&) {}

  bool ShowDeleted() const { return showDeleted_; }
  void SetShowDeleted(bool show);
  const std::string& IndexName() const { return indexName_; }
  void SetIndexName(const std::string& name);

  TTranslateEvent OnTranslate;
  TLanguageWarningEvent OnLanguageWarning;
  TDbfIndexMissingEvent OnIndexMissing;

  // --- state ---
  TDbfFile* DbfFile() const { return dbfFile_.get(); }
  TVirtualCursor* Cursor() const { return cursor_.get(); }
  int32_t LockedRecord() const { return lockedRecord_; }
  TTextTranslation TextTranslation() const { return translation_; }

  // --- operations ---
  void SetFilter(const std::string& text) override;
  int RecNo() override;
  void SetRecNo(int n) override;
  // Rows a scan would show (deleted and filtered records left out); the
  // window and the current row are not touched.
  int VisibleRecordCount();
  void Pack();
  // Creates the data file from FieldDefs (or the persistent fields); closed
  // tables only.
  void CreateTable();
  // Text between the table's code page and the program's; returns the length.
  virtual int Translate(const std::string& src, std::string& dest, bool toTable);
  bool CanModify() const override;
  bool BookmarkValid(const TBookmark& bookmark) override { return bookmark.size() == 4; }
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) const override;

 protected:
  // The filter parser for this table (nullptr: no expression engine, the
  // filter text counts as not parsable).
  virtual std::unique_ptr<TDbfFilterParser> CreateFilterParser(TDbfFile& file);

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
  void InternalCancel() override;
  void InternalDelete(uint8_t* buffer) override;
  void InternalSetToRecord(const uint8_t* buffer) override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  TBookmarkFlag GetBookmarkFlag(const uint8_t* buffer) const override;
  void SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) override;
  TBookmark GetBookmarkData(const uint8_t* buffer) const override;
  bool GetFieldData(const TField& field, void* dst, const uint8_t* buffer) const override;
  void SetFieldData(const TField& field, const void* src, uint8_t* buffer) override;
  int GetRecordCount() override;

 private:
  TGetResult fetchRecord(uint8_t* buffer, TGetMode mode);
  void initFieldDefs();
  void releaseTable();
  static int32_t bookmarkOf(const uint8_t* buffer);

  std::string tableName_;
  std::string filePath_;
  std::string resolvedPath_;
  std::string indexName_;
  bool showDeleted_ = false;
  TTextTranslation translation_ = ttNone;
  int32_t lockedRecord_ = -1;
  std::unique_ptr<TDbfFile> dbfFile_;
  std::unique_ptr<TVirtualCursor> cursor_;
  std::unique_ptr<TDbfFilterParser> filterParser_;
};

}  // namespace tav
