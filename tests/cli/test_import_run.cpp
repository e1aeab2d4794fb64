// tavdbf import as one run: a row refused while appending (a key violation,
// a failed write) takes back every row appended before it, so the table, its
// index and its memo file stay byte for byte as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/os/os_fault.h"
#include "tests/support/cli_run.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

using test::CliRun;
using test::tavdbf;
using test::writeText;

using Files = std::map<std::string, std::vector<uint8_t>>;

// Every file of the folder with its bytes.
Files snapshot(const test::TempDir& dir) {
  Files files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    files[e.path().filename().string()] = test::readAll(e.path().string());
  return files;
}

// t.dbf with ID N(6,0), NAME C(20) and, with memos, NOTE M; rows 1 alpha
// and 2 beta; with tags, the tags ID and NAME (distinct) in t.mdx.
std::string makeTable(const test::TempDir& dir, bool memos, bool tags) {
  const std::string t = dir.file("t.dbf");
  EXPECT_EQ(
      tavdbf({"create", t, "--fields", memos ? "ID:N:6:0,NAME:C:20,NOTE:M" : "ID:N:6:0,NAME:C:20"})
          .status,
      0);
  writeText(dir.file("first.csv"),
            memos ? "ID,NAME,NOTE\n1,alpha,a\n2,beta,b\n" : "ID,NAME\n1,alpha\n2,beta\n");
  EXPECT_EQ(tavdbf({"import", t, dir.file("first.csv")}).status, 0);
  if (tags) {
    EXPECT_EQ(tavdbf({"index", "create", t, "ID", "ID"}).status, 0);
    EXPECT_EQ(tavdbf({"index", "create", t, "NAME", "NAME", "--distinct"}).status, 0);
  }
  return t;
}

// Rows 10.. of the CSV; the row `duplicate` (1-based, 0: none) is named
// alpha, as record 1 is.
std::string rowsCsv(bool memos, int rows, int duplicate) {
  std::string text = memos ? "ID,NAME,NOTE\n" : "ID,NAME\n";
  for (int i = 1; i <= rows; ++i) {
    const std::string id = std::to_string(9 + i);
    text += id + "," + (i == duplicate ? "alpha" : "row " + id);
    if (memos) text += ",\"the memo of row " + id + "\"";
    text += "\n";
  }
  return text;
}

void expectNoSpillFile(const test::TempDir& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_NE(entry.path().extension(), ".imp") << entry.path();
}

TEST(ImportRun, KeyViolationAtAnyRowLeavesEveryFileAsItWas) {
  for (bool memos : {false, true}) {
    for (int duplicate : {1, 3, 5}) {
      SCOPED_TRACE(testing::Message() << "memos " << memos << ", duplicate row " << duplicate);
      test::TempDir dir;
      const std::string t = makeTable(dir, memos, true);
      writeText(dir.file("in.csv"), rowsCsv(memos, 5, duplicate));
      const Files before = snapshot(dir);
      const CliRun r = tavdbf({"import", t, dir.file("in.csv")});
      EXPECT_EQ(r.status, 1);
      // The CSV line of the refused row (the header is line 1), the
      // engine's message, and what became of the rest.
      const std::string line = "Line " + std::to_string(duplicate + 1) + ": Key violation.";
      EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("Nothing was imported."), std::string::npos) << r.err;
      EXPECT_TRUE(snapshot(dir) == before);
      expectNoSpillFile(dir);
    }
  }
}

// dBase 7 keeps the next autoincrement value in the field's descriptor: a
// run taken back gives the numbers it used back too.
TEST(ImportRun, AutoincrementCounterComesBack) {
  test::TempDir dir;
  const std::string t = dir.file("t.dbf");
  ASSERT_EQ(tavdbf({"create", t, "--level", "7", "--fields", "ID:+,NAME:C:20"}).status, 0);
  writeText(dir.file("first.csv"), "NAME\nalpha\nbeta\n");
  ASSERT_EQ(tavdbf({"import", t, dir.file("first.csv")}).status, 0);
  ASSERT_EQ(tavdbf({"index", "create", t, "NAME", "NAME", "--distinct"}).status, 0);
  writeText(dir.file("in.csv"), "NAME\nx\ny\nalpha\n");
  const Files before = snapshot(dir);
  EXPECT_EQ(tavdbf({"import", t, dir.file("in.csv")}).status, 1);
  EXPECT_TRUE(snapshot(dir) == before);
  writeText(dir.file("in.csv"), "NAME\ngamma\n");
  ASSERT_EQ(tavdbf({"import", t, dir.file("in.csv")}).status, 0);
  EXPECT_EQ(tavdbf({"dump", t, "--offset", "2"}).out, "ID,NAME\n3,gamma\n");
}

