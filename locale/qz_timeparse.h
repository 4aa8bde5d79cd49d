// Time parsing: a date and time read from text under a strptime-like format
// in a locale, from multibyte text (qz_mbsptime) or wide text (qz_wcsptime).
//
// The conversions are the formatter's (locale/qz_timefmt.h). Names match
// without regard to case through the locale's name tries, the longest name
// that begins the input winning; numbers are decimal or the locale's
// alternative digits; a number without a width takes every digit that
// follows ("%d" on "0112" reads 112); a blank in the format skips any blanks
// of the input, and blanks before a literal are skipped too. Two-digit years
// take their century from qz_getcentury under the caller's century mode
// ('C', 'F', 'P' or 'R'); "%I" without "%p" keeps its hour 1..12 as read.
// Dates of a non-Gregorian locale are read in its calendar and converted.
// When a day, a month and a year were read, the day is checked against the
// month and the weekday and day of the year are computed (a weekday read
// that disagrees fails). The caller's record supplies the fields the input
// does not give, and is written only on success.
// An era name and era year make the year; a month or day not read is then
// the era's start. An era year without an era name takes the locale's only
// era, or the first era whose range holds the year it gives. Empty AM/PM strings (a locale without them) leave the
// 12-hour hour as read. A locale whose class table lacks the ASCII blanks
// and white space has them all the same; a single alternative digit counts
// as none ("%Od" is then "%d").
//
// Errors (locale cell): 3 no memory; 9, 24..31 a value out of range; 15 null
// format; 22 unknown conversion; 29, 33..38, 40, 41, 48 a field with nothing
// to read (29 day of year, 33 fraction, 34 second, 35 minute, 36 hour, 37
// day, 38 weekday, 40 month number, 41 year, 48 month name); 37 / 38 also a
// day past the month's end / a wrong weekday; 42 no era; 46 a literal, white
// space or AM/PM string missing; 47 "%iF" without its '.'.
#pragma once

#include <cstdint>

#include "locale/qz_calendar.h"
#include "locale/qz_frame.h"
#include "locale/qz_locale.h"

extern "C" {

// Flags of the fields read.
enum : uint32_t {
  QZ_PT_FRAC = 0x1,
  QZ_PT_SEC = 0x2,
  QZ_PT_MIN = 0x4,
  QZ_PT_HOUR12 = 0x8,
  QZ_PT_AMPM = 0x10,
  QZ_PT_HOUR24 = 0x20,
  QZ_PT_MDAY = 0x40,
  QZ_PT_WDAY = 0x80,
  QZ_PT_YDAY = 0x100,
  QZ_PT_MON = 0x200,
  QZ_PT_MONNAME = 0x400,
  QZ_PT_ERA = 0x800,
  QZ_PT_ERAYEAR = 0x1000,
  QZ_PT_CENTURY = 0x2000,
  QZ_PT_YOC = 0x4000,
  QZ_PT_YEAR = 0x8000,
};

// The fields gathered while the input is read.
struct qz_ptime_state {
  int32_t era_index, era_year, century, yoc, year;  // year: full year - 1900
  int32_t hour12, pm, hour24, min, sec, frac;
  int32_t yday, mday, wday, mon, monname;
  int32_t year_kind;  // 0 none, 1 full year, 2 century / year of century, 3 era
  int32_t hour_kind;  // 1 24-hour, 2 12-hour
  uint32_t flags;
};

// Pointer just past the text read, or null (the error in the cell).
const char *qz_mbsptime(qz_locale *loc, const char *in, const char *fmt, qz_tm *tm,
                        int32_t century_mode);
const qz_wchar *qz_wcsptime(qz_locale *loc, const qz_wchar *in, const qz_wchar *fmt, qz_tm *tm,
                            int32_t century_mode);

// The steps: read the input into the state, store it into the record,
// check the Gregorian result.
const qz_wchar *qz_wcsptime_engine(qz_locale *loc, const qz_wchar *in, const qz_wchar *fmt,
                                   qz_ptime_state *st, int32_t century_mode);
int32_t qz_pt_apply(qz_locale *loc, qz_ptime_state *st, qz_caltm *tm, int32_t century_mode);
int32_t qz_pt_check(qz_locale *loc, uint32_t flags, qz_caltm *tm);

// 1 when qz_mbsptime reads this byte format in this locale through a
// compiled program, else 0. In a single-byte locale whose wide form of a
// byte is the byte, a format of at most 47 bytes made of printable ASCII
// literals, spaces and tabs and the conversions %C %d %e %H %I %j %m %M %S
// %y %Y %p without flags or width, and %D %R %T %x %X %r where the locale's
// formats they stand for are of the same kind, is compiled once per thread
// and kept in a small cache. Results, error cells and end positions are the
// walk's all the same: a program hands whatever it cannot decide itself
// (and every failure) to the walk.
int32_t qz_pt_compiled(qz_locale *loc, const char *fmt);

}  // extern "C"
