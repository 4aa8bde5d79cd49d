// Quick writing of numeric date and time formats: a locale library time
// format made only of plain characters and the numeric fields below is
// compiled once for a locale, and each value is then written straight from
// its fields instead of through qz_mbsftime. The text is byte for byte what
// qz_mbsftime writes for the same record; whatever the quick way cannot
// write the same, it refuses, and the caller runs qz_mbsftime.
//
// Formats taken (anything else is refused at compile time):
//   - plain characters: the bytes 0x20..0x7E other than '%';
//   - "%d" "%m" "%H" "%M" "%S" "%y" "%iy": two digits (day, month, hour,
//     minute, second, year % 100);
//   - "%Y" "%iY": four digits of the year;
//   - each of these with a '0' flag and at most one width digit that the
//     field's own digits already fill ("%02d", "%04Y", "%0m");
//   - "%iF" and "%iF1".."%iF5": '.' and 2 (or 1..5) digits of the fraction.
// An empty format is refused (qz_mbsftime writes nothing for it).
// At most DTQ_MAX_OPS characters and fields.
//
// Locales taken: Gregorian (or without a calendar) with at least twelve
// month names, a shortest character of one byte, and a code set that reads
// the format's bytes and writes the digits and those bytes each as itself.
//
// Records taken: each field the format shows inside its checked range (day
// 1..31, month 1..12, hour 0..23, minute 0..59, second 0..61, year 0..9999,
// fraction 0..999999); a text that does not fit the output is refused, so
// that the general formatter reports it.
//
// A compiled format keeps the locale it was made for and is refused for any
// other. It owns no memory.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "locale/qz_frame.h"
#include "locale/qz_locale.h"

enum { DTQ_MAX_OPS = 48, DTQ_MAX_TEXT = DTQ_MAX_OPS * 6 };

// Field kinds.
enum : uint8_t {
  DTQ_DAY,
  DTQ_MONTH,
  DTQ_HOUR,
  DTQ_MINUTE,
  DTQ_SECOND,
  DTQ_YEAR2,
  DTQ_YEAR4,
  DTQ_FRAC,  // '.' and digits digits of the fraction
};

// One field of the text: its kind, where its digits start in the text and
// (DTQ_FRAC) how many it has.
struct dtq_field {
  uint8_t kind;
  uint8_t digits;
  uint16_t offset;
};

struct dtq_format {
  const qz_locale *loc;  // null: every record goes to the general formatter
  int32_t length;        // bytes of the text, terminator not counted
  int32_t field_count;
  uint32_t kinds;        // bit 1 << kind for each kind the text shows
  dtq_field fields[DTQ_MAX_OPS];
  char text[DTQ_MAX_TEXT + 1];  // the plain characters in place, terminated
};

// Compiles format for loc into *out; out->loc stays null when the format or
// the locale is not taken (also for a null format or locale).
void dtq_compile(dtq_format *out, qz_locale *loc, const char *format);
// Writes tm under f into out (size bytes, terminator included): the length
// written, or -1 (out untouched) when the caller must use qz_mbsftime.
int32_t dtq_write(const dtq_format *f, const qz_locale *loc, const qz_tm *tm, char *out,
                  size_t size);
// Tests: with off non-zero every dtq_write refuses, so that the callers' own
// general path can be compared with the quick one (process-wide).
void dtq_set_off(int32_t off);
// 1 unless dtq_set_off turned the quick ways off (callers with quick ways of
// their own ask it too).
int32_t dtq_is_on(void);
