// The index files a data file keeps up: the production index opened with
// the table, others attached, tags built anew and dropped.
#include "dbf/data_file.h"

#include "dbf/data_file_layout.h"
#include "dbf/dbf_messages.h"
#include "index/index_file.h"
#include "lang/lang_drivers.h"
#include "platform/os/os_file.h"
#include "platform/os/scope_guard.h"

namespace tav {

using namespace data_file_layout;

// Maps the table's access mode to the mode an index file is opened with. Exclusive and shared keep
// their sharing and switch between create and open by `create`. A read-only table gives a
// read-only index whatever `create` says.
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
  // Reached only for a mode value outside the cases listed above.
  return amReadOnly;
}

// Builds an index bound to this table, carrying the table's language id and a locale check. The
// lambda copies level, id and handler, so later changes to the table's fields do not reach it.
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
  // Called with the language id read from the index; it turns CheckMdxLocale's verdict into the
  // index file's own decision type.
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

// Opens X.mdx beside the table. With no file, OnIndexMissing may leave deleteLink true to clear
// the header's mdx flag, or set it false to abort the open. A damaged index is tolerated only when
// the opening is read-only and SkipDamagedIndex is set; its message is then kept for SelectIndex
// to report.
void TDbfFile::openProductionIndex() {
  const std::string mdxName = changeFileExt(FileName, ".mdx");
  // Reset first so a reopening reports nothing left from an earlier one.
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
  // A skipped index is destroyed with f at this return, before any tag name points at it.
  if (f->Skipped()) return;
  MdxFile = f.get();
  // The raw pointers stay valid after the move below, because moving the unique_ptr does not move
  // the object.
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

// An unknown .ndx name is attached on demand without creating it, and the lookup runs again. When
// no index is found and the production index was skipped as damaged, the damage is reported
// instead. Only an mdx selects a tag by name.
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

// Names and the MdxFile link are dropped before the owning unique_ptr is erased, since erasing
// destroys f.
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

// A shared table switches to exclusive for the whole call, and ScopeExit switches it back on every
// exit. With create false, raise is false, so an open failure just returns.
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
  // A name resolved to the production index is handled as unknown; a name without an extension
  // gets MdxFile back below.
  if (f == MdxFile) f = nullptr;
  bool openedHere = false;
  bool newMdx = false;
  // Saved so that a failed build can restore the header flag.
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
        // A file that Open had to create has no tags yet, so the tag is built.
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
  // On an existing mdx, the tag is built only if it is missing.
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
      // Read before discardIndex destroys f.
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

// Forces SingleTag on for the rebuild. On any exit, including a throw, it restores SingleTag and
// the earlier tag, if that tag index still exists.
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

// For an mdx only the tag goes, and names stay while they still find a tag. Dropping a separate
// index file needs exclusive access.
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
