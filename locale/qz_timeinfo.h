// The small services around time formatting and parsing: copies of the
// locale's time names, the century of a two-digit year, today's date with
// its process-wide override, and the Gregorian leap-year rule and day
// numbers.
//
// Day numbers count days with 1 = 1900-01-01 (0 = 1899-12-31); the all-zero
// date is the NULL day 0x80000000.
#pragma once

#include <cstdint>

#include "locale/qz_frame.h"
#include "locale/qz_locale.h"

extern "C" {

// Items of qz_mbstimeinfo.
enum {
  QZ_TI_DAY = 1,        // 7 full weekday names, Sunday first
  QZ_TI_ABDAY = 2,      // 7 abbreviated weekday names
  QZ_TI_MON = 3,        // full month names, month-name index order
  QZ_TI_ABMON = 4,      // abbreviated month names
  QZ_TI_ERA = 5,        // era names, era list order
  QZ_TI_ERA2 = 6,       // second era names
  QZ_TI_ALTDIGITS = 7,  // alternative digits, digit 0 first
  QZ_TI_AMPM = 8,       // AM, PM
};
enum {
  QZ_EBADDAY = 27,    // day outside the month
  QZ_EBADMONTH = 30,  // month outside 1..12
  QZ_EBADYEAR = 31,   // year outside 1..9999
};
enum : uint32_t { QZ_NULL_DAYNUM = 0x80000000u };

// A new array of *count new multibyte copies of item 1..8; the caller frees
// each string and then the array with qz_free. 0; -1 for an item outside
// 1..8 (outputs untouched), for an empty month, era or digit list (null
// array, count 0), or no memory (error 3, nothing left allocated). A name
// the locale lacks is a null entry with error 2 (the result stays 0).
int32_t qz_mbstimeinfo(qz_locale *loc, int32_t item, char ***array, int32_t *count);

// Century of a two-digit year by mode 'C' closest, 'F' future, 'P' past or
// 'R' the current one, relative to today; month and day 0 take today's.
// Non-Gregorian locales defer to qz_alt_getcentury; a year above 99 gives
// year / 100. -1 with the day-number error when today or a candidate date
// is not a date.
int32_t qz_getcentury(qz_locale *loc, int32_t month, int32_t day, int32_t year, int32_t mode);

// Sets the process-wide override of today's date (values not checked) /
// clears it. Both 0. The override is one atomic word: setting it while
// other threads read today's date is safe.
int32_t qz_set_current_time(int32_t day, int32_t month, int32_t year);
int32_t qz_reset_time(void);

// 1 for a Gregorian leap year.
int32_t qz_isleap(int32_t year);
// Day number of d: 0, or -1 with 31 (year outside 1..9999), 30 (month), 27
// (day outside the month).
int32_t qz_date_to_daynum(qz_locale *loc, const qz_date *d, int32_t *daynum);
// Today from the current-date hook, with the override's fields in place of
// the hook's when it is set.
void qz_today(qz_date *out);

}  // extern "C"
