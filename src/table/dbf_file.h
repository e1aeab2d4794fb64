// TDbfFile: a table's data file with the index files it keeps up: the
// production index (X.mdx) opened with the table, NDX files attached, tags
// made anew and dropped; each index compiles its key expressions with the
// table's parser (TDbfParser).
//
// Promises: the index files follow every record the data file writes (see
// TDbfDataFile); an attach that fails leaves no file, tag or header flag
// behind; the index files close before the memo and data files, last opened
// first.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbf/data_file.h"
#include "lang/lang_drivers.h"

namespace tav {

class TIndexFile;

// Asked when the header names a production index whose file is missing;
// deleteLink in, out (false gives the opening up).
using TDbfIndexMissingEvent = std::function<void(bool& deleteLink)>;

// A closed index file at path that belongs to table (its language driver and
// locale check set, its keys compiled by the table's parser), for callers
// that build one apart.
std::unique_ptr<TIndexFile> NewIndexFileFor(TDbfDataFile& table, const std::string& path,
                                            const TDbfLocaleErrorEvent& onLocaleError = {});

class TDbfFile : public TDbfDataFile {
 public:
  explicit TDbfFile(std::string fileName);
  ~TDbfFile() override;

  // Set by the owner before OpenTable.
  TDbfIndexMissingEvent OnIndexMissing;
  // Asked when the production index was made under another language driver
  // or its locale is unusable here.
  TDbfLocaleErrorEvent OnLocaleError;
  // Production index at opening. Off: the table opens without it (a tool
  // that makes it anew). SkipDamagedIndex: a read-only opening whose index is
  // damaged opens without it and keeps the damage report in IndexDamage.
  bool OpenProductionIndex = true;
  bool SkipDamagedIndex = false;
  std::string IndexDamage;
  // The header names a production index whose file is missing.
  bool ProductionIndexMissing = false;

  // AttachIndex opens (and with create, makes) the index `name`: a tag of the
  // production index X.mdx, or with an extension a file of its own. A failed
  // creation leaves nothing behind; it is raised when create was asked for,
  // and silent when the tag was only declared.
  void AttachIndex(const std::string& name, const std::string& expression, unsigned options,
                   bool create);
  // Rebuilds tag `name` of f (empty: its single index) from every record.
  static void RegenerateIndex(TIndexFile& f, const std::string& name);
  TIndexFile* FindIndex(const std::string& name) const;
  // The index file holding `name` (a tag of the production index, or an NDX
  // file by its path, attached when it is not yet) with that tag selected.
  // Raises "Open: file not found" for a missing NDX file, the damage report
  // when the production index was left out as damaged, and "Index not
  // found" for any other name the table does not know.
  TIndexFile& SelectIndex(const std::string& name);
  // NewIndexFileFor this table.
  std::unique_ptr<TIndexFile> NewIndexFile(const std::string& path);
  // Removes the tag `name` (or deletes the NDX file) and forgets the name.
  void DeleteIndex(const std::string& name);

  size_t KeyFileCount() const override { return IndexFiles.size(); }
  TRecordKeys& KeyFile(size_t i) override;

  // The production index, if open; every open index file in opening order;
  // the names each index is known by (the tags of the production index).
  TIndexFile* MdxFile = nullptr;
  std::vector<std::unique_ptr<TIndexFile>> IndexFiles;
  std::map<std::string, TIndexFile*> IndexNames;

 protected:
  void OpenIndexes() override;
  void CloseIndexes() override;

 private:
  void openProductionIndex();
  TFileAccessMode indexAccessMode(bool create) const;
  void discardIndex(TIndexFile* f);
};

}  // namespace tav
