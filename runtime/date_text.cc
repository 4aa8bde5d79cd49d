// DATE text: the DATE setting from DBDATE, QZ_DATE or the client locale, the
// name tries of months and eras, and the readers and writers of DATE values.
#include "runtime/date_text.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <new>
#include <string>

#include "locale/qz_ctype.h"
#include "locale/qz_frame.h"
#include "locale/qz_lcnumeric.h"
#include "locale/qz_setlocale.h"
#include "locale/qz_timefmt.h"
#include "locale/qz_timeinfo.h"
#include "locale/qz_timeparse.h"
#include "runtime/datetime_value.h"
#include "runtime/dt_quick_format.h"
#include "runtime/env_settings.h"
#include "runtime/loc_init.h"
#include "runtime/rt_state.h"
#include "win32/w32_core.h"

namespace {

// The process-wide DATE setting, written by datefmt_init during locale
// start-up only.
struct datefmt_state {
  // Allocated with malloc and owned here; release_settings frees it, so the pointer datefmt_get
  // hands out is good only until the next datefmt_init.
  char *pattern;
  int32_t pattern_set;
  // Field numbers in the order the text has them, from DATE_FLD_DAY to DATE_FLD_YEAR. They mean
  // something only when order_known is set.
  int32_t order[3];
  // 0 reads no eras. With 2 the text may leave the era name out; with the other values a locale
  // that has eras must find one.
  int32_t era_mode;
  // Stays 0 when the pattern came from QZ_DATE or from the locale's own date format;
  // date_from_text then parses by the pattern and not by field order.
  int32_t order_known;
  int32_t gregorian;
  name_trie months, abmonths, eras, eras2;
  dtq_format quick;  // the pattern compiled for the client locale
};
datefmt_state g_fmt;

// Kept in lower case because find_name lowers only the text it reads, not the names in the trie.
constexpr const char *k_en_months[12] = {"january", "february", "march",     "april",
                                         "may",     "june",     "july",      "august",
                                         "september", "october", "november", "december"};
constexpr const char *k_en_abmonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                           "jul", "aug", "sep", "oct", "nov", "dec"};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

qz_locale *client() { return loc_state.client_locale; }

// Each reader and writer calls this before it uses client(). A start-up error is passed on as it
// is, except -406 and non-negative codes, which become DATE_ERR_LOCALE.
int32_t ensure_locale() {
  if (loc_ensure_init() < 0 || client() == nullptr) {
    const int32_t e = loc_get_error();
    return e < 0 && e != -406 ? e : DATE_ERR_LOCALE;
  }
  return 0;
}

// One character of text lower-cased in the client locale into out: the
// bytes read (at least 1).
int32_t lower_char(const char *text, std::string *out) {
  char buf[16];
  qz_locale *loc = client();
  const int32_t r = loc != nullptr ? __qz_im_tomlower(loc, buf, text) : 0;
  // The result packs both lengths as read * 256 + written: 514 means two bytes read and two
  // written.
  const int32_t wrote = r > 0 ? r % 256 : 0, read = r > 0 ? r / 256 : 0;
  // Without a locale, or for a character it can't convert, a single byte is lowered with tolower.
  // Callers loop on the returned length, so it must never be 0.
  if (read <= 0 || wrote <= 0 || wrote > static_cast<int32_t>(sizeof buf)) {
    *out += static_cast<char>(tolower(static_cast<unsigned char>(*text)));
    return 1;
  }
  out->append(buf, static_cast<size_t>(wrote));
  return read;
}

std::string lower_string(const char *s) {
  std::string r;
  while (*s != '\0') s += lower_char(s, &r);
  return r;
}

// The trie's value for text at p lower-cased character by character, and the
// bytes of text it took.
int32_t find_name(const name_trie *trie, const char *p, int32_t *taken) {
  const name_trie_node *n = trie->root;
  std::string low;
  const char *q = p;
  size_t used = 0;
  while (n != nullptr) {
    // One character can lower to several bytes, so the next one is read only when all bytes of the
    // last have been matched.
    if (used == low.size()) {
      if (*q == '\0') return 0;
      q += lower_char(q, &low);
    }
    const unsigned char c = static_cast<unsigned char>(low[used]);
    while (n != nullptr && n->ch != c) n = n->sibling;
    if (n == nullptr) return 0;
    ++used;
    // The first name that ends here wins, so a trie holding both "jun" and "june" gives "jun". The
    // size test accepts a name only at the end of a whole character, which keeps the taken length
    // from splitting one.
    if (n->value != 0 && used == low.size()) {
      *taken = static_cast<int32_t>(q - p);
      return n->value;
    }
    n = n->child;
  }
  return 0;
}

// Recurses into children and loops over siblings, so the depth follows the longest name and not
// the number of names. The sibling is read before its node is deleted.
void free_nodes(name_trie_node *n) {
  while (n != nullptr) {
    free_nodes(n->child);
    name_trie_node *next = n->sibling;
    delete n;
    n = next;
  }
}

