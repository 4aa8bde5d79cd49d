// Byte tree: creation, the nested and pooled loaders on hand-written trees,
// every look-up form, the trees the loader must refuse, out-of-memory paths,
// and random round trips through the tree writer.
#include "locale/qz_bytetree.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "locale/qz_datafile.h"
#include "locale/qz_frame.h"
#include "tools/bytetree_writer/btw_writer.h"

namespace {

// 2-byte elements as four hex digits, as the locale object files hold them.
void read16(FILE *fp, void *dest, uint32_t size) {
  uint16_t v = (uint16_t)qz_read_hex(fp, 4);
  memcpy(dest, &v, size < 2 ? size : 2);
}

// Converter elements: a length byte, then (byte 0 & 7) bytes; the rest zero.
void read_cvo(FILE *fp, void *dest, uint32_t size) {
  uint8_t *d = (uint8_t *)dest;
  memset(d, 0, size);
  uint8_t b0 = (uint8_t)qz_read_hex(fp, 2);
  d[0] = b0;
  for (unsigned i = 1; i <= (b0 & 7u); i++) {
    uint8_t b = (uint8_t)qz_read_hex(fp, 2);
    if (i < size) d[i] = b;
  }
}

// Elements of any size as 2 hex digits per byte.
void read_bytes(FILE *fp, void *dest, uint32_t size) {
  for (uint32_t i = 0; i < size; i++) ((uint8_t *)dest)[i] = (uint8_t)qz_read_hex(fp, 2);
}
void write_bytes(std::string &out, const unsigned char *e, size_t size) {
  char buf[4];
  for (size_t i = 0; i < size; i++) {
    snprintf(buf, sizeof buf, "%02x", e[i]);
    out += buf;
  }
}

struct stream {
  std::string text;
  FILE *fp;
  explicit stream(const std::string &t) : text(t) {
    fp = fmemopen(text.empty() ? nullptr : text.data(), text.size(), "r");
    if (!fp) fp = fmemopen(nullptr, 1, "w+");  // an empty stream
  }
  ~stream() { fclose(fp); }
};

struct loaded {
  qz_byte_tree *t = nullptr;
  int32_t rc = 0;
  ~loaded() { qz_bt_free(t); }
};

void load(loaded &l, const std::string &text, uint32_t esize = 2,
          qz_bt_elem_reader rd = read16, int32_t limit = 4) {
  static const uint8_t zero[8] = {};
  l.t = qz_bt_create(esize, 0, zero);
  ASSERT_NE(l.t, nullptr);
  stream s(text);
  l.rc = qz_bt_load(s.fp, l.t, limit, rd);
}

uint16_t e16(const void *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

// A double-byte code set in the nested form: 00-7F single bytes, 81 and 82
// lead bytes. A-Z carry 0001; 81 40 carries 1234, the other 81 xx the
// default; 82 A1 and 82 A2 end at a node without an element block.
const char kNested[] =
    "2 1 0\n"
    "FFFF\n"
    "1 1\n"
    "0000108004\n"
    "810020010101\n"
    "00000000"
    "4100101a0001\n"
    "00000000\n"
    "1 1\n"
    "4000103f04\n"
    "00000000"
    "400010011234\n"
    "00000000\n"
    "1 0 a100100204\n"
    "00000000";

// The same shape of code set in the pooled form: the root's kinds are the
// pattern 04 01 written three times from 41 (41, 43, 45 end; 42, 44, 46
// lead), its list ended by a length-0 record with other digits set. The three
// children share one kind table (30-34 end); two share one element block and
// the third has none.
const char kPooled[] =
    "2 1 2\n"
    "0000\n"
    "2 2\n"
    "410020030401\n"
    "ff000fff"
    "3000100504\n"
    "00000000"
    "410010050007\n"
    "00000000"
    "3000500100010002000300040005\n"
    "00000000\n"
    "1 1 0 0\n"
    "1 1 1 1\n"
    "1 0 1 -1\n"
    "1 1 1 1\n";

TEST(ByteTree, CreateSetsSizesFlagsAndSlotShift) {
  const uint8_t def[16] = {7};
  struct {
    uint32_t size;
    int32_t shift;
  } rows[] = {{1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}};
  for (auto r : rows) {
    qz_byte_tree *t = qz_bt_create(r.size, 0, def);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->slot_shift, r.shift) << r.size;
    EXPECT_EQ(t->flags, 1u);
    EXPECT_EQ(qz_bt_max_len(t), 0);
    EXPECT_EQ(qz_bt_min_len(t), 4);
    EXPECT_EQ(qz_bt_error(t), 0);
    EXPECT_EQ(t->n_kind_tables, 1);
    EXPECT_EQ(t->default_elem[0], 7);
    qz_bt_free(t);
  }
  EXPECT_EQ(qz_bt_create(0, 0, def), nullptr);
  qz_byte_tree *t = qz_bt_create(2, 6, def);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->flags, 7u);
  qz_bt_free(t);
  qz_bt_free(nullptr);
}

