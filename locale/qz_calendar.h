// Calendars of the locale library: the calendar table, the calendar form of
// the time record (qz_caltm), and the conversions between the Gregorian
// calendar and a locale's Hebrew or Islamic calendar.
//
// Every conversion copies fraction, second, minute, hour, daylight-saving
// flag and the two reserved words, sets the date fields, and on failure
// zeroes the whole output record and returns -1 without an error number.
// Months count from 0; qz_caltm years are years since 1900; the helpers
// below take full years.
#pragma once

#include <cstdint>

#include "locale/qz_locale.h"

extern "C" {

// qz_tm with the month-name index inserted after the month number.
struct qz_caltm {
  int32_t tm_frac;
  int32_t tm_sec;
  int32_t tm_min;
  int32_t tm_hour;
  int32_t tm_mday;
  int32_t tm_mon;      // month number within the year, from 0
  int32_t tm_monname;  // index into the locale's month-name arrays
  int32_t tm_year;     // years since 1900
  int32_t tm_wday;     // 0 = Sunday
  int32_t tm_yday;     // from 0
  int32_t tm_isdst;
  int32_t tm_reserved[2];
};

// One row of the calendar table: name with newline, wide name, kind.
struct qz_cal_row {
  const char *name;
  const qz_wchar *wname;
  int32_t kind;
};
// "gregorian\n" 1, "hebrew\n" 2, "islamic\n" 3, "arabic\n" 4, then nulls.
extern const qz_cal_row qz_cal_table[5];
// The row of calendar kind, or null when no row has it (kind 0 included).
const qz_cal_row *qz_cal_find_kind(int32_t kind);

// Gregorian record to the locale's calendar / back. Kind 1 copies the record,
// 2 Hebrew, 3 Islamic, anything else (4 "arabic" included) fails.
int32_t qz_cal_gregorian_to_local(qz_locale *loc, const qz_caltm *in, qz_caltm *out);
int32_t qz_cal_local_to_gregorian(qz_locale *loc, const qz_caltm *in, qz_caltm *out);
// First century of two-digit years: 57 Hebrew, 14 Islamic, else 0. Only the
// locale is used.
int32_t qz_alt_getcentury(qz_locale *loc, int32_t month, int32_t day, int32_t year,
                          int32_t mode);

// Accepted: 0001-01-01 .. 10000-02-23.
int32_t qz_cal_greg_to_hebrew(const qz_caltm *in, qz_caltm *out);
// Month number -1 is taken from the month-name index. Accepted: 3761 Tevet 18
// .. 14213; the day is not checked against the month's length.
int32_t qz_cal_hebrew_to_greg(const qz_caltm *in, qz_caltm *out);
// Accepted: 622-07-18 .. 10323-10-20.
int32_t qz_cal_greg_to_islamic(const qz_caltm *in, qz_caltm *out);
// Month -1 is taken from the month-name index. Accepted: years 1..9999; a day
// past the month's length runs into the following month.
int32_t qz_cal_islamic_to_greg(const qz_caltm *in, qz_caltm *out);

// Day number of 1 Tishri of Hebrew year y + 3744, in the day count of
// qz_cal_greg_to_hebrew.
int32_t qz_hebrew_new_year(int32_t y);
// Weekday (0 = Sunday) of an Islamic date (month from 0, full year).
int32_t qz_islamic_wday(int32_t day, int32_t month, int32_t year);
// Weekday (0 = Sunday) and day of the year (from 0) of a Gregorian date
// (month 0..11, full year).
int32_t qz_greg_wday(int32_t day, int32_t month, int32_t year);
int32_t qz_greg_yday(int32_t day, int32_t month, int32_t year);

}  // extern "C"
