// LC_TIME section reader: a Hebrew section with eras and alternative digits,
// and malformed variants of it (calendar line, bad and truncated string
// tokens, counts that are negative, too large or do not fit). Each read goes
// into a locale object whose LC_TIME is then released by the category
// release, so the sanitizer build sees any leak or double release.
#include "locale/qz_lctime.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "locale/qz_frame.h"
#include "locale/qz_locale.h"

namespace {

std::string Fixture(const char *name) {
  const char *src = std::getenv("TAVL_SOURCE_DIR");
  std::ifstream in(std::string(src != nullptr ? src : ".") + "/locale/testdata/lctime/" + name,
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Edit(std::string text, const std::string &from, const std::string &to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "fixture lacks: " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Reads text as an LC_TIME section into a fresh locale object.
struct TimeRead {
  qz_locale *loc = nullptr;
  int32_t rc = 0;
  int32_t err = 0;
  int rest = 0;  // first byte left in the stream after the read
  explicit TimeRead(const std::string &text) {
    EXPECT_EQ(qz_create_null_locale_4(&loc), 0);
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    EXPECT_NE(fp, nullptr);
    rc = qz_time_read(fp, &loc->time, &err);
    rest = std::fgetc(fp);
    std::fclose(fp);
  }
  ~TimeRead() {
    qz_free_category(loc, QZ_LC_TIME);
    qz_lc_destroy(loc);
  }
  const qz_time_data &t() const { return loc->time; }
};

TEST(TimeSection, HebrewWithErasAndAltDigits) {
  std::string text = Fixture("hebrew.sec");
  ASSERT_FALSE(text.empty());
  TimeRead r(text + "### LC_MESSAGES\n");
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.err, 0);
  EXPECT_EQ(r.rest, '#');  // trailing white space skipped, nothing more read
  const qz_time_data &t = r.t();
  EXPECT_EQ(t.calendar, QZ_CAL_HEBREW);
  EXPECT_STREQ(t.abday[0], "Sun");
  EXPECT_STREQ(t.abday[6], "Sat");
  EXPECT_STREQ(t.day[3], "Wednesday");
  ASSERT_EQ(t.abmon_count, 14);
  ASSERT_EQ(t.mon_count, 14);
  EXPECT_STREQ(t.abmon[13], "AdII");
  EXPECT_STREQ(t.mon[0], "Tishri");
  EXPECT_STREQ(t.mon[12], "Adar I");
  EXPECT_STREQ(t.mon[13], "Adar II");
  EXPECT_STREQ(t.fmt[QZ_TFMT_D_T], "%a %d %b %Y %T");
  EXPECT_STREQ(t.fmt[QZ_TFMT_D], "%d/%m/%y");
  EXPECT_STREQ(t.fmt[QZ_TFMT_T], "%H:%M:%S");
  EXPECT_STREQ(t.am, "AM");
  EXPECT_STREQ(t.pm, "PM");
  EXPECT_STREQ(t.fmt[QZ_TFMT_T_AMPM], "%I:%M:%S %p");
  ASSERT_EQ(t.era_count, 2);
  EXPECT_STREQ(t.era_strings[0], "+:1:5700/01/01:+*:New:N:%EC %Ey");
  EXPECT_STREQ(t.era_strings[1], "+:1:1/01/01:5699/12/29:Old:O:%EC %Ey");
  EXPECT_STREQ(t.fmt[QZ_TFMT_ERA_D], "%EC %Ey");
  EXPECT_STREQ(t.fmt[QZ_TFMT_ERA_T], "%EH");
  EXPECT_STREQ(t.fmt[QZ_TFMT_ERA_D_T], "%EC %Ey %EH");
  ASSERT_EQ(t.alt_digit_count, 10);
  EXPECT_STREQ(t.alt_digits[0], "o0");
  EXPECT_STREQ(t.alt_digits[9], "o9");
  // Strings end with four zero bytes.
  EXPECT_EQ(std::memcmp(t.am, "AM\0\0\0\0", 6), 0);
  // Installation fills these; the reader leaves them empty.
  EXPECT_EQ(t.eras, nullptr);
  EXPECT_EQ(t.era_joined, nullptr);
  EXPECT_EQ(t.wmon, nullptr);
}

TEST(TimeSection, CalendarLineMustMatchExactly) {
  const std::string body = Fixture("hebrew.sec").substr(strlen("hebrew\n"));
  struct Case {
    const char *line;
    int32_t rc, err, kind;
  } cases[] = {
      {"gregorian\n", 0, 0, QZ_CAL_GREGORIAN}, {"hebrew\n", 0, 0, QZ_CAL_HEBREW},
      {"islamic\n", 0, 0, QZ_CAL_ISLAMIC},     {"arabic\n", 0, 0, QZ_CAL_ARABIC},
      {"gregorian\r\n", -1, 50, 0},            {"Gregorian\n", -1, 50, 0},
      {"julian\n", -1, 50, 0},                 {" hebrew\n", -1, 50, 0},
      {"", -1, 50, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.line);
    TimeRead r(std::string(c.line) + (c.line[0] != 0 ? body : ""));
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.t().calendar, c.kind);
  }
}

TEST(TimeSection, EmptyListsForCountsOfZeroOrLess) {
  std::string text = Fixture("hebrew.sec");
  text = Edit(text, "2\n31 2B3A", "-2\n31 2B3A");  // era count
  // The era strings now stand where the era formats are expected.
  text = Edit(text, "31 2B3A313A353730302F30312F30313A2B2A3A4E65773A4E3A25454320254579\n"
                    "36 2B3A313A312F30312F30313A353639392F31322F32393A4F6C643A4F3A25454320254579\n",
              "");
  text = Edit(text, "10\n2 6F30", "0\n2 6F30");
  TimeRead r(text);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.t().era_count, 0);
  EXPECT_EQ(r.t().era_strings, nullptr);
  EXPECT_EQ(r.t().alt_digit_count, 0);
  EXPECT_EQ(r.t().alt_digits, nullptr);
  EXPECT_EQ(r.rest, '2');  // the digits after a zero count are not read
}

TEST(TimeSection, MalformedSectionsFailWithError3) {
  const std::string good = Fixture("hebrew.sec");
  struct Case {
    const char *what;
    std::string text;
  } cases[] = {
      {"length followed by a newline", Edit(good, "3 4D6F6E", "3\n4D6F6E")},
      {"negative string length", Edit(good, "3 4D6F6E", "-3 4D6F6E")},
      {"string length too large", Edit(good, "3 4D6F6E", "99999999 4D6F6E")},
      {"string length does not fit", Edit(good, "3 4D6F6E", "99999999999 4D6F6E")},
      {"length is not a number", Edit(good, "3 4D6F6E", "x 4D6F6E")},
      {"month count too large", Edit(good, "14\n3 5469", "21\n3 5469")},
      {"month count of 2^31 - 1", Edit(good, "14\n6 5469", "2147483647\n6 5469")},
      {"era count does not fit", Edit(good, "2\n31 2B3A", "4294967298\n31 2B3A")},
      {"era count huge", Edit(good, "2\n31 2B3A", "1000000\n31 2B3A")},
      {"bad token inside the eras", Edit(good, "36 2B3A313A31", "36\n2B3A313A31")},
      {"ends before the alternative-digit count", good.substr(0, good.find("10\n2 6F30"))},
      {"ends inside a string", good.substr(0, good.find("2 6F39") + 4)},
      {"ends inside the weekday names", good.substr(0, good.find("3 536174"))},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TimeRead r(c.text);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, 3);
  }
}

