// The memo file: block arithmetic of both layouts, rewrites in place and at
// the end, real memo files, and malformed files.
#include <gtest/gtest.h>

#include <set>

#include "dbf/dbf_common.h"
#include "dbf/memo_file.h"
#include "table/dbf_file.h"
#include "tests/support/temp_dir.h"

namespace tav {
namespace {

using test::readAll;
using test::TempDir;
using test::writeAll;

std::string text(size_t n, char seed = 'a') {
  std::string s(n, ' ');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

std::unique_ptr<TDbtFile> create(const std::string& path, TDbfLevel level,
                                 int32_t blockSize = 512) {
  auto f = std::make_unique<TDbtFile>(path);
  f->Open(amExclusiveCreate, true, blockSize, level);
  return f;
}

TEST(Memo, NewFileHeader) {
  TempDir dir;
  create(dir.file("a.dbt"), lvDBase4, 1024);
  std::vector<uint8_t> h = readAll(dir.file("a.dbt"));
  ASSERT_EQ(h.size(), 512u);
  EXPECT_EQ(getLE32(h.data()), 1u);
  EXPECT_EQ(getLE16(h.data() + 20), 1024);
  EXPECT_EQ(h[16], 0);

  create(dir.file("b.dbt"), lvDBase3, 1024);
  h = readAll(dir.file("b.dbt"));
  EXPECT_EQ(h[16], 3);
  EXPECT_EQ(getLE16(h.data() + 20), 512);  // dBase III blocks are always 512 bytes

  // A requested size that is not a multiple of 128 becomes 512.
  EXPECT_EQ(create(dir.file("c.dbt"), lvDBase4, 300)->BlockSize(), 512);
}

TEST(Memo, BlockArithmetic) {
  struct Case {
    TDbfLevel level;
    size_t size;
    int blocks;
  } cases[] = {
      {lvDBase4, 502, 1}, {lvDBase4, 503, 2}, {lvDBase4, 600, 2},
      {lvDBase3, 510, 1}, {lvDBase3, 511, 2}, {lvDBase3, 512, 2},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("m.dbt");
    const std::string body = text(c.size);
    {
      auto f = create(path, c.level);
      int32_t block = 0;
      f->StoreMemo(block, 0, body);
      EXPECT_EQ(block, 1);
      EXPECT_EQ(f->NextFreeBlock(), 1 + c.blocks);
      std::string back;
      f->LoadMemo(block, back);
      EXPECT_EQ(back, body) << c.size;
    }
    const std::vector<uint8_t> bytes = readAll(path);
    ASSERT_EQ(bytes.size(), 512u * (1 + c.blocks)) << c.size;
    const uint8_t* b1 = bytes.data() + 512;
    if (c.level == lvDBase4) {
      EXPECT_EQ(getLE32(b1), 0x0008FFFFu);
      EXPECT_EQ(getLE32(b1 + 4), c.size + 8);
      // dBase IV's field-end bytes follow the counted text.
      EXPECT_EQ(b1[c.size + 8], 0x1F);
      EXPECT_EQ(b1[c.size + 9], 0x1F);
    } else {
      EXPECT_EQ(b1[c.size], 0x1A);
      EXPECT_EQ(b1[c.size + 1], 0x1A);
    }
    if (c.size % 512 != 502 && c.size % 512 != 510) {
      EXPECT_EQ(bytes.back(), ' ');
    }
  }
  // 600 bytes: 504 in the first block, 96 in the second; 512 in dBase III: the
  // second block starts with the terminator.
  {
    TempDir dir;
    auto f = create(dir.file("m.dbt"), lvDBase3);
    int32_t block = 0;
    f->StoreMemo(block, 0, text(512));
    f.reset();
    const std::vector<uint8_t> bytes = readAll(dir.file("m.dbt"));
    EXPECT_EQ(bytes[1024], 0x1A);
    EXPECT_EQ(bytes[1025], 0x1A);
  }
}

TEST(Memo, RewriteInPlaceKeepsItsBlock) {
  for (TDbfLevel level : {lvDBase3, lvDBase4}) {
    TempDir dir;
    auto f = create(dir.file("m.dbt"), level);
    int32_t a = 0, b = 0;
    f->StoreMemo(a, 0, text(1000, 'a'));
    f->StoreMemo(b, 0, text(10, 'b'));
    const int32_t next = f->NextFreeBlock();
    // Smaller: stays, the header does not move.
    f->StoreMemo(a, 1000, text(700, 'c'));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(f->NextFreeBlock(), next);
    // Larger than it held: goes to the end.
    f->StoreMemo(b, 10, text(900, 'd'));
    EXPECT_EQ(b, next);
    std::string s;
    f->LoadMemo(a, s);
    EXPECT_EQ(s, text(700, 'c'));
    f->LoadMemo(b, s);
    EXPECT_EQ(s, text(900, 'd'));
    // Empty text: no memo.
    f->StoreMemo(a, 700, "");
    EXPECT_EQ(a, 0);
    f->LoadMemo(0, s);
    EXPECT_EQ(s, "");
  }
}

// Blocks a memo occupies, by reading the file as the layout says.
std::set<int32_t> blocksOf(int32_t first, size_t size, TDbfLevel level, int32_t bs) {
  const size_t extra = level == lvDBase3 ? 2 : 8;
  std::set<int32_t> s;
  if (first == 0) return s;
  for (size_t i = 0; i < (size + extra + bs - 1) / bs; ++i) s.insert(first + int32_t(i));
  return s;
}

TEST(Memo, RoundTripRewriteAndPack) {
  const size_t sizes[] = {0, 1, 511, 512, 513, 100000};
  for (TDbfLevel level : {lvDBase3, lvDBase4}) {
    TempDir dir;
    auto f = create(dir.file("m.dbt"), level);
    std::vector<int32_t> blocks(std::size(sizes), 0);
    std::vector<std::string> texts;
    for (size_t i = 0; i < std::size(sizes); ++i) {
      texts.push_back(text(sizes[i], char('a' + i)));
      f->StoreMemo(blocks[i], 0, texts[i]);
    }
    // Rewrite: odd ones larger, even ones smaller.
    for (size_t i = 0; i < texts.size(); ++i) {
      const size_t old = texts[i].size();
      texts[i] = text(i % 2 ? old + 700 : old / 2, char('k' + i));
      f->StoreMemo(blocks[i], static_cast<int32_t>(old), texts[i]);
    }
    // No block belongs to two memos, before or after packing.
    auto checkDisjoint = [&](TDbtFile& file, const std::vector<int32_t>& firsts) {
      std::set<int32_t> used;
      for (size_t i = 0; i < texts.size(); ++i) {
        std::string s;
        file.LoadMemo(firsts[i], s);
        EXPECT_EQ(s, texts[i]) << i;
        for (int32_t b : blocksOf(firsts[i], texts[i].size(), level, 512))
          EXPECT_TRUE(used.insert(b).second) << "block " << b << " shared";
      }
      return used.size();
    };
    checkDisjoint(*f, blocks);
    // Pack: copy every memo into a new file.
    auto packed = create(dir.file("p.dbt"), level);
    std::vector<int32_t> newBlocks(texts.size(), 0);
    for (size_t i = 0; i < texts.size(); ++i) {
      std::string s;
      f->LoadMemo(blocks[i], s);
      packed->StoreMemo(newBlocks[i], 0, s);
    }
    const size_t used = checkDisjoint(*packed, newBlocks);
    EXPECT_EQ(packed->NextFreeBlock(), 1 + static_cast<int32_t>(used));
  }
}

TEST(Memo, SmallBlocksLeaveTheHeaderAlone) {
  TempDir dir;
  const std::string path = dir.file("m.dbt");
  {
    auto f = create(path, lvDBase4, 128);
    int32_t a = 0;
    f->StoreMemo(a, 0, text(300));
    EXPECT_EQ(a, 1);
  }
  TDbtFile f(path);
  f.Open(amExclusiveOpen, false, 0, lvDBase4);
  EXPECT_EQ(f.BlockSize(), 128);
  std::string s;
  f.LoadMemo(1, s);
  EXPECT_EQ(s, text(300));
}

TEST(Memo, SharedOpeningsAppendWithoutOverlap) {
  TempDir dir;
  const std::string path = dir.file("m.dbt");
  create(path, lvDBase4);
  TDbtFile a(path), b(path);
  a.Open(amSharedOpen, false, 512, lvDBase4);
  b.Open(amSharedOpen, false, 512, lvDBase4);
  int32_t x = 0, y = 0;
  a.StoreMemo(x, 0, text(600, 'x'));
  b.StoreMemo(y, 0, text(600, 'y'));
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 3);
  std::string s;
  b.LoadMemo(x, s);
  EXPECT_EQ(s, text(600, 'x'));
}

// The memo texts of field `field` in every record, read through the table.
std::vector<std::string> memosOf(const std::string& base, const std::string& field) {
  TDbfFile table(std::string(TAV_FIXTURES_DIR) + "/" + base + ".dbf");
  table.SetAccessMode(amReadOnly);
  table.OpenTable();
  EXPECT_TRUE(table.MemoFile);
  std::vector<std::string> out;
  if (!table.MemoFile) return out;
  std::vector<uint8_t> rec(static_cast<size_t>(table.GetRecordSize()));
  for (int32_t r = 1; r <= table.PageCount(); ++r) {
    table.ReadRecord(r, rec.data());
    int32_t block = -1;
    table.ReadFieldValue(table.FieldIndex(field), ftMemo, &block, rec.data());
    std::string s;
    table.MemoFile->LoadMemo(block, s);
    out.push_back(s);
  }
  return out;
}

TEST(Memo, RealFiles) {
  // dBase III with memo: texts of records 0 and 9 as the reference reader gives them.
  const std::vector<std::string> m83 = memosOf("dbase_83", "DESC");
  ASSERT_EQ(m83.size(), 67u);
  EXPECT_EQ(m83[0],
            "Our Original assortment...a little taste of heaven for everyone.  Let us\r\n"
            "select a special assortment of our chocolate and pastel favorites for you.\r\n"
            "Each petit four is its own special hand decorated creation. Multi-layers of\r\n"
            "moist cake with combinations of specialty fillings create memorable cake\r\n"
            "confections. Varietes include; Luscious Lemon, Strawberry Hearts, White\r\n"
            "Chocolate, Mocha Bean, Roasted Almond, Triple Chocolate, Chocolate Hazelnut,\r\n"
            "Grand Orange, Plum Squares, Milk chocolate squares, and Raspberry Blanc.");
  EXPECT_EQ(m83[9],
            "Once tasted you will understand why we won The\r\nBoston Herald's Fruitcake "
            "Taste-off. Judges liked its generous size,\r\nluscious appearance, moist texture "
            "and fruit to cake ratio ... commented one\r\njudge \"It's a lip Smacker!\" Our "
            "signature fruitcake is baked with carefully\r\nselected ingredients that will be "
            "savored until the last moist crumb is\r\ndevoured each golden slice is brimming "
            "with Australian glaced apricots,\r\ntoasted pecans, candied orange peel, and "
            "currants, folded gently into a\r\nbrandy butter batter and slowly baked to "
            "perfection and then generously\r\nimbibed with \"Holiday Spirits\". Presented in "
            "a gift tin.  (3lbs. 4oz)");
  // dBase IV layout (its table's driver byte is 0, so it opens as level 3; the
  // signature decides how a block is read). The last record has no memo.
  const std::vector<std::string> m8b = memosOf("dbase_8b", "MEMO");
  ASSERT_EQ(m8b.size(), 10u);
  EXPECT_EQ(m8b[0], "First memo\r\n");
  EXPECT_EQ(m8b[2], "Thierd memo");
  EXPECT_EQ(m8b[9], "");
  // FoxPro ".fpt" files: big-endian block size (64 here, 512 in memotest) and
  // memo headers; the Visual FoxPro tables hold block numbers as binary.
  const std::vector<std::string> m30 = memosOf("dbase_30", "CLASSES");
  ASSERT_EQ(m30.size(), 34u);
  EXPECT_EQ(m30[0], "Domestic Life\r\nWeddings\r\n");
  EXPECT_EQ(m30[33], "");
  EXPECT_EQ(memosOf("memotest", "MEMO"),
            (std::vector<std::string>{"Alice memo", "Bob memo", "Deleted Guy memo"}));
  const std::vector<std::string> mf5 = memosOf("dbase_f5", "OBSE");
  ASSERT_EQ(mf5.size(), 975u);
  EXPECT_EQ(mf5[0], "");
  EXPECT_EQ(mf5[1].rfind("El meu pare.\r\nGuerra: \r\n- hi va per sant joan del 1937", 0), 0u);
  // Read only: a FoxPro memo file is never written.
  TDbfFile fox(std::string(TAV_FIXTURES_DIR) + "/memotest.dbf");
  fox.SetAccessMode(amReadOnly);
  fox.OpenTable();
  int32_t block = 0;
  EXPECT_THROW(fox.MemoFile->StoreMemo(block, 0, "x"), EDbfError);
}

// A binary memo may hold what looks like another memo's header where a block
// begins; its length fits the file, so it is read back whole.
TEST(Memo, BytesLikeAMemoHeaderInsideAMemoReadBackWhole) {
  TempDir dir;
  const std::string path = dir.file("m.dbt");
  std::string body(1500, 'x');
  const char header[] = {'\xFF', '\xFF', '\x08', '\x00', '\x10', '\x00', '\x00', '\x00'};
  body.replace(512 - 8, sizeof header, header, sizeof header);  // at block 2's start
  auto f = create(path, lvDBase4);
  int32_t block = 0;
  f->StoreMemo(block, 0, body);
  std::string back;
  EXPECT_EQ(f->ReadMemo(block, back), "");
  EXPECT_EQ(back, body);
}

TEST(Memo, MalformedFiles) {
  TempDir dir;
  const std::string path = dir.file("bad.dbt");
  std::vector<uint8_t> bytes(512 * 4, 0);
  putLE32(bytes.data(), 0xFFFFFFF0u);  // absurd next free block
  putLE16(bytes.data() + 20, 512);
  // Block 1: signature with a length far beyond the file.
  uint8_t* b1 = bytes.data() + 512;
  b1[0] = 0xFF, b1[1] = 0xFF, b1[2] = 0x08, b1[3] = 0x00;
  putLE32(b1 + 4, 0x7FFFFFF0u);
  // Block 2: signature with a length below the prefix.
  uint8_t* b2 = bytes.data() + 1024;
  b2[0] = 0xFF, b2[1] = 0xFF, b2[2] = 0x08, b2[3] = 0x00;
  putLE32(b2 + 4, 3);
  // Block 3: no signature, no terminator up to the end of the file.
  std::fill(bytes.begin() + 1536, bytes.end(), 'z');
  writeAll(path, bytes);

  TDbtFile f(path);
  f.Open(amExclusiveOpen, false, 0, lvDBase4);
  std::string s;
  // The length is believed up to the next memo's block, and told.
  EXPECT_EQ(f.ReadMemo(1, s), "its length 2147483632 runs into the memo at block 2");
  EXPECT_EQ(s.size(), 512u - 8);
  f.LoadMemo(2, s);
  EXPECT_EQ(s, "");
  f.LoadMemo(3, s);
  EXPECT_EQ(s, std::string(512, 'z'));
  for (int32_t block : {4, 1000, INT32_MAX, -5}) {
    f.LoadMemo(block, s);
    EXPECT_EQ(s, "") << block;
  }
  // Appending goes to the end of the file, not where the header points.
  int32_t block = 0;
  f.StoreMemo(block, 0, "hello");
  EXPECT_EQ(block, 4);
  f.LoadMemo(4, s);
  EXPECT_EQ(s, "hello");
  // A memo "at block 0" is never written over the header.
  block = 0;
  f.StoreMemo(block, 100, "x");
  EXPECT_EQ(block, 5);
  // Nor far beyond the end because a record names such a block.
  block = 1000000;
  f.StoreMemo(block, 100000, "y");
  EXPECT_EQ(block, 6);
  f.Close();
  EXPECT_EQ(readAll(path).size(), 512u * 7);

  // A block size that is not a multiple of 128 is read as 512.
  putLE16(bytes.data() + 20, 100);
  writeAll(path, bytes);
  TDbtFile g(path);
  g.Open(amReadOnly, false, 0, lvDBase4);
  EXPECT_EQ(g.BlockSize(), 512);
  g.LoadMemo(3, s);
  EXPECT_EQ(s, std::string(512, 'z'));
}

}  // namespace
}  // namespace tav
