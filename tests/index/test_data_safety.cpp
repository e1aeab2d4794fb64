// Data safety of the engine and tavdbf: damaged layouts are refused before
// anything is written, failed writes leave the table as it was, damage is
// reported rather than walked or read past.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "dbf/dbf_messages.h"
#include "index_test_util.h"
#include "platform/os/os_fault.h"
#include "platform/os/os_path.h"
#include "tests/support/cli_run.h"

namespace tav {
namespace {

using test::tavdbf;
using test::TempDir;

using Files = std::map<std::string, std::vector<uint8_t>>;

// Every file of the folder with its bytes.
Files snapshot(const TempDir& dir) {
  Files files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    files[e.path().filename().string()] = test::readAll(e.path().string());
  return files;
}

void writeText(const std::string& path, const std::string& text) {
  test::writeAll(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// ID N(6,0), NAME C(20), two rows, a tag NAME in t.mdx; returns the table.
std::string smallIndexedTable(const TempDir& dir) {
  const std::string t = dir.file("t.dbf");
  EXPECT_EQ(tavdbf({"create", t, "--fields", "ID:N:6:0,NAME:C:20"}).status, 0);
  writeText(dir.file("rows.csv"), "ID,NAME\n1,alpha\n2,beta\n");
  EXPECT_EQ(tavdbf({"import", t, dir.file("rows.csv")}).status, 0);
  EXPECT_EQ(tavdbf({"index", "create", t, "NAME", "NAME"}).status, 0);
  return t;
}

void patchFile(const std::string& path, const std::function<void(std::vector<uint8_t>&)>& patch) {
  auto bytes = test::readAll(path);
  patch(bytes);
  test::writeAll(path, bytes);
}

// Runs each command on the table t of dir (T: t, CSV: more.csv, DB: o.sqlite):
// every one fails with `message` on stderr, finds nothing and leaves every
// file of dir as it was.
void expectEveryCommandRefuses(const TempDir& dir, const std::string& t,
                               const std::vector<std::vector<std::string>>& commands,
                               const std::string& message) {
  const Files before = snapshot(dir);
  for (auto args : commands) {
    for (auto& a : args)
      a = a == "T" ? t : a == "CSV" ? dir.file("more.csv") : a == "DB" ? dir.file("o.sqlite") : a;
    SCOPED_TRACE(args[0] + " " + args[1]);
    const test::CliRun r = tavdbf(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err << r.out;
    EXPECT_EQ(r.out.find("found: yes"), std::string::npos) << r.out;
    EXPECT_TRUE(snapshot(dir) == before);
  }
}

// Header of the small table: 32 bytes, ID's descriptor at 32, NAME's at 64,
// the terminator at 96, header length 97, record length 27.
TEST(DataSafety, UntrustworthyLayoutIsRefusedByEveryCommandAndNothingChanges) {
  const struct {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> patch;
  } damages[] = {
      {"ID typed D", [](auto& b) { b[32 + 11] = 'D'; }},
      {"ID typed M", [](auto& b) { b[32 + 11] = 'M'; }},
      {"header length + 1", [](auto& b) { putLE16(b.data() + 8, 98); }},
      {"header length - 1", [](auto& b) { putLE16(b.data() + 8, 96); }},
      {"header length + 32 (into the records)", [](auto& b) { putLE16(b.data() + 8, 97 + 32); }},
      {"record length + 1", [](auto& b) { putLE16(b.data() + 10, 28); }},
      {"record length - 1", [](auto& b) { putLE16(b.data() + 10, 26); }},
      {"NAME length 21", [](auto& b) { b[64 + 16] = 21; }},
      {"ID length 5", [](auto& b) { b[32 + 16] = 5; }},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"dump", "T"},
      {"info", "T"},
      {"import", "T", "CSV"},
      {"pack", "T"},
      {"index", "rebuild", "T"},
      {"index", "create", "T", "ID", "ID"},
      {"index", "drop", "T", "NAME"},
      {"index", "check", "T"},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    TempDir dir;
    const std::string t = smallIndexedTable(dir);
    writeText(dir.file("more.csv"), "ID,NAME\n3,gamma\n");
    patchFile(t, d.patch);
    expectEveryCommandRefuses(dir, t, commands, STRING_INVALID_DBF_FILE);
  }
}

// A table with a tag, opened shared, and the state a failed change must
// leave: the same length, count and records, and a tag that checks clean.
struct Fixture {
  TempDir dir;
  std::string path = dir.file("f.dbf");
  Fixture() {
    auto t = test::createTable(path, test::bookmarkFields(), lvDBase4);
    t->AttachIndex("NAME", "NAME", ixExpression, true);
    for (int i = 1; i <= 3; ++i)
      test::append(*t, {{"NG", std::to_string(i)}, {"NAME", "row" + std::to_string(i)}});
  }
  std::vector<uint8_t> data() const { return test::readAll(path); }
};

void expectSound(const std::string& path, int32_t records) {
  auto t = test::openTable(path, amExclusiveOpen);
  EXPECT_EQ(t->PageCount(), records);
  EXPECT_EQ(getLE32(t->GetHeader() + 4), static_cast<uint32_t>(records));
  TIndexFile* f = t->FindIndex("NAME");
  ASSERT_NE(f, nullptr);
  f->SelectTag("NAME");
  EXPECT_EQ(f->CheckTag(), std::vector<std::string>{});
  EXPECT_EQ(test::walk(*t, "NAME").size(), static_cast<size_t>(records));
}

// Runs `change` with the Nth write to a file whose path contains `part`
// failing (torn after `torn` bytes), for N = 1, 2, … until the change goes
// through; `check` judges the files after each failure. A change given
// `whole` may go through a failed write it can do without (the end marker
// put back when the table is closed); `whole` judges the files then.
void everyWriteFails(const std::string& part, size_t torn,
                     const std::function<void(const std::string&)>& change,
                     const std::function<void(Fixture&)>& check,
                     const std::function<void(Fixture&)>& whole = nullptr) {
  for (int n = 1;; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    Fixture fx;
    os::FaultPlan plan;
    plan.pathPart = part;
    plan.failWrite = n;
    plan.tornBytes = torn;
    bool failed = false;
    try {
      os::ScopedFaultPlan guard(plan);
      change(fx.path);
    } catch (const EInOutError&) {
      failed = true;
    } catch (const Exception& e) {
      // Only the injected failure may stop the change.
      ADD_FAILURE() << e.what();
      failed = true;
    }
    if (!failed && plan.failures > 0 && whole) {
      whole(fx);
      continue;
    }
    if (!failed) {
      EXPECT_EQ(plan.failures, 0);
      EXPECT_GT(n, 1);
      return;
    }
    check(fx);
    ASSERT_LT(n, 50);
  }
}

TEST(DataSafety, FailedAppendLeavesNoKeysCountOrTornTail) {
  for (const char* part : {".dbf", ".mdx", ""}) {
    for (size_t torn : {size_t{0}, size_t{5}}) {
      SCOPED_TRACE(std::string("files '") + part + "' torn " + std::to_string(torn));
      everyWriteFails(
          part, torn,
          [](const std::string& path) {
            auto t = test::openTable(path);
            test::append(*t, {{"NG", "4"}, {"NAME", "row4"}});
          },
          [](Fixture& fx) {
            expectSound(fx.path, 3);
            // A retry lands whole, with one entry.
            auto t = test::openTable(fx.path);
            test::append(*t, {{"NG", "4"}, {"NAME", "row4"}});
            t->CloseTable();
            expectSound(fx.path, 4);
          },
          [](Fixture& fx) {
            // Only the end marker is missing: readers go by the count.
            expectSound(fx.path, 4);
            EXPECT_NE(fx.data().back(), 0x1A);
          });
    }
  }
}

// A full disk: the new record (579 bytes) does not fit, whatever room is left.
TEST(DataSafety, AppendOnAFullDiskLeavesTheTableAsItWas) {
  for (int64_t space : {0, 1, 300}) {
    SCOPED_TRACE(space);
    Fixture fx;
    os::FaultPlan plan;
    plan.diskSpace = space;
    {
      os::ScopedFaultPlan guard(plan);
      auto t = test::openTable(fx.path);
      EXPECT_THROW(test::append(*t, {{"NG", "4"}, {"NAME", "row4"}}), EInOutError);
    }
    expectSound(fx.path, 3);
  }
}

// A crash in the middle of an append leaves a torn last record; the next
// writable opening cuts it, and the next append takes its slot cleanly.
TEST(DataSafety, TornTailIsCutAtOpening) {
  Fixture fx;
  auto bytes = fx.data();
  const size_t whole = getLE16(bytes.data() + 8) + 3u * getLE16(bytes.data() + 10);
  bytes.resize(whole);
  for (char c : std::string(" 5   partial")) bytes.push_back(static_cast<uint8_t>(c));
  test::writeAll(fx.path, bytes);
  {
    auto reader = test::openTable(fx.path, amReadOnly);
    EXPECT_EQ(reader->PageCount(), 3);
  }
  EXPECT_EQ(fx.data().size(),
            whole + 12);  // a read-only opening changes nothing
  auto t = test::openTable(fx.path);
  EXPECT_EQ(fx.data().size(), whole + 1);
  EXPECT_EQ(fx.data().back(), 0x1A);
  test::append(*t, {{"NG", "5"}, {"NAME", "row5"}});
  t->CloseTable();
  expectSound(fx.path, 4);
}

// Every write of an edit, a delete, a pack and a tag creation fails in turn
// (whole or torn, in any file): the table keeps its records and a tag that
// checks clean, and a failed pack leaves no .pbf behind.
TEST(DataSafety, FailedEditDeletePackAndTagCreationChangeNothing) {
  const auto row2 = [](Fixture& fx) {
    auto t = test::openTable(fx.path, amReadOnly);
    std::vector<uint8_t> rec(static_cast<size_t>(t->GetRecordSize()));
    t->ReadRecord(2, rec.data());
    return rec;
  };
  const struct {
    const char* name;
    std::function<void(const std::string&)> change;
  } changes[] = {
      {"edit",
       [](const std::string& p) {
         auto t = test::openTable(p);
         test::edit(*t, 2, "NAME", "renamed");
       }},
      {"delete",
       [](const std::string& p) {
         auto t = test::openTable(p);
         test::markDeleted(*t, 2);
       }},
      {"pack",
       [](const std::string& p) {
         auto t = test::openTable(p, amExclusiveOpen);
         t->PackFile();
       }},
      {"tag creation",
       [](const std::string& p) {
         auto t = test::openTable(p, amExclusiveOpen);
         t->AttachIndex("NG", "NG", ixExpression, true);
       }},
  };
  for (const auto& c : changes) {
    for (size_t torn : {size_t{0}, size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + " torn " + std::to_string(torn));
      std::vector<uint8_t> before;
      everyWriteFails("", torn, c.change, [&](Fixture& fx) {
        EXPECT_FALSE(os::fileExists(os::changeFileExt(fx.path, ".pbf")));
        EXPECT_FALSE(os::fileExists(os::changeFileExt(fx.path, ".pbt")));
        expectSound(fx.path, 3);
        // A tag whose creation failed is not left behind.
        EXPECT_EQ(test::openTable(fx.path, amReadOnly)->FindIndex("NG"), nullptr);
        // The record is as it was (a fresh fixture holds the same bytes).
        Fixture fresh;
        EXPECT_TRUE(row2(fx) == row2(fresh));
      });
    }
  }
}

// 200 rows with a tag NAME whose tree has an inner root (t.mdx: the tag
// header at block 4, the root page named by its first four bytes).
struct DamagedIndexFixture {
  TempDir dir;
  std::string t = dir.file("t.dbf"), mdx = dir.file("t.mdx");
  DamagedIndexFixture() {
    EXPECT_EQ(tavdbf({"create", t, "--fields", "ID:N:6:0,NAME:C:20"}).status, 0);
    std::string csv = "ID,NAME\n";
    for (int i = 1; i <= 200; ++i)
      csv += std::to_string(i) + ",name" + std::to_string(i * 7919 % 1000) + "\n";
    writeText(dir.file("rows.csv"), csv);
    EXPECT_EQ(tavdbf({"import", t, dir.file("rows.csv")}).status, 0);
    EXPECT_EQ(tavdbf({"index", "create", t, "NAME", "NAME"}).status, 0);
  }
  // Offset of the root page and its key count.
  static size_t root(const std::vector<uint8_t>& b) { return getLE32(b.data() + 2048) * 512u; }
  static void setChildren(std::vector<uint8_t>& b, uint32_t page) {
    const size_t r = root(b);
    for (uint32_t i = 0; i <= getLE32(b.data() + r); ++i) putLE32(b.data() + r + 8 + i * 24, page);
  }
};

TEST(DataSafety, DamagedTreeIsReportedNeverWalkedForeverNorDumpedInPart) {
  const struct {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> patch;
  } damages[] = {
      {"root is the tag header", [](auto& b) { putLE32(b.data() + 2048, 4); }},
      {"children at page 1", [](auto& b) { DamagedIndexFixture::setChildren(b, 1); }},
      {"children at the root",
       [](auto& b) { DamagedIndexFixture::setChildren(b, getLE32(b.data() + 2048)); }},
      {"children all the first",
       [](auto& b) {
         DamagedIndexFixture::setChildren(b, getLE32(b.data() + DamagedIndexFixture::root(b) + 8));
       }},
      {"root key count 0", [](auto& b) { putLE32(b.data() + DamagedIndexFixture::root(b), 0); }},
      {"cut to 3072 bytes", [](auto& b) { b.resize(3072); }},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    DamagedIndexFixture fx;
    patchFile(fx.mdx, d.patch);
    const test::CliRun r = tavdbf({"dump", fx.t, "--index", "NAME"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is damaged"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("index rebuild"), std::string::npos) << r.err;
    // The rows stay readable in file order, and a rebuild mends the index.
    const test::CliRun plain = tavdbf({"dump", fx.t});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 201);
    EXPECT_EQ(tavdbf({"index", "rebuild", fx.t}).status, 0);
    EXPECT_EQ(tavdbf({"index", "check", fx.t}).out, "NAME: ok\n");
    const test::CliRun sorted = tavdbf({"dump", fx.t, "--index", "NAME"});
    EXPECT_EQ(std::count(sorted.out.begin(), sorted.out.end(), '\n'), 201);
  }
}

TEST(DataSafety, TruncatedOrMissingIndexDoesNotLockTheUserOut) {
  DamagedIndexFixture fx;
  patchFile(fx.mdx, [](auto& b) { b.resize(3072); });
  // Reading warns and goes on; writing refuses until the index is mended.
  const test::CliRun dump = tavdbf({"dump", fx.t});
  EXPECT_EQ(dump.status, 0);
  EXPECT_NE(dump.err.find("warning"), std::string::npos) << dump.err;
  EXPECT_EQ(tavdbf({"index", "list", fx.t}).status, 1);
  writeText(fx.dir.file("more.csv"), "ID,NAME\n201,x\n");
  const Files before = snapshot(fx.dir);
  EXPECT_EQ(tavdbf({"import", fx.t, fx.dir.file("more.csv")}).status, 1);
  EXPECT_TRUE(snapshot(fx.dir) == before);
  // Detaching frees the table from it; the file stays for inspection.
  EXPECT_EQ(tavdbf({"index", "detach", fx.t}).status, 0);
  EXPECT_TRUE(os::fileExists(fx.mdx));
  EXPECT_EQ(tavdbf({"import", fx.t, fx.dir.file("more.csv")}).status, 0);
  EXPECT_EQ(tavdbf({"index", "list", fx.t}).out, "");

  // A named index whose file is gone is reported by check.
  DamagedIndexFixture gone;
  os::deleteFile(gone.mdx);
  const test::CliRun check = tavdbf({"index", "check", gone.t});
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("t.mdx: missing"), std::string::npos) << check.out;
}

TEST(DataSafety, OverlongKeyExpressionIsRefusedAtCreation) {
  // NAME in k pairs of brackets, and a blank: 2k + 5 characters.
  const auto nested = [](int k) {
    return std::string(static_cast<size_t>(k), '(') + "NAME" +
           std::string(static_cast<size_t>(k), ')') + " ";
  };
  DamagedIndexFixture fx;
  const Files before = snapshot(fx.dir);
  const test::CliRun r = tavdbf({"index", "create", fx.t, "LONG", nested(122)});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Key expression too long: 249 characters"), std::string::npos) << r.err;
  EXPECT_TRUE(snapshot(fx.dir) == before);
  // 219 characters still fit and read back whole.
  EXPECT_EQ(tavdbf({"index", "create", fx.t, "LONG", nested(107)}).status, 0);
  EXPECT_EQ(tavdbf({"index", "rebuild", fx.t}).status, 0);
  EXPECT_EQ(tavdbf({"index", "check", fx.t, "LONG"}).out, "LONG: ok\n");
}

TEST(DataSafety, ToolPackKeepsTheTagsAndRebuildWritesACompactFile) {
  DamagedIndexFixture fx;
  EXPECT_EQ(tavdbf({"index", "create", fx.t, "ID", "ID", "--descending"}).status, 0);
  {
    auto t = test::openTable(fx.t, amExclusiveOpen);
    for (int32_t n : {2, 50, 199}) test::markDeleted(*t, n);
  }
  const test::CliRun pack = tavdbf({"pack", fx.t});
  EXPECT_EQ(pack.status, 0) << pack.err;
  EXPECT_EQ(pack.out, "records: 197\nrebuilt: NAME\nrebuilt: ID\n");
  EXPECT_EQ(tavdbf({"index", "list", fx.t}).out, "NAME C 20 NAME\nID N 12 descending ID\n");
  EXPECT_EQ(tavdbf({"index", "check", fx.t}).out, "NAME: ok\nID: ok\n");
  EXPECT_EQ(tavdbf({"seek", fx.t, "ID", "200"}).out, "found: yes\nrecord: 197\n");

  // Rebuilding the whole file again and again keeps its size.
  const size_t size = test::readAll(fx.mdx).size();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tavdbf({"index", "rebuild", fx.t}).status, 0);
  EXPECT_EQ(test::readAll(fx.mdx).size(), size);
  EXPECT_FALSE(os::fileExists(fx.dir.file("t.new.mdx")));
}

// A header length past the field list at any level reads every row shifted:
// refused like the other layout faults.
TEST(DataSafety, HeaderLengthIntoTheRecordsIsRefusedAtEveryLevel) {
  for (const char* level : {"3", "4", "7"}) {
    SCOPED_TRACE(level);
    TempDir dir;
    const std::string t = dir.file("h.dbf");
    ASSERT_EQ(tavdbf({"create", t, "--fields", "ID:N:6:0,NAME:C:20", "--level", level}).status, 0);
    writeText(dir.file("rows.csv"), "ID,NAME\n1,a\n2,b\n3,c\n");
    ASSERT_EQ(tavdbf({"import", t, dir.file("rows.csv")}).status, 0);
    patchFile(t, [](auto& b) {
      putLE16(b.data() + 8, static_cast<uint16_t>(getLE16(b.data() + 8) + 32));
    });
    const test::CliRun r = tavdbf({"dump", t});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(STRING_INVALID_DBF_FILE), std::string::npos) << r.err;
  }
}

// ID N(6,0), NAME C(20) with five rows and a tag NAME; returns the table.
std::string fiveRowTable(const TempDir& dir) {
  const std::string t = dir.file("t.dbf");
  EXPECT_EQ(tavdbf({"create", t, "--fields", "ID:N:6:0,NAME:C:20"}).status, 0);
  writeText(dir.file("rows.csv"), "ID,NAME\n1,a\n2,b\n3,c\n4,d\n5,e\n");
  EXPECT_EQ(tavdbf({"import", t, dir.file("rows.csv")}).status, 0);
  EXPECT_EQ(tavdbf({"index", "create", t, "NAME", "NAME"}).status, 0);
  return t;
}

// A file shorter than its counted records is damage: every command says how many records are
// missing, none of them reads it as a smaller table, and none writes a byte; a plain dump shows the
// rows that are there and fails.
TEST(DataSafety, TableCutShortIsReportedByEveryCommandAndNeverRepaired) {
  const struct {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> patch;
    const char* report;
    int rows;  // the rows a plain dump still shows
  } damages[] = {
      {"cut inside the first record", [](auto& b) { b.resize(getLE16(b.data() + 8) + 10); },
       "its header counts 5 records, the file holds 0 (5 missing)", 0},
      {"cut after three records",
       [](auto& b) { b.resize(getLE16(b.data() + 8) + 3u * getLE16(b.data() + 10)); },
       "its header counts 5 records, the file holds 3 (2 missing)", 3},
      {"count raised by 4000000000", [](auto& b) { putLE32(b.data() + 4, 4000000005u); },
       "its header counts 4000000005 records, the file holds 5 (4000000000 missing)", 5},
      {"cut after four records",
       [](auto& b) { b.resize(getLE16(b.data() + 8) + 4u * getLE16(b.data() + 10)); },
       "its header counts 5 records, the file holds 4 (1 missing)", 4},
      {"cut inside the fifth record",
       [](auto& b) { b.resize(getLE16(b.data() + 8) + 4u * getLE16(b.data() + 10) + 7); },
       "its header counts 5 records, the file holds 4 (1 missing)", 4},
  };
  std::vector<std::vector<std::string>> commands = {
      {"info", "T"},
      {"count", "T"},
      {"seek", "T", "NAME", "c"},
      {"locate", "T", "NAME", "c"},
      {"dump", "T", "--index", "NAME"},
      {"eval", "NAME", "--table", "T", "--record", "1"},
      {"index", "list", "T"},
      {"index", "check", "T"},
      {"delete", "T", "--record", "1"},
      {"recall", "T", "--filter", "ID > 0"},
      {"update", "T", "--set", "NAME=x", "--record", "1"},
      {"import", "T", "CSV"},
      {"pack", "T"},
      {"index", "create", "T", "ID", "ID"},
      {"index", "rebuild", "T"},
      {"index", "rebuild", "T", "NAME"},
      {"index", "drop", "T", "NAME"},
      {"index", "detach", "T"},
  };
#ifndef _WIN32
  commands.push_back({"export", "T", "DB"});  // the Windows builds have no SQLite
#endif
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    TempDir dir;
    const std::string t = fiveRowTable(dir);
    writeText(dir.file("more.csv"), "ID,NAME\n6,f\n");
    patchFile(t, d.patch);
    expectEveryCommandRefuses(dir, t, commands, d.report);
    const Files before = snapshot(dir);
    const test::CliRun r = tavdbf({"dump", t});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(d.report), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), d.rows + 1) << r.out;
    EXPECT_TRUE(snapshot(dir) == before);
  }
  // One record short and then the end marker is an append that raised the
  // count before writing its record and broke off between the two (the
  // order of older writers): the table goes on without it.
  TempDir dir;
  const std::string t = fiveRowTable(dir);
  patchFile(t, [](auto& b) {
    b.resize(getLE16(b.data() + 8) + 4u * getLE16(b.data() + 10));
    b.push_back(0x1A);
  });
  EXPECT_EQ(tavdbf({"count", t}).out, "records: 4\nvisible: 4\n");
  EXPECT_EQ(tavdbf({"delete", t, "--record", "1"}).status, 0);
  EXPECT_EQ(tavdbf({"index", "rebuild", t}).status, 0);
  EXPECT_EQ(tavdbf({"index", "check", t}).out, "NAME: ok\n");
}