// Adds the locale's names for one item. If the locale can't supply them the trie is left as it
// was, and lookups in it simply find nothing new.
void build_trie(name_trie *trie, int32_t item) {
  char **names = nullptr;
  int32_t count = 0;
  if (qz_mbstimeinfo(client(), item, &names, &count) != 0 || names == nullptr) return;
  for (int32_t i = 0; i < count; ++i) {
    if (names[i] != nullptr) {
      // Values start at 1 because 0 marks a node where no name ends; for months this is also the
      // month number.
      name_trie_insert(trie, lower_string(names[i]).c_str(), i + 1);
      qz_free(names[i]);
    }
  }
  qz_free(names);
}

// Leaves g_fmt all zero, so datefmt_init can run again and a failed run shows no pattern.
void release_settings() {
  free(g_fmt.pattern);
  name_trie_free(&g_fmt.months);
  name_trie_free(&g_fmt.abmonths);
  name_trie_free(&g_fmt.eras);
  name_trie_free(&g_fmt.eras2);
  g_fmt = datefmt_state{};
}

// The caller owns the copy and frees it with free. On failure the target is not touched.
int32_t copy_string(const char *s, char **out) {
  const size_t n = strlen(s);
  char *p = static_cast<char *>(malloc(n + 1));
  if (p == nullptr) return DATE_ERR_NOMEM;
  memcpy(p, s, n + 1);
  *out = p;
  return 0;
}

// The first source that is set decides: DBDATE, then QZ_DATE, then the locale. A DBDATE that can't
// be parsed is an error and does not fall through to the next source.
int32_t datefmt_settings() {
  if (const char *v = env_get("DBDATE")) {
    const int32_t rc = dbdate_parse(v, &g_fmt.pattern, &g_fmt.era_mode, g_fmt.order);
    if (rc != 0) return rc;
    g_fmt.order_known = 1;
    g_fmt.pattern_set = 1;
    return 0;
  }
  if (const char *v = env_get("QZ_DATE")) {
    if (copy_string(v, &g_fmt.pattern) != 0) return DATE_ERR_NOMEM;
    g_fmt.pattern_set = 1;
    return 0;
  }
  // Any locale whose name starts with en_us, in either case, skips its own date format and takes
  // the built-in pattern below.
  bool en_us = false;
  if (char *name = qz_setlocale_4(client(), 6, nullptr)) {
    en_us = strncasecmp(name, "en_us", 5) == 0;
    qz_destroystring(name);
  }
  const char *d_fmt = en_us ? nullptr : qz_nl_langinfo(client(), QZ_D_FMT);
  if (d_fmt != nullptr && *d_fmt != '\0') {
    if (copy_string(d_fmt, &g_fmt.pattern) != 0) return DATE_ERR_NOMEM;
  } else {
    // This pattern's field order is known, so texts such as 01/02/2024 can go through the digit
    // readers instead of the locale library's parser.
    if (copy_string("%m/%d/%iY", &g_fmt.pattern) != 0) return DATE_ERR_NOMEM;
    g_fmt.order[0] = DATE_FLD_MONTH;
    g_fmt.order[1] = DATE_FLD_DAY;
    g_fmt.order[2] = DATE_FLD_YEAR;
    g_fmt.order_known = 1;
  }
  g_fmt.pattern_set = 1;
  return 0;
}

// Turns the locale's error cell into a DATE code for both parsing and formatting. A cell that is
// not listed, 0 included, gives DATE_ERR_CENTURY, so a failed parse is still reported when the
// library set no error.
int32_t ptime_error(int32_t cell) {
  switch (cell) {
    case 15: case 22: return -1276;
    case 14: return -1273;
    case 3: return DATE_ERR_NOMEM;
    case 12: return DATE_ERR_LOCALE;
    case 9: return DATE_ERR_CENTURY;
    case 23: case 43: return DATE_ERR_ERA;
    case 24: case 25: case 26: case 28: case 29: case 32: return -1263;
    case 27: case 37: return DATE_ERR_DAY;
    case 30: case 40: return DATE_ERR_MONTH;
    case 31: case 41: return DATE_ERR_YEAR;
    case 42: return -1236;
    default: return DATE_ERR_CENTURY;
  }
}

int32_t from_fields(int32_t m, int32_t d, int32_t y, date_value *out) {
  // The range test comes before the casts to int16_t. The year is blamed first, then the month,
  // then the day: month 5, day 120, year 2024 gives DATE_ERR_DAY. A year of -1, set when no
  // century was found, ends as DATE_ERR_YEAR.
  if (m < 0 || m > 99 || d < 0 || d > 99 || y < 0 || y > 9999) {
    if (y < 1 || y > 9999) return DATE_ERR_YEAR;
    return m < 1 || m > 12 ? DATE_ERR_MONTH : DATE_ERR_DAY;
  }
  const date_mdy mdy{static_cast<int16_t>(m), static_cast<int16_t>(d), static_cast<int16_t>(y)};
  if (m == 0 && d == 0 && y == 0) return DATE_ERR_YEAR;  // never the NULL date
  return date_from_mdy(&mdy, out);
}