TEST(ByteTree, TreeNeverLoadedRefusesEveryLookup) {
  const uint8_t def[2] = {};
  qz_byte_tree *t = qz_bt_create(2, 0, def);
  ASSERT_NE(t, nullptr);
  const uint8_t s[4] = {0x41, 0x42, 0, 0};
  int32_t cell = 0, used = -1;
  EXPECT_EQ(qz_bt_lookup_len(s, t, &used, &cell), nullptr);
  EXPECT_EQ(cell, 1);
  EXPECT_EQ(used, 1);
  cell = 0;
  EXPECT_EQ(qz_bt_charlen(s, t, &cell), 0);
  EXPECT_EQ(cell, 1);
  cell = 0;
  EXPECT_EQ(qz_bt_nlookup(s, t, 4, &cell), nullptr);
  EXPECT_EQ(cell, 1);
  cell = 0;
  EXPECT_EQ(qz_bt_wc_lookup(&cell, 0x41, t), nullptr);
  EXPECT_EQ(cell, 1);
  cell = 0;
  EXPECT_EQ(qz_bt_lookup_pair(s, t, 2, &cell), nullptr);
  EXPECT_EQ(cell, 1);
  qz_bt_free(t);
}

TEST(ByteTree, NestedFormLoadsAndAnswersEveryLookup) {
  loaded l;
  load(l, kNested);
  ASSERT_EQ(l.rc, 0) << qz_bt_error(l.t);
  qz_byte_tree *t = l.t;
  EXPECT_EQ(qz_bt_max_len(t), 2);
  EXPECT_EQ(qz_bt_min_len(t), 1);
  EXPECT_EQ(t->flags, 0u);
  EXPECT_EQ(t->n_kind_tables, 3);
  EXPECT_EQ(t->n_elem_blocks, 2);
  EXPECT_EQ(t->n_child_tables, 1);
  EXPECT_EQ(t->root->child_count, 2);
  EXPECT_EQ(t->root->kind_index, -1);

  struct {
    const char *bytes;
    int32_t used;   // bytes examined
    int32_t elem;   // -1: refused with error 1
  } rows[] = {
      {"A", 1, 0x0001},       {"Z", 1, 0x0001},        {"0", 1, 0xFFFF},
      {"\x7f", 1, 0xFFFF},    {"\x81\x40", 2, 0x1234}, {"\x81\x7e", 2, 0xFFFF},
      {"\x82\xa1", 2, 0xFFFF},  // last node without element block
      {"\x82\xa2", 2, 0xFFFF},  {"\x81\x7f", 2, -1},     {"\x82\x41", 2, -1},
      {"\x80", 1, -1},        {"\xff\x41", 1, -1},     {"", 1, 0xFFFF},  // NUL is a character
  };
  for (auto r : rows) {
    SCOPED_TRACE(testing::Message() << "bytes " << std::hex << (unsigned)(uint8_t)r.bytes[0]);
    int32_t cell = 99, used = -1;
    const void *e = qz_bt_lookup_len(r.bytes, t, &used, &cell);
    EXPECT_EQ(used, r.used);
    int32_t len_cell = 99;
    int32_t len = qz_bt_charlen(r.bytes, t, &len_cell);
    if (r.elem < 0) {
      EXPECT_EQ(e, nullptr);
      EXPECT_EQ(cell, 1);
      EXPECT_EQ(len, 0);
      EXPECT_EQ(len_cell, 1);
      continue;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e16(e), r.elem);
    EXPECT_EQ(cell, 99);  // untouched on success
    EXPECT_EQ(len, r.used);
    EXPECT_EQ(len_cell, 99);
    EXPECT_EQ(qz_bt_lookup(r.bytes, t, &cell), e);
    EXPECT_EQ(qz_bt_nlookup(r.bytes, t, r.used, &cell), e);
    EXPECT_EQ(cell, 99);
  }

  // Bounded look-ups: a lead byte at the end of the input, no input at all.
  struct {
    const char *bytes;
    int32_t n, err, used;
  } bounded[] = {
      {"\x81\x40", 1, 7, 1}, {"\x81\x40", 0, 7, 0}, {"\x81\x40", -3, 7, 0},
      {"\x80\x40", 1, 1, 1}, {"\x81\x7f", 2, 1, 2},
  };
  for (auto b : bounded) {
    int32_t cell = 0, used = -1;
    EXPECT_EQ(qz_bt_nlookup_len(b.bytes, t, b.n, &used, &cell), nullptr);
    EXPECT_EQ(cell, b.err) << b.n;
    EXPECT_EQ(used, b.used) << b.n;
  }
  int32_t used = 0, cell = 0;
  const void *e = qz_bt_nlookup_len("\x81\x40", t, 5, &used, &cell);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e16(e), 0x1234);
  EXPECT_EQ(used, 2);

  // Wide look-ups with shortest character 1: the value's own bytes.
  struct {
    qz_wchar w;
    int32_t elem;
  } wide[] = {{0x41, 1}, {0x30, 0xFFFF}, {0x8140, 0x1234}, {0x82A1, 0xFFFF},
              {0x81, -1},  {0x8141FF, -1}, {0x81408140, -1}, {0x80, -1}};
  for (auto w : wide) {
    int32_t c = 99;
    const void *we = qz_bt_wc_lookup(&c, w.w, t);
    if (w.elem < 0) {
      EXPECT_EQ(we, nullptr) << std::hex << w.w;
      EXPECT_EQ(c, 1);
    } else {
      ASSERT_NE(we, nullptr) << std::hex << w.w;
      EXPECT_EQ(e16(we), w.elem);
      EXPECT_EQ(c, 99);
    }
  }
}

