// Locale object files: whole loads of the fixtures, the header and framing
// rules, malformed LC_CTYPE data, the installation and the code-set check.
#include "locale/qz_lcofile.h"

#include <gtest/gtest.h>

#include <cstring>

#include "locale/qz_bytetree.h"
#include "locale/qz_codeset.h"
#include "locale/qz_collate_load.h"
#include "locale/qz_frame.h"
#include "locale/qz_lco_test_util.h"

using namespace lco_test;

namespace {

// Each test keeps its locales in Loaded objects or destroys them by hand, so a pointer taken from
// one is valid only in the scope of its Loaded. Hooks and caches that a test sets must be undone
// before it ends.
class LcoFile : public ::testing::Test {
 protected:
  void SetUp() override { isolate_environment(); }
};

TEST_F(LcoFile, SingleByteLocaleLoadsWhole) {
  Loaded l;
  load_path(fixture_path("toy8.lco"), &l);
  ASSERT_EQ(l.read, 0);
  ASSERT_EQ(l.finish, 0);
  qz_locale *loc = l.loc;
  EXPECT_EQ(loc->error, 0);
  // The file names its code set once; qz_lco_read_all copies that name to each category before it
  // reads a section.
  for (int c = 0; c < QZ_LC_NCATS; ++c) EXPECT_STREQ(loc->csname[c], "819");
  EXPECT_EQ(loc->single_byte, 1);
  EXPECT_EQ(loc->case_expansion, 4.0);  // pair line ends after the last pair
  ASSERT_EQ(loc->user_class_count, 2);
  EXPECT_EQ(loc->user_classes[0].number, 1);
  EXPECT_STREQ(loc->user_classes[0].name, "alpha");
  EXPECT_STREQ(loc->user_classes[1].name, "blank");
  EXPECT_EQ(loc->case_pair_count, 25);
  // Pair 0 is a zero entry that the reader adds itself, so the first pair of the file has index 1
  // and 25 pairs end at index 25.
  EXPECT_EQ(loc->case_pairs[1].upper, 0x41u);
  EXPECT_EQ(loc->case_pairs[1].lower, 0x61u);
  // Installation gave every category string its wide form.
  ASSERT_NE(loc->nmm.numeric.decimal_point.wc, nullptr);
  EXPECT_EQ(loc->nmm.numeric.decimal_point.wc[0], static_cast<qz_wchar>(','));
  EXPECT_EQ(loc->nmm.numeric.decimal_point.wc[1], 0u);
  ASSERT_NE(loc->nmm.monetary.int_curr_symbol.wc, nullptr);
  EXPECT_EQ(loc->nmm.monetary.int_curr_symbol.wc[3], static_cast<qz_wchar>(' '));
  ASSERT_NE(loc->nmm.messages.yesstr.wc, nullptr);
  EXPECT_EQ(loc->nmm.messages.yesstr.wc[2], static_cast<qz_wchar>('s'));
  EXPECT_EQ(loc->time.calendar, 1);
  // ... and rebuilt the conventions.
  ASSERT_NE(loc->lconv.decimal_point, nullptr);
  EXPECT_STREQ(loc->lconv.decimal_point, ",");
  ASSERT_NE(loc->lconv.currency_symbol, nullptr);
  EXPECT_STREQ(loc->lconv.currency_symbol, "$");
}

TEST_F(LcoFile, TwoByteLocaleLoadsInBothTreeForms) {
  for (const char *name : {"toy16.lco", "toy16_pooled.lco"}) {
    SCOPED_TRACE(name);
    Loaded l;
    load_path(fixture_path(name), &l);
    ASSERT_EQ(l.read, 0);
    ASSERT_EQ(l.finish, 0);
    qz_locale *loc = l.loc;
    EXPECT_EQ(loc->single_byte, 0);
    EXPECT_EQ(qz_bt_max_len(loc->codeset_tree), 2);
    EXPECT_EQ(qz_bt_min_len(loc->codeset_tree), 1);
    EXPECT_EQ(loc->upper_map, nullptr);  // multibyte: no single-byte tables
    EXPECT_EQ(loc->class_table, nullptr);
    EXPECT_EQ(qz_lc_coll_choice(loc), QZ_COLL_IMPL_GENERAL);
    qz_wchar out[8];
    // The literal is split because "\x40A" would be read as one longer hex escape. The five bytes
    // form three characters, 81 40, 41 and 82 7E; the result 3 leaves out the terminator checked
    // in out[3].
    EXPECT_EQ(loc->mbstowcs(loc, out, "\x81\x40" "A\x82\x7E", 8), 3);
    EXPECT_EQ(out[0], 0x8140u);
    EXPECT_EQ(out[1], 0x41u);
    EXPECT_EQ(out[2], 0x827Eu);
    EXPECT_EQ(out[3], 0u);
    EXPECT_EQ(loc->mbstowcs(loc, out, "\x81\x20", 8), -1);  // invalid trail byte
    EXPECT_EQ(loc->error, 1);
  }
}

TEST_F(LcoFile, CaseExpansionFactorFromThePairLine) {
  const std::string base = fixture_text("toy8.lco");
  const std::string last_pair = "00000059 00000079 0000005A 0000007A\n";
  struct {
    const char *end;
    double factor;
  } cases[] = {{"\n", 4.0}, {" 2.0\n", 2.0}, {"  1.5e0\n", 1.5}, {" x\n", 1.0}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.end);
    Loaded l;
    load_text(edit(base, last_pair, "00000059 00000079 0000005A 0000007A" + std::string(c.end)),
              &l);
    ASSERT_EQ(l.read, 0);
    EXPECT_EQ(l.loc->case_expansion, c.factor);
  }
}

