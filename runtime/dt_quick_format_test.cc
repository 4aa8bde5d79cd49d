/*
 * Checks the quick writer against qz_mbsftime by giving both the same random records, formats and
 * buffer sizes in several locales. Formats are first compiled for the client locale, then each
 * text the quick way writes must match the general one, and each refusal must leave its buffer
 * untouched. Refusals are counted too, so a writer that simply declined valid records would fail.
 * The locale setup changes process-wide state, so it runs inside RT_IN_CHILD.
 */
#include "runtime/dt_quick_format.h"

#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>

#include "locale/qz_timefmt.h"
#include "runtime/date_test_env.h"

namespace {

// Formats the quick writer takes, and some it must leave to qz_mbsftime.
const char *const k_taken[] = {
    "%m/%d/%iY", "%d-%m-%iy", "%iY.%m.%d", "%m%d%iY", "%d,%m,%iy", "%iY-%m-%d %H:%M:%S",
    "%04Y-%02m-%02d %02H:%02M:%02S", "%Y%m%d%H%M%S", "%0m %02d %0y", "%H:%M:%S%iF3",
    "%iF", "%iF1%iF5 %S", "at %H.%M",
};
// Among the reasons: a width beyond the field's own digits (%03d, %05Y), a width without the 0
// flag (%2d), fraction digits outside 1..5, a 0 flag on a fraction, bytes outside 0x20..0x7E, and
// conversions cut short.
const char *const k_refused[] = {
    "%EC%02.2Ey/%m/%d", "%b %d %iY", "%e", "%03d", "%05Y", "%-02d", "%iF0", "%iF6", "%04iF2",
    "%d %%", "%Om", "%c", "%y\t", "caf\xe9 %d", "%", "%i", "%iX", "%2d",
    "",  // qz_mbsftime writes nothing at all, not even the terminator
};

// A false in_range means only that a field was replaced, not that the quick writer must refuse:
// the value 12 is still a good hour.
struct tm_case {
  qz_tm tm;
  bool in_range;
};

// Mostly valid records, some with one field outside its range.
tm_case random_record(std::mt19937 &rng) {
  tm_case c{};
  qz_tm &t = c.tm;
  // tm_year counts from 1900, so this covers the years 0 to 9999.
  t.tm_year = static_cast<int32_t>(rng() % 10000) - 1900;
  t.tm_mon = static_cast<int32_t>(rng() % 12);
  // Day 31 may fall in any month, since dtq_write checks each field by itself and not the date as
  // a whole.
  t.tm_mday = 1 + static_cast<int32_t>(rng() % 31);
  t.tm_hour = static_cast<int32_t>(rng() % 24);
  t.tm_min = static_cast<int32_t>(rng() % 60);
  t.tm_sec = static_cast<int32_t>(rng() % 62);
  t.tm_frac = static_cast<int32_t>(rng() % 1000000);
  t.tm_wday = static_cast<int32_t>(rng() % 7);
  c.in_range = true;
  if (rng() % 4 == 0) {
    c.in_range = false;
    // Several values sit just past a limit: 8100 and -1901 for the year, 12 for the month, 1000000
    // for the fraction.
    const int32_t bad[] = {-1, 12, 13, 24, 32, 60, 62, 99, 100, 8100, -1901, 1000000, -5};
    const int32_t v = bad[rng() % (sizeof bad / sizeof bad[0])];
    switch (rng() % 7) {
      case 0: t.tm_year = v; break;
      case 1: t.tm_mon = v; break;
      case 2: t.tm_mday = v; break;
      case 3: t.tm_hour = v; break;
      case 4: t.tm_min = v; break;
      case 5: t.tm_sec = v; break;
      default: t.tm_frac = v; break;
    }
  }
  return c;
}

// In each locale: every quick text is exactly qz_mbsftime's text for the same
// record and size, and a taken format writes every in-range record that fits
// the quick way.
void compare_in_locale(const char *locale, bool expect_taken) {
  date_test_settings("R", 15, 6, 2026);
  // The variable has to be set before loc_ensure_init, since the locale under test is taken from
  // loc_state afterwards.
  setenv("CLIENT_LOCALE", locale, 1);
  ASSERT_EQ(loc_ensure_init(), 0) << locale;
  qz_locale *loc = loc_state.client_locale;
  // The fixed seed makes a failing record come up again on the next run.
  std::mt19937 rng(1218);
  for (const char *fmt : k_refused) {
    dtq_format f;
    dtq_compile(&f, loc, fmt);
    EXPECT_EQ(f.loc, nullptr) << locale << " " << fmt;
  }
  for (const char *fmt : k_taken) {
    SCOPED_TRACE(std::string(locale) + " \"" + fmt + "\"");
    dtq_format f;
    // An arbitrary marker that shows whether compiling puts the error cell back.
    loc->error = 77;
    dtq_compile(&f, loc, fmt);
    EXPECT_EQ(loc->error, 77);  // compiling keeps the error cell
    EXPECT_EQ(f.loc != nullptr, expect_taken);
    if (f.loc == nullptr) continue;
    int32_t quick_in_range = 0, in_range_fitting = 0;
    for (int32_t i = 0; i < 400; ++i) {
      tm_case c = random_record(rng);
      const size_t full = static_cast<size_t>(f.length) + 1;
      // Ample room, an exact fit, one byte short and a single byte; the last two must be refused
      // for every record.
      for (size_t size : {size_t{64}, full, full - 1, size_t{1}}) {
        if (size == 0) continue;
        char general[80], fast[80];
        memset(general, '#', sizeof general);
        memset(fast, '#', sizeof fast);
        qz_tm t = c.tm;
        loc->error = 0;
        const int32_t n = qz_mbsftime(loc, general, static_cast<int32_t>(size), fmt, &t);
        const int32_t err = loc->error;
        const int32_t r = dtq_write(&f, loc, &c.tm, fast, size);
        if (c.in_range && size >= full) ++in_range_fitting;
        // A refusal is acceptable here for any record; the counters compared after the loop catch
        // the ones that were not needed.
        if (r < 0) {
          EXPECT_EQ(memcmp(fast, std::string(80, '#').data(), sizeof fast), 0);
          continue;
        }
        if (c.in_range && size >= full) ++quick_in_range;
        EXPECT_EQ(err, 0);
        EXPECT_EQ(r, n);
        EXPECT_STREQ(fast, general) << "year " << c.tm.tm_year << " frac " << c.tm.tm_frac;
        EXPECT_EQ(r, f.length);
      }
    }
    // Without this check a writer that always returned -1 would pass, as no text would ever be
    // compared.
    EXPECT_EQ(quick_in_range, in_range_fitting);
  }
  // A format compiled for one locale object is refused for another.
  dtq_format f;
  dtq_compile(&f, loc, "%d");
  // The copy has equal contents but another address, and dtq_write compares the pointer.
  qz_locale other = *loc;
  qz_tm t{};
  t.tm_mday = 5;
  char buf[8];
  if (expect_taken) {
    EXPECT_EQ(dtq_write(&f, loc, &t, buf, sizeof buf), 2);
  }
  EXPECT_EQ(dtq_write(&f, &other, &t, buf, sizeof buf), -1);
  // Calendars other than the Gregorian one, and too few month names.
  other.time.calendar = QZ_CAL_HEBREW;
  dtq_compile(&f, &other, "%d");
  EXPECT_EQ(f.loc, nullptr);
  // The calendar is put back so that only the month count of 11 can cause the next refusal.
  other.time.calendar = loc->time.calendar;
  other.time.mon_count = 11;
  dtq_compile(&f, &other, "%d");
  EXPECT_EQ(f.loc, nullptr);
}

TEST(DtQuickFormat, SameTextAsTheLocaleLibrary) {
  struct locale_case {
    const char *name;
    bool taken;
  };
  const locale_case cases[] = {
      {"en_US.819", true}, {"en_US.utf8", true}, {"de_DE.8859-1", true}, {"ja_JP.eucjp", true},
      {"th_TH.thai620", true},
  };
  for (const locale_case &c : cases) RT_IN_CHILD(compare_in_locale(c.name, c.taken));
}

TEST(DtQuickFormat, NullArgumentsAreRefused) {
  dtq_format f;
  dtq_compile(&f, nullptr, "%d");
  EXPECT_EQ(f.loc, nullptr);
  // Covers a null format, a null output buffer and a format of 49 plain characters, one more than
  // DTQ_MAX_OPS.
  RT_IN_CHILD({
    date_test_settings("R", 15, 6, 2026);
    ASSERT_EQ(loc_ensure_init(), 0);
    qz_locale *loc = loc_state.client_locale;
    dtq_format g;
    dtq_compile(&g, loc, nullptr);
    EXPECT_EQ(g.loc, nullptr);
    dtq_compile(&g, loc, "%d");
    qz_tm t{};
    t.tm_mday = 7;
    EXPECT_EQ(dtq_write(&g, loc, &t, nullptr, 8), -1);
    // Longer than the steps a format may hold.
    dtq_compile(&g, loc, std::string(DTQ_MAX_OPS + 1, 'x').c_str());
    EXPECT_EQ(g.loc, nullptr);
  });
}

}  // namespace
