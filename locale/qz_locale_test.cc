// Locale object: the empty object, the sentinel on exhausted memory,
// category numbers, the single-byte tables and the choice of the slots.
#include "locale/qz_locale.h"

#include <gtest/gtest.h>

#include <cstring>

#include "locale/qz_bytetree.h"
#include "locale/qz_frame.h"
#include "locale/qz_lco_test_util.h"

using namespace lco_test;

namespace {

// SetUp runs before each test, so every case starts from an isolated environment whatever ran
// before it.
class LocaleObject : public ::testing::Test {
 protected:
  void SetUp() override { isolate_environment(); }
};

TEST_F(LocaleObject, NewObjectIsEmpty) {
  qz_locale *loc = nullptr;
  ASSERT_EQ(qz_create_null_locale_4(&loc), 0);
  EXPECT_EQ(*__qz_ext_errno(loc), 0);
  EXPECT_EQ(loc->case_expansion, 1.0);
  EXPECT_EQ(loc->upper_map, nullptr);
  EXPECT_EQ(loc->lower_map, nullptr);
  EXPECT_EQ(loc->class_table, nullptr);
  EXPECT_EQ(loc->single_byte, 0);
  EXPECT_EQ(loc->codeset_order, 0);
  // These arrays are indexed from 0 while category numbers start at 2, so category c lives at
  // index c - 2, as FreeThenNullLeavesAFreshCategory shows.
  for (int c = 0; c < QZ_LC_NCATS; ++c) {
    EXPECT_STREQ(loc->csname[c], "");
    EXPECT_STREQ(loc->filename[c], "");
    EXPECT_EQ(loc->wcsname[c][0], 0);
    EXPECT_EQ(loc->wfilename[c][0], 0);
  }
  // Empty trees that every look-up refuses; the longest character is 0.
  ASSERT_NE(loc->codeset_tree, nullptr);
  ASSERT_NE(loc->case_tree, nullptr);
  ASSERT_NE(loc->coll_tree, nullptr);
  EXPECT_EQ(qz_bt_max_len(loc->codeset_tree), 0);
  EXPECT_EQ(loc->nmm.monetary.int_frac_digits, QZ_LC_NOT_AVAILABLE);
  EXPECT_EQ(loc->nmm.numeric.decimal_point.mb, nullptr);
  EXPECT_EQ(loc->time.calendar, 0);
  // The slots are usable before any category is installed.
  ASSERT_NE(loc->mbstowcs, nullptr);
  ASSERT_NE(loc->mbfstowcfs, nullptr);
  ASSERT_NE(loc->mbscoll, nullptr);
  ASSERT_NE(loc->mbfscoll, nullptr);
  ASSERT_NE(loc->mbsxfrm, nullptr);
  // The buffer starts with nonzero values, and the -1 below shows that a callable slot still
  // refuses "A" while the code-set tree is empty.
  qz_wchar out[4] = {9, 9, 9, 9};
  EXPECT_EQ(loc->mbstowcs(loc, out, "A", 4), -1);  // no character is valid yet
  qz_lc_destroy(loc);
}

TEST_F(LocaleObject, NoMemoryStoresTheSentinel) {
  qz_locale *loc = nullptr;
  {
    // An allowance of 0 makes the very first allocation fail. The inner block limits the failing
    // allocator to the call under test, so the checks after it run with normal memory.
    FailingMalloc fail(0);
    EXPECT_EQ(qz_create_null_locale_4(&loc), -1);
  }
  // The stored pointer is the address of a global object, not a heap block, which is why this test
  // does not end with qz_lc_destroy.
  EXPECT_EQ(loc, &qz_locale_sentinel_3);
  EXPECT_EQ(*__qz_ext_errno(loc), 3);
}

TEST_F(LocaleObject, NoMemoryForAnEmptyTreeGoesOn) {
  qz_locale *loc = nullptr;
  {
    FailingMalloc fail(1);  // the object itself, then nothing
    ASSERT_EQ(qz_create_null_locale_4(&loc), 0);
  }
  // Creation returned 0 although the error is 3, so a caller that needs the trees must look at the
  // error or the tree pointers as well as the result.
  EXPECT_EQ(*__qz_ext_errno(loc), 3);
  EXPECT_EQ(loc->codeset_tree, nullptr);
  EXPECT_EQ(loc->coll_tree, nullptr);
  // Installation refuses a locale without a code-set tree.
  EXPECT_EQ(qz_numeric_install(loc), -1);
  qz_lc_destroy(loc);
}

TEST_F(LocaleObject, CategoryNumbersOutsideTwoToSevenAreRefused) {
  qz_locale *loc = nullptr;
  ASSERT_EQ(qz_create_null_locale_4(&loc), 0);
  qz_byte_tree *tree = loc->codeset_tree;
  // The values 1 and 8 are the direct neighbours of the valid range 2 to 7; 0 and -1 lie further
  // below it.
  for (int32_t bad : {-1, 0, 1, 8}) {
    loc->error = 0;
    qz_make_null_category(loc, bad);
    EXPECT_EQ(loc->error, 9) << bad;
    // Clearing the error again is needed here, or the 9 left by qz_make_null_category would
    // satisfy the check for qz_free_category.
    loc->error = 0;
    qz_free_category(loc, bad);
    EXPECT_EQ(loc->error, 9) << bad;
  }
  // Comparing the pointer with the one saved before the loop would reveal a tree that a refused
  // call had released or replaced.
  EXPECT_EQ(loc->codeset_tree, tree);  // nothing changed
  qz_lc_destroy(loc);
}

TEST_F(LocaleObject, FreeThenNullLeavesAFreshCategory) {
  Loaded l;
  load_path(fixture_path("toy8_coll.lco"), &l);
  ASSERT_EQ(l.read, 0);
  qz_locale *loc = l.loc;
  // The order matters: qz_free_category gives up the loaded contents and qz_make_null_category
  // then builds the empty state. The checks after the loop rely on both having run for all six
  // categories.
  for (int32_t c = QZ_LC_CTYPE; c <= QZ_LC_MESSAGES; ++c) {
    qz_free_category(loc, c);
    qz_make_null_category(loc, c);
    EXPECT_STREQ(loc->csname[c - 2], "") << c;
  }
  EXPECT_EQ(loc->coll_levels, 0);
  EXPECT_EQ(loc->coll_exps, nullptr);
  EXPECT_EQ(loc->user_classes, nullptr);
  EXPECT_EQ(loc->lconv.decimal_point, nullptr);
  EXPECT_EQ(qz_bt_max_len(loc->codeset_tree), 0);
  // The monetary one-byte values keep what the installation set.
  EXPECT_EQ(loc->lconv.frac_digits, 2);
}

TEST_F(LocaleObject, SingleByteTablesFollowTheCaseAndClassTrees) {
  Loaded l;
  load_path(fixture_path("toy8.lco"), &l);
  ASSERT_EQ(l.read, 0);
  qz_locale *loc = l.loc;
  ASSERT_EQ(loc->single_byte, 1);
  ASSERT_NE(loc->upper_map, nullptr);
  ASSERT_NE(loc->class_table, nullptr);
  // Each row gives a byte, its upper and lower partner and its class mask. For 'a' the maps give
  // 'A' and 'a' with mask 2; a byte without a partner, such as 'q' or '5', maps to itself.
  struct {
    int byte, upper, lower;
    uint16_t mask;
  } cases[] = {
      {'a', 'A', 'a', 2}, {'Z', 'Z', 'z', 1}, {'q', 'q', 'q', 2},  // q has no pair
      {'5', '5', '5', 4}, {' ', ' ', ' ', 8}, {0x90, 0x90, 0x90, 0},  // not a character
  };
  for (auto &c : cases) {
    EXPECT_EQ(loc->upper_map[c.byte], c.upper) << c.byte;
    EXPECT_EQ(loc->lower_map[c.byte], c.lower) << c.byte;
    EXPECT_EQ(loc->class_table[c.byte], c.mask) << c.byte;
  }
  // Bytes outside the trees do not leave an error behind.
  EXPECT_EQ(loc->error, 0);
  // The single-byte conversion slot is in place.
  qz_wchar out[8];
  // The hex escape ends before 'z', which is no hex digit, so the input is two bytes. 0x90 has no
  // class but still converts to its own value, and out[2] holds the terminator that the count of 2
  // leaves out.
  EXPECT_EQ(loc->mbstowcs(loc, out, "\x90z", 8), 2);
  EXPECT_EQ(out[0], 0x90u);
  EXPECT_EQ(out[2], 0u);
}

TEST_F(LocaleObject, TablesFailWithoutMemoryAndKeepTheOldOnes) {
  Loaded l;
  load_path(fixture_path("toy8.lco"), &l);
  ASSERT_EQ(l.read, 0);
  qz_locale *loc = l.loc;
  unsigned char *upper = loc->upper_map;
  qz_mbstowcs_fn slot = loc->mbstowcs;
  // The allowances make the first, second and third allocation fail in turn. After each failure
  // the old table and slot must still be in place, so new tables may only replace them once all
  // are ready.
  for (long allow : {0L, 1L, 2L}) {
    loc->error = 0;
    {
      FailingMalloc fail(allow);
      EXPECT_EQ(qz_lc_tables(loc), -1);
    }
    EXPECT_EQ(loc->error, 3);
    EXPECT_EQ(loc->upper_map, upper);
    EXPECT_EQ(loc->mbstowcs, slot);
  }
}

TEST_F(LocaleObject, CollationSlotChoice) {
  qz_locale *loc = nullptr;
  ASSERT_EQ(qz_create_null_locale_4(&loc), 0);
  // The dir1 column is the direction of the second level, where 2 means backward; the first level
  // stays at 1 throughout. In the third row levels is 1, so the backward value at index 1 must be
  // ignored.
  struct {
    int32_t single_byte, mode, levels, dir1, exps, elems, expect;
  } cases[] = {
      {1, 1, 2, 2, 0, 0, QZ_COLL_IMPL_SB_BACK},  // backward level only
      {1, 1, 1, 1, 0, 0, QZ_COLL_IMPL_SB_BACK},  // nothing special
      {1, 1, 1, 2, 0, 0, QZ_COLL_IMPL_SB_BACK},  // direction past the level count
      {1, 1, 2, 2, 3, 0, QZ_COLL_IMPL_GENERAL},  // backward and expansions
      {1, 1, 1, 0, 3, 0, QZ_COLL_IMPL_SB_EXP},
      {1, 1, 1, 0, 0, 2, QZ_COLL_IMPL_SB_ELEM},
      {1, 1, 1, 0, 1, 1, QZ_COLL_IMPL_GENERAL},
      {0, 1, 1, 0, 0, 0, QZ_COLL_IMPL_GENERAL},  // multibyte always general
      {0, 1, 2, 2, 0, 0, QZ_COLL_IMPL_GENERAL},
      {0, 2, 0, 0, 0, 0, QZ_COLL_IMPL_THAI},     // Thai whatever the code set
      {1, 2, 2, 2, 1, 1, QZ_COLL_IMPL_THAI},
  };
  for (auto &c : cases) {
    loc->single_byte = c.single_byte;
    loc->coll_mode = c.mode;
    loc->coll_levels = c.levels;
    loc->coll_direction[0] = 1;
    loc->coll_direction[1] = c.dir1;
    loc->coll_exp_count = c.exps;
    loc->coll_elem_count = c.elems;
    EXPECT_EQ(qz_lc_coll_choice(loc), c.expect)
        << c.single_byte << " " << c.mode << " " << c.levels << " " << c.dir1 << " " << c.exps
        << " " << c.elems;
  }
  // The loop set counts without any arrays behind them. They go back to 0 so that qz_lc_destroy
  // meets a locale whose counts match its contents.
  loc->coll_levels = 0;
  loc->coll_exp_count = loc->coll_elem_count = 0;
  qz_lc_destroy(loc);
}

TEST_F(LocaleObject, WideNamesFollowTheByteNames) {
  qz_locale *loc = nullptr;
  ASSERT_EQ(qz_create_null_locale_4(&loc), 0);
  std::strcpy(loc->csname[1], "8859-1");
  // The escape stops at 't', so the name is six bytes long: 0xE9, 't' and ".lco". That puts the
  // wide terminator at index 6.
  std::strcpy(loc->filename[5], "\xE9t.lco");
  qz_lc_widen_names(loc);
  EXPECT_EQ(loc->wcsname[1][0], '8');
  EXPECT_EQ(loc->wcsname[1][5], '1');
  EXPECT_EQ(loc->wcsname[1][6], 0);
  // Where char is signed, widening without a step through unsigned char would extend the sign and
  // give 0xFFFFFFE9 instead.
  EXPECT_EQ(loc->wfilename[5][0], 0xE9);  // the byte's unsigned value
  EXPECT_EQ(loc->wfilename[5][6], 0);
  qz_lc_destroy(loc);
}

}  // namespace
