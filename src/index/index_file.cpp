#include "index/index_file.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <numeric>
#include <unordered_set>

#include "dbf/data_file.h"
#include "dbf/dbf_messages.h"
#include "lang/lang_drivers.h"
#include "platform/db/db_datetime.h"
#include "platform/os/exact_double.h"
#include "platform/os/os_file.h"
#include "platform/os/os_system.h"
#include "platform/os/scope_guard.h"
#include "table/table_parser.h"

// On-disk layout of the index files (integers little-endian).
//
// MDX file: a 2048-byte header (blocks 0-3 of 512 bytes), then tag headers
// and pages of 1024 bytes (two blocks each), addressed by block number.
//   OFFSET  SIZE  DESCRIPTION
//   0       1     version (2)
//   1       3     date of creation: year - 1900, month, day
//   4       16    the table's name without extension, zero-padded
//   20      2     blocks per page (2)
//   22      2     page length in bytes (1024)
//   24      1     1: the production index of its table
//   25      1     tag slots (48)
//   26      1     length of a tag-table entry (32)
//   28      2     tag count
//   31      1     language driver id of the table
//   32      4     blocks in the file (the next free block)
//   44      3     date of the last update
//   512     ...   the tag table: slot 0 (byte 17 holds 1), then one entry a
//                 tag
// Tag-table entry:
//   0       4     block of the tag's header
//   4       11    tag name, zero-ended
//   15      1     0x00: key expression, 0x10: a field
//   20      1     2
//   21      1     key type: 'C', 'N' (others are read, never computed)
//
// Tag header (MDX: a page of its own; NDX: the file's first 512 bytes):
//   0       4     root page
//   4       4     MDX: blocks the tag uses; NDX: the next free page
//   8       1     flags: 0x08 descending, 0x40 unique, 0x20 distinct (with
//                 0x40), 0x10 character key
//   9       1     key type: 'C' or 'N'
//   10      2     NDX: 0x5800
//   12      2     key length
//   14      2     keys per page
//   16      2     NDX: 1 for a numeric key
//   18      2     entry length
//   20      2     2
//   23      1     NDX: 0x01 unique, 0x21 distinct
//   24      220   key expression, zero-ended
//   246     1     1
//
// MDX page: entry count (4), 4 zero bytes, entries of a 4-byte pointer (the
// record number on a leaf, the lower page elsewhere) and the key. NDX page
// (512 bytes): entry count (4), entries of lower page (4), record number (4)
// and the key. An inner page has one entry more than its count: the last
// holds only its lower page.

