// Two processes appending into one table at the same time, through tavdbf's
// import (the append protocol in shared openings), with and without the
// program's two tags in the production index.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "dbf/data_file.h"
#include "index/index_file.h"
#include "platform/os/os_process.h"
#include "tests/dbf/dbf_test_util.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

std::string tavdbfPath() {
  namespace fs = std::filesystem;
  const fs::path self = fs::path(os::executablePath()).parent_path();
  fs::path exe = self / TAV_TAVDBF_DIR_FROM_TEST / "tavdbf";
#ifdef _WIN32
  exe += ".exe";
#endif
  return exe.lexically_normal().string();
}

class DbfConcurrency : public ::testing::TestWithParam<bool> {};

TEST_P(DbfConcurrency, TwoProcessesAppendThousandRecordsEach) {
  const bool indexed = GetParam();
  test::TempDir dir;
  const std::string table = dir.file("shared.dbf");
  {
    auto created = test::createTable(table, test::bookmarkFields());
    // NAME keys land all over the tree, NG keys grow at its right edge; both
    // trees reach three levels.
    if (indexed) {
      created->AttachIndex("NAME", "NAME", ixExpression, true);
      created->AttachIndex("NG", "NG", ixExpression, true);
    }
    created->CloseTable();
  }
  const int perProcess = 1000;
  for (int p = 0; p < 2; ++p) {
    std::ofstream csv(dir.file("rows" + std::to_string(p) + ".csv"));
    csv << "NG,NAME,NP,URL,IMG\n";
    for (int i = 0; i < perProcess; ++i) {
      const int ng = p * perProcess + i + 1;
      csv << ng << ",process " << p << " row " << i << "," << p << ",http://example.com/" << ng
          << ",img" << ng << ".jpg\n";
    }
  }
  {
    os::Process a = os::Process::spawn({tavdbfPath(), "import", table, dir.file("rows0.csv")});
    os::Process b = os::Process::spawn({tavdbfPath(), "import", table, dir.file("rows1.csv")});
    ASSERT_EQ(a.wait(), 0);
    ASSERT_EQ(b.wait(), 0);
  }
  auto f = test::openTable(table);
  ASSERT_EQ(f->PageCount(), 2 * perProcess);
  std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
  std::set<int> seen;
  for (int r = 1; r <= f->PageCount(); ++r) {
    ASSERT_EQ(f->ReadRecord(r, rec.data()), f->GetRecordSize());
    ASSERT_EQ(rec[0], ' ') << "record " << r;
    double ng = 0, np = 0;
    std::string name, url, img;
    ASSERT_TRUE(f->ReadFieldValue(0, ftFloat, &ng, rec.data()));
    ASSERT_TRUE(f->ReadFieldValue(1, ftString, &name, rec.data()));
    ASSERT_TRUE(f->ReadFieldValue(2, ftFloat, &np, rec.data()));
    ASSERT_TRUE(f->ReadFieldValue(3, ftString, &url, rec.data()));
    ASSERT_TRUE(f->ReadFieldValue(4, ftString, &img, rec.data()));
    // Each record is whole: every field agrees with its NG.
    const int n = static_cast<int>(ng);
    const int p = (n - 1) / perProcess;
    EXPECT_EQ(np, p);
    EXPECT_EQ(name,
              "process " + std::to_string(p) + " row " + std::to_string((n - 1) % perProcess));
    EXPECT_EQ(url, "http://example.com/" + std::to_string(n));
    EXPECT_EQ(img, "img" + std::to_string(n) + ".jpg");
    seen.insert(n);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(2 * perProcess));
  // Both tags hold every record once, in order, with sound inner keys.
  for (const char* tag : {"NAME", "NG"}) {
    if (!indexed) continue;
    TIndexFile* index = f->FindIndex(tag);
    ASSERT_NE(index, nullptr) << tag;
    index->SelectTag(tag);
    EXPECT_EQ(index->CheckTag(), std::vector<std::string>{}) << tag;
  }
  // The header's count and the end marker are right once both are done.
  f->CloseTable();
  const auto bytes = test::readAll(table);
  EXPECT_EQ(getLE32(bytes.data() + 4), static_cast<uint32_t>(2 * perProcess));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutTags, DbfConcurrency, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Indexed" : "Plain"; });

// The lock rules of a shared opening are checked where they are relied on:
// an edit written without the record's lock stops a debug build.
TEST(DbfConcurrencyDeathTest, WritesOutsideTheLockRulesStopDebugBuilds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir;
  const std::string table = dir.file("locks.dbf");
  test::createTable(table, test::bookmarkFields())->CloseTable();
  auto f = test::openTable(table);
  std::vector<uint8_t> rec(static_cast<size_t>(f->GetRecordSize()));
  f->InitRecord(rec.data());
  ASSERT_EQ(f->AppendRecord(rec.data()), 1);
  EXPECT_DEBUG_DEATH(f->UpdateRecord(1, rec.data()), "HoldsSlot");
}

}  // namespace
}  // namespace tav
