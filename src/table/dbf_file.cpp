// The index files a data file keeps up: the production index opened with
// the table, others attached, tags built anew and dropped; key expressions
// compiled by the table's parser.
#include "table/dbf_file.h"

#include <algorithm>
#include <cstring>

#include "dbf/data_file_layout.h"
#include "dbf/dbf_messages.h"
#include "index/index_file.h"
#include "platform/os/os_file.h"
#include "platform/os/os_path.h"
#include "platform/os/scope_guard.h"
#include "table/table_parser.h"

namespace tav {

using namespace data_file_layout;

namespace {

// A key expression compiled by the table's expression engine.
class TParserKeyExpr : public TIndexKeyExpr {
 public:
  // Prepares the expression once, then maps the parser's result type to a key kind: etInteger,
  // etLargeInt and etFloat all give kNumeric, etDateTime gives kDate, and any other type gives
  // kOther.
  TParserKeyExpr(TDbfDataFile& table, const std::string& text) : parser_(table) {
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
  // Reads the bytes EvaluateRecord returns according to the result type: text as a pointer, a
  // 4-byte integer widened into Integer, a large integer copied whole, and float or date-time
  // values into Real. Any other type gives an empty Value.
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
          // The key points into text_, so it stays valid only until the next Evaluate on this
          // object.
          v.Text = text_.data();
        } else {
          v.Text = p;
        }
        break;
      case etInteger: {
        int32_t x;
        // memcpy reads the 4 bytes without relying on the alignment of the parser's result buffer.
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

TDbfFile::TDbfFile(std::string fileName) : TDbfDataFile(std::move(fileName)) {}

TDbfFile::~TDbfFile() {
  // The index files close here, while this object still is one, before the
  // memo and data files.
  try {
    // The destructor must not throw, so failures while closing are dropped.
    CloseTable();
  } catch (...) {
  }
}

TRecordKeys& TDbfFile::KeyFile(size_t i) { return *IndexFiles[i]; }

void TDbfFile::OpenIndexes() {
  // The production index opens only when the header's index flag byte is nonzero and the owner has
  // not turned OpenProductionIndex off.
  if (GetHeader()[kHdrMdxFlag] != 0 && OpenProductionIndex) openProductionIndex();
}

void TDbfFile::CloseIndexes() {
  // Last opened first; each flushes as it closes.
  while (!IndexFiles.empty()) IndexFiles.pop_back();
  IndexNames.clear();
  MdxFile = nullptr;
}

// The create variant is chosen only for writable modes; a read-only table gets a read-only index
// even when create is asked. The final return covers values outside the switch.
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

std::unique_ptr<TIndexFile> NewIndexFileFor(TDbfDataFile& table, const std::string& path,
                                            const TDbfLocaleErrorEvent& onLocaleError) {
  // The key-expression factory holds table by reference, so the index file must not outlive the
  // table.
  auto f = std::make_unique<TIndexFile>(path, table, [&table](const std::string& text) {
    return std::make_unique<TParserKeyExpr>(table, text);
  });
  uint8_t langId = 0;
  try {
    langId = TableLangId(table.Level, table.LanguageId(), table.LanguageName());
  } catch (const Exception&) {
    langId = 0;  // a level 7 driver name that names no code page
  }
  f->TableLangId = langId;
  const TDbfLevel level = table.Level;
  // level, langId and a copy of onLocaleError are captured by value, so the check does not depend
  // on the caller's arguments after this returns.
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
  return NewIndexFileFor(*this, path, OnLocaleError);
}

void TDbfFile::openProductionIndex() {
  const std::string mdxName = os::changeFileExt(FileName, ".mdx");
  IndexDamage.clear();
  ProductionIndexMissing = false;
  if (!os::fileExists(mdxName)) {
    ProductionIndexMissing = true;
    // deleteLink starts true: without a handler the link is dropped and the opening goes on.
    bool deleteLink = true;
    if (OnIndexMissing) OnIndexMissing(deleteLink);
    if (deleteLink)
      GetHeader()[kHdrMdxFlag] = 0;  // written with the next header write
    else
      AbortOpen = true;
    return;
  }
  auto f = NewIndexFile(mdxName);
  try {
    f->Open(indexAccessMode(false), false);
  } catch (const EIndexDamaged& e) {
    // Reading needs no index: the rows stay reachable while it is damaged.
    if (!SkipDamagedIndex || GetAccessMode() != amReadOnly) throw;
    IndexDamage = e.what();
    return;
  }
  // A skipped file is destroyed when f leaves scope; MdxFile stays null and no tag names are
  // recorded.
  if (f->Skipped()) return;
  MdxFile = f.get();
  for (int i = 0; i < f->TagCount(); ++i) IndexNames[f->TagName(i)] = f.get();
  IndexFiles.push_back(std::move(f));
}

// An exact registered name wins; otherwise a name without an extension is looked up among the
// production index's tags.
TIndexFile* TDbfFile::FindIndex(const std::string& name) const {
  auto it = IndexNames.find(name);
  if (it != IndexNames.end()) return it->second;
  // Tag names are matched without regard to case, on their first 10
  // characters.
  if (MdxFile && os::extractFileExt(name).empty() && MdxFile->FindTag(name) >= 0) return MdxFile;
  return nullptr;
}

TIndexFile& TDbfFile::SelectIndex(const std::string& name) {
  // The extension is upper-cased, so "orders.ndx" and "ORDERS.NDX" both count as NDX.
  const bool ndx = upperCaseAscii(os::extractFileExt(name)) == ".NDX";
  if (ndx && !FindIndex(name)) {
    if (!os::fileExists(name)) throw Exception(formatMessage(STRING_FILE_NOT_FOUND, name.c_str()));
    AttachIndex(name, "", 0, false);
  }
  TIndexFile* f = FindIndex(name);
  if (!f && !IndexDamage.empty()) throw EIndexDamaged(IndexDamage);
  if (!f) throw EDbfError(formatMessage(STRING_INDEX_NOT_FOUND, name.c_str()));
  // A production index selects by tag name; an NDX file is selected with an empty name, which
  // stands for its single index.
  f->SelectTag(f->IsMdx() ? name : std::string());
  return *f;
}

// Names and MdxFile are cleared before the owning pointer is erased, because erasing destroys the
// file those raw pointers point at.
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
  // raise keeps the caller's create, because create is later switched on when Open made the file
  // or when the tag is missing.
  const bool raise = create;
  // In a shared opening, creation runs in exclusive mode; the ScopeExit leaves it on every exit,
  // throwing or not.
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
  // A name found in the production index is resolved again below, through the MdxFile branch, once
  // any tag being remade has been removed.
  if (f == MdxFile) f = nullptr;
  bool openedHere = false;
  bool newMdx = false;
  // Kept so that a failed creation of a new production index can put the header flag back.
  const uint8_t oldIndexFlag = GetHeader()[kHdrMdxFlag];
  if (!f) {
    std::string path;
    if (!os::extractFileExt(name).empty()) {
      path = name;
    } else if (MdxFile) {
      f = MdxFile;
    } else {
      path = os::changeFileExt(FileName, ".mdx");
      newMdx = true;
    }
    if (!f) {
      auto opened = NewIndexFile(path);
      try {
        // The file is created by Open when create is asked or an expression is given. A failure is
        // raised only when create was asked for.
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
  // A declared tag that the production index lacks is created now. For example, a declared "NAME"
  // absent from X.mdx goes to CreateTag.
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
    // Only a file opened by this call is discarded, and it is deleted only if Open created it; a
    // file that was already attached keeps its other tags.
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
  // In a read-only opening, the tag just built is marked as not maintained.
  if (GetAccessMode() == amReadOnly) f->Maintained = false;
}

void TDbfFile::RegenerateIndex(TIndexFile& f, const std::string& name) {
  // SingleTag is forced on for the rebuild. The previous selection is restored only if that tag
  // number still exists.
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

}  // namespace tav
