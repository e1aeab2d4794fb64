#include "table/table_cursor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dbf/dbf_messages.h"
#include "dbf/memo_file.h"
#include "index/index_cursor.h"
#include "platform/os/os_file.h"
#include "platform/os/os_path.h"
#include "platform/os/os_process.h"
#include "platform/os/scope_guard.h"

namespace tav {

namespace {

// Row buffer: bookmark (record number), flag, padding, record image.
constexpr size_t kFlagOffset = 4;
constexpr size_t kImageOffset = 8;

}  // namespace

TDbf::TDbf() {
  TDbfGlobals::Instance();
  SetFilePath("");
}

TDbf::~TDbf() {
  try {
    Close();
  } catch (...) {
    // A failing header write at destruction has no one to report to.
  }
}

// --- where the table is ------------------------------------------------------------

void TDbf::SetTableName(const std::string& name) {
  std::string_view dir = os::directoryPart(name);
  if (!dir.empty()) SetFilePath(std::string(dir));
  tableName_ = name.substr(dir.size());
}

void TDbf::SetFilePath(const std::string& path) {
  CheckInactive();
  filePath_ = os::withPathDelimiter(path);
  resolvedPath_ = os::completeDirectory(filePath_, os::executableDirectory());
}

void TDbf::SetShowDeleted(bool show) {
  if (show == showDeleted_) return;
  showDeleted_ = show;
  if (Active()) Refresh();
}

void TDbf::SetIndexName(const std::string& name) {
  indexName_ = name;
  if (!Active() || !dbfFile_) return;
  // The row the cursor stands on stays current in the new order.
  if (State() == dsBrowse) PositionAtCurrentRow();
  applyIndexName();
  SourceOrderChanged();
  if (State() == dsBrowse) Refresh();
}

// Tags of the production index go by their first 10 characters; separate
// index files are completed against the table's directory.
std::string TDbf::indexFileName(const std::string& name) const {
  if (os::extractFileExt(name).empty()) return name.substr(0, std::min<size_t>(name.size(), 10));
  return os::completeFileName(name, resolvedPath_);
}

TIndexCursor* TDbf::indexCursor() const { return dynamic_cast<TIndexCursor*>(cursor_.get()); }

// A new cursor for IndexName, set to the record the old one stood on (1 when
// none): index order when the data file knows the index, else physical order.
void TDbf::applyIndexName() {
  int32_t n = cursor_ ? cursor_->RecordNumber() : 1;
  if (n < 1) n = 1;
  std::unique_ptr<TVirtualCursor> next;
  TIndexFile* f = indexName_.empty() ? nullptr : dbfFile_->FindIndex(indexFileName(indexName_));
  if (f) {
    f->SelectTag(f->IsMdx() ? indexFileName(indexName_) : std::string());
    next = std::make_unique<TIndexCursor>(*f);
  } else {
    next = std::make_unique<TDbfCursor>(*dbfFile_);
  }
  // Range bounds live in the tag's pages: the old order leaves none behind.
  if (TIndexCursor* old = indexCursor()) old->ClearBounds();
  emptyRange_ = false;
  cursor_ = std::move(next);
  applyMasterRange();
  cursor_->SetRecordNumber(n);
}

// --- opening and closing ------------------------------------------------------------

void TDbf::InternalOpen() {
  const std::string path = DataFileName();
  if ((OpenMode == omAutoCreate || OpenMode == omTemporary) && !os::fileExists(path)) CreateTable();
  auto file = std::make_unique<TDbfFile>(path);
  file->SetAccessMode(ReadOnly ? amReadOnly : (Exclusive ? amExclusiveOpen : amSharedOpen));
  file->SetCreateIfMissing(false);
  file->UseFloatFields = UseFloatFields;
  file->DateTimeHandling = DateTimeHandling;
  file->OnIndexMissing = OnIndexMissing;
  file->OnLocaleError = OnLocaleError;
  file->SkipDamagedIndex = SkipDamagedIndex;
  file->ReadCutTable = ReadCutTable;
  file->RepairOnOpen = RepairOnOpen;
  file->BeforeAppendWrite = [this](int32_t records) {
    if (OnAppendLocked) OnAppendLocked(*this, records);
  };
  file->OpenTable();
  if (file->AbortOpen) return;  // abandoned without a message
  dbfFile_ = std::move(file);
  try {
    LevelNumber = dbfFile_->Level == lvDBase3 ? 3 : (dbfFile_->Level == lvDBase7 ? 7 : 4);
    initFieldDefs();
    alignIndexDefs();
    const TDbfGlobals& globals = TDbfGlobals::Instance();
    const TTranslationChoice choice =
        ChooseTextTranslation(dbfFile_->TableCodePage(), globals.DefaultOpenCodePage,
                              globals.InstalledCodePages, this, OnLanguageWarning);
    translator_.Mode = choice.Mode;
    translator_.TableCodePage = choice.CodePage;
    translator_.Dbf = this;
    if (!Filter().empty()) {
      try {
        filterParser_ = parseFilter(Filter());
      } catch (const Exception&) {
        // A filter that does not parse is dropped at opening, silently.
        TDataSet::SetFilter("");
      }
    }
    // A declared index that cannot be opened is left out silently.
    for (const TDbfIndexDef& d : Indexes)
      dbfFile_->AttachIndex(indexFileName(d.IndexFile), d.SortField, d.Options, false);
    emptyRange_ = false;
    applyIndexName();
    cursor_->MoveBeforeFirst();
  } catch (...) {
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
    for (int k = 2; defs.IndexOf(name) >= 0; ++k) name = f.FieldName + std::to_string(k);
    f.FieldName = name;
    const bool isString = f.FieldType() == ftString;
    TFieldDef& def = defs.Add(name, f.FieldType(), isString ? f.Size() : 0, false);
    def.ReadOnly = f.FieldType() == ftAutoInc;
    def.Hidden = f.IsLockField || upperCaseAscii(name) == "_DBASELOCK";
  }
}

// Tags of the production index are taken from the index file itself: the
// declared tags go, the file's tags come in (in the file's order), and
// separate index files (with an extension) stay.
void TDbf::alignIndexDefs() {
  std::erase_if(Indexes,
                [](const TDbfIndexDef& d) { return os::extractFileExt(d.IndexFile).empty(); });
  TIndexFile* mdx = dbfFile_->MdxFile;
  if (!mdx) return;
  for (int i = 0; i < mdx->TagCount(); ++i) {
    const TIndexTagInfo info = mdx->TagInfo(i);
    if (dbfFile_->FindIndex(info.Name) != mdx) continue;
    if (std::any_of(Indexes.begin(), Indexes.end(),
                    [&](const TDbfIndexDef& d) { return d.IndexFile == info.Name; }))
      continue;
    Indexes.push_back({info.Name, info.Expression, info.Options});
  }
}

void TDbf::InternalClose() {
  filterParser_.reset();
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
  lockedRecord_ = -1;
  emptyRange_ = false;
  cursor_.reset();
  if (dbfFile_) {
    dbfFile_->CloseTable();
    dbfFile_.reset();
  }
}

void TDbf::CreateTable() {
  CheckInactive();
  TCreateTableOptions options;
  options.Level = LevelNumber == 3 ? lvDBase3 : (LevelNumber == 7 ? lvDBase7 : lvDBase4);
  options.UseFloatFields = UseFloatFields;
  options.Replace = true;
  TDbfFieldDefs list;
  list.Level = options.Level;
  list.UseFloatFields = UseFloatFields;
  const TFieldDefs& defs = FieldDefs();
  if (defs.Count() > 0) {
    for (int i = 0; i < defs.Count(); ++i) {
      const TFieldDef& d = defs.Items(i);
      list.AddFieldDefByType(d.Name, d.DataType, d.Size < 1 ? 0 : d.Size,
                             d.Size < 1 ? 0 : d.Precision);
    }
  } else {
    for (int i = 0; i < FieldCount(); ++i) {
      const TField& f = Fields(i);
      if (f.FieldKind() == fkData) list.AddFieldDefByType(f.FieldName(), f.DataType(), f.Size());
    }
  }
  const std::string path = DataFileName();
  CreateTableFile(path, list, options);
  if (Indexes.empty()) return;

  // Each declared index is created; one that cannot be made is an error, and
  // the new table goes with it.
  std::vector<std::string> made = {path, os::changeFileExt(path, ".dbt"),
                                   os::changeFileExt(path, ".mdx")};
  os::ScopeExit removeTable([&] {
    for (const std::string& f : made) os::deleteFile(f);
  });
  {
    TDbfFile file(path);
    file.SetAccessMode(amExclusiveOpen);
    file.UseFloatFields = UseFloatFields;
    file.OnIndexMissing = OnIndexMissing;
    file.OnLocaleError = OnLocaleError;
    file.OpenTable();
    for (const TDbfIndexDef& d : Indexes) {
      const std::string name = indexFileName(d.IndexFile);
      if (!os::extractFileExt(name).empty()) made.push_back(name);
      file.AttachIndex(name, d.SortField, d.Options, true);
    }
    file.CloseTable();
  }
  removeTable.dismiss();
}

std::unique_ptr<TDbfParser> TDbf::CreateFilterParser(TDbfFile& file) {
  return std::make_unique<TDbfParser>(file);
}

// A fresh parser holding text; raises the parser's error and keeps nothing
// when the text does not parse.
std::unique_ptr<TDbfParser> TDbf::parseFilter(const std::string& text) {
  std::unique_ptr<TDbfParser> parser = CreateFilterParser(*dbfFile_);
  parser->PrepareExpression(text);
  return parser;
}

void TDbf::SetFilter(const std::string& text) {
  if (Active() && dbfFile_) {
    // Parsed before anything changes: a text that does not parse is not
    // taken and the filter in force stays.
    filterParser_ = text.empty() ? nullptr : parseFilter(text);
  }
  TDataSet::SetFilter(text);
}

// --- rows -----------------------------------------------------------------------------

size_t TDbf::RecordBufferSize() const {
  return kImageOffset + static_cast<size_t>(dbfFile_ ? dbfFile_->GetRecordSize() : 0);
}

const uint8_t* TDbf::CurrentRecordImage() const {
  const uint8_t* buffer = ActiveBuffer();
  return buffer && dbfFile_ ? buffer + kImageOffset : nullptr;
}

void TDbf::InternalFirst() { cursor_->MoveBeforeFirst(); }

void TDbf::InternalLast() { cursor_->MoveAfterLast(); }

TGetResult TDbf::GetRecord(uint8_t* buffer, TGetMode mode) { return fetchRecord(buffer, mode); }

// The only way records become rows: moves the cursor, reads the record, and
// skips it when deleted (unless ShowDeleted) or rejected by the filter.
TGetResult TDbf::fetchRecord(uint8_t* buffer, TGetMode mode) {
  if (!dbfFile_ || !cursor_ || emptyRange_) return grEOF;
  // The record count as last asked; asked again only when the table seemed
  // empty or a record lies beyond it (another opening appended meanwhile),
  // so a fetch adds no length query to the cursor's own.
  int32_t count = dbfFile_->KnownPageCount();
  if (count < 1 && (count = dbfFile_->PageCount()) < 1) return grEOF;
  uint8_t* image = buffer + kImageOffset;
  const int32_t size = dbfFile_->GetRecordSize();
  // A walk forward in file order reads records in batches; any other fetch
  // reads its record alone.
  const bool scan = mode == gmNext && !indexCursor();
  for (;;) {
    if (mode == gmNext && !cursor_->MoveNext()) return grEOF;
    if (mode == gmPrior && !cursor_->MovePrior()) return grBOF;
    const int32_t n = cursor_->RecordNumber();
    if (n < 1 || (n > count && n > (count = dbfFile_->PageCount()))) {
      if (!indexCursor() || !indexCursor()->OnEntry()) return grError;
      count = countAfterAppends();
      // A walk never drops a row quietly: an entry naming no record is damage.
      if (n < 1 || n > count)
        indexCursor()->IndexFile().Damaged(formatMessage(
            "an entry names record %s, outside the table of %d records; rebuild the index",
            std::to_string(static_cast<uint32_t>(n)).c_str(), static_cast<int>(count)));
    }
    if ((scan ? dbfFile_->ScanRecord(n, image) : dbfFile_->ReadRecord(n, image)) < size)
      return grError;
    bool accepted = showDeleted_ || image[0] != '*';
    if (accepted && Filtered()) {
      // The record passes when the first byte of the filter's value is not 0.
      if (filterParser_) accepted = *filterParser_->EvaluateRecord(image) != 0;
      if (accepted) accepted = DoFilterRecord(buffer);
    }
    if (accepted) {
      const int32_t bookmark = cursor_->Bookmark();
      std::memcpy(buffer, &bookmark, sizeof bookmark);
      buffer[kFlagOffset] = static_cast<uint8_t>(bfCurrent);
      return grOK;
    }
    if (mode == gmCurrent) return grError;
  }
}

// The record count once no other opening is in the middle of an append. An
// append puts its keys in before its record, both under the header lock, so
// an index walk may meet an entry of a record not yet written: the count is
// asked again after that lock was free.
int32_t TDbf::countAfterAppends() {
  if (dbfFile_->GetShared() && !dbfFile_->HoldsSlot(0) && dbfFile_->LockSlot(0, true))
    dbfFile_->UnlockSlot(0);
  return dbfFile_->PageCount();
}

void TDbf::InternalInitRecord(uint8_t* buffer) {
  std::memset(buffer, 0, kImageOffset);
  dbfFile_->InitRecord(buffer + kImageOffset);
}

void TDbf::InternalEdit(uint8_t* buffer) {
  const int32_t n = cursor_->RecordNumber();
  dbfFile_->LockRecord(n, buffer + kImageOffset);  // "Record locked." ends the edit here
  lockedRecord_ = n;
}

void TDbf::InternalPost(uint8_t* buffer) {
  uint8_t* image = buffer + kImageOffset;
  withoutRange([&] {
    if (State() == dsEdit) {
      dbfFile_->UpdateRecord(lockedRecord_, image);
      lockedRecord_ = -1;
    } else {
      // The new row's bookmark is its record number.
      const int32_t n = dbfFile_->AppendRecord(image);
      std::memcpy(buffer, &n, sizeof n);
    }
  });
}

// Range bounds are entry positions that narrow the tag's pages: the tag is
// changed without them, and the range is found again afterwards.
template <class F>
void TDbf::withoutRange(F change) {
  TIndexCursor* ic = masterLink_.DataSet() ? indexCursor() : nullptr;
  if (!ic) {
    change();
    return;
  }
  ic->ClearBounds();
  try {
    change();
  } catch (...) {
    applyMasterRange();
    throw;
  }
  applyMasterRange();
}

void TDbf::refreshMasterRange() {
  if (masterLink_.DataSet() && indexCursor()) applyMasterRange();
}

void TDbf::InternalRefresh() {
  // A refresh shows what others wrote since: nothing read ahead before it.
  if (dbfFile_) dbfFile_->DropReadAhead();
  refreshMasterRange();
}

void TDbf::InternalCancel() {
  if (lockedRecord_ >= 0) {
    const int32_t n = lockedRecord_;
    lockedRecord_ = -1;
    dbfFile_->UnlockRecord(n);
  }
}

void TDbf::InternalDelete(uint8_t* buffer) {
  uint8_t* image = buffer + kImageOffset;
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
    image[0] = '*';
    withoutRange([&] {
      dbfFile_->MarkRecordDeleted(lockedRecord_, image);
      dbfFile_->UpdateRecord(lockedRecord_, image);
    });
    lockedRecord_ = -1;
  } catch (...) {
    InternalCancel();
    throw;
  }
}

