// Time formatting and parsing of generated locales beside glibc's strftime
// and strptime in the same locales, compiled by localedef into a temporary
// directory, for the conversions where both write and read the same text:
// names, zero-padded numbers, %e, %D, %C, %x and %X. (%R, %T, %u, %w, %g,
// %F, eras and alternative digits differ on purpose and are pinned by the
// formatting and parsing tests.)
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "locale/qz_frame.h"
#include "locale/qz_glibc_test_locale.h"
#include "locale/qz_locale.h"
#include "locale/qz_setlocale.h"
#include "locale/qz_timefmt.h"
#include "locale/qz_timeinfo.h"
#include "locale/qz_timeparse.h"

// newlocale keeps the split LOCPATH for the life of the process.
extern "C" const char *__lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace {

struct gen {
  const char *spec;     // this library's locale name
  const char *source;   // localedef -i
  const char *charmap;  // localedef -f
};

const char *kFormats[] = {
    "%a %A %b %B %h", "%d %e %m %y %Y %C", "%H %I %M %S %p", "%j", "%D", "%x", "%X",
    "%Y-%m-%d %H:%M:%S", "%A, %d. %B %Y", "%n%t%%",
};
// Formats read back by both parsers; the date ones give weekday and day of
// the year as well.
const char *kParse[] = {
    "%Y-%m-%d %H:%M:%S", "%d/%m/%Y", "%A %d %B %Y", "%a %b %d %Y %I:%M:%S %p", "%x %X",
    "%d.%m.%Y %H:%M", "%B %e %Y",
};

class TimeBesideGlibc : public ::testing::TestWithParam<gen> {
 protected:
  void SetUp() override {
    setenv("TAVERLINDIR", QZS_DATA_ROOT, 1);
    unsetenv("QZ_PATH");
    ASSERT_EQ(qz_lc_load(&loc_, GetParam().spec, nullptr, nullptr), 0) << GetParam().spec;
    std::string why;
    qz_test_glibc_locale_make("/tmp/qz_timefmt_XXXXXX", GetParam().source, GetParam().charmap,
                              "LC_TIME", &dir_, &gl_, &why);
    if (HasFatalFailure()) return;
    if (!why.empty()) GTEST_SKIP() << why;
    // Random times of 1900..2099.
    std::mt19937 rng(1227);
    for (int i = 0; i < 200; ++i) {
      struct tm t {};
      t.tm_year = static_cast<int>(rng() % 200);
      t.tm_mon = static_cast<int>(rng() % 12);
      t.tm_mday = 1 + static_cast<int>(rng() % 28);
      t.tm_hour = static_cast<int>(rng() % 24);
      t.tm_min = static_cast<int>(rng() % 60);
      t.tm_sec = static_cast<int>(rng() % 60);
      t.tm_isdst = 0;
      time_t tt = timegm(&t);  // fills weekday and day of the year
      gmtime_r(&tt, &t);
      times_.push_back(t);
    }
  }
  void TearDown() override {
    qz_test_glibc_locale_drop(&dir_, &gl_);
    if (loc_ != nullptr) qz_lc_unload(loc_);
  }
  qz_locale *loc_ = nullptr;
  locale_t gl_ = static_cast<locale_t>(0);
  std::string dir_;
  std::vector<struct tm> times_;
};

TEST_P(TimeBesideGlibc, FormatsAsStrftime) {
  for (const char *f : kFormats) {
    for (const struct tm &t : times_) {
      char a[256], b[256];
      qz_tm q = qz_test_tm_from(t);
      loc_->error = 0;
      const int32_t n = qz_mbsftime(loc_, a, sizeof a, f, &q);
      ASSERT_GT(n, 0) << f << " error " << loc_->error;
      const size_t m = strftime_l(b, sizeof b, f, &t, gl_);
      ASSERT_GT(m, 0u) << f;
      ASSERT_STREQ(a, b) << f << " year " << t.tm_year + 1900;
    }
  }
}

TEST_P(TimeBesideGlibc, ParsesAsStrptime) {
  qz_set_current_time(15, 6, 2026);
  for (const char *f : kParse) {
    for (const struct tm &t : times_) {
      char text[256];
      ASSERT_GT(strftime_l(text, sizeof text, f, &t, gl_), 0u) << f;
      struct tm g {};
      const char *ge = strptime_l(text, f, &g, gl_);
      ASSERT_NE(ge, nullptr) << f << " on " << text;
      qz_tm q{};
      q.tm_mday = 1;
      loc_->error = 0;
      const char *qe = qz_mbsptime(loc_, text, f, &q, 'C');
      ASSERT_NE(qe, nullptr) << f << " on " << text << " error " << loc_->error;
      EXPECT_EQ(qe - text, ge - text) << f << " on " << text;
      // Departure: "%I" without an AM/PM string to read (de_DE has none)
      // keeps 12 as read, where glibc makes it 0.
      if (strstr(f, "%I") && *nl_langinfo_l(AM_STR, gl_) == 0 && g.tm_hour == 0) {
        EXPECT_EQ(q.tm_hour, 12) << f << " on " << text;
        g.tm_hour = 12;
      }
      const int want[] = {g.tm_year, g.tm_mon, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec};
      const int got[] = {q.tm_year, q.tm_mon, q.tm_mday, q.tm_hour, q.tm_min, q.tm_sec};
      for (int i = 0; i < 6; ++i) ASSERT_EQ(got[i], want[i]) << f << " on " << text << " " << i;
      // Both compute weekday and day of the year from a whole date.
      ASSERT_EQ(q.tm_wday, t.tm_wday) << f << " on " << text;
      ASSERT_EQ(q.tm_yday, t.tm_yday) << f << " on " << text;
    }
  }
  qz_reset_time();
}

// Eras of the generated ja_JP and th_TH: each era year begins on January 1
// (the short first years of ja_JP end on December 31), so the era year
// advancing on the era's anniversary agrees with glibc's; parse of format
// gives the date back.
class ErasBesideGlibc : public TimeBesideGlibc {};

TEST_P(ErasBesideGlibc, FormatAsStrftimeAndReadBack) {
  const char *fmts[] = {"%EC", "%EY", "%Ex", "%Ec"};
  std::mt19937 rng(5);
  for (int i = 0; i < 300; ++i) {
    struct tm t {};
    t.tm_year = 27 + static_cast<int>(rng() % 150);  // 1927..2076
    t.tm_mon = static_cast<int>(rng() % 12);
    t.tm_mday = 1 + static_cast<int>(rng() % 28);
    t.tm_hour = static_cast<int>(rng() % 24);
    t.tm_min = static_cast<int>(rng() % 60);
    time_t tt = timegm(&t);
    gmtime_r(&tt, &t);
    for (const char *f : fmts) {
      char a[256], b[256];
      qz_tm q = qz_test_tm_from(t);
      loc_->error = 0;
      ASSERT_GT(qz_mbsftime(loc_, a, sizeof a, f, &q), 0) << f << " error " << loc_->error;
      ASSERT_GT(strftime_l(b, sizeof b, f, &t, gl_), 0u) << f;
      EXPECT_STREQ(a, b) << f << " " << t.tm_year + 1900 << "-" << t.tm_mon + 1;
      if (f[2] == 'C') continue;  // the era name alone carries no date
      // th_TH's era date is "%e %b %Ey": the era year alone names the year
      // through the locale's only era.
      qz_tm back{};
      back.tm_mday = 1;
      ASSERT_NE(qz_mbsptime(loc_, a, f, &back, 'C'), nullptr) << f << " error " << loc_->error;
      EXPECT_EQ(back.tm_year, t.tm_year) << f;
      if (f[2] != 'Y') {
        EXPECT_EQ(back.tm_mon, t.tm_mon) << f;
        EXPECT_EQ(back.tm_mday, t.tm_mday) << f;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, TimeBesideGlibc,
                         ::testing::Values(gen{"en_us.8859-1", "en_US", "ISO-8859-1"},
                                           gen{"de_de.8859-1", "de_DE", "ISO-8859-1"},
                                           gen{"en_us.utf8", "en_US", "UTF-8"},
                                           gen{"ja_jp.eucjp", "ja_JP", "EUC-JP"}),
                         [](const ::testing::TestParamInfo<gen> &i) {
                           std::string n = std::string(i.param.source) + "_" + i.param.charmap;
                           for (char &c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

INSTANTIATE_TEST_SUITE_P(Generated, ErasBesideGlibc,
                         ::testing::Values(gen{"ja_jp.eucjp", "ja_JP", "EUC-JP"},
                                           gen{"th_th.thai620", "th_TH", "TIS-620"}),
                         [](const ::testing::TestParamInfo<gen> &i) {
                           return std::string(i.param.source);
                         });

}  // namespace
