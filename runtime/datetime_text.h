// DATETIME text by pattern: an explicit pattern or DBTIME (strftime-like,
// translated into the locale library's time format), else QZ_DATETIME (a
// locale library format as it stands), else the client locale's date and
// time format, else "%iY-%m-%d %H:%M:%S". The fields the format shows decide
// the qualifier the value is first extended to; qz_mbsftime then writes it
// in the client locale.
//
// Translation of a DBTIME pattern: each '%' takes an optional '-', width and
// precision ('.' digits) before its conversion letter; without a width (and
// without a calendar suffix) "02" is inserted before H I M R S T d m y and
// "04" before Y; %F becomes %iF2 and %Fn %iFn. A pattern may end in the
// calendar suffix C1, J1 or J2 (C and J in either case): it is removed and
// the year is written in era form, J2 with the era's name (%Y -> %EC%04.4Ey,
// %y -> %EC%02.2Ey), C1 and J1 with the era's second name (%Eg...).
//
// Results: 0 or -1211 no memory, -1272 missing argument, -1273 no output
// or the text does not fit, -1275 bad width, precision or fraction digit,
// -1276 pattern ends inside a conversion or cannot be used, -1277 the value
// cannot be written by the format, -1236, -1237, -1271, -1263 from the
// formatter, -23108 locale start-up failed.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "locale/qz_frame.h"
#include "runtime/datetime_value.h"

enum {
  DTT_ERR_NOMEM = -1211,
  DTT_ERR_ARG = -1272,
  DTT_ERR_FIT = -1273,
  DTT_ERR_WIDTH = -1275,
  DTT_ERR_PATTERN = -1276,
  DTT_ERR_VALUE = -1277,
  DTT_ERR_LOCALE = -23108,
};

extern "C" {
// Writes value into out (size bytes, terminator included) under the chosen
// format. A NULL value writes the empty text.
int32_t dt_format_by_pattern(const datetime_value *value, char *out, size_t size,
                             const char *pattern);
// The chosen format as a new string (free) in *out.
int32_t dt_pattern_select(const char *pattern, char **out);
int32_t dt_pattern_translate(const char *pattern, char **out);
// Qualifier of the fields a locale library format shows; 0 for none; -1275.
int32_t dt_pattern_qualifier(const char *format);
// All words 0 but day of month 1; the value's fields from q's first field
// on (year - 1900, month 0-based, FRACTION as microseconds). An invalid q
// leaves only the cleared record.
void dt_to_tm(qz_tm *out, const dec_value *value, dt_qualifier q);
}
