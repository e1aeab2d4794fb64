#include "dbf/data_file.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "dbf/dbf_messages.h"
#include "dbf/memo_file.h"
#include "index/index_file.h"
#include "lang/lang_drivers.h"
#include "platform/db/db_datetime.h"
#include "platform/os/exact_double.h"
#include "platform/os/os_codepage.h"
#include "platform/os/os_file.h"
#include "platform/os/os_system.h"
#include "platform/os/scope_guard.h"

// On-disk layout of a data file (integers little-endian).
//
// Header: a fixed part (32 bytes; 68 at level 7), the field descriptors (32
// bytes each; 48 at level 7), the terminator 0x0D and, at level 7, the field
// properties; then the records, then the end marker 0x1A.
//
//   OFFSET  SIZE  DESCRIPTION
//   0       1     version: bits 0-2 the level (3: III or IV, 4: 7), 0x80 (III)
//                 or 0x88 (IV) with memo fields; 0xF5 FoxPro, 0x30 Visual FoxPro
//   1       3     date of the last update: year - 1900, month, day
//   4       4     record count
//   8       2     header length (up to the first record)
//   10      2     record length (deletion flag included)
//   12      16    reserved
//   28      1     1 when the production index X.mdx belongs to the table
//   29      1     language driver id (levels III and IV)
//   30      2     reserved
//   32      32    level 7: language driver name, zero-ended
//   64      4     level 7: reserved
//
// Field descriptor, levels III and IV:
//   0       11    name, zero-padded
//   11      1     type letter
//   12      4     reserved
//   16      1     size
//   17      1     decimals
//   18      14    reserved
// Field descriptor, level 7:
//   0       32    name, zero-padded
//   32      1     type letter
//   33      1     size
//   34      1     decimals
//   35      7     reserved
//   42      4     next autoincrement value
//   46      2     reserved
// Field properties (level 7): a 16-byte head (count at 0, offset of the
// entries at 2), entries of 15 bytes (field number at 2, kind at 4: 1
// required, 2 minimum, 3 maximum, 4 default; data offset at 11 and length at
// 13, from the head), then the data.
// Record: the deletion flag (' ' live, '*' deleted), then the fields in
// descriptor order, each `size` bytes.
//
// Lock protocol. An exclusive opening takes no locks. A shared opening
// follows these rules (each checked by an assert where it is relied on):
//   L1. Page 0 is the table lock. The header, with the record count and the
//       autoincrement counters, and the end marker are written only while
//       this opening holds it.
//   L2. Page n is the lock of record n. Record n is written only while this
//       opening holds it: edits and deletion marks between LockRecord and
//       UpdateRecord, stamps of the lock field, appends on their new slot.
//   L3. An append takes the lock of a free slot first, then the table lock,
//       and re-reads the header under the table lock: two appenders never
//       fill one slot, and the count each writes includes the other's.
//   L4. The table lock is re-entrant within an opening (TableLock); every
//       lock is released on every way out of the operation that took it.