namespace tav {

namespace {

// What an exclusive opening keeps of its index pages: every inner page of
// trees of some million keys, and the leaves used last.
constexpr size_t kPageCacheBytes = size_t(8) << 20;
// What a shared opening keeps of its inner pages: every inner page of the
// program's two tags over a few million rows.
constexpr size_t kHintBytes = size_t(16) << 20;

constexpr size_t kMdxVersion = 0, kMdxCreated = 1, kMdxTableName = 4, kMdxBlocksPerPage = 20,
                 kMdxPageLength = 22, kMdxProduction = 24, kMdxTagSlotCount = 25,
                 kMdxTagEntryLength = 26, kMdxTagCount = 28, kMdxLanguageId = 31,
                 kMdxBlockCount = 32, kMdxUpdated = 44, kMdxTagTable = 512;
constexpr size_t kEntryHeaderBlock = 0, kEntryName = 4, kEntryKeyKind = 15, kEntryTwo = 20,
                 kEntryKeyType = 21;
constexpr size_t kTagRoot = 0, kTagBlocks = 4, kNdxNextPage = 4, kTagFlags = 8, kTagKeyType = 9,
                 kNdxMark = 10, kTagKeyLength = 12, kTagMaxKeys = 14, kNdxNumeric = 16,
                 kTagEntryLength = 18, kTagTwo = 20, kTagReserved = 22, kNdxUnique = 23,
                 kTagExpression = 24, kTagExpressionSize = 220, kTagOne = 246;

constexpr int32_t kMdxHeaderSize = 2048;
constexpr int32_t kMdxPageLen = 1024;
constexpr int32_t kNdxPageLen = 512;
constexpr int32_t kBlockSize = 512;
constexpr int32_t kMdxTagSlots = 48;
constexpr int32_t kMdxMaxTags = 47;
constexpr int32_t kMdxTagEntryLen = 32;
constexpr int32_t kMaxKeyLen = 100;
constexpr int32_t kMaxDepth = 64;
// The longest key expression the tag header holds (with its terminator).
constexpr int kMaxExpressionLen = static_cast<int>(kTagExpressionSize) - 1;
// Slack after each page buffer so that a damaged count can never make an
// accessor reach past the allocation.
constexpr size_t kSlack = 256;

const uint8_t kMarkerKey[256] = {};

int32_t roundUp4(int32_t n) { return (n + 3) & ~3; }

// Character keys ordered by their bytes, stopping after the first zero byte
// of b.
int compareBinary(const uint8_t* a, const uint8_t* b, int32_t len) {
  for (int32_t i = 0; i < len; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (b[i] == 0) return 0;
  }
  return 0;
}

bool digitsAllZero(const uint8_t* k) {
  for (int i = 2; i < 12; ++i)
    if (k[i] != 0) return false;
  return true;
}

// MDX numeric keys. A key is negative when its sign bit is set and it has a
// non-zero digit, so a negative zero equals zero and negative fractions order
// below zero.
int compareMdxNumeric(const uint8_t* a, const uint8_t* b) {
  const bool negA = (a[1] & 0x80) && !digitsAllZero(a);
  const bool negB = (b[1] & 0x80) && !digitsAllZero(b);
  if (negA != negB) return negA ? -1 : 1;
  int c = 0;
  if (a[0] != b[0]) {
    c = a[0] < b[0] ? -1 : 1;
  } else {
    c = std::memcmp(a + 2, b + 2, 10);
    c = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return negA ? -c : c;
}

double getLEDouble(const uint8_t* p) {
  uint64_t bits = getLE64(p);
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}

void putLEDouble(uint8_t* p, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  putLE32(p, static_cast<uint32_t>(bits));
  putLE32(p + 4, static_cast<uint32_t>(bits >> 32));
}

// Digits (without leading and trailing zeros) and decimal exponent of a value.
void decimalDigits(const TIndexKeyExpr::Value& v, std::string& digits, int& exponent, bool& neg) {
  digits.clear();
  exponent = 0;
  neg = false;
  // A whole double of at most 15 digits has exactly the digits of the
  // integer (the general path rounds to 15 significant digits).
  const bool whole = v.IsInteger || (std::fabs(v.Real) < 1e15 && v.Real == std::trunc(v.Real));
  if (whole) {
    const int64_t integer = v.IsInteger ? v.Integer : static_cast<int64_t>(v.Real);
    if (integer == 0) return;
    neg = integer < 0;
    const uint64_t mag = neg ? 0 - static_cast<uint64_t>(integer) : static_cast<uint64_t>(integer);
    digits = std::to_string(mag);
    exponent = static_cast<int>(digits.size());
  } else {
    const double d = v.Real;
    if (!std::isfinite(d) || d == 0) return;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", d);
    const char* p = buf;
    if (*p == '-') {
      neg = true;
      ++p;
    }
    for (; *p && *p != 'e'; ++p)
      if (*p >= '0' && *p <= '9') digits += *p;
    exponent = (*p == 'e') ? std::atoi(p + 1) + 1 : 1;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  digits.erase(0, lead);
  if (digits.empty()) neg = false;
}

// A key expression compiled by the table's expression engine.
class TParserKeyExpr : public TIndexKeyExpr {
 public:
  TParserKeyExpr(TDbfFile& table, const std::string& text) : parser_(table) {
    parser_.PrepareExpression(text);
    switch (parser_.ResultType()) {
      case etString:
        kind_ = kCharacter;
        break;
      case etInteger:
      case etLargeInt:
      case etFloat:
        kind_ = kNumeric;
        break;
      case etDateTime:
        kind_ = kDate;
        break;
      default:
        kind_ = kOther;
        break;
    }
  }
  Kind ResultKind() const override { return kind_; }
  int32_t ResultLength() const override { return parser_.ResultLength; }
  Value Evaluate(const uint8_t* record) override {
    Value v;
    const uint8_t* p = parser_.EvaluateRecord(record);
    switch (parser_.ResultType()) {
      case etString:
        if (parser_.IsCompiled) {
          // A computed text may be shorter than its declared length: the
          // rest of the key is blanks.
          const size_t n = strnlen(reinterpret_cast<const char*>(p),
                                   static_cast<size_t>(std::max(parser_.ResultLength, 0)));
          text_.assign(static_cast<size_t>(std::max(parser_.ResultLength, 0)), ' ');
          std::memcpy(text_.data(), p, n);
          v.Text = text_.data();
        } else {
          v.Text = p;
        }
        break;
      case etInteger: {
        int32_t x;
        std::memcpy(&x, p, sizeof x);
        v.IsInteger = true;
        v.Integer = x;
        break;
      }
      case etLargeInt:
        std::memcpy(&v.Integer, p, sizeof v.Integer);
        v.IsInteger = true;
        break;
      case etFloat:
      case etDateTime:
        std::memcpy(&v.Real, p, sizeof v.Real);
        break;
      default:
        break;
    }
    return v;
  }

 private:
  TDbfParser parser_;
  Kind kind_ = kOther;
  std::vector<uint8_t> text_;
};

}  // namespace

std::unique_ptr<TIndexKeyExpr> MakeIndexKeyExpr(TDbfFile& table, const std::string& text) {
  return std::make_unique<TParserKeyExpr>(table, text);
}

// ---------------------------------------------------------------- pages

TIndexPage::TIndexPage(TIndexFile& file, TIndexTag& tag)
    : Buffer(static_cast<size_t>(file.GetRecordSize()) + kSlack, 0), file_(file), tag_(tag) {}

TIndexPage::~TIndexPage() = default;

int32_t TIndexPage::Depth() const {
  int32_t d = 0;
  for (const TIndexPage* u = Upper; u; u = u->Upper) ++d;
  return d;
}

void TIndexPage::UpdateRange() {
  const int32_t n = EntryCount();
  LowIndex = 0;
  HighIndex = IsLeaf() ? n - 1 : n;
  if (LowBoundPage >= 0 && LowBoundPage == PageNo) LowIndex = LowBoundIndex;
  if (HighBoundPage >= 0 && HighBoundPage == PageNo)
    HighIndex = std::min(HighIndex, HighBoundIndex);
}

void TIndexPage::WritePage() {
  if (!Modified || PageNo < 0) return;
  if (Lower)
    file_.WriteInnerPage(PageNo, Buffer.data());
  else
    file_.WriteRecord(PageNo, Buffer.data());
  Modified = false;
}

void TIndexPage::WriteChain() {
  for (TIndexPage* p = this; p; p = p->Lower.get()) p->WritePage();
}

void TIndexPage::LoadPage(int32_t page) {
  const bool same = page == PageNo && !file_.GetShared();
  if (!same) {
    WritePage();
    file_.CheckPageNumber(page);
    for (TIndexPage* u = Upper; u; u = u->Upper)
      if (u->PageNo == page)
        file_.Damaged(formatMessage("page %d is reachable from itself", static_cast<int>(page)));
    if (Depth() >= kMaxDepth) file_.Damaged("the tree is too deep");
    std::fill(Buffer.begin(), Buffer.end(), uint8_t{0});
    // A page the tree points to lies inside the file: one beyond its end
    // (a file cut short) would read as an empty page and hide its keys.
    // Tree pages are never locked (a change takes the file's change lock
    // and writes every changed page before it lets go), so there is no lock
    // to wait for.
    // An inner level (this object had a level below it) has inner pages
    // only, which an exclusive opening keeps in memory.
    FromHint = false;
    const int32_t got = file_.GetShared() ? file_.readTreePage(page, Buffer.data(), FromHint)
                        : Lower           ? file_.ReadInnerPage(page, Buffer.data())
                                          : file_.ReadRecord(page, Buffer.data());
    if (got < file_.GetRecordSize())
      file_.Damaged(
          formatMessage("page %d lies beyond the end of the file", static_cast<int>(page)));
    ++file_.PageReads;
    PageNo = page;
    Modified = false;
    const int32_t n = EntryCount();
    if (n < 0 || n > tag_.MaxKeys)
      file_.Damaged(
          formatMessage("page %d holds %d entries", static_cast<int>(page), static_cast<int>(n)));
    const bool inner = IsInnerPage();
    if (inner && file_.PageHeaderLen() + (n + 1) * tag_.EntryLen > file_.GetRecordSize())
      file_.Damaged(formatMessage("inner page %d holds %d entries", static_cast<int>(page),
                                  static_cast<int>(n)));
    if (file_.GetShared() && !FromHint) file_.seenTreePage(page, Buffer.data(), inner);
    if (inner && !Lower) {
      Lower = file_.makePage(tag_);
      Lower->Upper = this;
    } else if (!inner && Lower) {
      Lower->WriteChain();
      Lower.reset();
    }
    // Weights from the leaf up, and the tag's leaf object.
    TIndexPage* leaf = this;
    while (leaf->Lower) leaf = leaf->Lower.get();
    tag_.Leaf = leaf;
    int64_t w = 1;
    for (TIndexPage* p = leaf; p; p = p->Upper) {
      p->Weight = w;
      w = std::min<int64_t>(w * tag_.MaxKeys, int64_t(1) << 40);
    }
  }
  UpdateRange();
  if (IsLeaf()) EntryNo = LowIndex;
}

void TIndexPage::SetEntry(int32_t i) {
  if (i < LowIndex) {
    if (IsLeaf()) EntryNo = LowIndex - 1;
    return;
  }
  if (IsLeaf()) {
    EntryNo = i > HighIndex + 1 ? HighIndex + 2 : i;
    return;
  }
  if (i > HighIndex) {
    EntryNo = HighIndex + 1;
    return;
  }
  EntryNo = i;
  Lower->LoadPage(LowerPageAt(i));
}

int TIndexPage::SearchInPage(const uint8_t* key, int32_t mode, bool& ranOffEnd) {
  ranOffEnd = false;
  // The comparison with entry hi, kept from the search (comparisons of
  // collated keys are what a descent spends its time on).
  int atHi = -1;
  if (IsLeaf()) {
    if (HighIndex < LowIndex) {
      EntryNo = LowIndex;
      ranOffEnd = true;
      return 1;
    }
    atHi = file_.CompareKeyBytes(key, KeyBytesAt(HighIndex));
    if (atHi > 0 || (atHi == 0 && mode == -3)) {
      EntryNo = HighIndex + 1;
      ranOffEnd = true;
      return 1;
    }
  }
  int32_t lo = LowIndex - 1, hi = HighIndex;
  while (hi != lo + 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    const int c = file_.CompareKeyBytes(key, KeyBytesAt(mid));
    if (c < 0 || (c == 0 && mode != -3)) {
      hi = mid;
      atHi = c;
    } else {
      lo = mid;
    }
  }
  EntryNo = hi;
  // An inner page's last entry (hi = HighIndex, never compared) has no key.
  if (!IsLeaf()) return atHi;
  const int c = atHi;
  if (c > 0 || (c == 0 && mode == -3))
    file_.Damaged(formatMessage("keys out of order in page %d", static_cast<int>(PageNo)));
  if (c != 0 || mode <= 0) return c;
  // The entry of record `mode` among the equal keys.
  while (EntryNo <= HighIndex) {
    if (file_.CompareKeyBytes(key, KeyBytesAt(EntryNo)) != 0) return 1;
    if (RecordNoAt(EntryNo) == mode) return 0;
    ++EntryNo;
  }
  ranOffEnd = true;
  return 1;
}

void TIndexPage::InsertAtCurrent(int32_t recNo, const uint8_t* key, int32_t child) {
  const int32_t n = EntryCount();
  const bool leaf = IsLeaf();
  if (leaf ? n >= tag_.MaxKeys : n + 1 >= tag_.MaxKeys)
    throw EDbfError("Internal error: no room for an index entry.");
  const int32_t i = EntryNo;
  const int32_t last = leaf ? n - 1 : n;
  if (i < 0 || i > last + 1) throw EDbfError("Internal error: index entry out of range.");
  const int32_t el = tag_.EntryLen;
  if (last >= i)
    std::memmove(EntryAddress(i + 1), EntryAddress(i), static_cast<size_t>((last - i + 1) * el));
  BumpEntryCount(1);
  if (leaf && file_.IsMdx() && n + 1 < tag_.MaxKeys) StorePointersAt(n + 1, 0, 0);
  UpdateRange();
  Modified = true;
  WriteEntryAt(recNo, key, child);
}

void TIndexPage::WriteEntryAt(int32_t recNo, const uint8_t* key, int32_t child) {
  if (EntryNo < 0 || EntryNo > HighIndex)
    throw EDbfError("Internal error: index entry out of range.");
  // The last key of this page is the key of the upper entry: keep it so.
  if (EntryNo == HighIndex && key) PassLastKeyUp(key);
  uint8_t* k = KeyBytesAt(EntryNo);
  if (key)
    std::memcpy(k, key, static_cast<size_t>(tag_.KeyLen));
  else if (tag_.Numeric)
    std::memset(k, 0, static_cast<size_t>(tag_.KeyLen));
  else
    k[0] = 0;
  StorePointers(recNo, child);
  Modified = true;
}

void TIndexPage::RemoveAtCurrent() {
  const int32_t n = EntryCount();
  const bool leaf = IsLeaf();
  const int32_t i = EntryNo;
  const int32_t last = leaf ? n - 1 : n;
  if (i < 0 || i > last) throw EDbfError("Internal error: index entry out of range.");
  const int32_t el = tag_.EntryLen;
  if (last > i)
    std::memmove(EntryAddress(i), EntryAddress(i + 1), static_cast<size_t>((last - i) * el));
  std::memset(EntryAddress(last), 0, static_cast<size_t>(el));
  Modified = true;
  const bool empty = leaf ? n == 1 : n == 0;
  if (empty) {
    SetEntryCount(0);
    if (Upper) {
      UpdateRange();
      Upper->RemoveAtCurrent();
    } else {
      // The root emptied: the tree is one empty leaf again.
      if (Lower) Lower.reset();
      tag_.Leaf = this;
      Weight = 1;
      UpdateRange();
      EntryNo = LowIndex;
    }
    return;
  }
  BumpEntryCount(-1);
  UpdateRange();
  if (i == last) {
    EntryNo = HighIndex;
    PassLastKeyUp(KeyBytesAt(HighIndex));
  }
}

void TIndexPage::PassLastKeyUp(const uint8_t* key) {
  for (TIndexPage* u = Upper; u; u = u->Upper) {
    // An inner page's pointer-only last entry carries no key: its page's
    // greatest key is the one of the entry above it. Leaving its bytes alone
    // spares the write of every page on the right edge when keys grow.
    if (u->EntryNo != u->EntryCount()) {
      std::memcpy(u->KeyBytesAt(u->EntryNo), key, static_cast<size_t>(tag_.KeyLen));
      u->Modified = true;
    }
    if (u->EntryNo != u->HighIndex) break;
  }
}

void TIndexPage::SetEntryCount(int32_t n) {
  putLE32(Buffer.data(), static_cast<uint32_t>(n));
  Modified = true;
}

uint8_t* TIndexPage::EntryKeyBytes() {
  if (EntryNo < LowIndex || EntryNo > HighIndex) return const_cast<uint8_t*>(kMarkerKey);
  return KeyBytesAt(EntryNo);
}

// MDX layout: count, 4 zero bytes, entries of pointer then key.
uint8_t* TMdxPage::EntryAddress(int32_t i) {
  if (i < 0 || i > tag_.MaxKeys) return const_cast<uint8_t*>(kMarkerKey);
  return Buffer.data() + 8 + i * tag_.EntryLen;
}
uint8_t* TMdxPage::KeyBytesAt(int32_t i) { return EntryAddress(i) + 4; }
bool TMdxPage::IsInnerPage() {
  const int32_t n = EntryCount();
  return n >= 0 && n < tag_.MaxKeys && getLE32(EntryAddress(n)) != 0;
}
void TMdxPage::StorePointersAt(int32_t i, int32_t recNo, int32_t child) {
  if (i < 0 || i > tag_.MaxKeys) return;
  putLE32(EntryAddress(i), static_cast<uint32_t>(IsLeaf() ? recNo : child));
  Modified = true;
}
int32_t TMdxPage::LowerPageAt(int32_t i) { return static_cast<int32_t>(getLE32(EntryAddress(i))); }
int32_t TMdxPage::RecordNoAt(int32_t i) { return static_cast<int32_t>(getLE32(EntryAddress(i))); }

// NDX layout: count, then entries of child page, record number and key.
uint8_t* TNdxPage::EntryAddress(int32_t i) {
  if (i < 0 || i > tag_.MaxKeys) return const_cast<uint8_t*>(kMarkerKey);
  return Buffer.data() + 4 + i * tag_.EntryLen;
}
uint8_t* TNdxPage::KeyBytesAt(int32_t i) { return EntryAddress(i) + 8; }
bool TNdxPage::IsInnerPage() { return getLE32(Buffer.data() + 4) != 0; }
void TNdxPage::StorePointersAt(int32_t i, int32_t recNo, int32_t child) {
  if (i < 0 || i > tag_.MaxKeys) return;
  putLE32(EntryAddress(i), static_cast<uint32_t>(child));
  putLE32(EntryAddress(i) + 4, static_cast<uint32_t>(recNo));
  Modified = true;
}
int32_t TNdxPage::LowerPageAt(int32_t i) { return static_cast<int32_t>(getLE32(EntryAddress(i))); }
int32_t TNdxPage::RecordNoAt(int32_t i) {
  return static_cast<int32_t>(getLE32(EntryAddress(i) + 4));
}

// ---------------------------------------------------------------- file

TIndexFile::TIndexFile(std::string fileName, TDbfFile& table)
    : TPagedFile(std::move(fileName)), table_(table), mdx_(IsMdxName(FileName)) {}

TIndexFile::~TIndexFile() {
  try {
    CloseFile();
  } catch (...) {
  }
}

bool TIndexFile::IsMdxName(const std::string& fileName) {
  return upperCaseAscii(extractFileExt(fileName)) == ".MDX";
}

void TIndexFile::Damaged(const std::string& what) const {
  throw EIndexDamaged(formatMessage(STRING_INDEX_DAMAGED, FileName.c_str(), what.c_str()));
}

void TIndexFile::Open(TFileAccessMode mode, bool createIfMissing) {
  SetAccessMode(mode);
  SetCreateIfMissing(createIfMissing);
  SetMarkerLocks(false);
  SetOffsetAfterHeader(false);
  OpenFile();
  created_ = IsCreateMode();
  try {
    SetHeaderSize(mdx_ ? kMdxHeaderSize : kNdxPageLen);
    SetRecordSize(mdx_ ? kMdxPageLen : kNdxPageLen);
    SetPageSize(kBlockSize);
    if (created_) {
      createStructure();
      return;
    }
    readIndexStructure();
    if (mdx_) {
      LocaleDecision d;
      if (LocaleCheck) d = LocaleCheck(GetHeader()[31]);
      if (!d.Open) {
        skipped_ = true;
        releaseChains();
        TPagedFile::CloseFile();
        return;
      }
      if (d.ReadOnly) Maintained = false;
      Locale = d.Locale;
    } else {
      Locale = DbfLocale_Bin;
    }
  } catch (...) {
    releaseChains();
    tags_.clear();
    TPagedFile::CloseFile();
    throw;
  }
}

void TIndexFile::EnterExclusive() {
  FlushIndex();
  switching_ = true;
  os::ScopeExit reset([&] { switching_ = false; });
  TPagedFile::EnterExclusive();
}

void TIndexFile::LeaveExclusive() {
  FlushIndex();
  switching_ = true;
  os::ScopeExit reset([&] { switching_ = false; });
  TPagedFile::LeaveExclusive();
}

void TIndexFile::CloseFile() {
  if (!IsOpen()) return;
  if (switching_) {
    // The switch flushed everything; the other mode starts afresh.
    cache_.reset();
    hints_.reset();
    TPagedFile::CloseFile();
    return;
  }
  os::ScopeExit closer([&] {
    releaseChains();
    tags_.clear();
    selected_ = -1;
    cache_.reset();
    hints_.reset();
    TPagedFile::CloseFile();
  });
  if (GetAccessMode() != amReadOnly) FlushIndex();
}

void TIndexFile::releaseChains() {
  for (auto& t : tags_) {
    t->Root.reset();
    t->Leaf = nullptr;
  }
}

void TIndexFile::createStructure() {
  uint8_t* h = GetHeader();
  std::fill(h, h + GetHeaderSize(), uint8_t{0});
  if (!mdx_) return;  // CreateTag fills the header of an NDX file
  const os::LocalTime now = os::localTime();
  h[kMdxVersion] = 2;
  for (size_t at : {kMdxCreated, kMdxUpdated}) {
    h[at] = static_cast<uint8_t>(now.year - 1900);
    h[at + 1] = static_cast<uint8_t>(now.month);
    h[at + 2] = static_cast<uint8_t>(now.day);
  }
  std::string base = table_.GetFileName();
  const size_t slash = base.find_last_of("/\\");
  if (slash != std::string::npos) base = base.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  if (base.size() > 15) base.resize(15);
  std::memcpy(h + kMdxTableName, base.data(), base.size());
  putLE16(h + kMdxBlocksPerPage, 2);
  putLE16(h + kMdxPageLength, kMdxPageLen);
  h[kMdxProduction] = 1;
  h[kMdxTagSlotCount] = kMdxTagSlots;
  h[kMdxTagEntryLength] = kMdxTagEntryLen;
  h[kMdxLanguageId] = TableLangId;
  putLE32(h + kMdxBlockCount, 4);
  h[kMdxTagTable + 17] = 1;
  Locale = DbfLocale_Bin;
  if (LocaleCheck) Locale = LocaleCheck(TableLangId).Locale;
  SetPageCount(4);
  WriteHeader();
  FlushHeader();
}

void TIndexFile::readIndexStructure() {
  tags_.clear();
  selected_ = -1;
  const uint8_t* h = GetHeader();
  if (GetCachedSize() < (mdx_ ? kMdxHeaderSize : kNdxPageLen)) Damaged("the header is incomplete");
  if (mdx_) {
    if (getLE16(h + kMdxPageLength) != kMdxPageLen || getLE16(h + kMdxBlocksPerPage) != 2)
      Damaged("unsupported page size");
    const int32_t slots = h[kMdxTagSlotCount];
    const int32_t entryLen = h[kMdxTagEntryLength];
    const int32_t count = getLE16(h + kMdxTagCount);
    if (entryLen < kMdxTagEntryLen || count > slots || count > kMdxTagSlots ||
        int32_t(kMdxTagTable) + entryLen * (count + 1) > kMdxHeaderSize)
      Damaged("the tag table is malformed");
    if (static_cast<int32_t>(getLE32(h + kMdxBlockCount)) < 4)
      Damaged("the block count is malformed");
    for (int32_t i = 0; i < count; ++i) {
      const uint8_t* e = h + kMdxTagTable + entryLen + i * entryLen;
      const int32_t block = static_cast<int32_t>(getLE32(e + kEntryHeaderBlock));
      std::string name(reinterpret_cast<const char*>(e + kEntryName),
                       strnlen(reinterpret_cast<const char*>(e + kEntryName), 11));
      auto tag = loadTag(block, upperCaseAscii(name));
      auto known = [](uint8_t type) { return type == 'C' || type == 'N' || type == 'D'; };
      if (!known(static_cast<uint8_t>(tag->KeyType)) && !known(e[kEntryKeyType]))
        Maintained = false;  // keys of other kinds are read, never computed
      tags_.push_back(std::move(tag));
    }
  } else {
    std::string name = FileName;
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    tags_.push_back(loadTag(0, upperCaseAscii(name)));
  }
  for (int i = 0; i < TagCount(); ++i) {
    TIndexTag& t = *tags_[static_cast<size_t>(i)];
    t.Root = makePage(t);
    t.Leaf = t.Root.get();
    const int32_t root = static_cast<int32_t>(getLE32(tagHeaderBytes(t) + kTagRoot));
    t.Root->LoadPage(root);
  }
  if (!tags_.empty()) SelectTag(0);
}

uint8_t* TIndexFile::tagHeaderBytes(TIndexTag& t) {
  return mdx_ ? t.TagHeader.data() : GetHeader();
}

std::unique_ptr<TIndexTag> TIndexFile::loadTag(int32_t headerBlock, const std::string& name) {
  auto t = std::make_unique<TIndexTag>();
  t->Name = name;
  t->HeaderBlock = headerBlock;
  if (mdx_) {
    CheckPageNumber(headerBlock);
    t->TagHeader.assign(static_cast<size_t>(kMdxPageLen), 0);
    if (ReadRecord(headerBlock, t->TagHeader.data()) < kMdxPageLen)
      Damaged(formatMessage("the header of tag %s lies outside the file", name.c_str()));
  }
  applyGeometry(*t);
  return t;
}

void TIndexFile::applyGeometry(TIndexTag& t) {
  const uint8_t* th = tagHeaderBytes(t);
  const int32_t ptr = mdx_ ? 4 : 8;
  const int32_t hdr = PageHeaderLen();
  const int32_t pageLen = GetRecordSize();
  uint8_t flags = th[kTagFlags];
  if (mdx_) {
    t.KeyType = static_cast<char>(th[kTagKeyType]);
  } else {
    // Other programs keep a key count or filler in bytes 8-11 of an NDX
    // header. They are our flags and type letter only when the letter agrees
    // with the numeric marker; otherwise the marker gives the type and the
    // unique byte the uniqueness, and the file knows no descending order.
    const bool numericMarker = getLE16(th + kNdxNumeric) == 1;
    const bool ours =
        (th[kTagKeyType] == 'N' && numericMarker) || (th[kTagKeyType] == 'C' && !numericMarker);
    t.KeyType = numericMarker ? 'N' : 'C';
    if (!ours) flags = th[kNdxUnique] == 0x21 ? 0x60 : (th[kNdxUnique] != 0 ? 0x40 : 0);
  }
  t.Numeric = t.KeyType == 'N';
  t.DateKey = t.KeyType == 'D';
  t.Descending = (flags & 0x08) != 0;
  t.UniqueMode = (flags & 0x40) ? ((flags & 0x20) ? 2 : 1) : 0;
  if (!mdx_ && t.UniqueMode == 0 && th[kNdxUnique] != 0)
    t.UniqueMode = th[kNdxUnique] == 0x21 ? 2 : 1;
  int32_t keyLen = getLE16(th + kTagKeyLength);
  int32_t maxKeys = getLE16(th + kTagMaxKeys);
  int32_t entryLen = getLE16(th + kTagEntryLength);
  const bool consistent =
      keyLen > 0 && entryLen >= keyLen + ptr && maxKeys >= 3 && hdr + maxKeys * entryLen <= pageLen;
  if (!consistent) {
    keyLen = std::clamp(keyLen, 1, kMaxKeyLen);
    entryLen = roundUp4(keyLen + ptr);
    maxKeys = (pageLen - hdr) / entryLen;
  }
  if (t.Numeric && keyLen != (mdx_ ? 12 : 8))
    Damaged(formatMessage("numeric tag %s has key length %d", t.Name.c_str(), keyLen));
  if (t.DateKey && keyLen != 8)
    Damaged(formatMessage("date tag %s has key length %d", t.Name.c_str(), keyLen));
  t.KeyLen = keyLen;
  t.EntryLen = entryLen;
  t.MaxKeys = maxKeys;
  t.Expression.assign(
      reinterpret_cast<const char*>(th + kTagExpression),
      strnlen(reinterpret_cast<const char*>(th + kTagExpression), kTagExpressionSize));
}

std::unique_ptr<TIndexPage> TIndexFile::makePage(TIndexTag& t) {
  if (mdx_) return std::make_unique<TMdxPage>(*this, t);
  return std::make_unique<TNdxPage>(*this, t);
}

void TIndexFile::CheckPageNumber(int32_t page) {
  auto valid = [&]() {
    if (mdx_) {
      const int64_t blocks = static_cast<int32_t>(getLE32(GetHeader() + kMdxBlockCount));
      return page >= 4 && int64_t(page) + 2 <= blocks && int64_t(page) * kBlockSize < (1LL << 31);
    }
    if (tags_.empty()) return page >= 1;
    const int64_t next = static_cast<int32_t>(getLE32(GetHeader() + kNdxNextPage));
    return page >= 1 && page < next && int64_t(page) * kBlockSize < (1LL << 31);
  };
  if (valid()) return;
  if (GetShared()) {
    ReadHeader();
    if (valid()) return;
  }
  Damaged(formatMessage("page number %d lies outside the file", static_cast<int>(page)));
}

int TIndexFile::FindTag(const std::string& name) const {
  std::string n = upperCaseAscii(name);
  if (mdx_ && n.size() > 10) n.resize(10);
  for (int i = 0; i < TagCount(); ++i)
    if (tags_[static_cast<size_t>(i)]->Name == n) return i;
  // An NDX file holds a single index, whatever it is called.
  if (!mdx_ && TagCount() == 1) return 0;
  return -1;
}

std::vector<TIndexTagInfo> ReadMdxTagList(const std::string& path) {
  auto damaged = [&](const char* what) {
    throw EIndexDamaged(formatMessage(STRING_INDEX_DAMAGED, path.c_str(), what));
  };
  os::File f =
      os::File::open(path, os::Access::Read, os::Share::ReadWrite, os::Disposition::OpenExisting);
  std::vector<uint8_t> h(static_cast<size_t>(kMdxHeaderSize));
  if (f.readAt(h.data(), h.size(), 0).bytes < h.size()) damaged("the header is incomplete");
  const int32_t slots = h[25];
  const int32_t entryLen = h[26];
  const int32_t count = getLE16(h.data() + 28);
  if (entryLen < kMdxTagEntryLen || count > slots || count > kMdxTagSlots ||
      512 + entryLen * (count + 1) > kMdxHeaderSize)
    damaged("the tag table is malformed");
  std::vector<TIndexTagInfo> tags;
  std::vector<uint8_t> th(static_cast<size_t>(kMdxPageLen));
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* e = h.data() + 512 + entryLen + i * entryLen;
    const int64_t block = getLE32(e);
    if (block < 4 || f.readAt(th.data(), th.size(), block * kBlockSize).bytes < th.size())
      damaged("a tag header lies outside the file");
    TIndexTagInfo info;
    info.Name = upperCaseAscii(std::string(reinterpret_cast<const char*>(e + 4),
                                           strnlen(reinterpret_cast<const char*>(e + 4), 11)));
    info.Expression.assign(reinterpret_cast<const char*>(th.data() + 24),
                           strnlen(reinterpret_cast<const char*>(th.data() + 24), 220));
    const uint8_t flags = th[8];
    info.KeyType = static_cast<char>(th[9]);
    info.KeyLen = getLE16(th.data() + 12);
    info.Descending = (flags & 0x08) != 0;
    info.UniqueMode = (flags & 0x40) ? ((flags & 0x20) ? 2 : 1) : 0;
    info.Options = ixExpression;
    if (info.Descending) info.Options |= ixDescending;
    if (info.UniqueMode == 1) info.Options |= ixUnique;
    if (info.UniqueMode == 2) info.Options |= ixPrimary;
    if (info.Name.empty() || info.Expression.empty()) damaged("a tag has no name or expression");
    tags.push_back(std::move(info));
  }
  return tags;
}

TIndexTagInfo TIndexFile::TagInfo(int i) const {
  const TIndexTag& t = *tags_[static_cast<size_t>(i)];
  TIndexTagInfo info;
  info.Name = t.Name;
  info.Expression = t.Expression;
  info.KeyType = t.KeyType;
  info.KeyLen = t.KeyLen;
  info.Descending = t.Descending;
  info.UniqueMode = t.UniqueMode;
  info.Options = ixExpression;
  if (t.Descending) info.Options |= ixDescending;
  if (t.UniqueMode == 1) info.Options |= ixUnique;
  if (t.UniqueMode == 2) info.Options |= ixPrimary;
  return info;
}

std::string TIndexFile::IndexName() const {
  if (selected_ < 0) return std::string();
  if (mdx_) return tags_[static_cast<size_t>(selected_)]->Name;
  return FileName;
}

void TIndexFile::SelectTag(int i) {
  if (i < 0 || i >= TagCount()) throw EDbfError(formatMessage(STRING_INDEX_NOT_FOUND, "?"));
  selected_ = i;
}

void TIndexFile::SelectTag(const std::string& name) {
  if (name.empty() && TagCount() >= 1) {
    SelectTag(0);
    return;
  }
  const int i = FindTag(name);
  if (i < 0) throw EDbfError(formatMessage(STRING_INDEX_NOT_FOUND, name.c_str()));
  SelectTag(i);
}

void TIndexFile::writeTagHeader(TIndexTag& t) {
  if (mdx_) {
    if (GetShared()) {
      WriteRecord(t.HeaderBlock, t.TagHeader.data());
      t.HeaderModified = false;
    } else {
      t.HeaderModified = true;
    }
  } else {
    WriteHeader();
  }
}

int32_t TIndexFile::NewPageBlock(bool forTree) {
  TIndexTag* t =
      (forTree && selected_ >= 0) ? tags_[static_cast<size_t>(selected_)].get() : nullptr;
  if (mdx_) {
    const bool shared = GetShared();
    lockChanges();
    os::ScopeExit unlock([&] { unlockChanges(); });
    if (shared) ReadHeader();
    grewFile_ = true;
    uint8_t* h = GetHeader();
    const int32_t n = static_cast<int32_t>(getLE32(h + kMdxBlockCount));
    if (n < 4 || int64_t(n) * kBlockSize >= (1LL << 31) - 2 * kBlockSize)
      Damaged("the block count is malformed");
    putLE32(h + kMdxBlockCount, static_cast<uint32_t>(n + 2));
    WriteHeader();
    if (t && !t->TagHeader.empty()) {
      putLE32(t->TagHeader.data() + kTagBlocks, getLE32(t->TagHeader.data() + kTagBlocks) + 2);
      writeTagHeader(*t);
    }
    return n;
  }
  uint8_t* h = GetHeader();
  const int32_t n = static_cast<int32_t>(getLE32(h + kNdxNextPage));
  if (n < 1 || int64_t(n) * kBlockSize >= (1LL << 31) - kBlockSize)
    Damaged("the page count is malformed");
  putLE32(h + kNdxNextPage, static_cast<uint32_t>(n + 1));
  WriteHeader();
  return n;
}

void TIndexFile::compileKey(TIndexTag& t) {
  if (!t.KeyExpr) t.KeyExpr = MakeIndexKeyExpr(table_, t.Expression);
}

void TIndexFile::CreateTag(const std::string& name, const std::string& expression,
                           TIndexOptions options) {
  table_.CheckExclusive();
  CheckExclusive();
  // The tag header keeps the expression text in 220 bytes with a closing
  // zero: a longer one would be stored cut and never parse again.
  if (expression.size() > static_cast<size_t>(kMaxExpressionLen))
    throw EDbfError(formatMessage(STRING_KEY_EXPRESSION_TOO_LONG,
                                  static_cast<int>(expression.size()), kMaxExpressionLen));
  auto expr = MakeIndexKeyExpr(table_, expression);
  const TIndexKeyExpr::Kind kind = expr->ResultKind();
  if (kind == TIndexKeyExpr::kOther) throw EDbfError(STRING_INVALID_INDEX_TYPE);
  // Dates: an MDX tag of type "D"; NDX files know no such type and keep the
  // Julian day as a numeric key.
  const bool date = kind == TIndexKeyExpr::kDate && mdx_;
  const bool numeric = kind == TIndexKeyExpr::kNumeric || (kind == TIndexKeyExpr::kDate && !mdx_);
  const char keyType = date ? 'D' : (numeric ? 'N' : 'C');
  std::string tagName = upperCaseAscii(name);
  if (tagName.size() > 10) tagName.resize(10);
  if (mdx_ && FindTag(tagName) >= 0)
    throw EDbfError(formatMessage(STRING_INDEX_EXISTS, tagName.c_str()));
  if (!mdx_ && !tags_.empty())
    throw EDbfError(formatMessage(STRING_INDEX_EXISTS, FileName.c_str()));
  const int32_t ptr = mdx_ ? 4 : 8;
  const int32_t keyLen = date      ? 8
                         : numeric ? (mdx_ ? 12 : 8)
                                   : std::min(expr->ResultLength(), kMaxKeyLen);
  const int32_t entryLen = roundUp4(keyLen + ptr);
  const int32_t maxKeys = (GetRecordSize() - PageHeaderLen()) / entryLen;
  uint8_t flags = keyType == 'C' ? 0x10 : 0;
  uint8_t uniq = 0;
  if (options & ixDescending) flags |= 0x08;
  if (options & ixPrimary) {
    flags |= 0x60;
    uniq = 0x21;
  } else if (options & ixUnique) {
    flags |= 0x40;
    uniq = 0x01;
  }
  auto t = std::make_unique<TIndexTag>();
  t->Name = tagName;
  uint8_t* th;
  uint8_t* h = GetHeader();
  if (mdx_) {
    const int32_t count = getLE16(h + kMdxTagCount);
    if (count >= kMdxMaxTags) throw EDbfError(STRING_TOO_MANY_INDEXES);
    const int32_t el = h[kMdxTagEntryLength] ? h[kMdxTagEntryLength] : kMdxTagEntryLen;
    uint8_t* e = h + kMdxTagTable + el + count * el;
    std::memset(e, 0, static_cast<size_t>(el));
    std::memcpy(e + kEntryName, tagName.data(), tagName.size());
    e[kEntryKeyKind] = (options & ixExpression) ? 0x00 : 0x10;
    e[kEntryTwo] = 2;
    e[kEntryKeyType] = static_cast<uint8_t>(keyType);
    WriteHeader();
    const int32_t block = NewPageBlock(false);
    putLE32(e + kEntryHeaderBlock, static_cast<uint32_t>(block));
    putLE16(h + kMdxTagCount, static_cast<uint16_t>(count + 1));
    WriteHeader();
    t->HeaderBlock = block;
    t->TagHeader.assign(static_cast<size_t>(kMdxPageLen), 0);
    th = t->TagHeader.data();
    putLE32(th + kTagBlocks, 4);
  } else {
    std::memset(h, 0, static_cast<size_t>(GetHeaderSize()));
    th = h;
    putLE32(th + kNdxNextPage, 1);
  }
  // The root: an empty leaf.
  tags_.push_back(std::move(t));
  TIndexTag& tag = *tags_.back();
  const int previous = selected_;
  selected_ = TagCount() - 1;
  const int32_t root = NewPageBlock();
  selected_ = previous;
  std::vector<uint8_t> empty(static_cast<size_t>(GetRecordSize()), 0);
  WriteRecord(root, empty.data());
  putLE32(th + kTagRoot, static_cast<uint32_t>(root));
  th[kTagFlags] = flags;
  th[kTagKeyType] = static_cast<uint8_t>(keyType);
  putLE16(th + kNdxMark, mdx_ ? 0 : 0x5800);
  putLE16(th + kTagKeyLength, static_cast<uint16_t>(keyLen));
  putLE16(th + kTagMaxKeys, static_cast<uint16_t>(maxKeys));
  putLE16(th + kNdxNumeric, (!mdx_ && numeric) ? 1 : 0);
  putLE16(th + kTagEntryLength, static_cast<uint16_t>(entryLen));
  putLE16(th + kTagTwo, 2);
  th[kTagReserved] = 0;
  th[kNdxUnique] = uniq;
  std::memset(th + kTagExpression, 0, kTagExpressionSize);
  std::memcpy(th + kTagExpression, expression.data(),
              std::min<size_t>(expression.size(), kTagExpressionSize - 1));
  th[kTagOne] = 1;
  if (mdx_)
    WriteRecord(tag.HeaderBlock, th);
  else
    WriteHeader();
  applyGeometry(tag);
  tag.KeyExpr = std::move(expr);
  tag.Root = makePage(tag);
  tag.Leaf = tag.Root.get();
  tag.Root->LoadPage(root);
  if (selected_ < 0) selected_ = TagCount() - 1;
}

void TIndexFile::RemoveTag(const std::string& name) {
  table_.CheckExclusive();
  CheckExclusive();
  const int i = FindTag(name);
  if (i < 0) throw EDbfError(formatMessage(STRING_INDEX_NOT_FOUND, name.c_str()));
  if (!mdx_) {
    // Removing the index of an NDX file closes and deletes the file.
    TPagedFile::CloseFile();
    releaseChains();
    tags_.clear();
    selected_ = -1;
    RemoveFile();
    return;
  }
  uint8_t* h = GetHeader();
  const int32_t el = h[kMdxTagEntryLength] ? h[kMdxTagEntryLength] : kMdxTagEntryLen;
  const int32_t count = getLE16(h + kMdxTagCount);
  uint8_t* table = h + kMdxTagTable + el;
  std::memmove(table + i * el, table + (i + 1) * el, static_cast<size_t>((count - 1 - i) * el));
  std::memset(table + (count - 1) * el, 0, static_cast<size_t>(el));
  putLE16(h + kMdxTagCount, static_cast<uint16_t>(count - 1));
  WriteHeader();
  const std::string selectedName = selected_ >= 0 ? TagName(selected_) : std::string();
  tags_.erase(tags_.begin() + i);
  selected_ = tags_.empty() ? -1 : std::max(0, FindTag(selectedName));
}

// ---------------------------------------------------------------- keys

void TIndexFile::EncodeNumericKey(const TIndexKeyExpr::Value& v, uint8_t* key) const {
  if (!mdx_) {
    putLEDouble(key, v.IsInteger ? os::exactDouble(v.Integer) : v.Real);
    return;
  }
  std::memset(key, 0, 12);
  std::string digits;
  int e = 0;
  bool neg = false;
  decimalDigits(v, digits, e, neg);
  if (digits.empty()) {
    key[0] = 52;
    return;
  }
  if (e < 0) {
    digits.insert(0, static_cast<size_t>(-e), '0');
    e = 0;
  }
  if (digits.size() > 20) digits.resize(20);
  if (digits.find_first_not_of('0') == std::string::npos) {
    key[0] = 52;
    return;
  }
  key[0] = static_cast<uint8_t>(std::min(52 + e, 255));
  key[1] = neg ? 0x80 : 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    const uint8_t d = static_cast<uint8_t>(digits[i] - '0');
    key[2 + i / 2] |= (i % 2 == 0) ? static_cast<uint8_t>(d << 4) : d;
  }
}

int TIndexFile::CompareKeyBytes(const uint8_t* a, const uint8_t* b) const {
  const TIndexTag& t = *tags_[static_cast<size_t>(selected_)];
  int c;
  if (t.Numeric || t.DateKey) {
    if (mdx_ && !t.DateKey) {
      c = compareMdxNumeric(a, b);
    } else {
      const double x = getLEDouble(a), y = getLEDouble(b);
      c = x < y ? -1 : (x > y ? 1 : 0);
    }
  } else if (t.KeyType == 'C' && Locale != DbfLocale_Bin) {
    c = CompareCharKeys(a, b, t.KeyLen, Locale);
  } else {
    c = compareBinary(a, b, t.KeyLen);
  }
  return t.Descending ? -c : c;
}

void TIndexFile::KeyFromRecord(const uint8_t* record, uint8_t* key) {
  TIndexTag& t = Tag();
  compileKey(t);
  const TIndexKeyExpr::Value v = t.KeyExpr->Evaluate(record);
  switch (t.KeyExpr->ResultKind()) {
    case TIndexKeyExpr::kCharacter: {
      const int32_t n = std::min(t.KeyLen, t.KeyExpr->ResultLength());
      std::memcpy(key, v.Text, static_cast<size_t>(n));
      std::memset(key + n, ' ', static_cast<size_t>(t.KeyLen - n));
      if (t.Numeric || t.DateKey) throw EDbfError(STRING_INVALID_INDEX_TYPE);
      break;
    }
    case TIndexKeyExpr::kNumeric:
      if (!t.Numeric) throw EDbfError(STRING_INVALID_INDEX_TYPE);
      EncodeNumericKey(v, key);
      break;
    case TIndexKeyExpr::kDate:
      if (!t.Numeric && !t.DateKey) throw EDbfError(STRING_INVALID_INDEX_TYPE);
      EncodeDateKey(v.Real, key);
      break;
    default:
      throw EDbfError(STRING_INVALID_INDEX_TYPE);
  }
}

void TIndexFile::EncodeDateKey(double date, uint8_t* key) const {
  const TIndexTag& t = *tags_[static_cast<size_t>(selected_)];
  // A record without a date keys as day 0, as blank dates do in dBase.
  const double julian =
      std::isfinite(date) && date != 0 ? std::floor(date) + kJulianDayOfDateTimeZero : 0;
  if (t.DateKey) {
    putLEDouble(key, julian);
    return;
  }
  TIndexKeyExpr::Value v;
  v.Real = julian;
  EncodeNumericKey(v, key);
}

bool TIndexFile::TagKeysAreDates() {
  TIndexTag& t = Tag();
  if (t.DateKey) return true;
  if (!t.Numeric) return false;
  try {
    compileKey(t);
  } catch (const Exception&) {
    return false;  // an expression this table cannot compile has no kind
  }
  return t.KeyExpr->ResultKind() == TIndexKeyExpr::kDate;
}

std::string TIndexFile::KeyText(const uint8_t* key) const {
  const TIndexTag& t = *tags_[static_cast<size_t>(selected_)];
  if (t.DateKey) {
    const double julian = getLEDouble(key);
    if (julian == 0) return std::string();
    char buf[16];
    int y, mo, d, h, mi, sec, ms;
    decodeDateTime(julian - kJulianDayOfDateTimeZero, y, mo, d, h, mi, sec, ms);
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, mo, d);
    return buf;
  }
  if (t.Numeric) {
    double d;
    if (mdx_) {
      std::string text = "0.";
      for (int i = 0; i < 20; ++i) {
        const uint8_t b = key[2 + i / 2];
        text += static_cast<char>('0' + ((i % 2 == 0) ? (b >> 4) : (b & 15)) % 10);
      }
      text += "e" + std::to_string(int(key[0]) - 52);
      d = std::strtod(text.c_str(), nullptr);
      if ((key[1] & 0x80) && d != 0) d = -d;
    } else {
      d = getLEDouble(key);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
  }
  int32_t n = 0;
  while (n < t.KeyLen && key[n] != 0) ++n;
  while (n > 0 && key[n - 1] <= ' ') --n;
  return std::string(reinterpret_cast<const char*>(key), static_cast<size_t>(n));
}

// ---------------------------------------------------------------- search

void TIndexFile::RefreshTag() {
  TIndexTag& t = Tag();
  if (mdx_) {
    CheckPageNumber(t.HeaderBlock);
    // Under this opening's change lock no other opening is changing it.
    if (tagLockDepth_ > 0) {
      PeekRecord(t.HeaderBlock, t.TagHeader.data());
      if (!changeTag_) beginChange(t);
    } else {
      // A change under way in another opening holds the change lock: the
      // tag is read once it is done.
      uint8_t first = 0;
      ReadBlock(&first, 1, 0);
      PeekRecord(t.HeaderBlock, t.TagHeader.data());
    }
  } else {
    ReadHeader();
  }
  loadRoot(t);
}

void TIndexFile::loadRoot(TIndexTag& t) {
  t.Root->LoadPage(static_cast<int32_t>(getLE32(tagHeaderBytes(t) + kTagRoot)));
}

TTreeHints* TIndexFile::hints() {
  if (!hints_)
    hints_ = std::make_unique<TTreeHints>(static_cast<size_t>(GetRecordSize()), kHintBytes);
  return hints_.get();
}

bool TIndexFile::beginChange(TIndexTag& t) {
  assert(mdx_ && GetShared() && tagLockDepth_ > 0);
  changeTag_ = &t;
  grewFile_ = false;
  // Under the change lock only this opening changes the file's length: it
  // is asked once per hold of the lock.
  if (lengthUnderLock_ < 0) lengthUnderLock_ = FileLength();
  return hints()->Begin(t.HeaderBlock, t.TagHeader, lengthUnderLock_);
}

void TIndexFile::endChange() {
  TIndexTag* t = changeTag_;
  changeTag_ = nullptr;
  if (!hints_) return;
  // A change that failed part-way may have left pages other than we hold.
  if (!t || std::uncaught_exceptions() > 0) {
    hints_->Forget();
    lengthUnderLock_ = -1;
    return;
  }
  if (grewFile_) lengthUnderLock_ = FileLength();
  hints_->End(t->HeaderBlock, t->TagHeader, grewFile_ ? lengthUnderLock_ : -1);
}

int32_t TIndexFile::readTreePage(int32_t page, uint8_t* buffer, bool& hinted) {
  hinted = hinting_ && hints_ && hints_->Get(page, buffer);
  return hinted ? GetRecordSize() : PeekRecord(page, buffer);
}

void TIndexFile::seenTreePage(int32_t page, const uint8_t* bytes, bool inner) {
  if (changeTag_ && hints_) hints_->Seen(page, bytes, inner);
}

bool TIndexFile::descendByHints(int32_t mode, int& c) {
  TIndexTag& t = Tag();
  CheckPageNumber(t.HeaderBlock);
  PeekRecord(t.HeaderBlock, t.TagHeader.data());
  if (!beginChange(t)) return false;
  // No page has been split since this opening's last change of the tag, so
  // the held inner pages lead to a leaf of the tree as it stood then; their
  // keys may be stale. The leaf, read afresh, is the place of the key when
  // the key lies strictly between its first and last keys, or beyond them
  // at the edge of the tree (no later or earlier leaf exists: only a split
  // makes one). A leaf that left the tree was emptied and never reused.
  // Anything else, or a page that would have to be split, goes the long way.
  hinting_ = true;
  os::ScopeExit stop([&] { hinting_ = false; });
  const uint8_t* key = CurrentKey.data();
  try {
    loadRoot(t);
    TIndexPage* p = t.Root.get();
    bool first = true, last = true;
    while (!p->IsLeaf()) {
      const int32_t n = p->EntryCount();
      if (n + 1 >= t.MaxKeys || p->LowIndex != 0 || p->HighIndex != n) return false;
      bool off = false;
      p->SearchInPage(key, mode, off);
      first = first && p->EntryNo == 0;
      last = last && p->EntryNo == n;
      p->SetEntry(p->EntryNo);
      p = p->Lower.get();
    }
    const int32_t n = p->EntryCount();
    if (p->FromHint || n < 1 || n >= t.MaxKeys || p->LowIndex != 0 || p->HighIndex != n - 1)
      return false;
    const int low = CompareKeyBytes(key, p->KeyBytesAt(0));
    const int high = CompareKeyBytes(key, p->KeyBytesAt(n - 1));
    if (!((low > 0 && high < 0) || (last && high > 0) || (first && low < 0))) return false;
    bool off = false;
    c = p->SearchInPage(key, mode, off);
    ++HintedAdds;
    return true;
  } catch (const EDbfError&) {
    return false;  // the long way reads everything afresh and reports it
  }
}

bool TIndexFile::PageUnchanged(const TIndexPage& p) {
  if (p.Modified || p.PageNo < 0) return false;
  pageCheck_.resize(p.Buffer.size());
  return PeekRecord(p.PageNo, pageCheck_.data()) == GetRecordSize() && pageCheck_ == p.Buffer;
}

void TIndexFile::lockChanges() {
  if (GetShared() && changeLockDepth_++ == 0) LockSlot(0, true);
}

void TIndexFile::unlockChanges() {
  if (!GetShared() || changeLockDepth_ == 0 || --changeLockDepth_ > 0) return;
  lengthUnderLock_ = -1;
  UnlockSlot(0);
}

void TIndexFile::LockTag() {
  if (!GetShared()) return;
  lockChanges();
  ++tagLockDepth_;
}

void TIndexFile::UnlockTag() {
  if (!GetShared() || tagLockDepth_ == 0) return;
  os::ScopeExit unlock([&] { unlockChanges(); });
  if (--tagLockDepth_ > 0) return;
  os::ScopeExit end([&] { endChange(); });
  TIndexTag& t = Tag();
  if (t.Root) t.Root->WriteChain();
  if (t.HeaderModified) writeTagHeader(t);
  FlushHeader();
}

int TIndexFile::DescendToKey(bool adding, int32_t mode, bool headerIsFresh) {
  TIndexTag& t = Tag();
  if (GetShared()) {
    if (headerIsFresh)
      loadRoot(t);
    else
      RefreshTag();
  }
  const uint8_t* key = CurrentKey.data();
  TIndexPage* p = t.Root.get();
  int32_t hops = 0;
  for (;;) {
    bool off = false;
    const int c = p->SearchInPage(key, mode, off);
    if (adding) {
      const int32_t n = p->EntryCount();
      if (p->IsLeaf() ? n >= t.MaxKeys : n + 1 >= t.MaxKeys) splitFullPage(*p);
    }
    if (!p->IsLeaf()) {
      p->SetEntry(p->EntryNo);
      p = p->Lower.get();
      continue;
    }
    if (adding || !off) return c;
    // The key lies beyond this page: continue in the next one. A sound tree
    // has fewer leaves than the file has pages.
    if (++hops > PageCount() + 1) Damaged("a page is reachable more than once");
    TIndexPage* q = p->Upper;
    while (q && q->EntryNo >= q->HighIndex) q = q->Upper;
    if (!q) return c;
    q->SetEntry(q->EntryNo + 1);
    p = q->Lower.get();
  }
}

void TIndexFile::growRootLevel(TIndexTag& t) {
  auto root = makePage(t);
  const int32_t oldRoot = t.Root->PageNo;
  const int32_t page = NewPageBlock();
  root->PageNo = page;
  std::fill(root->Buffer.begin(), root->Buffer.end(), uint8_t{0});
  root->Lower = std::move(t.Root);
  root->Lower->Upper = root.get();
  root->SetEntryCount(0);
  root->StorePointersAt(0, 0, oldRoot);
  root->Modified = true;
  root->UpdateRange();
  root->EntryNo = 0;
  root->Weight = root->Lower->Weight * t.MaxKeys;
  t.Root = std::move(root);
  putLE32(tagHeaderBytes(t), static_cast<uint32_t>(page));
  writeTagHeader(t);
}

void TIndexFile::splitFullPage(TIndexPage& p) {
  TIndexTag& t = Tag();
  if (!p.Upper) growRootLevel(t);
  TIndexPage& u = *p.Upper;
  const bool inner = !p.IsLeaf();
  const int32_t n = p.EntryCount();
  int32_t b = n / 2 + ((inner && n % 2) ? 1 : 0);
  int32_t c = n - b;
  const int32_t d = p.EntryNo;
  if (c > b && d > b) {
    ++b;
    --c;
  } else if (c < b && d < b) {
    --b;
    ++c;
  }
  if (b < 1) {
    b = 1;
    c = n - 1;
  }
  const int32_t el = t.EntryLen;
  const int32_t q = NewPageBlock();
  std::vector<uint8_t> qbuf(p.Buffer.size(), 0);
  const int32_t moved = c + (inner ? 1 : 0);
  std::memcpy(qbuf.data() + PageHeaderLen(), p.EntryAddress(b), static_cast<size_t>(moved * el));
  putLE32(qbuf.data(), static_cast<uint32_t>(c));
  // Q goes to the file now unless this object takes it over below (then it
  // is written with the change that follows).
  if (d < b) WriteRecord(q, qbuf.data());
  // P keeps entries 0 .. b-1 whole: on an inner page entry b-1 becomes the
  // pointer-only last entry, whose pointer must stay and whose key is the one
  // the upper page takes below. Entries b .. n go.
  std::memset(p.EntryAddress(b), 0, static_cast<size_t>((n + 1 - b) * el));
  if (b < t.MaxKeys) p.StorePointersAt(b, 0, 0);
  p.SetEntryCount(inner ? b - 1 : b);
  p.Modified = true;
  std::vector<uint8_t> lastKey(p.KeyBytesAt(b - 1), p.KeyBytesAt(b - 1) + t.KeyLen);
  // The upper page: a new entry for P before the old one, which now points to Q.
  const int32_t at = u.EntryNo;
  u.InsertAtCurrent(0, lastKey.data(), p.PageNo);
  u.StorePointersAt(at + 1, 0, q);
  u.Modified = true;
  if (d >= b) {
    u.EntryNo = at + 1;
    p.WritePage();
    p.PageNo = q;
    std::copy(qbuf.begin(), qbuf.end(), p.Buffer.begin());
    p.Modified = true;
    p.UpdateRange();
    p.EntryNo = d - b;
  } else {
    u.EntryNo = at;
    p.UpdateRange();
    p.EntryNo = d;
  }
}

// ---------------------------------------------------------------- maintenance

bool TIndexFile::tagActsOn(int32_t recNo, const uint8_t* record) const {
  (void)recNo;
  const TIndexTag& t = *tags_[static_cast<size_t>(selected_)];
  // A distinct tag holds live records only.
  return !(t.UniqueMode == 2 && record[0] == '*');
}

bool TIndexFile::addKey(int32_t recNo, const uint8_t* record) {
  TIndexTag& t = Tag();
  if (t.KeyLen == 0 || !tagActsOn(recNo, record)) return false;
  CurrentKey.assign(static_cast<size_t>(t.KeyLen), 0);
  KeyFromRecord(record, CurrentKey.data());
  CurrentRecNo = recNo;
  LockTag();
  os::ScopeExit unlock([&] { UnlockTag(); });
  const int32_t mode = t.UniqueMode ? -2 : -3;
  // A change of its own (not an edit's second half) may go by the pages
  // this opening saw last.
  const bool hinted = GetShared() && mdx_ && tagLockDepth_ == 1;
  int c = 0;
  if (!hinted || !descendByHints(mode, c)) c = DescendToKey(true, mode, hinted);
  TIndexPage* leaf = t.Leaf;
  if (c == 0 && t.UniqueMode != 0) {
    if (t.UniqueMode == 1) return false;
    throw EDbfError(formatMessage(STRING_KEY_VIOLATION, IndexName().c_str(),
                                  static_cast<int>(leaf->RecordNoAt(leaf->EntryNo)),
                                  KeyText(CurrentKey.data()).c_str()));
  }
  leaf->InsertAtCurrent(recNo, CurrentKey.data(), 0);
  return true;
}

bool TIndexFile::removeKey(int32_t recNo, const uint8_t* record, bool raiseWhenMissing) {
  TIndexTag& t = Tag();
  if (t.KeyLen == 0 || !tagActsOn(recNo, record)) return false;
  CurrentKey.assign(static_cast<size_t>(t.KeyLen), 0);
  KeyFromRecord(record, CurrentKey.data());
  CurrentRecNo = recNo;
  LockTag();
  os::ScopeExit unlock([&] { UnlockTag(); });
  int c = DescendToKey(false, t.UniqueMode ? -2 : recNo);
  TIndexPage* leaf = t.Leaf;
  const bool onEntry = leaf->EntryNo >= leaf->LowIndex && leaf->EntryNo <= leaf->HighIndex;
  if (c == 0 && onEntry && leaf->RecordNoAt(leaf->EntryNo) == recNo) {
    leaf->RemoveAtCurrent();
    return true;
  }
  // No entry of this record. A unique tag skips the records whose key an
  // earlier record holds; any other tag is out of step with the table.
  if (raiseWhenMissing && t.UniqueMode != 1)
    throw EDbfError(
        formatMessage(STRING_INDEX_OUT_OF_STEP, IndexName().c_str(), static_cast<int>(recNo)));
  return false;
}

template <typename Op, typename Undo>
void TIndexFile::forEachTag(Op op, Undo undo) {
  if (tags_.empty()) return;
  if (selected_ < 0) selected_ = 0;
  if (SingleTag || !mdx_ || TagCount() < 2) {
    op();
    return;
  }
  // One change lock for the change of every tag.
  lockChanges();
  os::ScopeExit unlock([&] { unlockChanges(); });
  const int previous = selected_;
  os::ScopeExit restore([&] { selected_ = previous; });
  os::applyAllOrUndo(
      static_cast<size_t>(TagCount()),
      [&](size_t i) {
        selected_ = static_cast<int>(i);
        op();
      },
      [&](size_t i) {
        selected_ = static_cast<int>(i);
        undo();
      });
}

void TIndexFile::AddKeys(int32_t recNo, const uint8_t* record) {
  if (!Maintained) return;
  std::vector<int> added;
  forEachTag([&] { addKey(recNo, record); }, [&] { removeKey(recNo, record, false); });
}

void TIndexFile::RemoveKeys(int32_t recNo, const uint8_t* record) {
  if (!Maintained) return;
  forEachTag([&] { removeKey(recNo, record, true); }, [&] { addKey(recNo, record); });
}

void TIndexFile::UndoAddKeys(int32_t recNo, const uint8_t* record) {
  if (!Maintained) return;
  forEachTag([&] { removeKey(recNo, record, false); }, [] {});
}

void TIndexFile::UndoReplaceKeys(int32_t recNo, const uint8_t* newRecord,
                                 const uint8_t* oldRecord) {
  if (!Maintained) return;
  forEachTag(
      [&] {
        try {
          removeKey(recNo, newRecord, false);
          removeKey(recNo, oldRecord, false);
          addKey(recNo, oldRecord);
        } catch (...) {
          // One tag that cannot be mended must not keep the others from it.
        }
      },
      [] {});
}

void TIndexFile::ReplaceKeys(int32_t recNo, const uint8_t* oldRecord, const uint8_t* newRecord) {
  if (!Maintained) return;
  auto replace = [&](const uint8_t* from, const uint8_t* to) {
    TIndexTag& t = Tag();
    if (t.KeyLen == 0) return;
    std::vector<uint8_t> a(static_cast<size_t>(t.KeyLen)), b(a.size());
    KeyFromRecord(from, a.data());
    KeyFromRecord(to, b.data());
    const bool fromActive = tagActsOn(recNo, from), toActive = tagActsOn(recNo, to);
    if (a == b && fromActive == toActive) return;
    LockTag();
    os::ScopeExit unlock([&] { UnlockTag(); });
    // Only a changed key must find the old entry; a record leaving or
    // entering a distinct tag through its deletion flag may have none.
    const bool removed = removeKey(recNo, from, a != b);
    try {
      addKey(recNo, to);
    } catch (...) {
      // Put the old key back so the tag still describes the record on disk.
      if (removed) {
        try {
          addKey(recNo, from);
        } catch (...) {
        }
      }
      throw;
    }
  };
  forEachTag([&] { replace(oldRecord, newRecord); }, [&] { replace(newRecord, oldRecord); });
}

void TIndexFile::RemoveDeletedKeys(int32_t recNo, const uint8_t* record) {
  if (!Maintained) return;
  // The record image already carries the deletion flag; the key is the one
  // of the live record.
  std::vector<uint8_t> live(record, record + table_.GetRecordSize());
  live[0] = ' ';
  forEachTag(
      [&] {
        if (Tag().UniqueMode == 2) removeKey(recNo, live.data(), false);
      },
      [&] {
        if (Tag().UniqueMode == 2) addKey(recNo, live.data());
      });
}

void TIndexFile::ResetTag() {
  TIndexTag& t = Tag();
  LockTag();
  os::ScopeExit unlock([&] { UnlockTag(); });
  if (hints_) hints_->Forget();
  if (GetShared()) RefreshTag();
  const int32_t root = NewPageBlock();
  std::vector<uint8_t> empty(static_cast<size_t>(GetRecordSize()), 0);
  WriteRecord(root, empty.data());
  putLE32(tagHeaderBytes(t), static_cast<uint32_t>(root));
  writeTagHeader(t);
  t.Root = makePage(t);
  t.Leaf = t.Root.get();
  t.Root->LoadPage(root);
}

void TIndexFile::RebuildTag() {
  TIndexTag& t = Tag();
  if (t.KeyLen == 0) return;
  compileKey(t);
  // Keys of every record in physical order (deleted ones too, except for a
  // distinct tag, which holds live records only), sorted stably so that
  // equal keys keep the record order, then laid out bottom-up.
  const int32_t count = table_.PageCount();
  const int32_t kl = t.KeyLen;
  std::vector<uint8_t> keys(static_cast<size_t>(count) * static_cast<size_t>(kl));
  std::vector<int32_t> recs;
  recs.reserve(static_cast<size_t>(count));
  // Records arrive a batch at a time: one read per batch, not per record.
  const int32_t recordSize = table_.GetRecordSize();
  const int32_t batch = std::max(1, (1 << 18) / std::max(1, recordSize));
  std::vector<uint8_t> records(static_cast<size_t>(batch) * static_cast<size_t>(recordSize));
  for (int32_t first = 1; first <= count;) {
    const int32_t got =
        table_.ReadRecords(first, std::min(batch, count - first + 1), records.data());
    if (got <= 0) break;
    for (int32_t i = 0; i < got; ++i) {
      const int32_t r = first + i;
      const uint8_t* record = records.data() + static_cast<size_t>(i) * recordSize;
      if (!tagActsOn(r, record)) continue;
      KeyFromRecord(record, keys.data() + recs.size() * static_cast<size_t>(kl));
      recs.push_back(r);
    }
    first += got;
  }
  std::vector<int32_t> order(recs.size());
  std::iota(order.begin(), order.end(), 0);
  auto keyAt = [&](int32_t i) { return keys.data() + static_cast<size_t>(i) * kl; };
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return CompareKeyBytes(keyAt(a), keyAt(b)) < 0; });
  if (t.UniqueMode != 0) {
    std::vector<int32_t> kept;
    kept.reserve(order.size());
    for (int32_t i : order) {
      if (!kept.empty() && CompareKeyBytes(keyAt(kept.back()), keyAt(i)) == 0) {
        if (t.UniqueMode == 2)
          throw EDbfError(formatMessage(STRING_KEY_VIOLATION, IndexName().c_str(),
                                        static_cast<int>(recs[static_cast<size_t>(kept.back())]),
                                        KeyText(keyAt(i)).c_str()));
        continue;
      }
      kept.push_back(i);
    }
    order.swap(kept);
  }

  LockTag();
  os::ScopeExit unlock([&] { UnlockTag(); });
  if (hints_) hints_->Forget();
  if (GetShared()) RefreshTag();
  // A tree that is one empty leaf (a new tag) keeps its root page.
  int32_t reuse = -1;
  if (t.Root && t.Root->IsLeaf() && t.Root->EntryCount() == 0) {
    if (order.empty()) return;
    reuse = t.Root->PageNo;
  }
  t.Root.reset();
  t.Leaf = nullptr;
  auto allocate = [&]() {
    if (reuse < 0) return NewPageBlock();
    const int32_t pg = reuse;
    reuse = -1;
    return pg;
  };
  const int32_t pageLen = GetRecordSize();
  const int32_t hl = PageHeaderLen();
  std::vector<uint8_t> page(static_cast<size_t>(pageLen) + kSlack, 0);
  auto entry = [&](int32_t i) { return page.data() + hl + i * t.EntryLen; };
  const int32_t ptr = mdx_ ? 4 : 8;
  struct Child {
    int32_t Page;
    const uint8_t* LastKey;
  };
  std::vector<Child> level;
  // Pages are laid out with room for an eighth more entries (at least one),
  // so that keys added later do not split a page each time.
  const int32_t fill = std::max(1, t.MaxKeys - std::max(1, t.MaxKeys / 8));
  // Leaves.
  size_t pos = 0;
  do {
    std::fill(page.begin(), page.end(), uint8_t{0});
    int32_t n = 0;
    while (n < fill && pos < order.size()) {
      const int32_t i = order[pos++];
      uint8_t* e = entry(n);
      if (mdx_) {
        putLE32(e, static_cast<uint32_t>(recs[static_cast<size_t>(i)]));
      } else {
        putLE32(e + 4, static_cast<uint32_t>(recs[static_cast<size_t>(i)]));
      }
      std::memcpy(e + ptr, keyAt(i), static_cast<size_t>(kl));
      ++n;
    }
    putLE32(page.data(), static_cast<uint32_t>(n));
    const int32_t pg = allocate();
    WriteRecord(pg, page.data());
    level.push_back({pg, n ? keyAt(order[pos - 1]) : nullptr});
  } while (pos < order.size());
  // Inner levels: up to `fill` children each (a key per child but the last,
  // which has the pointer-only entry).
  while (level.size() > 1) {
    std::vector<Child> upper;
    size_t at = 0;
    while (at < level.size()) {
      std::fill(page.begin(), page.end(), uint8_t{0});
      size_t take = std::min<size_t>(static_cast<size_t>(std::max(2, fill)), level.size() - at);
      // Never leave a single child for the last page of a level.
      if (level.size() - at - take == 1 && take > 2) --take;
      for (size_t j = 0; j < take; ++j) {
        uint8_t* e = entry(static_cast<int32_t>(j));
        putLE32(e, static_cast<uint32_t>(level[at + j].Page));
        if (level[at + j].LastKey)
          std::memcpy(e + ptr, level[at + j].LastKey, static_cast<size_t>(kl));
      }
      putLE32(page.data(), static_cast<uint32_t>(take - 1));
      const int32_t pg = NewPageBlock();
      WriteRecord(pg, page.data());
      upper.push_back({pg, level[at + take - 1].LastKey});
      at += take;
    }
    level.swap(upper);
  }
  putLE32(tagHeaderBytes(t), static_cast<uint32_t>(level[0].Page));
  writeTagHeader(t);
  t.Root = makePage(t);
  t.Leaf = t.Root.get();
  t.Root->LoadPage(level[0].Page);
}

