/*
 * Checks pattern translation and the derived qualifier against tables, then formatted text under
 * different settings, locales and buffer sizes. The helpers turn a failing code into the text
 * "error" plus its number, so one expected string covers both outcomes. Tests that change the
 * environment, the clock or the locale do so inside RT_IN_CHILD, and within such a block each
 * setting stays in force for the calls after it. Two further tests use fixed random seeds: one
 * compares the quick way with the locale library, the other feeds arbitrary patterns through all
 * the steps.
 */
#include "runtime/datetime_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>

#include "runtime/date_test_env.h"
#include "runtime/dt_quick_format.h"

namespace {

// The text is copied into a std::string before the malloc'ed result is freed; on an error there is
// nothing to free.
std::string translate(const char *pattern) {
  char *out = nullptr;
  const int32_t rc = dt_pattern_translate(pattern, &out);
  if (rc != 0) return "error " + std::to_string(rc);
  std::string s = out;
  free(out);
  return s;
}

// The suffix rows show that a calendar suffix also stops the added widths: %m stays %m there but
// becomes %02m elsewhere. The error rows separate a pattern that ends inside a conversion from a
// width placed on '%'.
TEST(DtPattern, Translation) {
  struct Case {
    const char *pattern, *want;
  };
  static const Case cases[] = {
      {"%Y-%m-%d %H:%M", "%04Y-%02m-%02d %02H:%02M"},
      {"%Y.%m.%d %H:%M:%S.%F3", "%04Y.%02m.%02d %02H:%02M:%02S.%iF3"},
      {"%F", "%iF2"},
      {"%-H %5Y %.3d %a %%", "%-02H %5Y %02.3d %a %%"},
      {"%y/%m/%dJ2", "%EC%02.2Ey/%m/%d"},
      {"%Y/%m/%dC1", "%Eg%04.4Ey/%m/%d"},
      {"%y-%mj1", "%Eg%02.2Ey-%m"},
      {"J2 %y", "J2 %02y"},  // a suffix only counts at the end
      {"%Y-%m-%d %H:%M:%S%", "error -1276"},
      {"%5.1%", "error -1275"},
      {"%-", "error -1276"},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(translate(c.pattern), c.want) << c.pattern;
  char *out = nullptr;
  EXPECT_EQ(dt_pattern_translate(nullptr, &out), DTT_ERR_ARG);
  EXPECT_EQ(dt_pattern_translate("%Y", nullptr), DTT_ERR_ARG);
}

// The first number given to dt_qual is the total digit count. For "%S.%iF3" it is 5, two for the
// seconds and three for the fraction.
TEST(DtPattern, QualifierOfTheFieldsShown) {
  struct Case {
    const char *format;
    int32_t want;
  };
  static const Case cases[] = {
      {"%iY-%m-%d %H:%M:%S", DT_YEAR_TO_SECOND},
      {"%iY/%02m/%02d", DT_YEAR_TO_DAY},
      {"%H:%M", dt_qual(4, DT_HOUR, DT_MINUTE)},
      {"%Y %H", dt_qual(10, DT_YEAR, DT_HOUR)},
      {"%EC%02.2Ey/%m", dt_qual(6, DT_YEAR, DT_MONTH)},
      {"%S.%iF3", dt_qual(5, DT_SECOND, 13)},
      {"%S.%.4F", dt_qual(6, DT_SECOND, 14)},
      {"%S.%F", dt_qual(4, DT_SECOND, 12)},
      {"%F7", DTT_ERR_WIDTH},
      {"%iF0", DTT_ERR_WIDTH},
      {"%T", dt_qual(6, DT_HOUR, DT_SECOND)},
      {"%R %p", dt_qual(4, DT_HOUR, DT_MINUTE)},
      {"%a", DT_YEAR_TO_DAY},
      {"%x", dt_qual(16, DT_YEAR, 12)},
      {"%b %e", dt_qual(4, DT_MONTH, DT_DAY)},
      {"no fields %% %n", 0},
      {"%", 0},
      // Long digit runs (a DBTIME from outside) count as no width and never
      // overflow while they are read.
      {"%99999999999999H:%M", dt_pattern_qualifier("%12H:%M")},
      {"%S.%.99999999999F", dt_pattern_qualifier("%S.%.12F")},
  };
  // The long digit runs are compared with two-digit runs, which count as no width or precision as
  // well; the fraction then falls back to two digits.
  for (const Case &c : cases) EXPECT_EQ(dt_pattern_qualifier(c.format), c.want) << c.format;
}

// Uses EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot
// stand in a function that returns one.
dec_value value_of_text(dt_qualifier q, const char *text) {
  dec_value v;
  EXPECT_EQ(dt_parse(text, &v, q), 0) << text;
  return v;
}

// size is the limit told to the formatter, not the real buffer, so it must not exceed the 200
// bytes of out. A ten-character date fails with 10 and fits with 11, as the terminator counts.
std::string by_pattern(dt_qualifier q, const char *text, const char *pattern, size_t size = 80) {
  datetime_value v;
  v.qual = static_cast<int16_t>(q);
  EXPECT_EQ(dt_parse(text, &v.dec, q), 0) << text;
  char out[200];
  const int32_t rc = dt_format_by_pattern(&v, out, size, pattern);
  if (rc != 0) return "error " + std::to_string(rc);
  return out;
}

TEST(DtPattern, FormattingThroughTheSettings) {
  // The clock is fixed because fields missing from the value come from it: 05:06 under "%Y %H"
  // gives "2026 05". QZ_DATETIME is set first and DBTIME is added on top, so the later checks show
  // DBTIME winning while both are set.
  RT_IN_CHILD({
    date_test_settings(nullptr, 15, 6, 2026);
    date_test_fix_clock(2026, 6, 15, 12, 0, 0);
    constexpr dt_qualifier ym = dt_qual(12, DT_YEAR, DT_MINUTE);
    constexpr dt_qualifier hm = dt_qual(4, DT_HOUR, DT_MINUTE);
    EXPECT_EQ(by_pattern(ym, "1998-03-04 05:06", "%Y-%m-%d %H:%M"), "1998-03-04 05:06");
    EXPECT_EQ(by_pattern(DT_YEAR_TO_FRAC5, "1998-03-04 05:06:07.12345",
                         "%Y.%m.%d %H:%M:%S%F3"),
              "1998.03.04 05:06:07.123");  // %iF3 writes its own point
    EXPECT_EQ(by_pattern(hm, "05:06", "%H:%M"), "05:06");
    EXPECT_EQ(by_pattern(hm, "05:06", "%Y %H"), "2026 05");
    EXPECT_EQ(by_pattern(DT_YEAR_TO_DAY, "1998-03-04", "%A %d %B %Y"),
              "Wednesday 04 March 1998");
    EXPECT_EQ(by_pattern(ym, "1998-03-04 05:06", "%Y-%m-%d %H:%M:%S%"), "error -1276");
    EXPECT_EQ(by_pattern(ym, "1998-03-04 05:06", "%5.1%"), "error -1275");
    EXPECT_EQ(by_pattern(ym, "1998-03-04 05:06", "%Y-%m-%d", 10), "error -1273");
    EXPECT_EQ(by_pattern(ym, "1998-03-04 05:06", "%Y-%m-%d", 11), "1998-03-04");
    EXPECT_EQ(by_pattern(ym, "1998-03-04 05:06", "no fields"), "no fields");
    datetime_value null_value;
    null_value.qual = ym;
    dec_set_null(&null_value.dec);
    char out[80] = "x";
    EXPECT_EQ(dt_format_by_pattern(&null_value, out, sizeof out, "%Y"), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(dt_format_by_pattern(&null_value, nullptr, 0, "%Y"), DTT_ERR_FIT);

    // DBTIME over QZ_DATETIME over the locale's format; dt_format uses them
    // once QZ_DATETIME is set.
    // Without settings the locale's own date and time format is used.
    EXPECT_NE(by_pattern(ym, "1998-03-04 05:06", nullptr).find("1998"), std::string::npos);
    setenv("QZ_DATETIME", "%iY %m", 1);
    EXPECT_EQ(by_pattern(ym, "1998-03-04 05:06", nullptr), "1998 03");
    EXPECT_EQ(dt_text(value_of_text(ym, "1998-03-04 05:06"), ym), "1998 03");
    setenv("DBTIME", "%H.%M", 1);
    EXPECT_EQ(by_pattern(ym, "1998-03-04 05:06", nullptr), "05.06");
    EXPECT_EQ(dt_text(value_of_text(ym, "1998-03-04 05:06"), ym), "05.06");
  });
}

TEST(DtPattern, CalendarSuffixWritesEraYears) {
  // CLIENT_LOCALE has to be set before loc_ensure_init. The size check is fatal because a shorter
  // text would make era.size() - 8 wrap around. The last check expects the era name to begin with
  // a byte above 0x7F, which means it is not ASCII.
  RT_IN_CHILD({
    date_test_settings(nullptr, 15, 6, 2026);
    setenv("CLIENT_LOCALE", "ja_JP.eucjp", 1);
    ASSERT_EQ(loc_ensure_init(), 0);
    const std::string era = by_pattern(DT_YEAR_TO_DAY, "2024-03-04", "%y/%m/%dJ2");
    // The era's name, then the two-digit era year: 2024 is year 6 of the
    // era that began in 2019.
    ASSERT_GT(era.size(), 8u) << era;
    EXPECT_EQ(era.substr(era.size() - 8), "06/03/04") << era;
    EXPECT_NE(static_cast<unsigned char>(era[0]) & 0x80, 0) << era;
  });
}

// What one call leaves: result, the whole output buffer and the error words.
struct format_outcome {
  int32_t rc;
  // Holds all size bytes, including those after the terminator, so a stray write behind the text
  // also counts as a difference.
  std::string bytes;
  int32_t loc_error, val_error;
  bool operator==(const format_outcome &o) const {
    return rc == o.rc && bytes == o.bytes && loc_error == o.loc_error && val_error == o.val_error;
  }
};

// Needs a started locale, since client_locale is dereferenced, and a size of at most 96, the
// length of out.
format_outcome outcome_of(const datetime_value &v, size_t size, const char *pattern) {
  char out[96];
  // The filler and the preset error words 5 and 7 make untouched bytes and words visible. Without
  // them, leftovers from an earlier call could hide a difference between the two ways.
  memset(out, '#', sizeof out);
  loc_state.client_locale->error = 5;
  val_set_error(7);
  const int32_t rc = dt_format_by_pattern(&v, out, size, pattern);
  return {rc, std::string(out, size), loc_state.client_locale->error, val_get_error()};
}

// A random value of q: fields in range, now and then one outside it (written
// straight into the field bytes), now and then NULL.
datetime_value random_value(std::mt19937 &rng, dt_qualifier q) {
  datetime_value v;
  v.qual = static_cast<int16_t>(q);
  unsigned char b[DT_MAX_BYTES] = {};
  char text[64];
  unsigned f[7];
  // Each field is base plus a draw below span: years 1 to 9999, and days 1 to 28 so that the date
  // exists in every month.
  const unsigned span[7] = {9999, 12, 28, 24, 60, 60, 100000}, base[7] = {1, 1, 1, 0, 0, 0, 0};
  for (int i = 0; i < 7; ++i) f[i] = base[i] + static_cast<unsigned>(rng() % span[i]);
  snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%05u", f[0], f[1], f[2], f[3], f[4],
           f[5], f[6]);
  // The text is parsed with all fields first and then brought to q, so one text layout serves
  // every qualifier.
  datetime_value full;
  full.qual = DT_YEAR_TO_FRAC5;
  EXPECT_EQ(dt_parse(text, &full.dec, full.qual), 0) << text;
  EXPECT_EQ(dt_extend_value(&full, &v), 0) << text;
  // About one value in eight gets a byte from 60 to 255. Up to 99 it is still a digit pair, though
  // too large for an hour or minute; above 99 same_qualifier_record refuses it and the value takes
  // the general way.
  if (rng() % 8 == 0) {
    dt_to_digits(&v.dec, q, b);
    const int32_t n = dt_byte_count(q);
    b[rng() % n] = static_cast<unsigned char>(60 + rng() % 196);
    dt_from_digits(q, b, DEC_SIGN_POS, &v.dec);
  }
  if (rng() % 20 == 0) dec_set_null(&v.dec);
  return v;
}

// The quick way of numeric patterns changes nothing: with it and without it
// every pattern, setting and locale gives the same result, bytes and error
// words, for random values of several qualifiers and random output sizes.
TEST(DtPattern, QuickPatternsWriteAsTheLocaleLibrary) {
  // Besides numeric patterns the list has names, an era suffix, a broken pattern and nullptr,
  // which selects by the settings.
  const char *const patterns[] = {
      "%Y-%m-%d %H:%M:%S", "%Y.%m.%d %H:%M:%S%F3", "%d/%m/%y", "%H:%M", "%Y%m%d%H%M%S%F5",
      "%F", "at %H.%M", "%A %d %B %Y", "%-H:%M", "%y/%m/%dJ2", "%Y-%m-%d %H:%M:%S%", nullptr,
      "%Y-%m-%d %H:%M:%S%F2", "%H:%M:%S%F4",
  };
  const dt_qualifier quals[] = {DT_YEAR_TO_SECOND, DT_YEAR_TO_FRAC5, DT_YEAR_TO_FRAC3,
                                DT_YEAR_TO_DAY,    dt_qual(4, DT_HOUR, DT_MINUTE),
                                dt_qual(6, DT_MONTH, DT_HOUR), dt_qual(10, DT_DAY, 12)};
  struct setting {
    const char *locale, *dbtime, *qz_datetime;
  };
  const setting settings[] = {
      {nullptr, nullptr, nullptr},
      {nullptr, nullptr, "%iY-%m-%d %H:%M:%S%iF2"},
      {"en_US.utf8", "%d.%m.%Y %H:%M", nullptr},
      {"ja_JP.eucjp", nullptr, nullptr},
  };
  for (const setting &st : settings) {
    RT_IN_CHILD({
      date_test_settings(nullptr, 15, 6, 2026);
      date_test_fix_clock(2026, 6, 15, 12, 30, 45);
      if (st.locale) setenv("CLIENT_LOCALE", st.locale, 1);
      if (st.dbtime) setenv("DBTIME", st.dbtime, 1);
      if (st.qz_datetime) setenv("QZ_DATETIME", st.qz_datetime, 1);
      ASSERT_EQ(loc_ensure_init(), 0);
      std::mt19937 rng(1824);
      for (int k = 0; k < 4000; ++k) {
        const char *pattern = patterns[rng() % (sizeof patterns / sizeof patterns[0])];
        // Half the values have the qualifier the pattern shows.
        dt_qualifier q = quals[rng() % (sizeof quals / sizeof quals[0])];
        // Starts as nullptr so that the free below is harmless when the draw skips the selection.
        char *format = nullptr;
        if (rng() % 2 == 0 && dt_pattern_select(pattern, &format) == 0) {
          const int32_t shown = dt_pattern_qualifier(format);
          // A result of 0 for no fields or a negative error is not a qualifier, so the random
          // choice stays.
          if (shown > 0 && dt_qual_valid(shown, 1)) q = shown;
        }
        free(format);
        const datetime_value v = random_value(rng, q);
        // Every third round uses a size from 1 to 30, short enough to cut many of the texts; the
        // others use the full 96 bytes.
        const size_t size = k % 3 == 0 ? 1 + rng() % 30 : 96;
        const format_outcome quick = outcome_of(v, size, pattern);
        // Switching the quick way off sends the same value, size and pattern through extension and
        // the locale library. It is switched on again before the comparison, so the next round
        // starts from the same state.
        dtq_set_off(1);
        const format_outcome general = outcome_of(v, size, pattern);
        dtq_set_off(0);
        ASSERT_TRUE(quick == general)
            << (pattern ? pattern : "(settings)") << " qual " << v.qual << " size " << size
            << ": " << quick.rc << " [" << quick.bytes << "] vs " << general.rc << " ["
            << general.bytes << "]";
      }
    });
  }
}

// The thread keeps the format it chose last; a change of the setting's text
// between two calls, also in place through putenv, is seen at once.
TEST(DtPattern, ChosenFormatFollowsTheSettings) {
  // putenv places the array itself in the environment, so dbtime must live until the variable is
  // removed. Index 8 is the letter after "DBTIME=%", and writing M there turns %H into %M without
  // another call. The failing "%S%" in between shows that an error does not disturb the next
  // choice.
  RT_IN_CHILD({
    date_test_settings(nullptr, 15, 6, 2026);
    ASSERT_EQ(loc_ensure_init(), 0);
    constexpr dt_qualifier ys = DT_YEAR_TO_SECOND;
    const char *t = "1998-03-04 05:06:07";
    char dbtime[] = "DBTIME=%H";
    putenv(dbtime);
    EXPECT_EQ(by_pattern(ys, t, nullptr), "05");
    dbtime[8] = 'M';
    EXPECT_EQ(by_pattern(ys, t, nullptr), "06");
    EXPECT_EQ(by_pattern(ys, t, "%S"), "07");
    EXPECT_EQ(by_pattern(ys, t, "%S%"), "error -1276");
    EXPECT_EQ(by_pattern(ys, t, nullptr), "06");
    unsetenv("DBTIME");
    setenv("QZ_DATETIME", "%M", 1);  // as it stands: no width is added
    EXPECT_EQ(by_pattern(ys, t, nullptr), "06");
    setenv("QZ_DATETIME", "%H", 1);
    EXPECT_EQ(by_pattern(ys, t, nullptr), "05");
    EXPECT_EQ(by_pattern(ys, t, "%H"), "05");
    setenv("DBTIME", "%H", 1);  // the same text, translated
    EXPECT_EQ(by_pattern(ys, t, nullptr), "05");
    setenv("DBTIME", "%-H", 1);
    EXPECT_EQ(by_pattern(ys, t, nullptr), "05");
    unsetenv("DBTIME");
    unsetenv("QZ_DATETIME");
    EXPECT_EQ(by_pattern(ys, t, nullptr), by_pattern(ys, t, "%c"));
  });
}

// Random patterns: translation, qualifier and formatting return codes and
// stay inside their buffers (run under the sanitizers).
TEST(DtPattern, RandomPatterns) {
  // '%' stands three times in the alphabet to make conversions frequent, and the draw leaves out
  // the array's terminator so that no pattern ends early.
  RT_IN_CHILD({
    date_test_settings(nullptr, 15, 6, 2026);
    date_test_fix_clock(2026, 6, 15, 12, 0, 0);
    std::mt19937 rng(1018);
    const char alphabet[] = "%%%-.0123456789YymdHIMSFfTRpaAbBcxXjJC12EiO ";
    datetime_value v;
    v.qual = DT_YEAR_TO_FRAC5;
    ASSERT_EQ(dt_parse("1998-03-04 05:06:07.12345", &v.dec, v.qual), 0);
    for (int k = 0; k < 5000; ++k) {
      char pattern[24];
      // At most 22 characters plus the terminator, which fits the 24 bytes.
      const int n = static_cast<int>(rng() % 23);
      for (int i = 0; i < n; ++i) pattern[i] = alphabet[rng() % (sizeof alphabet - 1)];
      pattern[n] = '\0';
      char *format = nullptr;
      if (dt_pattern_translate(pattern, &format) == 0) {
        dt_pattern_qualifier(format);
        free(format);
      }
      // The raw pattern is read as well, because a QZ_DATETIME text reaches this function without
      // translation.
      dt_pattern_qualifier(pattern);
      char out[64];
      // From 1 to 64, so the size is not zero and does not exceed the buffer.
      const size_t size = 1 + rng() % sizeof out;
      if (dt_format_by_pattern(&v, out, size, pattern) == 0) {
        // A length below size shows that the terminator was written within the limit. out is not
        // preset, so it is read only after a success.
        EXPECT_LT(strlen(out), size) << pattern;
      }
    }
  });
}

}  // namespace