TEST_F(LcoFile, HeaderRules) {
  const std::string base = fixture_text("toy8.lco");
  // Header count 3 takes line 4 as the code-set line: its first 19 bytes.
  // Without '=' no line is skipped either.
  for (const char *header : {"HEADER_LINES=3", "HEADER LINES"}) {
    SCOPED_TRACE(header);
    Loaded l;
    load_text(edit(base, "HEADER_LINES=5", header), &l);
    // The name is stored as it stands, so the odd text does not stop the read; the marker search
    // skips the header lines left over.
    ASSERT_EQ(l.read, 0);
    EXPECT_STREQ(l.loc->csname[0], "# hand-made locale ");
  }
  // A huge count skips to the end of the file: no LC_CTYPE marker follows.
  {
    Loaded l;
    // With a 64-bit long the number parses, and the skip loop ends at the first failed line read
    // rather than at the count. The header still counts as read, with an empty name, so the 11
    // comes from the marker search.
    load_text(edit(base, "HEADER_LINES=5", "HEADER_LINES=99999999999999"), &l);
    EXPECT_EQ(l.read, 1);
    EXPECT_EQ(l.loc->error, 11);
  }
}

TEST_F(LcoFile, MalformedFilesFailWithTheirError) {
  const std::string base = fixture_text("toy8.lco");
  // The count is matched together with the first pair because edit changes the first match, and a
  // bare 25 could hit an earlier number. The table below keeps c_str() pointers into this string,
  // so it must outlive the table unchanged.
  const std::string first_pair = "25\n00000041 00000061";
  struct {
    const char *what, *from, *to;
    int32_t error;
  } cases[] = {
      {"converter file", "FILE_TYPE=locale_object", "FILE_TYPE=codeset_conversion_object", 11},
      {"empty file type", "FILE_TYPE=locale_object", "", 11},
      {"compiler version 10", "COMPILER_VERSION=11", "COMPILER_VERSION=10", 51},
      {"marker with a trailing blank", "### LC_CTYPE\n", "### LC_CTYPE \n", 11},
      {"no LC_COLLATE marker", "### LC_COLLATE\n", "## LC_COLLATE\n", 11},
      {"code-set tree depth 5", "### LC_CTYPE\n1 1 0", "### LC_CTYPE\n5 1 0", 21},
      {"huge user class count", "\n2\n1 alpha", "\n99999999999\n1 alpha", 11},
      {"negative pair count", first_pair.c_str(), "-3\n00000041 00000061", 11},
      {"huge pair count", first_pair.c_str(), "70000\n00000041 00000061", 11},
      {"case index past the pairs", first_pair.c_str(), "24\n00000041 00000061", 11},
      {"negative factor", "0000007A\n### LC_COLLATE", "0000007A -2\n### LC_COLLATE", 11},
      {"factor out of range", "0000007A\n### LC_COLLATE", "0000007A 1e999\n### LC_COLLATE", 11},
      {"factor not a number", "0000007A\n### LC_COLLATE", "0000007A nan\n### LC_COLLATE", 11},
      {"unknown collation mode", "as_specified\n", "as specified\n", 11},
      {"bad string token", "### LC_NUMERIC\n1 2C", "### LC_NUMERIC\n1\n2C", 8},
      {"bad calendar line", "gregorian\n", "gregorian\r\n", 50},
  };
  // Loading stops at the first failure, so each edit must break just one thing ahead of the rest.
  // With 24 pairs, for example, the leftover " 0000005A 0000007A" would parse as the valid factor
  // 5, so it is the check of the tree's largest index, 25, that refuses the file.
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    Loaded l;
    load_text(edit(base, c.from, c.to), &l);
    EXPECT_EQ(l.read, 1);
    EXPECT_EQ(l.loc->error, c.error);
  }
}