TEST(ByteTree, PooledFormSharesTablesAndBlocks) {
  loaded l;
  load(l, kPooled);
  ASSERT_EQ(l.rc, 0) << qz_bt_error(l.t);
  qz_byte_tree *t = l.t;
  EXPECT_EQ(t->flags, 2u);
  EXPECT_EQ(t->n_kind_tables, 2);
  EXPECT_EQ(t->n_elem_blocks, 2);
  EXPECT_EQ(t->root->kind_index, 0);
  EXPECT_EQ(t->root->child_count, 3);
  ASSERT_NE(t->root->children, nullptr);
  qz_bt_node *a = t->root->children[0], *b = t->root->children[1], *c = t->root->children[2];
  EXPECT_EQ(a->kinds, b->kinds);
  EXPECT_EQ(a->kinds, t->pool_kinds[1]);
  EXPECT_EQ(a->elems, c->elems);
  EXPECT_EQ(b->elems, nullptr);
  EXPECT_EQ(b->elem_index, -1);

  struct {
    const char *bytes;
    int32_t used, elem;
  } rows[] = {
      {"\x41", 1, 7},     {"\x45", 1, 7},     {"\x42\x30", 2, 1}, {"\x46\x34", 2, 5},
      {"\x44\x32", 2, 0}, {"\x42\x35", 2, -1}, {"\x47", 1, -1},   {"\x40", 1, -1},
  };
  for (auto r : rows) {
    int32_t cell = 99, used = -1;
    const void *e = qz_bt_lookup_len(r.bytes, t, &used, &cell);
    EXPECT_EQ(used, r.used) << r.bytes;
    if (r.elem < 0) {
      EXPECT_EQ(e, nullptr) << r.bytes;
      EXPECT_EQ(cell, 1);
    } else {
      ASSERT_NE(e, nullptr) << r.bytes;
      EXPECT_EQ(e16(e), r.elem) << r.bytes;
    }
  }
}

