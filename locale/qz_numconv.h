// Number conversions of a locale object: text to 32-bit integers and to
// doubles, and integers to text, with the locale's white space, sign
// strings, decimal point, thousands separator and grouping. The wide
// functions are the engines; the multibyte ones widen their text, run the
// wide engine and map the end position back to the caller's bytes.
//
// Arithmetic is the C runtime's, on an ASCII work text this module builds: a
// sign character, the digits, '.', an exponent. The floating conversions
// read that text in the C locale whatever locale the host process set, so a
// host locale with a decimal comma changes nothing here; the locale object's
// own decimal point and separators are applied by this module alone.
//
// A "long" of this library is 32 bits. The integer conversions clamp to the
// 32-bit limits and set the C runtime's errno to ERANGE (not the locale's
// error cell) when the text's value lies outside them; so "4294967297" is
// 4294967295 with ERANGE for qz_wcstoul, never 1.
//
// Flags (every conversion here): 0 plain digits; any other value strict
// grouping, the thousands separator required at every group boundary that
// the grouping gives (LC_NUMERIC, or LC_MONETARY in monetary mode): s1
// digits next to the decimal point, then s2 and so on, the last size
// repeating, a size of 0 or less ending the grouping (the rest is one group).
//
// Errors (locale cell): 6 empty multibyte text; 7 a separator missing at a
// group boundary (or a separator inside a group, or a leading or doubled
// separator), or a number text of 256 characters or more, which the work
// text cannot hold; 1 / 3 from widening multibyte text (invalid character /
// no memory). A failed integer conversion returns 2147483647 (both forms)
// with the end at the start of the text; a failed floating one returns 0.0
// with the end at the start.
#pragma once

#include <cstdint>

#include "locale/qz_locale.h"

extern "C" {

enum {
  QZ_NUM_WORK_MAX = 255,  // characters of the ASCII work text
  QZ_ENUMEMPTY = 6,       // empty multibyte text
  QZ_EGROUP = 7,          // grouping violated, or a number text too long
};

// ---- text to integer ----------------------------------------------------
// White space (space class) is skipped; then the LC_NUMERIC negative sign
// (whole, when not empty), else the positive sign, else an ASCII '-' or '+'.
// Without grouping the ASCII letters and digits that follow go to strtol in
// the base (0 and 2..36, strtol's prefixes; any other base converts nothing
// and gives 0); with grouping the digits and
// separators that follow are checked against the grouping and the
// separators dropped. *end (may be null) is just after the last character
// converted, counting skipped white space, the sign string and dropped
// separators; the start of the text when nothing was converted.
int32_t qz_wcstol(qz_locale *loc, const qz_wchar *ws, const qz_wchar **end, int32_t base,
                  int32_t flags);
// As qz_wcstol without sign strings: an ASCII '-' or '+' goes to strtoul,
// which negates a '-' value modulo 2^32 ("-1" is 4294967295).
uint32_t qz_wcstoul(qz_locale *loc, const qz_wchar *ws, const qz_wchar **end, int32_t base,
                    int32_t flags);
// Multibyte forms: an empty text is error 6 with 2147483647 (4294967295 for
// qz_mbstoul); a null text error 2 with the same values. Text that widens to
// nothing (its first character is invalid) gives those values without an
// error. A step back over the caller's characters that fails gives -1.
int32_t qz_mbstol(qz_locale *loc, const char *s, const char **end, int32_t base, int32_t flags);
uint32_t qz_mbstoul(qz_locale *loc, const char *s, const char **end, int32_t base,
                    int32_t flags);

// ---- integer to text ----------------------------------------------------
// Digits 0-9 then A-Z in the base, an ASCII '-' before a negative value of
// qz_ltowcs, and with grouping the LC_NUMERIC thousands separator between
// the groups. The text and its 0 terminator are written when they fit in
// out_size characters; the result is the characters written plus one.
// Otherwise (no room, or a base outside 2..36) the output is made empty
// (when out_size allows one character) and the result is 0.
int32_t qz_ltowcs(qz_locale *loc, qz_wchar *out, int32_t out_size, int32_t value, int32_t base,
                  int32_t flags);
int32_t qz_ultowcs(qz_locale *loc, qz_wchar *out, int32_t out_size, uint32_t value, int32_t base,
                   int32_t flags);
// The wide twin into a 256-character work area, converted into out (bytes):
// bytes written without the terminator; -1 with error 14 when the text and
// the locale's terminator do not fit (the output is then made empty when it
// has room for a terminator), or with error 1.
int32_t qz_ltombs(qz_locale *loc, char *out, int32_t out_size, int32_t value, int32_t base,
                  int32_t flags);
int32_t qz_ultombs(qz_locale *loc, char *out, int32_t out_size, uint32_t value, int32_t base,
                   int32_t flags);

// ---- text to double -----------------------------------------------------
// White space; a sign (the category's negative sign, positive sign, or ASCII
// '-' / '+'); the integer part (ASCII digits; at least one without grouping;
// with grouping digits and separators checked as above, and an empty integer
// part allowed); the decimal point (LC_NUMERIC, or the monetary one) and
// ASCII fraction digits; an exponent 'e' / 'E' with an optional ASCII sign,
// taken only when a digit follows. Range results and errno are strtod's.
double qz_wcstod(qz_locale *loc, const qz_wchar *ws, const qz_wchar **end, int32_t flags);
// monetary 0: LC_NUMERIC signs, point, separator and grouping; 1: LC_MONETARY's.
double qz_wcstod_num_mon(qz_locale *loc, const qz_wchar *ws, const qz_wchar **end, int32_t flags,
                         int32_t monetary);
// Empty text: error 6 and 2147483647.0.
double qz_mbstod(qz_locale *loc, const char *s, const char **end, int32_t flags);

// ---- helpers shared by the formatting and scanning modules ---------------
// Class test of a wide value: the single-byte class table when the locale
// has one (a value above 0xFF is in no class), else the code-set tree. The
// error cell is left as it was.
int32_t qz_num_wc_class(qz_locale *loc, qz_wchar w, int32_t mask);
// Length of the non-empty wide string sub when s begins with all of it, else
// 0 (also for a null or empty sub).
int32_t qz_num_wc_prefix(const qz_wchar *s, const qz_wchar *sub);

// A growable wide copy of a multibyte string: small strings stay in the
// inline area, longer ones take memory through the library's allocator.
struct qz_num_wide {
  qz_wchar *ws;      // the wide text, 0-terminated; null after a failure
  int32_t length;    // characters before the 0
  qz_wchar small[256];
  qz_wchar *heap;
};
// Widens s up to its terminator or its first invalid character (which ends
// the wide text like a terminator); out->ws is then set. 0; or -1 with error
// 3 (no memory). The error cell is otherwise left as it was.
int32_t qz_num_widen(qz_locale *loc, const char *s, qz_num_wide *out);
// Strictly widens all of s through the locale's multibyte-to-wide slot. 0;
// or -1 with the slot's error (1 invalid character) or 3.
int32_t qz_num_widen_all(qz_locale *loc, const char *s, qz_num_wide *out);
void qz_num_wide_free(qz_num_wide *w);
// The position in s after its first n characters (bytes in a single-byte
// locale); null when a step fails.
const char *qz_num_mb_advance(qz_locale *loc, const char *s, int32_t n);

}  // extern "C"
