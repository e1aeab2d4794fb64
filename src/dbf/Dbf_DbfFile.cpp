#include "dbf/Dbf_DbfFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dbf/Dbf_Str.h"
#include "expr/Dbf_Lang.h"
#include "expr/Dbf_Memo.h"
#include "index/Dbf_IdxFile.h"
#include "platform/db/db_datetime.h"
#include "platform/os/exact_double.h"
#include "platform/os/os_codepage.h"
#include "platform/os/os_file.h"
#include "platform/os/os_system.h"

namespace tav {

namespace {

constexpr int kMaxFields = 4095;
constexpr uint8_t kTerminator = 0x0D;
constexpr uint8_t kEndOfFile = 0x1A;
constexpr size_t kMaxComputerName = 260;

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

// The bytes of a text field without trailing blanks (and leading ones when
// asked); returns [begin, end) indexes.
std::pair<int, int> trimmed(const uint8_t* p, int size, bool leading) {
  int b = 0, e = size;
  while (e > b && (p[e - 1] == ' ' || p[e - 1] == 0)) --e;
  if (leading)
    while (b < e && p[b] == ' ') ++b;
  return {b, e};
}

// Parses a whole decimal integer; false when the text is not one.
template <typename T>
bool parseInteger(const char* b, const char* e, T& out) {
  if (b < e && *b == '+') ++b;
  if (b == e) return false;
  auto r = std::from_chars(b, e, out);
  return r.ec == std::errc() && r.ptr == e;
}

bool parseFloat(const char* b, const char* e, double& out) {
  if (b < e && *b == '+') ++b;
  if (b == e) return false;
  auto r = std::from_chars(b, e, out, std::chars_format::general);
  return r.ec == std::errc() && r.ptr == e && std::isfinite(out);
}

// Two decimal digits (or four) at p; `fallback` when not a number.
int digitsOr(const uint8_t* p, int n, int available, int fallback) {
  if (n > available) return fallback;
  int v = 0;
  for (int i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return fallback;
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

// Fixed-point text of v with `decimals` decimals, rounded to `significant`
// significant digits; exponent form when the integer part is longer than
// that.
std::string formatFixed(double v, int significant, int decimals) {
  if (significant < 1) significant = 1;
  if (significant > 18) significant = 18;
  char buf[400];
  if (v != 0 && std::isfinite(v)) {
    // Round to the significant digits first.
    std::snprintf(buf, sizeof buf, "%.*e", significant - 1, v);
    const double rounded = std::strtod(buf, nullptr);
    const double magnitude = std::fabs(rounded);
    const int intDigits =
        magnitude >= 1 ? static_cast<int>(std::floor(std::log10(magnitude))) + 1 : 1;
    if (intDigits > significant) {
      std::snprintf(buf, sizeof buf, "%.*E", significant - 1, rounded);
      return buf;
    }
    v = rounded;
  }
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// The shortest exponent form of v whose text has at most `width` characters,
// or an empty string when none fits.
std::string fitExponent(double v, int width) {
  char buf[64];
  for (int digits = 17; digits >= 1; --digits) {
    std::snprintf(buf, sizeof buf, "%.*E", digits - 1, v);
    if (static_cast<int>(std::strlen(buf)) <= width) return buf;
  }
  return {};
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

TDbfFile::TDbfFile(std::string fileName) : TPagedFile(std::move(fileName)) { SetMarkerLocks(true); }

TDbfFile::~TDbfFile() {
  try {
    CloseTable();
  } catch (...) {
    // Nothing can be reported from a destructor; the handles are released.
  }
}

int32_t TDbfFile::DescriptorSize() const { return Level == lvDBase7 ? 48 : 32; }

int32_t TDbfFile::FixedHeaderSize() const { return Level == lvDBase7 ? 68 : 32; }

void TDbfFile::SetRecordSize(int32_t n) {
  if (n != GetRecordSize() || PriorImage.size() != static_cast<size_t>(std::max(n, 0))) {
    TPagedFile::SetRecordSize(n);
    PriorImage.assign(static_cast<size_t>(std::max(n, 0)), 0);
  }
}

void TDbfFile::OpenTable() {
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
    if (GetCachedSize() < 32 || !levelOfVersionByte(h[0], h[29], Level))
      throw EDbfError(STRING_INVALID_DBF_FILE);
    // FoxPro files are read, never written: their memo files and binary
    // kinds are not maintained here.
    if (isFoxProLevel(Level) && GetAccessMode() != amReadOnly)
      throw EDbfError(STRING_FOXPRO_READ_ONLY);
    FieldList.Level = Level;
    FieldList.UseFloatFields = UseFloatFields;
    const int32_t recordLength = getLE16(h + 10);
    const int32_t headerLength = getLE16(h + 8);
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

    // The memo bit follows the field list. FoxPro memos (.fpt) are not read
    // by this engine. A dBase table whose .dbt is missing still opens, so its
    // other fields can be read; its memo texts read as absent and a pack,
    // which would orphan them, is refused.
    MemoMissing = false;
    if (HasBlobFields()) {
      const std::string memoName = changeFileExt(FileName, ".dbt");
      if (!isFoxProLevel(Level) && !os::fileExists(memoName)) MemoMissing = true;
      if (!isFoxProLevel(Level) && !MemoMissing) {
        auto memo = std::make_unique<TDbtFile>(memoName);
        memo->Open(GetAccessMode(), false, 0, Level);
        MemoFile = std::move(memo);
      }
      GetHeader()[0] |= 0x80;
    } else {
      GetHeader()[0] &= 0x7F;
    }
    if (GetHeader()[28] != 0 && OpenProductionIndex) openProductionIndex();
    if (AbortOpen) {
      IndexFiles.clear();
      IndexNames.clear();
      MdxFile = nullptr;
      MemoFile.reset();
      CloseFile();
      return;
    }
    // Only a table that opened whole is written to: a torn last record is
    // cut and the header count follows the file length.
    repairLength();
  } catch (...) {
    IndexFiles.clear();
    IndexNames.clear();
    MdxFile = nullptr;
    MemoFile.reset();
    CloseFile();
    throw;
  }
  Opened = true;
}

void TDbfFile::repairLength() {
  if (GetAccessMode() == amReadOnly) return;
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

void TDbfFile::CloseTable() {
  if (!Opened) return;
  Opened = false;
  // Index files go last opened first; each flushes as it closes.
  while (!IndexFiles.empty()) IndexFiles.pop_back();
  IndexNames.clear();
  MdxFile = nullptr;
  MemoFile.reset();
  CloseFile();
  PriorImage.clear();
  PriorImage.shrink_to_fit();
}

bool TDbfFile::HasBlobFields() const {
  for (int i = 0; i < FieldList.Count(); ++i) {
    const char c = FieldList[i].NativeFieldType();
    if (c == 'M' || c == 'B' || c == 'G') return true;
  }
  return false;
}

void TDbfFile::ReadFieldList() {
  FieldList.Clear();
  FieldList.Level = Level;
  FieldList.UseFloatFields = UseFloatFields;
  HasLockField = false;
  HasAutoInc = false;
  const int32_t headerLength = getLE16(GetHeader() + 8);
  const int32_t recordLength = getLE16(GetHeader() + 10);
  const int32_t fixed = FixedHeaderSize();
  const int32_t descSize = DescriptorSize();
  // Restores the real sizes however the list reading ends.
  struct Restore {
    TDbfFile& f;
    int32_t hl, rl;
    ~Restore() {
      try {
        f.SetHeaderSize(hl);
        f.SetRecordSize(rl);
      } catch (...) {
      }
    }
  } restore{*this, headerLength, recordLength};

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
    std::string name(reinterpret_cast<const char*>(d),
                     strnlen(reinterpret_cast<const char*>(d), static_cast<size_t>(nameMax)));
    name = upperCaseAscii(name);
    char letter;
    int32_t length, decimals;
    if (Level == lvDBase7) {
      letter = static_cast<char>(d[32]);
      length = d[33];
      decimals = d[34];
    } else {
      letter = static_cast<char>(d[11]);
      length = d[16];
      decimals = d[17];
    }
    TDbfFieldDef& def = FieldList.Add();
    def.FieldName = name;
    def.Offset = offset;
    def.SetSize(length);
    def.SetPrecision(decimals);
    def.SetNativeFieldType(letter);
    def.SetSize(length);
    def.SetPrecision(decimals);
    if (Level == lvDBase7) {
      def.AutoIncPosition = static_cast<int32_t>(position - descSize + 42);
      def.AutoIncValue = static_cast<int32_t>(getLE32(d + 42));
      if (def.NativeFieldType() == '+') HasAutoInc = true;
    }
    if (name.empty() || def.FieldType() == ftUnknown) throw EDbfError(STRING_INVALID_DBF_FILE);
    // A letter that needs more bytes than the descriptor gives (a D or M field
    // of six bytes) would read and write into the next field: the layout
    // cannot be trusted. Fewer is harmless (an N field wider than 20).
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

void TDbfFile::checkLayout(bool terminated, int64_t terminator, int32_t recordEnd, bool early) {
  const int32_t headerLength = getLE16(GetHeader() + 8);
  const int32_t recordLength = getLE16(GetHeader() + 10);
  // The field list ends with its terminator inside the header.
  if (!terminated || terminator >= headerLength) throw EDbfError(STRING_INVALID_DBF_FILE);
  const bool level34 = Level == lvDBase3 || Level == lvDBase4;
  // A dBase III or IV list cut short by an early terminator keeps its
  // records' length and ignores the bytes after its last field.
  if (level34 && early) return;
  // Otherwise records are the flag byte and the stored field lengths exactly.
  if (recordEnd != recordLength) throw EDbfError(STRING_INVALID_DBF_FILE);
  // Between the terminator and the first record, dBase III and IV files hold
  // at most zero padding; anything else is a header length that points into
  // the records. Level 7 keeps its field properties there, FoxPro a backlink.
  if (!level34) return;
  const int64_t gap = headerLength - terminator - 1;
  if (gap <= 0) return;
  std::vector<uint8_t> bytes(static_cast<size_t>(gap));
  if (ReadBlock(bytes.data(), static_cast<int32_t>(gap), terminator + 1) < gap ||
      std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b != 0; }))
    throw EDbfError(STRING_INVALID_DBF_FILE);
}

void TDbfFile::readFieldProperties(int64_t p) {
  const int32_t headerLength = getLE16(GetHeader() + 8);
  if (p + 16 >= headerLength) return;
  uint8_t head[16];
  if (ReadBlock(head, 16, p) < 16) return;
  const int32_t n = getLE16(head);
  const int32_t q = getLE16(head + 2);
  for (int32_t j = 0; j < n; ++j) {
    const int64_t at = p + q + 15 * int64_t(j);
    if (at + 15 > headerLength) break;
    uint8_t e[15];
    if (ReadBlock(e, 15, at) < 15) break;
    const int32_t fieldNo = getLE16(e + 2);
    if (fieldNo == 0 || fieldNo > FieldList.Count()) continue;
    TDbfFieldDef& def = FieldList[fieldNo - 1];
    const int kind = e[4];
    if (kind == 1) {
      def.Required = true;
      continue;
    }
    if (kind < 2 || kind > 4) continue;
    const int32_t dataOffset = getLE16(e + 11);
    const int32_t dataLength = std::min<int32_t>(getLE16(e + 13), def.Size());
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

void TDbfFile::WriteStructure(TDbfFieldDefs& fields, const std::string& memoExt,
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
    h[0] = 0x04;
    const std::string& lang = CreateLanguageName ? *CreateLanguageName : g.CreateLanguageName;
    std::memcpy(h + 32, lang.data(), std::min<size_t>(lang.size(), 31));
  } else {
    h[0] = 0x03;
    h[29] = Level == lvDBase3 ? 0 : (CreateLanguageId ? *CreateLanguageId : g.CreateLanguageId);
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
      std::memcpy(desc.data(), src.FieldName.data(), std::min(src.FieldName.size(), nameMax));
      const int64_t descOffset = int64_t(FixedHeaderSize()) + int64_t(i) * descSize;
      if (level7) {
        desc[32] = static_cast<uint8_t>(letter);
        desc[33] = static_cast<uint8_t>(src.Size());
        desc[34] = static_cast<uint8_t>(src.Precision());
      } else {
        desc[11] = static_cast<uint8_t>(letter);
        desc[16] = static_cast<uint8_t>(src.Size());
        desc[17] = static_cast<uint8_t>(src.Precision());
      }
      TDbfFieldDef& def = FieldList.Add();
      def = src;
      def.Offset = offset;
      def.AutoIncValue = 0;
      if (level7) {
        def.AutoIncPosition = static_cast<int32_t>(descOffset + 42);
        if (letter == '+') {
          // A new counter starts at 1.
          def.AutoIncValue = 1;
          putLE32(desc.data() + 42, 1);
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
      if (letter == 'M' || letter == 'B' || letter == 'G') hasMemo = true;
      WriteBlock(desc.data(), descSize, descOffset);
      offset += src.Size();
    }
    PutByte(kTerminator);
    if (hasMemo) h[0] |= Level == lvDBase3 ? 0x80 : 0x88;
    recordLength = offset;
    headerLength = fields.Count() * descSize + FixedHeaderSize() + 1;
    putLE16(h + 10, static_cast<uint16_t>(recordLength));
    putLE16(h + 8, static_cast<uint16_t>(headerLength));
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
    auto memo = std::make_unique<TDbtFile>(changeFileExt(FileName, memoExt));
    memo->Open(GetAccessMode(), true, memoBlockSize, Level);
    MemoFile = std::move(memo);
  }
}

int TDbfFile::TableCodePage() const {
  return ::tav::TableCodePage(Level, LanguageId(), LanguageName());
}

void TDbfFile::EnterExclusive() {
  TPagedFile::EnterExclusive();
  if (GetShared()) return;
  for (auto& f : IndexFiles) f->EnterExclusive();
  if (MemoFile) MemoFile->EnterExclusive();
}

void TDbfFile::LeaveExclusive() {
  for (auto& f : IndexFiles) f->LeaveExclusive();
  if (MemoFile) MemoFile->LeaveExclusive();
  TPagedFile::LeaveExclusive();
}

uint8_t TDbfFile::LanguageId() const {
  const uint8_t* h = GetHeader();
  return h && GetHeaderSize() > 29 ? h[29] : 0;
}

std::string TDbfFile::LanguageName() const {
  const uint8_t* h = GetHeader();
  if (!h || Level != lvDBase7 || GetHeaderSize() < 64) return {};
  const char* p = reinterpret_cast<const char*>(h + 32);
  return std::string(p, strnlen(p, 32));
}

TDbfFieldDef* TDbfFile::FindFieldDef(const std::string& name) {
  const int i = FieldList.IndexOf(name);
  return i < 0 ? nullptr : &FieldList[i];
}

bool TDbfFile::ReadFieldValue(int field, TFieldType type, void* dst, const uint8_t* record) const {
  const TDbfFieldDef& def = FieldList[field];
  const uint8_t* p = record + def.Offset;
  const int size = def.Size();
  const char letter = def.NativeFieldType();
  const bool fox = isFoxProLevel(Level);

  // Binary encodings first.
  if ((letter == 'I' || letter == '+') && !fox) {
    if (size < 4) return false;
    const uint32_t v = getBE32(p);
    if (v == 0) return false;
    const int32_t value = static_cast<int32_t>(v ^ 0x80000000u);
    if (dst) {
      if (type == ftLargeint)
        *static_cast<int64_t*>(dst) = value;
      else if (type == ftFloat || type == ftCurrency)
        *static_cast<double*>(dst) = value;
      else
        *static_cast<int32_t*>(dst) = value;
    }
    return true;
  }
  if (fox && (letter == 'I' || letter == '+') && size >= 4) {
    const int32_t value = static_cast<int32_t>(getLE32(p));
    if (dst) *static_cast<int32_t*>(dst) = value;
    return true;
  }
  if (fox && (letter == 'M' || letter == 'G' || letter == 'B') && size == 4) {
    const int32_t block = static_cast<int32_t>(getLE32(p));
    if (block == 0) return false;
    if (dst) *static_cast<int32_t*>(dst) = block;
    return true;
  }
  if (fox && letter == 'T' && size == 8) {
    const int32_t julian = static_cast<int32_t>(getLE32(p));
    const int32_t ms = static_cast<int32_t>(getLE32(p + 4));
    if (julian == 0 && ms == 0) return false;
    // Julian day 2415019 is 1899-12-30.
    if (dst) *static_cast<TDateTime*>(dst) = (julian - 2415019) + ms / 86400000.0;
    return true;
  }
  if (letter == '@' || letter == 'O' || (fox && letter == 'B' && size == 8)) {
    if (size < 8) return false;
    uint64_t b = getBE64(p);
    if (fox && letter == 'B') {
      b = 0;
      for (int i = 7; i >= 0; --i) b = (b << 8) | p[i];
      double d;
      std::memcpy(&d, &b, 8);
      if (dst) *static_cast<double*>(dst) = d;
      return true;
    }
    if (b == 0) return false;
    if (letter == 'O') b = static_cast<int64_t>(b) > 0 ? ~b : (b ^ 0x8000000000000000ull);
    double d;
    std::memcpy(&d, &b, 8);
    if (letter == '@' && DateTimeHandling == dtBDETimeStamp) d = timeStampMsToDateTime(d);
    if (dst) *static_cast<double*>(dst) = d;
    return true;
  }
  if (fox && letter == 'Y' && size == 8) {
    uint64_t b = 0;
    for (int i = 7; i >= 0; --i) b = (b << 8) | p[i];
    if (dst) *static_cast<double*>(dst) = static_cast<double>(static_cast<int64_t>(b)) / 10000.0;
    return true;
  }
  if (def.FieldType() == ftBytes) return false;

  // Everything else is text.
  const bool isString = type == ftString || type == ftFixedChar || type == ftWideString;
  auto [b, e] = trimmed(p, size, !isString);
  if (b == e) return false;
  if (!dst) return true;
  const char* tb = reinterpret_cast<const char*>(p + b);
  const char* te = reinterpret_cast<const char*>(p + e);
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      static_cast<std::string*>(dst)->assign(tb, te);
      return true;
    case ftSmallint: {
      int16_t v = 0;
      if (!parseInteger(tb, te, v)) v = 0;
      *static_cast<int16_t*>(dst) = v;
      return true;
    }
    case ftInteger:
    case ftAutoInc: {
      int32_t v = 0;
      if (!parseInteger(tb, te, v)) v = 0;
      *static_cast<int32_t*>(dst) = v;
      return true;
    }
    case ftLargeint: {
      int64_t v = 0;
      if (!parseInteger(tb, te, v)) v = 0;
      *static_cast<int64_t*>(dst) = v;
      return true;
    }
    case ftBoolean:
      *static_cast<bool*>(dst) = *tb == 'T' || *tb == 't';
      return true;
    case ftFloat:
    case ftCurrency: {
      double v = 0;
      if (!parseFloat(tb, te, v)) v = 0;
      *static_cast<double*>(dst) = v;
      return true;
    }
    case ftDate:
    case ftDateTime: {
      const uint8_t* s = p + b;
      const int avail = e - b;
      const int year = digitsOr(s, 4, avail, 1);
      const int month = digitsOr(s + std::min(4, avail), 2, avail - 4, 1);
      const int day = digitsOr(s + std::min(6, avail), 2, avail - 6, 1);
      TDateTime date = 0, time = 0;
      if (!tryEncodeDate(year, month, day, date)) date = 0;
      if (type == ftDateTime) {
        const int hour = digitsOr(s + std::min(8, avail), 2, avail - 8, 1);
        const int minute = digitsOr(s + std::min(10, avail), 2, avail - 10, 1);
        const int second = digitsOr(s + std::min(12, avail), 2, avail - 12, 1);
        if (!tryEncodeTime(hour, minute, second, 0, time)) {
          date = 0;
          time = 0;
        }
      }
      *static_cast<TDateTime*>(dst) = date + (date < 0 ? -time : time);
      return true;
    }
    case ftMemo:
    case ftBlob:
    case ftGraphic: {
      int32_t v = -1;
      if (!parseInteger(tb, te, v)) v = -1;
      *static_cast<int32_t*>(dst) = v;
      return true;
    }
    default:
      return true;
  }
}

void TDbfFile::WriteFieldValue(int field, TFieldType type, uint8_t* record,
                               const void* value) const {
  const TDbfFieldDef& def = FieldList[field];
  uint8_t* p = record + def.Offset;
  const int size = def.Size();
  const char letter = def.NativeFieldType();
  const bool fox = isFoxProLevel(Level);
  const bool binary = letter == 'I' || letter == '+' || letter == '@' || letter == 'O' ||
                      (fox && (letter == 'T' || letter == 'Y' || (size == 4 && letter == 'M')));
  if (!value) {
    std::memset(p, binary ? 0 : ' ', static_cast<size_t>(size));
    return;
  }
  // Integers come in by their dataset type's width; everything else numeric
  // is a double.
  int64_t integer = 0;
  double real = 0;
  bool isInteger = true;
  switch (type) {
    case ftSmallint:
      integer = *static_cast<const int16_t*>(value);
      break;
    case ftInteger:
    case ftAutoInc:
    case ftMemo:
    case ftBlob:
    case ftGraphic:
      integer = *static_cast<const int32_t*>(value);
      break;
    case ftLargeint:
      integer = *static_cast<const int64_t*>(value);
      break;
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftDateTime:
      real = *static_cast<const double*>(value);
      isInteger = false;
      break;
    default:
      break;
  }
  auto asDouble = [&]() { return isInteger ? os::exactDouble(integer) : real; };
  auto asInt64 = [&]() -> int64_t {
    if (isInteger) return integer;
    if (!std::isfinite(real) || real >= 9.2e18 || real <= -9.2e18) return 0;
    return static_cast<int64_t>(std::llround(real));
  };

  if ((letter == 'I' || letter == '+') && !fox) {
    const int32_t v = static_cast<int32_t>(asInt64());
    putBE32(p, static_cast<uint32_t>(v) ^ 0x80000000u);
    return;
  }
  if ((letter == 'I' || letter == '+') && fox) {
    putLE32(p, static_cast<uint32_t>(static_cast<int32_t>(asInt64())));
    return;
  }
  if (letter == '@' || letter == 'O') {
    double d = asDouble();
    if (letter == '@' && DateTimeHandling == dtBDETimeStamp) d = dateTimeToTimeStampMs(d);
    uint64_t b;
    std::memcpy(&b, &d, 8);
    if (letter == 'O') b = (b & 0x8000000000000000ull) ? ~b : (b | 0x8000000000000000ull);
    putBE64(p, b);
    return;
  }
  if (binary) return;  // FoxPro binary kinds are read, not written.

  auto putRight = [&](const std::string& text, char pad) {
    const int n = static_cast<int>(text.size());
    if (n >= size) {
      std::memcpy(p, text.data() + (n - size), static_cast<size_t>(size));
    } else {
      std::memset(p, pad, static_cast<size_t>(size - n));
      std::memcpy(p + (size - n), text.data(), static_cast<size_t>(n));
    }
  };

  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString: {
      const std::string& s = *static_cast<const std::string*>(value);
      const size_t n = std::min(s.size(), static_cast<size_t>(size));
      std::memcpy(p, s.data(), n);
      std::memset(p + n, ' ', static_cast<size_t>(size) - n);
      return;
    }
    case ftBoolean:
      if (size > 0) {
        p[0] = *static_cast<const bool*>(value) ? 'T' : 'F';
        std::memset(p + 1, ' ', static_cast<size_t>(size - 1));
      }
      return;
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
    case ftAutoInc: {
      const int64_t v = asInt64();
      // Digits right-aligned and zero-padded; the sign, if any, first.
      const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      std::string digits = std::to_string(mag);
      const int room = v < 0 ? size - 1 : size;
      if (room <= 0) {
        // A negative number in a one-character field cannot be written.
        std::memset(p, ' ', static_cast<size_t>(size));
        return;
      }
      if (static_cast<int>(digits.size()) > room) digits = digits.substr(digits.size() - room);
      // Built by appending: gcc 12 at -O3 misreports the concatenation (-Wrestrict).
      std::string text;
      if (v < 0) text += '-';
      text.append(static_cast<size_t>(room) - digits.size(), '0');
      text += digits;
      std::memcpy(p, text.data(), static_cast<size_t>(size));
      return;
    }
    case ftFloat:
    case ftCurrency: {
      const double d = asDouble();
      int decimals = def.Precision();
      std::string text = formatFixed(d, size, decimals);
      // Fewer decimals, then the exponent form, so the text stays within the
      // field; a number that cannot be shown at all leaves the field blank.
      while (static_cast<int>(text.size()) > size && decimals > 0)
        text = formatFixed(d, size, --decimals);
      if (static_cast<int>(text.size()) > size) text = fitExponent(d, size);
      putRight(text, ' ');
      return;
    }
    case ftDate:
    case ftDateTime: {
      int y, mo, dd, hh, mi, ss, ms;
      decodeDateTime(*static_cast<const TDateTime*>(value), y, mo, dd, hh, mi, ss, ms);
      char buf[32];
      if (type == ftDate || letter == 'D')
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, mo, dd);
      else
        std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", y, mo, dd, hh, mi, ss);
      const size_t n = std::min(std::strlen(buf), static_cast<size_t>(size));
      std::memcpy(p, buf, n);
      std::memset(p + n, ' ', static_cast<size_t>(size) - n);
      return;
    }
    case ftMemo:
    case ftBlob:
    case ftGraphic:
      return;
    default:
      return;
  }
}

void TDbfFile::InitRecord(uint8_t* record) const {
  std::memset(record, ' ', static_cast<size_t>(GetRecordSize()));
  const bool fox = isFoxProLevel(Level);
  for (int i = 0; i < FieldList.Count(); ++i) {
    const TDbfFieldDef& def = FieldList[i];
    const char c = def.NativeFieldType();
    const bool binary = c == '+' || c == '@' || c == 'I' || c == 'O' ||
                        (fox && (c == 'T' || c == 'Y' || (def.Size() == 4 && c == 'M')));
    if (binary) std::memset(record + def.Offset, 0, static_cast<size_t>(def.Size()));
    if (def.HasDefault && def.DefaultValue.size() >= static_cast<size_t>(def.Size()))
      std::memcpy(record + def.Offset, def.DefaultValue.data(), static_cast<size_t>(def.Size()));
  }
}

void TDbfFile::stampLockField(uint8_t* record) const {
  if (!HasLockField || LockFieldSize <= 0) return;
  uint8_t* p = record + LockFieldOffset;
  const int32_t size = LockFieldSize;
  // A field too short for the whole stamp takes as much of it as fits.
  uint8_t stamp[8];
  const uint16_t counter = static_cast<uint16_t>((size >= 2 ? getLE16(p) : 0) + 1);
  putLE16(stamp, counter);
  const os::LocalTime now = os::localTime();
  stamp[2] = static_cast<uint8_t>(now.hour);
  stamp[3] = static_cast<uint8_t>(now.minute);
  stamp[4] = static_cast<uint8_t>(now.second);
  stamp[5] = static_cast<uint8_t>(now.year - 1900);
  stamp[6] = static_cast<uint8_t>(now.month);
  stamp[7] = static_cast<uint8_t>(now.day);
  std::memcpy(p, stamp, static_cast<size_t>(std::min(size, 8)));
  if (size > 8) {
    std::memset(p + 8, ' ', static_cast<size_t>(size - 8));
    const std::string& name = TDbfGlobals::Instance().ComputerName();
    std::memcpy(p + 8, name.data(),
                std::min<size_t>(static_cast<size_t>(LockUserLength), name.size()));
  }
}

int32_t TDbfFile::readAutoIncCounter(const TDbfFieldDef& def) {
  uint8_t b[4] = {0, 0, 0, 0};
  if (ReadBlock(b, 4, def.AutoIncPosition) < 4) return def.AutoIncValue;
  return static_cast<int32_t>(getLE32(b));
}

void TDbfFile::writeAutoIncCounter(const TDbfFieldDef& def, int32_t value) {
  uint8_t b[4];
  putLE32(b, static_cast<uint32_t>(value));
  WriteBlock(b, 4, def.AutoIncPosition);
}

void TDbfFile::applyAutoInc(uint8_t* record) {
  if (!HasAutoInc) return;
  const bool shared = GetShared();
  TableLock lock(*this, shared);
  for (int i = 0; i < FieldList.Count(); ++i) {
    TDbfFieldDef& def = FieldList[i];
    if (def.NativeFieldType() != '+' || def.AutoIncPosition == 0) continue;
    const int32_t next = shared ? readAutoIncCounter(def) : def.AutoIncValue;
    WriteFieldValue(i, ftAutoInc, record, &next);
    def.AutoIncValue = next + 1;
    writeAutoIncCounter(def, next + 1);
  }
}

TDbfFile::TableLock::TableLock(TDbfFile& file, bool take) : file_(file), taken_(take) {
  if (taken_) file_.lockHeader();
}

TDbfFile::TableLock::~TableLock() {
  if (taken_) file_.unlockHeader();
}

void TDbfFile::lockHeader() {
  if (headerLockDepth_++ == 0) LockSlot(0, true);
}

void TDbfFile::unlockHeader() {
  if (headerLockDepth_ > 0 && --headerLockDepth_ == 0) UnlockSlot(0);
}

int32_t TDbfFile::AppendRecord(uint8_t* record) {
  const bool shared = GetShared();
  // Take the first free slot at the end; another opening appending at the
  // same moment holds the lock of its own slot. A slot whose lock we get may
  // still have been filled by an appender that has just let it go, so the
  // slot is checked again under the table lock before it is used: it is free
  // when it lies beyond the file or holds no record yet (a later slot was
  // written first). Every append writes its record under that lock, so the
  // count it gives also places the end marker safely.
  int32_t n = 0, count = 0;
  int attempts = 0;
  for (;;) {
    n = PageCount() + 1;
    while (!LockSlot(n, false)) {
      if (++attempts > 100000) throw EDbfError(STRING_RECORD_LOCKED);
      ++n;
    }
    if (shared) lockHeader();
    count = PageCount();
    if (count < n || slotIsHole(n)) break;
    if (shared) unlockHeader();
    UnlockSlot(n);
    if (++attempts > 100000) throw EDbfError(STRING_RECORD_LOCKED);
  }
  struct Guard {
    TDbfFile& f;
    int32_t n;
    bool shared;
    ~Guard() {
      try {
        if (shared) f.unlockHeader();
        f.UnlockSlot(n);
      } catch (...) {
      }
    }
  } guard{*this, n, shared};

  applyAutoInc(record);

  // The keys go in first; a refusal (a key violation in a distinct tag) or a
  // failed index write takes them out again, and nothing is written. A crash
  // from here on leaves at most entries beyond the table, which an index
  // check reports and a rebuild removes.
  auto undoKeys = [&](size_t upTo) {
    for (size_t j = upTo; j-- > 0;) {
      try {
        IndexFiles[j]->UndoAddKeys(n, record);
      } catch (...) {
      }
    }
  };
  for (size_t i = 0; i < IndexFiles.size(); ++i) {
    try {
      IndexFiles[i]->AddKeys(n, record);
    } catch (const EInOutError&) {
      // A failed index write may have left this file part-way.
      undoKeys(i + 1);
      throw;
    } catch (...) {
      undoKeys(i);
      throw;
    }
  }

  if (shared) ReadHeader();
  // What the append changes, so that a failed write (a full disk) can put
  // the table back as it was: its keys, the header and the file length.
  const std::vector<uint8_t> headerBefore(GetHeader(), GetHeader() + FixedHeaderSize());
  const int64_t lengthBefore = FileLength();
  const int64_t markerAt = PageOffset(count + 1);
  uint8_t markerBefore = 0;
  if (lengthBefore > markerAt) ReadBlock(&markerBefore, 1, markerAt);
  try {
    uint8_t* h = GetHeader();
    putLE32(h + 4, getLE32(h + 4) + 1);
    writeHeaderAndMarker(count + 1);
    stampLockField(record);
    WriteRecord(n, record);
  } catch (...) {
    try {
      if (FileLength() > lengthBefore) SetFileLength(lengthBefore);
      if (lengthBefore > markerAt) WriteBlock(&markerBefore, 1, markerAt);
      std::copy(headerBefore.begin(), headerBefore.end(), GetHeader());
      TPagedFile::WriteHeader();
    } catch (...) {
      // The next writable opening cuts what could not be cut here.
    }
    undoKeys(IndexFiles.size());
    throw;
  }
  return n;
}

bool TDbfFile::slotIsHole(int32_t n) {
  uint8_t flag = 0;
  if (ReadBlock(&flag, 1, PageOffset(n)) < 1) return true;
  return flag != ' ' && flag != '*';
}

void TDbfFile::LockRecord(int32_t n, uint8_t* record) {
  if (!LockSlot(n, false)) throw EDbfError(STRING_RECORD_LOCKED);
  try {
    if (ReadRecord(n, record) < GetRecordSize()) throw EDbfError(STRING_INVALID_DBF_FILE);
    std::memcpy(PriorImage.data(), record, static_cast<size_t>(GetRecordSize()));
    if (HasLockField) {
      stampLockField(record);
      WriteRecord(n, record);
    }
  } catch (...) {
    UnlockSlot(n);
    throw;
  }
}

void TDbfFile::UpdateRecord(int32_t n, uint8_t* record) {
  // Index files 0 … upTo − 1 go back to the record's keys as it stands.
  auto undoKeys = [&](size_t upTo) {
    for (size_t j = upTo; j-- > 0;) {
      try {
        IndexFiles[j]->UndoReplaceKeys(n, record, PriorImage.data());
      } catch (...) {
      }
    }
  };
  // A refused key leaves every index file as it was and the record locked.
  for (size_t i = 0; i < IndexFiles.size(); ++i) {
    try {
      IndexFiles[i]->ReplaceKeys(n, PriorImage.data(), record);
    } catch (const EInOutError&) {
      // A failed index write may have left this file part-way.
      undoKeys(i + 1);
      throw;
    } catch (...) {
      undoKeys(i);
      throw;
    }
  }
  try {
    WriteRecord(n, record);
  } catch (...) {
    // A failed write (a full disk) puts back what may have been torn and
    // the keys of the record as it stands; the record stays locked.
    try {
      WriteRecord(n, PriorImage.data());
    } catch (...) {
    }
    undoKeys(IndexFiles.size());
    throw;
  }
  UnlockSlot(n);
}

void TDbfFile::MarkRecordDeleted(int32_t n, uint8_t* record) {
  // Index files decide what becomes of a deleted record's keys.
  for (auto& f : IndexFiles) f->RemoveDeletedKeys(n, record);
}

// ---------------------------------------------------------------- index files

TFileAccessMode TDbfFile::indexAccessMode(bool create) const {
  switch (GetAccessMode()) {
    case amExclusiveCreate:
    case amExclusiveOpen:
      return create ? amExclusiveCreate : amExclusiveOpen;
    case amSharedCreate:
    case amSharedOpen:
      return create ? amSharedCreate : amSharedOpen;
    case amReadOnly:
      return amReadOnly;
  }
  return amReadOnly;
}

std::unique_ptr<TIndexFile> TDbfFile::newIndexFile(const std::string& name) {
  auto f = std::make_unique<TIndexFile>(name, *this);
  uint8_t langId = 0;
  try {
    langId = TableLangId(Level, LanguageId(), LanguageName());
  } catch (const Exception&) {
    langId = 0;  // a level 7 driver name that names no code page
  }
  f->TableLangId = langId;
  const TDbfLevel level = Level;
  TDbfLocaleErrorEvent onLocaleError = OnLocaleError;
  f->LocaleCheck = [level, langId, onLocaleError](uint8_t mdxLangId) {
    const TMdxLocale m = CheckMdxLocale(level, langId, mdxLangId, onLocaleError);
    TIndexFile::LocaleDecision d;
    d.Open = m.Open;
    d.ReadOnly = m.ReadOnly;
    d.Locale = m.Locale;
    return d;
  };
  return f;
}

std::unique_ptr<TIndexFile> TDbfFile::NewIndexFile(const std::string& path) {
  return newIndexFile(path);
}

void TDbfFile::openProductionIndex() {
  const std::string mdxName = changeFileExt(FileName, ".mdx");
  IndexDamage.clear();
  ProductionIndexMissing = false;
  if (!os::fileExists(mdxName)) {
    ProductionIndexMissing = true;
    bool deleteLink = true;
    if (OnIndexMissing) OnIndexMissing(deleteLink);
    if (deleteLink)
      GetHeader()[28] = 0;  // written with the next header write
    else
      AbortOpen = true;
    return;
  }
  auto f = newIndexFile(mdxName);
  try {
    f->Open(indexAccessMode(false), false);
  } catch (const EIndexDamaged& e) {
    // Reading needs no index: the rows stay reachable while it is damaged.
    if (!SkipDamagedIndex || GetAccessMode() != amReadOnly) throw;
    IndexDamage = e.what();
    return;
  }
  if (f->Skipped()) return;
  MdxFile = f.get();
  for (int i = 0; i < f->TagCount(); ++i) IndexNames[f->TagName(i)] = f.get();
  IndexFiles.push_back(std::move(f));
}

TIndexFile* TDbfFile::FindIndex(const std::string& name) const {
  auto it = IndexNames.find(name);
  if (it != IndexNames.end()) return it->second;
  // Tag names are matched without regard to case, on their first 10
  // characters.
  if (MdxFile && extractFileExt(name).empty() && MdxFile->FindTag(name) >= 0) return MdxFile;
  return nullptr;
}

void TDbfFile::discardIndex(TIndexFile* f) {
  for (auto it = IndexNames.begin(); it != IndexNames.end();)
    it = it->second == f ? IndexNames.erase(it) : std::next(it);
  if (MdxFile == f) MdxFile = nullptr;
  for (auto it = IndexFiles.begin(); it != IndexFiles.end(); ++it)
    if (it->get() == f) {
      IndexFiles.erase(it);
      break;
    }
}

void TDbfFile::AttachIndex(const std::string& name, const std::string& expression, unsigned options,
                           bool create) {
  const bool raise = create;
  const bool switched = create && GetShared();
  if (switched) EnterExclusive();
  struct Leave {
    TDbfFile& t;
    bool on;
    ~Leave() {
      if (on) {
        try {
          t.LeaveExclusive();
        } catch (...) {
        }
      }
    }
  } leave{*this, switched};

  TIndexFile* f = FindIndex(name);
  if (f && f == MdxFile && create && f->FindTag(name) >= 0) {
    // The tag is made anew.
    if (raise) CheckExclusive();
    f->RemoveTag(name);
    IndexNames.erase(name);
  }
  if (f == MdxFile) f = nullptr;
  bool openedHere = false;
  bool newMdx = false;
  const uint8_t oldIndexFlag = GetHeader()[28];
  if (!f) {
    std::string path;
    if (!extractFileExt(name).empty()) {
      path = name;
    } else if (MdxFile) {
      f = MdxFile;
    } else {
      path = changeFileExt(FileName, ".mdx");
      newMdx = true;
    }
    if (!f) {
      auto opened = newIndexFile(path);
      try {
        opened->Open(indexAccessMode(create), create || !expression.empty());
      } catch (...) {
        if (raise) throw;
        return;
      }
      if (!opened->Skipped()) {
        f = opened.get();
        create = opened->CreatedByOpen() || create;
        if (newMdx) {
          MdxFile = f;
          GetHeader()[28] = 1;
          WriteHeader();
        }
        IndexFiles.push_back(std::move(opened));
        openedHere = true;
      }
    }
  }
  if (!f) return;
  IndexNames[name] = f;
  if (!create && f == MdxFile) create = f->FindTag(name) < 0;
  if (!create) return;
  try {
    f->CreateTag(name, upperCaseAscii(expression), options);
    RegenerateIndex(*f, f->IsMdx() ? name : std::string());
  } catch (...) {
    IndexNames.erase(name);
    if (f->IsMdx() && f->FindTag(name) >= 0) {
      try {
        f->RemoveTag(name);
      } catch (...) {
      }
    }
    if (openedHere) {
      const std::string path = f->GetFileName();
      const bool madeFile = f->CreatedByOpen();
      discardIndex(f);
      if (madeFile) os::deleteFile(path);
      if (newMdx) {
        GetHeader()[28] = oldIndexFlag;
        WriteHeader();
      }
    }
    if (raise) throw;
    return;
  }
  if (GetAccessMode() == amReadOnly) f->Maintained = false;
}

void TDbfFile::RegenerateIndex(TIndexFile& f, const std::string& name) {
  const int previous = f.SelectedTag();
  const bool single = f.SingleTag;
  f.SelectTag(name);
  f.SingleTag = true;
  struct Restore {
    TIndexFile& f;
    int previous;
    bool single;
    ~Restore() {
      f.SingleTag = single;
      if (previous >= 0 && previous < f.TagCount()) f.SelectTag(previous);
    }
  } restore{f, previous, single};
  f.RebuildTag();
  f.FlushIndex();
}

void TDbfFile::DeleteIndex(const std::string& name) {
  TIndexFile* f = FindIndex(name);
  if (!f) throw EDbfError(formatMessage(STRING_INDEX_NOT_FOUND, name.c_str()));
  if (f->IsMdx()) {
    f->RemoveTag(name);
    for (auto it = IndexNames.begin(); it != IndexNames.end();)
      it = (it->second == f && f->FindTag(it->first) < 0) ? IndexNames.erase(it) : std::next(it);
    return;
  }
  CheckExclusive();
  f->RemoveTag(name);
  discardIndex(f);
}

void TDbfFile::WriteHeader() {
  if (GetHeaderSize() == 0 || GetAccessMode() == amReadOnly) return;
  TableLock lock(*this, GetShared());
  writeHeaderAndMarker(PageCount() + 1);
}

void TDbfFile::writeHeaderAndMarker(int32_t markerSlot) {
  // A read-only opening keeps its corrections in memory.
  if (GetHeaderSize() == 0 || GetAccessMode() == amReadOnly) return;
  uint8_t* h = GetHeader();
  const os::LocalTime now = os::localTime();
  h[1] = static_cast<uint8_t>((now.year - 1900) & 0xFF);
  h[2] = static_cast<uint8_t>(now.month);
  h[3] = static_cast<uint8_t>(now.day);
  TPagedFile::WriteHeader();
  SeekPage(markerSlot);
  PutByte(kEndOfFile);
}

void TDbfFile::writeMemoBlock(int field, int32_t block, uint8_t* record) const {
  // The block number right-aligned in blanks, as dBase writes it; a field
  // without a memo is blank.
  const TDbfFieldDef& def = FieldList[field];
  uint8_t* p = record + def.Offset;
  const int size = def.Size();
  std::memset(p, ' ', static_cast<size_t>(size));
  if (block <= 0) return;
  const std::string digits = std::to_string(block);
  if (static_cast<int>(digits.size()) > size) return;
  std::memcpy(p + size - digits.size(), digits.data(), digits.size());
}

void TDbfFile::PackFile() {
  if (GetRecordSize() == 0) return;
  CheckExclusive();
  if (isFoxProLevel(Level)) throw EDbfError(STRING_FOXPRO_READ_ONLY);
  if (MemoMissing)
    throw Exception(formatMessage(STRING_FILE_NOT_FOUND, changeFileExt(FileName, ".dbt").c_str()));
  // The packed file is made from the field list; its records must have the
  // length of these, or every record would be copied shifted.
  int32_t fieldBytes = 1;
  for (int i = 0; i < FieldList.Count(); ++i) fieldBytes += FieldList[i].Size();
  if (fieldBytes != GetRecordSize()) throw EDbfError(STRING_INVALID_DBF_FILE);
  const std::string packName = changeFileExt(FileName, ".pbf");
  const std::string packMemo = changeFileExt(FileName, ".pbt");
  int32_t written = 0;
  try {
    TDbfFile packed(packName);
    packed.SetAccessMode(amExclusiveCreate);
    packed.SetCreateIfMissing(true);
    packed.UseFloatFields = UseFloatFields;
    packed.DateTimeHandling = DateTimeHandling;
    packed.OnIndexMissing = OnIndexMissing;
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
          const char letter = FieldList[i].NativeFieldType();
          if (letter != 'M' && letter != 'B' && letter != 'G') continue;
          int32_t block = -1;
          ReadFieldValue(i, ftMemo, &block, record.data());
          int32_t newBlock = 0;
          if (block > 0) {
            MemoFile->LoadMemo(block, memo);
            packed.MemoFile->StoreMemo(newBlock, 0, memo);
          }
          writeMemoBlock(i, newBlock, record.data());
        }
      }
      packed.WriteRecord(++written, record.data());
    }
    uint8_t* ph = packed.GetHeader();
    putLE32(ph + 4, static_cast<uint32_t>(written));
    // The packed file keeps this table's header bytes that are not about its
    // structure (language driver), but names no production index.
    packed.WriteHeader();
    packed.FlushHeader();
    // On the device before the names change, so a crash cannot leave a
    // packed file with records missing in the table's place.
    packed.Sync();
    if (packed.MemoFile) packed.MemoFile->Sync();
    packed.CloseTable();
  } catch (...) {
    // A failed pack leaves the table as it was and nothing beside it.
    os::deleteFile(packName);
    os::deleteFile(packMemo);
    throw;
  }
  CloseTable();
  const std::string oldData = changeFileExt(FileName, ".obf");
  const std::string oldMemo = changeFileExt(FileName, ".obt");
  const std::string memo = changeFileExt(FileName, ".dbt");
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