// Index entries that name records the table does not hold are damage in
// every walk and seek, never rows dropped or a record -1 found.
TEST(DataSafety, IndexEntriesOutsideTheTableAreReported) {
  const struct {
    const char* name;
    uint32_t record;
  } damages[] = {{"record 0", 0}, {"record 4294967295", 0xFFFFFFFFu}, {"record 6", 6}};
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    TempDir dir;
    const std::string t = fiveRowTable(dir);
    const std::string mdx = dir.file("t.mdx");
    // The root is a leaf holding the five entries; the third names "c".
    patchFile(mdx, [&](auto& b) {
      const size_t root = getLE32(b.data() + 2048) * 512u;
      putLE32(b.data() + root + 8 + 2 * 24, d.record);
    });
    const Files before = snapshot(dir);
    const test::CliRun dump = tavdbf({"dump", t, "--index", "NAME"});
    EXPECT_EQ(dump.status, 1);
    EXPECT_NE(dump.err.find("outside the table"), std::string::npos) << dump.err;
    EXPECT_NE(dump.err.find("index rebuild"), std::string::npos) << dump.err;
    const test::CliRun seek = tavdbf({"seek", t, "NAME", "c"});
    EXPECT_EQ(seek.status, 1);
    EXPECT_EQ(seek.out.find("found: yes"), std::string::npos) << seek.out;
    EXPECT_NE(seek.err.find("index rebuild"), std::string::npos) << seek.err;
    EXPECT_EQ(tavdbf({"index", "check", t}).status, 1);
    EXPECT_TRUE(snapshot(dir) == before);
    EXPECT_EQ(tavdbf({"index", "rebuild", t}).status, 0);
    EXPECT_EQ(tavdbf({"seek", t, "NAME", "c"}).out, "found: yes\nrecord: 3\n");
  }
}