void TIndexFile::FlushIndex() {
  if (!IsOpen()) return;
  for (auto& t : tags_) {
    if (t->Root) t->Root->WriteChain();
    if (mdx_ && t->HeaderModified) {
      WriteRecord(t->HeaderBlock, t->TagHeader.data());
      t->HeaderModified = false;
    }
  }
  if (cache_) cache_->Flush();
  FlushHeader();
}

TPageCache* TIndexFile::pageCache() {
  if (GetShared() || !IsOpen() || GetRecordSize() <= 0) return nullptr;
  if (!cache_) {
    const auto size = static_cast<size_t>(GetRecordSize());
    cache_ = std::make_unique<TPageCache>(
        size, kPageCacheBytes / size,
        [this](int32_t page, const uint8_t* bytes) { TPagedFile::WriteRecord(page, bytes); });
  }
  return cache_.get();
}

int32_t TIndexFile::ReadRecord(int32_t page, void* buffer) {
  if (cache_ && cache_->Get(page, static_cast<uint8_t*>(buffer))) return GetRecordSize();
  return TPagedFile::ReadRecord(page, buffer);
}

void TIndexFile::WriteRecord(int32_t page, const void* buffer) {
  if (cache_ && cache_->Update(page, static_cast<const uint8_t*>(buffer))) {
    NoteRecordWritten(page);
    return;
  }
  if (hints_) hints_->Drop(page);
  TPagedFile::WriteRecord(page, buffer);
}