// Digits and single separators only. 0, or a code (the caller then tries
// the tolerant scanner).
int32_t scan_digits(const int32_t order[3], const char *text, date_value *out) {
  const char *p = text;
  while (is_blank(*p)) ++p;
  // Values and digit counts by position in the text; k adds up the digits of all fields.
  int32_t val[3] = {0, 0, 0}, nd[3] = {0, 0, 0};
  int32_t count = 0, seps = 0, k = 0;
  while (count < 3 && is_digit(*p)) {
    // Fields take as many digits as they may, so unseparated text splits by width: 01022024 in
    // month, day, year order gives 01, 02 and 2024.
    const int32_t max = order[count] == DATE_FLD_YEAR ? 4 : 2;
    while (nd[count] < max && is_digit(*p)) val[count] = val[count] * 10 + (*p++ - '0'), ++nd[count];
    k += nd[count];
    ++count;
    if (count == 3 || is_digit(*p)) continue;
    // Any one character counts as a separator if a digit follows it. Two in a row end the loop,
    // and the text is left to scan_ordered.
    if (*p != '\0' && is_digit(p[1])) {
      ++p;
      ++seps;
      continue;
    }
    break;
  }
  while (is_blank(*p)) ++p;
  if (*p != '\0') return DATE_ERR_FORMAT;
  int32_t f[4] = {0, 0, 0, 0};  // by field number
  int32_t year_digits = 0;
  if (count == 3) {
    // Separated fields may be short, as in 1/2/24. Unseparated text must have 6 or 8 digits, since
    // with 7 the split would be unclear, and a single separator is refused.
    if (!(seps == 2 || (seps == 0 && (k == 6 || k == 8)))) return DATE_ERR_FORMAT;
    for (int32_t i = 0; i < 3; ++i) {
      f[order[i]] = val[i];
      if (order[i] == DATE_FLD_YEAR) year_digits = nd[i];
    }
  } else if (count == 2 && k == 6) {
    int32_t yi = -1;
    for (int32_t i = 0; i < 2; ++i)
      if (order[i] == DATE_FLD_YEAR && nd[i] == 4) yi = i;
    if (yi < 0) return DATE_ERR_FORMAT;
    // The year swallowed the next field's digits: they move on one place.
    if (yi == 0) {
      val[2] = val[1];
      nd[2] = nd[1];
    }
    val[yi + 1] = val[yi] % 100;
    nd[yi + 1] = 2;
    val[yi] /= 100;
    nd[yi] = 2;
    for (int32_t i = 0; i < 3; ++i) f[order[i]] = val[i];
    year_digits = 2;
  } else {
    return DATE_ERR_FORMAT;
  }
  // A year of three or four digits is taken as written. A shorter one gets its century from
  // date_century, which may depend on the month and day too: year 24 with century 20 becomes 2024.
  if (year_digits <= 2) {
    const int32_t c = date_century(f[DATE_FLD_MONTH], f[DATE_FLD_DAY], f[DATE_FLD_YEAR]);
    if (c < 0 || c > 99) return DATE_ERR_FORMAT;
    f[DATE_FLD_YEAR] += c * 100;
  }
  return from_fields(f[DATE_FLD_MONTH], f[DATE_FLD_DAY], f[DATE_FLD_YEAR], out);
}

// The commonest text of scan_digits: every field of the order with all its
// digits (four for the year, two for the others), one separator after each
// of the first two, optional blanks around. The date then comes straight
// from the fields; -1 for any other text, or when the date is not valid (the
// caller then runs scan_digits and the tolerant scanner as usual).
int32_t quick_digits(const int32_t order[3], const char *text, date_value *out) {
  int32_t f[4] = {0, 0, 0, 0};
  bool has_year = false;
  const char *p = text;
  while (is_blank(*p)) ++p;
  for (int32_t i = 0; i < 3; ++i) {
    // The field number indexes f, so an order with an unset or unknown field is turned away first.
    if (order[i] < DATE_FLD_DAY || order[i] > DATE_FLD_YEAR) return -1;
    const bool year = order[i] == DATE_FLD_YEAR;
    has_year = has_year || year;
    int32_t v = 0;
    for (int32_t k = year ? 4 : 2; k > 0; --k) {
      if (!is_digit(*p)) return -1;
      v = v * 10 + (*p++ - '0');
    }
    // A digit beyond the field's full width means the text is split in some other way.
    if (is_digit(*p)) return -1;
    if (i < 2) {
      if (*p == '\0' || !is_digit(p[1])) return -1;
      ++p;
    }
    f[order[i]] = v;
  }
  while (is_blank(*p)) ++p;
  if (*p != '\0' || !has_year) return -1;
  // An invalid date also gives -1, so the error code the user sees comes from scan_ordered.
  return from_fields(f[DATE_FLD_MONTH], f[DATE_FLD_DAY], f[DATE_FLD_YEAR], out) == 0 ? 0 : -1;
}