int32_t TDbf::bookmarkOf(const uint8_t* buffer) {
  int32_t n = 0;
  std::memcpy(&n, buffer, sizeof n);
  return n;
}

void TDbf::InternalSetToRecord(const uint8_t* buffer) {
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
  return TBookmark(buffer, buffer + 4);
}

// The record number's four bytes compared in place: a search of a large
// window makes no copy per row.
bool TDbf::BookmarkIs(const uint8_t* buffer, const TBookmark& bookmark) const {
  if (bookmark.size() != 4) return TDataSet::BookmarkIs(buffer, bookmark);
  return std::memcmp(buffer, bookmark.data(), 4) == 0;
}

bool TDbf::RowsInBookmarkOrder() const { return cursor_ && !indexCursor(); }

int TDbf::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  if (a.size() != 4 || b.size() != 4) return TDataSet::CompareBookmarks(a, b);
  const int32_t x = bookmarkOf(a.data()), y = bookmarkOf(b.data());
  return x < y ? -1 : (x > y ? 1 : 0);
}

// --- field values -------------------------------------------------------------------------

namespace {

bool isTextField(TFieldType t) { return t == ftString || t == ftFixedChar || t == ftWideString; }

bool isMemoField(TFieldType t) {
  return t == ftMemo || t == ftFmtMemo || t == ftBlob || t == ftGraphic || t == ftBytes ||
         t == ftVarBytes;
}

}  // namespace