int32_t TIndexFile::ReadInnerPage(int32_t page, uint8_t* buffer) {
  TPageCache* cache = pageCache();
  if (!cache) return ReadRecord(page, buffer);
  if (cache->Get(page, buffer)) return GetRecordSize();
  const int32_t n = TPagedFile::ReadRecord(page, buffer);
  if (n == GetRecordSize()) cache->Put(page, buffer, false);
  return n;
}

void TIndexFile::WriteInnerPage(int32_t page, const uint8_t* buffer) {
  TPageCache* cache = pageCache();
  if (!cache) {
    WriteRecord(page, buffer);
    seenTreePage(page, buffer, true);
    return;
  }
  cache->Put(page, buffer, true);
  NoteRecordWritten(page);
}

// ---------------------------------------------------------------- check

void TIndexFile::CheckEntryCount(int32_t entries, int32_t records, int32_t deleted) {
  if (!Maintained || tags_.empty()) return;
  const TIndexTag& t = Tag();
  const int32_t live = records - deleted;
  // Every record has an entry, deleted ones may have; a unique tag keeps one
  // record of each key; a distinct tag holds exactly the live records.
  int32_t low = live, high = records;
  if (t.UniqueMode == 1) low = live > 0 ? 1 : 0;
  if (t.UniqueMode == 2) high = live;
  if (entries < low || entries > high)
    Damaged(formatMessage("tag %s holds %d entries for %d records", t.Name.c_str(),
                          static_cast<int>(entries), static_cast<int>(records)));
}

