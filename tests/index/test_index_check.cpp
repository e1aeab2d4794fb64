// The tag check over damaged NDX files: each fault it must name, and the cap
// on how many problems it lists before it only counts the rest.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "index_test_util.h"

namespace tav {
namespace {

constexpr size_t kPage = 512, kEntry = 16;  // NDX page; entry: lower, record, 8-byte key

// The pages of an NDX file as bytes, with accessors for the entries.
struct NdxBytes {
  std::vector<uint8_t> b;
  uint8_t* page(uint32_t n) { return b.data() + n * kPage; }
  uint32_t root() { return getLE32(b.data()); }
  uint32_t count(uint32_t n) { return getLE32(page(n)); }
  uint8_t* entry(uint32_t n, uint32_t i) { return page(n) + 4 + i * kEntry; }
  uint32_t lower(uint32_t n, uint32_t i) { return getLE32(entry(n, i)); }
  // The leaves in tree order (the root's children; the test tree has two levels).
  std::vector<uint32_t> leaves() {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i <= count(root()); ++i) out.push_back(lower(root(), i));
    return out;
  }
  void setRecord(uint32_t n, uint32_t i, uint32_t rec) { putLE32(entry(n, i) + 4, rec); }
};

TEST(IndexCheck, NamesEachFaultOfADamagedTreeAndCountsWhatIsPastThirty) {
  struct Case {
    const char* name;
    std::function<void(NdxBytes&)> damage;
    const char* expected;  // a part of one problem's text
  };
  const Case cases[] = {
      {"keys out of order",
       [](NdxBytes& n) {
         uint8_t* a = n.entry(n.leaves()[0], 0) + 8;
         uint8_t* b = n.entry(n.leaves()[0], 1) + 8;
         std::swap_ranges(a, a + 8, b);
       },
       "keys out of order"},
      {"a page reached twice",
       [](NdxBytes& n) { putLE32(n.entry(n.root(), 1), n.lower(n.root(), 0)); },
       "reachable more than once"},
      {"an entry past the table's end", [](NdxBytes& n) { n.setRecord(n.leaves()[0], 0, 500); },
       "outside the table"},
      {"a record with no entry",
       [](NdxBytes& n) {
         const uint32_t leaf = n.leaves()[0];
         n.setRecord(leaf, 0, getLE32(n.entry(leaf, 1) + 4));
       },
       "has 0 entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string ndx = dir.file("ng.ndx");
    auto table = test::createTable(dir.file("t.dbf"), test::bookmarkFields(), lvDBase3);
    table->AttachIndex(ndx, "NG", ixExpression, true);
    for (int i = 1; i <= 100; ++i) test::append(*table, {{"NG", std::to_string(i)}, {"NAME", "n"}});
    ASSERT_TRUE(test::check(*table, ndx).empty());
    table->CloseTable();

    NdxBytes bytes{test::readAll(ndx)};
    ASSERT_GE(bytes.leaves().size(), 2u);  // a root with leaves below it
    c.damage(bytes);
    std::ofstream(ndx, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.b.data()),
               static_cast<std::streamsize>(bytes.b.size()));

    table = test::openTable(dir.file("t.dbf"), amExclusiveOpen);
    table->AttachIndex(ndx, "", 0, false);
    const auto problems = test::check(*table, ndx);
    std::string all;
    for (const auto& p : problems) all += p + "\n";
    EXPECT_NE(all.find(c.expected), std::string::npos) << all;
  }

  // More than 30 faults: the first 30 are listed, then one line counts the rest.
  test::TempDir dir;
  const std::string ndx = dir.file("ng.ndx");
  auto table = test::createTable(dir.file("t.dbf"), test::bookmarkFields(), lvDBase3);
  table->AttachIndex(ndx, "NG", ixExpression, true);
  for (int i = 1; i <= 100; ++i) test::append(*table, {{"NG", std::to_string(i)}, {"NAME", "n"}});
  table->CloseTable();
  NdxBytes bytes{test::readAll(ndx)};
  uint32_t faults = 0;
  for (uint32_t leaf : bytes.leaves())
    for (uint32_t i = 0; i < bytes.count(leaf); ++i) bytes.setRecord(leaf, i, 1000 + faults++);
  std::ofstream(ndx, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.b.data()),
             static_cast<std::streamsize>(bytes.b.size()));
  table = test::openTable(dir.file("t.dbf"), amExclusiveOpen);
  table->AttachIndex(ndx, "", 0, false);
  const auto problems = test::check(*table, ndx);
  ASSERT_EQ(problems.size(), 31u);
  EXPECT_EQ(problems[29].find("outside the table") != std::string::npos, true) << problems[29];
  EXPECT_EQ(problems[30].rfind("... and ", 0), 0u) << problems[30];
  EXPECT_NE(problems[30].find(" more problems"), std::string::npos) << problems[30];
}

}  // namespace
}  // namespace tav
