// DATE values: a date_value is a day number in the proleptic Gregorian
// calendar, day 0 = 1899-12-31 (1900-01-01 is 1, 1970-01-01 is 25568,
// 2000-01-01 is 36525). Valid days run from -693594 (0001-01-01) to 2958464
// (9999-12-31); NULL is 0x80000000 (the INTEGER NULL).
//
// date_mdy holds month (1..12), day (1..31) and year (1..9999) in that order;
// all three 0 is the NULL date.
//
// The century of a two-digit year follows the thread's DBCENTURY rule letter
// (kept in rt_tls_block, read once per thread): 'R' (also when DBCENTURY is
// unset) the current century, 'P' the latest century that puts the date
// before today, 'F' the earliest that puts it after today, 'C' the closest
// one. A value other than exactly "P", "F", "C" or "R" leaves the letter 0;
// it is read again on the next call and 0 is passed on.
//
// Results are 0 or a negative message number:
//   -1204 year outside 1..9999     -1205 month outside 1..12
//   -1206 day outside the month    -1210 day number outside the valid range
//   -1218 the century cannot be determined
// No shared mutable state: any thread may call.
#pragma once
#include <stdint.h>

typedef int32_t date_value;

enum : int32_t {
  DATE_NULL = INT32_MIN,
  DATE_MIN = -693594,   // 0001-01-01
  DATE_MAX = 2958464,   // 9999-12-31
  DATE_ERR_YEAR = -1204,
  DATE_ERR_MONTH = -1205,
  DATE_ERR_DAY = -1206,
  DATE_ERR_RANGE = -1210,
  DATE_ERR_CENTURY = -1218,
};

struct date_mdy {
  int16_t month;
  int16_t day;
  int16_t year;
};

extern "C" {
// 1 for a leap year (divisible by 4, and by 400 or not by 100), else 0.
int32_t date_is_leap(int32_t year);
// Days in month 1..12 of year (February by the leap rule); 0 for another
// month.
int32_t date_month_length(int32_t month, int32_t year);
// 0 Sunday .. 6 Saturday; 0 for NULL.
int32_t date_weekday(date_value d);
// NULL gives (0, 0, 0) and 0; a day outside the valid range (0, 0, 0) and
// -1210.
int32_t date_to_mdy(date_value d, date_mdy *out);
// (0, 0, 0) gives NULL. -1204, -1205, -1206 (checked in that order) leave out
// unwritten.
int32_t date_from_mdy(const date_mdy *mdy, date_value *out);
// Sets the thread's century rule letter from DBCENTURY when it is not yet
// set.
void date_century_rule(void);
// The thread's rule letter after date_century_rule (0 when unrecognised).
int32_t date_century_letter(void);
// Century (>= 0) of the two-digit year y2 on month/day (0 take today's), or
// -1204, -1205, -1206, -1218.
int32_t date_century(int32_t month, int32_t day, int32_t y2);
}