// The kind-record example: 04 01 three times from 41 writes 4 1 4 1 4 1 and
// counts 3 continue entries; a position written twice as continue counts
// twice, and the extra child slot stays empty.
TEST(ByteTree, KindRecordsRepeatPatternsAndCountContinueWrites) {
  loaded l;
  load(l, kPooled);
  ASSERT_EQ(l.rc, 0);
  const uint8_t expect[6] = {4, 1, 4, 1, 4, 1};
  EXPECT_EQ(memcmp(l.t->root->kinds + 0x41, expect, 6), 0);
  EXPECT_EQ(l.t->root->kinds[0x40], 0);
  EXPECT_EQ(l.t->root->kinds[0x47], 0);

  loaded twice;
  load(twice,
       "2 1 0\n0000\n1 0\n"
       "8100100101\n8100100201\n"  // 81 written as continue, then 81 and 82
       "00000000\n"
       "1 0 4000100104\n00000000\n"
       "1 0 4000100104\n00000000");
  ASSERT_EQ(twice.rc, 0) << qz_bt_error(twice.t);
  EXPECT_EQ(twice.t->root->child_count, 3);
  EXPECT_NE(twice.t->root->children[1], nullptr);
  EXPECT_EQ(twice.t->root->children[2], nullptr);
  int32_t cell = 0;
  EXPECT_NE(qz_bt_lookup("\x82\x40", twice.t, &cell), nullptr);

  // A record reaching exactly to position 255 fits; a repeat count of 0 is
  // consumed and writes nothing.
  loaded edge;
  load(edge,
       "1 1 0\n0000\n1 1\n"
       "f000101004\n"
       "000020000101\n"
       "00000000"
       "ff00100100aa\n"
       "00003000000100020003\n"
       "00000000");
  ASSERT_EQ(edge.rc, 0) << qz_bt_error(edge.t);
  EXPECT_EQ(edge.t->root->kinds[0xff], 4);
  EXPECT_EQ(edge.t->root->kinds[0x00], 0);
  EXPECT_EQ(edge.t->root->child_count, 0);
  EXPECT_EQ(e16(qz_bt_lookup("\xff", edge.t, &cell)), 0xaa);
  EXPECT_EQ(e16(qz_bt_lookup("\xf0", edge.t, &cell)), 0);
}

// A tree without characters: the nested root may keep the kind table it was
// created with; the pooled root names an empty pooled table.
TEST(ByteTree, TreesWithoutCharactersLoadAndRefuseLookups) {
  btw_tree *w = btw_new(2, "\x01\x02", btw_elem_hex16);
  std::string texts[] = {"1 1 0\n0000\n0 0", btw_write(w, BTW_NESTED), btw_write(w, BTW_POOLED)};
  btw_delete(w);
  for (auto &text : texts) {
    loaded l;
    load(l, text);
    ASSERT_EQ(l.rc, 0) << text;
    int32_t cell = 0;
    EXPECT_EQ(qz_bt_lookup("A", l.t, &cell), nullptr);
    EXPECT_EQ(cell, 1);
    cell = 0;
    EXPECT_EQ(qz_bt_charlen("", l.t, &cell), 0);
    EXPECT_EQ(cell, 1);
  }
}

TEST(ByteTree, LoaderStopsRightAfterTheTree) {
  for (const char *tree : {kNested, kPooled}) {
    std::string text = std::string(tree) + "\nNEXT 1";
    const uint8_t def[2] = {};
    qz_byte_tree *t = qz_bt_create(2, 0, def);
    stream s(text);
    ASSERT_EQ(qz_bt_load(s.fp, t, 4, read16), 0);
    qz_skip_space(s.fp);
    char word[8];
    qz_read_word(word, sizeof word, s.fp);
    EXPECT_STREQ(word, "NEXT");
    qz_bt_free(t);
  }
}

TEST(ByteTree, TooDeepHeaderFailsWithoutReadingFurther) {
  const uint8_t def[2] = {};
  qz_byte_tree *t = qz_bt_create(2, 0, def);
  stream s("5 1 0 rest");
  EXPECT_EQ(qz_bt_load(s.fp, t, 4, read16), -1);
  EXPECT_EQ(qz_bt_error(t), 21);
  EXPECT_EQ(ftell(s.fp), 5);
  qz_bt_free(t);

  loaded limited;  // a tree of depth 2 against a limit of 1
  load(limited, kNested, 2, read16, 1);
  EXPECT_EQ(limited.rc, -1);
  EXPECT_EQ(qz_bt_error(limited.t), 21);
}

