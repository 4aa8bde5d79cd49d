// Locales of the time formatting and parsing tests: the toy8 fixture as it
// is (English names, no eras, no alternative digits), with eras and
// alternative digits added, and with the Hebrew LC_TIME section.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "locale/qz_frame.h"
#include "locale/qz_lco_test_util.h"

namespace timetest {

// A string token of a section: length, space, hex bytes.
inline std::string tok(const std::string &s) {
  if (s.empty()) return "0";
  static const char hex[] = "0123456789ABCDEF";
  std::string out = std::to_string(s.size()) + " ";
  for (unsigned char c : s) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

inline std::string list(const std::vector<std::string> &items) {
  std::string out = std::to_string(items.size());
  for (const auto &s : items) out += " " + tok(s);
  return out;
}

// toy8 with its eras, era formats and alternative digits replaced.
inline std::string with_time(const std::vector<std::string> &eras,
                             const std::vector<std::string> &digits,
                             const std::string &era_d = "%EC%Ey/%m/%d",
                             const std::string &era_t = "%H:%M",
                             const std::string &era_dt = "%Ex %EX") {
  std::string tail = list(eras) + "\n" + tok(era_d) + " " + tok(era_t) + " " + tok(era_dt) +
                     "\n" + list(digits) + "\n### LC_MESSAGES";
  return lco_test::edit(lco_test::fixture_text("toy8.lco"), "0\n0 0 0\n0\n### LC_MESSAGES", tail);
}

// Two eras in the manner of a regnal calendar, and a count down era.
inline const std::vector<std::string> kEras = {
    "+:1:2019/05/01:+*:Reiwa:R:%EC%Ey",
    "+:1:1989/01/08:2019/04/30:Heisei:H:%EC%Ey",
    "+:1:0001/01/01:1989/01/07:AD:A:%EC %Ey",
    "-:1:-0001/12/31:-*:BC:B:%EC %Ey",
};
inline const std::vector<std::string> kDigits = {"z", "i", "ii", "iii", "iv",
                                                 "v", "vi", "vii", "viii", "ix"};

// Digits no one of which begins another.
inline const std::vector<std::string> kPlainDigits = {"d0", "d1", "d2", "d3", "d4",
                                                      "d5", "d6", "d7", "d8", "d9"};

inline std::string hebrew_text() {
  std::string lco = lco_test::fixture_text("toy8.lco");
  size_t t = lco.find("### LC_TIME\n"), m = lco.find("### LC_MESSAGES\n");
  const char *src = getenv("TAVL_SOURCE_DIR");
  std::ifstream in(std::string(src ? src : ".") + "/locale/testdata/lctime/hebrew.sec",
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return lco.substr(0, t) + "### LC_TIME\n" + ss.str() + lco.substr(m);
}

// A time record from its fields.
inline qz_tm tm_of(int32_t year, int32_t mon0, int32_t mday, int32_t hour = 0, int32_t min = 0,
                   int32_t sec = 0, int32_t frac = 0, int32_t wday = 0, int32_t yday = 0) {
  qz_tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon0;
  t.tm_mday = mday;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  t.tm_frac = frac;
  t.tm_wday = wday;
  t.tm_yday = yday;
  return t;
}

}  // namespace timetest
