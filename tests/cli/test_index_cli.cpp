// tavdbf's index commands: creation, listing, checks, searches and dumps in
// index order, and their exit statuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/index/index_test_util.h"
#include "tests/support/cli_run.h"

namespace tav {
namespace {

using test::CliRun;
using test::tavdbf;

TEST(TavdbfIndex, CreateListCheckSeekDumpDrop) {
  test::TempDir dir;
  const std::string t = dir.file("bm.dbf"), ndx = dir.file("ng.ndx");
  ASSERT_EQ(
      tavdbf({"create", t, "--fields", "NG:N:10:0,NAME:C:50,NP:N:10:0", "--level", "3"}).status, 0);
  std::ofstream(dir.file("in.csv")) << "NG,NAME\n3,Zeta\n1,alpha\n2,Mid\n4,alpha\n";
  ASSERT_EQ(tavdbf({"import", t, dir.file("in.csv")}).status, 0);
  CliRun r = tavdbf({"index", "create", t, "NAME", "NAME"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "created: NAME\nkeys: 4\n");
  ASSERT_EQ(tavdbf({"index", "create", t, "NG", "NG", "--distinct", "--descending"}).status, 0);
  ASSERT_EQ(tavdbf({"index", "create", t, "X", "NG", "--ndx", ndx}).status, 0);
  EXPECT_EQ(tavdbf({"index", "list", t}).out, "NAME C 50 NAME\nNG N 12 distinct descending NG\n");
  r = tavdbf({"index", "check", t});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "NAME: ok\nNG: ok\n");
  EXPECT_EQ(tavdbf({"index", "check", t, ndx}).status, 0);

  EXPECT_EQ(tavdbf({"dump", t, "--index", "NAME"}).out,
            "NG,NAME,NP\n2,Mid,\n3,Zeta,\n1,alpha,\n4,alpha,\n");
  EXPECT_EQ(tavdbf({"dump", t, "--index", "NG"}).out.substr(11, 8), "4,alpha,");
  r = tavdbf({"seek", t, "NAME", "alpha"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "found: yes\nrecord: 2\n");
  r = tavdbf({"seek", t, ndx, "3"});
  EXPECT_EQ(r.out, "found: yes\nrecord: 1\n");
  r = tavdbf({"seek", t, "NAME", "nothing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "found: no\n");
  // In index order the rows are those the cursor shows: a deleted row only
  // with --deleted, the filter judged alike; an NDX file named from here.
  test::markDeleted(*test::openTable(t, amExclusiveOpen), 3);
  EXPECT_EQ(tavdbf({"dump", t, "--index", ndx, "--filter", "NG<4"}).out,
            "NG,NAME,NP\n1,alpha,\n3,Zeta,\n");
  EXPECT_EQ(tavdbf({"dump", t, "--index", ndx, "--deleted"}).out,
            "NG,NAME,NP,_deleted\n1,alpha,,F\n2,Mid,,T\n3,Zeta,,F\n4,alpha,,F\n");
  EXPECT_NE(tavdbf({"dump", t, "--index", dir.file("none.ndx")}).err.find("file not found"),
            std::string::npos);

  // A distinct tag over duplicate keys: the key violation, and no tag.
  r = tavdbf({"index", "create", t, "DUP", "NAME", "--distinct"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Key violation. (Key already present in file)."), std::string::npos);
  EXPECT_EQ(tavdbf({"index", "list", t}).out.find("DUP"), std::string::npos);
  // Appends through import keep every tag in step; a duplicate NG is refused.
  std::ofstream(dir.file("more.csv")) << "NG,NAME\n9,beta\n";
  EXPECT_EQ(tavdbf({"import", t, dir.file("more.csv")}).status, 0);
  // The refusal comes while appending, after every row converted: the data
  // and index files stay byte for byte as they were, and the converted rows'
  // temporary file is gone.
  const auto dbfBefore = test::readAll(t), mdxBefore = test::readAll(dir.file("bm.mdx"));
  std::ofstream(dir.file("dup.csv")) << "NG,NAME\n9,gamma\n";
  r = tavdbf({"import", t, dir.file("dup.csv")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Record=5 Key='9'"), std::string::npos) << r.err;
  EXPECT_EQ(test::readAll(t), dbfBefore);
  EXPECT_EQ(test::readAll(dir.file("bm.mdx")), mdxBefore);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_NE(entry.path().extension(), ".imp") << entry.path();
  EXPECT_EQ(tavdbf({"index", "check", t}).status, 0);

  // A damaged tag makes the check fail; a rebuild mends it.
  {
    auto table = test::openTable(t, amExclusiveOpen);
    auto rec = test::makeRecord(*table, {{"NAME", "zz"}, {"NG", "77"}});
    table->GetHeader()[28] = 0;  // append behind the index's back
    table->MdxFile = nullptr;
    table->IndexFiles.clear();
    table->IndexNames.clear();
    table->AppendRecord(rec.data());
    table->GetHeader()[28] = 1;
    table->WriteHeader();
  }
  r = tavdbf({"index", "check", t, "NAME"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("record 6 has 0 entries"), std::string::npos) << r.out;
  EXPECT_EQ(tavdbf({"index", "rebuild", t}).out, "rebuilt: NAME\nrebuilt: NG\n");
  EXPECT_EQ(tavdbf({"index", "check", t}).status, 0);

  EXPECT_EQ(tavdbf({"index", "drop", t, "NG"}).status, 0);
  EXPECT_EQ(tavdbf({"index", "list", t}).out, "NAME C 50 NAME\n");
  EXPECT_EQ(tavdbf({"index", "drop", t, ndx}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(ndx));
  EXPECT_EQ(tavdbf({"index", "drop", t, "NOPE"}).status, 1);
}

}  // namespace
}  // namespace tav