TEST(ByteTree, MalformedTreesAreRefused) {
  struct {
    const char *why;
    std::string text;
  } rows[] = {
      {"kind record past 255", "1 1 0\n0000\n1 0\nf000101104\n00000000"},
      {"element record past 255",
       "1 1 0\n0000\n1 1\n0000110004\n00000000fe0010030001\n00000000"},
      {"pattern longer than 256",
       "1 1 0\n0000\n1 0\n00101001" + std::string(514, '4') + "\n00000000"},
      {"run longer than 256", "1 1 0\n0000\n1 1\n0000110004\n0000000000101001" +
                                  std::string(257 * 4, '1') + "\n00000000"},
      {"child without kinds", "2 1 0\n0000\n1 0\n8100100101\n00000000\n0 0\n"},
      {"child without kinds, elements only",
       "2 1 0\n0000\n1 0\n8100100101\n00000000\n0 1\n400010010001\n00000000"},
      {"continue at the longest level",
       "1 1 0\n0000\n1 0\n8100100101\n00000000\n1 0 4000100104\n00000000"},
      {"character longer than the longest", "0 1 0\n0000\n1 0\n4100100104\n00000000"},
      {"negative longest", "-1 1 0\n0000\n1 0\n4100100104\n00000000"},
      {"over 256 continue writes", [] {  // complete but for its count
         std::string t = "2 1 0\n0000\n1 0\n0000110001\n0000110001\n00000000";
         for (int i = 0; i < 256; i++) t += "\n1 0 0000100104\n00000000";
         return t;
       }()},
      {"pooled root without kinds", "1 1 2\n0000\n1 0\n4100100104\n00000000\n0 0 0 -1\n"},
      {"pooled kind index too big", "1 1 2\n0000\n1 0\n4100100104\n00000000\n1 0 1 -1\n"},
      {"pooled kind index negative", "1 1 2\n0000\n1 0\n4100100104\n00000000\n1 0 -1 -1\n"},
      {"pooled element index too big",
       "1 1 2\n0000\n1 1\n4100100104\n00000000410010010001\n00000000\n1 1 0 1\n"},
      {"pooled element index without blocks",
       "1 1 2\n0000\n1 0\n4100100104\n00000000\n1 1 0 0\n"},
      {"pooled child without kinds",
       "2 1 2\n0000\n1 0\n8100100101\n00000000\n1 0 0 -1\n0 0 0 -1\n"},
      {"negative pool count", "1 1 2\n0000\n-1 0\n1 0 0 -1\n"},
      {"pool count beyond the text", "1 1 2\n0000\n2000000000 0\n4100100104\n00000000"},
      {"empty text", ""},
  };
  for (auto &r : rows) {
    SCOPED_TRACE(r.why);
    loaded l;
    load(l, r.text);
    EXPECT_EQ(l.rc, -1);
    EXPECT_EQ(qz_bt_error(l.t), 11);
  }
}

// Every text cut short of its end is refused, whatever token the cut hits.
TEST(ByteTree, TruncatedTreesAreRefused) {
  for (const char *tree : {kNested, kPooled}) {
    std::string full(tree);
    while (full.back() == '\n') full.pop_back();
    for (size_t n = 0; n < full.size(); n++) {
      loaded l;
      load(l, full.substr(0, n));
      EXPECT_EQ(l.rc, -1) << "cut at " << n << " of " << full.size();
      EXPECT_EQ(qz_bt_error(l.t), 11) << "cut at " << n;
    }
    loaded whole;
    load(whole, full);
    EXPECT_EQ(whole.rc, 0);
  }
}

TEST(ByteTree, PairLookupKeysBySecondByteThenFirst) {
  btw_tree *w = btw_new(2, "\0\0", btw_elem_hex16);
  const uint16_t x = 0x0A0B, y = 0x0C0D;
  ASSERT_EQ(btw_add(w, (const unsigned char *)"\x30\x42", 2, &x), 0);
  ASSERT_EQ(btw_add(w, (const unsigned char *)"\x30\x43", 2, nullptr), 0);
  ASSERT_EQ(btw_add(w, (const unsigned char *)"\x31\x42", 2, &y), 0);
  loaded l;
  load(l, btw_write(w, BTW_NESTED));
  btw_delete(w);
  ASSERT_EQ(l.rc, 0);
  int32_t cell = 0;
  EXPECT_EQ(e16(qz_bt_lookup_pair("\x42\x30", l.t, 2, &cell)), 0x0A0B);
  EXPECT_EQ(e16(qz_bt_lookup_pair("\x42\x31", l.t, 2, &cell)), 0x0C0D);
  EXPECT_EQ(e16(qz_bt_lookup_pair("\x43\x30", l.t, 2, &cell)), 0);
  EXPECT_EQ(cell, 0);
  EXPECT_EQ(qz_bt_lookup_pair("\x42\x30", l.t, 1, &cell), nullptr);
  EXPECT_EQ(cell, 7);
}