bool TDbf::GetFieldData(const TField& field, void* dst, const uint8_t* buffer) const {
  if (!dbfFile_) return false;
  const int index = field.FieldNo() - 1;
  const uint8_t* image = buffer + kImageOffset;
  TDbf& self = const_cast<TDbf&>(*this);
  if (isTextField(field.DataType())) {
    std::string stored;
    if (!dbfFile_->ReadFieldValue(index, field.DataType(), &stored, image)) return false;
    *static_cast<std::string*>(dst) = self.translated(stored, false);
    return true;
  }
  if (isMemoField(field.DataType())) {
    TDbfBlobStream stream(self, field, image);
    if (!stream.HasValue()) return false;
    *static_cast<std::string*>(dst) = std::move(stream.Data());
    return true;
  }
  return dbfFile_->ReadFieldValue(index, field.DataType(), dst, image);
}

void TDbf::SetFieldData(const TField& field, const void* src, uint8_t* buffer) {
  const int index = field.FieldNo() - 1;
  uint8_t* image = buffer + kImageOffset;
  if (isTextField(field.DataType()) && src) {
    const std::string stored = translated(*static_cast<const std::string*>(src), true);
    dbfFile_->WriteFieldValue(index, field.DataType(), image, &stored);
  } else if (isMemoField(field.DataType())) {
    TDbfBlobStream stream(*this, field, image,
                          src ? *static_cast<const std::string*>(src) : std::string());
    stream.Release();
  } else {
    dbfFile_->WriteFieldValue(index, field.DataType(), image, src);
  }
}

