// TDbfDataFile: a table's data file (dBase III, IV, 7 and the FoxPro layouts)
// on top of TPagedFile, without its index files; TDbfGlobals: the
// process-wide defaults of the engine.
//
// Promises: opening validates the header and reads the field list (refusing
// what it cannot read with the engine's messages, never reading outside the
// file); records are handled in place as record images (deletion flag first);
// field values are decoded and encoded by the field's letter and dataset type;
// appends, edits and deletes follow the shared-access lock protocol (page 0 is
// the header lock, page n the lock of record n); every header write is
// followed by the end-of-file marker; PackFile keeps only live records and
// leaves the previous files as .obf/.obt. The index files that follow the
// records are the business of a class above (TDbfFile): this one calls them
// through TRecordKeys for every record it writes, all or none.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbf/dbf_common.h"
#include "dbf/field_defs.h"
#include "dbf/paged_file.h"
#include "dbf/record_keys.h"
#include "lang/lang_drivers.h"

namespace tav {

class TDbtFile;

// One object per process: the defaults new openings and new tables take. The
// language part comes from the operating system (LanguageDefaults).
class TDbfGlobals : public TLanguageDefaults {
 public:
  static TDbfGlobals& Instance();

  // This machine's name (at most 260 characters), stamped into lock fields.
  const std::string& ComputerName() const { return computerName_; }

  void SetLanguageDefaults(TLanguageDefaults defaults) {
    static_cast<TLanguageDefaults&>(*this) = std::move(defaults);
  }

 private:
  TDbfGlobals();
  std::string computerName_;
};

// Chooses the process's ANSI and OEM code pages (0 keeps one) and refreshes
// the process-wide defaults to match. For start-up, before tables are opened.
void SetSystemCodePages(int ansi, int oem);

// How CreateTableFile makes a new table beside its field list.
struct TCreateTableOptions {
  TDbfLevel Level = lvDBase4;
  bool UseFloatFields = true;
  // The language driver: from this code page and locale when either is
  // given (the globals' defaults for the other), else the globals' driver.
  int CodePage = 0;
  std::optional<uint32_t> Locale;
  // An existing table (with its memo file) is replaced; else it is an error.
  bool Replace = false;
};

// Creates the table `path` with `fields` as a whole or not at all: the data
// and memo files are built under a temporary name beside it and moved into
// place when complete, so a failure leaves no new file and an existing table
// as it was.
void CreateTableFile(const std::string& path, TDbfFieldDefs& fields,
                     const TCreateTableOptions& options);

class TDbfDataFile : public TPagedFile {
 public:
  explicit TDbfDataFile(std::string fileName);
  ~TDbfDataFile() override;

  // Set by the owner before OpenTable (Level only for creation).
  bool UseFloatFields = true;
  TDateTimeHandling DateTimeHandling = dtBDETimeStamp;
  // A file shorter than its counted records by more than one torn append is
  // refused with STRING_TABLE_CUT_SHORT; with ReadCutTable a read-only
  // opening reads the records there and tells how many are missing.
  bool ReadCutTable = false;
  int64_t MissingRecords = 0;
  // Language driver for WriteStructure; the globals' when unset.
  std::optional<uint8_t> CreateLanguageId;
  std::optional<std::string> CreateLanguageName;

  void OpenTable();
  void CloseTable();
  // Gives a freshly created, empty file its header and field list. The names
  // in fields are upper-cased in place.
  void WriteStructure(TDbfFieldDefs& fields, const std::string& memoExt = ".dbt",
                      int32_t memoBlockSize = 512);

  void ReadFieldList();
  bool HasBlobFields() const;
  // Code page named by the header, else by a ".cpg" file beside the table
  // (read at opening); 0 = none.
  int TableCodePage() const;
  // Language-driver id byte (levels 3, 4) and name (level 7) as stored.
  uint8_t LanguageId() const;
  std::string LanguageName() const;
  // The field with this name (compared in upper case), or nullptr.
  TDbfFieldDef* FindFieldDef(const std::string& name);
  int FieldIndex(const std::string& name) const { return FieldList.IndexOf(name); }

  // Decodes field `field` (0-based) of `record`. Returns whether it has a
  // value; with dst == nullptr only answers that. dst points to:
  //   ftString, ftFixedChar, ftWideString -> std::string
  //   ftSmallint -> int16_t; ftInteger, ftAutoInc -> int32_t; ftLargeint -> int64_t
  //   ftBoolean -> bool; ftFloat, ftCurrency -> double
  //   ftDate, ftDateTime -> TDateTime
  //   ftMemo, ftBlob, ftGraphic -> int32_t (the block number; -1 when not a number)
  bool ReadFieldValue(int field, TFieldType type, void* dst, const uint8_t* record) const;
  // Encodes into `record`; value == nullptr writes the "no value" form. The
  // value types are those of ReadFieldValue.
  void WriteFieldValue(int field, TFieldType type, uint8_t* record, const void* value) const;

  // Stores data as a new memo of the memo file and its block number in memo
  // field `field` of record (right-aligned in blanks; FoxPro: 4 bytes); empty
  // data leaves the field blank and the memo file as it was. The memo the
  // field named before stays, for a record that may still be cancelled.
  void StoreMemoField(int field, const std::string& data, uint8_t* record);