// A pack whose tags cannot be made for the packed rows fails before the
// packed table takes the table's place: the .dbf, .mdx (and no .obf) stay.
TEST(DataSafety, PackThatCannotRemakeItsTagsChangesNothing) {
  // The tag header of NAME is block 4; its key expression at offset 24.
  const auto setExpression = [](const std::string& expr) {
    return [expr](const std::string&, const std::string& mdx) {
      patchFile(mdx, [&](auto& b) {
        std::fill(b.begin() + 2048 + 24, b.begin() + 2048 + 24 + 220, 0);
        std::copy(expr.begin(), expr.end(), b.begin() + 2048 + 24);
      });
    };
  };
  const struct {
    const char* name;
    std::function<void(const std::string& dbf, const std::string& mdx)> damage;
  } damages[] = {
      {"expression does not parse", setExpression("NAME+")},
      {"key longer than 100 bytes", setExpression("NAME+NAME+NAME+NAME+NAME+NAME")},
      {"field name without its terminator",
       [](const std::string& dbf, const std::string&) {
         patchFile(dbf, [](auto& b) { std::memcpy(b.data() + 64, "NAMEXXXXXXX", 11); });
       }},
      {"field named twice",
       [](const std::string& dbf, const std::string&) {
         patchFile(dbf, [](auto& b) { std::memcpy(b.data() + 64, "ID\0\0", 4); });
       }},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    TempDir dir;
    const std::string t = fiveRowTable(dir);
    ASSERT_EQ(tavdbf({"delete", t, "--record", "2"}).status, 0);
    d.damage(t, dir.file("t.mdx"));
    const Files before = snapshot(dir);
    const test::CliRun r = tavdbf({"pack", t});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(snapshot(dir) == before) << r.err;
  }
}

