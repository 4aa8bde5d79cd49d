#include "runtime/num_conventions.h"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/num_test_env.h"
#include "runtime/rt_tls.h"

namespace {

struct conv_case {
  const char *locale;   // CLIENT_LOCALE (null: the default)
  const char *dbmoney;  // null: unset
  const char *front, *back, *point, *sep, *mon_point, *mon_sep;
  int setup;
};

TEST(NumfmtInit, FromDbmoneyAndFromTheLocale) {
  const conv_case cases[] = {
      {nullptr, "$.", "$", "", ".", ",", ".", ",", NUMFMT_FROM_DBMONEY},
      {nullptr, ",DM", "", "DM", ",", ".", ",", ".", NUMFMT_FROM_DBMONEY},
      // A symbol alone keeps the locale's points.
      {nullptr, "$", "$", "", ".", ",", ".", ",", NUMFMT_FROM_DBMONEY},
      {"de_DE.819", "DM", "DM", "", ",", ".", ",", ".", NUMFMT_FROM_DBMONEY},
      // White space in the front part is stored as '*', dropped in the back.
      {nullptr, "Fr ,", "Fr*", "", ",", ".", ",", ".", NUMFMT_FROM_DBMONEY},
      {nullptr, ". E U R", "", "EUR", ".", ",", ".", ",", NUMFMT_FROM_DBMONEY},
      // 28 bytes without a separator: the next character is the point.
      {nullptr, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01#x y", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01", "xy", "#",
       ",", "#", ",", NUMFMT_FROM_DBMONEY},
      {nullptr, "", "$", "", ".", ",", ".", ",", NUMFMT_FROM_LOCALE},
      {nullptr, nullptr, "$", "", ".", ",", ".", ",", NUMFMT_FROM_LOCALE},
      {"de_DE.819", nullptr, "", "EUR", ",", ".", ",", ".", NUMFMT_FROM_LOCALE},
  };
  for (const conv_case &c : cases) {
    RT_IN_CHILD({
      num_test_settings(c.locale, c.dbmoney);
      const numfmt_conventions *n = numfmt_get();
      const std::string label = std::string(c.locale ? c.locale : "default") + " DBMONEY=" +
                                (c.dbmoney ? c.dbmoney : "(unset)");
      EXPECT_EQ(n->setup, c.setup) << label;
      EXPECT_STREQ(n->front_symbol, c.front) << label;
      EXPECT_STREQ(n->back_symbol, c.back) << label;
      EXPECT_STREQ(n->decimal_point.text, c.point) << label;
      EXPECT_EQ(n->decimal_point.len, static_cast<int32_t>(strlen(c.point))) << label;
      EXPECT_STREQ(n->thousands_sep.text, c.sep) << label;
      EXPECT_STREQ(n->mon_decimal_point.text, c.mon_point) << label;
      EXPECT_STREQ(n->mon_thousands_sep.text, c.mon_sep) << label;
    });
  }
}

TEST(NumfmtInit, OncePerThreadAndFractionDigits) {
  RT_IN_CHILD({
    num_test_settings(nullptr, "$.");
    EXPECT_STREQ(numfmt_get()->front_symbol, "$");
    EXPECT_EQ(numfmt_frac_digits(), 2);
    // A later DBMONEY does not reach a thread that has set up ...
    setenv("DBMONEY", ",DM", 1);
    numfmt_init();
    EXPECT_STREQ(numfmt_get()->front_symbol, "$");
    // ... but a new thread reads it.
    std::string back;
    std::thread t([&] { back = numfmt_get()->back_symbol; });
    t.join();
    EXPECT_EQ(back, "DM");
  });
}

}  // namespace
