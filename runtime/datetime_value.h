// DATETIME and INTERVAL values: a 16-bit qualifier and a dec_value whose
// decimal digits are the field values written one after another.
//
// Qualifier: digit count << 8 | first field << 4 | last field, with the field
// codes YEAR 0, MONTH 2, DAY 4, HOUR 6, MINUTE 8, SECOND 10, FRACTION 12 (as
// first field) and FRACTION(n) 10 + n, n = 1..5 (as last field). The digit
// count is that of all fields; the first field takes digit count - last +
// first of them (YEAR 4, an INTERVAL's first field any count such as
// DAY(5)), every later field up to SECOND 2, FRACTION(n) n. Examples: 0x0E0A
// YEAR TO SECOND, 0x130F YEAR TO FRACTION(5), 0x110D YEAR TO FRACTION(3),
// 0x0804 YEAR TO DAY, 0x0F4A INTERVAL DAY(9) TO SECOND.
//
// Valid: positive, last >= first and digit count <= 24, or FRACTION TO
// FRACTION(1) (first 12, last 11); the first field takes at least one digit
// (a FRACTION-first qualifier exactly its n digits). An INTERVAL qualifier
// may not run from YEAR or MONTH to DAY or later: year-month and day-time
// intervals are separate classes.
//
// Field bytes: the field digits as base-100 bytes, YEAR in two, each later
// field up to SECOND in one, the fraction digits in pairs after SECOND; a
// first field of odd digit count starts with a byte holding its single
// leading digit. The byte count is (digit count + (last & 1) + 1) / 2; an odd
// last code leaves the low digit of the last byte 0. The dec_value is 0.b0 b1
// ... x 100^e with e = (digit count - last + 11) / 2, so that SECOND always
// sits at the units place: YEAR TO SECOND 2024-05-06 07:08:09 is
// 20240506070809 and YEAR TO DAY 2024-05-06 is 20240506000000. An INTERVAL's
// sign is the dec_value's; DATETIME values are positive. NULL is the
// dec_value NULL. Stored and sent values use the packed DECIMAL form of
// (digit count + (last & 1) + 3) / 2 bytes.
//
// Fixed text forms: the first field with all its digits, then '-' MONTH,
// '-' DAY, ' ' HOUR, ':' MINUTE, ':' SECOND, '.' and the fraction digits:
// YEAR TO FRACTION(5) "2024-05-06 07:08:09.12345", HOUR TO MINUTE "07:08".
// INTERVALs are written with a leading blank and the first field's leading
// zeros as blanks, a '-' before the first digit when negative:
// DAY(5) TO SECOND -3 days 4:05:06 is "    -3 04:05:06".
//
// DBTODAY: read once per thread (YEAR TO SECOND text); the offset from the
// clock at that moment shifts every later current time of the thread
// (dt_now, dt_current, date_today).
//
// Results are 0 or a negative message number:
//   -1261 first field has too many digits     -1262 a field is missing
//   -1263 a field is out of range              -1264 extra characters
//   -1265 a value does not fit the qualifier's digits
//   -1266 INTERVAL classes differ, or an interval outside the DATETIME's fields
//   -1267 DATETIME plus INTERVAL is not a valid date or time
//   -1268 invalid qualifier                    -1271 FRACTION text without '.'
//   -1273 the text does not fit the output
//   -1204, -1205, -1206, -1218 from the dates and centuries (date_value.h)
// All state is per thread.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "runtime/date_value.h"
#include "runtime/dec_value.h"

typedef int32_t dt_qualifier;

enum {
  DT_YEAR = 0,
  DT_MONTH = 2,
  DT_DAY = 4,
  DT_HOUR = 6,
  DT_MINUTE = 8,
  DT_SECOND = 10,
  DT_FRACTION = 12,
  DT_FRAC1 = 11,
  DT_FRAC5 = 15,
  DT_MAX_BYTES = 13,  // field bytes of the longest valid qualifier
  DT_TEXT_SIZE = 80,  // buffer of the exported text forms
};

enum {
  DT_ERR_FIRST_DIGITS = -1261,
  DT_ERR_MISSING = -1262,
  DT_ERR_RANGE = -1263,
  DT_ERR_EXTRA = -1264,
  DT_ERR_OVERFLOW = -1265,
  DT_ERR_CLASS = -1266,
  DT_ERR_RESULT = -1267,
  DT_ERR_QUALIFIER = -1268,
  DT_ERR_NO_POINT = -1271,
  DT_ERR_FIT = -1273,
};

// DBTODAY flags in rt_thread_state.
enum {
  DBTODAY_BUSY = 2,
  DBTODAY_VALID = 4,
  DBTODAY_UNSET = 8,
};

constexpr dt_qualifier dt_qual(int32_t digits, int32_t first, int32_t last) {
  return digits << 8 | first << 4 | last;
}
constexpr int32_t dt_qual_len(dt_qualifier q) { return (q >> 8) & 0xFF; }
constexpr int32_t dt_qual_first(dt_qualifier q) { return (q >> 4) & 0xF; }
constexpr int32_t dt_qual_last(dt_qualifier q) { return q & 0xF; }

