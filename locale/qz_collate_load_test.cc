// LC_COLLATE section: levels and directions, elements, expansions, the
// derived single-byte tables, malformed counts and references, and the wide
// character to bytes conversion by the collation tree.
#include "locale/qz_collate_load.h"

#include <gtest/gtest.h>

#include <string>

#include "locale/qz_lco_test_util.h"

using namespace lco_test;

namespace {

// Loads small locale fixtures, or edited copies of their text, and checks what the LC_COLLATE
// reader leaves in the locale. Each test fills a Loaded, whose read field is 0 for success and 1
// for a refused file, with the reason in loc->error. The good fixtures come first, then damaged
// text made by replacing or cutting one piece of a good one. The last test uses two loaded trees
// to turn wide characters into bytes.
class CollateLoad : public ::testing::Test {
 protected:
  void SetUp() override { isolate_environment(); }
};

TEST_F(CollateLoad, TwoLevelsSecondBackward) {
  Loaded l;
  load_path(fixture_path("toy8.lco"), &l);
  ASSERT_EQ(l.read, 0);
  qz_locale *loc = l.loc;
  EXPECT_EQ(loc->coll_mode, QZ_COLL_AS_SPECIFIED);
  EXPECT_EQ(loc->coll_levels, 2);
  EXPECT_EQ(loc->coll_direction[0], 1);
  EXPECT_EQ(loc->coll_direction[1], QZ_COLL_BACKWARD);
  EXPECT_EQ(loc->coll_max_index, 0x80);
  EXPECT_EQ(loc->coll_max_weight, 300);
  // The index is one above the byte: 'B' is looked up at 0x43 and holds 0x63, which is 1 + 'b'.
  EXPECT_EQ(loc->coll_weights[0][1 + 'B'], 1 + 'b');  // upper case shares the primary
  EXPECT_EQ(loc->coll_weights[1][1 + 'B'], 2);
  // With two levels only slots 0 and 1 get weight tables.
  EXPECT_EQ(loc->coll_weights[2], nullptr);
  EXPECT_EQ(loc->coll_elem_start, nullptr);  // no elements
  ASSERT_NE(loc->coll_sb_exp[0], nullptr);
  EXPECT_EQ(loc->coll_sb_exp[2], nullptr);
  // The table exists for each level in use, but this fixture has no expansions, so each entry
  // stays null.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(loc->coll_sb_exp[0][b], nullptr) << b;
  EXPECT_EQ(qz_lc_coll_choice(loc), QZ_COLL_IMPL_SB_BACK);
  EXPECT_EQ(loc->error, 0);  // bytes 0x80..0xFF were looked up and are not characters
}

TEST_F(CollateLoad, ElementAndExpansion) {
  Loaded l;
  load_path(fixture_path("toy8_coll.lco"), &l);
  ASSERT_EQ(l.read, 0);
  qz_locale *loc = l.loc;
  ASSERT_EQ(loc->coll_elem_count, 1);
  const qz_coll_element &el = loc->coll_elems[0];
  // The record is 20081 00000063 00000068: two characters, index 0x81, then 'c' and 'h'.
  ASSERT_EQ(el.count, 2);
  EXPECT_EQ(el.chars[0], static_cast<qz_wchar>('c'));
  EXPECT_EQ(el.chars[1], static_cast<qz_wchar>('h'));
  EXPECT_EQ(el.index, 0x81);
  ASSERT_EQ(loc->coll_exp_count, 1);
  ASSERT_EQ(loc->coll_exps[0].count, 2);
  EXPECT_EQ(loc->coll_exps[0].chars[1], static_cast<qz_wchar>('s'));
  // 'x' has weight 0x4000 at level 0 only.
  EXPECT_EQ(loc->coll_sb_exp[0]['x'], &loc->coll_exps[0]);
  EXPECT_EQ(loc->coll_sb_exp[1]['x'], nullptr);
  EXPECT_EQ(loc->coll_sb_exp[0]['y'], nullptr);
  ASSERT_NE(loc->coll_elem_start, nullptr);
  // Only an element's first character is flagged, so 'c' is marked and 'h' is not.
  EXPECT_EQ(loc->coll_elem_start['c'], 1);
  EXPECT_EQ(loc->coll_elem_start['h'], 0);
  EXPECT_EQ(qz_lc_coll_choice(loc), QZ_COLL_IMPL_GENERAL);  // backward + both
  EXPECT_EQ(loc->error, 0);
}

TEST_F(CollateLoad, ThaiModeReadsNothingElse) {
  Loaded l;
  load_path(fixture_path("toy8_thai.lco"), &l);
  ASSERT_EQ(l.read, 0);
  EXPECT_EQ(l.loc->coll_mode, QZ_COLL_THAI);
  // The mode line ends the section, so no level count is read and no weight table is made.
  EXPECT_EQ(l.loc->coll_levels, 0);
  EXPECT_EQ(qz_lc_coll_choice(l.loc), QZ_COLL_IMPL_THAI);
  EXPECT_STREQ(l.loc->lconv.decimal_point, ",");  // the sections after it were read
}

TEST_F(CollateLoad, MalformedSectionsAreRefused) {
  const std::string plain = fixture_text("toy8.lco");
  const std::string coll = fixture_text("toy8_coll.lco");
  // In file order: code-set order 0, highest index 128, 2 levels, no elements, no expansions,
  // highest weight 300. The line breaks at both ends make the replacement match the whole line.
  const std::string counts = "\n0 128 2 0 0 300\n";
  // Each case changes one piece of a good fixture, so the expected error can come only from that
  // change. 2FFFF asks for index 0xFFFF, far above the highest; 00081 declares zero characters;
  // 4001 names expansion 1 in a list that holds only number 0; 20000 expansions exceed the 16384
  // that 14 bits can number.
  struct {
    const char *what;
    const std::string *base;
    std::string from, to;
    int32_t error;
  } cases[] = {
      {"nine levels", &plain, counts, "\n0 128 9 0 0 300\n", 11},
      {"negative level count", &plain, counts, "\n0 128 -1 0 0 300\n", 11},
      {"negative highest index", &plain, counts, "\n0 -1 2 0 0 300\n", 11},
      {"highest index above 16 bits", &plain, counts, "\n0 99999999999 2 0 0 300\n", 11},
      {"tree index above the highest", &plain, counts, "\n0 100 2 0 0 300\n", 11},
      {"negative element count", &plain, counts, "\n0 128 2 -4 0 300\n", 11},
      {"huge expansion count", &plain, counts, "\n0 128 2 0 20000 300\n", 11},
      {"collation tree depth 5", &plain, "as_specified\n1 1 0", "as_specified\n5 1 0", 21},
      {"element index past the tables", &coll, "20081 00000063", "2FFFF 00000063", 11},
      {"element without characters", &coll, "20081 00000063 00000068", "00081", 11},
      {"expansion reference past the list", &coll, "4000 0079", "4001 0079", 11},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    Loaded l;
    load_text(edit(*c.base, c.from, c.to), &l);
    EXPECT_EQ(l.read, 1);
    EXPECT_EQ(l.loc->error, c.error);
  }
}

TEST_F(CollateLoad, SectionCutShortIsRefused) {
  const std::string plain = fixture_text("toy8.lco");
  Loaded l;
  // The text stops just before a row of weights. The end-of-file test after the weight loop must
  // turn this into error 11, rather than let a half-read table pass.
  load_text(plain.substr(0, plain.find("0040 0040")), &l);  // inside the weights
  EXPECT_EQ(l.read, 1);
  EXPECT_EQ(l.loc->error, 11);
}

TEST_F(CollateLoad, WideCharacterToBytesByTheTree) {
  Loaded one, two;
  load_path(fixture_path("toy8.lco"), &one);
  load_path(fixture_path("toy16_pooled.lco"), &two);
  ASSERT_EQ(one.read, 0);
  ASSERT_EQ(two.read, 0);
  // 0x4141 and 0x418140 fail at their first byte: 0x41 already completes a character, so it cannot
  // lead on to another byte. 0x8120 fails one step later, after 0x81 has been written to out,
  // which is why the bytes are compared only on success.
  struct {
    qz_locale *loc;
    qz_wchar wc;
    int32_t result;
    const char *bytes;
  } cases[] = {
      {one.loc, 0x41, 1, "\x41"},
      {one.loc, 0x90, -1, ""},  // not a character
      {one.loc, 0x4141, -1, ""},
      {two.loc, 0x8140, 2, "\x81\x40"},
      {two.loc, 0x827E, 2, "\x82\x7E"},
      {two.loc, 0x41, 1, "\x41"},
      {two.loc, 0x8120, -1, ""},  // lead byte accepted, trail byte not
      {two.loc, 0x418140, -1, ""},
      {two.loc, 0x81, -1, ""},  // a lead byte alone is not a character
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.wc);
    char out[4] = {0, 0, 0, 0};
    // Cases share a locale, so the error of one must be cleared before the next; a successful
    // conversion does not clear it.
    c.loc->error = 0;
    EXPECT_EQ(__qz_sl_wctomb(c.loc, out, c.wc), c.result);
    if (c.result > 0) {
      // The output has no terminating zero, so both strings are built with the expected length.
      EXPECT_EQ(std::string(out, c.result), std::string(c.bytes, c.result));
      EXPECT_EQ(c.loc->error, 0);
    } else {
      EXPECT_EQ(c.loc->error, 1);
    }
  }
}

}  // namespace
