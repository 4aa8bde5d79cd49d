// Time formats read back by the parser in every generated locale: each of
// the locale's own formats (and the conversions they are made of) is
// written for random times and read again under the same format, and every
// field the text carries must come back. A field counts as carried when
// changing it alone changes the text. The weekday a text carries must agree
// with its date.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "locale/qz_glibc_test_locale.h"
#include "locale/qz_lcnumeric.h"
#include "locale/qz_locale.h"
#include "locale/qz_setlocale.h"
#include "locale/qz_timefmt.h"
#include "locale/qz_timeinfo.h"
#include "locale/qz_timeparse.h"

namespace {

const char *kLocales[] = {"en_us.8859-1", "en_us.utf8", "de_de.8859-1", "ja_jp.eucjp",
                          "th_th.thai620"};

// The locale's own formats, then conversions they are built from.
const char *kFormats[] = {"%x", "%X", "%c", "%r", "%Ex", "%EX", "%Ec", "%Ex %EX",
                          "%a %A %b %B %d %Y", "%Od/%Om/%Y %OH:%OM:%OS",
                          "%e %h %Y %T"};

qz_tm make_tm(int year, int mon, int mday, int hour, int min, int sec) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = mon;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  const time_t tt = timegm(&t);
  gmtime_r(&tt, &t);
  return qz_test_tm_from(t);
}

class TimeRoundTrip : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    setenv("TAVERLINDIR", QZS_DATA_ROOT, 1);
    unsetenv("QZ_PATH");
    ASSERT_EQ(qz_lc_load(&loc_, GetParam(), nullptr, nullptr), 0) << GetParam();
    qz_set_current_time(15, 6, 2026);  // two-digit years fall in 2000..2099
  }
  void TearDown() override {
    qz_reset_time();
    if (loc_ != nullptr) qz_lc_unload(loc_);
  }
  std::string text(const char *f, qz_tm t) {
    char out[512];
    loc_->error = 0;
    const int32_t n = qz_mbsftime(loc_, out, sizeof out, f, &t);
    return n > 0 ? std::string(out, static_cast<size_t>(n)) : std::string();
  }
  qz_locale *loc_ = nullptr;
};

TEST_P(TimeRoundTrip, EveryCarriedFieldComesBack) {
  std::mt19937 rng(3407);
  auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % (hi - lo + 1)); };
  for (const char *f : kFormats) {
    for (int i = 0; i < 120; ++i) {
      const int v[6] = {pick(2000, 2060), pick(0, 10), pick(1, 27),
                        pick(0, 22),      pick(0, 58), pick(0, 58)};
      const qz_tm t = make_tm(v[0], v[1], v[2], v[3], v[4], v[5]);
      const std::string s = text(f, t);
      ASSERT_FALSE(s.empty()) << f << " writes nothing, error " << loc_->error;
      bool carried[6];
      for (int k = 0; k < 6; ++k) {
        int w[6];
        std::memcpy(w, v, sizeof w);
        ++w[k];
        carried[k] = text(f, make_tm(w[0], w[1], w[2], w[3], w[4], w[5])) != s;
      }
      // A 12-hour clock without AM/PM strings (de_DE) carries the hour only
      // modulo 12, in this library as in the C library.
      const bool half_day =
          text(f, make_tm(v[0], v[1], v[2], (v[3] + 12) % 24, v[4], v[5])) == s;
      qz_tm back{};
      back.tm_mday = 1;
      loc_->error = 0;
      const char *end = qz_mbsptime(loc_, s.c_str(), f, &back, 'C');
      ASSERT_NE(end, nullptr) << f << " on " << s << " error " << loc_->error;
      EXPECT_EQ(static_cast<size_t>(end - s.c_str()), s.size()) << f << " on " << s;
      const int want[6] = {t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
      const int got[6] = {back.tm_year, back.tm_mon, back.tm_mday,
                          back.tm_hour, back.tm_min, back.tm_sec};
      for (int k = 0; k < 6; ++k) {
        if (!carried[k]) continue;
        if (k == 3 && half_day)
          ASSERT_EQ(got[k] % 12, want[k] % 12) << f << " on " << s;
        else
          ASSERT_EQ(got[k], want[k]) << f << " on " << s << " field " << k;
      }
      if (carried[0] && carried[1] && carried[2]) EXPECT_EQ(back.tm_wday, t.tm_wday) << s;

      // A weekday that disagrees with the date is refused.
      qz_tm wrong = t;
      wrong.tm_wday = (t.tm_wday + 1) % 7;
      const std::string ws = text(f, wrong);
      if (ws != s && carried[0] && carried[1] && carried[2]) {
        qz_tm b2{};
        b2.tm_mday = 1;
        EXPECT_EQ(qz_mbsptime(loc_, ws.c_str(), f, &b2, 'C'), nullptr) << f << " on " << ws;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Generated, TimeRoundTrip, ::testing::ValuesIn(kLocales),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                           std::string n = i.param;
                           for (char &c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

}  // namespace