// With shortest character 2 a small wide value is padded with a zero byte in
// front; with shortest 1 it is looked up alone; above 0xFFFFFF all four bytes
// count whatever the shortest character.
TEST(ByteTree, WideLookupPadsToTheShortestCharacter) {
  const uint16_t a = 0x1111, b = 0x2222, c = 0x3333;
  btw_tree *two = btw_new(2, "\0\0", btw_elem_hex16);
  btw_add(two, (const unsigned char *)"\x00\x41", 2, &a);
  btw_add(two, (const unsigned char *)"\x81\x30\x81\x30", 4, &c);
  btw_tree *one = btw_new(2, "\0\0", btw_elem_hex16);
  btw_add(one, (const unsigned char *)"\x41", 1, &b);
  btw_add(one, (const unsigned char *)"\x00\x41", 2, &a);
  btw_add(one, (const unsigned char *)"\x81\x30\x81\x30", 4, &c);
  loaded l2, l1;
  load(l2, btw_write(two, BTW_POOLED));
  load(l1, btw_write(one, BTW_NESTED));
  btw_delete(two);
  btw_delete(one);
  ASSERT_EQ(l2.rc, 0);
  ASSERT_EQ(l1.rc, 0);
  ASSERT_EQ(qz_bt_min_len(l2.t), 2);
  int32_t cell = 0;
  EXPECT_EQ(e16(qz_bt_wc_lookup(&cell, 0x41, l2.t)), 0x1111);
  EXPECT_EQ(e16(qz_bt_wc_lookup(&cell, 0x41, l1.t)), 0x2222);
  EXPECT_EQ(e16(qz_bt_wc_lookup(&cell, 0x81308130, l2.t)), 0x3333);
  EXPECT_EQ(e16(qz_bt_wc_lookup(&cell, 0x81308130, l1.t)), 0x3333);
  EXPECT_EQ(cell, 0);
  EXPECT_EQ(qz_bt_wc_lookup(&cell, 0x308130, l2.t), nullptr);
  EXPECT_EQ(cell, 1);
  l1.t->min_len = 5;  // more bytes than a character can have
  cell = 0;
  EXPECT_EQ(qz_bt_wc_lookup(&cell, 0x41, l1.t), nullptr);
  EXPECT_EQ(cell, 1);
  l1.t->min_len = 0;  // the value's own byte count is taken
  EXPECT_EQ(e16(qz_bt_wc_lookup(&cell, 0x41, l1.t)), 0x2222);
}

// Memory through the hooks: fail the n-th allocation for every n a load
// makes; each failure reports 3 and the tree still releases everything.
int g_alloc_left = -1;
long g_live = 0;
void *counting_malloc(size_t size) {
  if (g_alloc_left == 0) return nullptr;
  if (g_alloc_left > 0) g_alloc_left--;
  g_live++;
  return malloc(size);
}
void counting_free(void *p) {
  if (p) g_live--;
  free(p);
}

TEST(ByteTree, EveryAllocationFailureIsReportedAndLeaksNothing) {
  qz_setextfunc(nullptr, QZ_EXT_MALLOC, (qz_ext_func)counting_malloc);
  qz_setextfunc(nullptr, QZ_EXT_FREE, (qz_ext_func)counting_free);
  const uint8_t def[2] = {};
  for (const char *tree : {kNested, kPooled}) {
    bool loaded_once = false;
    for (int n = 0; n < 200 && !loaded_once; n++) {
      g_live = 0;
      g_alloc_left = n;
      qz_byte_tree *t = qz_bt_create(2, 0, def);
      if (t) {
        stream s(tree);
        int32_t rc = qz_bt_load(s.fp, t, 4, read16);
        if (rc == 0)
          loaded_once = true;
        else
          EXPECT_EQ(qz_bt_error(t), 3) << "allocation " << n;
        qz_bt_free(t);
      }
      EXPECT_EQ(g_live, 0) << "allocation " << n;
    }
    EXPECT_TRUE(loaded_once);
  }
  g_alloc_left = -1;
  qz_setextfunc(nullptr, QZ_EXT_MALLOC, nullptr);
  qz_setextfunc(nullptr, QZ_EXT_FREE, nullptr);
}