  void InitRecord(uint8_t* record) const;
  // Appends under the lock protocol; returns the new record's number (0 when
  // the append was dropped).
  int32_t AppendRecord(uint8_t* record);
  // Called by AppendRecord under the table lock, before the record's keys
  // and bytes are written, with the number of records the file holds then:
  // the record may still be changed (an id no other opening can take).
  std::function<void(int32_t records)> BeforeAppendWrite;
  // Called by PackFile with the packed table, whole and still open, before
  // it takes the table's place: a failure here fails the pack, which then
  // changes nothing (the tool builds the packed table's index here).
  std::function<void(TDbfDataFile& packed)> BeforePackSwap;
  // Off: a writable opening leaves a torn tail and a stale header count as
  // they are (a pack keeps the file as it was as its backup).
  bool RepairOnOpen = true;
  // Locks record n (EDbfError "Record locked." when another opening holds it)
  // and reads it into record; PriorImage keeps the copy.
  void LockRecord(int32_t n, uint8_t* record);
  void UpdateRecord(int32_t n, uint8_t* record);
  void MarkRecordDeleted(int32_t n, uint8_t* record);
  void UnlockRecord(int32_t n) { UnlockSlot(n); }

  void PackFile();

  // The index files that follow the records, in opening order (none here;
  // the class above that opens them gives them).
  virtual size_t KeyFileCount() const { return 0; }
  virtual TRecordKeys& KeyFile(size_t i);

  void SetRecordSize(int32_t n) override;
  void WriteHeader() override;
  // The memo file follows the data file's exclusive switch.
  void EnterExclusive() override;
  void LeaveExclusive() override;

  // State.
  TDbfFieldDefs FieldList;
  TDbfLevel Level = lvDBase4;
  std::vector<uint8_t> PriorImage;
  // The memo file (X.dbt) of a dBase table with memo fields; none when the
  // table has none, is a FoxPro table (.fpt memos) or its .dbt is missing.
  std::unique_ptr<TDbtFile> MemoFile;
  int32_t LockFieldOffset = 0;
  int32_t LockFieldSize = 0;
  int32_t LockUserLength = 0;
  // Set by OpenIndexes to give the opening up (the table is closed again).
  bool AbortOpen = false;
  bool HasLockField = false;
  bool HasAutoInc = false;
  bool Opened = false;
  // The table has memo fields but its .dbt file is missing.
  bool MemoMissing = false;
  // Code page named by X.cpg at the last opening (0 = none or no file).
  int CpgCodePage = 0;

  // Size of one field descriptor and of the fixed header for the level.
  int32_t DescriptorSize() const;
  int32_t FixedHeaderSize() const;

 protected:
  int32_t HeaderWriteLength() const override { return FixedHeaderSize(); }
  // Called by OpenTable once the header, field list and memo file are read,
  // before a torn tail is cut: opens the index files (may set AbortOpen).
  virtual void OpenIndexes() {}
  // Called when the table closes or its opening fails, before the memo file
  // closes: closes the index files, last opened first.
  virtual void CloseIndexes() {}

 private:
  // At a writable opening: cuts a torn last record and sets the header count
  // from the file length.
  void repairLength();
  int readCpgCodePage() const;

  // The table (header) lock, re-entrant within this opening; an append run
  // holds it from its start to its end.
  friend class TDbfAppendRun;
  class TableLock {
   public:
    TableLock(TDbfDataFile& file, bool take);
    ~TableLock();
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

   private:
    TDbfDataFile& file_;
    bool taken_;
  };
  void lockHeader();
  void unlockHeader();
  int headerLockDepth_ = 0;

  // The header write of a data file: today's date, the header, and the end
  // marker at the start of slot markerSlot.
  void writeHeaderAndMarker(int32_t markerSlot);
  // Whether the file ends with the end marker right after `records` records.
  bool endsWithMarkerAfter(int64_t records);
  // The header with today's date, under the header lock.
  void writeStampedHeader();
  // The end marker 0x1A at the start of slot `slot`.
  void writeEndMarker(int32_t slot);
  // An append writes its record over the end marker; the marker is put back
  // at the next header write, at the latest when the table is closed.
  bool markerOverwritten_ = false;
  void restoreEndMarker();
  void applyAutoInc(uint8_t* record);
  // Whether slot n holds no record yet (its deletion flag is neither blank
  // nor "*").
  bool slotIsHole(int32_t n);
  void stampLockField(uint8_t* record) const;
  void readFieldProperties(int64_t position);
  // Refuses ("Invalid DBF file.") a field list whose layout the records
  // cannot be trusted to follow: no terminator inside the header, record
  // data between it and the header length, or a record length other than
  // the flag and the stored field lengths (recordEnd). `early`: the
  // terminator came before the header's room for descriptors was used up.
  void checkLayout(bool terminated, int64_t terminator, int32_t recordEnd, bool early);
  void checkRecordCount();
  void writeAutoIncCounter(const TDbfFieldDef& def, int32_t value);
  int32_t readAutoIncCounter(const TDbfFieldDef& def);
};

}  // namespace tav
