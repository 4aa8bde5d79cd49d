// Name tries: case folding in single-byte and two-byte locales, the
// longest-prefix rule, the empty name, overwriting and bad names.
#include "locale/qz_nametrie.h"

#include <gtest/gtest.h>

#include <vector>

#include "locale/qz_lco_test_util.h"

using namespace lco_test;

namespace {

std::vector<qz_wchar> wide(std::initializer_list<qz_wchar> chars) {
  std::vector<qz_wchar> v(chars);
  v.push_back(0);
  return v;
}

std::vector<qz_wchar> wide(const char *ascii) {
  std::vector<qz_wchar> v;
  for (const char *p = ascii; *p; ++p) v.push_back(static_cast<unsigned char>(*p));
  v.push_back(0);
  return v;
}

struct Trie {
  qz_locale *loc;
  qz_trie_node *root = nullptr;
  explicit Trie(qz_locale *l) : loc(l) {}
  ~Trie() { qz_trie_free(loc, root); }
  void add(const char *name, int32_t value) {
    ASSERT_EQ(qz_trie_insert(loc, &root, name, value), 0) << name;
  }
  // {length, value}, or {-1, -1} for no match.
  std::pair<int32_t, int32_t> find(const std::vector<qz_wchar> &in) const {
    int32_t len = -7, val = -7;
    if (qz_trie_lookup(loc, root, in.data(), &len, &val) != 0) return {-1, -1};
    return {len, val};
  }
};

class NameTrie : public ::testing::Test {
 protected:
  void SetUp() override { isolate_environment(); }
};

TEST_F(NameTrie, MonthAndWeekdayNamesInEveryLocaleForm) {
  for (const char *file : {"toy8.lco", "toy16.lco", "toy16_pooled.lco"}) {
    SCOPED_TRACE(file);
    Loaded l;
    load_path(fixture_path(file), &l);
    ASSERT_EQ(l.read, 0);
    Trie t(l.loc);
    t.add("Monday", 1);
    t.add("Tuesday", 2);
    t.add("May", 4);
    t.add("Mayo", 40);  // "May" begins it: the longer name wins
    t.add("Mars", 9);
    t.add("Adar I", 6);
    t.add("Adar II", 7);
    struct Case {
      const char *input;
      int32_t len, value;
    } cases[] = {
        {"monday", 6, 1},   {"MONDAY", 6, 1}, {"Mondays", 6, 1}, {"Tuesday x", 7, 2},
        {"Mayo", 4, 40},    {"Mayor", 4, 40}, {"May o", 3, 4},   {"MAY", 3, 4},
        {"mars", 4, 9},     {"Mon", -1, -1},  {"Ma", -1, -1},    {"Xmay", -1, -1},
        {"", -1, -1},       {"Adar II", 7, 7}, {"adar I 5760", 6, 6}, {"Adar III", 7, 7},
        {"Adar Ix", 6, 6},
    };
    for (const Case &c : cases) {
      auto r = t.find(wide(c.input));
      EXPECT_EQ(r.first, c.len) << c.input;
      EXPECT_EQ(r.second, c.value) << c.input;
    }
  }
}

TEST_F(NameTrie, LetterWithoutCasePartnerMatchesOnlyItself) {
  Loaded l;
  load_path(fixture_path("toy8.lco"), &l);  // 'q' and 'Q' are not a pair there
  ASSERT_EQ(l.read, 0);
  Trie t(l.loc);
  t.add("qa", 3);
  EXPECT_EQ(t.find(wide("qA")).second, 3);
  EXPECT_EQ(t.find(wide("QA")).first, -1);
}

TEST_F(NameTrie, TwoByteCharactersAreSingleNodes) {
  Loaded l;
  load_path(fixture_path("toy16.lco"), &l);
  ASSERT_EQ(l.read, 0);
  Trie t(l.loc);
  t.add("\x81\x40\x81\x41", 7);
  t.add("\x81\x40" "B", 8);
  EXPECT_EQ(t.find(wide({0x8140, 0x8141})), std::make_pair(2, 7));
  EXPECT_EQ(t.find(wide({0x8140, 'b', 'z'})), std::make_pair(2, 8));
  EXPECT_EQ(t.find(wide({0x8140, 0x8142})).first, -1);
  // One level holds one node per first character.
  ASSERT_NE(t.root, nullptr);
  EXPECT_EQ(t.root->ch, 0x8140u);
  EXPECT_EQ(t.root->sibling, nullptr);
  // A name with an invalid character fails.
  qz_trie_node *bad = nullptr;
  EXPECT_EQ(qz_trie_insert(l.loc, &bad, "A\x81\x20", 1), -1);
  EXPECT_EQ(l.loc->error, QZ_EILSEQ);
  qz_trie_free(l.loc, bad);
}

TEST_F(NameTrie, EmptyNameAndOverwrite) {
  Loaded l;
  load_path(fixture_path("toy8.lco"), &l);
  ASSERT_EQ(l.read, 0);
  Trie t(l.loc);
  t.add("AM", 0);
  t.add("", 5);
  t.add("am", 1);  // the same folded name: the value is replaced
  EXPECT_EQ(t.find(wide("am")), std::make_pair(2, 1));
  // Nothing longer matches: the empty name does, with length 0.
  EXPECT_EQ(t.find(wide("PM")), std::make_pair(0, 5));
  EXPECT_EQ(t.find(wide("")), std::make_pair(0, 5));
  EXPECT_EQ(t.find(wide("a")), std::make_pair(0, 5));

  EXPECT_EQ(qz_trie_insert(l.loc, &t.root, nullptr, 1), -1);
  int32_t len, val;
  EXPECT_EQ(qz_trie_lookup(l.loc, nullptr, wide("am").data(), &len, &val), -1);
  EXPECT_EQ(qz_trie_lookup(l.loc, t.root, nullptr, &len, &val), -1);
}

TEST_F(NameTrie, NoMemoryFailsWithThree) {
  Loaded l;
  load_path(fixture_path("toy8.lco"), &l);
  ASSERT_EQ(l.read, 0);
  qz_trie_node *root = nullptr;
  {
    FailingMalloc fm(2);
    EXPECT_EQ(qz_trie_insert(l.loc, &root, "abcd", 1), -1);
  }
  EXPECT_EQ(l.loc->error, QZ_ENOMEM);
  qz_trie_free(l.loc, root);  // the two nodes made stay and are released
}

}  // namespace
