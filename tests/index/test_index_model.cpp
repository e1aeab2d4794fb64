// A model check: random appends, edits and deletes on a table with a
// character, a numeric (negative fractions included), a descending, a
// distinct tag and a tag of 96-byte keys (few keys a page, so inner pages
// split too), through one opening and through two interleaved shared
// openings. Every few hundred steps each tag must pass the check and walk in
// the order a plain sort of the model gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "index_test_util.h"

namespace tav {
namespace {

struct Row {
  std::string name, code;
  double np = 0;
  int ng = 0;
  bool deleted = false;
};

class Model {
 public:
  // appendShare: how many steps in ten append (the rest edit and delete).
  Model(std::vector<TDbfFile*> openings, uint32_t seed, int appendShare = 4)
      : openings_(std::move(openings)), rng_(seed), appendShare_(appendShare) {}

  void run(int steps) {
    for (int step = 1; step <= steps; ++step) {
      TDbfFile& t = *openings_[pick(openings_.size())];
      const int what = static_cast<int>(pick(10));
      if (rows_.empty() || what < appendShare_)
        appendOne(t);
      else if (what < 9)
        editOne(t);
      else
        deleteOne(t);
      if (step % 250 == 0) verify(*openings_[pick(openings_.size())], step);
    }
  }

 private:
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  std::string randomName() { return "nm" + std::to_string(pick(60)); }
  std::string randomCode() { return "c" + std::to_string(pick(900)); }
  double randomNp() { return (static_cast<double>(pick(4001)) - 2000) / 100.0; }
  bool codeTaken(const std::string& code, size_t except) {
    for (size_t i = 0; i < rows_.size(); ++i)
      if (i != except && !rows_[i].deleted && rows_[i].code == code) return true;
    return false;
  }
  std::vector<std::pair<std::string, std::string>> fields(const Row& r) {
    char np[32];
    std::snprintf(np, sizeof np, "%.2f", r.np);
    return {{"NAME", r.name},
            {"CODE", r.code},
            {"NP", np},
            {"NG", std::to_string(r.ng)},
            {"URL", "u" + std::to_string(pick(100))}};
  }

  void appendOne(TDbfFile& t) {
    Row r{randomName(), randomCode(), randomNp(), static_cast<int>(pick(500)), false};
    const bool clash = codeTaken(r.code, SIZE_MAX);
    const int32_t before = t.PageCount();
    try {
      const int32_t n = test::append(t, fields(r));
      ASSERT_FALSE(clash) << r.code;
      ASSERT_EQ(n, static_cast<int32_t>(rows_.size()) + 1);
      rows_.push_back(r);
    } catch (const EDbfError& e) {
      ASSERT_TRUE(clash) << e.what();
      ASSERT_EQ(t.PageCount(), before);
    }
  }

  void editOne(TDbfFile& t) {
    const size_t i = pick(rows_.size());
    if (rows_[i].deleted) return;
    Row r = rows_[i];
    std::string field, value;
    switch (pick(5)) {
      case 0:
        field = "NAME", value = r.name = randomName();
        break;
      case 1:
        field = "CODE", value = r.code = randomCode();
        break;
      case 2: {
        r.np = randomNp();
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", r.np);
        field = "NP", value = buf;
        break;
      }
      case 3:
        r.ng = static_cast<int>(pick(500));
        field = "NG", value = std::to_string(r.ng);
        break;
      default:
        field = "URL", value = "edited" + std::to_string(pick(100));
        break;
    }
    const bool clash = field == "CODE" && codeTaken(r.code, i);
    const int32_t n = static_cast<int32_t>(i) + 1;
    try {
      test::edit(t, n, field, value);
      ASSERT_FALSE(clash);
      rows_[i] = r;
    } catch (const EDbfError& e) {
      ASSERT_TRUE(clash) << e.what();
      t.UnlockRecord(n);
    }
  }

  void deleteOne(TDbfFile& t) {
    const size_t i = pick(rows_.size());
    if (rows_[i].deleted) return;
    test::markDeleted(t, static_cast<int32_t>(i) + 1);
    rows_[i].deleted = true;
  }

  void verify(TDbfFile& t, int step) {
    for (const char* tag : {"NAME", "NUM", "DESC", "DIST", "WIDE"})
      ASSERT_EQ(test::check(t, tag), std::vector<std::string>{}) << tag << " at step " << step;
    auto padded = [](const std::string& s) { return s + std::string(12 - s.size(), ' '); };
    struct TagOrder {
      const char* tag;
      bool liveOnly;
      std::function<bool(const Row&, const Row&)> before;  // strictly before
    } orders[] = {
        {"NAME", false,
         [&](const Row& a, const Row& b) { return padded(a.name) < padded(b.name); }},
        {"NUM", false, [](const Row& a, const Row& b) { return a.np < b.np; }},
        {"DESC", false, [](const Row& a, const Row& b) { return a.ng > b.ng; }},
        {"DIST", true, [](const Row& a, const Row& b) { return a.code < b.code; }},
        {"WIDE", false,
         [&](const Row& a, const Row& b) { return padded(a.name) < padded(b.name); }},
    };
    for (const TagOrder& o : orders) {
      const std::vector<int32_t> walked = test::walk(t, o.tag);
      std::vector<int32_t> expected;
      for (size_t i = 0; i < rows_.size(); ++i)
        if (!o.liveOnly || !rows_[i].deleted) expected.push_back(static_cast<int32_t>(i) + 1);
      // The walk is a sorted arrangement of exactly the expected records.
      std::vector<int32_t> sortedWalk = walked;
      std::sort(sortedWalk.begin(), sortedWalk.end());
      ASSERT_EQ(sortedWalk, expected) << o.tag << " at step " << step;
      for (size_t k = 1; k < walked.size(); ++k)
        ASSERT_FALSE(o.before(rows_[static_cast<size_t>(walked[k]) - 1],
                              rows_[static_cast<size_t>(walked[k - 1]) - 1]))
            << o.tag << " at step " << step << " position " << k;
    }
  }

