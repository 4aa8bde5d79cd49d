// Numeric text forms: text to DECIMAL, double and SMALLINT values, and
// DECIMAL values to display text in a field of fixed width, with the
// decimal point and thousands separator of the thread's conventions
// (runtime/num_conventions.h; each function that reads them runs numfmt_init
// when the thread has not set up).
//
// Number text read by dec_from_text (after leading ' ' blanks):
//   [sign] mantissa [e|E [sign] digits] [blanks] [end | newline]
//   mantissa: digits with at most one decimal point; the thousands
//   separator is skipped before the point, and after it only when it is a
//   blank. At most 32 significant digits are kept (the rest are dropped, not
//   rounded, the magnitude staying right); the decimal exponent of the first
//   significant digit must lie in -129..125.
//   "0x" or "0X" after the sign: hexadecimal digits, blanks, end or newline;
//   the magnitude must lie in 0..2147483647 (a larger one, which would wrap
//   or land on the INTEGER NULL, fails with -1200).
// Blank text gives NULL. Every failure sets the output to zero (not NULL).
//
// text_to_double reads the same form without thousands separators; its
// exponent is read as SMALLINT text (text_to_smallint), and a blank, newline
// or the end ends the number. The result is the double nearest to the
// decimal value (a C-locale copy of the digits read by a correctly rounding
// conversion).
//
// Display: dec_to_display writes the value left-aligned in a field of width
// bytes padded with blanks (no terminator): '-' for a negative value, the
// integer digits (or "0"), the decimal point and n decimals. When that does
// not fit it drops decimals (and the point), then turns to the exponent form
// of dec_to_display_exp ("1.235e06", "-5e-03", "1.2e-100"); when even that
// does not fit the field is all '*' and the result -1.
//
// Digit strings of dec_cvt live in the thread's digit buffer (at least 80
// bytes, grown as needed) and are valid until the thread's next dec_cvt.
// A requested digit count above DEC_CVT_MAX counts as DEC_CVT_MAX.
#pragma once
#include <stdint.h>

#include "runtime/dec_value.h"

enum {
  DEC_CVT_DIGITS = 0,    // nd significant digits (ecvt)
  DEC_CVT_DECIMALS = 1,  // nd digits after the point (fcvt)
  DEC_CVT_MAX = 4096,
  NUM_ERR_NOMEM = -406,
  NUM_ERR_NOT_NUMERIC = -1213,
  NUM_ERR_SMALLINT_RANGE = -1214,
  NUM_ERR_BAD_EXPONENT = -1216,
  NUM_ERR_DOUBLE_RANGE = -1223,
};

extern "C" {
// len bytes of text (NUL bytes inside end it as an end of text would) to
// a DECIMAL: 0, -406, -1213, -1200, -1201, or the locale start-up error.
int32_t dec_from_text(const char *text, int32_t len, dec_value *out);

// value in a field of width bytes with n decimals (n < 0: as many as the
// value has, at least 1): 0; -1 (field all '*'); -406 (no digit buffer:
// field blank); -1200 (an exponent outside -64..63, field untouched); or the
// locale start-up error (field untouched).
int32_t dec_to_display(const dec_value *value, char *field, int32_t width, int32_t n);
// The same without the locale start-up; '-' for every negative value; a
// value below 1 shows its fraction only up to the last non-zero digit, the
// text then ending with a NUL when the field has room ("0.5" for 0.5 with
// n = 2, "1.50" for 1.5).
int32_t dec_to_display_float(const dec_value *value, char *field, int32_t width, int32_t n);
// Exponent form of value in width bytes, point and negative as dec_cvt gave
// them: 0, or 1 (field untouched) when it does not fit even with one digit,
// -1200 (untouched) for an exponent outside -64..63.
int32_t dec_to_display_exp(const dec_value *value, char *field, int32_t width, int32_t point,
                           int32_t negative);
// Digit string of value: nd significant digits or nd decimals (mode),
// rounded half up on the first dropped digit, padded with '0'; *point is
// the decimal point position (digits before it), *negative 1 for a negative
// value. NULL gives nd blanks. Null when the thread has no digit buffer.
char *dec_cvt(const dec_value *value, int32_t nd, int32_t *point, int32_t *negative,
              int32_t mode);

// The nearest double; NULL gives the 8-byte NULL pattern. 0, -1200 (also
// an exponent outside -64..63), or the locale start-up error.
int32_t dec_to_double(const dec_value *value, double *out);
// 0 (blank text: the double NULL pattern), -1213 not numeric, -1216 bad
// exponent, -1223 decimal exponent outside -308..308 (or a value beyond the
// double range), or the locale start-up error.
int32_t text_to_double(const char *text, double *out);
// 0 (blank text: -32768, the SMALLINT NULL), -1213, -1214 (magnitude above
// 32767). *out is written only on 0.
int32_t text_to_smallint(const char *text, int32_t *out);
}