TEST(TimeSection, FailureKeepsWhatWasReadAndDropsPartialAltDigits) {
  const std::string good = Fixture("hebrew.sec");
  {
    // The 5th full month name is bad: the first four stay, the rest are null.
    TimeRead r(Edit(good, "6 536865766174", "6\n536865766174"));
    ASSERT_EQ(r.rc, -1);
    ASSERT_EQ(r.t().mon_count, 14);
    EXPECT_STREQ(r.t().mon[3], "Tevet");
    for (int i = 4; i < 14; i++) EXPECT_EQ(r.t().mon[i], nullptr) << i;
    EXPECT_STREQ(r.t().abmon[13], "AdII");
    EXPECT_EQ(r.t().fmt[QZ_TFMT_D], nullptr);
  }
  {
    // A bad alternative digit takes back the digits already read.
    TimeRead r(Edit(good, "2 6F35", "2\n6F35"));
    ASSERT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, 3);
    EXPECT_EQ(r.t().alt_digit_count, 0);
    EXPECT_EQ(r.t().alt_digits, nullptr);
    EXPECT_EQ(r.t().era_count, 2);
    EXPECT_STREQ(r.t().fmt[QZ_TFMT_ERA_D_T], "%EC %Ey %EH");
  }
}

TEST(TimeSection, NoMemoryAtEveryAllocation) {
  // Fails the n-th allocation of the read; every prefix of the read fails
  // cleanly with error 3 and leaks nothing.
  static long allow;
  struct Hook {
    static void *malloc_fn(size_t n) {
      if (allow == 0) return nullptr;
      if (allow > 0) allow--;
      return std::malloc(n);
    }
  };
  const std::string text = Fixture("hebrew.sec");
  qz_setextfunc(nullptr, QZ_EXT_MALLOC, reinterpret_cast<qz_ext_func>(&Hook::malloc_fn));
  int failures = 0;
  for (long n = 0; n < 200; n++) {
    qz_locale *loc = nullptr;
    allow = -1;
    ASSERT_EQ(qz_create_null_locale_4(&loc), 0);
    FILE *fp = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    int32_t err = 0;
    allow = n;
    int32_t rc = qz_time_read(fp, &loc->time, &err);
    allow = -1;
    std::fclose(fp);
    qz_free_category(loc, QZ_LC_TIME);
    qz_lc_destroy(loc);
    if (rc == 0) break;
    EXPECT_EQ(err, 3);
    failures++;
  }
  qz_setextfunc(nullptr, QZ_EXT_MALLOC, nullptr);
  // 7 + 7 names, 2 + 14 + 14 months, 6 strings, 1 + 2 eras, 3 formats,
  // 1 + 10 digits: each allocation was made to fail once.
  EXPECT_EQ(failures, 67);
}

}  // namespace