  std::vector<TDbfFile*> openings_;
  std::mt19937 rng_;
  int appendShare_;
  std::vector<Row> rows_;
};

void createModelTable(const std::string& path) {
  auto t = test::createTable(path, {{"NG", 'N', 10, 0},
                                    {"NAME", 'C', 12, 0},
                                    {"NP", 'N', 10, 2},
                                    {"CODE", 'C', 6, 0},
                                    {"URL", 'C', 20, 0}});
  t->AttachIndex("NAME", "NAME", ixExpression, true);
  t->AttachIndex("NUM", "NP", ixExpression, true);
  t->AttachIndex("DESC", "NG", ixExpression | ixDescending, true);
  t->AttachIndex("DIST", "CODE", ixExpression | ixPrimary, true);
  t->AttachIndex("WIDE", "NAME+NAME+NAME+NAME+NAME+NAME+NAME+NAME", ixExpression, true);
  t->CloseTable();
}

TEST(IndexModel, OneOpening) {
  test::TempDir dir;
  createModelTable(dir.file("m.dbf"));
  auto t = test::openTable(dir.file("m.dbf"), amExclusiveOpen);
  ASSERT_NE(t->MdxFile, nullptr);
  Model model({t.get()}, 20240611);
  model.run(2500);
}

TEST(IndexModel, TwoInterleavedSharedOpenings) {
  test::TempDir dir;
  createModelTable(dir.file("m.dbf"));
  auto a = test::openTable(dir.file("m.dbf"), amSharedOpen);
  auto b = test::openTable(dir.file("m.dbf"), amSharedOpen);
  ASSERT_NE(a->MdxFile, nullptr);
  ASSERT_NE(b->MdxFile, nullptr);
  Model model({a.get(), b.get()}, 77);
  model.run(1500);
}

// Mostly appends through three openings: each goes by the inner pages it saw
// last whenever no page was split since, while the others keep moving keys,
// emptying leaves and raising last keys under it.
TEST(IndexModel, ThreeSharedOpeningsGoingByThePagesTheySawLast) {
  test::TempDir dir;
  createModelTable(dir.file("m.dbf"));
  std::vector<std::unique_ptr<TDbfFile>> t;
  for (int i = 0; i < 3; ++i) t.push_back(test::openTable(dir.file("m.dbf"), amSharedOpen));
  Model model({t[0].get(), t[1].get(), t[2].get()}, 4242, 7);
  model.run(3000);
  int64_t hinted = 0;
  for (const auto& o : t) hinted += o->MdxFile->HintedAdds;
  EXPECT_GT(hinted, 1000);
}

// One opening appends distinct keys while another moves keys from leaf to
// leaf, so that the last key of a leaf (and the inner key above it) keeps
// changing under what the appender saw last. A tag of 80-byte keys holds
// twelve keys a page, so the trees are three levels deep within a few
// hundred rows.
TEST(IndexModel, AppendsGoRightWhileAnotherOpeningMovesKeys) {
  test::TempDir dir;
  const std::string path = dir.file("k.dbf");
  {
    auto t = test::createTable(path, {{"NAME", 'C', 40, 0}});
    t->AttachIndex("KEY", "NAME+NAME", ixExpression, true);
  }
  auto a = test::openTable(path, amSharedOpen);
  auto b = test::openTable(path, amSharedOpen);
  std::mt19937 rng(99);
  auto name = [&] { return "k" + std::to_string(100000 + rng() % 900000); };
  std::vector<std::string> names;
  for (int step = 1; step <= 3000; ++step) {
    if (names.size() < 50 || rng() % 3 != 0) {
      names.push_back(name());
      test::append(*a, {{"NAME", names.back()}});
    } else {
      const size_t i = rng() % names.size();
      names[i] = name();
      test::edit(*b, static_cast<int32_t>(i) + 1, "NAME", names[i]);
    }
    if (step % 25 == 0) {
      ASSERT_EQ(test::check(*b, "KEY"), std::vector<std::string>{}) << step;
    }
  }
  std::vector<int32_t> expected(names.size());
  for (size_t i = 0; i < names.size(); ++i) expected[i] = static_cast<int32_t>(i) + 1;
  std::stable_sort(expected.begin(), expected.end(), [&](int32_t x, int32_t y) {
    return names[static_cast<size_t>(x) - 1] < names[static_cast<size_t>(y) - 1];
  });
  std::vector<std::string> walked, sorted;
  for (int32_t r : test::walk(*a, "KEY")) walked.push_back(names[static_cast<size_t>(r) - 1]);
  for (int32_t r : expected) sorted.push_back(names[static_cast<size_t>(r) - 1]);
  EXPECT_EQ(walked, sorted);
  EXPECT_GT(a->MdxFile->HintedAdds, 500);
}

}  // namespace
}  // namespace tav