// A write that fails (a full disk) during the append pass: the first, one in
// the middle and the last write to the data, index or memo file.
TEST(ImportRun, FailedWriteAtAnyPointLeavesEveryFileAsItWas) {
  for (bool memos : {false, true}) {
    for (bool tags : {false, true}) {
      for (const char* part : {".dbf", ".mdx", ".dbt"}) {
        if ((!tags && std::string(part) == ".mdx") || (!memos && std::string(part) == ".dbt"))
          continue;
        // How many writes an import that succeeds makes to that file.
        int writes = 0;
        {
          test::TempDir dir;
          const std::string t = makeTable(dir, memos, tags);
          writeText(dir.file("in.csv"), rowsCsv(memos, 5, 0));
          os::FaultPlan count;
          count.pathPart = part;
          os::ScopedFaultPlan guard(count);
          ASSERT_EQ(tavdbf({"import", t, dir.file("in.csv")}).status, 0);
          writes = count.writes;
        }
        ASSERT_GT(writes, 2);
        // The first write to a path with ".dbf" in it goes to the converted
        // rows' file (t.dbf.<random>.imp), before the append pass.
        const int first = std::string(part) == ".dbf" ? 2 : 1;
        for (int failWrite : {first, writes / 2, writes}) {
          for (size_t torn : {size_t{0}, size_t{3}}) {
            SCOPED_TRACE(testing::Message()
                         << "memos " << memos << ", tags " << tags << ", " << part << " write "
                         << failWrite << " of " << writes << ", torn " << torn);
            test::TempDir dir;
            const std::string t = makeTable(dir, memos, tags);
            writeText(dir.file("in.csv"), rowsCsv(memos, 5, 0));
            const Files before = snapshot(dir);
            os::FaultPlan plan;
            plan.pathPart = part;
            plan.failWrite = failWrite;
            plan.tornBytes = torn;
            CliRun r{};
            {
              os::ScopedFaultPlan guard(plan);
              r = tavdbf({"import", t, dir.file("in.csv")});
            }
            EXPECT_EQ(plan.failures, 1);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("Nothing was imported."), std::string::npos) << r.err;
            const Files after = snapshot(dir);
            for (const auto& [name, bytes] : before) EXPECT_TRUE(after.at(name) == bytes) << name;
            EXPECT_EQ(after.size(), before.size());
            expectNoSpillFile(dir);
          }
        }
      }
    }
  }
}

// Thousands of rows, more than one step of the rollback, with keys that
// split index pages: the data and memo files come back byte for byte, the
// index holds exactly the keys of the records left, and a retry lands whole.
TEST(ImportRun, LongRunIsTakenBackWholeAndARetryLands) {
  test::TempDir dir;
  const std::string t = makeTable(dir, true, true);
  const auto dbfBefore = test::readAll(t), dbtBefore = test::readAll(dir.file("t.dbt"));
  const std::string dumpBefore = tavdbf({"dump", t, "--index", "NAME"}).out;
  constexpr int kRows = 3000;
  writeText(dir.file("in.csv"), rowsCsv(true, kRows, kRows));
  CliRun r = tavdbf({"import", t, dir.file("in.csv")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Line " + std::to_string(kRows + 1) + ": Key violation."), std::string::npos)
      << r.err;
  EXPECT_EQ(test::readAll(t), dbfBefore);
  EXPECT_EQ(test::readAll(dir.file("t.dbt")), dbtBefore);
  r = tavdbf({"index", "check", t});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(tavdbf({"dump", t, "--index", "NAME"}).out, dumpBefore);

  writeText(dir.file("in.csv"), rowsCsv(true, kRows, 0));
  r = tavdbf({"import", t, dir.file("in.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tavdbf({"index", "check", t}).status, 0);
  EXPECT_EQ(tavdbf({"dump", t, "--offset", std::to_string(kRows + 1)}).out,
            "ID,NAME,NOTE\n3009,row 3009,the memo of row 3009\n");
}

}  // namespace
}  // namespace tav