// Categories are installed one by one and nothing is rolled back, so a late failure leaves a
// partly filled object that Loaded must still be able to destroy.
TEST_F(LcoFile, MissingLastMarkerFailsAfterTheOtherCategories) {
  Loaded l;
  load_text(edit(fixture_text("toy8.lco"), "### LC_MESSAGES\n", "### LC_MESSAGE\n"), &l);
  EXPECT_EQ(l.read, 1);
  EXPECT_EQ(l.loc->error, 11);
  EXPECT_NE(l.loc->nmm.numeric.decimal_point.wc, nullptr);  // installed before
  EXPECT_EQ(l.loc->time.calendar, 1);
  EXPECT_EQ(l.loc->nmm.messages.yesstr.mb, nullptr);
}

TEST_F(LcoFile, TextBetweenSectionsIsSkipped) {
  std::string text = fixture_text("toy8.lco");
  // Only the last marker counts. The search reads pieces of at most 31 bytes, so the long line
  // arrives as 31 x and then nine x with the marker text, and neither piece equals the marker.
  text = edit(text, "### LC_NUMERIC\n",
              "comment line\n### LC_NUMERIC \n" + std::string(40, 'x') +
                  "### LC_NUMERIC\n\n### LC_NUMERIC\n");
  Loaded l;
  load_text(text, &l);
  ASSERT_EQ(l.read, 0);
  EXPECT_STREQ(l.loc->lconv.decimal_point, ",");
}

TEST_F(LcoFile, StreamIsClosedOnSuccessAndFailure) {
  static int closes;
  // The counter is static so that the lambda can use it without a capture, which the conversion to
  // a function pointer requires. It is cleared here because a static keeps its value if the test
  // runs again in one process.
  closes = 0;
  auto counting_fclose = [](FILE *fp) {
    ++closes;
    return fclose(fp);
  };
  qz_setextfunc(nullptr, QZ_EXT_FCLOSE,
                reinterpret_cast<qz_ext_func>(+static_cast<qz_ext_fclose_fn>(counting_fclose)));
  {
    Loaded ok;
    load_path(fixture_path("toy8.lco"), &ok);
    EXPECT_EQ(ok.read, 0);
    Loaded bad;
    // This fails in the header, the earliest way out of the reader, and still has to reach the
    // common close at its end.
    load_text("FILE_TYPE=locale_object\nCOMPILER_VERSION=9\n", &bad);
    EXPECT_EQ(bad.read, 1);
  }
  qz_setextfunc(nullptr, QZ_EXT_FCLOSE, nullptr);
  EXPECT_EQ(closes, 2);
}

