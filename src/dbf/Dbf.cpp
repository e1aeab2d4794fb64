/*
 * Implements the table cursor over one data file (TDbfFile) and a record cursor (TDbfCursor). The
 * table's location is resolved against the running program's directory when FilePath is set, and
 * InternalOpen builds the data file, the field definitions, an optional filter parser and the
 * cursor in that order, undoing all of it on failure. Every row read goes through fetchRecord,
 * which fills a row buffer laid out as bookmark, flag and record image at fixed offsets. Edits and
 * deletes hold one record lock, numbered in lockedRecord_, from InternalEdit or InternalDelete
 * until post, delete or cancel releases it. InternalClose writes the header unless read-only, then
 * releases the file and cursor.
 */
#include "dbf/Dbf.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "dbf/Dbf_Str.h"
#include "platform/os/os_file.h"

namespace tav {

namespace {

// Row buffer: bookmark (record number), flag, padding, record image.
constexpr size_t kFlagOffset = 4;
// With a record size of 50, a row buffer is 58 bytes: bookmark in bytes 0-3, flag in byte 4, bytes
// 5-7 unused, image from byte 8.
constexpr size_t kImageOffset = 8;

#ifdef _WIN32
// On Windows both slashes count as delimiters, and a backslash is appended when one is missing.
constexpr char kDelimiter = '\\';
bool isDelimiter(char c) { return c == '\\' || c == '/'; }
#else
constexpr char kDelimiter = '/';
bool isDelimiter(char c) { return c == '/'; }
#endif

// An empty directory stays empty instead of becoming a lone delimiter.
std::string withDelimiter(std::string dir) {
  if (!dir.empty() && !isDelimiter(dir.back())) dir += kDelimiter;
  return dir;
}

// The directory of the running program, ending in a delimiter.
std::string programDirectory() {
  // Outside Windows the program path comes from /proc/self/exe; when that cannot be read (ec set)
  // or there is no path, the working directory is used instead.
  std::error_code ec;
  std::filesystem::path exe;
#ifdef _WIN32
  // The C runtime keeps the program's full path from start-up.
  const char* name = _pgmptr;
  if (name && *name) exe = name;
#else
  exe = std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
  std::filesystem::path dir =
      exe.empty() || ec ? std::filesystem::current_path(ec) : exe.parent_path();
  return withDelimiter(dir.string());
}

bool isAbsolutePath(const std::string& p) {
  // A path counts as absolute when it starts with a delimiter or its second character is ':' (e.g.
  // "C:data").
  return (!p.empty() && isDelimiter(p[0])) || (p.size() > 1 && p[1] == ':');
}

// p itself when absolute, else base + p with "." and ".." resolved.
std::string completePath(const std::string& p, const std::string& base) {
  // An absolute path is kept as given apart from the added delimiter; a relative one is joined and
  // normalised: base "/opt/tool/" with "../data" gives "/opt/data/".
  if (isAbsolutePath(p)) return withDelimiter(p);
  std::filesystem::path full = std::filesystem::path(base) / std::filesystem::path(p);
  std::string s = full.lexically_normal().string();
  return withDelimiter(s);
}

}  // namespace

TDbf::TDbf() {
  // The globals are created before any table is used; the empty path resolves to the program's
  // directory.
  TDbfGlobals::Instance();
  SetFilePath("");
}

TDbf::~TDbf() {
  // Close writes the header for writable tables and can therefore throw, which a destructor must
  // not let escape.
  try {
    Close();
  } catch (...) {
    // A failing header write at destruction has no one to report to.
  }
}

// --- where the table is ------------------------------------------------------------

void TDbf::SetTableName(const std::string& name) {
  // cut ends up just after the last delimiter: "data/people.dbf" sets FilePath "data/" and
  // TableName "people.dbf"; a name without a delimiter leaves FilePath unchanged.
  size_t cut = name.size();
  while (cut > 0 && !isDelimiter(name[cut - 1])) --cut;
  if (cut > 0) SetFilePath(name.substr(0, cut));
  tableName_ = name.substr(cut);
}

void TDbf::SetFilePath(const std::string& path) {
  // The header says this is for closed tables only, because the resolved path decides which file
  // InternalOpen opens.
  CheckInactive();
  filePath_ = withDelimiter(path);
  // Relative paths are resolved against the program's directory, not the working directory.
  resolvedPath_ = completePath(filePath_, programDirectory());
}

void TDbf::SetShowDeleted(bool show) {
  // Setting the same value again does not re-read the rows.
  if (show == showDeleted_) return;
  showDeleted_ = show;
  // An open table is refreshed because the set of visible rows changes.
  if (Active()) Refresh();
}

void TDbf::SetIndexName(const std::string& name) {
  indexName_ = name;
  // Only the physical order exists until index files can be attached; the
  // window is re-read as for any change of order.
  if (Active() && State() == dsBrowse) Refresh();
}

// --- opening and closing ------------------------------------------------------------

void TDbf::InternalOpen() {
  // The data file name is taken from the resolved path, so it does not depend on the working
  // directory at open time.
  const std::string path = DataFileName();
  // Auto-create and temporary modes create a missing table from the field definitions before
  // opening it.
  if ((OpenMode == omAutoCreate || OpenMode == omTemporary) && !os::fileExists(path)) CreateTable();
  auto file = std::make_unique<TDbfFile>(path);
  // ReadOnly takes precedence over Exclusive.
  file->SetAccessMode(ReadOnly ? amReadOnly : (Exclusive ? amExclusiveOpen : amSharedOpen));
  file->SetCreateIfMissing(false);
  file->UseFloatFields = UseFloatFields;
  file->DateTimeHandling = DateTimeHandling;
  file->OnIndexMissing = OnIndexMissing;
  file->OpenTable();
  // With dbfFile_ and cursor_ still empty, IsCursorOpen reports the table as not open.
  if (file->AbortOpen) return;  // abandoned without a message
  dbfFile_ = std::move(file);
  try {
    // LevelNumber follows the opened file, so a later CreateTable makes tables of the same level.
    LevelNumber = dbfFile_->Level == lvDBase3 ? 3 : (dbfFile_->Level == lvDBase7 ? 7 : 4);
    initFieldDefs();
    // Tags of the production index are taken from the index file itself, so
    // declared tags go; separate index files (with an extension) stay.
    std::erase_if(Indexes,
                  [](const TDbfIndexDef& d) { return extractFileExt(d.IndexFile).empty(); });
    translation_ = ttNone;
    if (!Filter().empty()) {
      // The default CreateFilterParser gives no parser; then only DoFilterRecord filters rows.
      filterParser_ = CreateFilterParser(*dbfFile_);
      if (filterParser_) {
        try {
          filterParser_->ParseExpression(Filter());
        } catch (const Exception&) {
          // A filter that does not parse is dropped at opening, silently.
          filterParser_.reset();
          TDataSet::SetFilter("");
        }
      }
    }
    // The cursor starts before the first record, so the first gmNext read yields record 1 or the
    // first visible record after it.
    cursor_ = std::make_unique<TDbfCursor>(*dbfFile_);
    cursor_->MoveBeforeFirst();
  } catch (...) {
    // A failure anywhere after the file opened closes it and clears every part, leaving the table
    // as if never opened.
    filterParser_.reset();
    cursor_.reset();
    dbfFile_->CloseTable();
    dbfFile_.reset();
    throw;
  }
}

void TDbf::initFieldDefs() {
  TFieldDefs& defs = FieldDefs();
  defs.Clear();
  TDbfFieldDefs& list = dbfFile_->FieldList;
  for (int i = 0; i < list.Count(); ++i) {
    TDbfFieldDef& f = list[i];
    std::string name = f.FieldName;
    // Repeated names get a numeric suffix: a second NAME becomes NAME2, a third NAME3, skipping
    // any suffix already taken.
    for (int k = 2; defs.IndexOf(name) >= 0; ++k) name = f.FieldName + std::to_string(k);
    // The data file's field list gets the same name, so both lists keep agreeing.
    f.FieldName = name;
    const bool isString = f.FieldType() == ftString;
    // Only string fields carry a size in the cursor's definitions.
    TFieldDef& def = defs.Add(name, f.FieldType(), isString ? f.Size() : 0, false);
    // Auto-increment fields cannot be written, and the lock field (or one named _DBASELOCK) is
    // hidden from the rows.
    def.ReadOnly = f.FieldType() == ftAutoInc;
    def.Hidden = f.IsLockField || upperCaseAscii(name) == "_DBASELOCK";
  }
}

void TDbf::InternalClose() {
  filterParser_.reset();
  // A failed header write is held back so the table is still released before the error is
  // rethrown.
  std::exception_ptr error;
  if (!ReadOnly && dbfFile_) {
    try {
      dbfFile_->WriteHeader();
    } catch (...) {
      error = std::current_exception();
    }
  }
  releaseTable();
  if (error) std::rethrow_exception(error);
}

void TDbf::releaseTable() {
  // Any record lock number is forgotten before the file is closed.
  lockedRecord_ = -1;
  cursor_.reset();
  if (dbfFile_) {
    dbfFile_->CloseTable();
    dbfFile_.reset();
  }
}

void TDbf::CreateTable() {
  CheckInactive();
  // The new file is created exclusively and closed again once its structure is written; the table
  // itself stays closed.
  TDbfFile file(DataFileName());
  file.SetAccessMode(amExclusiveCreate);
  file.SetCreateIfMissing(true);
  file.UseFloatFields = UseFloatFields;
  file.OnIndexMissing = OnIndexMissing;
  // LevelNumber 3 and 7 map to their levels; any other value creates a level 4 table.
  file.Level = LevelNumber == 3 ? lvDBase3 : (LevelNumber == 7 ? lvDBase7 : lvDBase4);
  file.OpenTable();
  TDbfFieldDefs list;
  list.Level = file.Level;
  list.UseFloatFields = UseFloatFields;
  const TFieldDefs& defs = FieldDefs();
  if (defs.Count() > 0) {
    for (int i = 0; i < defs.Count(); ++i) {
      const TFieldDef& d = defs.Items(i);
      // A size below 1 gives size and precision 0, as for field types that have no size.
      list.AddFieldDefByType(d.Name, d.DataType, d.Size < 1 ? 0 : d.Size,
                             d.Size < 1 ? 0 : d.Precision);
    }
  } else {
    // With no FieldDefs, the table is built from the data fields among the persistent fields;
    // calculated and lookup fields are left out.
    for (int i = 0; i < FieldCount(); ++i) {
      const TField& f = Fields(i);
      if (f.FieldKind() == fkData) list.AddFieldDefByType(f.FieldName(), f.DataType(), f.Size());
    }
  }
  file.WriteStructure(list, ".dbt", 512);
  file.CloseTable();
}

std::unique_ptr<TDbfFilterParser> TDbf::CreateFilterParser(TDbfFile&) { return nullptr; }

void TDbf::SetFilter(const std::string& text) {
  // On a closed table only the text is stored; it is parsed when the table opens.
  if (Active() && dbfFile_) {
    if (text.empty()) {
      filterParser_.reset();
    } else if (auto parser = CreateFilterParser(*dbfFile_)) {
      // The new parser replaces the old only after parsing succeeds; a parse error propagates
      // before the filter text is stored.
      parser->ParseExpression(text);  // its error leaves the old filter in place
      filterParser_ = std::move(parser);
    }
  }
  TDataSet::SetFilter(text);
}

// --- rows -----------------------------------------------------------------------------

size_t TDbf::RecordBufferSize() const {
  // A closed table still needs room for the bookmark and flag: 8 bytes.
  return kImageOffset + static_cast<size_t>(dbfFile_ ? dbfFile_->GetRecordSize() : 0);
}

void TDbf::InternalFirst() { cursor_->MoveBeforeFirst(); }

void TDbf::InternalLast() { cursor_->MoveAfterLast(); }

TGetResult TDbf::GetRecord(uint8_t* buffer, TGetMode mode) { return fetchRecord(buffer, mode); }

// The only way records become rows: moves the cursor, reads the record, and
// skips it when deleted (unless ShowDeleted) or rejected by the filter.
TGetResult TDbf::fetchRecord(uint8_t* buffer, TGetMode mode) {
  // An empty table yields EOF at once for every mode.
  if (!dbfFile_ || !cursor_ || dbfFile_->PageCount() < 1) return grEOF;
  uint8_t* image = buffer + kImageOffset;
  const int32_t size = dbfFile_->GetRecordSize();
  for (;;) {
    // gmCurrent does not move the cursor; it re-reads the record the cursor is on.
    if (mode == gmNext && !cursor_->MoveNext()) return grEOF;
    if (mode == gmPrior && !cursor_->MovePrior()) return grBOF;
    const int32_t n = cursor_->RecordNumber();
    // A cursor position outside 1..PageCount, or a short read, is reported as an error, not
    // skipped.
    if (n < 1 || n > dbfFile_->PageCount()) return grError;
    if (dbfFile_->ReadRecord(n, image) < size) return grError;
    // A record whose first byte is '*' is deleted. With records 2 and 3 deleted and the cursor on
    // 1, gmNext reads and skips 2 and 3 and returns 4.
    bool accepted = showDeleted_ || image[0] != '*';
    if (accepted && Filtered()) {
      // The parsed filter is tried first; DoFilterRecord only sees records the parser accepted.
      if (filterParser_) accepted = filterParser_->Accepts(image);
      if (accepted) accepted = DoFilterRecord(buffer);
    }
    if (accepted) {
      // The bookmark and the current flag are written only for an accepted record.
      const int32_t bookmark = cursor_->Bookmark();
      std::memcpy(buffer, &bookmark, sizeof bookmark);
      buffer[kFlagOffset] = static_cast<uint8_t>(bfCurrent);
      return grOK;
    }
    // gmCurrent cannot move on to another record, so a rejected current record is an error; gmNext
    // and gmPrior loop to the next candidate.
    if (mode == gmCurrent) return grError;
  }
}

void TDbf::InternalInitRecord(uint8_t* buffer) {
  // A new row has bookmark 0 and flag 0 until it is posted.
  std::memset(buffer, 0, kImageOffset);
  dbfFile_->InitRecord(buffer + kImageOffset);
}

void TDbf::InternalEdit(uint8_t* buffer) {
  const int32_t n = cursor_->RecordNumber();
  // lockedRecord_ is set only after LockRecord returns, so a refused lock leaves no lock recorded.
  dbfFile_->LockRecord(n, buffer + kImageOffset);  // "Record locked." ends the edit here
  lockedRecord_ = n;
}

void TDbf::InternalPost(uint8_t* buffer) {
  uint8_t* image = buffer + kImageOffset;
  if (State() == dsEdit) {
    // The update goes to the locked record, not to wherever the cursor is now.
    dbfFile_->UpdateRecord(lockedRecord_, image);
    lockedRecord_ = -1;
  } else {
    // Inserted rows are always appended at the end of the file.
    dbfFile_->AppendRecord(image);
  }
}

void TDbf::InternalCancel() {
  if (lockedRecord_ >= 0) {
    // The number is cleared before unlocking, so a failing unlock leaves no stale lock number
    // behind.
    const int32_t n = lockedRecord_;
    lockedRecord_ = -1;
    dbfFile_->UnlockRecord(n);
  }
}

void TDbf::InternalDelete(uint8_t* buffer) {
  uint8_t* image = buffer + kImageOffset;
  // A delete from browse mode takes the lock itself; a delete during an edit reuses the edit's
  // lock.
  if (lockedRecord_ < 0) {
    const int32_t n = cursor_->RecordNumber();
    dbfFile_->LockRecord(n, image);
    lockedRecord_ = n;
  } else if (dbfFile_->PriorImage.size() >= static_cast<size_t>(dbfFile_->GetRecordSize())) {
    // Deleting a row being edited marks the record as it stands on disk; the
    // unposted changes are dropped, not written along with the mark.
    std::memcpy(image, dbfFile_->PriorImage.data(), static_cast<size_t>(dbfFile_->GetRecordSize()));
  }
  try {
    // A failure while marking or writing releases the lock through InternalCancel before
    // propagating.
    image[0] = '*';
    dbfFile_->MarkRecordDeleted(lockedRecord_, image);
    dbfFile_->UpdateRecord(lockedRecord_, image);
    lockedRecord_ = -1;
  } catch (...) {
    InternalCancel();
    throw;
  }
}

int32_t TDbf::bookmarkOf(const uint8_t* buffer) {
  // memcpy reads the bookmark without relying on the buffer's alignment.
  int32_t n = 0;
  std::memcpy(&n, buffer, sizeof n);
  return n;
}

void TDbf::InternalSetToRecord(const uint8_t* buffer) {
  // An inserted row has no record on disk yet, so the cursor is not moved for it.
  if (GetBookmarkFlag(buffer) != bfInserted) cursor_->GotoBookmark(bookmarkOf(buffer));
}

void TDbf::InternalGotoBookmark(const TBookmark& bookmark) {
  cursor_->GotoBookmark(bookmarkOf(bookmark.data()));
}

TBookmarkFlag TDbf::GetBookmarkFlag(const uint8_t* buffer) const {
  return static_cast<TBookmarkFlag>(buffer[kFlagOffset]);
}

void TDbf::SetBookmarkFlag(uint8_t* buffer, TBookmarkFlag flag) {
  buffer[kFlagOffset] = static_cast<uint8_t>(flag);
}

TBookmark TDbf::GetBookmarkData(const uint8_t* buffer) const {
  // The bookmark data is the first 4 bytes of the row buffer, the record number.
  return TBookmark(buffer, buffer + 4);
}

int TDbf::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  // Only 4-byte bookmarks compare by record number; other sizes fall back to the base class.
  if (a.size() != 4 || b.size() != 4) return TDataSet::CompareBookmarks(a, b);
  const int32_t x = bookmarkOf(a.data()), y = bookmarkOf(b.data());
  return x < y ? -1 : (x > y ? 1 : 0);
}

