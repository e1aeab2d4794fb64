// The tree's model without windows: the value rule, field binding, display
// texts, loading every row through the row window, and both orderings (the
// fast default ordering against a direct transcription of the placement).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "table/table_cursor.h"
#include "tests/dbf/dbf_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/table/bookmark_cursor.h"
#include "tree_fixtures.h"
#include "treeview/tree_model.h"
#include "treeview/tree_value.h"

namespace tav::test {
namespace {

// --- the value rule ---

TEST(TreeValue, OrdersUnassignedNullThenTypedValues) {
  // A default TVariant is the unassigned value, which orders before null, and null orders before
  // every typed value.
  const TVariant unassigned, null = TVariant::Null();
  struct Case {
    TVariant a, b;
    int sign;
  };
  // Each case gives the expected sign of compareValues(a, b). The loop also checks that the
  // reverse order gives the opposite sign, so every case tests both directions.
  const Case cases[] = {
      {unassigned, unassigned, 0},
      {null, null, 0},
      {unassigned, null, -1},
      {null, TVariant(0.0), -1},
      {null, TVariant(""), -1},
      {TVariant(2), TVariant(2.0), 0},  // numbers compare numerically
      {TVariant(-0.0), TVariant(0), 0},
      {TVariant(10.0), TVariant(9), 1},
      {TVariant::Date(45000), TVariant(45000.0), 0},
      {TVariant("a"), TVariant("b"), -1},
      {TVariant("a"), TVariant("A"), 1},  // texts compare as bytes
      {TVariant("10"), TVariant(10), 1},  // kinds order boolean < number < text
      {TVariant(true), TVariant(0), -1},
      {TVariant(false), TVariant(true), -1},
  };
  for (const Case& c : cases) {
    // Only the sign is compared, so each result is folded to -1, 0 or 1, whatever magnitude
    // compareValues returns.
    const int ab = compareValues(c.a, c.b), ba = compareValues(c.b, c.a);
    EXPECT_EQ(c.sign, ab < 0 ? -1 : (ab > 0 ? 1 : 0)) << c.a.AsString() << " vs " << c.b.AsString();
    EXPECT_EQ(-c.sign, ba < 0 ? -1 : (ba > 0 ? 1 : 0));
    // Values that compare equal must also hash equally, for example TVariant(2) and TVariant(2.0),
    // or hash lookups with TValueHash would disagree with compareValues.
    if (c.sign == 0) {
      EXPECT_EQ(TValueHash{}(c.a), TValueHash{}(c.b));
    }
  }
}

// Key text is trimmed, and null, empty and the booleans match case-insensitively. Blank text reads
// as null, and other text such as " Page B  " stays text without its outer spaces.
TEST(TreeValue, ReadsKeysTypedAsText) {
  EXPECT_TRUE(valueFromKeyText("  null ").IsNull());
  EXPECT_TRUE(valueFromKeyText("").IsNull());
  EXPECT_TRUE(valueFromKeyText("Empty").IsEmpty());
  EXPECT_EQ(TVariant(true), valueFromKeyText(" TRUE"));
  EXPECT_EQ(TVariant(false), valueFromKeyText("false"));
  EXPECT_EQ(TVariant("Page B"), valueFromKeyText(" Page B  "));
}

// --- loading rows ---

class TreeModel : public ::testing::Test {
 protected:
  // The fixture links dataset, data source and data link once. NP feeds each entry's
  // ChildrenValue, NG its ParentValue and key, and NAME its text.
  void SetUp() override {
    src.SetDataSet(&ds);
    link.SetDataSource(&src);
    model.SetChildrenField("NP");
    model.SetParentField("NG");
    model.SetDisplayFields("NAME");
  }
  // Refills the table from scratch: it closes the dataset before fillTree, reopens it, binds with
  // checking and loads every row through the link.
  std::vector<std::string> load(const std::vector<TreeRow>& rows,
                                TrTreeBuildMode mode = trbmDefault) {
    ds.Close();
    fillTree(ds, rows);
    ds.Open();
    model.Data.BuildMode = mode;
    model.BindFields(&ds, true);
    model.LoadRows(link);
    return lines();
  }
  // Line() is the text after one tab per depth level, so depth 2 "Page B" reads "\t\tPage B".
  std::vector<std::string> lines() const {
    std::vector<std::string> r;
    for (const TTreeLine& l : model.Data.Lines()) r.push_back(l.Line());
    return r;
  }

