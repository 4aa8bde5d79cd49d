// DATE text: the process-wide DATE setting and the readers and writers of
// DATE values under it.
//
// The setting is made by datefmt_init at client locale start-up, from
// DBDATE (order and separator code), else QZ_DATE (a locale library date
// format, no field order), else "%m/%d/%iY" (month, day, year) when the
// client locale's LC_TIME is an en_us locale, else the locale's date format.
//
// DBDATE: up to three field letters in text order (either case): D day, M
// month, Y followed by 2, 4 or Y (two digits); E, G or N followed by 'Y'
// select era years (E the era's name, G and N the second era name) and take
// no field. Then the separator: ',', '-', '.', '/' or '0' (none); any other
// character (or the end) means '/' and ends the examination. After a
// separator may come C1, C2, J1 or J2 (era years). 'MDY4/' is "%m/%d/%iY",
// 'DMY2-' '%d-%m-%iy', 'Y4MD.' '%iY.%m.%d', 'MDY40' '%m%d%iY', 'EYMD/'
// '%EC%02.2Ey/%m/%d'.
//
// Writing always goes through qz_mbsftime. Reading with a known order tries
// digits and single separators first ("03/24/1998", "03241998", "032498",
// a four-digit year swallowing the next field's digits "980324" under Y4MD),
// then the tolerant scanner (month names and abbreviations of the locale and,
// in Gregorian locales, the English ones, at any position; era names;
// numbers after any other characters); with only a format known, qz_mbsptime.
// Explicit patterns ("yyyy/mm/dd", "dd.mm.yy", "MMM dd yyyy") are translated
// into a format and an order.
//
// Results: 0 or -1204 year, -1205 month, -1206 day missing or out of range,
// -1211 no memory, -1212 malformed DBDATE or pattern (or a text the digit
// reader cannot use), -1218 digits after the date or inconsistent
// separators, -1237 an era name is required, -1236, -1263, -1273, -1276
// from the locale library, -23108 locale start-up failed.
//
// The setting is process-wide and written only during locale start-up; the
// hourly cache of today's date is per thread.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "runtime/date_value.h"

enum {
  DATE_ERR_NOMEM = -1211,
  DATE_ERR_FORMAT = -1212,
  DATE_ERR_ERA = -1237,
  DATE_ERR_LOCALE = -23108,
  DATE_TEXT_SIZE = 1024,  // buffer of date_to_text's exported form
};

// Fields of an order: 1 day, 2 month, 3 year, 0 none.
enum { DATE_FLD_NONE, DATE_FLD_DAY, DATE_FLD_MONTH, DATE_FLD_YEAR };

struct name_trie_node {
  unsigned char ch;
  int32_t value;  // 0 when no name ends here
  name_trie_node *child;
  name_trie_node *sibling;
};
struct name_trie {
  name_trie_node *root;
};

extern "C" {
int32_t datefmt_init(void);
// The pattern (owned by the setting); order[3] and *era_mode only when the
// order is known. 0, -1212 when no pattern is set.
int32_t datefmt_get(const char **pattern, int32_t order[3], int32_t *era_mode);
// *pattern is a new string (free) on success.
int32_t dbdate_parse(const char *s, char **pattern, int32_t *era_mode, int32_t order[3]);
int32_t date_to_text(date_value day, char *text, size_t size);
int32_t date_from_text(const char *text, date_value *out);
int32_t date_from_text_pattern(date_value *out, const char *pattern, const char *text);
int32_t date_format(date_value day, const char *format, char *text, size_t size);
int32_t date_parse_format(date_value *out, const char *format, const char *text);
// *format is a new string (free) on success.
int32_t date_pattern_translate(const char *pattern, char **format, int32_t *era_mode,
                               int32_t order[3]);
// Today (DBTODAY-shifted when set); nothing is written without a thread
// state.
void date_today(date_value *out);
int32_t name_trie_insert(name_trie *trie, const char *name, int32_t value);
void name_trie_free(name_trie *trie);
// The value of the first node with a value on the path of text (already
// lower-cased) through the trie, and the bytes it took; 0 when none.
int32_t name_trie_find(const name_trie *trie, const char *text, int32_t *taken);
}