// Skips non-digits, then reads up to max digits: the digit count (0 at the
// end of the text).
int32_t scan_number(const char **pp, int32_t max, int32_t *value, bool *skipped) {
  const char *p = *pp;
  while (*p != '\0' && !is_digit(*p)) ++p;
  *skipped = p != *pp;
  int32_t n = 0, v = 0;
  while (n < max && is_digit(*p)) v = v * 10 + (*p++ - '0'), ++n;
  *pp = p;
  *value = v;
  return n;
}

// The tolerant reader: it skips words and runs of separators, accepts month and era names, and
// gives the error code for texts the digit readers refused.
int32_t scan_ordered(const int32_t order[3], int32_t era_mode, const char *text,
                     date_value *out) {
  const char *p = text;
  while (is_blank(*p)) ++p;
  // Blank text succeeds without writing a date. Callers set DATE_NULL beforehand, and that is the
  // result.
  if (*p == '\0') return 0;
  int32_t f[4] = {0, 0, 0, 0}, nd[4] = {0, 0, 0, 0};
  bool month_name = false, skipped_second = false, prev_name = false;
  std::string era_text;
  int32_t year_pos = -1;
  qz_locale *loc = client();
  // With no eras in the locale an era name is not asked for, whatever the mode.
  const bool has_eras = era_mode != 0 && loc != nullptr && loc->time.era_count > 0;
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t fld = order[i];
    bool skipped = false, this_name = false;
    int32_t n = 0, v = 0;
    if (fld == DATE_FLD_MONTH) {
      const char *q = p;
      // Looks for a name at each position up to the next digit, so "5 of march 2024" finds march
      // after day 5. Full names are tried before short ones so that the whole word is taken.
      while (*q != '\0' && !is_digit(*q)) {
        int32_t taken = 0;
        int32_t m = find_name(&g_fmt.months, q, &taken);
        if (m == 0) m = find_name(&g_fmt.abmonths, q, &taken);
        if (m != 0) {
          v = m;
          q += taken;
          this_name = true;
          break;
        }
        ++q;
      }
      if (this_name) {
        // A name counts as a separated field of two digits, so the width and separator checks
        // below let it through.
        skipped = true;
        n = 2;
        p = q;
        month_name = true;
      } else {
        n = scan_number(&p, 2, &v, &skipped);
      }
    } else if (fld == DATE_FLD_DAY) {
      n = scan_number(&p, 2, &v, &skipped);
    } else {
      if (has_eras) {
        const char *q = p;
        int32_t taken = 0, e = 0;
        // Unlike the month search this one does not stop at digits but looks through all the
        // remaining text. Once an era is found, reading goes on just after its name.
        while (*q != '\0' && e == 0) {
          e = find_name(&g_fmt.eras, q, &taken);
          if (e == 0) e = find_name(&g_fmt.eras2, q, &taken);
          if (e == 0) ++q;
        }
        if (e != 0) {
          // The name is kept as it was typed, because the locale library reads it again at the
          // end.
          era_text.assign(q, static_cast<size_t>(taken));
          p = q + taken;
        } else if (era_mode != 2) {
          return DATE_ERR_ERA;
        }
      }
      n = scan_number(&p, 4, &v, &skipped);
      year_pos = i;
    }
    if (i == 1) skipped_second = skipped;
    if (n == 0) {
      // A four-digit year read earlier gives up its last two digits.
      if (fld != DATE_FLD_YEAR && year_pos >= 0 && nd[DATE_FLD_YEAR] == 4) {
        // With year, month, day order, 240102 is read as 2401 and 02 and nothing is left for the
        // day. The 02 moves on to the day, the month gets 01 and the year becomes 24.
        if (i == year_pos + 2) {
          const int32_t mid = order[year_pos + 1];
          f[fld] = f[mid];
          nd[fld] = nd[mid];
          f[mid] = f[DATE_FLD_YEAR] % 100;
        } else {
          // The missing field directly follows the year here: 022401 in day, year, month order
          // gives year 2401, which splits into 24 and month 01.
          f[fld] = f[DATE_FLD_YEAR] % 100;
        }
        f[DATE_FLD_YEAR] /= 100;
        // Two digits now, so the century rule applies and the year can't be split a second time.
        nd[DATE_FLD_YEAR] = 2;
        continue;
      }
      return fld == DATE_FLD_DAY ? DATE_ERR_DAY
             : fld == DATE_FLD_MONTH ? DATE_ERR_MONTH
                                     : DATE_ERR_YEAR;
    }
    // If the second field was set off from the first, the third must be set off as well: 01/022024
    // is refused.
    if (i == 2 && skipped_second && !skipped && !this_name) return DATE_ERR_CENTURY;
    // A field that touches the one before it must have its full width, or the split would be a
    // guess: 0102024 leaves 024 for the year and fails. Next to a month name this is not needed,
    // so 5jan24 passes.
    if (i > 0 && !skipped && !prev_name && !this_name) {
      const bool ok = fld == DATE_FLD_YEAR ? (n == 2 || n == 4) : n == 2;
      if (!ok)
        return fld == DATE_FLD_DAY ? DATE_ERR_DAY
               : fld == DATE_FLD_MONTH ? DATE_ERR_MONTH
                                       : DATE_ERR_YEAR;
    }
    f[fld] = v;
    nd[fld] = n;
    prev_name = this_name;
  }
  // Digits left over after the third field are an error, while trailing words are ignored.
  for (const char *q = p; *q != '\0'; ++q)
    if (is_digit(*q)) return DATE_ERR_CENTURY;
  if (era_text.empty() && g_fmt.gregorian) {
    if (nd[DATE_FLD_YEAR] <= 2) {
      const int32_t c = date_century(f[DATE_FLD_MONTH], f[DATE_FLD_DAY], f[DATE_FLD_YEAR]);
      f[DATE_FLD_YEAR] = c < 0 ? -1 : f[DATE_FLD_YEAR] + c * 100;
    }
    return from_fields(f[DATE_FLD_MONTH], f[DATE_FLD_DAY], f[DATE_FLD_YEAR], out);
  }
  // Eras or another calendar: the locale library reads the numbers again.
  std::string t = std::to_string(f[DATE_FLD_MONTH]) + " " + std::to_string(f[DATE_FLD_DAY]) + " ";
  std::string fmt = "%m %d ";
  (void)month_name;
  // A three-digit year is padded to four, 124 to 0124, to fit the four-digit format.
  const bool four = nd[DATE_FLD_YEAR] > 2;
  if (!era_text.empty()) {
    t += era_text;
    fmt += four ? "%EC%04.4Ey" : "%EC%02.2Ey";
  } else {
    fmt += four ? "%iY" : "%iy";
  }
  char year[8];
  snprintf(year, sizeof year, four ? "%04d" : "%02d", f[DATE_FLD_YEAR]);
  t += year;
  return date_parse_format(out, fmt.c_str(), t.c_str());
}