// --- text translation --------------------------------------------------------------------

int TDbf::Translate(const char* Src, char* Dest, bool ToOem) {
  translator_.OnTranslate = OnTranslate;
  return translator_.Translate(Src, Dest, ToOem);
}

// A field text through Translate; texts end at their first zero byte, as the
// translation takes them.
std::string TDbf::translated(const std::string& text, bool toTable) {
  if (!OnTranslate && (translator_.Mode == ttNone || translator_.Mode == ttReadOnly)) {
    const size_t end = text.find('\0');
    return end == std::string::npos ? text : text.substr(0, end);
  }
  std::string buffer(text.c_str(), std::strlen(text.c_str()));
  buffer.push_back('\0');
  const int n = Translate(buffer.c_str(), buffer.data(), toTable);
  buffer.resize(static_cast<size_t>(std::clamp(n, 0, static_cast<int>(buffer.size()) - 1)));
  return buffer;
}

// --- memo fields ---------------------------------------------------------------------------

TDbfBlobStream::TDbfBlobStream(TDbf& dbf, const TField& field, const uint8_t* image)
    : dbf_(dbf), field_(field) {
  TDbfFile* file = dbf_.dbfFile_.get();
  int32_t block = 0;
  if (!file || !file->MemoFile ||
      !file->ReadFieldValue(field_.FieldNo() - 1, file->FieldList[field_.FieldNo() - 1].FieldType(),
                            &block, image) ||
      block <= 0)
    return;
  file->MemoFile->LoadMemo(block, data_);
  if (isText()) {
    dbf_.translator_.OnTranslate = dbf_.OnTranslate;
    dbf_.translator_.TranslateMemo(data_, false);
  }
  hasValue_ = true;
}