std::vector<std::string> TIndexFile::CheckTag() {
  std::vector<std::string> problems;
  size_t extra = 0;
  auto report = [&](const std::string& s) {
    if (problems.size() < 30)
      problems.push_back(s);
    else
      ++extra;
  };
  FlushIndex();
  TIndexTag& t = Tag();
  // A shared file is checked as it now stands, with no change under way.
  LockTag();
  os::ScopeExit unlock([&] { UnlockTag(); });
  if (GetShared()) RefreshTag();
  const int32_t kl = t.KeyLen;
  struct Entry {
    std::vector<uint8_t> Key;
    int32_t Rec;
  };
  std::vector<Entry> entries;
  std::unordered_set<int32_t> visited;
  auto probe = makePage(t);
  // Depth-first walk; returns the last key of the subtree (empty: none).
  std::function<std::vector<uint8_t>(int32_t, int)> visit = [&](int32_t page,
                                                                int depth) -> std::vector<uint8_t> {
    if (depth > kMaxDepth) {
      report("the tree is deeper than any sound tree");
      return {};
    }
    try {
      CheckPageNumber(page);
    } catch (const EDbfError&) {
      report(formatMessage("page %d lies outside the file", static_cast<int>(page)));
      return {};
    }
    if (!visited.insert(page).second) {
      report(formatMessage("page %d is reachable more than once", static_cast<int>(page)));
      return {};
    }
    std::vector<uint8_t> buf(probe->Buffer.size(), 0);
    ReadRecord(page, buf.data());
    probe->Buffer = buf;
    const int32_t n = probe->EntryCount();
    const bool inner = probe->IsInnerPage();
    if (n < 0 || n > t.MaxKeys ||
        (inner && PageHeaderLen() + (n + 1) * t.EntryLen > GetRecordSize())) {
      report(
          formatMessage("page %d holds %d entries", static_cast<int>(page), static_cast<int>(n)));
      return {};
    }
    if (!inner) {
      if (n == 0 && depth > 0)
        report(formatMessage("leaf page %d is empty", static_cast<int>(page)));
      for (int32_t i = 0; i < n; ++i) {
        const uint8_t* k = probe->KeyBytesAt(i);
        entries.push_back({std::vector<uint8_t>(k, k + kl), probe->RecordNoAt(i)});
      }
      if (n == 0) return {};
      const uint8_t* k = probe->KeyBytesAt(n - 1);
      return std::vector<uint8_t>(k, k + kl);
    }
    std::vector<int32_t> children(static_cast<size_t>(n + 1));
    std::vector<std::vector<uint8_t>> keys(static_cast<size_t>(n));
    for (int32_t i = 0; i <= n; ++i) {
      children[static_cast<size_t>(i)] = probe->LowerPageAt(i);
      if (i < n) {
        const uint8_t* k = probe->KeyBytesAt(i);
        keys[static_cast<size_t>(i)].assign(k, k + kl);
      }
    }
    std::vector<uint8_t> last;
    for (int32_t i = 0; i <= n; ++i) {
      last = visit(children[static_cast<size_t>(i)], depth + 1);
      if (i < n && last != keys[static_cast<size_t>(i)])
        report(formatMessage("inner page %d: key %d differs from the last key of its subtree",
                             static_cast<int>(page), static_cast<int>(i)));
    }
    return last;
  };
  try {
    visit(static_cast<int32_t>(getLE32(tagHeaderBytes(t) + kTagRoot)), 0);
  } catch (const Exception& e) {
    report(e.what());
  }
  for (size_t i = 1; i < entries.size(); ++i) {
    const int c = CompareKeyBytes(entries[i - 1].Key.data(), entries[i].Key.data());
    if (c > 0)
      report(formatMessage("keys out of order at entry %d (record %d)", static_cast<int>(i),
                           static_cast<int>(entries[i].Rec)));
    else if (c == 0 && t.UniqueMode != 0)
      report(formatMessage("key '%s' appears twice in a unique tag",
                           KeyText(entries[i].Key.data()).c_str()));
  }
  const int32_t count = table_.PageCount();
  std::vector<int32_t> perRecord(static_cast<size_t>(count) + 1, 0);
  std::vector<uint8_t> record(static_cast<size_t>(table_.GetRecordSize()));
  std::vector<uint8_t> key(static_cast<size_t>(kl));
  std::vector<std::vector<uint8_t>> recordKeys(static_cast<size_t>(count) + 1);
  std::vector<bool> deleted(static_cast<size_t>(count) + 1, false);
  try {
    for (int32_t r = 1; r <= count; ++r) {
      if (table_.ReadRecord(r, record.data()) < table_.GetRecordSize()) break;
      deleted[static_cast<size_t>(r)] = record[0] == '*';
      KeyFromRecord(record.data(), key.data());
      recordKeys[static_cast<size_t>(r)] = key;
    }
  } catch (const Exception& e) {
    report(e.what());
    return problems;
  }
  for (const Entry& e : entries) {
    if (e.Rec < 1 || e.Rec > count) {
      report(formatMessage("an entry names record %d, outside the table", static_cast<int>(e.Rec)));
      continue;
    }
    ++perRecord[static_cast<size_t>(e.Rec)];
    if (e.Key != recordKeys[static_cast<size_t>(e.Rec)])
      report(formatMessage("the entry of record %d has key '%s', the record '%s'",
                           static_cast<int>(e.Rec), KeyText(e.Key.data()).c_str(),
                           KeyText(recordKeys[static_cast<size_t>(e.Rec)].data()).c_str()));
  }
  for (int32_t r = 1; r <= count; ++r) {
    const int32_t n = perRecord[static_cast<size_t>(r)];
    const bool del = deleted[static_cast<size_t>(r)];
    int32_t lo = 1, hi = 1;
    if (t.UniqueMode == 1)
      lo = 0;  // a record whose key an earlier record holds has no entry
    else if (del)
      lo = 0, hi = t.UniqueMode == 2 ? 0 : 1;
    if (n < lo || n > hi)
      report(formatMessage("record %d%s has %d entries", static_cast<int>(r),
                           del ? " (deleted)" : "", static_cast<int>(n)));
  }
  if (extra) report(formatMessage("... and %d more problems", static_cast<int>(extra)));
  return problems;
}

}  // namespace tav
