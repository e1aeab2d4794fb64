#include "cli/production_index.h"

#include <memory>

#include "dbf/dbf_messages.h"
#include "index/index_file.h"
#include "platform/os/os_file.h"
#include "platform/os/os_path.h"
#include "table/dbf_file.h"

namespace tav::cli {

// Builds an index file `temp` with these tags for the rows of `table`,
// whole and on the device; a failure leaves no file.
void buildIndexFile(TDbfDataFile& table, const std::vector<TIndexTagInfo>& tags,
                    const std::string& temp) {
  try {
    auto f = NewIndexFileFor(table, temp);
    f->Open(amExclusiveCreate, true);
    for (const TIndexTagInfo& t : tags) {
      f->CreateTag(t.Name, t.Expression, t.Options);
      TDbfFile::RegenerateIndex(*f, t.Name);
    }
    f->FlushIndex();
    f->FlushHeader();
    f->Sync();
    f->CloseFile();
  } catch (...) {
    os::deleteFile(temp);
    throw;
  }
}

// Moves the index file `temp` over the table's X.mdx in one step (a crash
// leaves the old file in place); the table names it after.
void installProductionIndex(TDbfDataFile& table, const std::string& path, const std::string& temp) {
  const std::string mdx = os::changeFileExt(path, ".mdx");
  if (!os::replaceFile(temp, mdx)) {
    os::deleteFile(temp);
    throw EInOutError(formatMessage("Cannot replace \"%s\"", mdx.c_str()), 0);
  }
  table.GetHeader()[28] = 1;
  table.WriteHeader();
}

// Makes the production index X.mdx anew with these tags.
void remakeProductionIndex(const std::string& path, const std::vector<TIndexTagInfo>& tags) {
  TDbfFile table(path);
  table.SetAccessMode(amExclusiveOpen);
  table.OpenProductionIndex = false;
  table.OpenTable();
  if (!table.Opened) throw EDbfError("Invalid DBF file.");
  const std::string temp = os::changeFileExt(path, ".new.mdx");
  buildIndexFile(table, tags, temp);
  installProductionIndex(table, path, temp);
  table.CloseTable();
}

// The tags the table's production index declares (none when it names none).
// Where the index is too damaged to tell them, the error says how to make it
// anew by hand.
std::vector<TIndexTagInfo> declaredTags(const std::string& path) {
  {
    auto table = std::make_unique<TDbfFile>(path);
    table->SetAccessMode(amReadOnly);
    table->OpenProductionIndex = false;
    table->OpenTable();
    if (!table->Opened) throw EDbfError("Invalid DBF file.");
    if (table->GetHeader()[28] == 0) return {};
  }
  try {
    return ReadMdxTagList(os::changeFileExt(path, ".mdx"));
  } catch (const EIndexDamaged& e) {
    throw EIndexDamaged(std::string(e.what()) + " Its tags cannot be read: \"tavdbf index detach " +
                        path + "\", then \"tavdbf index create\" for each tag, makes it anew.");
  }
}

}  // namespace tav::cli