// The .obf a pack keeps is the file as it was, torn tail and stale count
// included, not the file as the opening would have mended it.
TEST(DataSafety, PackKeepsTheOriginalBytesAsItsBackup) {
  TempDir dir;
  const std::string t = fiveRowTable(dir);
  ASSERT_EQ(tavdbf({"delete", t, "--record", "2"}).status, 0);
  patchFile(t, [](auto& b) {
    b.pop_back();  // the end marker
    for (char c : std::string(" 9  torn")) b.push_back(static_cast<uint8_t>(c));
    putLE32(b.data() + 4, 4);  // a count behind the file: rows are taken in
  });
  const std::vector<uint8_t> original = test::readAll(t);
  const test::CliRun r = tavdbf({"pack", t});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "records: 4\nrebuilt: NAME\n");
  EXPECT_TRUE(test::readAll(dir.file("t.obf")) == original);
  EXPECT_EQ(tavdbf({"index", "check", t}).out, "NAME: ok\n");
}

// Where the production index is damaged but its tags can still be read,
// rebuilding or dropping a tag mends the file in one command; where they
// cannot, the error says how to make it anew.
TEST(DataSafety, DamagedProductionIndexIsRecoveredInOneCommand) {
  {
    DamagedIndexFixture fx;
    patchFile(fx.mdx, [](auto& b) { b.resize(3072); });
    EXPECT_EQ(tavdbf({"index", "rebuild", fx.t, "NAME"}).status, 0);
    EXPECT_EQ(tavdbf({"index", "check", fx.t}).out, "NAME: ok\n");
  }
  {
    DamagedIndexFixture fx;
    ASSERT_EQ(tavdbf({"index", "create", fx.t, "ID", "ID"}).status, 0);
    // Cut after the tag header of ID (named by the second tag-table entry):
    // its tree is gone.
    patchFile(fx.mdx, [](auto& b) { b.resize(getLE32(b.data() + 544 + 32) * 512u + 1024); });
    const test::CliRun r = tavdbf({"index", "drop", fx.t, "NAME"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tavdbf({"index", "list", fx.t}).out, "ID N 12 ID\n");
    EXPECT_EQ(tavdbf({"index", "check", fx.t}).out, "ID: ok\n");
  }
  DamagedIndexFixture fx;
  patchFile(fx.mdx, [](auto& b) { b.resize(2100); });
  const Files before = snapshot(fx.dir);
  for (std::vector<std::string> args : {std::vector<std::string>{"index", "rebuild", fx.t},
                                        {"index", "rebuild", fx.t, "NAME"},
                                        {"index", "drop", fx.t, "NAME"}}) {
    SCOPED_TRACE(args[1]);
    const test::CliRun r = tavdbf(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\"tavdbf index detach " + fx.t + "\", then \"tavdbf index create\""),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(snapshot(fx.dir) == before);
  }
}

// Damaged memos are told per record and field on stderr with a failing
// status, while every row is still dumped as far as it can be read.
TEST(DataSafety, MemoDamageIsReportedAndTheRestDumped) {
  const struct {
    const char* name;
    std::function<void(const std::string& dbf, const std::string& dbt)> damage;
    const char* problem;  // the report for record 1
  } damages[] = {
      {"memo file missing", [](auto&, auto& dbt) { os::deleteFile(dbt); },
       "record 1, field NOTES: the memo file "},
      {"memo file empty", [](auto&, auto& dbt) { test::writeAll(dbt, {}); },
       "record 1, field NOTES: block 1 lies beyond the end of the memo file"},
      {"length 0xFFFFFFFF",
       [](auto&, auto& dbt) {
         patchFile(dbt, [](auto& b) { putLE32(b.data() + 512 + 4, 0xFFFFFFFF); });
       },
       "record 1, field NOTES: its length 4294967295 runs into the memo at "
       "block 2"},
      {"block past the file",
       [](auto& dbf, auto&) {
         patchFile(dbf, [](auto& b) {
           const char* field = "       999";
           std::copy(field, field + 10, b.begin() + getLE16(b.data() + 8) + 1 + 4);
         });
       },
       "record 1, field NOTES: block 999 lies beyond the end of the memo file"},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.name);
    TempDir dir;
    const std::string t = dir.file("m.dbf");
    ASSERT_EQ(tavdbf({"create", t, "--fields", "ID:N:4:0,NOTES:M"}).status, 0);
    writeText(dir.file("m.csv"), "ID,NOTES\n1,first\n2,second\n3,third\n");
    ASSERT_EQ(tavdbf({"import", t, dir.file("m.csv")}).status, 0);
    d.damage(t, dir.file("m.dbt"));
    const test::CliRun r = tavdbf({"dump", t});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(d.problem), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
#ifndef _WIN32
    // An export reports the same and writes no database.
    const test::CliRun ex = tavdbf({"export", t, dir.file("m.sqlite")});
    EXPECT_EQ(ex.status, 1);
    EXPECT_NE(ex.err.find(d.problem), std::string::npos) << ex.err;
    EXPECT_FALSE(os::fileExists(dir.file("m.sqlite")));
#endif
    // Where the memo file is there, the other rows keep their own texts only.
    if (os::fileExists(dir.file("m.dbt")) && test::readAll(dir.file("m.dbt")).size() > 0) {
      EXPECT_NE(r.out.find("\n2,second\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("second"), r.out.find("\n2,second") + 3) << r.out;
    }
  }
}

}  // namespace
}  // namespace tav
