// Numeric, monetary and messages categories: their .lco section readers and
// token forms, emptying and copying the records, the conventions record
// qz_lconv built from them, and the read-only queries over a locale object
// (locale items, qz_localeconv, version strings, character lengths).
//
// Token forms of the category sections (white space is the six ASCII
// white-space bytes):
//   number   white space, then a sign or digit and up to 39 more digits
//            (further digits are read and dropped), then white space;
//   string   number L; for L > 0 one space and L bytes as two hex digits
//            each (a non-hex character counts as 0), then white space; kept
//            as the L bytes followed by four zero bytes;
//   grouping number n, then n number tokens (at most 15), then white space.
// A number token that is missing (end of file), that does not begin with a
// sign or digit, or whose value does not fit in 32 bits is refused, and so is
// a string length that is negative or above QZ_LCO_STRING_MAX.
#pragma once

#include <cstdint>
#include <cstdio>

#include "locale/qz_locale.h"

extern "C" {

enum {
  QZ_LCO_STRING_MAX = 65536,  // longest string token accepted, in bytes
  QZ_LC_GROUPS_MAX = 15,      // group sizes a grouping can hold
  QZ_LCONV_STRING_MAX = 255,  // longest string qz_lconv copies
  QZ_NL_ITEM_MAX = 73,
};

// Section-reader errors (also in the error cell of the readers).
enum { QZ_ETOKEN = 8, QZ_EGROUPS = 4 };

// ---- token readers ---------------------------------------------------------
// Number token into *out. 0, or -1 (nothing stored) when the token is
// missing, is not a number or does not fit in 32 bits.
int32_t qz_lco_read_number(FILE *fp, int32_t *out);
// String token into a new string (*out). 0; or -1 with *out null and error
// 8 (bad length, or no space after it) or 3 (no memory) in err's cell.
int32_t qz_lco_read_string(FILE *fp, char **out, int32_t *err);
// Grouping token into g (count and sizes). 0; or -1 with error 4 (a 16th
// size, after 15 were stored) or 8 (a bad number token).
int32_t qz_grouping_read(FILE *fp, qz_lc_grouping *g, int32_t *err);

// ---- category records ------------------------------------------------------
// Empty states: strings null, grouping count 0; the eight monetary values
// QZ_LC_NOT_AVAILABLE. Nothing is released.
void qz_numeric_make_null(qz_lc_numeric *r);
void qz_monetary_make_null(qz_lc_monetary *r);
void qz_messages_make_null(qz_lc_messages *r);
// Every field from src; the strings are shared, not duplicated.
void qz_numeric_copy(qz_lc_numeric *dst, const qz_lc_numeric *src);
void qz_monetary_copy(qz_lc_monetary *dst, const qz_lc_monetary *src);
void qz_messages_copy(qz_lc_messages *dst, const qz_lc_messages *src);

// Section readers, called with the stream after the section marker. 0 read;
// -1 with error 3, 4 or 8 in err's cell. The record's strings are nulled
// first; on failure the strings read so far stay for the caller to release.
// (The monetary reader fails on a bad string too: a section that could not
// be read is never reported as read.)
int32_t qz_numeric_read(FILE *fp, qz_lc_numeric *r, int32_t *err);
int32_t qz_monetary_read(FILE *fp, qz_lc_monetary *r, int32_t *err);
int32_t qz_messages_read(FILE *fp, qz_lc_messages *r, int32_t *err);

// Rebuild the numeric (decimal point, thousands separator, grouping, number
// signs) or monetary fields of loc->lconv from the installed category,
// releasing the previous fields first. A null source or a string of 256
// bytes or more gives a null field; a wide form comes from the mbstowcs
// slot, and only a failed allocation records error 3.
void qz_lconv_build_numeric(qz_locale *loc);
void qz_lconv_build_monetary(qz_locale *loc);

// ---- queries ---------------------------------------------------------------
// Item 0..73 (see the item numbers below) as a string inside the locale
// object, or null: above 73 or negative (cell untouched), a month item past
// the locale's months (error 9), an undefined field, calendar kind 0.
const char *qz_nl_langinfo(qz_locale *loc, int32_t item);
const qz_wchar *qz_wc_nl_langinfo(qz_locale *loc, int32_t item);
// The locale's own conventions record (not a copy).
qz_lconv *qz_localeconv(qz_locale *loc);

const char *qz_version(void);     // "qzslib-3.07.TC2"
const char *qz_cm_version(void);  // "3"
const char *qz_lc_version(void);  // "11"
const char *qz_cv_version(void);  // "9"

// Longest / shortest character of the LC_CTYPE code set in bytes (from its
// code-set tree); 0 without a tree.
int32_t qz_mb_loc_max(qz_locale *loc);
int32_t qz_mb_loc_min(qz_locale *loc);

// Locale item numbers.
enum qz_nl_item {
  QZ_D_T_FMT = 0,
  QZ_DAY_1 = 1,     // .. QZ_DAY_1 + 6, Sunday first
  QZ_ABDAY_1 = 8,   // .. QZ_ABDAY_1 + 6
  QZ_MON_1 = 15,    // .. QZ_MON_1 + 19
  QZ_ABMON_1 = 35,  // .. QZ_ABMON_1 + 19
  QZ_RADIXCHAR = 55,
  QZ_THOUSEP = 56,
  QZ_YESSTR = 57,
  QZ_NOSTR = 58,
  QZ_CRNCYSTR = 59,
  QZ_CODESET = 60,
  QZ_D_FMT = 61,
  QZ_T_FMT = 62,
  QZ_T_FMT_AMPM = 63,
  QZ_AM_STR = 64,
  QZ_PM_STR = 65,
  QZ_ERA = 66,
  QZ_ERA_D_FMT = 67,
  QZ_ERA_D_T_FMT = 68,
  QZ_ERA_T_FMT = 69,
  QZ_ALT_DIGITS = 70,
  QZ_YESEXPR = 71,
  QZ_NOEXPR = 72,
  QZ_CALENDAR = 73,
};

}  // extern "C"