  TMemDataSet ds;
  TDataSource src;
  TDataLink link;
  TrTreeModel model;
};

using Lines = std::vector<std::string>;

TEST_F(TreeModel, LoadsTheExampleInBothModesAndKeepsTheWindowPosition) {
  fillTree(ds, exampleRows());
  ds.Open();
  // MoveBy(3) makes the fourth row, Sub, current, so loading must end on that same row.
  ds.MoveBy(3);  // Sub
  model.BindFields(&ds, true);
  model.LoadRows(link);
  // In the default mode each child line follows its parent line directly, one level deeper.
  EXPECT_EQ((Lines{"NEWS", "\tExample page", "TOOLS", "\tSub", "\t\tPage B", "Lost"}), lines());
  // The current row stays current: in the grown window it stands at its own position.
  EXPECT_EQ(3, link.ActiveRecord());
  EXPECT_EQ("Sub", ds.FieldByName("NAME").AsString());
  ASSERT_EQ(6, model.Data.Count());
  EXPECT_EQ(6, link.BufferCount());
  // Items keep the load order: position i is the row at window position i.
  EXPECT_EQ(TVariant(4.0), model.Data.Item(3)->KeyValue);
  EXPECT_EQ(TVariant(2.0), model.Data.Item(3)->ChildrenValue);
  EXPECT_TRUE(model.Data.Item(0)->ChildrenValue.IsNull());
  // FindKey compares numerically, so the integer 4 finds the key stored as 4.0. An unknown key
  // gives -1.
  EXPECT_EQ(3, model.Data.FindKey(TVariant(4)));
  EXPECT_EQ(-1, model.Data.FindKey(TVariant(7)));
  // An index out of range yields an empty entry rather than failing, so its key is unassigned.
  EXPECT_TRUE(model.Data.Entry(99).KeyValue.IsEmpty());  // the empty entry

  // Reloading through the same link in as-is mode keeps the table order and only sets depths.
  model.Data.BuildMode = trbmAsIs;
  model.LoadRows(link);
  EXPECT_EQ((Lines{"NEWS", "TOOLS", "\tExample page", "\tSub", "\t\tPage B", "Lost"}), lines());
}

TEST_F(TreeModel, EdgeCasesOfBothOrderings) {
  struct Case {
    const char* what;
    TrTreeBuildMode mode;
    std::vector<TreeRow> rows;
    Lines expected;
  };
  // Each case reloads the table. The default mode moves rows under their parents, while as-is mode
  // keeps the table order and takes the depth from the nearest earlier row whose key the row names
  // as its children value.
  const Case cases[] = {
      {"empty table", trbmDefault, {}, {}},
      {"NP 0 with no NG 0 stands after the placed rows",
       trbmDefault,
       {{1, "A", 0, ""}, {2, "B", {}, ""}, {3, "C", 2, ""}},
       {"B", "\tC", "A"}},
      {"control characters leave the text, the depth stays",
       trbmDefault,
       {{1, "Fol\tder", {}, ""}, {2, "Pa\x01ge\r\n", 1, ""}},
       {"Folder", "\tPage"}},
      {"rows sharing a ParentValue place the children again",
       trbmDefault,
       {{1, "A", {}, ""}, {1, "B", {}, ""}, {2, "C", 1, ""}, {3, "D", {}, ""}},
       {"A", "B", "\tC", "D"}},
      {"a row under itself is cut where the cycle closes",
       trbmDefault,
       {{1, "A", {}, ""}, {1, "Self", 1, ""}, {2, "B", {}, ""}},
       {"A", "\tSelf", "B"}},
      {"a two-row cycle under a top row",
       trbmDefault,
       {{5, "Top", {}, ""}, {5, "P", 6, ""}, {6, "Q", 5, ""}},
       {"Top", "\tQ", "\t\tP"}},
      {"a cycle reached from no top row stays unplaced",
       trbmDefault,
       {{7, "X", 8, ""}, {8, "Y", 7, ""}},
       {"X", "Y"}},
      {"as is: a row after its parent is one level deeper",
       trbmAsIs,
       {{1, "A", {}, ""}, {2, "B", 1, ""}, {3, "C", 2, ""}, {4, "D", 1, ""}},
       {"A", "\tB", "\t\tC", "\tD"}},
      {"as is: a child before its parent is at top level",
       trbmAsIs,
       {{2, "Child", 1, ""}, {1, "Parent", {}, ""}},
       {"Child", "Parent"}},
      {"as is: the nearest earlier parent wins",
       trbmAsIs,
       {{1, "A", {}, ""}, {2, "B", 1, ""}, {1, "A2", 2, ""}, {3, "C", 1, ""}},
       {"A", "\tB", "\t\tA2", "\t\t\tC"}},
  };
  // The case description goes into the failure message, so a failing case names itself.
  for (const Case& c : cases) EXPECT_EQ(c.expected, load(c.rows, c.mode)) << c.what;
}

// Rows 2 and 3 each have one empty display field. The parts are joined by a space, and a trailing
// empty part keeps its space ("a ") while a leading one drops it ("b").
TEST_F(TreeModel, ComposesTheDisplayText) {
  ds.Columns = {TFieldDef{"NG", ftFloat}, TFieldDef{"NP", ftFloat}, TFieldDef{"A", ftString, 10},
                TFieldDef{"B", ftString, 10}};
  ds.AddRecord({TVariant(1), TVariant::Null(), TVariant("a"), TVariant("b")});
  ds.AddRecord({TVariant(2), TVariant::Null(), TVariant(""), TVariant("b")});
  ds.AddRecord({TVariant(3), TVariant::Null(), TVariant("a"), TVariant("")});
  ds.Open();
  model.SetDisplayFields("A;B");
  model.BindFields(&ds, true);
  model.LoadRows(link);
  EXPECT_EQ((Lines{"a b", "b", "a "}), lines());

  // With no display fields, the key field's text shows, and the whole-number floats print as "1",
  // "2", "3".
  model.SetDisplayFields("");  // the key field's text
  model.SetKeyField("NG");
  // OnGetText sees the dataset on the row being loaded and may rewrite the text. The \x07 it adds
  // is a control character and leaves the line, which gives "#2!".
  model.OnGetText = [](TDataSet& d, std::string& text) {
    text = "#" + text + (d.FieldByName("A").AsString().empty() ? "\x07!" : "");
  };
  model.BindFields(&ds, true);
  model.LoadRows(link);
  EXPECT_EQ((Lines{"#1", "#2!", "#3"}), lines());
}

TEST_F(TreeModel, BindingChecksItsFields) {
  fillTree(ds, exampleRows());
  ds.Open();
  // Children and parent fields must differ, case-insensitively; the old value stays.
  EXPECT_EQ(STreeFieldsSame, errorOf([&] { model.SetParentField("np"); }));
  EXPECT_EQ(STreeFieldsSame, errorOf([&] { model.SetChildrenField("Ng"); }));
  EXPECT_EQ("NG", model.ParentField());
  EXPECT_EQ("ChildrenField и ParentField должны быть разными.", std::string(STreeFieldsSame));
  // A name equal to the current one apart from case returns false, so nothing is bound again.
  EXPECT_FALSE(model.SetChildrenField("np"));  // same name: nothing to re-bind

  struct Case {
    std::string key, children, parent, display;
    std::string checkingError;
    bool boundWhenNotChecking;
  };
  // checkingError is what a checked bind reports. boundWhenNotChecking says whether an unchecked
  // bind still ends bound: a missing key field is tolerated because the parent field keys instead,
  // while a missing children, parent or display field is not.
  const Case cases[] = {
      {"", "NP", "NG", "NAME", "no error", true},
      {"", "NPX", "NG", "NAME", "Field 'NPX' not found", false},
      {"", "NP", "NGX", "NAME", "Field 'NGX' not found", false},
      {"KEYX", "NP", "NG", "NAME", "Field 'KEYX' not found", true},  // the parent field keys
      {"", "NP", "NG", "NAME;URL", "Field 'URL' not found", false},
      {"", "NP", "NG", "NAME;;", "no error", true},  // empty names do not count
      {"", "NP", "NG", "", "no error", true},        // the key field's text shows
  };
  for (const Case& c : cases) {
    // Each case uses a new model, so no earlier binding carries over.
    TrTreeModel m;
    m.SetKeyField(c.key);
    m.SetChildrenField(c.children);
    m.SetParentField(c.parent);
    m.SetDisplayFields(c.display);
    EXPECT_EQ(c.checkingError, errorOf([&] { m.BindFields(&ds, true); })) << c.display;
    const std::string loose = errorOf([&] { m.BindFields(&ds, false); });
    EXPECT_EQ(c.boundWhenNotChecking, m.Bound()) << c.children << c.parent << c.display << loose;
    if (m.Bound()) {
      // Whenever the model is bound, NG is the key field object: a blank key names the parent
      // field, and the missing KEYX falls back to it.
      EXPECT_EQ(ds.FindField("NG"), m.KeyFieldObject());
    }
  }
  // A null dataset and a closed dataset both leave the model unbound.
  model.BindFields(nullptr, true);
  EXPECT_FALSE(model.Bound());
  ds.Close();
  model.BindFields(&ds, true);
  EXPECT_FALSE(model.Bound());
}

TEST_F(TreeModel, EntriesMapBackFromNodes) {
  load(exampleRows());
  auto* fakeNode = reinterpret_cast<const forms::TTreeNode*>(&model);  // compared, never used
  model.Data.Item(4)->Node = const_cast<forms::TTreeNode*>(fakeNode);
  // When the hint is an entry, its index wins even though its node differs. With a null hint, or
  // one that is not an entry, the search goes by node and finds item 4.
  EXPECT_EQ(2, model.Data.EntryIndexOfNode(fakeNode, model.Data.Item(2)));
  EXPECT_EQ(4, model.Data.EntryIndexOfNode(fakeNode, nullptr));
  EXPECT_EQ(4, model.Data.EntryIndexOfNode(fakeNode, &link));  // not an entry
  // A null node gives -1 even with a valid hint.
  EXPECT_EQ(-1, model.Data.EntryIndexOfNode(nullptr, model.Data.Item(2)));
  model.Data.ForgetNode(fakeNode);
  // After ForgetNode, no entry holds the node, so the search fails.
  EXPECT_EQ(-1, model.Data.EntryIndexOfNode(fakeNode, nullptr));
}

// The same example rows, stored in a dbf file and read through the table cursor, must give the
// same lines as the memory dataset.
TEST_F(TreeModel, ReadsARealTableThroughTheTableCursor) {
  TempDir dir;
  const std::string path = dir.file("Data.dbf");
  createTable(path, bookmarkFields())->CloseTable();
  BookmarkCursor tb(path);
  tb.Open();
  // Rows without NP are added with 0.
  for (const TreeRow& r : exampleRows()) tb.add(*r.ng, r.name, r.np.value_or(0));
  TDataSource s;
  s.SetDataSet(&tb);
  TDataLink l;
  l.SetDataSource(&s);
  model.BindFields(&tb, true);
  model.LoadRows(l);
  EXPECT_EQ((Lines{"NEWS", "\tExample page", "TOOLS", "\tSub", "\t\tPage B", "Lost"}), lines());
  EXPECT_TRUE(model.Data.Item(1)->ChildrenValue.IsNull());  // a blank NP reads as null
  // Key 6 belongs to the sixth row added, at load position 5.
  EXPECT_EQ(5, model.Data.FindKey(TVariant(6)));
}

// --- the fast default ordering against the placement as first written ---

// PlaceChildren exactly as the placement is defined, recursion and line moves
// included, with the one guard that ends cycles: a row whose own placement is
// in progress is not placed again.
class ReferencePlacement {
 public:
  // Holds references to the caller's items and lines. lines_ is rearranged in place, and onPath_
  // marks the rows whose placement is still running.
  ReferencePlacement(const std::vector<PTreeDataEntry>& items, std::vector<TTreeLine>& lines)
      : items_(items), lines_(lines), onPath_(items.size(), false) {}
  void run() { place(TVariant::Null(), 0, 0); }