TDbfBlobStream::TDbfBlobStream(TDbf& dbf, const TField& field, uint8_t* image, std::string content)
    : dbf_(dbf), field_(field), writeImage_(image), data_(std::move(content)) {
  hasValue_ = !data_.empty();
}

bool TDbfBlobStream::isText() const {
  return field_.DataType() == ftMemo || field_.DataType() == ftFmtMemo;
}

void TDbfBlobStream::Release() {
  if (!writeImage_) return;
  uint8_t* image = writeImage_;
  writeImage_ = nullptr;
  TDbfFile* file = dbf_.dbfFile_.get();
  const int index = field_.FieldNo() - 1;
  const TFieldType stored = file->FieldList[index].FieldType();
  if (data_.empty()) {
    file->WriteFieldValue(index, stored, image, nullptr);
    return;
  }
  if (!file->MemoFile) throw EDbfError(formatMessage(SFieldReadOnly, field_.FieldName().c_str()));
  if (isText()) {
    dbf_.translator_.OnTranslate = dbf_.OnTranslate;
    dbf_.translator_.TranslateMemo(data_, true);
  }
  // Always a new memo: the record may still be cancelled, and the memo it
  // named must stay as it was until the record is written.
  file->StoreMemoField(index, data_, image);
}

bool TDbf::CanModify() const {
  return !ReadOnly && translator_.Mode != ttReadOnly && dbfFile_ &&
         dbfFile_->GetAccessMode() != amReadOnly;
}

