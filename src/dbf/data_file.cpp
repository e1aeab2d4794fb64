// The data file: opening and checking the header and its field list, the
// structure written for a new table, creating and packing a table.
#include "dbf/data_file.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <stdexcept>

#include "dbf/data_file_layout.h"
#include "dbf/dbf_messages.h"
#include "dbf/memo_file.h"
#include "lang/lang_drivers.h"
#include "platform/db/db_datetime.h"
#include "platform/os/exact_double.h"
#include "platform/os/os_codepage.h"
#include "platform/os/os_file.h"
#include "platform/os/os_path.h"
#include "platform/os/os_system.h"
#include "platform/os/scope_guard.h"

namespace tav {

using namespace data_file_layout;

namespace {

bool isFoxProLevel(TDbfLevel level) { return level == lvFoxPro || level == lvVisualFoxPro; }

// Classifies the first header byte, or returns false for an unknown kind.
bool levelOfVersionByte(uint8_t version, uint8_t languageId, TDbfLevel& level) {
  if (version == 0xF5) {
    level = lvFoxPro;
  } else if (version == 0x30) {
    level = lvVisualFoxPro;
  } else if ((version & 0x07) == 3) {
    level = languageId == 0 ? lvDBase3 : lvDBase4;
  } else if ((version & 0x07) == 4) {
    level = lvDBase7;
  } else {
    return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- globals

TDbfGlobals::TDbfGlobals() : TLanguageDefaults(LanguageDefaults()) {
  computerName_ = os::computerName();
  if (computerName_.size() > kMaxComputerName) computerName_.resize(kMaxComputerName);
}

TDbfGlobals& TDbfGlobals::Instance() {
  static TDbfGlobals globals;
  return globals;
}

void SetSystemCodePages(int ansi, int oem) {
  os::setSystemCodePages(ansi, oem);
  TDbfGlobals::Instance().SetLanguageDefaults(LanguageDefaults());
}

// ---------------------------------------------------------------- file

TDbfDataFile::TDbfDataFile(std::string fileName) : TPagedFile(std::move(fileName)) {
  SetMarkerLocks(true);
  // Scans read records in batches (see TPagedFile::ScanRecord).
  SetReadAhead(kReadAheadBytes);
}

TRecordKeys& TDbfDataFile::KeyFile(size_t) {
  // A data file alone follows no index file (KeyFileCount is 0).
  throw std::out_of_range("TDbfDataFile::KeyFile");
}

TDbfDataFile::~TDbfDataFile() {
  try {
    CloseTable();
  } catch (...) {
    // Nothing can be reported from a destructor; the handles are released.
  }
}

int32_t TDbfDataFile::DescriptorSize() const { return Level == lvDBase7 ? 48 : 32; }

int32_t TDbfDataFile::FixedHeaderSize() const { return Level == lvDBase7 ? 68 : 32; }

void TDbfDataFile::SetRecordSize(int32_t n) {
  if (n != GetRecordSize() || PriorImage.size() != static_cast<size_t>(std::max(n, 0))) {
    TPagedFile::SetRecordSize(n);
    PriorImage.assign(static_cast<size_t>(std::max(n, 0)), 0);
  }
}

void TDbfDataFile::OpenTable() {
  if (Opened) return;
  AbortOpen = false;
  OpenFile();
  if (IsCreateMode()) {
    Opened = true;
    return;
  }
  try {
    SetHeaderSize(32);
    const uint8_t* h = GetHeader();
    if (GetCachedSize() < 32 || !levelOfVersionByte(h[kHdrVersion], h[kHdrLanguageId], Level))
      throw EDbfError(STRING_INVALID_DBF_FILE);
    // FoxPro files are read, never written: their memo files and binary
    // kinds are not maintained here.
    if (isFoxProLevel(Level) && GetAccessMode() != amReadOnly)
      throw EDbfError(STRING_FOXPRO_READ_ONLY);
    FieldList.Level = Level;
    FieldList.UseFloatFields = UseFloatFields;
    const int32_t recordLength = getLE16(h + kHdrRecordLength);
    const int32_t headerLength = getLE16(h + kHdrHeaderLength);
    SetRecordSize(recordLength);
    SetHeaderSize(headerLength);
    if (recordLength == 0 || headerLength == 0) {
      SetRecordSize(0);
      SetHeaderSize(0);
      AbortOpen = true;
      CloseFile();
      return;
    }
    // A header too short for its own fixed part and a terminator, or one that
    // reaches beyond the file, cannot be a table.
    if (headerLength < FixedHeaderSize() + 1 || headerLength > GetCachedSize())
      throw EDbfError(STRING_INVALID_DBF_FILE);

    ReadFieldList();
    checkRecordCount();

    // The memo bit follows the field list. FoxPro tables keep their memos in
    // ".fpt" files (read only, like the tables). A table whose memo file is
    // missing still opens, so its other fields can be read; its memo texts
    // read as absent and a pack, which would orphan them, is refused.
    MemoMissing = false;
    if (HasBlobFields()) {
      std::string memoName = os::changeFileExt(FileName, ".dbt");
      if (isFoxProLevel(Level)) {
        memoName = os::changeFileExt(FileName, ".fpt");
        if (!os::fileExists(memoName)) memoName = os::changeFileExt(FileName, ".FPT");
      }
      if (!os::fileExists(memoName)) MemoMissing = true;
      if (!MemoMissing) {
        auto memo = std::make_unique<TDbtFile>(memoName);
        memo->Open(GetAccessMode(), false, 0, Level);
        MemoFile = std::move(memo);
      }
      GetHeader()[kHdrVersion] |= 0x80;
    } else {
      GetHeader()[kHdrVersion] &= 0x7F;
    }
    CpgCodePage = readCpgCodePage();
    OpenIndexes();
    if (AbortOpen) {
      CloseIndexes();
      MemoFile.reset();
      CloseFile();
      return;
    }
    // Only a table that opened whole is written to: a torn last record is
    // cut and the header count follows the file length.
    repairLength();
  } catch (...) {
    CloseIndexes();
    MemoFile.reset();
    CloseFile();
    throw;
  }
  Opened = true;
}

void TDbfDataFile::checkRecordCount() {
  // A file shorter than its count is a file cut short, whose lost rows must
  // not pass for a smaller table, nor be "repaired" away by a writer. One
  // shape is not: one record short and then the end marker, which a writer
  // that raises the count before writing the record (older builds, other
  // programs) leaves when it breaks off between the two, or shows while it
  // appends.
  const int64_t counted = getLE32(GetHeader() + kHdrRecordCount);
  const int64_t held = PageCount();
  MissingRecords =
      counted > held && !(counted - held == 1 && endsWithMarkerAfter(held)) ? counted - held : 0;
  if (MissingRecords > 0 && !(ReadCutTable && GetAccessMode() == amReadOnly))
    throw EDbfError(formatMessage(STRING_TABLE_CUT_SHORT, std::to_string(counted).c_str(),
                                  std::to_string(held).c_str(),
                                  std::to_string(counted - held).c_str()));
}

bool TDbfDataFile::endsWithMarkerAfter(int64_t records) {
  const int64_t end = PageOffset(static_cast<int32_t>(records) + 1);
  uint8_t last = 0;
  return FileLength() == end + 1 && ReadBlock(&last, 1, end) == 1 && last == kEndOfFile;
}

void TDbfDataFile::repairLength() {
  if (GetAccessMode() == amReadOnly || !RepairOnOpen) return;
  // Appenders write their records under the table lock: holding it, no
  // record is half written by another opening.
  TableLock lock(*this, GetShared());
  const int32_t count = PageCount();
  const int64_t end = PageOffset(count + 1);
  const int64_t length = FileLength();
  uint8_t last = kEndOfFile;
  if (length == end + 1) ReadBlock(&last, 1, end);
  // Bytes after the last whole record other than the end marker are a torn
  // append (a crash or a full disk): they go.
  const bool torn = length > end + 1 || last != kEndOfFile;
  if (torn) SetFileLength(end);
  if (torn || static_cast<int32_t>(getLE32(GetHeader() + 4)) != count) {
    putLE32(GetHeader() + 4, static_cast<uint32_t>(count));
    WriteHeader();
  }
}

void TDbfDataFile::CloseTable() {
  if (!Opened) return;
  Opened = false;
  // Index files go first; each flushes as it closes.
  CloseIndexes();
  MemoFile.reset();
  restoreEndMarker();
  CloseFile();
  PriorImage.clear();
  PriorImage.shrink_to_fit();
}

bool TDbfDataFile::HasBlobFields() const {
  for (int i = 0; i < FieldList.Count(); ++i) {
    if (FieldList[i].IsMemo()) return true;
  }
  return false;
}

void TDbfDataFile::ReadFieldList() {
  FieldList.Clear();
  FieldList.Level = Level;
  FieldList.UseFloatFields = UseFloatFields;
  HasLockField = false;
  HasAutoInc = false;
  const int32_t headerLength = getLE16(GetHeader() + kHdrHeaderLength);
  const int32_t recordLength = getLE16(GetHeader() + kHdrRecordLength);
  const int32_t fixed = FixedHeaderSize();
  const int32_t descSize = DescriptorSize();
  // Restores the real sizes however the list reading ends.
  os::ScopeExit restore([&] {
    SetHeaderSize(headerLength);
    SetRecordSize(recordLength);
  });

  SetHeaderSize(fixed);
  SetRecordSize(descSize);
  const int32_t count = (headerLength - fixed) / descSize;
  std::vector<uint8_t> desc(static_cast<size_t>(descSize) + 1);
  int32_t offset = 1;
  int64_t position = fixed;
  bool terminated = false, early = false;
  // A terminator right after the fixed header: a table without fields.
  uint8_t first = 0;
  if (ReadBlock(&first, 1, fixed) == 1 && first == kTerminator)
    throw EDbfError(formatMessage(STRING_INVALID_FIELD_COUNT, 0));
  for (int32_t i = 1;; ++i) {
    // The descriptor and the byte after it, which may be the terminator.
    const int32_t got = ReadBlock(desc.data(), descSize + 1, position);
    if (got < descSize) throw EDbfError(STRING_INVALID_DBF_FILE);
    position += descSize;
    const uint8_t* d = desc.data();
    const int nameMax = Level == lvDBase7 ? 32 : 11;
    const char* nameBytes = reinterpret_cast<const char*>(d + kDescName);
    std::string name(nameBytes, strnlen(nameBytes, static_cast<size_t>(nameMax)));
    name = upperCaseAscii(name);
    char letter;
    int32_t length, decimals;
    if (Level == lvDBase7) {
      letter = static_cast<char>(d[kDesc7Type]);
      length = d[kDesc7Size];
      decimals = d[kDesc7Decimals];
    } else {
      letter = static_cast<char>(d[kDesc3Type]);
      length = d[kDesc3Size];
      decimals = d[kDesc3Decimals];
    }
    TDbfFieldDef& def = FieldList.Add();
    def.FieldName = name;
    def.Offset = offset;
    def.SetSize(length);
    def.SetPrecision(decimals);
    def.SetNativeFieldType(letter);
    def.SetSize(length);
    def.SetPrecision(decimals);
    def.KeepStoredWidth(length, decimals);
    if (Level == lvDBase7) {
      def.AutoIncPosition = static_cast<int32_t>(position - descSize + kDesc7AutoInc);
      def.AutoIncValue = static_cast<int32_t>(getLE32(d + kDesc7AutoInc));
      if (def.NativeFieldType() == '+') HasAutoInc = true;
    }
    if (name.empty() || def.FieldType() == ftUnknown) throw EDbfError(STRING_INVALID_DBF_FILE);
    // A letter that needs more bytes than the descriptor gives (a D or M field
    // of six bytes) would read and write into the next field: the layout
    // cannot be trusted; fewer leaves bytes unused.
    if (def.Size() > length) throw EDbfError(STRING_INVALID_DBF_FILE);
    // Every field must lie inside the record.
    if (def.Offset + def.Size() > recordLength || offset + length > recordLength)
      throw EDbfError(STRING_INVALID_DBF_FILE);
    if (name == "_DBASELOCK") {
      def.IsLockField = true;
      HasLockField = true;
      LockFieldOffset = offset;
      LockFieldSize = length;
      LockUserLength = std::min<int32_t>(
          length - 8, static_cast<int32_t>(TDbfGlobals::Instance().ComputerName().size()));
      if (LockUserLength < 0) LockUserLength = 0;
    }
    offset += length;
    if (FieldList.Count() > kMaxFields)
      throw EDbfError(formatMessage(STRING_INVALID_FIELD_COUNT, FieldList.Count()));
    if (got == descSize + 1 && desc[static_cast<size_t>(descSize)] == kTerminator) {
      terminated = true;
      early = i < count;
      break;
    }
    if (i >= count || got < descSize + 1) break;
  }
  checkLayout(terminated, position, offset, early);
  if (Level == lvDBase7) readFieldProperties(position + 1);
}

void TDbfDataFile::checkLayout(bool terminated, int64_t terminator, int32_t recordEnd, bool early) {
  const int32_t headerLength = getLE16(GetHeader() + 8);
  const int32_t recordLength = getLE16(GetHeader() + 10);
  // The field list ends with its terminator inside the header.
  if (!terminated || terminator >= headerLength) throw EDbfError(STRING_INVALID_DBF_FILE);
  const bool level34 = Level == lvDBase3 || Level == lvDBase4;
  // Between the terminator and the first record a header holds only what its
  // level keeps there; anything else is a header length that points into the
  // records, which would all be read shifted.
  const int64_t gap = headerLength - terminator - 1;
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(gap, 0)));
  if (gap > 0 && ReadBlock(bytes.data(), static_cast<int32_t>(gap), terminator + 1) < gap)
    throw EDbfError(STRING_INVALID_DBF_FILE);
  const auto zerosFrom = [&](int64_t from) {
    return std::all_of(bytes.begin() + std::min<int64_t>(from, gap), bytes.end(),
                       [](uint8_t b) { return b == 0; });
  };
  if (Level == lvVisualFoxPro) {
    // Its 263-byte backlink (the database container's name), then nothing.
    if (!zerosFrom(kVfpBacklink)) throw EDbfError(STRING_INVALID_DBF_FILE);
  } else if (Level == lvDBase7) {
    // Its field properties: a count and the offset of the entries, whose
    // first lies inside the header. A record read there gives an offset of
    // its field bytes (blanks, digits, letters: 8224 and more).
    if (gap > 0 && gap <= 16 && !zerosFrom(0)) throw EDbfError(STRING_INVALID_DBF_FILE);
    if (gap > 16) {
      const int64_t entries = getLE16(bytes.data()), at = getLE16(bytes.data() + 2);
      if (entries > 0 && (at < 4 || at + 15 > gap)) throw EDbfError(STRING_INVALID_DBF_FILE);
    }
  } else if (gap > 0 && (bytes[0] == ' ' || bytes[0] == '*' || bytes[0] == kEndOfFile)) {
    // A record's deletion flag (or the end marker) right after the list.
    throw EDbfError(STRING_INVALID_DBF_FILE);
  }
  // A dBase III or IV list cut short by an early terminator keeps its
  // records' length and ignores the descriptors after its last field.
  if (level34 && early) return;
  // Otherwise records are the flag byte and the stored field lengths exactly,
  // and dBase III and IV (and FoxPro 2) pad the header with zeros at most.
  if (recordEnd != recordLength) throw EDbfError(STRING_INVALID_DBF_FILE);
  if (Level != lvDBase7 && Level != lvVisualFoxPro && !zerosFrom(0))
    throw EDbfError(STRING_INVALID_DBF_FILE);
}

void TDbfDataFile::readFieldProperties(int64_t p) {
  const int32_t headerLength = getLE16(GetHeader() + kHdrHeaderLength);
  if (p + 16 >= headerLength) return;
  uint8_t head[kDesc3Size];
  if (ReadBlock(head, 16, p) < 16) return;
  const int32_t n = getLE16(head + kPropCount);
  const int32_t q = getLE16(head + kPropEntries);
  for (int32_t j = 0; j < n; ++j) {
    const int64_t at = p + q + 15 * int64_t(j);
    if (at + 15 > headerLength) break;
    uint8_t e[15];
    if (ReadBlock(e, 15, at) < 15) break;
    const int32_t fieldNo = getLE16(e + kPropFieldNo);
    if (fieldNo == 0 || fieldNo > FieldList.Count()) continue;
    TDbfFieldDef& def = FieldList[fieldNo - 1];
    const int kind = e[kPropKind];
    if (kind == 1) {
      def.Required = true;
      continue;
    }
    if (kind < 2 || kind > 4) continue;
    const int32_t dataOffset = getLE16(e + kPropDataOffset);
    const int32_t dataLength = std::min<int32_t>(getLE16(e + kPropDataLength), def.Size());
    std::vector<uint8_t> value(static_cast<size_t>(def.Size()), 0);
    if (dataLength > 0 && p + dataOffset + dataLength <= headerLength)
      ReadBlock(value.data(), dataLength, p + dataOffset);
    switch (kind) {
      case 2:
        def.MinValue = std::move(value);
        def.HasMin = true;
        break;
      case 3:
        def.MaxValue = std::move(value);
        def.HasMax = true;
        break;
      default:
        def.DefaultValue = std::move(value);
        def.HasDefault = true;
        break;
    }
  }
}

void TDbfDataFile::WriteStructure(TDbfFieldDefs& fields, const std::string& memoExt,
                                  int32_t memoBlockSize) {
  SetPageCount(0);
  const bool level7 = Level == lvDBase7;
  if (isFoxProLevel(Level)) throw EDbfError(STRING_INVALID_DBF_FILE);
  SetHeaderSize(FixedHeaderSize());
  SetRecordSize(DescriptorSize());
  uint8_t* h = GetHeader();
  std::fill(h, h + FixedHeaderSize(), uint8_t{0});
  TDbfGlobals& g = TDbfGlobals::Instance();
  if (level7) {
    h[kHdrVersion] = 0x04;
    const std::string& lang = CreateLanguageName ? *CreateLanguageName : g.CreateLanguageName;
    std::memcpy(h + kHdrLanguageName, lang.data(), std::min<size_t>(lang.size(), 31));
  } else {
    h[kHdrVersion] = 0x03;
    h[kHdrLanguageId] =
        Level == lvDBase3 ? 0 : (CreateLanguageId ? *CreateLanguageId : g.CreateLanguageId);
  }
  if (fields.Count() == 0 || fields.Count() > kMaxFields)
    throw EDbfError(formatMessage(STRING_INVALID_FIELD_COUNT, fields.Count()));

  FieldList.Clear();
  FieldList.Level = Level;
  FieldList.UseFloatFields = UseFloatFields;
  HasLockField = false;
  HasAutoInc = false;
  int32_t offset = 1;
  const int32_t descSize = DescriptorSize();
  std::vector<uint8_t> desc(static_cast<size_t>(descSize));
  bool hasMemo = false;
  int32_t recordLength = 0, headerLength = 0;
  {
    for (int i = 0; i < fields.Count(); ++i) {
      TDbfFieldDef& src = fields[i];
      src.FieldName = upperCaseAscii(src.FieldName);
      const char letter = src.NativeFieldType();
      if (!level7 && std::strchr("CDFLMN", letter) == nullptr)
        throw EDbfError(
            formatMessage(STRING_INVALID_FIELD_TYPE, letter ? letter : ' ', src.FieldName.c_str()));
      if (src.FieldName.empty() || src.FieldType() == ftUnknown)
        throw EDbfError(
            formatMessage(STRING_INVALID_FIELD_TYPE, letter ? letter : ' ', src.FieldName.c_str()));
      if (offset + src.Size() > 0xFFFF)
        throw EDbfError(formatMessage(STRING_INVALID_FIELD_COUNT, fields.Count()));
      std::fill(desc.begin(), desc.end(), uint8_t{0});
      const size_t nameMax = level7 ? 31 : 10;
      std::memcpy(desc.data() + kDescName, src.FieldName.data(),
                  std::min(src.FieldName.size(), nameMax));
      const int64_t descOffset = int64_t(FixedHeaderSize()) + int64_t(i) * descSize;
      if (level7) {
        desc[kDesc7Type] = static_cast<uint8_t>(letter);
        desc[kDesc7Size] = static_cast<uint8_t>(src.Size());
        desc[kDesc7Decimals] = static_cast<uint8_t>(src.Precision());
      } else {
        desc[kDesc3Type] = static_cast<uint8_t>(letter);
        desc[kDesc3Size] = static_cast<uint8_t>(src.Size());
        desc[kDesc3Decimals] = static_cast<uint8_t>(src.Precision());
      }
      TDbfFieldDef& def = FieldList.Add();
      def = src;
      def.Offset = offset;
      def.AutoIncValue = 0;
      if (level7) {
        def.AutoIncPosition = static_cast<int32_t>(descOffset + kDesc7AutoInc);
        if (letter == '+') {
          // A new counter starts at 1.
          def.AutoIncValue = 1;
          putLE32(desc.data() + kDesc7AutoInc, 1);
          HasAutoInc = true;
        }
      }
      src.Offset = offset;
      if (def.FieldName == "_DBASELOCK") {
        def.IsLockField = true;
        HasLockField = true;
        LockFieldOffset = offset;
        LockFieldSize = def.Size();
        LockUserLength = std::max<int32_t>(
            0, std::min<int32_t>(def.Size() - 8, static_cast<int32_t>(g.ComputerName().size())));
      }
      if (fields[i].IsMemo()) hasMemo = true;
      WriteBlock(desc.data(), descSize, descOffset);
      offset += src.Size();
    }
    PutByte(kTerminator);
    if (hasMemo) h[kHdrVersion] |= Level == lvDBase3 ? 0x80 : 0x88;
    recordLength = offset;
    headerLength = fields.Count() * descSize + FixedHeaderSize() + 1;
    putLE16(h + kHdrRecordLength, static_cast<uint16_t>(recordLength));
    putLE16(h + kHdrHeaderLength, static_cast<uint16_t>(headerLength));
    try {
      TPagedFile::WriteHeader();
    } catch (...) {
      // The sizes follow the header even when its write failed, so the
      // object can still be closed; the failure is the caller's.
      try {
        SetRecordSize(recordLength);
        SetHeaderSize(headerLength);
      } catch (...) {
      }
      throw;
    }
  }
  SetRecordSize(recordLength);
  SetHeaderSize(headerLength);
  WriteHeader();
  if (hasMemo && !MemoFile) {
    auto memo = std::make_unique<TDbtFile>(os::changeFileExt(FileName, memoExt));
    memo->Open(GetAccessMode(), true, memoBlockSize, Level);
    MemoFile = std::move(memo);
  }
}

int TDbfDataFile::TableCodePage() const {
  const int named = ::tav::TableCodePage(Level, LanguageId(), LanguageName());
  return named != 0 ? named : CpgCodePage;
}

int TDbfDataFile::readCpgCodePage() const {
  // The shapefile convention: a small text file X.cpg naming the code page.
  const std::string cpg = os::changeFileExt(FileName, ".cpg");
  if (!os::fileExists(cpg)) return 0;
  try {
    os::File f =
        os::File::open(cpg, os::Access::Read, os::Share::ReadWrite, os::Disposition::OpenExisting);
    char text[64];
    const size_t n = f.readAt(text, sizeof text, 0).bytes;
    return CodePageOfCpgText(std::string_view(text, n));
  } catch (const Exception&) {
    return 0;  // an unreadable .cpg names nothing
  }
}

void TDbfDataFile::EnterExclusive() {
  TPagedFile::EnterExclusive();
  if (GetShared()) return;
  for (size_t i = 0; i < KeyFileCount(); ++i) KeyFile(i).EnterExclusive();
  if (MemoFile) MemoFile->EnterExclusive();
}

void TDbfDataFile::LeaveExclusive() {
  for (size_t i = 0; i < KeyFileCount(); ++i) KeyFile(i).LeaveExclusive();
  if (MemoFile) MemoFile->LeaveExclusive();
  TPagedFile::LeaveExclusive();
}

uint8_t TDbfDataFile::LanguageId() const {
  const uint8_t* h = GetHeader();
  return h && GetHeaderSize() > int32_t(kHdrLanguageId) ? h[kHdrLanguageId] : 0;
}

std::string TDbfDataFile::LanguageName() const {
  const uint8_t* h = GetHeader();
  if (!h || Level != lvDBase7 || GetHeaderSize() < 64) return {};
  const char* p = reinterpret_cast<const char*>(h + kHdrLanguageName);
  return std::string(p, strnlen(p, 32));
}

TDbfFieldDef* TDbfDataFile::FindFieldDef(const std::string& name) {
  const int i = FieldList.IndexOf(name);
  return i < 0 ? nullptr : &FieldList[i];
}

void CreateTableFile(const std::string& path, TDbfFieldDefs& fields,
                     const TCreateTableOptions& options) {
  const std::string memo = os::changeFileExt(path, ".dbt");
  if (!options.Replace && os::fileExists(path))
    throw EInOutError(formatMessage(STRING_FILE_EXISTS, path.c_str()), 0);
  const std::string temp = path + ".tmp";
  const std::string tempMemo = os::changeFileExt(temp, ".dbt");
  os::ScopeExit removeTemp([&] {
    os::deleteFile(temp);
    os::deleteFile(tempMemo);
  });
  {
    TDbfDataFile table(temp);
    table.SetAccessMode(amExclusiveCreate);
    table.SetCreateIfMissing(true);
    table.Level = options.Level;
    table.UseFloatFields = options.UseFloatFields;
    if (options.CodePage || options.Locale) {
      const TDbfGlobals& g = TDbfGlobals::Instance();
      uint32_t locale = options.Locale.value_or(static_cast<uint32_t>(g.DefaultCreateLocale));
      const int cp = options.CodePage ? options.CodePage : g.DefaultCreateCodePage;
      // A code page given without a locale picks its driver by itself when
      // the default locale has none for it (866 has only DB866RU0).
      if (options.CodePage && !options.Locale &&
          LangIdOfLocale(cp, locale, g.UseFoxProLangNames) == 0) {
        if (const uint8_t id = LangIdOfCodePage(cp, g.UseFoxProLangNames))
          locale = LocaleOfLangId(id);
      }
      // A level 3 header has no driver byte: its text is read in the default
      // open code page, so another code page would be stored as something else.
      if (options.Level == lvDBase3 && options.CodePage &&
          options.CodePage != g.DefaultOpenCodePage)
        throw EConvertError(
            formatMessage("A level 3 table names no code page and is read as code page %d; use "
                          "--level 4 or 7 for code page %d",
                          g.DefaultOpenCodePage, options.CodePage));
      table.CreateLanguageId = NewTableLangId(options.Level, cp, locale, g.UseFoxProLangNames);
      table.CreateLanguageName = NewTableLangName(cp, locale, g.UseFoxProLangNames);
      // A driver the level cannot record is refused, not left out silently.
      const bool none = options.Level == lvDBase7 ? table.CreateLanguageName->empty()
                                                  : *table.CreateLanguageId == 0;
      if (options.Level != lvDBase3 && none)
        throw EConvertError(
            formatMessage(STRING_NO_LANGUAGE_DRIVER, cp, static_cast<unsigned>(locale)));
    }
    table.OpenTable();
    table.WriteStructure(fields);
    table.CloseTable();
  }
  // The memo file goes first: a table in place always finds its memo file.
  if (options.Replace) {
    os::deleteFile(path);
    os::deleteFile(memo);
  }
  if (os::fileExists(tempMemo) && !os::renameFile(tempMemo, memo))
    throw EInOutError(formatMessage(STRING_CANNOT_CREATE, memo.c_str()), 0);
  if (!os::renameFile(temp, path)) {
    os::deleteFile(memo);
    throw EInOutError(formatMessage(STRING_CANNOT_CREATE, path.c_str()), 0);
  }
}

void TDbfDataFile::PackFile() {
  if (GetRecordSize() == 0) return;
  CheckExclusive();
  if (isFoxProLevel(Level)) throw EDbfError(STRING_FOXPRO_READ_ONLY);
  if (MemoMissing)
    throw Exception(
        formatMessage(STRING_FILE_NOT_FOUND, os::changeFileExt(FileName, ".dbt").c_str()));
  // The packed file is made from the field list; its records must have the
  // length of these, or every record would be copied shifted.
  int32_t fieldBytes = 1;
  for (int i = 0; i < FieldList.Count(); ++i) fieldBytes += FieldList[i].Size();
  if (fieldBytes != GetRecordSize()) throw EDbfError(STRING_INVALID_DBF_FILE);
  const std::string packName = os::changeFileExt(FileName, ".pbf");
  const std::string packMemo = os::changeFileExt(FileName, ".pbt");
  int32_t written = 0;
  try {
    TDbfDataFile packed(packName);
    packed.SetAccessMode(amExclusiveCreate);
    packed.SetCreateIfMissing(true);
    packed.UseFloatFields = UseFloatFields;
    packed.DateTimeHandling = DateTimeHandling;
    packed.Level = Level;
    // The packed table keeps this table's language driver: its texts are
    // stored in that code page.
    packed.CreateLanguageId = LanguageId();
    packed.CreateLanguageName = LanguageName();
    packed.OpenTable();
    TDbfFieldDefs fields = FieldList;
    packed.WriteStructure(fields, ".pbt", MemoFile ? MemoFile->BlockSize() : 512);
    std::vector<uint8_t> record(static_cast<size_t>(GetRecordSize()));
    std::string memo;
    const int32_t count = PageCount();
    for (int32_t r = 1; r <= count; ++r) {
      if (ReadRecord(r, record.data()) < GetRecordSize()) break;
      if (record[0] == '*') continue;
      if (MemoFile && packed.MemoFile) {
        for (int i = 0; i < FieldList.Count(); ++i) {
          if (!FieldList[i].IsMemo()) continue;
          int32_t block = -1;
          ReadFieldValue(i, ftMemo, &block, record.data());
          memo.clear();
          if (block > 0) MemoFile->LoadMemo(block, memo);
          packed.StoreMemoField(i, memo, record.data());
        }
      }
      packed.WriteRecord(++written, record.data());
    }
    uint8_t* ph = packed.GetHeader();
    putLE32(ph + kHdrRecordCount, static_cast<uint32_t>(written));
    // The packed file keeps this table's header bytes that are not about its
    // structure (language driver), but names no production index.
    packed.WriteHeader();
    packed.FlushHeader();
    // On the device before the names change, so a crash cannot leave a
    // packed file with records missing in the table's place.
    packed.Sync();
    if (packed.MemoFile) packed.MemoFile->Sync();
    if (BeforePackSwap) BeforePackSwap(packed);
    packed.CloseTable();
  } catch (...) {
    // A failed pack leaves the table as it was and nothing beside it.
    os::deleteFile(packName);
    os::deleteFile(packMemo);
    throw;
  }
  CloseTable();
  const std::string oldData = os::changeFileExt(FileName, ".obf");
  const std::string oldMemo = os::changeFileExt(FileName, ".obt");
  const std::string memo = os::changeFileExt(FileName, ".dbt");
  os::deleteFile(oldData);
  os::deleteFile(oldMemo);
  os::renameFile(FileName, oldData);
  os::renameFile(memo, oldMemo);
  os::renameFile(packName, FileName);
  os::renameFile(packMemo, memo);
  // Reopen the packed file; a creating opening must not create it anew.
  if (IsCreateMode()) SetAccessMode(amExclusiveOpen);
  // The packed file already holds its count; the opening corrects it if a
  // crash between the renames left anything else.
  OpenTable();
  (void)written;
}

}  // namespace tav
