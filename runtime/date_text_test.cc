/*
 * Tests the reading, writing and parsing of DATE text under many settings. Tests that need a
 * setting put the environment in place inside RT_IN_CHILD and then start the locale, because that
 * start-up is what turns DBDATE or QZ_DATE into the process-wide setting. Tables of fixed cases go
 * through read and write, which fold result codes and dates into one comparable string. The last
 * three tests feed seeded random input to the same functions: one checks round trips, the other
 * two compare a quick way with the general one and demand equal results.
 */
#include "runtime/date_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>

#include "runtime/date_test_env.h"
#include "runtime/dt_quick_format.h"

namespace {

// Settings first, then locale start-up (which makes the DATE setting).
void date_text_setup(const char *dbdate, const char *qz_date, const char *locale = nullptr) {
  // Rule R and a today of 15 June 2026 are pinned so that two-digit years do not depend on the
  // real clock: 98 reads as 2098.
  date_test_settings("R", 15, 6, 2026);
  // A null argument sets nothing here, which lets a caller reach the later choices of
  // datefmt_init: QZ_DATE without DBDATE, or the locale default without either.
  if (dbdate != nullptr) setenv("DBDATE", dbdate, 1);
  if (qz_date != nullptr) setenv("QZ_DATE", qz_date, 1);
  if (locale != nullptr) setenv("CLIENT_LOCALE", locale, 1);
  // Must come after the setenv calls, since start-up reads them. A failed ASSERT_EQ leaves only
  // this helper, not the test that called it.
  ASSERT_EQ(loc_ensure_init(), 0);
}

// Takes year, month, day, while date_mdy stores month, day, year, hence the reordering. An invalid
// date fails the EXPECT and returns DATE_NULL, as date_from_mdy leaves its output unwritten on
// error.
date_value day_of(int y, int m, int d) {
  date_mdy mdy{static_cast<int16_t>(m), static_cast<int16_t>(d), static_cast<int16_t>(y)};
  date_value v = DATE_NULL;
  EXPECT_EQ(date_from_mdy(&mdy, &v), 0);
  return v;
}

// Gives "1998-03-24", "null" or "error -1218", so one string column in a table covers all three
// outcomes. NULL has to be caught before date_to_mdy, which returns success and 0, 0, 0 for it.
std::string read(const char *text) {
  date_value v = 0;
  const int32_t rc = date_from_text(text, &v);
  if (rc != 0) return "error " + std::to_string(rc);
  if (v == DATE_NULL) return "null";
  date_mdy m;
  date_to_mdy(v, &m);
  char buf[32];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d", m.year, m.month, m.day);
  return buf;
}

// The counterpart of read for the writer; a failure such as a day past DATE_MAX becomes "error
// -1210" and the buffer is not looked at.
std::string write(date_value d) {
  char buf[DATE_TEXT_SIZE];
  const int32_t rc = date_to_text(d, buf, sizeof buf);
  return rc != 0 ? "error " + std::to_string(rc) : std::string(buf);
}

TEST(Dbdate, ParseIntoPatternsAndOrders) {
  // For rows with a negative rc only the code is compared; their pattern, era_mode and order are
  // fillers.
  struct Case {
    const char *dbdate;
    int32_t rc;
    const char *pattern;
    int32_t era_mode;
    int32_t order[3];
  };
  // The order column holds field codes in text order, so {2, 1, 3} is month, day, year. The
  // era_mode column is 0 without eras, 3 when a letter such as E or G precedes the year, 2 after
  // the suffix C1 and 1 after J2. Lower-case field letters pass ("dmyy,"), but a lower-case y
  // after E is refused.
  static const Case cases[] = {
      {"MDY4/", 0, "%m/%d/%iY", 0, {2, 1, 3}},
      {"DMY2-", 0, "%d-%m-%iy", 0, {1, 2, 3}},
      {"Y4MD.", 0, "%iY.%m.%d", 0, {3, 2, 1}},
      {"MDY40", 0, "%m%d%iY", 0, {2, 1, 3}},
      {"Y2MD", 0, "%iy/%m/%d", 0, {3, 2, 1}},
      {"dmyy,", 0, "%d,%m,%iy", 0, {1, 2, 3}},
      {"EYMD/", 0, "%EC%02.2Ey/%m/%d", 3, {3, 2, 1}},
      {"GY4MD/", 0, "%Eg%04.4Ey/%m/%d", 3, {3, 2, 1}},
      {"MDY4/C1", 0, "%m/%d/%Eg%04.4Ey", 2, {2, 1, 3}},
      {"MDY4/J2", 0, "%m/%d/%EC%04.4Ey", 1, {2, 1, 3}},
      {"MDY4X", 0, "%m/%d/%iY", 0, {2, 1, 3}},  // anything else: '/', rest unread
      {"", DATE_ERR_FORMAT, nullptr, 0, {}},
      {"MDZ4/", DATE_ERR_FORMAT, nullptr, 0, {}},
      {"MDY4/X1", DATE_ERR_FORMAT, nullptr, 0, {}},
      {"MDY4/C3", DATE_ERR_FORMAT, nullptr, 0, {}},
      {"EyMD/", DATE_ERR_FORMAT, nullptr, 0, {}},
  };
  for (const Case &c : cases) {
    // The starting values -1 and 9 match no expected result, so an output that dbdate_parse
    // forgets to write shows up as a mismatch.
    char *pattern = nullptr;
    int32_t mode = -1, order[3] = {9, 9, 9};
    EXPECT_EQ(dbdate_parse(c.dbdate, &pattern, &mode, order), c.rc) << c.dbdate;
    // The pattern is a new string only on success, so a failed case has nothing to compare or
    // free.
    if (c.rc != 0) continue;
    EXPECT_STREQ(pattern, c.pattern) << c.dbdate;
    EXPECT_EQ(mode, c.era_mode) << c.dbdate;
    // Packs the three one-digit codes into one number, {2, 1, 3} giving 213, so a single
    // comparison covers the whole order.
    EXPECT_EQ(order[0] * 100 + order[1] * 10 + order[2],
              c.order[0] * 100 + c.order[1] * 10 + c.order[2])
        << c.dbdate;
    free(pattern);
  }
}

TEST(DateText, TolerantReadingUnderMdy4) {
  // Trailing letters are ignored, but digits after the date give -1218, as does a separator
  // between only two of the fields ("03/241998"). The small buffer holds 10 bytes while
  // "03/24/1998" needs 11 with its terminator, hence -1273.
  RT_IN_CHILD({
    date_text_setup("MDY4/", nullptr);
    struct Case {
      // The want column is in the form that read returns.
      const char *text, *want;
    };
    static const Case cases[] = {
        {"03/24/1998", "1998-03-24"},
        {"3/24/98", "2098-03-24"},  // DBCENTURY R in 2026
        {"03241998", "1998-03-24"},
        {"032498", "2098-03-24"},
        {"Mar 24 1998", "1998-03-24"},
        {"march 24, 1998", "1998-03-24"},
        {"MARCH 24, 1998", "1998-03-24"},
        {"03/24/1998 xyz", "1998-03-24"},
        {"  03-24-1998  ", "1998-03-24"},
        {"the 3rd month, 24, 1998", "1998-03-24"},
        {"03/24/1998 10:30", "error -1218"},
        {"03/241998", "error -1218"},
        {"3241998", "error -1204"},
        {"02/30/1998", "error -1206"},
        {"13/01/1998", "error -1205"},
        {"03/24", "error -1204"},
        {"", "null"},
        {"   ", "null"},
    };
    for (const Case &c : cases) EXPECT_EQ(read(c.text), c.want) << c.text;
    EXPECT_EQ(write(day_of(1998, 3, 24)), "03/24/1998");
    EXPECT_EQ(write(DATE_NULL), "");
    EXPECT_EQ(write(DATE_MAX + 1), "error -1210");
    char small[10];
    EXPECT_EQ(date_to_text(day_of(1998, 3, 24), small, sizeof small), -1273);
  });
}

TEST(DateText, OtherSettings) {
  // In "980324" a four-digit year would take 9803 and leave too few digits for month and day; the
  // year is read as 98 instead, which rule R turns into 2098.
  RT_IN_CHILD({
    date_text_setup("Y4MD-", nullptr);
    EXPECT_EQ(read("980324"), "2098-03-24");
    EXPECT_EQ(read("1998-03-24"), "1998-03-24");
    EXPECT_EQ(read("19980324"), "1998-03-24");
    EXPECT_EQ(write(day_of(1998, 3, 24)), "1998-03-24");
  });
  // The setup helper pins rule R, so the settings are made again with P, and DBDATE is put back
  // before the locale call that reads it. Under P, 98 is the latest such year before today: 1998,
  // not 2098.
  RT_IN_CHILD({
    date_text_setup("DMY2.", nullptr);
    date_test_settings("P", 15, 6, 2026);  // century rule P from here on
    setenv("DBDATE", "DMY2.", 1);
    ASSERT_EQ(loc_ensure_init(), 0);
    EXPECT_EQ(read("24.03.98"), "1998-03-24");
    EXPECT_EQ(read("24 mar 98"), "1998-03-24");
    EXPECT_EQ(write(day_of(1998, 3, 24)), "24.03.98");
  });
  // Day number 0 is 1899-12-31, so this also shows that 0 is an ordinary date and not NULL.
  RT_IN_CHILD({
    // Neither DBDATE nor QZ_DATE, an en_us client locale.
    date_text_setup(nullptr, nullptr);
    EXPECT_EQ(write(0), "12/31/1899");
    EXPECT_EQ(read("12/31/1899"), "1899-12-31");
  });
  RT_IN_CHILD({
    // QZ_DATE: a format and no order; the locale library reads it.
    date_text_setup(nullptr, "%d %B %iY");
    EXPECT_EQ(write(day_of(1998, 3, 24)), "24 March 1998");
    EXPECT_EQ(read("24 March 1998"), "1998-03-24");
  });
  // An empty DBDATE counts as set and malformed; it does not fall through to QZ_DATE or the
  // locale. The start-up is called directly because the setup helper insists on success.
  RT_IN_CHILD({
    // A bad DBDATE fails locale start-up.
    date_test_settings(nullptr, 15, 6, 2026);
    setenv("DBDATE", "", 1);
    EXPECT_EQ(loc_ensure_init(), DATE_ERR_FORMAT);
  });
  RT_IN_CHILD({
    date_test_settings(nullptr, 15, 6, 2026);
    setenv("DBDATE", "MDZ4/", 1);
    EXPECT_EQ(loc_ensure_init(), DATE_ERR_FORMAT);
  });
}

TEST(DateText, ExplicitPatterns) {
  // Rule P makes the two-digit year of "24.03.98" 1998. A pattern without a year, "mm/dd", is
  // refused with -1212 even though the text fits it. The suffix j2 and a leading e select era
  // years, as in DBDATE.
  RT_IN_CHILD({
    date_text_setup(nullptr, nullptr);
    date_test_settings("P", 15, 6, 2026);
    struct Case {
      // The fields y, m and d are compared only where rc is 0.
      const char *pattern, *text;
      int32_t rc;
      int y, m, d;
    };
    static const Case cases[] = {
        {"yyyy/mm/dd", "1998/03/24", 0, 1998, 3, 24},
        {"dd.mm.yy", "24.03.98", 0, 1998, 3, 24},
        {"MMM dd yyyy", "Mar 24 1998", 0, 1998, 3, 24},
        {"mm/dd", "03/24", DATE_ERR_FORMAT, 0, 0, 0},
        {"ww dd mm yyyy", "Tue 24 03 1998", 0, 1998, 3, 24},
    };
    for (const Case &c : cases) {
      date_value v = 0;
      EXPECT_EQ(date_from_text_pattern(&v, c.pattern, c.text), c.rc) << c.pattern;
      if (c.rc == 0) {
        EXPECT_EQ(v, day_of(c.y, c.m, c.d)) << c.pattern;
      }
    }
    char *format = nullptr;
    int32_t mode = -1, order[3];
    ASSERT_EQ(date_pattern_translate("MMM dd yyyy", &format, &mode, order), 0);
    EXPECT_STREQ(format, "%b %d %iY");
    free(format);
    ASSERT_EQ(date_pattern_translate("dd/mm/yyyyj2", &format, &mode, order), 0);
    EXPECT_STREQ(format, "%d/%m/%EC%04.4Ey");
    EXPECT_EQ(mode, 1);
    free(format);
    ASSERT_EQ(date_pattern_translate("eyy-mm-dd", &format, &mode, order), 0);
    EXPECT_STREQ(format, "%EC%02.2Ey-%m-%d");
    EXPECT_EQ(order[0], DATE_FLD_YEAR);
    free(format);
  });
}

TEST(DateText, TodayFollowsDbtodayAndTheClock) {
  // One hour after 23:30 is 00:30 of the next day, so the date cached for the first hour must not
  // be returned again.
  RT_IN_CHILD({
    date_test_settings(nullptr, 0, 0, 0);
    qz_reset_time();
    date_test_fix_clock(2026, 12, 27, 23, 30, 0);
    date_value d = 0;
    date_today(&d);
    EXPECT_EQ(d, day_of(2026, 12, 27));
    date_test_clock_ms() += 3600 * 1000;
    date_today(&d);
    EXPECT_EQ(d, day_of(2026, 12, 28));
  });
  // In a TZ value a negative offset lies east of UTC, so 18:10 UTC is 23:40 local time. Both
  // readings fall in the same UTC hour, so a cache checked by that hour alone would still give the
  // 27th.
  RT_IN_CHILD({
    // A half-hour offset: the local date turns at 18:30 UTC, inside an hour.
    date_test_settings(nullptr, 0, 0, 0);
    qz_reset_time();
    date_test_fix_clock(2026, 12, 27, 18, 10, 0);
    setenv("TZ", "IST-5:30", 1);
    tzset();
    date_value d = 0;
    date_today(&d);
    EXPECT_EQ(d, day_of(2026, 12, 27));
    date_test_clock_ms() += 40 * 60 * 1000;  // 18:50 UTC, 00:20 local
    date_today(&d);
    EXPECT_EQ(d, day_of(2026, 12, 28));
  });
  // DBTODAY shifts the clock and does not freeze it: two hours after 23:00 on 28 February 2000 it
  // is 01:00 on the 29th, a leap day.
  RT_IN_CHILD({
    date_test_settings(nullptr, 0, 0, 0);
    qz_reset_time();
    setenv("DBTODAY", "2000-02-28 23:00:00", 1);
    date_test_fix_clock(2026, 12, 27, 7, 0, 0);
    date_value d = 0;
    date_today(&d);
    EXPECT_EQ(d, day_of(2000, 2, 28));
    date_test_clock_ms() += 7200 * 1000;
    date_today(&d);
    EXPECT_EQ(d, day_of(2000, 2, 29));
    // The locale library's today (the current-date hook) follows it too.
    qz_date q;
    qz_today(&q);
    EXPECT_EQ(q.year * 10000 + q.month * 100 + q.day, 20000229);
  });
}

// Era years in a locale with eras: written with the era's name, read back
// through the era-name trie; a text without an era name is refused.
TEST(DateText, EraYearsRoundTrip) {
  // The year 2024 is the sixth of its era, so the text ends in "06/03/04". Only those last 8 bytes
  // are compared, as the era name before them is in the locale's own encoding.
  RT_IN_CHILD({
    date_text_setup("EYMD/", nullptr, "ja_JP.eucjp");
    const std::string text = write(day_of(2024, 3, 4));
    ASSERT_EQ(text.substr(text.size() - 8), "06/03/04") << text;
    EXPECT_EQ(read(text.c_str()), "2024-03-04") << text;
    EXPECT_EQ(read("06/03/04"), "error " + std::to_string(DATE_ERR_ERA));
  });
}

TEST(NameTrie, InsertFindAndFree) {
  // "mar", "march" and "may" share their first nodes, which exercises both the child and the
  // sibling links.
  name_trie t{nullptr};
  EXPECT_EQ(name_trie_insert(&t, "mar", 3), 0);
  EXPECT_EQ(name_trie_insert(&t, "march", 13), 0);
  EXPECT_EQ(name_trie_insert(&t, "may", 5), 0);
  // An empty name would end at no node, so it is refused with -1, as is a null trie.
  EXPECT_EQ(name_trie_insert(&t, "", 1), -1);
  EXPECT_EQ(name_trie_insert(nullptr, "x", 1), -1);
  int32_t taken = 0;
  // A name matches as a prefix: 3 bytes are taken and " 5" is left for the caller to go on with.
  EXPECT_EQ(name_trie_find(&t, "may 5", &taken), 5);
  EXPECT_EQ(taken, 3);
  EXPECT_EQ(name_trie_find(&t, "march", &taken), 3);  // the first value on the path
  // The path for "ma" exists, but no name ends on it; a value of 0 means just that, so 0 cannot
  // serve as a stored value.
  EXPECT_EQ(name_trie_find(&t, "ma", &taken), 0);
  EXPECT_EQ(name_trie_find(&t, "", &taken), 0);
  name_trie_free(&t);
  EXPECT_EQ(t.root, nullptr);
}

// Random texts and patterns through every reader and writer (run under the
// sanitizers): each returns a code and stays inside its buffers.
TEST(DateText, RandomTextsAndPatterns) {
  // The seed is fixed, so a failing round comes back on the next run.
  RT_IN_CHILD({
    date_text_setup("MDY4/", nullptr);
    std::mt19937 rng(2018);
    const char alphabet[] = "0123456789/-. ,MarchjunDdYyWwmE%bB";
    for (int k = 0; k < 20000; ++k) {
      char text[32], pattern[16];
      // Lengths reach at most 30 and 14, which leaves room for the terminators in the 32-byte and
      // 16-byte arrays.
      const int n = static_cast<int>(rng() % 31), m = static_cast<int>(rng() % 15);
      for (int i = 0; i < n; ++i) text[i] = alphabet[rng() % (sizeof alphabet - 1)];
      for (int i = 0; i < m; ++i) pattern[i] = alphabet[rng() % (sizeof alphabet - 1)];
      text[n] = '\0';
      pattern[m] = '\0';
      date_value v = 0;
      // Whatever text was accepted, its date must survive being written and read again. MDY4/
      // writes four-digit years, so no century has to be chosen on the way back.
      if (date_from_text(text, &v) == 0 && v != DATE_NULL) {
        char out[DATE_TEXT_SIZE];
        ASSERT_EQ(date_to_text(v, out, sizeof out), 0);
        date_value back = 0;
        EXPECT_EQ(date_from_text(out, &back), 0) << out;
        EXPECT_EQ(back, v) << text << " -> " << out;
      }
      // The results of these calls are not compared, since random patterns have no known answer;
      // the calls run only for memory errors.
      date_from_text_pattern(&v, pattern, text);
      date_parse_format(&v, pattern, text);
      char out[24];
      // Days run from -700000 to 2299999, so some lie below DATE_MIN, and the stated size can be
      // as small as 1 byte.
      date_format(static_cast<date_value>(rng() % 3000000) - 700000, pattern, out,
                  1 + rng() % sizeof out);
    }
  });
}

// date_to_text writes the common numeric settings without the locale
// library: for every setting and locale it gives date_format's text and
// result under the setting's own pattern, on random days (valid, NULL and
// outside the range) and output sizes down to one byte.
TEST(DateText, QuickSettingsWriteAsTheLocaleLibrary) {
  struct setting {
    // A null member leaves its variable unset, so the rows cover DBDATE, QZ_DATE and the locale's
    // own format.
    const char *dbdate, *qz_date, *locale;
  };
  const setting settings[] = {
      {"MDY4/", nullptr, nullptr},         {"DMY2-", nullptr, nullptr},
      {"Y4MD.", nullptr, nullptr},         {"MDY40", nullptr, nullptr},
      {"Y2DM,", nullptr, "en_US.utf8"},    {"DMY4/", nullptr, "de_DE.8859-1"},
      {"Y4MD-", nullptr, "ja_JP.eucjp"},   {"EYMD/", nullptr, "ja_JP.eucjp"},
      {nullptr, "%d.%m.%iY", nullptr},     {nullptr, "%iY%m%d", "en_US.utf8"},
      {nullptr, "%d %B %iY", nullptr},     {nullptr, nullptr, nullptr},
      {nullptr, nullptr, "de_DE.8859-1"},
  };
  for (const setting &st : settings) {
    SCOPED_TRACE(std::string(st.dbdate ? st.dbdate : "-") + " " + (st.qz_date ? st.qz_date : "-") +
                 " " + (st.locale ? st.locale : "-"));
    RT_IN_CHILD({
      date_text_setup(st.dbdate, st.qz_date, st.locale);
      const char *pattern = nullptr;
      ASSERT_EQ(datefmt_get(&pattern, nullptr, nullptr), 0);
      std::mt19937 rng(123);
      for (int k = 0; k < 3000; ++k) {
        date_value d = DATE_MIN + static_cast<date_value>(rng() % (DATE_MAX - DATE_MIN + 1));
        // Rounds 0, 50, 100 and so on write NULL, and the round after each of them a day just past
        // DATE_MAX, so both paths are also compared off the normal range.
        if (k % 50 == 0) d = DATE_NULL;
        if (k % 50 == 1) d = DATE_MAX + 1 + static_cast<date_value>(rng() % 10);
        // A third of the rounds offer 1 to 14 bytes, around the 11 that a ten-character date
        // needs, so both too small and just sufficient buffers occur.
        const size_t size = k % 3 == 0 ? 1 + rng() % 14 : 64;
        char quick[64], general[64];
        // Equal filling lets the later comparison also catch bytes that one path writes and the
        // other leaves alone.
        memset(quick, '#', sizeof quick);
        memset(general, '#', sizeof general);
        const int32_t rq = date_to_text(d, quick, size);
        // Saved before date_format runs, because that call works on the same locale object and may
        // replace the error.
        const int32_t eq = loc_state.client_locale->error;
        const int32_t rg = date_format(d, pattern, general, size);
        ASSERT_EQ(rq, rg) << d << " size " << size;
        EXPECT_EQ(eq, loc_state.client_locale->error) << d << " size " << size;
        // Compares all size bytes, not C strings, so the contents must agree after a failure and
        // beyond the terminator too.
        EXPECT_EQ(std::string(quick, size), std::string(general, size)) << d << " size " << size;
      }
    });
  }
}

// date_from_text's quick way (all digits of each field, one separator each)
// reads what scan_digits and the tolerant scanner read: random dates written
// in each order with random separators, then damaged (a character changed,
// dropped or doubled, blanks, a two-digit year, days past the month).
TEST(DateText, QuickDigitsReadAsTheScanners) {
  // Includes a year in the middle (MY4D/), no separator (MDY40) and an order that names the day
  // twice and has no year (MDD/).
  const char *const settings[] = {"MDY4/", "DMY4-", "Y4MD.", "Y2MD/", "DMY2,", "MDY40", "YYMD-", "MY4D/", "MDD/"};
  for (const char *dbdate : settings) {
    SCOPED_TRACE(dbdate);
    RT_IN_CHILD({
      date_text_setup(dbdate, nullptr);
      const char *pattern = nullptr;
      int32_t order[3] = {0, 0, 0}, era = 0;
      ASSERT_EQ(datefmt_get(&pattern, order, &era), 0);
      std::mt19937 rng(1206);
      const char seps[] = "/-. ,x\t";
      const char extra[] = "0123456789 /-.x";
      int32_t read_ok = 0;
      for (int k = 0; k < 6000; ++k) {
        // Months run to 13 and days to 31 whatever the month, so some texts are well formed but
        // name no real date; both ways must then give the same error.
        const int y = 1 + static_cast<int>(rng() % 9999), m = 1 + static_cast<int>(rng() % 13);
        const int d = 1 + static_cast<int>(rng() % 31);
        std::string text;
        for (int i = 0; i < 3; ++i) {
          char field[8];
          // Width and value are drawn separately, so 1998 can appear as "1998", "98" or "0098".
          if (order[i] == DATE_FLD_YEAR)
            snprintf(field, sizeof field, rng() % 5 == 0 ? "%02d" : "%04d", rng() % 5 == 0 ? y % 100 : y);
          else
            snprintf(field, sizeof field, "%02d", order[i] == DATE_FLD_MONTH ? m : d);
          text += field;
          if (i < 2) text += seps[rng() % (sizeof seps - 1)];
        }
        const size_t at = rng() % text.size();
        // Half of the draws, 4 to 7, leave the text as it is, so valid input stays common.
        switch (rng() % 8) {
          case 0: text[at] = extra[rng() % (sizeof extra - 1)]; break;
          case 1: text.erase(at, 1); break;
          case 2: text.insert(at, 1, text[at]); break;
          case 3: text = " \t" + text + "  "; break;
          default: break;
        }
        // Both start from the same value, so outputs left unwritten on an error compare equal, and
        // a write by only one way shows.
        date_value quick = 7, general = 7;
        const int32_t rq = date_from_text(text.c_str(), &quick);
        // The first read used the quick way; with it off, the same text goes through the scanners.
        // It must be switched on again, or later rounds would compare the scanners with
        // themselves.
        dtq_set_off(1);
        const int32_t rg = date_from_text(text.c_str(), &general);
        dtq_set_off(0);
        ASSERT_EQ(rq, rg) << "[" << text << "]";
        ASSERT_EQ(quick, general) << "[" << text << "]";
        // Counts accepted texts; the check after the loop wants more than 2000 of 6000, so
        // agreement cannot come from both ways merely refusing nearly everything.
        read_ok += rq == 0;
      }
      EXPECT_GT(read_ok, 2000);
    });
  }
}

}  // namespace