// --- positions and counts -------------------------------------------------------------------

int TDbf::GetRecordCount() { return cursor_ ? cursor_->PositionCount() : 0; }

int TDbf::RecNo() {
  if (!cursor_) return 0;
  PositionAtCurrentRow();
  return cursor_->Position();
}

void TDbf::SetRecNo(int n) {
  CheckBrowseMode();
  DoBeforeScroll();
  cursor_->SetPosition(n);
  Resync(false);
  DoAfterScroll();
}

int TDbf::VisibleRecordCount() { return countVisible(false); }

bool TDbf::HasVisibleRecord() { return countVisible(true) > 0; }

int TDbf::countVisible(bool firstOnly) {
  CheckActive();
  const int32_t position = cursor_->Position();
  std::vector<uint8_t> scratch(RecordBufferSize());
  int count = 0;
  cursor_->MoveBeforeFirst();
  try {
    while ((!firstOnly || count == 0) && fetchRecord(scratch.data(), gmNext) == grOK) ++count;
  } catch (...) {
    cursor_->SetPosition(position);
    throw;
  }
  cursor_->SetPosition(position);
  return count;
}

void TDbf::Pack() {
  CheckBrowseMode();
  dbfFile_->PackFile();
}

}  // namespace tav

namespace tav {

// --- searching through the active index -----------------------------------------------------

bool TDbf::Locate(const std::string& keyFields, const std::vector<TVariant>& values,
                  TLocateOptions options) {
  bool found = false;
  if (options == 0 && values.size() == 1 && indexLocate(keyFields, values[0], found)) return found;
  return TDataSet::Locate(keyFields, values, options);
}

// Whether the field of the row in buffer has exactly this value, as a scan
// compares it (text exactly; numbers by value, a field without value matching
// none).
bool TDbf::rowHasValue(const TField& field, const TVariant& value, const uint8_t* buffer) const {
  switch (field.DataType()) {
    case ftString: {
      std::string text;
      if (!GetFieldData(field, &text, buffer)) text.clear();
      return text == value.AsString();
    }
    case ftFloat:
    case ftCurrency: {
      double d = 0;
      return GetFieldData(field, &d, buffer) && d == value.AsFloat();
    }
    case ftSmallint: {
      int16_t i = 0;
      return GetFieldData(field, &i, buffer) && double(i) == value.AsFloat();
    }
    case ftInteger:
    case ftAutoInc: {
      int32_t i = 0;
      return GetFieldData(field, &i, buffer) && double(i) == value.AsFloat();
    }
    case ftLargeint: {
      int64_t i = 0;
      return GetFieldData(field, &i, buffer) && double(i) == value.AsFloat();
    }
    default:
      return false;
  }
}

// Locate on exactly the key expression of the active index: the index is
// searched for the value, and among the entries with that key the first that
// is a row and holds the value wins, which is the row a scan in index order
// finds. Returns false when the index cannot answer (the scan then does).
bool TDbf::indexLocate(const std::string& keyFields, const TVariant& value, bool& found) {
  CheckActive();
  TIndexCursor* ic = indexCursor();
  if (!ic || value.IsClear()) return false;
  TIndexTag& tag = ic->IndexFile().Tag();
  if (ic->IndexFile().SelectedTag() != ic->Tag() || tag.Expression != keyFields) return false;
  TField* field = FindField(keyFields);
  if (!field || field->FieldKind() != fkData) return false;
  const TFieldType type = field->DataType();
  const bool numericField = type == ftFloat || type == ftCurrency || type == ftSmallint ||
                            type == ftInteger || type == ftAutoInc || type == ftLargeint;
  if (tag.Numeric ? !numericField : type != ftString) return false;
  std::vector<uint8_t> key;
  try {
    // Keys are made of the stored bytes: a text goes to the table's code page.
    key = tag.Numeric ? ic->KeyFromValue(value.AsFloat())
                      : ic->KeyFromValue(translated(value.AsString(), true));
  } catch (const EConvertError&) {
    return false;
  }

  DoBeforeScroll();
  CheckBrowseMode();
  found = false;
  if (ic->SeekKey(key.data(), stEqual)) {
    std::vector<uint8_t> scratch(RecordBufferSize());
    for (;;) {
      if (fetchRecord(scratch.data(), gmCurrent) == grOK &&
          rowHasValue(*field, value, scratch.data())) {
        found = true;
        break;
      }
      if (!ic->MoveNext() ||
          ic->IndexFile().CompareKeyBytes(key.data(), ic->CurrentKeyBytes()) != 0)
        break;
    }
  }
  if (found) {
    Resync(false);
    DoAfterScroll();
  }
  return true;
}

// --- master-detail range ----------------------------------------------------------------------

void TDbf::SetMasterSource(TDataSource* source) {
  if (source && source->DataSet() == this) throw EDatabaseError(SDataSourceCircular);
  masterLink_.SetDataSource(source);
  masterChanged();
}

void TDbf::SetMasterFields(const std::string& fields) {
  masterFields_ = fields;
  masterChanged();
}

// The range of the index cursor: the entries whose key equals the value of
// MasterFields on the master's current row. None without a master, an open
// master TDbf or MasterFields; an empty range when the master has no row or
// its key has no entry.
void TDbf::applyMasterRange() {
  emptyRange_ = false;
  TIndexCursor* ic = indexCursor();
  if (!ic) return;
  ic->ClearBounds();
  TDbf* master = masterLink_.DataSet() ? dynamic_cast<TDbf*>(masterLink_.DataSet()) : nullptr;
  if (!master || !master->Active() || !master->DbfFile() || masterFields_.empty()) return;
  const uint8_t* image = master->CurrentRecordImage();
  if (!image) {
    emptyRange_ = true;
    return;
  }
  TDbfParser parser(*master->DbfFile());
  parser.CheckResultLength = false;
  parser.PrepareExpression(masterFields_);
  const uint8_t* v = parser.EvaluateRecord(image);
  const std::vector<uint8_t> key = parser.ResultType() == etString
                                       ? ic->KeyFromValue(parser.ResultAsText(v))
                                       : ic->KeyFromValue(parser.ResultAsFloat(v));
  if (!ic->SeekKey(key.data(), stEqual)) {
    emptyRange_ = true;
    return;
  }
  ic->SetLowBound();
  // The last entry with the key is the high end.
  TIndexFile& f = ic->IndexFile();
  bool beyond = false;
  while (ic->MoveNext()) {
    if (f.CompareKeyBytes(key.data(), ic->CurrentKeyBytes()) != 0) {
      beyond = true;
      break;
    }
  }
  if (beyond) ic->MovePrior();
  ic->SetHighBound();
}

void TDbf::masterChanged() {
  if (!Active() || !indexCursor()) return;
  CheckBrowseMode();
  applyMasterRange();
  First();
}

void TDbfMasterLink::SourceActiveChanged() {
  if (Active()) detail_.masterChanged();
}

void TDbfMasterLink::RowsChanged() { detail_.masterChanged(); }

void TDbfMasterLink::CursorMoved(int) { detail_.masterChanged(); }

}  // namespace tav
