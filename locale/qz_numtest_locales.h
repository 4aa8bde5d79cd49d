// Locales of the number and money tests: the character locales of
// qz_mbtest_locales.h with numeric and monetary categories filled in.
//   comma_locale: decimal point ',', thousands separator '.', grouping {3},
//                 numeric signs '+' and '-' (the number tests' locale)
//   dollar monetary: '$', point '.', separator ',', grouping {3}, two
//                 fraction digits, positive sign empty, negative '-',
//                 symbol before the value without a space, signs in front.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "locale/qz_frame.h"
#include "locale/qz_lcofile.h"
#include "locale/qz_locale.h"
#include "locale/qz_mbtest_locales.h"

namespace numtest {

// Replaces a category string with bytes (ended by four zero bytes) and its
// wide form through the locale's conversion slot.
inline void set_string(qz_locale *loc, qz_lc_string *s, const std::string &bytes) {
  qz_free(s->mb);
  qz_free(s->wc);
  s->mb = static_cast<char *>(qz_alloc(bytes.size() + 4));
  std::memcpy(s->mb, bytes.data(), bytes.size());
  std::memset(s->mb + bytes.size(), 0, 4);
  s->wc = nullptr;
  ASSERT_EQ(qz_lc_widen(loc, &s->wc, s->mb), 0);
}

inline void set_grouping(qz_lc_grouping *g, const std::vector<int> &sizes) {
  g->count = static_cast<int32_t>(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) g->sizes[i] = sizes[i];
}

inline void set_numeric(qz_locale *loc, const std::string &point, const std::string &sep,
                        const std::vector<int> &grouping, const std::string &pos = "+",
                        const std::string &neg = "-") {
  qz_lc_numeric &n = loc->nmm.numeric;
  set_string(loc, &n.decimal_point, point);
  set_string(loc, &n.thousands_sep, sep);
  set_grouping(&n.grouping, grouping);
  set_string(loc, &n.positive_sign, pos);
  set_string(loc, &n.negative_sign, neg);
}

struct monetary_def {
  std::string intl = "USD ", sym = "$", point = ".", sep = ",";
  std::vector<int> grouping = {3};
  std::string pos = "", neg = "-";
  int int_frac = 2, frac = 2;
  int p_cs = 1, p_sep = 0, n_cs = 1, n_sep = 0, p_posn = 1, n_posn = 1;
};

inline void set_monetary(qz_locale *loc, const monetary_def &d) {
  qz_lc_monetary &m = loc->nmm.monetary;
  set_string(loc, &m.int_curr_symbol, d.intl);
  set_string(loc, &m.currency_symbol, d.sym);
  set_string(loc, &m.mon_decimal_point, d.point);
  set_string(loc, &m.mon_thousands_sep, d.sep);
  set_grouping(&m.mon_grouping, d.grouping);
  set_string(loc, &m.positive_sign, d.pos);
  set_string(loc, &m.negative_sign, d.neg);
  m.int_frac_digits = d.int_frac;
  m.frac_digits = d.frac;
  m.p_cs_precedes = d.p_cs;
  m.p_sep_by_space = d.p_sep;
  m.n_cs_precedes = d.n_cs;
  m.n_sep_by_space = d.n_sep;
  m.p_sign_posn = d.p_posn;
  m.n_sign_posn = d.n_posn;
}

// Wide text of an ASCII (or byte) string; the multibyte form of a wide one.
inline std::vector<qz_wchar> w(const std::string &s) {
  std::vector<qz_wchar> v;
  for (unsigned char c : s) v.push_back(c);
  v.push_back(0);
  return v;
}
inline std::string narrow(const qz_wchar *ws) {
  std::string s;
  for (; *ws != 0; ++ws) s += *ws < 0x80 ? static_cast<char>(*ws) : '?';
  return s;
}

// The single-byte character locale with the number tests' numeric category
// and the dollar monetary category.
class number_locale : public ::testing::Test {
 protected:
  void SetUp() override {
    mbtest::make_locale(mbtest::sb_def(), &loc);
    if (HasFatalFailure()) return;
    set_numeric(loc, ",", ".", {3});
    set_monetary(loc, monetary_def{});
    loc->error = 0;
  }
  mbtest::test_locale loc;
};

}  // namespace numtest
