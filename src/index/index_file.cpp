/*
 * Opens or creates an MDX file (many named tags) or an NDX file (one index) and loads each tag's
 * header, page geometry and root page. Open either writes a fresh header through createStructure,
 * or reads the tags through readIndexStructure, loadTag and applyGeometry and then loads each
 * tag's root page; a failure there drops every loaded tag before closing. CreateTag and RemoveTag
 * edit the MDX tag table or the NDX header in place, and NewPageBlock hands out new pages by
 * bumping the block count. Page reads and writes pass through an optional page cache in exclusive
 * openings and drop stale tree hints in shared ones. Across an exclusive switch, switching_ makes
 * CloseFile keep the tags and page chains. ReadMdxTagList reads tag descriptions straight from
 * disk without a TIndexFile.
 */
#include "index/index_file.h"
#include "index/index_layout.h"
#include "index/mdx_tag_table.h"

#include <algorithm>
#include <cstring>

#include "dbf/data_file.h"
#include "dbf/dbf_messages.h"
#include "lang/lang_drivers.h"
#include "platform/db/db_datetime.h"
#include "platform/os/os_file.h"
#include "platform/os/os_path.h"
#include "platform/os/os_system.h"
#include "platform/os/scope_guard.h"

namespace tav {

using namespace index_layout;

// ---------------------------------------------------------------- file

TIndexFile::TIndexFile(std::string fileName, TDbfDataFile& table, TKeyExprFactory keyExprs)
    : TPagedFile(std::move(fileName)),
      table_(table),
      keyExprs_(std::move(keyExprs)),
      mdx_(IsMdxName(FileName)) {}

// A destructor must not throw, so any error from CloseFile, including its flush, is swallowed
// here.
TIndexFile::~TIndexFile() {
  try {
    CloseFile();
  } catch (...) {
  }
}

// The extension is upper-cased before the compare, so "x.mdx" and "X.Mdx" both count as MDX; any
// other extension, or none, means NDX.
bool TIndexFile::IsMdxName(const std::string& fileName) {
  return upperCaseAscii(os::extractFileExt(fileName)) == ".MDX";
}

void TIndexFile::Damaged(const std::string& what) const {
  throw EIndexDamaged(formatMessage(STRING_INDEX_DAMAGED, FileName.c_str(), what.c_str()));
}

// The access settings must be in place before OpenFile; the sizes are set inside the try so that a
// failure while reading the structure still releases everything.
void TIndexFile::Open(TFileAccessMode mode, bool createIfMissing) {
  SetAccessMode(mode);
  SetCreateIfMissing(createIfMissing);
  SetMarkerLocks(false);
  SetOffsetAfterHeader(false);
  OpenFile();
  created_ = IsCreateMode();
  try {
    // MDX has a header of kMdxHeaderSize with pages of kMdxPageLen; NDX uses kNdxPageLen for both,
    // and both are addressed in kBlockSize units.
    SetHeaderSize(mdx_ ? kMdxHeaderSize : kNdxPageLen);
    SetRecordSize(mdx_ ? kMdxPageLen : kNdxPageLen);
    SetPageSize(kBlockSize);
    // A new file has no tags yet, so it gets a header only and the structure is not read.
    if (created_) {
      createStructure();
      return;
    }
    readIndexStructure();
    if (mdx_) {
      LocaleDecision d;
      // Without a hook, d keeps its defaults (open, writable, binary locale). The hook judges
      // header byte 31.
      if (LocaleCheck) d = LocaleCheck(GetHeader()[31]);
      // A refused file is closed again and skipped_ is set, so the caller sees it through
      // Skipped().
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
  // Pending pages are written before the mode changes, since the other mode starts with no cache
  // or hints.
  FlushIndex();
  // Makes the CloseFile that the base switch calls keep the tags and chains; ScopeExit clears the
  // flag even if the switch throws.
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
  // The closer runs even when FlushIndex throws, so the tags, pages and handle are released in
  // either case; a read-only opening skips the flush.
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

// Root owns the chain and Leaf points into it, so Leaf is nulled together with the chain.
void TIndexFile::releaseChains() {
  for (auto& t : tags_) {
    t->Root.reset();
    t->Leaf = nullptr;
  }
}

void TIndexFile::createStructure() {
  uint8_t* h = GetHeader();
  // An NDX header stays all zero until CreateTag writes it.
  std::fill(h, h + GetHeaderSize(), uint8_t{0});
  if (!mdx_) return;  // CreateTag fills the header of an NDX file
  const os::LocalTime now = os::localTime();
  h[kMdxVersion] = 2;
  for (size_t at : {kMdxCreated, kMdxUpdated}) {
    // The year is stored as an offset from 1900 in one byte, followed by month and day; creation
    // and update dates start equal.
    h[at] = static_cast<uint8_t>(now.year - 1900);
    h[at + 1] = static_cast<uint8_t>(now.month);
    h[at + 2] = static_cast<uint8_t>(now.day);
  }
  // Table name is the data file's base name without directory or extension, cut to 15 bytes:
  // "data/CUSTOMERS.DBF" gives "CUSTOMERS".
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
  // A fresh file counts 4 blocks, the first page number CheckPageNumber accepts in MDX.
  putLE32(h + kMdxBlockCount, 4);
  h[kMdxTagTable + 17] = 1;
  Locale = DbfLocale_Bin;
  // The locale comes from the hook when one is set, judged on the table's driver id; otherwise it
  // is binary.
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
    // Only MDX pages of kMdxPageLen spanning two blocks are supported; any other geometry is
    // treated as damage.
    if (getLE16(h + kMdxPageLength) != kMdxPageLen || getLE16(h + kMdxBlocksPerPage) != 2)
      Damaged("unsupported page size");
    const char* fault = nullptr;
    const std::vector<TMdxTagEntry> entries = readMdxTagTable(h, fault);
    if (fault) Damaged(fault);
    if (static_cast<int32_t>(getLE32(h + kMdxBlockCount)) < 4)
      Damaged("the block count is malformed");
    for (const TMdxTagEntry& e : entries) {
      auto tag = loadTag(e.HeaderBlock, e.Name);
      // Maintained is cleared only when neither the tag header's type nor the table entry's type
      // is C, N or D.
      auto known = [](uint8_t type) { return type == 'C' || type == 'N' || type == 'D'; };
      if (!known(static_cast<uint8_t>(tag->KeyType)) && !known(e.KeyType))
        Maintained = false;  // keys of other kinds are read, never computed
      tags_.push_back(std::move(tag));
    }
  } else {
    // The single NDX tag is named after the upper-cased file name without its directory:
    // "/x/byname.ndx" gives "BYNAME.NDX".
    std::string name = FileName;
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    tags_.push_back(loadTag(0, upperCaseAscii(name)));
  }
  // Each tag starts with its root page object as its leaf; LoadPage then reads the root page named
  // in the tag header and builds the chain below it.
  for (int i = 0; i < TagCount(); ++i) {
    TIndexTag& t = *tags_[static_cast<size_t>(i)];
    t.Root = makePage(t);
    t.Leaf = t.Root.get();
    const int32_t root = static_cast<int32_t>(getLE32(tagHeaderBytes(t) + kTagRoot));
    t.Root->LoadPage(root);
  }
  // The first tag is selected when there is one.
  if (!tags_.empty()) SelectTag(0);
}

uint8_t* TIndexFile::tagHeaderBytes(TIndexTag& t) {
  // An MDX tag keeps its own header page; an NDX tag's header is the file header itself.
  return mdx_ ? t.TagHeader.data() : GetHeader();
}

std::unique_ptr<TIndexTag> TIndexFile::loadTag(int32_t headerBlock, const std::string& name) {
  auto t = std::make_unique<TIndexTag>();
  t->Name = name;
  t->HeaderBlock = headerBlock;
  if (mdx_) {
    // The block is checked before reading; a short read means the tag header lies past the end of
    // the file.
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
  // ptr is the pointer bytes of each entry (4 in MDX, 8 in NDX) and hdr the page header length;
  // both enter the entry-length check below.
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
    // Foreign NDX header: the unique byte decides the flags, 0x21 giving 0x60, any other nonzero
    // value 0x40, and zero giving none.
    if (!ours) flags = th[kNdxUnique] == 0x21 ? 0x60 : (th[kNdxUnique] != 0 ? 0x40 : 0);
  }
  t.Numeric = t.KeyType == 'N';
  t.DateKey = t.KeyType == 'D';
  const TTagFlags kind = tagFlags(flags);
  t.Descending = kind.Descending;
  t.UniqueMode = kind.UniqueMode;
  // NDX fallback: when the flags show no uniqueness but the unique byte is set, 0x21 means
  // distinct (2) and anything else means unique (1).
  if (!mdx_ && t.UniqueMode == 0 && th[kNdxUnique] != 0)
    t.UniqueMode = th[kNdxUnique] == 0x21 ? 2 : 1;
  int32_t keyLen = getLE16(th + kTagKeyLength);
  int32_t maxKeys = getLE16(th + kTagMaxKeys);
  int32_t entryLen = getLE16(th + kTagEntryLength);
  // The stored geometry is kept only if the entries fit the page. Otherwise it is recomputed: an
  // NDX key of 10 bytes gives entryLen roundUp4(18) = 20 and maxKeys (kNdxPageLen - 4) / 20.
  const bool consistent = keyLen > 0 && entryLen >= keyLen + ptr && maxKeys >= 3 &&
                          hdr + int64_t{maxKeys} * entryLen <= pageLen;
  if (!consistent) {
    keyLen = std::clamp(keyLen, 1, kMaxKeyLen);
    entryLen = roundUp4(keyLen + ptr);
    maxKeys = (pageLen - hdr) / entryLen;
  }
  // Numeric keys must be 12 bytes in MDX and 8 in NDX, and date keys 8 bytes; any other length is
  // damage even after recomputation.
  if (t.Numeric && keyLen != (mdx_ ? 12 : 8))
    Damaged(formatMessage("numeric tag %s has key length %d", t.Name.c_str(), keyLen));
  if (t.DateKey && keyLen != 8)
    Damaged(formatMessage("date tag %s has key length %d", t.Name.c_str(), keyLen));
  t.KeyLen = keyLen;
  t.EntryLen = entryLen;
  t.MaxKeys = maxKeys;
  // The expression runs to the first zero byte, or to kTagExpressionSize bytes when there is none.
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
    // An MDX page spans two blocks, so with a block count of 10 the valid pages are 4 to 8; the
    // byte offset must also stay below 2^31.
    if (mdx_) {
      const int64_t blocks = static_cast<int32_t>(getLE32(GetHeader() + kMdxBlockCount));
      return page >= 4 && int64_t(page) + 2 <= blocks && int64_t(page) * kBlockSize < (1LL << 31);
    }
    // Before an NDX file has its index, any page from 1 up is allowed; after that, a page must lie
    // below the next-free-page counter.
    if (tags_.empty()) return page >= 1;
    const int64_t next = static_cast<int32_t>(getLE32(GetHeader() + kNdxNextPage));
    return page >= 1 && page < next && int64_t(page) * kBlockSize < (1LL << 31);
  };
  if (valid()) return;
  // In a shared file another opening may have grown the file, so the header is read again and
  // checked once more before the page is called damaged.
  if (GetShared()) {
    ReadHeader();
    if (valid()) return;
  }
  Damaged(formatMessage("page number %d lies outside the file", static_cast<int>(page)));
}

int TIndexFile::FindTag(const std::string& name) const {
  std::string n = upperCaseAscii(name);
  // Names are matched the way CreateTag stores them: upper case, and at most 10 characters in MDX.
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
  // The file is opened read-only and lets other openings keep reading and writing.
  os::File f =
      os::File::open(path, os::Access::Read, os::Share::ReadWrite, os::Disposition::OpenExisting);
  std::vector<uint8_t> h(static_cast<size_t>(kMdxHeaderSize));
  if (f.readAt(h.data(), h.size(), 0).bytes < h.size()) damaged("the header is incomplete");
  const char* fault = nullptr;
  const std::vector<TMdxTagEntry> entries = readMdxTagTable(h.data(), fault);
  if (fault) damaged(fault);
  std::vector<TIndexTagInfo> tags;
  std::vector<uint8_t> th(static_cast<size_t>(kMdxPageLen));
  for (const TMdxTagEntry& e : entries) {
    // Casting through uint32_t keeps a header block with the top bit set from becoming a negative
    // offset; it then fails the read instead.
    const int64_t block = static_cast<uint32_t>(e.HeaderBlock);
    if (block < 4 || f.readAt(th.data(), th.size(), block * kBlockSize).bytes < th.size())
      damaged("a tag header lies outside the file");
    TIndexTagInfo info;
    info.Name = e.Name;
    info.Expression.assign(
        reinterpret_cast<const char*>(th.data() + kTagExpression),
        strnlen(reinterpret_cast<const char*>(th.data() + kTagExpression), kTagExpressionSize));
    const TTagFlags flags = tagFlags(th[kTagFlags]);
    info.KeyType = static_cast<char>(th[kTagKeyType]);
    info.KeyLen = getLE16(th.data() + kTagKeyLength);
    info.Descending = flags.Descending;
    info.UniqueMode = flags.UniqueMode;
    info.Options = tagOptions(flags);
    // A tag without a name or expression could not be made again, so it counts as damage.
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
  // Options are derived from the descending flag and the uniqueness mode only.
  info.Options = tagOptions({t.Descending, t.UniqueMode});
  return info;
}

std::string TIndexFile::IndexName() const {
  // Empty when no tag is selected, for example after the last MDX tag has been removed.
  if (selected_ < 0) return std::string();
  if (mdx_) return tags_[static_cast<size_t>(selected_)]->Name;
  return FileName;
}

void TIndexFile::SelectTag(int i) {
  // A tag chosen by number has no name to report, hence the "?".
  if (i < 0 || i >= TagCount()) throw EDbfError(formatMessage(STRING_INDEX_NOT_FOUND, "?"));
  selected_ = i;
}

void TIndexFile::SelectTag(const std::string& name) {
  // An empty name selects the first tag, which is the single index of an NDX file.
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
    // A shared opening writes the tag header at once so that other openings see it; an exclusive
    // one only marks it for FlushIndex.
    if (GetShared()) {
      WriteRecord(t.HeaderBlock, t.TagHeader.data());
      t.HeaderModified = false;
    } else {
      t.HeaderModified = true;
    }
  } else {
    // An NDX tag header is the file header.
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
    // Under the change lock a shared opening rereads the header, so growth by other openings is
    // counted before adding.
    if (shared) ReadHeader();
    grewFile_ = true;
    uint8_t* h = GetHeader();
    const int32_t n = static_cast<int32_t>(getLE32(h + kMdxBlockCount));
    if (n < 4 || int64_t(n) * kBlockSize >= (1LL << 31) - 2 * kBlockSize)
      Damaged("the block count is malformed");
    // Returns the old block count as the new page and adds 2 blocks: a count of 10 yields page 10
    // and stores 12. The limit keeps both blocks below 2^31 bytes.
    putLE32(h + kMdxBlockCount, static_cast<uint32_t>(n + 2));
    WriteHeader();
    // With forTree, the selected tag's own block counter grows by the same 2 blocks.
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
  // An NDX page is one block, so the next-free-page counter grows by 1.
  putLE32(h + kNdxNextPage, static_cast<uint32_t>(n + 1));
  WriteHeader();
  return n;
}

std::unique_ptr<TIndexKeyExpr> TIndexFile::keyExpr(const std::string& text) const {
  // An index opened without a factory can be read but cannot compute keys.
  if (!keyExprs_)
    throw EDbfError(formatMessage("Index \"%s\" was opened without its table's key expressions.",
                                  FileName.c_str()));
  return keyExprs_(text);
}

void TIndexFile::compileKey(TIndexTag& t) {
  // Compiled on first use and kept with the tag.
  if (!t.KeyExpr) t.KeyExpr = keyExpr(t.Expression);
}

void TIndexFile::CreateTag(const std::string& name, const std::string& expression,
                           TIndexOptions options) {
  // Tags may be created only while both the table and the index are opened exclusively.
  table_.CheckExclusive();
  CheckExclusive();
  // The tag header keeps the expression text in 220 bytes with a closing
  // zero: a longer one would be stored cut and never parse again.
  if (expression.size() > static_cast<size_t>(kMaxExpressionLen))
    throw EDbfError(formatMessage(STRING_KEY_EXPRESSION_TOO_LONG,
                                  static_cast<int>(expression.size()), kMaxExpressionLen));
  auto expr = keyExpr(expression);
  const TIndexKeyExpr::Kind kind = expr->ResultKind();
  if (kind == TIndexKeyExpr::kOther) throw EDbfError(STRING_INVALID_INDEX_TYPE);
  // Dates: an MDX tag of type "D"; NDX files know no such type and keep the
  // Julian day as a numeric key.
  const bool date = kind == TIndexKeyExpr::kDate && mdx_;
  // An NDX file stores a date key as a numeric key.
  const bool numeric = kind == TIndexKeyExpr::kNumeric || (kind == TIndexKeyExpr::kDate && !mdx_);
  const char keyType = date ? 'D' : (numeric ? 'N' : 'C');
  std::string tagName = upperCaseAscii(name);
  if (tagName.size() > 10) tagName.resize(10);
  if (mdx_ && FindTag(tagName) >= 0)
    throw EDbfError(formatMessage(STRING_INDEX_EXISTS, tagName.c_str()));
  if (!mdx_ && !tags_.empty())
    throw EDbfError(formatMessage(STRING_INDEX_EXISTS, FileName.c_str()));
  const int32_t ptr = mdx_ ? 4 : 8;
  // A character key takes the expression's length, capped at kMaxKeyLen. An MDX key of 30 bytes
  // gives entryLen roundUp4(34) = 36; a numeric MDX key of 12 gives 16.
  const int32_t keyLen = date      ? 8
                         : numeric ? (mdx_ ? 12 : 8)
                                   : std::min(expr->ResultLength(), kMaxKeyLen);
  const int32_t entryLen = roundUp4(keyLen + ptr);
  const int32_t maxKeys = (GetRecordSize() - PageHeaderLen()) / entryLen;
  // 0x10 marks character keys and 0x08 descending ones. Primary sets 0x60 with unique byte 0x21;
  // unique sets 0x40 with 0x01; primary wins when both are given.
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
    // Slot 0 of the tag table is skipped, so tag count goes in slot count + 1, using the header's
    // entry length or the default.
    uint8_t* e = h + kMdxTagTable + el + count * el;
    std::memset(e, 0, static_cast<size_t>(el));
    std::memcpy(e + kEntryName, tagName.data(), tagName.size());
    e[kEntryKeyKind] = (options & ixExpression) ? 0x00 : 0x10;
    e[kEntryTwo] = 2;
    e[kEntryKeyType] = static_cast<uint8_t>(keyType);
    WriteHeader();
    // The tag header's own block is not counted as a tree block of any tag (forTree false).
    const int32_t block = NewPageBlock(false);
    putLE32(e + kEntryHeaderBlock, static_cast<uint32_t>(block));
    putLE16(h + kMdxTagCount, static_cast<uint16_t>(count + 1));
    WriteHeader();
    t->HeaderBlock = block;
    t->TagHeader.assign(static_cast<size_t>(kMdxPageLen), 0);
    th = t->TagHeader.data();
    // The tag's block counter starts at 4.
    putLE32(th + kTagBlocks, 4);
  } else {
    std::memset(h, 0, static_cast<size_t>(GetHeaderSize()));
    th = h;
    // NDX page 0 is the header, so the next free page starts at 1.
    putLE32(th + kNdxNextPage, 1);
  }
  // The root: an empty leaf.
  tags_.push_back(std::move(t));
  TIndexTag& tag = *tags_.back();
  const int previous = selected_;
  // The new tag is selected for a moment so that NewPageBlock counts the root in its header; the
  // previous selection is then restored.
  selected_ = TagCount() - 1;
  const int32_t root = NewPageBlock();
  selected_ = previous;
  // An all-zero page has an entry count of 0: an empty leaf.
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
  // At most kTagExpressionSize - 1 bytes are copied, which always leaves a closing zero.
  std::memcpy(th + kTagExpression, expression.data(),
              std::min<size_t>(expression.size(), kTagExpressionSize - 1));
  th[kTagOne] = 1;
  if (mdx_)
    WriteRecord(tag.HeaderBlock, th);
  else
    WriteHeader();
  // The geometry is read back from the bytes just written, the same path an opened file takes.
  applyGeometry(tag);
  tag.KeyExpr = std::move(expr);
  tag.Root = makePage(tag);
  tag.Leaf = tag.Root.get();
  tag.Root->LoadPage(root);
  // The first tag created becomes the selected one.
  if (selected_ < 0) selected_ = TagCount() - 1;
}

void TIndexFile::RemoveTag(const std::string& name) {
  table_.CheckExclusive();
  CheckExclusive();
  const int i = FindTag(name);
  if (i < 0) throw EDbfError(formatMessage(STRING_INDEX_NOT_FOUND, name.c_str()));
  // An NDX file holds one index, so removing it deletes the whole file.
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
  // The entries after slot i move down one place and the freed last slot is zeroed; the tag table
  // order matches tags_.
  std::memmove(table + i * el, table + (i + 1) * el, static_cast<size_t>((count - 1 - i) * el));
  std::memset(table + (count - 1) * el, 0, static_cast<size_t>(el));
  putLE16(h + kMdxTagCount, static_cast<uint16_t>(count - 1));
  WriteHeader();
  const std::string selectedName = selected_ >= 0 ? TagName(selected_) : std::string();
  tags_.erase(tags_.begin() + i);
  // The selection follows the tag's name. With A, B, C and C selected, removing A leaves C
  // selected at index 1; removing the selected tag selects index 0.
  selected_ = tags_.empty() ? -1 : std::max(0, FindTag(selectedName));
}

void TIndexFile::FlushIndex() {
  if (!IsOpen()) return;
  for (auto& t : tags_) {
    // Each chain writes its modified pages, MDX tag headers deferred by writeTagHeader follow,
    // then the cache and the header.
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
  // Only an open exclusive file gets a cache, which holds kPageCacheBytes / page size pages.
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
  // A cached copy overrides the disk and counts as a full read.
  if (cache_ && cache_->Get(page, static_cast<uint8_t*>(buffer))) return GetRecordSize();
  return TPagedFile::ReadRecord(page, buffer);
}

void TIndexFile::WriteRecord(int32_t page, const void* buffer) {
  // A page held in the cache is updated there and its write is only noted; otherwise the page goes
  // to disk and any hint of it is dropped as stale.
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
  // Only full-length reads are cached, and they are put in clean.
  if (n == GetRecordSize()) cache->Put(page, buffer, false);
  return n;
}

void TIndexFile::WriteInnerPage(int32_t page, const uint8_t* buffer) {
  TPageCache* cache = pageCache();
  if (!cache) {
    WriteRecord(page, buffer);
    // A shared opening writes through and records the bytes as its last view of the inner page.
    seenTreePage(page, buffer, true);
    return;
  }
  // Held as changed; the disk write waits for a flush or an eviction.
  cache->Put(page, buffer, true);
  NoteRecordWritten(page);
}

}  // namespace tav