 private:
  // Places, from position p onward at depth d, every row whose ChildrenValue equals v, in item
  // order, each followed by its own subtree placed under its ParentValue.
  int place(const TVariant& v, int p, int d) {
    const int count = static_cast<int>(items_.size());
    if (p >= count) return p - 1;
    for (size_t i = 0; i < items_.size(); ++i) {
      if (!valuesEqual(items_[i]->ChildrenValue, v) || onPath_[i]) continue;
      size_t from = 0;
      while (lines_[from].Entry != items_[i]) ++from;
      TTreeLine line = lines_[from];
      lines_.erase(lines_.begin() + static_cast<long>(from));
      lines_.insert(lines_.begin() + p, line);
      lines_[static_cast<size_t>(p)].Depth = d;
      // onPath_ is set only while the row's own subtree is placed. A cycle therefore stops when it
      // returns to a row on the path, yet the same row may still be placed again from another
      // branch.
      onPath_[i] = true;
      p = place(items_[i]->ParentValue, p + 1, d + 1);
      onPath_[i] = false;
    }
    return p;
  }
  const std::vector<PTreeDataEntry>& items_;
  std::vector<TTreeLine>& lines_;
  std::vector<bool> onPath_;
};

TEST(TreeOrdering, FastDefaultOrderingEqualsThePlacement) {
  // The fixed seed makes every run build the same 3000 tables, small ones first and up to 59 rows
  // later.
  std::mt19937 rng(20261212);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 3000; ++round) {
    const int count = pick(round < 2000 ? 12 : 60);
    // Few distinct values, from 1 up to count + 2, make duplicates and cycles frequent.
    const int values = 1 + pick(count + 2);  // few values: many duplicates and cycles
    // Every seventh round builds a chain: row i keys i and mostly names i - 1 or i, which gives
    // deep nesting and self-loops.
    const bool deepChain = round % 7 == 0;
    std::vector<TTreeDataEntry> store(static_cast<size_t>(count));
    auto randomValue = [&](int i) -> TVariant {
      switch (pick(10)) {
        case 0:
          return TVariant::Null();
        case 1:
          return TVariant();
        case 2:
          // Digit text never equals the number with the same digits, because text and numbers are
          // different kinds.
          return TVariant(std::to_string(pick(values)));
        default:
          return deepChain && i > 0 ? TVariant(i - 1 + pick(2)) : TVariant(pick(values));
      }
    };
    for (int i = 0; i < count; ++i) {
      store[static_cast<size_t>(i)].ChildrenValue = randomValue(i);
      store[static_cast<size_t>(i)].ParentValue = deepChain ? TVariant(i) : randomValue(i);
    }
    std::vector<PTreeDataEntry> items;
    std::vector<TTreeLine> lines;
    for (TTreeDataEntry& e : store) {
      items.push_back(&e);
      // The random starting depth of 0 or 1 makes the ordering set every depth itself.
      lines.push_back(TTreeLine{"r" + std::to_string(items.size() - 1), pick(2), &e});
    }
    // Every third round shuffles the lines, so the result may not depend on their starting order.
    if (round % 3 == 0) std::shuffle(lines.begin(), lines.end(), rng);  // any starting order
    std::vector<TTreeLine> expected = lines, actual = lines;
    ReferencePlacement(items, expected).run();
    orderLinesDefault(items, actual);
    ASSERT_EQ(expected.size(), actual.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      // Both the indented text and the entry pointer must match, so equal texts on different rows
      // cannot pass.
      ASSERT_EQ(expected[i].Line(), actual[i].Line()) << "round " << round << " line " << i;
      ASSERT_EQ(expected[i].Entry, actual[i].Entry) << "round " << round << " line " << i;
    }
  }
}

// One-row changes made in place must leave the lines exactly as ordering
// every row again would: random tables (mostly folders and bookmarks, with
// duplicates, cycles and orphans mixed in), a run of random changes each.
TEST(TreeOrdering, ChangesInPlaceEqualAFullOrdering) {
  std::mt19937 rng(20261213);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // made keeps every text and unique ParentValue distinct, and inPlace counts the changes that
  // were accepted.
  int made = 0, inPlace = 0;
  for (int round = 0; round < 1500; ++round) {
    const int count = 1 + pick(round < 1000 ? 15 : 80);
    auto entry = [&]() {
      TTreeDataEntry e;
      const int kind = pick(20);
      e.ChildrenValue = kind < 5    ? TVariant::Null()
                        : kind < 18 ? TVariant(pick(count + 3))
                        : kind < 19 ? TVariant()
                                    : TVariant(std::to_string(pick(3)));
      // Most rows get a unique key from 1000 up that nobody names. One in twelve, or one in four
      // through the next line, takes a small key that other rows may name.
      e.ParentValue = pick(12) == 0 ? TVariant(pick(count)) : TVariant(1000 + made++);
      if (pick(4) == 0) e.ParentValue = TVariant(pick(count + 3));  // a folder others name
      return e;
    };
    TTreeDataList data;
    for (int i = 0; i < count; ++i) data.Add(entry(), "r" + std::to_string(made++));
    data.OrderLines();
    for (int step = 0; step < 8; ++step) {
      // With no rows only an insert is possible, and an insert may also go at Count(), the end.
      const int op = data.Count() == 0 ? 0 : pick(3);
      const int i = pick(data.Count() + (op == 0 ? 1 : 0));
      bool changed = false;
      if (op == 0) {
        changed = data.InsertInPlace(i, entry(), "n" + std::to_string(made++)) != nullptr;
      } else if (op == 1) {
        // Removal is tried only where CanRemoveInPlace allows it.
        changed = data.CanRemoveInPlace(i) && data.RemoveInPlace(i);
      } else {
        TTreeDataEntry e = data.Entry(i);
        if (pick(3) == 0) e.ParentValue = TVariant(pick(count + 3));  // may be refused
        changed = data.ReplaceInPlace(i, e, "t" + std::to_string(made++));
      }
      // Refused changes leave the list as it was, so there is nothing to compare.
      if (!changed) continue;
      ++inPlace;
      // The same rows in load order, ordered from scratch.
      std::vector<std::string> textOf(static_cast<size_t>(data.Count()));
      for (const TTreeLine& line : data.Lines())
        textOf[static_cast<size_t>(data.EntryIndexOfLine(line))] = line.Text;
      TTreeDataList fresh;
      for (int k = 0; k < data.Count(); ++k)
        fresh.Add(data.Entry(k), textOf[static_cast<size_t>(k)]);
      fresh.OrderLines();
      ASSERT_EQ(fresh.Lines().size(), data.Lines().size());
      for (size_t l = 0; l < fresh.Lines().size(); ++l) {
        ASSERT_EQ(fresh.Lines()[l].Line(), data.Lines()[l].Line())
            << "round " << round << " step " << step << " line " << l;
        ASSERT_EQ(fresh.EntryIndexOfLine(fresh.Lines()[l]), data.EntryIndexOfLine(data.Lines()[l]));
      }
      // After every change, IndexOf must still agree with load order.
      for (int k = 0; k < data.Count(); ++k) ASSERT_EQ(k, data.IndexOf(data.Item(k)));
    }
  }
  // More than 3000 of the 12000 steps must have gone in place.
  EXPECT_GT(inPlace, 3000);  // the in-place paths were taken, not only refused
}

TEST(TreeOrdering, AVeryDeepChainNeedsNoDeepRecursion) {
  // Each row names the previous row's key, so the chain is 100000 levels deep and the last row
  // ends at depth 99999.
  const int count = 100000;
  std::vector<TTreeDataEntry> store(static_cast<size_t>(count));
  std::vector<PTreeDataEntry> items;
  std::vector<TTreeLine> lines;
  for (int i = 0; i < count; ++i) {
    TTreeDataEntry& e = store[static_cast<size_t>(i)];
    e.ChildrenValue = i == 0 ? TVariant::Null() : TVariant(i - 1);
    e.ParentValue = TVariant(i);
    items.push_back(&e);
    lines.push_back(TTreeLine{"x", 0, &e});
  }
  orderLinesDefault(items, lines);
  EXPECT_EQ(count - 1, lines.back().Depth);
  // As-is mode runs on the lines already in default order and must reach the same depth.
  orderLinesAsIs(items, lines);
  EXPECT_EQ(count - 1, lines.back().Depth);
}

}  // namespace
}  // namespace tav::test
