// Monetary formatting and parsing: the locale's strfmon (qz_wcsfmon,
// qz_mbsfmon) and its inverse (qz_wcspmon, qz_mbspmon) over the LC_MONETARY
// conventions, and two helpers shared with the number formatter: writing a
// wide result into a multibyte buffer and matching a multibyte string
// against wide text.
//
// Formatting conversion: '%', flags in any order ('=' and a fill character,
// '^' no grouping, '+' show the sign strings, '(' parentheses for negative
// amounts, '!' no currency symbol, '-' left-justify), a field width, '#' and
// a left precision, '.' and a right precision, then 'i' (international
// symbol, int_frac_digits) or 'n' (currency symbol, frac_digits). The right
// precision defaults to the locale's, and to 2 when the locale has none. The
// amount is the six-decimal text of the C runtime's "%f" of its magnitude,
// rounded half up on those digits to the right precision ("%n" of 0.995 is
// $1.00). The parts stand in the order of the layout that p_ / n_cs_precedes,
// sign_posn and sep_by_space give (sep_by_space 2: a space between the sign
// string and the symbol where they stand next to each other); a value the
// locale leaves unavailable (the built-in empty category) is taken as
// cs_precedes 1, sep_by_space 0, sign_posn 1, so the C locale writes
// "-1234.50". An empty negative sign string is written as '-'. A left precision widens the integer part with
// the fill character to that many digit places plus their separator places,
// and lines positive and negative amounts up in columns.
//
// Parsing: white space in the format skips white space in both texts;
// other characters must match; a conversion (the number formatter's
// directive parser: flags, width, precision; '*' is refused) ending in
// 'i' or 'n' reads one amount into the next double *, matching the input
// against the positive and the negative layout (the currency symbol being
// optional, separators accepted only under the ' flag); when neither
// matches, the positive layout without a sign string is tried and a match
// there ends the parse. A locale whose values give no layout parses nothing
// (null, no error code).
//
// Errors (locale cell): 1 a character without a multibyte form; 3 no
// memory; 7 an amount whose six-decimal text (or its digits with the right
// precision) does not fit the 255-character work text, from about 1e248 on,
// and the amounts infinity and NaN; 9 an amount that matches no layout;
// 14 the output is full; 20 a formatting conversion other than i and n;
// 22 parsing: a format character the input does not match, a format ending
// inside a conversion, a conversion other than i and n, a '*'. Formatting
// failures return -1 and leave an empty text; parsing failures return null,
// the doubles of earlier conversions keeping their values.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "locale/qz_locale.h"

extern "C" {

enum { QZ_EMONCONV = 20, QZ_EMONWORK = 7, QZ_EMONMATCH = 9 };

// Exported, plain names.
int32_t qz_wcsfmon(qz_locale *loc, qz_wchar *out, int32_t size, const qz_wchar *fmt, ...);
int32_t qz_mbsfmon(qz_locale *loc, char *out, int32_t size, const char *fmt, ...);
const qz_wchar *qz_wcspmon(qz_locale *loc, const qz_wchar *in, const qz_wchar *fmt, ...);
const char *qz_mbspmon(qz_locale *loc, const char *in, const char *fmt, ...);

// Writes ws up to its 0 into out as multibyte characters and the locale's
// terminator: bytes written without the terminator; -1 with 1 (a character
// without a multibyte form) or 14 (the bytes and the terminator exceed size).
int32_t __qz_get_mbstring(qz_locale *loc, char *out, const qz_wchar *ws, int32_t size);
// Characters of mbs when the wide text begins with all of them (0 for an
// empty mbs), else -1.
int32_t __qz_compare_wc_to_mb(qz_locale *loc, const qz_wchar *wtext, const char *mbs);

// Engines over wide text (size as qz_wcsfnum: characters plus a terminator).
int32_t qz_fmon_engine(qz_locale *loc, qz_wchar *out, int32_t size, const qz_wchar *fmt,
                       va_list ap);
const qz_wchar *qz_pmon_engine(qz_locale *loc, const qz_wchar *in, const qz_wchar *fmt,
                               va_list ap);

}  // extern "C"

// A wide formatting engine, as qz_fmon_engine and qz_fnum_engine.
using qz_wide_fmt_engine = int32_t (*)(qz_locale *loc, qz_wchar *out, int32_t size,
                                       const qz_wchar *fmt, va_list ap);
// The multibyte form of a wide engine: strictly widens fmt, formats the
// arguments of ap into a wide buffer of size characters (on the stack up to
// 511, else from the library's allocator) and writes the result into out as
// __qz_get_mbstring does. Bytes written without the terminator; -1 with the
// error set (out is then left for the caller to empty).
int32_t qz_wide_fmt_to_mb(qz_locale *loc, char *out, int32_t size, const char *fmt,
                          qz_wide_fmt_engine engine, va_list ap);