int32_t read_with_order(const int32_t order[3], int32_t era_mode, const char *text,
                        date_value *out) {
  // The digit readers know neither eras nor other calendars. When they fail, the date is set back
  // to DATE_NULL, since they may have written to it and scan_ordered returns success on blank text
  // without storing anything.
  if (era_mode == 0 && g_fmt.gregorian) {
    if (dtq_is_on() && quick_digits(order, text, out) == 0) return 0;
    if (scan_digits(order, text, out) == 0) return 0;
    *out = DATE_NULL;
  }
  return scan_ordered(order, era_mode, text, out);
}

bool starts_with_ci(const char *p, const char *word) {
  return strncasecmp(p, word, strlen(word)) == 0;
}

// date_format, trying quick (when given) before the locale library.
int32_t format_day(date_value day, const char *format, const dtq_format *quick, char *text,
                   size_t size) {
  const int32_t init = ensure_locale();
  if (init != 0) return init;
  if (text == nullptr || size == 0) return -1273;
  text[0] = '\0';
  date_mdy mdy;
  // Runs before the NULL test, so its error comes first; a NULL date then gives an empty text and
  // success.
  const int32_t rc = date_to_mdy(day, &mdy);
  if (rc != 0) return rc;
  if (day == DATE_NULL) return 0;
  qz_tm tm{};
  tm.tm_mday = mdy.day;
  tm.tm_mon = mdy.month - 1;
  tm.tm_year = mdy.year - 1900;
  qz_locale *loc = client();
  // Cleared because a result of 0 from qz_mbsftime is ambiguous: only the error cell tells an
  // empty text from a failure.
  loc->error = 0;
  // A negative result means the quick form could not write this text, and the locale library does
  // it instead. tm_wday is still 0 at this point.
  if (quick != nullptr && dtq_write(quick, loc, &tm, text, size) >= 0) return 0;
  tm.tm_wday = date_weekday(day);
  // The library takes a 32-bit size, so a larger buffer is reported as the largest int32_t.
  const int32_t size32 = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(size);
  const int32_t n = qz_mbsftime(loc, text, size32, format, &tm);
  if (n > 0 || loc->error == 0) return 0;
  // Drops whatever was written before the failure.
  text[0] = '\0';
  return ptime_error(loc->error);
}

}  // namespace