TEST_F(LcoFile, EveryFailedAllocationFailsCleanly) {
  const std::string path = fixture_path("toy8_coll.lco");
  bool reached_success = false;
  // Each round allows one more allocation, until a load finishes with some to spare. The bound of
  // 5000 keeps a load that never succeeds from looping without end.
  for (long allow = 0; allow < 5000 && !reached_success; ++allow) {
    Loaded l;
    bool hit = false;
    {
      // The object itself always comes; the failure hits the load.
      FailingMalloc fail(allow + 1);
      load_path(path, &l);
      // This must be read before FailingMalloc's destructor resets the counter to -1. Zero means
      // that the budget is used up, and from then on every further allocation fails, not just one.
      // A load that needs exactly the budget also gives zero, so the loop runs one more round to
      // see a clean success.
      hit = g_alloc_allow == 0;
    }
    // A failed ASSERT inside load_path leaves only that function, so the pointer is checked again
    // before it is used.
    ASSERT_NE(l.loc, nullptr);
    if (l.read == 0 && l.finish == 0) {
      // A wide form that could not be made leaves its string null; the load
      // goes on and the cell tells.
      reached_success = !hit;
      continue;
    }
    EXPECT_EQ(l.loc->error, 3) << "allocation " << allow;
  }
  EXPECT_TRUE(reached_success);
}

TEST_F(LcoFile, InstallationNeedsLcCtype) {
  qz_locale *loc = nullptr;
  ASSERT_EQ(qz_create_null_locale_4(&loc), 0);
  // A new object has a code-set tree, but an empty one with maximum length 0, which gives 0 and
  // error 57 rather than -1.
  EXPECT_EQ(qz_numeric_install(loc), 0);
  EXPECT_EQ(loc->error, 57);
  loc->error = 0;
  EXPECT_EQ(qz_messages_install(loc), 0);
  EXPECT_EQ(loc->error, 57);
  // The non-null start value is never dereferenced; it shows that qz_lc_widen itself stores the
  // null.
  qz_wchar *w = reinterpret_cast<qz_wchar *>(1);
  EXPECT_EQ(qz_lc_widen(loc, &w, nullptr), 0);
  EXPECT_EQ(w, nullptr);
  qz_lc_destroy(loc);
}

TEST_F(LcoFile, MismatchingCodeSetsAreReportedButLoad) {
  // Without a registry file the look-ups take the built-in aliases.
  int32_t cell = 0;
  qz_cache_registry(&cell, "/nonexistent-lco-test-dir/registry");
  struct {
    int category;
    const char *name;
    int32_t error;
  } cases[] = {
      {QZ_LC_TIME, "912", 12},     {QZ_LC_COLLATE, "912", 12}, {QZ_LC_MONETARY, "912", 12},
      {QZ_LC_MESSAGES, "912", 0},  // LC_MESSAGES is not compared
      {QZ_LC_NUMERIC, "8859-1", 0},  // an alias of the same number
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.category);
    Loaded l;
    load_path(fixture_path("toy8.lco"), &l);
    ASSERT_EQ(l.read, 0);
    // load_path has already run qz_lc_finish once, so the cell is cleared to show only what the
    // second run stores.
    l.loc->error = 0;
    // The name array is indexed by category number minus 2, as in qz_lc_finish.
    std::strcpy(l.loc->csname[c.category - 2], c.name);
    EXPECT_EQ(qz_lc_finish(l.loc), 0);
    EXPECT_EQ(l.loc->error, c.error);
    // The flag comes from the longest character of the code-set tree, so a changed name does not
    // affect it.
    EXPECT_EQ(l.loc->single_byte, 1);
  }
  qz_free_registry_cache();
}

}  // namespace
