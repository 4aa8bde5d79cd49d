/*
 * Exercises DATETIME and INTERVAL values stored as base-100 decimal records whose layout is given
 * by a separate qualifier. Most checks go from text to a record with parse or value_of, through
 * the operation under test, and back to text, so that expected results read as dates or as "error
 * N". Blocks that set the clock, the date settings or DBTODAY run inside RT_IN_CHILD. The error
 * code behind val_get_error and the dtq_set_off switch are shared state, so tests clear or restore
 * them around the calls they compare. Later tests use recorded vectors and seeded random input to
 * compare the quick text paths with the general ones.
 */
#include "runtime/datetime_value.h"

#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/date_test_env.h"
#include "runtime/datetime_text.h"
#include "runtime/dt_quick_format.h"

namespace {

// dt_qual takes the total of decimal digits, the first field and the last one. HOUR TO FRACTION(3)
// is 2 + 2 + 2 + 3 = 9 digits, and DAY(3) TO HOUR is 3 + 2 = 5. An end code from 11 to 15 means a
// fraction of code - 10 digits, so 13 is FRACTION(3).
constexpr dt_qualifier kYS = DT_YEAR_TO_SECOND;
constexpr dt_qualifier kYD = DT_YEAR_TO_DAY;
constexpr dt_qualifier kYM = dt_qual(6, DT_YEAR, DT_MONTH);
constexpr dt_qualifier kHM = dt_qual(4, DT_HOUR, DT_MINUTE);
constexpr dt_qualifier kHF3 = dt_qual(9, DT_HOUR, 13);
constexpr dt_qualifier kFF3 = dt_qual(3, DT_FRACTION, 13);
constexpr dt_qualifier kSF3 = dt_qual(5, DT_SECOND, 13);
constexpr dt_qualifier kD3H = dt_qual(5, DT_DAY, DT_HOUR);
constexpr dt_qualifier kD2H = dt_qual(4, DT_DAY, DT_HOUR);
constexpr dt_qualifier kD2M = dt_qual(6, DT_DAY, DT_MINUTE);
constexpr dt_qualifier kD5S = dt_qual(11, DT_DAY, DT_SECOND);
constexpr dt_qualifier kD9S = IV_DAY9_TO_SECOND;
constexpr dt_qualifier kIvYM = dt_qual(6, DT_YEAR, DT_MONTH);
constexpr dt_qualifier kIvM = dt_qual(2, DT_MONTH, DT_MONTH);

struct Parsed {
  int32_t rc;
  dec_value v;
};

Parsed parse(dt_qualifier q, const char *text, bool interval = false) {
  // The record starts zeroed, and a zero sign field is not the NULL sign. A later check for NULL
  // after a failed parse therefore passes only if the parser wrote NULL itself.
  Parsed p{};
  p.rc = interval ? iv_parse(text, &p.v, q) : dt_parse(text, &p.v, q);
  return p;
}

dec_value value_of(dt_qualifier q, const char *text, bool interval = false) {
  Parsed p = parse(q, text, interval);
  // EXPECT rather than ASSERT, because an ASSERT macro cannot return from a function with a
  // result. After a failed parse the caller still gets the record and goes on.
  EXPECT_EQ(p.rc, 0) << text;
  return p.v;
}

TEST(DtQualifier, ValidityAndLayout) {
  struct Case {
    dt_qualifier q;
    // What dt_qual_valid must return with 1 (DATETIME) and with 0 (INTERVAL) as its second
    // argument. A range that crosses from months to days, such as YEAR TO DAY or MONTH TO DAY, is
    // good for a DATETIME but not for an INTERVAL.
    int datetime_ok, interval_ok;
  };
  static const Case cases[] = {
      {kYS, 1, 0},  {DT_YEAR_TO_FRAC5, 1, 0}, {kYD, 1, 0}, {kYM, 1, 1}, {kD9S, 1, 1},
      {kHM, 1, 1},  {kFF3, 1, 1},             {dt_qual(1, DT_FRACTION, DT_FRAC1), 1, 1},
      {0, 0, 0},    {-5, 0, 0},               {dt_qual(25, DT_DAY, DT_SECOND), 0, 0},
      {dt_qual(4, DT_MINUTE, DT_HOUR), 0, 0},  // last before first
      {dt_qual(0, DT_DAY, DT_SECOND), 0, 0},   // no digits for the first field
      {dt_qual(7, DT_DAY, 9), 0, 0},           // 9 is no field
      {dt_qual(4, DT_FRACTION, 13), 0, 0},     // FRACTION(3) holds 3 digits
      {dt_qual(8, DT_MONTH, DT_DAY), 1, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(dt_qual_valid(c.q, 1), c.datetime_ok) << std::hex << c.q;
    EXPECT_EQ(dt_qual_valid(c.q, 0), c.interval_ok) << std::hex << c.q;
  }
  // Counted in base-100 bytes: the year takes two and each later field one, so YEAR TO SECOND is 2
  // + 5 = 7. FRACTION(3) adds two bytes, and a nine-digit DAY takes five before the three for the
  // time.
  EXPECT_EQ(dt_byte_count(kYS), 7);
  EXPECT_EQ(dt_byte_count(DT_YEAR_TO_FRAC3), 9);
  EXPECT_EQ(dt_byte_count(kD9S), 8);
  // The exponent is the number of base-100 digits before the point. HOUR TO FRACTION(3) has three
  // of them, and its fraction bytes follow the point.
  EXPECT_EQ(dt_exponent(kYS), 7);
  EXPECT_EQ(dt_exponent(kHF3), 3);
  // The digits sit with SECOND at the units place.
  dec_value v = value_of(kYS, "2024-05-06 07:08:09");
  EXPECT_EQ(v.exponent, 7);
  ASSERT_EQ(v.count, 7);
  EXPECT_EQ(v.digits[0] * 100 + v.digits[1], 2024);
  EXPECT_EQ(v.digits[6], 9);
  v = value_of(kHF3, "10:20:30.125");
  ASSERT_EQ(v.count, 5);
  EXPECT_EQ(v.exponent, 3);
  // A fraction with an odd number of digits is padded on the right: .125 is stored as the bytes 12
  // and 50, so 12 x 1000 + 50 x 10 = 12500.
  EXPECT_EQ(v.digits[3] * 1000 + v.digits[4] * 10, 12500);
  // The refusal is reported twice, as the return code and as the error that val_get_error reads,
  // and callers may use either.
  EXPECT_EQ(dt_qual_check(0, 1), DT_ERR_QUALIFIER);
  EXPECT_EQ(val_get_error(), DT_ERR_QUALIFIER);
}

// Input may omit leading zeros and have blanks around it, but the output has fixed widths. An
// interval's first field is right-aligned behind a sign place, so -5 days in DAY(3) prints as "
// -5". Blank text, or a lone minus for an interval, parses without error to NULL, which prints as
// an empty string. Without a year, 02-29 is accepted.
TEST(DtText, FixedFormsParseAndFormat) {
  struct Case {
    dt_qualifier q;
    bool interval;
    const char *text;
    int32_t rc;
    const char *shown;  // fixed form after a successful parse
  };
  static const Case cases[] = {
      {kYS, false, "1998-03-24 10:20:30", 0, "1998-03-24 10:20:30"},
      {kYS, false, "1998-3-4 1:2:3", 0, "1998-03-04 01:02:03"},
      {kYS, false, "  1998-03-24  10:20:30  ", 0, "1998-03-24 10:20:30"},
      {kYS, false, "1998-03-24", DT_ERR_MISSING, nullptr},
      {kYS, false, "1998-03-24 10:20:30 x", DT_ERR_EXTRA, nullptr},
      {kYS, false, "1998-03-244 10:20:30", DT_ERR_RANGE, nullptr},
      {kYS, false, "19980-03-24 10:20:30", DT_ERR_FIRST_DIGITS, nullptr},
      {kYS, false, "1998-03-24 24:00:00", DT_ERR_RANGE, nullptr},
      {kYS, false, "0000-03-24 10:20:30", DT_ERR_RANGE, nullptr},
      {kYD, false, "1998-02-29", DT_ERR_RANGE, nullptr},
      {kYD, false, "2000-02-29", 0, "2000-02-29"},
      {kYD, false, "1998-13-01", DT_ERR_RANGE, nullptr},
      {kYD, false, "", 0, ""},
      {kHF3, false, "10:20:30.12345", DT_ERR_EXTRA, nullptr},
      {kHF3, false, "10:20:30.12", 0, "10:20:30.120"},
      {kHF3, false, "10:20:30", 0, "10:20:30.000"},
      {kHM, false, "07:08", 0, "07:08"},
      {kHM, false, "07:60", DT_ERR_RANGE, nullptr},
      {dt_qual(4, DT_MONTH, DT_DAY), false, "02-29", 0, "02-29"},
      {dt_qual(4, DT_MONTH, DT_DAY), false, "02-30", DT_ERR_RANGE, nullptr},
      {DT_YEAR_TO_FRAC5, false, "2024-05-06 07:08:09.12345", 0, "2024-05-06 07:08:09.12345"},
      {kD3H, true, "1234 05", DT_ERR_FIRST_DIGITS, nullptr},
      {kD3H, true, "12 25", DT_ERR_RANGE, nullptr},
      {kD3H, true, "-5 10", 0, "  -5 10"},
      {kD3H, true, "  - ", 0, ""},
      {kD3H, true, "999 23", 0, " 999 23"},
      {kFF3, true, "0.125", 0, " .125"},
      {kFF3, true, ".125", 0, " .125"},
      {kFF3, true, "-.125", 0, "-.125"},
      {kFF3, true, "1.125", DT_ERR_RANGE, nullptr},
      {kFF3, true, "125", DT_ERR_RANGE, nullptr},
      {kFF3, true, "00", DT_ERR_NO_POINT, nullptr},
      {kD5S, true, "-3 4:05:06", 0, "    -3 04:05:06"},
      {kIvYM, true, "12-11", 0, "   12-11"},
      {kIvYM, true, "12-12", DT_ERR_RANGE, nullptr},
      {kYS, false, "1998-03-24 10:20:30", 0, nullptr},
      {dt_qual(8, DT_DAY, DT_SECOND), false, "31 10:20:30", 0, "31 10:20:30"},
      {0, false, "1", DT_ERR_QUALIFIER, nullptr},
      {kYS, true, "1", DT_ERR_QUALIFIER, nullptr},  // no such INTERVAL
  };
  for (const Case &c : cases) {
    Parsed p = parse(c.q, c.text, c.interval);
    EXPECT_EQ(p.rc, c.rc) << c.text;
    // A row with nullptr as its expected text checks the return code alone.
    if (p.rc == 0 && c.shown != nullptr) {
      EXPECT_EQ(dt_text(p.v, c.q, c.interval), c.shown) << c.text;
    }
    // Errors other than a range error must leave NULL in the output. For DT_ERR_RANGE this test
    // makes no demand on the record, so callers have to go by the return code.
    if (p.rc != 0 && p.rc != DT_ERR_RANGE) {
      EXPECT_TRUE(dec_is_null(&p.v)) << c.text;
    }
  }
}

TEST(DtText, TwoDigitYearsTakeTheirCenturyFromDbcentury) {
  // Today is set to 15 June 2026. Under "P" a two-digit year takes the latest century that does
  // not put the date after today, so 26-06-14 is in 2026 but 26-06-16 is in 1926. Under "F" the
  // date must lie ahead, which moves 26-06-14 to 2126. An impossible day then returns the DATE
  // code DATE_ERR_DAY instead of DT_ERR_RANGE.
  RT_IN_CHILD({
    date_test_settings("P", 15, 6, 2026);
    EXPECT_EQ(dt_text(value_of(kYD, "98-03-24"), kYD), "1998-03-24");
    EXPECT_EQ(dt_text(value_of(kYD, "26-06-14"), kYD), "2026-06-14");
    EXPECT_EQ(dt_text(value_of(kYD, "26-06-16"), kYD), "1926-06-16");
    date_test_settings("F", 15, 6, 2026);
    EXPECT_EQ(dt_text(value_of(kYD, "26-06-14"), kYD), "2126-06-14");
    EXPECT_EQ(parse(kYD, "26-02-30").rc, DATE_ERR_DAY);
  });
}

TEST(DtText, OutputSizeAndOverflowAreReported) {
  const dec_value v = value_of(kYS, "1998-03-24 10:20:30");
  // Exactly enough room: 19 characters and the terminator. One byte less must give DT_ERR_FIT and
  // an empty string, not a shortened date.
  char buf[20];
  EXPECT_EQ(dt_format(&v, kYS, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "1998-03-24 10:20:30");
  EXPECT_EQ(dt_format(&v, kYS, buf, 19), DT_ERR_FIT);
  EXPECT_STREQ(buf, "");
  // A YEAR TO SECOND value is too large for HOUR TO MINUTE's digits.
  val_set_error(0);
  EXPECT_EQ(dt_format(&v, kHM, buf, sizeof buf), DT_ERR_OVERFLOW);
  EXPECT_EQ(val_get_error(), DT_ERR_OVERFLOW);
  dec_value n;
  dec_set_null(&n);
  // NULL is not an error when formatting: it returns 0 and writes an empty string.
  EXPECT_EQ(dt_format(&n, kYS, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(dt_format(&v, 0, buf, sizeof buf), DT_ERR_QUALIFIER);
}

TEST(DtExtend, MissingFieldsComeFromTodayOrStartAtOne) {
  // Fields above the source's first are filled from the fixed clock, so 10:20 becomes 2026-12-27
  // 10:20:00. Fields below its last start at 1 for month and day and at 0 for the time. The day
  // numbers used further down count 1900-01-01 as day 1, which makes 1970-01-01 day 25568 and
  // 2000-01-01 day 36525. Converting to a date drops the time of day.
  RT_IN_CHILD({
    date_test_settings(nullptr, 0, 0, 0);
    qz_reset_time();
    date_test_fix_clock(2026, 12, 27, 7, 18, 42);
    auto ext = [](dt_qualifier sq, const char *text, dt_qualifier dq) {
      const dec_value s = value_of(sq, text);
      dec_value out;
      const int32_t rc = dt_extend(&s, sq, &out, dq);
      // A failure becomes text with its number, so good and bad conversions can be compared in the
      // same way.
      return rc != 0 ? "error " + std::to_string(rc) : dt_text(out, dq);
    };
    EXPECT_EQ(ext(kHM, "10:20", kYS), "2026-12-27 10:20:00");
    EXPECT_EQ(ext(kYM, "1998-03", kYD), "1998-03-01");
    EXPECT_EQ(ext(dt_qual(4, 0, 0), "1998", kYS), "1998-01-01 00:00:00");
    // Fields outside the destination are dropped.
    EXPECT_EQ(ext(kYS, "1998-03-24 10:20:30", kHM), "10:20");
    EXPECT_EQ(ext(kYS, "1998-03-24 10:20:30", DT_YEAR_TO_FRAC3), "1998-03-24 10:20:30.000");
    EXPECT_EQ(ext(kYS, "1998-03-24 10:20:30", 0), "error -1268");
    // A year does not fit a two-digit YEAR field.
    EXPECT_EQ(ext(kYS, "1998-03-24 10:20:30", dt_qual(4, DT_YEAR, DT_MONTH)),
              "error -1265");
    EXPECT_EQ(val_get_error(), DT_ERR_OVERFLOW);

    dec_value out;
    date_value day;
    const dec_value v1970 = value_of(kYS, "1970-01-01 23:00:00");
    ASSERT_EQ(dt_to_date(&v1970, kYS, &day), 0);
    EXPECT_EQ(day, 25568);
    ASSERT_EQ(date_to_dt(36525, &out, kYS), 0);
    EXPECT_EQ(dt_text(out, kYS), "2000-01-01 00:00:00");
    const dec_value md = value_of(dt_qual(4, DT_MONTH, DT_DAY), "02-28");
    ASSERT_EQ(dt_to_date(&md, dt_qual(4, DT_MONTH, DT_DAY), &day), 0);
    date_mdy mdy;
    date_to_mdy(day, &mdy);
    EXPECT_EQ(mdy.year, 2026);
  });
}

TEST(DtCurrent, ClockAndDbtoday) {
  // The clock is fixed, so the current value is known to the second. The fraction shown under the
  // replacement qualifier is .000 because the clock is set to a whole second.
  RT_IN_CHILD({
    date_test_settings(nullptr, 0, 0, 0);
    qz_reset_time();
    date_test_fix_clock(2026, 12, 27, 7, 18, 42);
    datetime_value v;
    v.qual = kYS;
    ASSERT_EQ(dt_current(&v), 0);
    EXPECT_EQ(dt_text(v.dec, kYS), "2026-12-27 07:18:42");
    v.qual = 0;  // an invalid qualifier becomes YEAR TO FRACTION(3)
    ASSERT_EQ(dt_current(&v), 0);
    EXPECT_EQ(v.qual, DT_YEAR_TO_FRAC3);
    EXPECT_EQ(dt_text(v.dec, v.qual), "2026-12-27 07:18:42.000");
  });
  // DBTODAY sets where time starts, not a frozen time. The first dt_current ties it to the clock,
  // and from there it advances with the clock: 86400 + 90 seconds later the result is one day and
  // 1:30 on.
  RT_IN_CHILD({
    date_test_settings(nullptr, 0, 0, 0);
    qz_reset_time();
    setenv("DBTODAY", "2000-01-01 00:00:00", 1);
    date_test_fix_clock(2026, 12, 27, 7, 18, 42);
    datetime_value v;
    v.qual = kYS;
    ASSERT_EQ(dt_current(&v), 0);
    EXPECT_EQ(dt_text(v.dec, kYS), "2000-01-01 00:00:00");
    date_test_clock_ms() += (86400 + 90) * 1000;
    ASSERT_EQ(dt_current(&v), 0);
    EXPECT_EQ(dt_text(v.dec, kYS), "2000-01-02 00:01:30");
    // The setting was read once: a change is not seen in this thread.
    setenv("DBTODAY", "1990-01-01 00:00:00", 1);
    ASSERT_EQ(dt_current(&v), 0);
    EXPECT_EQ(dt_text(v.dec, kYS), "2000-01-02 00:01:30");
  });
  // A DBTODAY that does not parse is ignored without an error: dt_current succeeds with the real
  // clock, and the thread's flags say that no setting is in force. It needs its own block because
  // a thread reads the setting once.
  RT_IN_CHILD({
    date_test_settings(nullptr, 0, 0, 0);
    setenv("DBTODAY", "not a date", 1);
    date_test_fix_clock(2026, 12, 27, 7, 18, 42);
    datetime_value v;
    v.qual = kYS;
    ASSERT_EQ(dt_current(&v), 0);
    EXPECT_EQ(dt_text(v.dec, kYS), "2026-12-27 07:18:42");
    EXPECT_EQ(rt_thread_state_get()->dbtoday_flags, DBTODAY_UNSET);
  });
}

// ---- arithmetic -------------------------------------------------------------

std::string sub(dt_qualifier q, const char *a, const char *b, dt_qualifier oq) {
  // The qualifier field is an int16_t and braces refuse a narrowing conversion, hence the casts.
  // Both operands share one qualifier here.
  datetime_value va{static_cast<int16_t>(q), value_of(q, a)};
  datetime_value vb{static_cast<int16_t>(q), value_of(q, b)};
  datetime_value out;
  // The output's qualifier is an input to the call: it decides which interval fields the
  // difference is expressed in.
  out.qual = static_cast<int16_t>(oq);
  const int32_t rc = dt_sub_value(&va, &vb, &out);
  if (rc != 0) return "error " + std::to_string(rc);
  return dt_text(out.dec, oq, true);
}

// The sum keeps the DATETIME's own qualifier dq, whatever fields the interval has.
std::string add(dt_qualifier dq, const char *d, dt_qualifier iq, const char *i) {
  const dec_value vd = value_of(dq, d), vi = value_of(iq, i, true);
  dec_value out;
  const int32_t rc = dt_add_interval(&vd, dq, &vi, iq, &out);
  if (rc != 0) {
    // Placed in the helper so that each failing case in the tests below also checks that no
    // partial sum is left behind.
    EXPECT_TRUE(dec_is_null(&out));
    return "error " + std::to_string(rc);
  }
  return dt_text(out, dq);
}

// Day-time differences and year-month differences are separate classes. The default result for
// YEAR TO SECOND operands is DAY(8) TO SECOND, 8 + 6 = 14 digits, while YEAR TO MONTH operands
// keep their own qualifier.
TEST(DtArith, Differences) {
  EXPECT_EQ(dt_diff_qualifier(kYS), dt_qual(14, DT_DAY, DT_SECOND));
  EXPECT_EQ(dt_diff_qualifier(kYM), kYM);
  EXPECT_EQ(dt_diff_qualifier(dt_qual(6, DT_HOUR, DT_SECOND)), dt_qual(6, DT_HOUR, DT_SECOND));
  EXPECT_EQ(sub(kYD, "2024-03-01", "2024-02-28", kD9S), "         2 00:00:00");
  EXPECT_EQ(sub(kYD, "2023-03-01", "2023-02-28", kD9S), "         1 00:00:00");
  EXPECT_EQ(sub(kYS, "1998-01-01 00:00:00", "1997-12-31 23:59:59", kD9S),
            "         0 00:00:01");
  // The sign belongs to the whole interval, so it has to be shown even when the day field is zero:
  // minus one second prints as -0 00:00:01.
  EXPECT_EQ(sub(kYS, "1997-12-31 23:59:59", "1998-01-01 00:00:00", kD9S),
            "        -0 00:00:01");
  EXPECT_EQ(sub(kYM, "1998-02", "1997-11", kIvYM), "    0-03");
  EXPECT_EQ(sub(kYM, "1997-11", "1998-02", kIvYM), "   -0-03");
  EXPECT_EQ(sub(dt_qual(6, DT_HOUR, DT_SECOND), "10:00:00", "09:59:30",
                dt_qual(6, DT_HOUR, DT_SECOND)),
            "  0:00:30");
  // The operands contain dates, but the result asks for hours alone. The day boundary is folded
  // into them, and noon to midnight gives 12 hours.
  EXPECT_EQ(sub(kYS, "2000-01-01 00:00:00", "1999-12-31 12:00:00", dt_qual(6, DT_HOUR, DT_SECOND)),
            " 12:00:00");
  // 10000 days do not fit DAY(2).
  EXPECT_EQ(sub(kYD, "2000-01-01", "1972-08-16", dt_qual(2, DT_DAY, DT_DAY)),
            "error " + std::to_string(DT_ERR_OVERFLOW));
  // A difference of full dates is a number of days, which has no exact length in months, so a
  // year-month result is refused as the wrong class.
  EXPECT_EQ(sub(kYD, "2000-01-01", "1999-12-01", kIvYM), "error " + std::to_string(DT_ERR_CLASS));
}

TEST(DtArith, AddingIntervals) {
  const std::string e1266 = "error " + std::to_string(DT_ERR_CLASS);
  const std::string e1267 = "error " + std::to_string(DT_ERR_RESULT);
  const std::string e1204 = "error " + std::to_string(DATE_ERR_YEAR);
  // Adding months moves the month and keeps the day, without clamping to the month's end. 31
  // January plus one month would be 31 February and fails, while 29 January works in the leap year
  // 2024.
  EXPECT_EQ(add(kYD, "2024-01-31", kIvM, "1"), e1267);
  EXPECT_EQ(add(kYD, "2024-01-30", kIvM, "1"), e1267);
  EXPECT_EQ(add(kYD, "2024-01-29", kIvM, "1"), "2024-02-29");
  EXPECT_EQ(add(kYD, "2024-01-31", kIvM, "-2"), e1267);
  EXPECT_EQ(add(kYD, "2024-01-30", kIvM, "-2"), "2023-11-30");
  // Days are counted through the calendar instead: 29 days lead from 31 January to 29 February,
  // and the thirtieth to 1 March.
  EXPECT_EQ(add(kYD, "2024-01-31", dt_qual(9, DT_DAY, DT_DAY), "30"), "2024-03-01");
  EXPECT_EQ(add(kYS, "2023-12-31 23:00:00", kD9S, "0 02:00:00"), "2024-01-01 01:00:00");
  EXPECT_EQ(add(kYS, "2024-01-01 01:00:00", kD9S, "-0 02:00:00"), "2023-12-31 23:00:00");
  // Passing year 9999 gives different codes. A full date fails in the date conversion with
  // DATE_ERR_YEAR, and a YEAR TO MONTH value fails with DT_ERR_RESULT.
  EXPECT_EQ(add(kYD, "9999-12-31", dt_qual(9, DT_DAY, DT_DAY), "1"), e1204);
  EXPECT_EQ(add(kYM, "9999-12", kIvM, "1"), e1267);
  EXPECT_EQ(add(kYM, "1998-11", kIvYM, "1-03"), "2000-02");
  EXPECT_EQ(add(kYM, "0001-01", kIvM, "-1"), e1267);
  EXPECT_EQ(add(kFF3, ".500", kSF3, "0.250"), ".750");
  EXPECT_EQ(add(kFF3, ".500", kSF3, "0.600"), e1267);
  // A time without a date does not wrap at midnight. 23:30 plus 0:40 would be 24:10 and is
  // refused, and so is a sum below 00:00.
  EXPECT_EQ(add(kHM, "23:30", dt_qual(4, DT_HOUR, DT_MINUTE), "0:40"), e1267);
  EXPECT_EQ(add(kHM, "22:30", dt_qual(4, DT_HOUR, DT_MINUTE), "1:29"), "23:59");
  EXPECT_EQ(add(kHM, "10:30", dt_qual(4, DT_HOUR, DT_MINUTE), "-10:31"), e1267);
  EXPECT_EQ(add(kHM, "10:30", dt_qual(4, DT_HOUR, DT_MINUTE), "-10:30"), "00:00");
  // With no month to consult, the day may reach 31 but not pass it: 30 23:00 plus 1 01:00 would be
  // day 32.
  EXPECT_EQ(add(dt_qual(6, DT_DAY, DT_MINUTE), "30 23:00", kD2M, "1 01:00"), e1267);
  EXPECT_EQ(add(dt_qual(6, DT_DAY, DT_MINUTE), "29 23:00", kD2M, "1 01:00"), "31 00:00");
  // The interval may not reach outside the DATETIME's fields.
  EXPECT_EQ(add(kYD, "2024-01-31", kD9S, "1 00:00:00"), e1266);
  EXPECT_EQ(add(kHM, "10:30", kD2H, "1 01"), e1266);
  // The qualifier decides, not the value: the DAY field is zero here and the interval is still
  // refused, because HOUR TO MINUTE has no day.
  EXPECT_EQ(add(kHM, "10:30", kD9S, "0 01:00:00"), e1266);
  // Interval fields that lie between carry whole: 100 hours onto a date.
  EXPECT_EQ(add(kYS, "2024-02-28 00:00:00", dt_qual(7, DT_HOUR, DT_SECOND), "100:00:00"),
            "2024-03-03 04:00:00");
  dec_value n, out;
  dec_set_null(&n);
  EXPECT_EQ(dt_add_interval(&n, kYS, &n, kD9S, &out), 0);
  EXPECT_TRUE(dec_is_null(&out));
  // The qualifiers are checked before the NULL operands. YEAR TO SECOND is no INTERVAL qualifier,
  // so this fails where the same NULLs under good qualifiers return 0.
  EXPECT_EQ(dt_add_interval(&n, kYS, &n, kYS, &out), DT_ERR_QUALIFIER);
}

std::string iv_conv(dt_qualifier sq, const char *text, dt_qualifier dq) {
  const dec_value s = value_of(sq, text, true);
  dec_value d;
  // Starting from zero makes the " null" suffix meaningful: it appears only when the failed
  // conversion itself wrote NULL.
  dec_set_zero(&d);
  iv_extend(&s, sq, &d, dq);
  // The outcome of iv_extend is taken from the recorded error here, not from a return value.
  const int32_t rc = val_get_error();
  if (rc != 0) return "error " + std::to_string(rc) + (dec_is_null(&d) ? " null" : "");
  return dt_text(d, dq, true);
}

TEST(DtArith, IntervalConversion) {
  // Fields are recomputed rather than copied, so 25 hours carry into one day and one hour.
  EXPECT_EQ(iv_conv(dt_qual(4, DT_HOUR, DT_MINUTE), "25:30", kD2M), "  1 01:30");
  // 5 days and 10 hours are 130 hours, which needs three digits: it overflows HOUR(2) and fits
  // HOUR(3), the five-digit form on the next line.
  EXPECT_EQ(iv_conv(kD2H, "5 10", dt_qual(4, DT_HOUR, DT_MINUTE)), "error -1265 null");
  EXPECT_EQ(iv_conv(kD2H, "5 10", dt_qual(5, DT_HOUR, DT_MINUTE)), " 130:00");
  EXPECT_EQ(iv_conv(kD2H, "-5 10", dt_qual(5, DT_HOUR, DT_MINUTE)), "-130:00");
  // Months have no fixed number of days, so the two classes do not convert into each other. Within
  // a class, 1-03 becomes 12 + 3 = 15 months.
  EXPECT_EQ(iv_conv(kIvYM, "1-03", kD2H), "error -1266 null");
  EXPECT_EQ(iv_conv(kIvYM, "1-03", kIvM), " 15");
  // Source and destination have no field in common here, which is also reported as a class error.
  // SECOND TO FRACTION into DAY TO MINUTE fails in the same way below.
  EXPECT_EQ(iv_conv(dt_qual(6, DT_MINUTE, DT_SECOND) , "30:00", kD2H), "error -1266 null");
  EXPECT_EQ(iv_conv(kD9S, "1 00:00:30", dt_qual(8, DT_SECOND, 13)), " 86430.000");
  EXPECT_EQ(iv_conv(dt_qual(8, DT_SECOND, 13), "86430.125", kD2M), "error -1266 null");
  // Digits that the shorter fraction cannot hold are cut off: 86430.125 seconds become one day, 30
  // seconds and .1.
  EXPECT_EQ(iv_conv(dt_qual(8, DT_SECOND, 13), "86430.125", dt_qual(8, DT_DAY, 11)),
            " 1 00:00:30.1");
  EXPECT_EQ(iv_conv(kSF3, "5.125", kFF3), "error -1265 null");
  EXPECT_EQ(iv_conv(kSF3, "0.125", kFF3), " .125");
  dec_value d;
  iv_extend(&d, 0, &d, kD2H);
  EXPECT_EQ(val_get_error(), DT_ERR_QUALIFIER);

  dec_value v;
  dec_from_long(1234567, &v);
  int32_t r = 0;
  // Divides in place: the quotient replaces v and the remainder goes to r. 20576 x 60 = 1234560,
  // which leaves 7.
  dec_divmod_small(&v, 60, &r);
  int32_t q = 0;
  dec_to_long(&v, &q);
  EXPECT_EQ(q, 20576);
  EXPECT_EQ(r, 7);
}

// Qualifiers whose byte counts or digit tables lie past every valid one:
// each exported entry refuses them before it touches a field byte.
TEST(DtQualifier, EveryEntryRefusesABadQualifier) {
  const dt_qualifier bad[] = {0x1F0A, 0xFF44, 0xFF0A, 0x1900, 0x0E3A, 0};
  // Both values are good under their own qualifiers, so a refusal in the loop can only be caused
  // by q.
  const dec_value ys = value_of(kYS, "2024-05-06 07:08:09");
  const dec_value iv = value_of(kD5S, "3 04:05:06", true);
  for (dt_qualifier q : bad) {
    EXPECT_EQ(dt_check_fields(&ys, q, 1), DT_ERR_QUALIFIER) << std::hex << q;
    EXPECT_EQ(dt_check_fields(&iv, q, 0), DT_ERR_QUALIFIER) << std::hex << q;
    dec_value out;
    // Reset to zero before a call, so that NULL afterwards proves the refusing call wrote it. The
    // error code is cleared too where a call reports only through val_get_error.
    dec_set_zero(&out);
    val_set_error(0);
    iv_to_units(&iv, q, &out);
    EXPECT_EQ(val_get_error(), DT_ERR_QUALIFIER);
    EXPECT_TRUE(dec_is_null(&out));
    dec_set_zero(&out);
    val_set_error(0);
    iv_from_units(&iv, &out, q);
    EXPECT_EQ(val_get_error(), DT_ERR_QUALIFIER);
    EXPECT_TRUE(dec_is_null(&out));
    unsigned char bytes[200];
    // The fill makes a write visible: a refused dt_to_digits must leave the first byte as it was.
    memset(bytes, 0x77, sizeof bytes);
    EXPECT_EQ(dt_from_digits(q, bytes, DEC_SIGN_POS, &out), DT_ERR_QUALIFIER);
    EXPECT_TRUE(dec_is_null(&out));
    EXPECT_EQ(dt_to_digits(&ys, q, bytes), DT_ERR_QUALIFIER);
    EXPECT_EQ(bytes[0], 0x77);
    qz_tm tm;
    dt_to_tm(&tm, &ys, q);
    // tm is not initialised before the call, so dt_to_tm must clear it even when it refuses the
    // qualifier.
    EXPECT_EQ(tm.tm_year, 0);
    dec_set_zero(&out);
    // The operands are good and the result qualifier is the bad one, so the result qualifier has
    // to be checked as well.
    EXPECT_EQ(dt_diff(&ys, kYS, &ys, kYS, &out, q), DT_ERR_QUALIFIER);
    EXPECT_TRUE(dec_is_null(&out));
    dec_set_zero(&out);
    EXPECT_EQ(dt_add_interval(&ys, q, &iv, kD5S, &out), DT_ERR_QUALIFIER);
    EXPECT_TRUE(dec_is_null(&out));
  }
  // A year-month qualifier is a DATETIME one but no INTERVAL result of a
  // day-time difference.
  dec_value out;
  EXPECT_EQ(dt_diff(&ys, kYS, &ys, kYS, &out, dt_qual(8, DT_YEAR, DT_DAY)), DT_ERR_QUALIFIER);
}

// Field bytes are base-100 digits wherever the value checks see only whole
// fields: an INTERVAL's first field, the YEAR's bytes and the fraction.
TEST(DtQualifier, CheckFieldsLooksAtEveryByte) {
  struct byte_case {
    dt_qualifier q;
    int is_datetime;
    std::vector<unsigned char> bytes;
    int32_t rc;
  } cases[] = {
      {dt_qual(6, DT_DAY, DT_HOUR) /* DAY(4) TO HOUR */, 0, {15, 3, 4}, 0},
      {dt_qual(6, DT_DAY, DT_HOUR), 0, {150, 3, 4}, DT_ERR_RANGE},
      {dt_qual(6, DT_DAY, DT_HOUR), 0, {15, 103, 4}, DT_ERR_RANGE},
      {kHF3, 1, {7, 8, 9, 12, 50}, 0},
      {kHF3, 1, {7, 8, 9, 12, 150}, DT_ERR_RANGE},
      {kYD, 1, {20, 24, 5, 6}, 0},
      {kYD, 1, {19, 150, 5, 6}, DT_ERR_RANGE},  // 2050 as one field
      {kFF3, 0, {12, 150}, DT_ERR_RANGE},
  };
  for (const byte_case &c : cases) {
    dec_value v;
    // The record is built by hand, since the text parser would not produce such bytes. For DAY(4)
    // TO HOUR the bytes 15, 3, 4 mean 1503 days and 4 hours. With 150 in front, the field would
    // still read as a plain number, 15003, so the byte itself has to be checked.
    v.sign = DEC_SIGN_POS;
    // The exponent must be the one q prescribes, or the bytes would line up with the wrong fields
    // and the check would test something else.
    v.exponent = (int16_t)dt_exponent(c.q);
    v.count = (int16_t)c.bytes.size();
    memcpy(v.digits, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(dt_check_fields(&v, c.q, c.is_datetime), c.rc) << std::hex << c.q << " " << int(c.bytes[0]);
  }
}

// A failed difference leaves out NULL, not the caller's earlier value.
TEST(DtArith, FailuresLeaveTheOutputNull) {
  datetime_value a{}, b{}, out{};
  a.qual = kYD;
  a.dec = value_of(kYD, "2000-01-01");
  b.qual = kYD;
  b.dec = value_of(kYD, "1972-08-16");
  out.qual = (int16_t)kD9S;
  // A valid earlier value of one day: if a failure left the output alone, the caller could take it
  // for the result.
  out.dec = value_of(kD9S, "1 00:00:00", true);
  b.qual = 0x1F0A;
  EXPECT_EQ(dt_sub_value(&a, &b, &out), DT_ERR_QUALIFIER);
  EXPECT_TRUE(dec_is_null(&out.dec));
  // dt_diff's own range error.
  b.qual = kYD;
  out.dec = value_of(kD9S, "1 00:00:00", true);
  dec_value o2 = out.dec;
  // The dates are 10000 days apart and DAY(2) holds two digits, so the subtraction itself works
  // and the fit into the result fails.
  EXPECT_EQ(dt_diff(&a.dec, kYD, &b.dec, kYD, &o2, dt_qual(2, DT_DAY, DT_DAY)), DT_ERR_OVERFLOW);
  EXPECT_TRUE(dec_is_null(&o2));
}

// Python's datetime and timedelta on random YEAR TO SECOND values and
// DAY(9) TO SECOND intervals.
TEST(DtArith, AgreesWithPythonDatetime) {
  const char *src = getenv("TAVL_SOURCE_DIR");
  // Stops the test when the variable is unset, because building a std::string from a null pointer
  // is undefined.
  ASSERT_NE(src, nullptr);
  std::ifstream in(std::string(src) + "/runtime/testdata/datetime_vectors.txt");
  ASSERT_TRUE(in.good());
  auto text_of = [](std::string t) {
    // Index 10 is the separator between a ten-character date and the time, and the parser's form
    // has a blank there.
    t[10] = ' ';
    return t;
  };
  auto interval_text = [](long long days, long long secs) {
    // Days and seconds must share a sign, because one minus is written for both: -1 and -3661
    // become -1 01:01:01, and 0 and -1 become -0 00:00:01.
    const bool neg = days < 0 || secs < 0;
    if (neg) days = -days, secs = -secs;
    char buf[64];
    snprintf(buf, sizeof buf, "%s%lld %02lld:%02lld:%02lld", neg ? "-" : "", days, secs / 3600,
             secs / 60 % 60, secs % 60);
    return std::string(buf);
  };
  std::string line, op;
  int cases = 0, failures = 0;
  // Gives up after 20 mismatches, so that one broken rule does not flood the log with thousands of
  // lines.
  while (std::getline(in, line) && failures < 20) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    ls >> op;
    if (op == "sub") {
      std::string a, b;
      long long days, secs;
      ls >> a >> b >> days >> secs;
      const std::string got = sub(kYS, text_of(a).c_str(), text_of(b).c_str(), kD9S);
      // The expected interval also goes through parse and format, so both sides have the same
      // padding and a difference in the text is a difference in value.
      const dec_value want = value_of(kD9S, interval_text(days, secs).c_str(), true);
      const std::string w = dt_text(want, kD9S, true);
      // A zero difference has no sign.
      if (got != w) ++failures;
      EXPECT_EQ(got, w) << line;
    } else {
      std::string a, r;
      long long days, secs;
      ls >> a >> days >> secs >> r;
      const std::string got = add(kYS, text_of(a).c_str(), kD9S, interval_text(days, secs).c_str());
      // The vectors mark a sum outside the calendar with "err", which corresponds to DATE_ERR_YEAR
      // here.
      const std::string w = r == "err" ? "error " + std::to_string(DATE_ERR_YEAR) : text_of(r);
      if (got != w) ++failures;
      EXPECT_EQ(got, w) << line;
    }
    ++cases;
  }
  // Guards against a truncated or empty vector file, which would otherwise pass without testing
  // anything.
  EXPECT_GT(cases, 2900);
}

// Random texts under random qualifiers: every scan and format returns a code
// and never reads or writes out of bounds (run under the sanitizers).
// A random valid DATETIME qualifier.
dt_qualifier random_dt_qualifier(std::mt19937 &rng) {
  // Draws until a candidate is valid. Odd codes below SECOND can come up as the last field, and
  // dt_qual_valid weeds them out at the end of the loop.
  for (;;) {
    // Field codes are even and two apart, from YEAR at 0 to FRACTION at 12. The distance between
    // two codes is therefore also the number of digits the later fields add.
    const int32_t first = 2 * static_cast<int32_t>(rng() % 7);
    const int32_t last = first == DT_FRACTION ? 11 + static_cast<int32_t>(rng() % 5)
                                              : first + static_cast<int32_t>(rng() % (16 - first));
    if (last > DT_SECOND && last < DT_FRAC1) continue;
    const int32_t lead = first == DT_YEAR ? 4 : first == DT_FRACTION ? 0 : 2;
    // Two digits for each field after the first, up to SECOND, then the
    // fraction's.
    const int32_t upto = last > DT_SECOND ? DT_SECOND : last;
    // For DAY TO FRACTION(3) this gives 2 + (10 - 4) + 3 = 11 digits. FRACTION alone has just its
    // own digits.
    int32_t len = first == DT_FRACTION ? last - 10
                                       : lead + (upto - first) + (last > DT_SECOND ? last - 10 : 0);
    // One time in four the length moves by -2 to +1, which gives the first field an unusual width.
    if (rng() % 4 == 0 && first != DT_FRACTION) len += static_cast<int32_t>(rng() % 4) - 2;
    const dt_qualifier q = dt_qual(len, first, last);
    if (dt_qual_valid(q, 1)) return q;
  }
}

// Field bytes of q, mostly plain field values, now and then one above 99 or
// an odd lead byte above 9.
dec_value random_field_value(std::mt19937 &rng, dt_qualifier q) {
  unsigned char b[DT_MAX_BYTES];
  const int32_t n = dt_byte_count(q);
  // Bytes up to 99 are good base-100 digits but often bad fields, such as month 87, so the range
  // checks get exercised too.
  for (int32_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(rng() % 100);
  if (rng() % 6 == 0) b[rng() % n] = static_cast<unsigned char>(100 + rng() % 156);
  if (rng() % 6 == 0) b[0] = static_cast<unsigned char>(10 + rng() % 90);
  dec_value v;
  dt_from_digits(q, b, rng() % 5 == 0 ? DEC_SIGN_NEG : DEC_SIGN_POS, &v);
  return v;
}

struct text_outcome {
  int32_t rc;
  std::string bytes;
  int32_t val_error;
  bool operator==(const text_outcome &o) const {
    return rc == o.rc && bytes == o.bytes && val_error == o.val_error;
  }
};

text_outcome fixed_outcome(const dec_value &v, dt_qualifier q, size_t size) {
  char out[DT_TEXT_SIZE];
  // The fill shows which bytes dt_format wrote. All of the first size bytes are compared,
  // including those after the terminator, so size must not exceed DT_TEXT_SIZE.
  memset(out, '#', sizeof out);
  // An arbitrary earlier error: a path that sets or clears the code then differs from one that
  // leaves it alone.
  val_set_error(7);
  const int32_t rc = dt_format(&v, q, out, size);
  return {rc, std::string(out, size), val_get_error()};
}

// dt_format's quick way (straight from the field bytes) writes what the
// field form writes: random qualifiers, plain and unusual field bytes,
// values made under another qualifier, NULL, and output sizes down to one.
TEST(DtText, QuickFixedFormWritesAsTheFieldForm) {
  // A fixed seed gives the same sequence on each run, so a mismatch can be reproduced.
  std::mt19937 rng(1265);
  int32_t written = 0;
  for (int k = 0; k < 30000; ++k) {
    const dt_qualifier q = random_dt_qualifier(rng);
    dec_value v = random_field_value(rng, rng() % 5 == 0 ? random_dt_qualifier(rng) : q);
    if (k % 97 == 0) dec_set_null(&v);
    const size_t size = k % 4 == 0 ? 1 + rng() % 30 : size_t{DT_TEXT_SIZE};
    const text_outcome quick = fixed_outcome(v, q, size);
    // Turns the quick way off for the second run. It must be turned on again afterwards, or later
    // rounds would compare the general form with itself.
    dtq_set_off(1);
    const text_outcome general = fixed_outcome(v, q, size);
    dtq_set_off(0);
    ASSERT_TRUE(quick == general)
        << std::hex << "q " << q << std::dec << " size " << size << ": " << quick.rc << " ["
        << quick.bytes.c_str() << "] vs " << general.rc << " [" << general.bytes.c_str() << "]";
    written += quick.rc == 0;
  }
  // Two paths that merely agreed on errors would pass the loop, so a good share of the texts must
  // really be written.
  EXPECT_GT(written, 10000);
}

struct scan_outcome {
  int32_t rc;
  dec_value v;
  bool operator==(const scan_outcome &o) const {
    if (rc != o.rc || v.sign != o.v.sign) return false;
    // Two NULLs are equal whatever their other fields hold. For other values the digits are
    // compared up to the count, since bytes past it may be anything.
    if (dec_is_null(&v)) return true;
    return v.exponent == o.v.exponent && v.count == o.v.count &&
           memcmp(v.digits, o.v.digits, static_cast<size_t>(v.count)) == 0;
  }
};

scan_outcome scan_outcome_of(const std::string &text, dt_qualifier q) {
  scan_outcome r{};
  // Both scans start from the same fill, so records that neither one touched compare equal and a
  // write by just one of them shows.
  memset(&r.v, 0x5A, sizeof r.v);
  r.rc = dt_parse(text.c_str(), &r.v, q);
  return r;
}

// dt_parse's quick way (the plain fixed form) reads what the full scanner
// reads: fixed forms of random values under random qualifiers, and the same
// texts with a character changed, dropped, doubled or added, with blanks
// around, and with fields out of range.
TEST(DtText, QuickFixedFormReadsAsTheScanner) {
  std::mt19937 rng(1264);
  const char extra[] = "0123456789 \t-:.x";
  int32_t read_ok = 0;
  for (int k = 0; k < 30000; ++k) {
    const dt_qualifier q = random_dt_qualifier(rng);
    // A fixed form, mostly of a value of q (fields in range or not).
    dec_value v = random_field_value(rng, q);
    char buf[DT_TEXT_SIZE];
    // The general form writes the text, so a fault in the quick writer cannot distort the input of
    // this reading test.
    dtq_set_off(1);
    const bool written = dt_format(&v, q, buf, sizeof buf) == 0;
    dtq_set_off(0);
    std::string text = written ? buf : "2024-02-29 23:59:59.12345";
    // A NULL value formats as an empty string, and the modulo below would then divide by zero.
    if (text.empty()) text = " ";
    const size_t at = rng() % text.size();
    // Three of the eight outcomes leave the text as it is, so the plain fixed form, the quick
    // way's own case, stays common.
    switch (rng() % 8) {
      case 0: text[at] = extra[rng() % (sizeof extra - 1)]; break;
      case 1: text.erase(at, 1); break;
      case 2: text.insert(at, 1, text[at]); break;
      case 3: text += extra[rng() % (sizeof extra - 1)]; break;
      case 4: text = "  " + text + " \t"; break;
      default: break;
    }
    // One time in six the text is read under a different qualifier, which gives missing, extra and
    // misplaced fields.
    const dt_qualifier read_q = rng() % 6 == 0 ? random_dt_qualifier(rng) : q;
    const scan_outcome quick = scan_outcome_of(text, read_q);
    dtq_set_off(1);
    const scan_outcome general = scan_outcome_of(text, read_q);
    dtq_set_off(0);
    ASSERT_TRUE(quick == general) << std::hex << "q " << read_q << std::dec << " [" << text
                                  << "]: " << quick.rc << " vs " << general.rc;
    read_ok += quick.rc == 0;
  }
  EXPECT_GT(read_ok, 5000);
}

TEST(DtText, RandomTextsAndQualifiers) {
  std::mt19937 rng(18);
  const char alphabet[] = "0123456789 -:.  -0123456789";
  for (int k = 0; k < 20000; ++k) {
    char text[40];
    // At most 38 characters, which leaves room for the terminator in the 40 bytes.
    const int n = static_cast<int>(rng() % 39);
    for (int i = 0; i < n; ++i) text[i] = alphabet[rng() % (sizeof alphabet - 1)];
    text[n] = '\0';
    // Drawn from plain numbers, not from valid qualifiers, so the refusal paths run as well.
    const dt_qualifier q = static_cast<dt_qualifier>(rng() % 0x2000);
    dec_value v;
    const bool interval = (rng() & 1) != 0;
    const int32_t rc = interval ? iv_parse(text, &v, q) : dt_parse(text, &v, q);
    char out[DT_TEXT_SIZE];
    const size_t size = 1 + rng() % DT_TEXT_SIZE;
    if (rc == 0) {
      const int32_t frc = interval ? iv_format(&v, q, out, size) : dt_format(&v, q, out, size);
      if (frc == 0) {
        // Whatever was formatted must parse back to the same value. A small random size may make
        // the formatting fail, and that round is then skipped.
        Parsed back = parse(q, out, interval);
        EXPECT_EQ(back.rc, 0) << text << " -> " << out;
        // dec_cmp returns -2 when either side is NULL, so a pair of NULLs needs its own test to
        // count as equal.
        EXPECT_EQ(dec_cmp(&back.v, &v) == 0 || (dec_is_null(&back.v) && dec_is_null(&v)), true)
            << text << " -> " << out << " q " << std::hex << q;
      }
    }
    const dt_qualifier q2 = static_cast<dt_qualifier>(rng() % 0x2000);
    dec_value w;
    if (interval) {
      iv_extend(&v, q, &w, q2);
    } else if (rc == 0 && dt_qual_first(q2) >= dt_qual_first(q)) {
      // Limited to destinations that start no higher than the source, so no leading field has to
      // be filled from today's date.
      dt_extend(&v, q, &w, q2);
    }
  }
}

}  // namespace