extern "C" {

// Names must come in lower case. Names that begin alike share nodes: "jun" and "jul" share j and
// u, then n and l are siblings. Inserting a name again replaces its value. If memory runs out, the
// nodes already added stay with value 0 and are freed with the trie.
int32_t name_trie_insert(name_trie *trie, const char *name, int32_t value) {
  if (trie == nullptr || name == nullptr || *name == '\0') return -1;
  name_trie_node **link = &trie->root;
  for (const char *p = name;; ) {
    const unsigned char c = static_cast<unsigned char>(*p);
    name_trie_node *n = *link;
    while (n != nullptr && n->ch != c) {
      link = &n->sibling;
      n = *link;
    }
    if (n == nullptr) {
      n = new (std::nothrow) name_trie_node{c, 0, nullptr, nullptr};
      if (n == nullptr) return -1;
      *link = n;
    }
    if (*++p == '\0') {
      n->value = value;
      return 0;
    }
    link = &n->child;
  }
}

// The root is cleared, so the trie can be filled again or freed twice.
void name_trie_free(name_trie *trie) {
  if (trie == nullptr) return;
  free_nodes(trie->root);
  trie->root = nullptr;
}

// Matches only at the start of the text, ignoring case; taken is 0 when nothing is found.
int32_t name_trie_find(const name_trie *trie, const char *text, int32_t *taken) {
  int32_t t = 0;
  const int32_t v = find_name(trie, text, &t);
  if (taken != nullptr) *taken = v != 0 ? t : 0;
  return v;
}

// The client locale must be in place, as this uses client() directly. On failure pattern_set stays
// 0, and datefmt_get then reports DATE_ERR_FORMAT.
int32_t datefmt_init(void) {
  release_settings();
  const int32_t rc = datefmt_settings();
  if (rc != 0) {
    loc_set_error(rc);
    return rc;
  }
  const char *cal = qz_nl_langinfo(client(), QZ_CALENDAR);
  g_fmt.gregorian = cal != nullptr && strncmp(cal, "gregorian", 9) == 0 ? 1 : 0;
  build_trie(&g_fmt.months, QZ_TI_MON);
  build_trie(&g_fmt.abmonths, QZ_TI_ABMON);
  // English month names are accepted in every Gregorian locale. They go in after the locale's own,
  // so for a name spelled the same the English number holds.
  if (g_fmt.gregorian) {
    for (int32_t i = 0; i < 12; ++i) {
      name_trie_insert(&g_fmt.months, k_en_months[i], i + 1);
      name_trie_insert(&g_fmt.abmonths, k_en_abmonths[i], i + 1);
    }
  }
  build_trie(&g_fmt.eras, QZ_TI_ERA);
  build_trie(&g_fmt.eras2, QZ_TI_ERA2);
  // Compiled from the final pattern, so it must follow datefmt_settings; date_to_text relies on
  // the two matching.
  dtq_compile(&g_fmt.quick, client(), g_fmt.pattern);
  return 0;
}

int32_t datefmt_get(const char **pattern, int32_t order[3], int32_t *era_mode) {
  if (!g_fmt.pattern_set || g_fmt.pattern == nullptr) return DATE_ERR_FORMAT;
  *pattern = g_fmt.pattern;
  // With no known order both outputs are left alone, so callers set them to 0 first.
  if (g_fmt.order_known) {
    if (order != nullptr) memcpy(order, g_fmt.order, sizeof g_fmt.order);
    if (era_mode != nullptr) *era_mode = g_fmt.era_mode;
  }
  return 0;
}

// Turns a setting such as MDY4/ into the pattern %m/%d/%iY with its field order. The outputs are
// written only on success, and the caller frees the pattern.
int32_t dbdate_parse(const char *s, char **pattern, int32_t *era_mode, int32_t order[3]) {
  if (s == nullptr || *s == '\0') return DATE_ERR_FORMAT;
  int32_t ord[3] = {0, 0, 0}, year_digits[3] = {0, 0, 0};
  int32_t mode = 0, nfields = 0;
  int32_t era_name = 0;  // 1 the era's name, 2 the second era name
  const char *p = s;
  while (nfields < 3 && *p != '\0') {
    const char c = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    if (c == 'D' || c == 'M') {
      ord[nfields++] = c == 'D' ? DATE_FLD_DAY : DATE_FLD_MONTH;
      ++p;
    } else if (c == 'Y') {
      ++p;
      int32_t digits = 2;
      if (*p == '2' || *p == '4') {
        digits = *p - '0';
        ++p;
      } else if (*p == 'Y' || *p == 'y') {
        // YY means two digits, like Y2. A bare Y is accepted only after an era letter, which has
        // already made mode non-zero.
        ++p;
      } else if (mode == 0) {
        return DATE_ERR_FORMAT;
      }
      year_digits[nfields] = digits;
      ord[nfields++] = DATE_FLD_YEAR;
    } else if (c == 'E' || c == 'G' || c == 'N') {
      if (p[1] != 'Y') return DATE_ERR_FORMAT;
      // N asks for era mode 1, E and G for 3. E writes the era's name, the other two the second
      // name.
      mode = c == 'N' ? 1 : 3;
      era_name = c == 'E' ? 1 : 2;
      ++p;  // the 'Y' is read as the year field
    } else {
      return DATE_ERR_FORMAT;
    }
  }
  char sep = '/';
  // Without a separator here the slash set above is used; 0 joins the fields with nothing between
  // them.
  if (*p == ',' || *p == '-' || *p == '.' || *p == '/' || *p == '0') {
    sep = *p++;
    if (*p != '\0') {
      const char c = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
      // An ending after the separator sets the era: C makes its name optional when reading, J
      // requires it, 1 picks the second name and 2 the first. Y2MD.C1 gives %Eg%02.2Ey.%m.%d with
      // mode 2.
      if ((c == 'C' || c == 'J') && (p[1] == '1' || p[1] == '2') && p[2] == '\0') {
        mode = c == 'C' ? 2 : 1;
        era_name = p[1] == '1' ? 2 : 1;
      } else {
        return DATE_ERR_FORMAT;
      }
    }
  }
  std::string r;
  for (int32_t i = 0; i < nfields; ++i) {
    if (ord[i] == DATE_FLD_DAY) {
      r += "%d";
    } else if (ord[i] == DATE_FLD_MONTH) {
      r += "%m";
    } else {
      const bool four = year_digits[i] == 4;
      if (era_name == 0)
        r += four ? "%iY" : "%iy";
      else
        r += std::string(era_name == 1 ? "%EC" : "%Eg") + (four ? "%04.4Ey" : "%02.2Ey");
    }
    if (i < 2 && i + 1 < nfields && sep != '0') r += sep;
  }
  char *out = nullptr;
  if (copy_string(r.c_str(), &out) != 0) return DATE_ERR_NOMEM;
  *pattern = out;
  *era_mode = mode;
  memcpy(order, ord, sizeof ord);
  return 0;
}

int32_t date_format(date_value day, const char *format, char *text, size_t size) {
  // No quick form is passed, because the compiled one belongs to the DATE setting's pattern and
  // not to the caller's format.
  return format_day(day, format, nullptr, text, size);
}

int32_t date_to_text(date_value day, char *text, size_t size) {
  const int32_t init = ensure_locale();
  if (init != 0) return init;
  // Emptied here too, so the caller gets an empty text when no pattern is set.
  if (text != nullptr && size > 0) text[0] = '\0';
  const char *pattern = nullptr;
  const int32_t rc = datefmt_get(&pattern, nullptr, nullptr);
  if (rc != 0) return rc;
  return format_day(day, pattern, &g_fmt.quick, text, size);
}

// Also the last step of scan_ordered for eras and other calendars, which hands it a text and
// format of its own making.
int32_t date_parse_format(date_value *out, const char *format, const char *text) {
  const int32_t init = ensure_locale();
  if (init != 0) return init;
  qz_tm tm{};
  // A format without a day gives the first of the month, since tm_mday would otherwise be 0. A
  // month or year left out stays at January or 1900.
  tm.tm_mday = 1;
  date_century_rule();
  qz_locale *loc = client();
  loc->error = 0;
  if (qz_mbsptime(loc, text, format, &tm, date_century_letter()) == nullptr)
    return ptime_error(loc->error);
  const date_mdy mdy{static_cast<int16_t>(tm.tm_mon + 1), static_cast<int16_t>(tm.tm_mday),
                     static_cast<int16_t>(tm.tm_year + 1900)};
  return date_from_mdy(&mdy, out);
}

int32_t date_from_text(const char *text, date_value *out) {
  *out = DATE_NULL;
  const int32_t init = ensure_locale();
  if (init != 0) return init;
  const char *pattern = nullptr;
  int32_t order[3] = {0, 0, 0}, era_mode = 0;
  const int32_t rc = datefmt_get(&pattern, order, &era_mode);
  if (rc != 0) return rc;
  // Only the locale library can follow a pattern whose field order was never worked out.
  if (!g_fmt.order_known) return date_parse_format(out, pattern, text);
  return read_with_order(order, era_mode, text, out);
}

// Turns a pattern of words such as mm/dd/yyyy into the locale library's form, here %m/%d/%iY, and
// reports its field order and era mode. Nothing is written unless the pattern is valid.
int32_t date_pattern_translate(const char *pattern, char **format, int32_t *era_mode,
                               int32_t order[3]) {
  if (pattern == nullptr) return DATE_ERR_FORMAT;
  size_t n = strlen(pattern);
  int32_t suffix = 0;  // 1 c1 or j1, 2 j2
  if (n >= 2) {
    const char a = static_cast<char>(tolower(static_cast<unsigned char>(pattern[n - 2])));
    const char b = pattern[n - 1];
    if ((a == 'c' || a == 'j') && b == '1') suffix = 1;
    if (a == 'j' && b == '2') suffix = 2;
  }
  int32_t mode = 0;
  if (suffix != 0) {
    // As in DBDATE, c makes the era name optional and j requires it. The two suffix characters are
    // then cut off so that they are not copied as text.
    mode = tolower(static_cast<unsigned char>(pattern[n - 2])) == 'c' ? 2 : 1;
    n -= 2;
  }
  int32_t ord[3] = {0, 0, 0}, filled = 0;
  auto fill = [&](int32_t fld) {
    // Only the first three fields get a place; later ones still go into the format.
    if (filled < 3) ord[filled++] = fld;
  };
  std::string r;
  for (size_t i = 0; i < n;) {
    const char *p = pattern + i;
    const size_t left = n - i;
    // The length check keeps a word from matching into the suffix that was cut off.
    auto at = [&](const char *w) { return left >= strlen(w) && starts_with_ci(p, w); };
    // Longer words are tried before their own beginnings: yyyy before yy, ddd before dd, mmm
    // before mm. In another order dd would take part of ddd and leave a stray d.
    if (at("nnnnyy")) {
      r += "%EC%02.2Ey";
      mode = 1;
      fill(DATE_FLD_YEAR);
      i += 6;
    } else if (at("eyy")) {
      r += "%EC%02.2Ey";
      mode = 1;
      fill(DATE_FLD_YEAR);
      i += 3;
    } else if (at("gyy") || at("nyy")) {
      r += "%Eg%02.2Ey";
      mode = 1;
      fill(DATE_FLD_YEAR);
      i += 3;
    } else if (at("yyyy") || at("yy")) {
      const bool four = at("yyyy");
      if (suffix == 2)
        r += four ? "%EC%04.4Ey" : "%EC%02.2Ey";
      else if (suffix == 1)
        r += four ? "%Eg%04.4Ey" : "%Eg%02.2Ey";
      else
        r += four ? "%iY" : "%iy";
      fill(DATE_FLD_YEAR);
      i += four ? 4 : 2;
    } else if (at("ddd")) {
      r += "%a";
      fill(DATE_FLD_DAY);
      i += 3;
    } else if (at("dd")) {
      r += "%d";
      fill(DATE_FLD_DAY);
      i += 2;
    } else if (at("ww")) {
      // Writes the weekday like ddd but takes no place in the field order, so "ww dd mm yyyy"
      // still has room for its year.
      r += "%a";
      i += 2;
    } else if (at("mmm")) {
      r += "%b";
      fill(DATE_FLD_MONTH);
      i += 3;
    } else if (at("mm")) {
      r += "%m";
      fill(DATE_FLD_MONTH);
      i += 2;
    } else {
      r += *p;
      ++i;
    }
  }
  bool has[4] = {false, false, false, false};
  for (int32_t k = 0; k < filled; ++k) has[ord[k]] = true;
  // The first three fields must be one day, one month and one year in some order; a repeat among
  // them pushes one out and fails here.
  if (!has[DATE_FLD_DAY] || !has[DATE_FLD_MONTH] || !has[DATE_FLD_YEAR]) return DATE_ERR_FORMAT;
  if (format != nullptr) {
    if (copy_string(r.c_str(), format) != 0) return DATE_ERR_NOMEM;
  }
  if (era_mode != nullptr) *era_mode = mode;
  if (order != nullptr) memcpy(order, ord, sizeof ord);
  return 0;
}

// Only the field order and era mode of the pattern are used. Its separators are not compared with
// the text, so mm/dd/yyyy also reads 01-02-2024.
int32_t date_from_text_pattern(date_value *out, const char *pattern, const char *text) {
  *out = DATE_NULL;
  const int32_t init = ensure_locale();
  if (init != 0) return init;
  int32_t order[3], era_mode = 0;
  const int32_t rc = date_pattern_translate(pattern, nullptr, &era_mode, order);
  if (rc != 0) return rc;
  return read_with_order(order, era_mode, text, out);
}

// The date is left as the caller had it when there is no thread state or the clock can't be
// converted.
void date_today(date_value *out) {
  rt_thread_state *ts = rt_thread_state_get();
  if (ts == nullptr) return;
  // Flags of 0 mean that DBTODAY has not been read in this thread yet.
  if (ts->dbtoday_flags == 0) dbtoday_init();
  if ((ts->dbtoday_flags & DBTODAY_VALID) != 0) {
    // The shifted clock's date, kept in the thread's state.
    dec_value now;
    dec_set_null(&now);
    dt_now(&now);
    date_value d = DATE_NULL;
    // If the conversion fails, the last date kept for the thread is returned.
    if (dt_to_date(&now, DT_YEAR_TO_FRAC5, &d) == 0) ts->dbtoday_today = d;
    *out = ts->dbtoday_today;
    return;
  }
  // Local dates turn at a whole minute of the clock in every zone in use
  // (offsets of 30 and 45 minutes included), never only at a whole hour.
  const int64_t secs = w32_now_ms() / 1000;
  const int32_t minute = static_cast<int32_t>(secs / 60);
  // Calls within one minute share a date: seconds 120 to 179 are all minute 2. A cached date of 0
  // counts as empty.
  if (minute != ts->cached_minute || ts->cached_today == 0) {
    const time_t t = static_cast<time_t>(secs);
    struct tm tm;
    if (localtime_r(&t, &tm) == nullptr) return;
    const date_mdy mdy{static_cast<int16_t>(tm.tm_mon + 1), static_cast<int16_t>(tm.tm_mday),
                       static_cast<int16_t>(tm.tm_year + 1900)};
    date_value d;
    if (date_from_mdy(&mdy, &d) != 0) return;
    // Stored only after both conversions worked, so a failure never leaves a new minute paired
    // with an old date.
    ts->cached_today = d;
    ts->cached_minute = minute;
  }
  *out = ts->cached_today;
}

}  // extern "C"