// ---- random round trips through the writer --------------------------------

struct model {
  size_t esize;
  std::string def;
  std::map<std::string, std::string> chars;  // bytes -> element
};

// A random code set: some lead-byte ranges at each level, ends elsewhere,
// elements drawn from a small palette so that runs and shared blocks occur.
// A regular code set gives every node of a level the same lead bytes and the
// same gaps (as UTF-8 does), so that its nodes share kind tables.
model random_model(std::mt19937 &rng, size_t esize, bool cvo, bool regular) {
  model m;
  m.esize = esize;
  std::vector<std::string> palette;
  for (int i = 0; i < 6; i++) {
    std::string e(esize, '\0');
    if (cvo) {
      unsigned n = rng() % esize;
      e[0] = (char)(n | ((rng() % 4) << 3));
      for (unsigned k = 1; k <= n; k++) e[k] = (char)rng();
    } else {
      for (auto &ch : e) ch = (char)rng();
    }
    palette.push_back(e);
  }
  m.def = palette[0];
  int depth = 1 + rng() % 4;
  std::vector<std::string> prefixes{""};
  for (int level = 1; level <= depth; level++) {
    std::vector<std::string> next;
    unsigned lo = rng() % 256, hi = lo + rng() % 40;
    std::vector<bool> gap(256);
    for (unsigned b = 0; b < 256; b++) gap[b] = rng() % 3 == 0;
    for (const auto &p : prefixes) {
      if (!regular) {
        lo = rng() % 256, hi = lo + rng() % 40;
        for (unsigned b = 0; b < 256; b++) gap[b] = rng() % 3 == 0;
      }
      for (unsigned b = 0; b < 256; b++) {
        bool lead = level < depth && b >= lo && b <= hi && next.size() < 60;
        std::string s = p + (char)b;
        if (lead)
          next.push_back(s);
        else if (!gap[b])
          m.chars[s] = rng() % 4 == 0 ? palette[rng() % palette.size()] : m.def;
      }
    }
    prefixes = next;
    if (prefixes.empty()) break;
  }
  return m;
}

// What the model says for the bytes at s: element or null, bytes examined.
const std::string *model_lookup(const model &m, const std::string &s, size_t *used) {
  for (size_t i = 1; i <= s.size(); i++) {
    auto it = m.chars.lower_bound(s.substr(0, i));
    if (it != m.chars.end() && it->first == s.substr(0, i)) {
      *used = i;
      return &it->second;
    }
    if (it == m.chars.end() || it->first.compare(0, i, s, 0, i) != 0) {
      *used = i;
      return nullptr;
    }
  }
  *used = s.size();
  return nullptr;
}

qz_wchar wide_of(const std::string &s) {
  qz_wchar w = 0;
  for (unsigned char c : s) w = w << 8 | c;
  return w;
}