// --- field values -------------------------------------------------------------------------

bool TDbf::GetFieldData(const TField& field, void* dst, const uint8_t* buffer) const {
  if (!dbfFile_) return false;
  const int index = field.FieldNo() - 1;
  const uint8_t* image = buffer + kImageOffset;
  switch (field.DataType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      std::string stored;
      if (!dbfFile_->ReadFieldValue(index, field.DataType(), &stored, image)) return false;
      // Translate is a non-const virtual, hence the cast in this const reader.
      const_cast<TDbf*>(this)->Translate(stored, *static_cast<std::string*>(dst), false);
      return true;
    }
    case ftMemo:
    case ftFmtMemo:
    case ftBlob:
    case ftGraphic:
    case ftBytes:
    case ftVarBytes:
      // Memo contents come from the memo file, which is not attached yet.
      return false;
    default:
      // Other field types are read straight from the image into dst.
      return dbfFile_->ReadFieldValue(index, field.DataType(), dst, image);
  }
}

void TDbf::SetFieldData(const TField& field, const void* src, uint8_t* buffer) {
  const int index = field.FieldNo() - 1;
  uint8_t* image = buffer + kImageOffset;
  switch (field.DataType()) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      if (src) {
        std::string stored;
        Translate(*static_cast<const std::string*>(src), stored, true);
        dbfFile_->WriteFieldValue(index, field.DataType(), image, &stored);
      } else {
        dbfFile_->WriteFieldValue(index, field.DataType(), image, nullptr);
      }
      break;
    case ftMemo:
    case ftFmtMemo:
    case ftBlob:
    case ftGraphic:
    case ftBytes:
    case ftVarBytes:
      // Memo-type fields cannot be written through the cursor; they raise a read-only field error.
      throw EDbfError(formatMessage(SFieldReadOnly, field.FieldName().c_str()));
    default:
      dbfFile_->WriteFieldValue(index, field.DataType(), image, src);
      break;
  }
}