enum : int32_t {
  DT_YEAR_TO_SECOND = 0x0E0A,
  DT_YEAR_TO_FRAC3 = 0x110D,
  DT_YEAR_TO_FRAC5 = 0x130F,
  DT_YEAR_TO_DAY = 0x0804,
  IV_DAY9_TO_SECOND = 0x0F4A,
};

struct datetime_value {
  int16_t qual;
  dec_value dec;
};

extern "C" {
// 1 for a valid qualifier (is_datetime 0: with the INTERVAL class rule).
int32_t dt_qual_valid(dt_qualifier q, int32_t is_datetime);
// 0, or -1268 stored as the thread's last value error.
int32_t dt_qual_check(dt_qualifier q, int32_t is_datetime);
// Every entry below checks each qualifier it is given before it reads or
// writes a field byte: an invalid one gives -1268 (the void ones set it as
// the last value error and write NULL), since field byte counts and digit
// tables are sized by valid qualifiers only.
//
// Field bytes of a value under q, and the value's base-100 exponent.
int32_t dt_byte_count(dt_qualifier q);
int32_t dt_exponent(dt_qualifier q);
// value = the field bytes (dt_byte_count of them) with the given sign; 0,
// -1268 (value NULL), or the normalisation's error.
int32_t dt_from_digits(dt_qualifier q, const unsigned char *bytes, int32_t sign,
                       dec_value *out);
// Writes the dt_byte_count(q) field bytes of value: 0, or -1265 (bytes
// zero) when the value has digits above the qualifier's first field, -1268
// (nothing written). A NULL value gives zero bytes.
int32_t dt_to_digits(const dec_value *value, dt_qualifier q, unsigned char *bytes);

int32_t dt_parse(const char *text, dec_value *out, dt_qualifier q);
int32_t iv_parse(const char *text, dec_value *out, dt_qualifier q);
// Fixed text form into size bytes (terminator included); QZ_DATETIME set:
// dt_format_by_pattern without a pattern. 0, -1268, -1265, -1273.
int32_t dt_format(const dec_value *value, dt_qualifier q, char *text, size_t size);
int32_t iv_format(const dec_value *value, dt_qualifier q, char *text, size_t size);
// 0; -1268 for q invalid (INTERVAL rule when is_datetime is 0); -1263 for a
// field byte above 99 or a field out of its range.
int32_t dt_check_fields(const dec_value *value, dt_qualifier q, int32_t is_datetime);
// DATETIME to another qualifier: leading fields the source lacks come from
// the current date and time, trailing ones are 0 (MONTH and DAY 1). 0,
// -1268, -1265 (also as the last value error).
int32_t dt_extend(const dec_value *src, dt_qualifier sq, dec_value *dst, dt_qualifier dq);
int32_t dt_to_date(const dec_value *value, dt_qualifier q, date_value *out);
int32_t date_to_dt(date_value day, dec_value *out, dt_qualifier q);
// The current local time as YEAR TO FRACTION(5) (fraction 0), shifted by
// DBTODAY; nothing is written without a thread state.
void dt_now(dec_value *out);
struct tm *dt_localtime(const int32_t *seconds, void *unused);
void dbtoday_init(void);

// The value-record forms; each first runs locale start-up and returns its
// negative result.
int32_t dt_current(datetime_value *value);
int32_t dt_from_text(const char *text, datetime_value *value);
// Writes DT_TEXT_SIZE bytes at most.
void dt_to_text(const datetime_value *value, char *text);
int32_t dt_extend_value(const datetime_value *src, datetime_value *dst);

// Arithmetic.
dt_qualifier dt_diff_qualifier(dt_qualifier q);
// a - b under a's fields into oq (an INTERVAL qualifier): 0 or an error; on
// every error out is NULL (-1268 for any of the three qualifiers).
int32_t dt_diff(const dec_value *a, dt_qualifier aq, const dec_value *b, dt_qualifier bq,
                dec_value *out, dt_qualifier oq);
// a - b into out's INTERVAL qualifier; the result is the last value error,
// or dt_diff's error with out NULL.
int32_t dt_sub_value(const datetime_value *a, const datetime_value *b, datetime_value *out);
// d + i under dq: 0 or an error; on every error out is NULL.
int32_t dt_add_interval(const dec_value *d, dt_qualifier dq, const dec_value *i,
                        dt_qualifier iq, dec_value *out);
// INTERVAL to another qualifier of its class; the error (-1265, -1266,
// -1268) is the thread's last value error.
void iv_extend(const dec_value *src, dt_qualifier sq, dec_value *dst, dt_qualifier dq);
// The interval as a count of its last field (months, or seconds with the
// fraction), keeping the sign.
void iv_to_units(const dec_value *value, dt_qualifier q, dec_value *out);
void iv_from_units(const dec_value *count, dec_value *out, dt_qualifier q);
// value (an integer whose digit count equals its exponent) /= divisor; the
// remainder is written.
void dec_divmod_small(dec_value *value, int32_t divisor, int32_t *remainder);
}
