// tavdbf's index commands: index create, drop, rebuild, list, check and
// detach, and seek.
#include "cli/command_families.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>

#include "cli/field_text.h"
#include "cli/production_index.h"
#include "cli/tool_table.h"
#include "index/index_cursor.h"
#include "index/index_file.h"
#include "platform/os/os_path.h"
#include "table/dbf_file.h"

namespace tav::cli {

namespace {

// Flags of index create; --unique and --distinct cannot both be given on the command line.
struct IndexCreateOptions {
  bool unique = false, distinct = false, descending = false;
  std::string ndx;
};

void cmdIndexCreate(const std::string& path, const std::string& tag, const std::string& expr,
                    const IndexCreateOptions& opt, std::ostream& out) {
  auto table = openTable(path, amExclusiveOpen);
  // Every index made here is keyed by an expression; --distinct maps to ixPrimary and --unique to
  // ixUnique.
  TIndexOptions options = ixExpression;
  if (opt.unique) options |= ixUnique;
  if (opt.distinct) options |= ixPrimary;
  if (opt.descending) options |= ixDescending;
  // With --ndx the index is named by that file instead of by the tag.
  const std::string name = !opt.ndx.empty() ? opt.ndx : tag;
  // The key expression is converted to the table's code page before the index is attached.
  table->AttachIndex(name, utf8ToTable(*table, expr), options, true);
  TIndexFile& f = table->SelectIndex(name);
  // Keys are counted by walking the new index from before the first key to its end.
  TIndexCursor cursor(f);
  int32_t keys = 0;
  cursor.MoveBeforeFirst();
  while (cursor.MoveNext()) ++keys;
  // For a production index the reported name is the index file's name; otherwise it is the name
  // given.
  const std::string created = f.IsMdx() ? f.IndexName() : name;
  // Closing writes the deferred header: its failure is the command's.
  table->CloseTable();
  out << "created: " << created << "\n";
  out << "keys: " << keys << "\n";
}

void cmdIndexDrop(const std::string& path, const std::string& tag, std::ostream& out) {
  std::unique_ptr<TDbfFile> table;
  try {
    table = openTable(path, amExclusiveOpen);
  } catch (const EIndexDamaged&) {
    // A damaged production index whose tags can still be read is made anew
    // without the tag.
    std::vector<TIndexTagInfo> tags = declaredTags(path);
    const auto it = std::find_if(tags.begin(), tags.end(), [&](const TIndexTagInfo& t) {
      return upperCaseAscii(t.Name) == upperCaseAscii(tag);
    });
    // If the damaged index does not declare the tag, the original damage error is rethrown.
    if (it == tags.end()) throw;
    tags.erase(it);
    remakeProductionIndex(path, tags);
    out << "dropped: " << tag << "\n";
    return;
  }
  table->SelectIndex(tag);
  table->DeleteIndex(tag);
  table->CloseTable();
  out << "dropped: " << tag << "\n";
}

// Tag names of the production index, or the one asked for.
std::vector<std::string> tagsOf(TDbfFile& table, const std::string& tag) {
  // A named tag gives only itself, unchecked; no name gives every production tag, or none when the
  // table has no production index.
  if (!tag.empty()) return {tag};
  std::vector<std::string> tags;
  if (table.MdxFile)
    for (int i = 0; i < table.MdxFile->TagCount(); ++i) tags.push_back(table.MdxFile->TagName(i));
  return tags;
}

void cmdIndexRebuild(const std::string& path, const std::string& tag, std::ostream& out) {
  std::unique_ptr<TDbfFile> table;
  // With a tag, the table is opened normally; if the production index is damaged, or no tag was
  // given, the whole production index is remade.
  if (!tag.empty()) {
    try {
      table = openTable(path, amExclusiveOpen);
    } catch (const EIndexDamaged&) {
      // A damaged production index is made anew whole.
      table.reset();
    }
  }
  if (!table) {
    // The whole production index is made anew: a compact file, even when
    // the old one's trees are damaged.
    const std::vector<TIndexTagInfo> tags = declaredTags(path);
    // With no declared tags, nothing is remade or reported.
    if (!tags.empty()) remakeProductionIndex(path, tags);
    for (const TIndexTagInfo& t : tags) out << "rebuilt: " << t.Name << "\n";
    return;
  }
  TIndexFile& f = table->SelectIndex(tag);
  // The tag name is passed only for a production index; an .ndx file gets an empty name.
  table->RegenerateIndex(f, f.IsMdx() ? tag : std::string());
  table->CloseTable();
  out << "rebuilt: " << tag << "\n";
}

// The table stops naming its production index; the file stays where it is.
void cmdIndexDetach(const std::string& path, std::ostream& out) {
  TDbfFile table(path);
  table.SetAccessMode(amExclusiveOpen);
  // The production index is not opened; only the table header is touched.
  table.OpenProductionIndex = false;
  table.OpenTable();
  if (!table.Opened) throw EDbfError("Invalid DBF file.");
  // Header byte 28 is cleared, and the header is written only when that byte was not already zero;
  // the .mdx path is reported either way.
  const bool named = table.GetHeader()[28] != 0;
  table.GetHeader()[28] = 0;
  if (named) table.WriteHeader();
  table.CloseTable();
  out << "detached: " << os::changeFileExt(path, ".mdx") << "\n";
}

void cmdIndexList(const std::string& path, std::ostream& out) {
  auto table = openTable(path, amReadOnly);
  // Damage recorded while opening is raised as EIndexDamaged before anything is listed.
  if (!table->IndexDamage.empty()) throw EIndexDamaged(table->IndexDamage);
  if (!table->MdxFile) return;
  for (int i = 0; i < table->MdxFile->TagCount(); ++i) {
    const TIndexTagInfo info = table->MdxFile->TagInfo(i);
    // One line per tag: name, key type and key length, then the unique, distinct and descending
    // flags, then the key expression.
    out << info.Name << " " << info.KeyType << " " << info.KeyLen;
    if (info.UniqueMode == 1) out << " unique";
    if (info.UniqueMode == 2) out << " distinct";
    if (info.Descending) out << " descending";
    out << " " << info.Expression << "\n";
  }
}

int cmdIndexCheck(const std::string& path, const std::string& tag, std::ostream& out) {
  // Opened directly and read-only; a table that does not open throws EDbfError.
  auto table = std::make_unique<TDbfFile>(path);
  table->SetAccessMode(amReadOnly);
  table->OpenTable();
  if (!table->Opened) throw EDbfError("Invalid DBF file.");
  int status = 0;
  // A production index that the table names but that is missing makes the status 1, and the tags
  // found are still checked.
  if (table->ProductionIndexMissing) {
    out << os::changeFileExt(path, ".mdx") << ": missing (the table names it)\n";
    status = 1;
  }
  for (const std::string& t : tagsOf(*table, tag)) {
    const std::vector<std::string> problems = table->SelectIndex(t).CheckTag();
    if (problems.empty()) {
      out << t << ": ok\n";
      continue;
    }
    // Any tag with problems makes the exit status 1; each problem is printed indented under its
    // tag's count.
    status = 1;
    out << t << ": " << problems.size() << " problem" << (problems.size() == 1 ? "" : "s") << "\n";
    for (const std::string& p : problems) out << "  " << p << "\n";
  }
  return status;
}

int cmdSeek(const std::string& path, const std::string& tag, const std::string& value,
            std::ostream& out) {
  auto table = openTable(path, amReadOnly);
  TIndexCursor cursor(table->SelectIndex(tag));
  // The value is converted to the table's code page and made into a key, then sought for an exact
  // match; not found exits with 1.
  if (!cursor.SeekKey(cursor.KeyFromValue(utf8ToTable(*table, value)).data(), stEqual)) {
    out << "found: no\n";
    return 1;
  }
  const int32_t records = table->PageCount();
  // A found record number outside 1 to the table's PageCount is reported as index damage, naming
  // the repair command.
  if (cursor.RecordNumber() < 1 || cursor.RecordNumber() > records)
    throw EIndexDamaged(outsideTheTable(tag, static_cast<uint32_t>(cursor.Bookmark()), records) +
                        " \"tavdbf index rebuild " + path + "\" repairs it.");
  out << "found: yes\nrecord: " << cursor.RecordNumber() << "\n";
  return 0;
}

}  // namespace

void addIndex(CLI::App& app, Run& run) {
  // One options struct serves every index subcommand; each subcommand is registered with its own
  // shared instance so their values stay apart.
  struct Options : IndexCreateOptions {
    std::string table, tag, expression;
  };
  auto* index = app.add_subcommand("index", "Create, drop, rebuild, list and check indexes");
  // index on its own is refused; one of its subcommands must be given.
  index->require_subcommand(1);

  auto o = std::make_shared<Options>();
  auto* create = index->add_subcommand("create", "Create a tag and fill it from the table");
  tableArgument(create, o->table);
  tagArgument(create, o->tag, true);
  create->add_option("EXPR", o->expression, "Key expression")->required();
  auto* unique = create->add_flag("--unique", o->unique, "Index only the first record of a key");
  create->add_flag("--distinct", o->distinct, "Refuse duplicate keys")->excludes(unique);
  create->add_flag("--descending", o->descending, "Descending order");
  create->add_option("--ndx", o->ndx, "Make an NDX file instead of a tag");
  onSelected(create, run, o, [](const Options& opt, std::ostream& out) {
    cmdIndexCreate(opt.table, opt.tag, opt.expression, opt, out);
    return 0;
  });

  auto drop = std::make_shared<Options>();
  auto* dropCmd = index->add_subcommand("drop", "Remove a tag (or delete an .ndx file)");
  tableArgument(dropCmd, drop->table);
  tagArgument(dropCmd, drop->tag, true);
  onSelected(dropCmd, run, drop, [](const Options& opt, std::ostream& out) {
    cmdIndexDrop(opt.table, opt.tag, out);
    return 0;
  });

  auto rebuild = std::make_shared<Options>();
  auto* rebuildCmd = index->add_subcommand("rebuild", "Rebuild one tag or every tag");
  tableArgument(rebuildCmd, rebuild->table);
  tagArgument(rebuildCmd, rebuild->tag, false);
  onSelected(rebuildCmd, run, rebuild, [](const Options& opt, std::ostream& out) {
    cmdIndexRebuild(opt.table, opt.tag, out);
    return 0;
  });

  // detach and list take only the table, so they use addTableCommand and exit with 0.
  addTableCommand(*index, "detach",
                  "Stop the table naming its production index (the .mdx file is kept)", run,
                  cmdIndexDetach);
  addTableCommand(*index, "list", "List the tags of the production index", run, cmdIndexList);

  auto check = std::make_shared<Options>();
  auto* checkCmd = index->add_subcommand("check", "Verify tags against the table");
  tableArgument(checkCmd, check->table);
  tagArgument(checkCmd, check->tag, false);
  onSelected(checkCmd, run, check, [](const Options& opt, std::ostream& out) {
    return cmdIndexCheck(opt.table, opt.tag, out);
  });
}

void addSeek(CLI::App& app, Run& run) {
  struct Options {
    std::string table, tag, value;
  };
  auto o = std::make_shared<Options>();
  auto* cmd = app.add_subcommand("seek", "Find a key in a tag");
  tableArgument(cmd, o->table);
  tagArgument(cmd, o->tag, true);
  cmd->add_option("VALUE", o->value, "The key value")->required();
  // The exit status is cmdSeek's: 0 when found, 1 when not.
  onSelected(cmd, run, o, [](const Options& opt, std::ostream& out) {
    return cmdSeek(opt.table, opt.tag, opt.value, out);
  });
}

}  // namespace tav::cli