namespace tav {

namespace {

constexpr size_t kHdrVersion = 0, kHdrDate = 1, kHdrRecordCount = 4, kHdrHeaderLength = 8,
                 kHdrRecordLength = 10, kHdrMdxFlag = 28, kHdrLanguageId = 29,
                 kHdrLanguageName = 32;
constexpr size_t kDescName = 0, kDesc3Type = 11, kDesc3Size = 16, kDesc3Decimals = 17,
                 kDesc7Type = 32, kDesc7Size = 33, kDesc7Decimals = 34, kDesc7AutoInc = 42;
constexpr size_t kPropCount = 0, kPropEntries = 2, kPropFieldNo = 2, kPropKind = 4,
                 kPropDataOffset = 11, kPropDataLength = 13;

constexpr int kMaxFields = 4095;
constexpr uint8_t kTerminator = 0x0D;
constexpr uint8_t kEndOfFile = 0x1A;
constexpr size_t kMaxComputerName = 260;
// Batch of an exclusive opening's scan: big enough that the per-call cost
// vanishes, small enough to stay in the cache.
constexpr int32_t kReadAheadBytes = 64 * 1024;

// The length of a Visual FoxPro header's backlink after the field list.
constexpr int64_t kVfpBacklink = 263;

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
  // Long fields are mostly padding: skip it eight bytes at a time while a
  // whole word is blanks (or zeros), then byte by byte.
  constexpr uint64_t kBlanks = 0x2020202020202020u;
  while (e - b >= 8) {
    uint64_t w;
    std::memcpy(&w, p + e - 8, 8);
    if (w != kBlanks && w != 0) break;
    e -= 8;
  }
  while (e > b && (p[e - 1] == ' ' || p[e - 1] == 0)) --e;
  if (leading)
    while (b < e && p[b] == ' ') ++b;
  return {b, e};
}

// Logical letters: T, t, Y and y are true; F, f, N, n (and anything else) false.
bool isTrueLogical(char c) { return c == 'T' || c == 't' || c == 'Y' || c == 'y'; }

bool isAll(const uint8_t* b, const uint8_t* e, uint8_t c) {
  return std::all_of(b, e, [c](uint8_t x) { return x == c; });
}

// Parses a whole decimal integer; false when the text is not one.
template <typename T>
bool parseInteger(const char* b, const char* e, T& out) {
  if (b < e && *b == '+') ++b;
  if (b == e) return false;
  auto r = std::from_chars(b, e, out);
  return r.ec == std::errc() && r.ptr == e;
}

// Plain decimal text ([-]digits[.digits], at most 15 digits) as stored
// numbers are written: both the digits and the power of ten are exact
// doubles, so one division gives the correctly rounded value that the
// general parser would. False for anything else.
bool parsePlainDecimal(const char* b, const char* e, double& out) {
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const bool negative = b < e && *b == '-';
  if (negative) ++b;
  int64_t digits = 0;
  int count = 0, decimals = -1;
  for (; b < e; ++b) {
    if (*b >= '0' && *b <= '9') {
      if (++count > 15) return false;
      digits = digits * 10 + (*b - '0');
      if (decimals >= 0) ++decimals;
    } else if (*b == '.' && decimals < 0) {
      decimals = 0;
    } else {
      return false;
    }
  }
  if (count == 0) return false;
  const double v = static_cast<double>(digits) / kPow10[decimals > 0 ? decimals : 0];
  out = negative ? -v : v;
  return true;
}

bool parseFloat(const char* b, const char* e, double& out) {
  if (b < e && *b == '+') ++b;
  if (b == e) return false;
  if (parsePlainDecimal(b, e, out)) return true;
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

TDbfFile::TDbfFile(std::string fileName) : TPagedFile(std::move(fileName)) {
  SetMarkerLocks(true);
  // Scans of an exclusive opening read records in batches.
  SetReadAhead(kReadAheadBytes);
}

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
      std::string memoName = changeFileExt(FileName, ".dbt");
      if (isFoxProLevel(Level)) {
        memoName = changeFileExt(FileName, ".fpt");
        if (!os::fileExists(memoName)) memoName = changeFileExt(FileName, ".FPT");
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
    if (GetHeader()[kHdrMdxFlag] != 0 && OpenProductionIndex) openProductionIndex();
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

void TDbfFile::checkRecordCount() {
  // A crash in the middle of an append leaves the file at most one record
  // short of the count (the count goes up before the record is written);
  // more missing is a file cut short, whose lost rows must not pass for a
  // smaller table, nor be "repaired" away by a writer.
  const int64_t counted = getLE32(GetHeader() + kHdrRecordCount);
  const int64_t held = PageCount();
  MissingRecords = counted - held > 1 ? counted - held : 0;
  if (MissingRecords > 0 && !(ReadCutTable && GetAccessMode() == amReadOnly))
    throw EDbfError(formatMessage(STRING_TABLE_CUT_SHORT, std::to_string(counted).c_str(),
                                  std::to_string(held).c_str(),
                                  std::to_string(counted - held).c_str()));
}

void TDbfFile::repairLength() {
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

void TDbfFile::CloseTable() {
  if (!Opened) return;
  Opened = false;
  // Index files go last opened first; each flushes as it closes.
  while (!IndexFiles.empty()) IndexFiles.pop_back();
  IndexNames.clear();
  MdxFile = nullptr;
  MemoFile.reset();
  restoreEndMarker();
  CloseFile();
  PriorImage.clear();
  PriorImage.shrink_to_fit();
}

bool TDbfFile::HasBlobFields() const {
  for (int i = 0; i < FieldList.Count(); ++i) {
    if (FieldList[i].IsMemo()) return true;
  }
  return false;
}

void TDbfFile::ReadFieldList() {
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

void TDbfFile::checkLayout(bool terminated, int64_t terminator, int32_t recordEnd, bool early) {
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

void TDbfFile::readFieldProperties(int64_t p) {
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
    auto memo = std::make_unique<TDbtFile>(changeFileExt(FileName, memoExt));
    memo->Open(GetAccessMode(), true, memoBlockSize, Level);
    MemoFile = std::move(memo);
  }
}

int TDbfFile::TableCodePage() const {
  const int named = ::tav::TableCodePage(Level, LanguageId(), LanguageName());
  return named != 0 ? named : CpgCodePage;
}

int TDbfFile::readCpgCodePage() const {
  // The shapefile convention: a small text file X.cpg naming the code page.
  const std::string cpg = changeFileExt(FileName, ".cpg");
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
  return h && GetHeaderSize() > int32_t(kHdrLanguageId) ? h[kHdrLanguageId] : 0;
}

std::string TDbfFile::LanguageName() const {
  const uint8_t* h = GetHeader();
  if (!h || Level != lvDBase7 || GetHeaderSize() < 64) return {};
  const char* p = reinterpret_cast<const char*>(h + kHdrLanguageName);
  return std::string(p, strnlen(p, 32));
}

TDbfFieldDef* TDbfFile::FindFieldDef(const std::string& name) {
  const int i = FieldList.IndexOf(name);
  return i < 0 ? nullptr : &FieldList[i];
}

// ---------------------------------------------------------------- field codecs
//
// One reader (and, for the kinds the engine writes, one writer) per codec of
// a binary field; text fields go through readTextValue / writeTextValue by the
// dataset type asked for.

namespace {

// Puts every index file back with undo; failures are passed over, as the
// caller is already reporting one.
template <typename Undo>
void undoIndexFiles(std::vector<std::unique_ptr<TIndexFile>>& files, Undo undo) {
  for (size_t j = files.size(); j-- > 0;) {
    try {
      undo(*files[j]);
    } catch (...) {
    }
  }
}

// Applies change to every index file, all or none: a refusal takes back the
// files changed before it; a failed write, which may leave its own file
// part-way, takes back that file too.
template <typename Change, typename Undo>
void changeIndexFiles(std::vector<std::unique_ptr<TIndexFile>>& files, Change change, Undo undo) {
  os::applyAllOrUndo(
      files.size(),
      [&](size_t i) {
        try {
          change(*files[i]);
        } catch (const EInOutError&) {
          try {
            undo(*files[i]);
          } catch (...) {
          }
          throw;
        }
      },
      [&](size_t i) { undo(*files[i]); });
}

// A whole number for the dataset type asked for.
void storeInteger(int64_t value, TFieldType type, void* dst) {
  if (type == ftLargeint)
    *static_cast<int64_t*>(dst) = value;
  else if (type == ftFloat || type == ftCurrency)
    *static_cast<double*>(dst) = os::exactDouble(value);
  else
    *static_cast<int32_t*>(dst) = static_cast<int32_t>(value);
}

double littleEndianDouble(const uint8_t* p) {
  const uint64_t b = getLE64(p);
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}

bool readBigEndianInt(const uint8_t* p, int size, TFieldType type, void* dst) {
  if (size < 4) return false;
  const uint32_t v = getBE32(p);
  if (v == 0) return false;
  if (dst) storeInteger(static_cast<int32_t>(v ^ 0x80000000u), type, dst);
  return true;
}

bool readLittleEndianInt(const uint8_t* p, void* dst) {
  if (dst) *static_cast<int32_t*>(dst) = static_cast<int32_t>(getLE32(p));
  return true;
}

bool readFoxMemoBlock(const uint8_t* p, void* dst) {
  const int32_t block = static_cast<int32_t>(getLE32(p));
  if (block == 0) return false;
  if (dst) *static_cast<int32_t*>(dst) = block;
  return true;
}

bool readFoxDateTime(const uint8_t* p, void* dst) {
  const int32_t julian = static_cast<int32_t>(getLE32(p));
  const int32_t ms = static_cast<int32_t>(getLE32(p + 4));
  if (julian == 0 && ms == 0) return false;
  // Julian day 2415019 is 1899-12-30.
  if (dst) *static_cast<TDateTime*>(dst) = (julian - 2415019) + ms / 86400000.0;
  return true;
}

// @ and O: the double's bits, big-endian, turned so that bytes sort as values.
bool readOrderedDouble(const uint8_t* p, bool timeStamp, TDateTimeHandling handling, void* dst) {
  uint64_t b = getBE64(p);
  if (b == 0) return false;
  if (!timeStamp) b = static_cast<int64_t>(b) > 0 ? ~b : (b ^ 0x8000000000000000ull);
  double d;
  std::memcpy(&d, &b, 8);
  if (timeStamp && handling == dtBDETimeStamp) d = timeStampMsToDateTime(d);
  if (dst) *static_cast<double*>(dst) = d;
  return true;
}

void writeOrderedDouble(uint8_t* p, double d, bool timeStamp, TDateTimeHandling handling) {
  if (timeStamp && handling == dtBDETimeStamp) d = dateTimeToTimeStampMs(d);
  uint64_t b;
  std::memcpy(&b, &d, 8);
  if (!timeStamp) b = (b & 0x8000000000000000ull) ? ~b : (b | 0x8000000000000000ull);
  putBE64(p, b);
}

// Text values by the dataset type asked for; t holds n bytes without the
// blanks around them. A number that does not read is 0, a memo block -1, a
// date that is not one 0 (and a date-time whose time is not one, too).
template <typename T>
void readTextInteger(const char* t, int n, T fallback, void* dst) {
  T v = fallback;
  if (!parseInteger(t, t + n, v)) v = fallback;
  *static_cast<T*>(dst) = v;
}

void readTextFloat(const char* t, int n, void* dst) {
  double v = 0;
  if (!parseFloat(t, t + n, v)) v = 0;
  *static_cast<double*>(dst) = v;
}

// yyyymmdd[hhmmss]: missing digits read as 1.
void readTextDate(const char* t, int n, bool withTime, void* dst) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(t);
  auto part = [&](int at, int digits) { return digitsOr(s + std::min(at, n), digits, n - at, 1); };
  TDateTime date = 0, time = 0;
  if (!tryEncodeDate(part(0, 4), part(4, 2), part(6, 2), date)) date = 0;
  if (withTime && !tryEncodeTime(part(8, 2), part(10, 2), part(12, 2), 0, time)) {
    date = 0;
    time = 0;
  }
  *static_cast<TDateTime*>(dst) = date + (date < 0 ? -time : time);
}

void readTextValue(const char* t, int n, TFieldType type, void* dst) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      static_cast<std::string*>(dst)->assign(t, t + n);
      return;
    case ftSmallint:
      return readTextInteger<int16_t>(t, n, 0, dst);
    case ftInteger:
    case ftAutoInc:
      return readTextInteger<int32_t>(t, n, 0, dst);
    case ftLargeint:
      return readTextInteger<int64_t>(t, n, 0, dst);
    case ftMemo:
    case ftBlob:
    case ftGraphic:
      return readTextInteger<int32_t>(t, n, -1, dst);
    case ftBoolean:
      *static_cast<bool*>(dst) = isTrueLogical(*t);
      return;
    case ftFloat:
    case ftCurrency:
      return readTextFloat(t, n, dst);
    case ftDate:
    case ftDateTime:
      return readTextDate(t, n, type == ftDateTime, dst);
    default:
      return;
  }
}

// A numeric value as it comes in: integers by their dataset type's width,
// everything else numeric as a double.
struct TNumber {
  int64_t integer = 0;
  double real = 0;
  bool isInteger = true;
  double asDouble() const { return isInteger ? os::exactDouble(integer) : real; }
  int64_t asInt64() const {
    if (isInteger) return integer;
    if (!std::isfinite(real) || real >= 9.2e18 || real <= -9.2e18) return 0;
    return static_cast<int64_t>(std::llround(real));
  }
};

TNumber numberOf(TFieldType type, const void* value) {
  TNumber n;
  switch (type) {
    case ftSmallint:
      n.integer = *static_cast<const int16_t*>(value);
      break;
    case ftInteger:
    case ftAutoInc:
    case ftMemo:
    case ftBlob:
    case ftGraphic:
      n.integer = *static_cast<const int32_t*>(value);
      break;
    case ftLargeint:
      n.integer = *static_cast<const int64_t*>(value);
      break;
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftDateTime:
      n.real = *static_cast<const double*>(value);
      n.isInteger = false;
      break;
    default:
      break;
  }
  return n;
}

// Text kept to the field: left-aligned and blank-padded, cut at its size.
void writeTextString(uint8_t* p, int size, const std::string& s) {
  const size_t n = std::min(s.size(), static_cast<size_t>(size));
  std::memcpy(p, s.data(), n);
  std::memset(p + n, ' ', static_cast<size_t>(size) - n);
}

void writeTextBoolean(uint8_t* p, int size, bool v) {
  if (size <= 0) return;
  p[0] = v ? 'T' : 'F';
  std::memset(p + 1, ' ', static_cast<size_t>(size - 1));
}

// Digits right-aligned and zero-padded; the sign, if any, first. A negative
// number in a one-character field cannot be written: the field goes blank.
void writeTextInteger(uint8_t* p, int size, int64_t v) {
  const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string digits = std::to_string(mag);
  const int room = v < 0 ? size - 1 : size;
  if (room <= 0) {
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
}

// Right-aligned in blanks with the field's decimals, then fewer, then the
// exponent form, so the text stays within the field; a number that cannot be
// shown at all leaves it blank.
void writeTextFloat(uint8_t* p, int size, int decimals, double d) {
  std::string text = formatFixed(d, size, decimals);
  while (static_cast<int>(text.size()) > size && decimals > 0)
    text = formatFixed(d, size, --decimals);
  if (static_cast<int>(text.size()) > size) text = fitExponent(d, size);
  const int n = static_cast<int>(text.size());
  if (n >= size) {
    std::memcpy(p, text.data() + (n - size), static_cast<size_t>(size));
  } else {
    std::memset(p, ' ', static_cast<size_t>(size - n));
    std::memcpy(p + (size - n), text.data(), static_cast<size_t>(n));
  }
}

// yyyymmdd, with hhmmss for a date-time.
void writeTextDate(uint8_t* p, int size, TDateTime value, bool withTime) {
  int y, mo, dd, hh, mi, ss, ms;
  decodeDateTime(value, y, mo, dd, hh, mi, ss, ms);
  char buf[32];
  if (withTime)
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", y, mo, dd, hh, mi, ss);
  else
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, mo, dd);
  writeTextString(p, size, buf);
}

}  // namespace

bool TDbfFile::ReadFieldValue(int field, TFieldType type, void* dst, const uint8_t* record) const {
  const TDbfFieldDef& def = FieldList[field];
  const uint8_t* p = record + def.Offset;
  const int size = def.Size();
  switch (def.Codec()) {
    case TFieldCodec::BigEndianInt:
      return readBigEndianInt(p, size, type, dst);
    case TFieldCodec::LittleEndianInt:
      return readLittleEndianInt(p, dst);
    case TFieldCodec::FoxMemoBlock:
      return readFoxMemoBlock(p, dst);
    case TFieldCodec::FoxDateTime:
      return readFoxDateTime(p, dst);
    case TFieldCodec::TimeStamp:
    case TFieldCodec::OrderedDouble:
      return readOrderedDouble(p, def.Codec() == TFieldCodec::TimeStamp, DateTimeHandling, dst);
    case TFieldCodec::FoxDouble:
      if (dst) *static_cast<double*>(dst) = littleEndianDouble(p);
      return true;
    case TFieldCodec::FoxCurrency:
      if (dst)
        *static_cast<double*>(dst) = os::exactDouble(static_cast<int64_t>(getLE64(p))) / 10000.0;
      return true;
    case TFieldCodec::Bytes:
      return false;
    case TFieldCodec::Text:
      break;
  }

  // Everything else is text, trimmed (numbers and dates also of leading
  // blanks); all blanks is no value.
  const bool isString = type == ftString || type == ftFixedChar || type == ftWideString;
  auto [b, e] = trimmed(p, size, !isString);
  if (b == e) return false;
  // Other writers store "?" for an unknown logical, all zeros for a null
  // date and asterisks for a null number (shapelib, so GDAL; dBase marks a
  // number too wide for its field so): all read as no value.
  if (type == ftBoolean && p[b] == '?') return false;
  if ((type == ftDate || type == ftDateTime) && isAll(p + b, p + e, '0')) return false;
  const char letter = def.NativeFieldType();
  if ((letter == 'N' || letter == 'F') && isAll(p + b, p + e, '*')) return false;
  if (dst) readTextValue(reinterpret_cast<const char*>(p + b), e - b, type, dst);
  return true;
}

void TDbfFile::WriteFieldValue(int field, TFieldType type, uint8_t* record,
                               const void* value) const {
  const TDbfFieldDef& def = FieldList[field];
  uint8_t* p = record + def.Offset;
  const int size = def.Size();
  const TFieldCodec codec = def.Codec();
  if (!value) {
    std::memset(p, isBinaryCodec(codec) ? 0 : ' ', static_cast<size_t>(size));
    return;
  }
  const TNumber number = numberOf(type, value);
  switch (codec) {
    case TFieldCodec::BigEndianInt:
      if (size >= 4)
        putBE32(p, static_cast<uint32_t>(static_cast<int32_t>(number.asInt64())) ^ 0x80000000u);
      return;
    case TFieldCodec::LittleEndianInt:
      putLE32(p, static_cast<uint32_t>(static_cast<int32_t>(number.asInt64())));
      return;
    case TFieldCodec::TimeStamp:
    case TFieldCodec::OrderedDouble:
      writeOrderedDouble(p, number.asDouble(), codec == TFieldCodec::TimeStamp, DateTimeHandling);
      return;
    case TFieldCodec::Text:
      break;
    default:
      return;  // FoxPro's other binary kinds are read, not written; bytes stay.
  }
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      return writeTextString(p, size, *static_cast<const std::string*>(value));
    case ftBoolean:
      return writeTextBoolean(p, size, *static_cast<const bool*>(value));
    case ftSmallint:
    case ftInteger:
    case ftLargeint:
    case ftAutoInc:
      return writeTextInteger(p, size, number.asInt64());
    case ftFloat:
    case ftCurrency:
      return writeTextFloat(p, size, def.Precision(), number.asDouble());
    case ftDate:
    case ftDateTime:
      return writeTextDate(p, size, *static_cast<const TDateTime*>(value),
                           type == ftDateTime && def.NativeFieldType() != 'D');
    default:
      return;
  }
}

void TDbfFile::InitRecord(uint8_t* record) const {
  std::memset(record, ' ', static_cast<size_t>(GetRecordSize()));
  for (int i = 0; i < FieldList.Count(); ++i) {
    const TDbfFieldDef& def = FieldList[i];
    if (isBinaryCodec(def.Codec()))
      std::memset(record + def.Offset, 0, static_cast<size_t>(def.Size()));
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
  assert(!GetShared() || headerLockDepth_ > 0);  // L1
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
  // count it gives also places the end marker safely. A slot beyond the end
  // is kept only while every slot between is held by another appender: one
  // nobody holds was let go by appends taken back after ours was chosen (a
  // failed append, a rolled-back run), and writing past it would leave a gap
  // that no appender fills.
  int32_t n = 0, count = 0;
  int attempts = 0;
  auto gapBefore = [&](int32_t slot) {
    for (int32_t k = count + 1; k < slot; ++k) {
      if (HoldsSlot(k) || !LockSlot(k, false)) continue;
      UnlockSlot(k);
      return true;
    }
    return false;
  };
  for (;;) {
    n = PageCount() + 1;
    while (!LockSlot(n, false)) {
      if (++attempts > 100000) throw EDbfError(STRING_RECORD_LOCKED);
      ++n;
    }
    if (shared) lockHeader();
    count = PageCount();
    if (count < n ? !gapBefore(n) : slotIsHole(n)) break;
    if (shared) unlockHeader();
    UnlockSlot(n);
    if (++attempts > 100000) throw EDbfError(STRING_RECORD_LOCKED);
  }
  os::ScopeExit unlock([&] {
    if (shared) unlockHeader();
    UnlockSlot(n);
  });

  applyAutoInc(record);
  if (BeforeAppendWrite) BeforeAppendWrite(count);

  // The keys go in first; a refusal (a key violation in a distinct tag) or a
  // failed index write takes them out again, and nothing is written. A crash
  // from here on leaves at most entries beyond the table, which an index
  // check reports and a rebuild removes.
  auto undoKeys = [&](TIndexFile& f) { f.UndoAddKeys(n, record); };
  changeIndexFiles(
      IndexFiles, [&](TIndexFile& f) { f.AddKeys(n, record); }, undoKeys);

  if (shared) ReadHeader();
  // What the append changes, so that a failed write (a full disk) can put
  // the table back as it was: its keys, the header and the file length.
  std::array<uint8_t, 68> headerBefore{};
  assert(FixedHeaderSize() <= static_cast<int32_t>(headerBefore.size()));
  std::copy_n(GetHeader(), FixedHeaderSize(), headerBefore.begin());
  // Under the table lock nothing lies past the last record but the end
  // marker (a writable opening cuts anything else): a failed append cuts the
  // file back to its records and puts the marker after them.
  const int64_t markerAt = PageOffset(count + 1);
  try {
    uint8_t* h = GetHeader();
    putLE32(h + kHdrRecordCount, getLE32(h + kHdrRecordCount) + 1);
    writeHeaderAndMarker(count + 1);
    stampLockField(record);
    assert(HoldsSlot(n));  // L2, L3
    WriteRecord(n, record);
    markerOverwritten_ = true;
  } catch (...) {
    try {
      if (FileLength() > markerAt) SetFileLength(markerAt);
      writeEndMarker(count + 1);
      std::copy_n(headerBefore.begin(), FixedHeaderSize(), GetHeader());
      TPagedFile::WriteHeader();
    } catch (...) {
      // The next writable opening cuts what could not be cut here.
    }
    undoIndexFiles(IndexFiles, undoKeys);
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
  // The lock stays with the record when it is read; a failure gives it back.
  os::ScopeExit unlock([&] { UnlockSlot(n); });
  if (ReadRecord(n, record) < GetRecordSize()) throw EDbfError(STRING_INVALID_DBF_FILE);
  std::memcpy(PriorImage.data(), record, static_cast<size_t>(GetRecordSize()));
  if (HasLockField) {
    stampLockField(record);
    WriteRecord(n, record);
  }
  unlock.dismiss();
}

void TDbfFile::UpdateRecord(int32_t n, uint8_t* record) {
  assert(HoldsSlot(n));  // L2: taken by LockRecord
  // A refused key leaves every index file as it was and the record locked.
  auto undoKeys = [&](TIndexFile& f) { f.UndoReplaceKeys(n, record, PriorImage.data()); };
  changeIndexFiles(
      IndexFiles, [&](TIndexFile& f) { f.ReplaceKeys(n, PriorImage.data(), record); }, undoKeys);
  try {
    WriteRecord(n, record);
  } catch (...) {
    // A failed write (a full disk) puts back what may have been torn and
    // the keys of the record as it stands; the record stays locked.
    try {
      WriteRecord(n, PriorImage.data());
    } catch (...) {
    }
    undoIndexFiles(IndexFiles, undoKeys);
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
      GetHeader()[kHdrMdxFlag] = 0;  // written with the next header write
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

TIndexFile& TDbfFile::SelectIndex(const std::string& name) {
  const bool ndx = upperCaseAscii(extractFileExt(name)) == ".NDX";
  if (ndx && !FindIndex(name)) {
    if (!os::fileExists(name)) throw Exception(formatMessage(STRING_FILE_NOT_FOUND, name.c_str()));
    AttachIndex(name, "", 0, false);
  }
  TIndexFile* f = FindIndex(name);
  if (!f && !IndexDamage.empty()) throw EIndexDamaged(IndexDamage);
  if (!f) throw EDbfError(formatMessage(STRING_INDEX_NOT_FOUND, name.c_str()));
  f->SelectTag(f->IsMdx() ? name : std::string());
  return *f;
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
  os::ScopeExit leave([&] {
    if (switched) LeaveExclusive();
  });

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
  const uint8_t oldIndexFlag = GetHeader()[kHdrMdxFlag];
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
          GetHeader()[kHdrMdxFlag] = 1;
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
        GetHeader()[kHdrMdxFlag] = oldIndexFlag;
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
  os::ScopeExit restore([&] {
    f.SingleTag = single;
    if (previous >= 0 && previous < f.TagCount()) f.SelectTag(previous);
  });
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
  assert(!GetShared() || headerLockDepth_ > 0);  // L1
  uint8_t* h = GetHeader();
  const os::LocalTime now = os::localTime();
  h[kHdrDate] = static_cast<uint8_t>((now.year - 1900) & 0xFF);
  h[kHdrDate + 1] = static_cast<uint8_t>(now.month);
  h[kHdrDate + 2] = static_cast<uint8_t>(now.day);
  TPagedFile::WriteHeader();
  writeEndMarker(markerSlot);
}

void TDbfFile::writeEndMarker(int32_t slot) {
  WriteBlock(&kEndOfFile, 1, PageOffset(slot));
  markerOverwritten_ = false;
}

void TDbfFile::restoreEndMarker() {
  if (!markerOverwritten_ || GetAccessMode() == amReadOnly) return;
  // Under the table lock the file ends with the last record or with its
  // marker (a hole an appender still holds reads as free either way). A
  // marker that cannot be written costs readers nothing: they go by the
  // header's count, so the close goes on.
  try {
    TableLock lock(*this, GetShared());
    writeEndMarker(PageCount() + 1);
  } catch (const std::exception&) {
    markerOverwritten_ = false;
  }
}

void TDbfFile::StoreMemoField(int field, const std::string& data, uint8_t* record) {
  const TDbfFieldDef& def = FieldList[field];
  assert(def.IsMemo());
  uint8_t* p = record + def.Offset;
  const size_t size = static_cast<size_t>(def.Size());
  const bool binary = def.Codec() == TFieldCodec::FoxMemoBlock;
  std::memset(p, binary ? 0 : ' ', size);
  if (data.empty()) return;
  if (!MemoFile)
    throw EDbfError(formatMessage(STRING_FILE_NOT_FOUND, changeFileExt(FileName, ".dbt").c_str()));
  int32_t block = 0;
  MemoFile->StoreMemo(block, 0, data);
  if (binary) {
    putLE32(p, static_cast<uint32_t>(block));
    return;
  }
  // Right-aligned in blanks, as dBase writes it.
  const std::string digits = std::to_string(block);
  // Only a damaged field list has a memo field too narrow for its numbers.
  if (digits.size() > size) throw EDbfError(STRING_INVALID_DBF_FILE);
  std::memcpy(p + size - digits.size(), digits.data(), digits.size());
}

void CreateTableFile(const std::string& path, TDbfFieldDefs& fields,
                     const TCreateTableOptions& options) {
  const std::string memo = changeFileExt(path, ".dbt");
  if (!options.Replace && os::fileExists(path))
    throw EInOutError(formatMessage(STRING_FILE_EXISTS, path.c_str()), 0);
  const std::string temp = path + ".tmp";
  const std::string tempMemo = changeFileExt(temp, ".dbt");
  os::ScopeExit removeTemp([&] {
    os::deleteFile(temp);
    os::deleteFile(tempMemo);
  });
  {
    TDbfFile table(temp);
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