void check_against_model(const model &m, const qz_byte_tree *t, std::mt19937 &rng) {
  size_t longest = 0, shortest = 4;
  for (auto &kv : m.chars) {
    longest = std::max(longest, kv.first.size());
    shortest = std::min(shortest, kv.first.size());
  }
  ASSERT_EQ(qz_bt_max_len(t), (int32_t)longest);
  ASSERT_EQ(qz_bt_min_len(t), (int32_t)shortest);
  for (auto &[bytes, elem] : m.chars) {
    std::string s = bytes + std::string(4, '\xEE');
    int32_t cell = 0, used = -1;
    const void *e = qz_bt_lookup_len(s.data(), t, &used, &cell);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(memcmp(e, elem.data(), m.esize), 0);
    ASSERT_EQ(used, (int32_t)bytes.size());
    ASSERT_EQ(qz_bt_charlen(s.data(), t, &cell), (int32_t)bytes.size());
    ASSERT_EQ(qz_bt_nlookup(bytes.data(), t, (int32_t)bytes.size(), &cell), e);
    if (bytes.size() > 1) {
      ASSERT_EQ(qz_bt_nlookup_len(bytes.data(), t, (int32_t)bytes.size() - 1, &used, &cell), nullptr);
      ASSERT_EQ(cell, 7);
      ASSERT_EQ(used, (int32_t)bytes.size() - 1);
    }
    // The wide form reaches the character when its value has the right
    // number of bytes once padded to the shortest character.
    qz_wchar w = wide_of(bytes);
    size_t sig = w <= 0xFF ? 1 : w <= 0xFFFF ? 2 : w <= 0xFFFFFF ? 3 : 4;
    if (std::max(sig, shortest) == bytes.size() || w > 0xFFFFFF) {
      cell = 55;
      ASSERT_EQ(qz_bt_wc_lookup(&cell, w, t), e) << std::hex << w;
      ASSERT_EQ(cell, 55);
    }
  }
  for (int i = 0; i < 400; i++) {
    std::string s;
    for (int k = 0; k < 5; k++) s += (char)(rng() % 256);
    size_t mused = 0;
    const std::string *me = model_lookup(m, s, &mused);
    int32_t cell = 0, used = -1;
    const void *e = qz_bt_lookup_len(s.data(), t, &used, &cell);
    ASSERT_EQ(used, (int32_t)mused);
    if (!me) {
      ASSERT_EQ(e, nullptr);
      ASSERT_EQ(cell, 1);
    } else {
      ASSERT_NE(e, nullptr);
      ASSERT_EQ(memcmp(e, me->data(), m.esize), 0);
    }
  }
}

TEST(ByteTree, RandomTreesRoundTripThroughTheWriter) {
  struct {
    size_t esize;
    btw_elem_writer w;
    qz_bt_elem_reader r;
    bool cvo;
  } kinds[] = {{2, btw_elem_hex16, read16, false},
               {5, btw_elem_cvo, read_cvo, true},
               {3, write_bytes, read_bytes, false}};
  std::mt19937 rng(20261221);
  for (int round = 0; round < 24; round++) {
    auto &k = kinds[round % 3];
    bool regular = round % 2 == 1;
    model m = random_model(rng, k.esize, k.cvo, regular);
    btw_tree *w = btw_new(m.esize, m.def.data(), k.w);
    for (auto &[bytes, elem] : m.chars)
      ASSERT_EQ(btw_add(w, (const unsigned char *)bytes.data(), bytes.size(), elem.data()), 0);
    int32_t nested_tables = 0;
    for (btw_form form : {BTW_NESTED, BTW_POOLED}) {
      SCOPED_TRACE(testing::Message() << "round " << round << " form " << form);
      loaded l;
      load(l, btw_write(w, form), (uint32_t)m.esize, k.r);
      ASSERT_EQ(l.rc, 0) << qz_bt_error(l.t);
      ASSERT_EQ(memcmp(l.t->default_elem, m.def.data(), m.esize), 0);
      check_against_model(m, l.t, rng);
      if (form == BTW_NESTED) {
        nested_tables = l.t->n_kind_tables;
      } else if (regular && nested_tables > 8) {  // at most two tables a level
        EXPECT_LE(l.t->n_kind_tables, 8);
      }
    }
    btw_delete(w);
  }
}

TEST(ByteTreeWriter, RefusesCharactersThatClash) {
  btw_tree *w = btw_new(2, "\0\0", btw_elem_hex16);
  EXPECT_EQ(btw_add(w, (const unsigned char *)"\x81\x40", 2, nullptr), 0);
  EXPECT_EQ(btw_add(w, (const unsigned char *)"\x81", 1, nullptr), -1);
  EXPECT_EQ(btw_add(w, (const unsigned char *)"\x81\x40\x30", 3, nullptr), -1);
  EXPECT_EQ(btw_add(w, (const unsigned char *)"\x81\x41\x30\x30\x30", 5, nullptr), -1);
  EXPECT_EQ(btw_add(w, (const unsigned char *)"\x81\x40", 2, nullptr), 0);
  EXPECT_EQ(btw_count(w), 1u);
  btw_delete(w);
  EXPECT_EQ(btw_new(0, "", btw_elem_hex16), nullptr);
}

}  // namespace
