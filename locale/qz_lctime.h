// The LC_TIME section of a locale object file and its reader.
//
// Section layout after "### LC_TIME\n" (token forms of qz_lcnumeric.h):
//   the calendar line ("gregorian\n", "hebrew\n", "islamic\n", "arabic\n";
//   exact bytes); 7 abbreviated and 7 full weekday names, Sunday first; an
//   abbreviated-month count and its names; a full-month count and its names;
//   date-and-time, date and time formats, AM, PM, 12-hour time format; an
//   era count and its era descriptions; era date, era time and era
//   date-and-time formats; an alternative-digit count and its digits; white
//   space. A count of 0 or less is an empty list.
#pragma once

#include <cstdint>
#include <cstdio>

#include "locale/qz_locale.h"

extern "C" {

enum {
  QZ_ECALENDAR = 50,        // the calendar line names no calendar
  QZ_TIME_MAX_MONTHS = 20,  // month names a locale can define (items 15..54)
  QZ_TIME_MAX_LIST = 4096,  // era descriptions / alternative digits accepted
};

// Empties the time record: calendar kind 0, every pointer null, every count
// 0. Nothing is released.
void qz_time_make_null(qz_time_data *t);

// Reads the section into t (emptied first). 0; or -1 with error 50 (calendar
// line) or 3 (a token that cannot be read: end of file, bad token, no
// memory, or a count above the bounds above). On failure what was read stays
// in t for the caller to release; arrays are allocated zeroed with their
// count set, so a release over the count frees exactly what was read.
int32_t qz_time_read(FILE *fp, qz_time_data *t, int32_t *err);

}  // extern "C"
