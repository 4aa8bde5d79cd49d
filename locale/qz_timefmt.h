// Time formatting: a broken-down time under a strftime-like format in a
// locale, as multibyte text (qz_mbsftime) or wide text (qz_wcsftime), and
// the counting mode of the same engine that tells how long a format can
// become at most (qz_mbsfmtexpand in bytes, qz_wcsfmtexpand in characters).
//
// Conversions: %% %a %A %b %h %B %c %C %d %D %e %F[0-5] %g %H %I %j %m %M
// %n %p %r %R %S %t %T %u %w %x %X %y %Y; %E with C g y Y c x X (eras);
// %O with C D H I M R S T d e j m u w y (alternative digits); %i with F[0-5],
// Y, y. Without eras an 'E' is skipped, without alternative digits an 'O'
// ("%EY" is then "%Y"). Flags, width and precision come before the letter:
// '-' pads after the field, '0' pads with zeros (alternative digits: with
// the zero digit), widths count display columns, the precision is the least
// number of digits (names: the most columns). No sign is ever written.
// These differ from C's strftime on purpose: %R and %T write their numbers
// without padding ("9:5"), %u and %w two digits, %g is the century, %F the
// fraction of the second (default six digits, "%F3" three), %C of year 5 is
// "0". Non-Gregorian locales format the date of their own calendar. A single
// alternative digit counts as none. Counts of the counting mode stop at the
// largest 32-bit value.
//
// Errors (locale cell): 3 no memory; 9 no era contains the date (or the
// calendar conversion failed); 14 the output size is too small (nothing is
// written past it); 15 null format (wide engine); 22 an unknown conversion;
// 23..31 a field outside its range (23 fraction, 24 second, 25 minute, 26
// hour, 27 day 1..99, 28 weekday, 29 day of year, 30 month, 31 year);
// 41 %Y could not be written; 45 a bad precision.
#pragma once

#include <cstdint>

#include "locale/qz_calendar.h"
#include "locale/qz_frame.h"
#include "locale/qz_locale.h"

extern "C" {

enum {
  QZ_ENOERA = 9,
  QZ_EFRAC = 23,
  QZ_ESEC = 24,
  QZ_EMIN = 25,
  QZ_EHOUR = 26,
  QZ_EMDAY = 27,
  QZ_EWDAY = 28,
  QZ_EYDAY = 29,
  QZ_EMON = 30,
  QZ_EYEAR = 31,
  QZ_EYEARPUT = 41,
};

// Bytes written, the terminator not counted; 0 when nothing was written (an
// error, which sets the cell, or an empty result, which does not: clear the
// cell first to tell them apart); -1 when the format does not convert to
// wide characters. A null format gives 0 without an error. The output is
// written only when the whole result and its terminator fit in size bytes.
int32_t qz_mbsftime(qz_locale *loc, char *out, int32_t size, const char *fmt, qz_tm *tm);
// Wide characters written, the terminator not counted; 0 when nothing was
// written. What was written before a failure stays, unterminated.
int32_t qz_wcsftime(qz_locale *loc, qz_wchar *out, int32_t size, const qz_wchar *fmt, qz_tm *tm);
// Mode 1: the most bytes / wide characters the format can produce; -1 for
// another mode. An error inside the format sets the cell and the count of
// what precedes it is returned.
int32_t qz_mbsfmtexpand(qz_locale *loc, int32_t mode, const char *fmt);
int32_t qz_wcsfmtexpand(qz_locale *loc, int32_t mode, const qz_wchar *fmt);

// The engine on a calendar record: characters written (terminator stored),
// 0 on failure. With a counter given it writes nothing and adds to the
// counters instead.
int32_t qz_wcsftime_engine(qz_locale *loc, qz_wchar *out, int32_t size, const qz_wchar *fmt,
                           qz_caltm *tm, int32_t *chars, int32_t *bytes);
// The multibyte front of qz_mbsftime and qz_mbsfmtexpand.
int32_t qz_mbsftime_common(qz_locale *loc, char *out, int32_t size, const char *fmt,
                           qz_caltm *tm, int32_t *chars, int32_t *bytes);

// The first era of the list that contains the record's date, or -1.
int32_t qz_era_find(qz_era *const *eras, int32_t count, const qz_caltm *tm);
// 0 when (day, month 1..12, full year) lies inside the era, else -1.
int32_t qz_era_contains(const qz_era *era, int32_t day, int32_t month, int32_t year);
// The era year of the record's date in era `index`.
int32_t qz_era_year(qz_era *const *eras, int32_t index, const qz_caltm *tm);

// qz_tm to calendar form (the month in both month words) and back.
void qz_tm_to_caltm(const qz_tm *in, qz_caltm *out);
void qz_caltm_to_tm(const qz_caltm *in, qz_tm *out);

}  // extern "C"