int TDbf::Translate(const std::string& src, std::string& dest, bool toTable) {
  // Without OnTranslate the text is copied unchanged and its length returned.
  if (OnTranslate) return OnTranslate(*this, src, dest, toTable);
  dest = src;
  return static_cast<int>(dest.size());
}

bool TDbf::CanModify() const {
  // Writes need a writable dataset, a translation that is not read-only and a data file not opened
  // read-only.
  return !ReadOnly && translation_ != ttReadOnly && dbfFile_ &&
         dbfFile_->GetAccessMode() != amReadOnly;
}

// --- positions and counts -------------------------------------------------------------------

int TDbf::GetRecordCount() { return cursor_ ? cursor_->PositionCount() : 0; }

int TDbf::RecNo() {
  if (!cursor_) return 0;
  // The cursor is first moved to the current row, so the position returned is that row's.
  PositionAtCurrentRow();
  return cursor_->Position();
}

void TDbf::SetRecNo(int n) {
  // The scroll events surround the move, and Resync re-reads the window around the new position.
  CheckBrowseMode();
  DoBeforeScroll();
  cursor_->SetPosition(n);
  Resync(false);
  DoAfterScroll();
}

int TDbf::VisibleRecordCount() {
  CheckActive();
  const int32_t position = cursor_->Position();
  // A scratch buffer is used, so the window's row buffers stay untouched; the cursor position is
  // restored afterwards, also when the scan throws.
  std::vector<uint8_t> scratch(RecordBufferSize());
  int count = 0;
  cursor_->MoveBeforeFirst();
  try {
    while (fetchRecord(scratch.data(), gmNext) == grOK) ++count;
  } catch (...) {
    cursor_->SetPosition(position);
    throw;
  }
  cursor_->SetPosition(position);
  return count;
}

void TDbf::Pack() {
  // Pack is only allowed in browse mode, with no edit or insert pending.
  CheckBrowseMode();
  dbfFile_->PackFile();
}

}  // namespace tav
