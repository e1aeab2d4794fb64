// Our index files read by an independent reader: the Perl XBase modules
// (Debian's libdbd-xbase-perl) walk NDX and MDX trees in stored order, which
// must be the order of our own cursor.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "index_test_util.h"

namespace tav {
namespace {

#ifndef _WIN32

const char* kReader = R"(use strict; use XBase::Index;
my ($file, $tag) = @ARGV;
my @opts = $tag ? (tag => $tag) : ();
my $index = XBase::Index->new($file, @opts) or die XBase::Index->errstr;
$index->prepare_select;
while (my ($key, $rec) = $index->fetch) { print "$rec\n"; }
)";

// Record numbers in the order the Perl reader walks the index.
std::vector<int32_t> perlWalk(const test::TempDir& dir, const std::string& file,
                              const std::string& tag = "") {
  const std::string script = dir.file("reader.pl");
  std::ofstream(script) << kReader;
  const std::string cmd = std::string(TAV_HOST_PERL) + " '" + script + "' '" + file + "' " + tag;
  std::vector<int32_t> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[64];
  while (std::fgets(line, sizeof line, p)) out.push_back(std::atoi(line));
  EXPECT_EQ(pclose(p), 0) << cmd;
  return out;
}

class IndexInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(TAV_HOST_PERL) ||
        std::system((std::string(TAV_HOST_PERL) + " -MXBase::Index -e 1 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "Perl XBase modules not installed";
  }
};

TEST_F(IndexInterop, PerlReadsOurNdxAndMdxInOurOrder) {
  test::TempDir dir;
  // Level 3 without a driver: character keys in byte order in MDX too.
  auto table = test::createTable(dir.file("t.dbf"), test::bookmarkFields(), lvDBase3);
  const std::string nameNdx = dir.file("name.ndx"), npNdx = dir.file("np.ndx");
  table->AttachIndex(nameNdx, "NAME", ixExpression, true);
  table->AttachIndex(npNdx, "NP", ixExpression, true);
  table->AttachIndex("NAME", "NAME", ixExpression, true);
  table->AttachIndex("NP", "NP", ixExpression | ixDescending, true);
  // Trees grown by appends (splits) rather than built in one go.
  for (int i = 0; i < 400; ++i) {
    const int k = (i * 7919) % 401;
    test::append(
        *table, {{"NAME", "Name " + std::to_string(k % 150)}, {"NP", std::to_string(k % 97 - 40)}});
  }
  table->CloseTable();
  table = test::openTable(dir.file("t.dbf"), amExclusiveOpen);
  table->AttachIndex(nameNdx, "", 0, false);
  table->AttachIndex(npNdx, "", 0, false);
  for (const std::string& f : {nameNdx, npNdx}) {
    const auto ours = test::walk(*table, f);
    ASSERT_EQ(ours.size(), 400u);
    EXPECT_EQ(perlWalk(dir, f), ours) << f;
  }
  for (const std::string tag : {"NAME", "NP"}) {
    const auto ours = test::walk(*table, tag);
    ASSERT_EQ(ours.size(), 400u);
    EXPECT_EQ(perlWalk(dir, dir.file("t.mdx"), tag), ours) << tag;
  }
  // A rebuilt tree reads the same.
  table->RegenerateIndex(*table->FindIndex(nameNdx), "");
  table->CloseTable();
  table = test::openTable(dir.file("t.dbf"), amExclusiveOpen);
  table->AttachIndex(nameNdx, "", 0, false);
  EXPECT_EQ(perlWalk(dir, nameNdx), test::walk(*table, nameNdx));
}

#endif

// Other writers keep a key count or filler in NDX header bytes 8-11 (Xbase64
// stores D1 07 00 00): they are neither flags nor a type letter. The trees
// stay usable for reading, seeking, checking and upkeep.
TEST(NdxOfOtherWriters, HeaderBytes8To11AreNotFlags) {
  struct Case {
    const char* expr;
    uint8_t bytes8to11[4];
  };
  const Case cases[] = {
      {"NG", {0xD1, 0x07, 0x00, 0x00}},    // numeric key, Xbase64's bytes
      {"NAME", {0x08, 0x00, 0x00, 0x00}},  // character key, a "descending" bit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    test::TempDir dir;
    const std::string ndx = dir.file("k.ndx");
    auto table = test::createTable(dir.file("t.dbf"), test::bookmarkFields(), lvDBase3);
    table->AttachIndex(ndx, c.expr, ixExpression, true);
    for (int i = 0; i < 20; ++i)
      test::append(*table,
                   {{"NG", std::to_string((i * 7) % 20)}, {"NAME", "n" + std::to_string(i % 5)}});
    const auto before = test::walk(*table, ndx);
    table->CloseTable();
    {
      std::fstream f(ndx, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(8);
      f.write(reinterpret_cast<const char*>(c.bytes8to11), 4);
    }
    table = test::openTable(dir.file("t.dbf"), amExclusiveOpen);
    table->AttachIndex(ndx, "", 0, false);
    EXPECT_EQ(test::walk(*table, ndx), before);
    EXPECT_TRUE(test::check(*table, ndx).empty());
    const TIndexTagInfo info = table->FindIndex(ndx)->TagInfo(0);
    EXPECT_EQ(info.KeyType, std::string(c.expr) == "NG" ? 'N' : 'C');
    EXPECT_FALSE(info.Descending);
    EXPECT_EQ(info.UniqueMode, 0);
    // Upkeep under the foreign header keeps the tree sound.
    for (int i = 0; i < 10; ++i) test::append(*table, {{"NG", std::to_string(i)}, {"NAME", "m"}});
    EXPECT_EQ(test::walk(*table, ndx).size(), 30u);
    EXPECT_TRUE(test::check(*table, ndx).empty());
  }
}

}  // namespace
}  // namespace tav
