// Numeric and monetary conventions: the thread's record from the client
// locale and from DBMONEY.
#include "runtime/num_conventions.h"

#include <string.h>

#include <initializer_list>

#include "locale/qz_lcnumeric.h"
#include "locale/qz_mbchar.h"
#include "runtime/env_settings.h"
#include "runtime/loc_init.h"
#include "runtime/rt_cloc.h"
#include "runtime/rt_tls.h"

namespace {

// Bytes of the character at s within left bytes: 1 in a single-byte locale
// or for bytes that are no character, 0 at the end.
int32_t char_len(qz_locale *loc, const char *s, int32_t left) {
  // Loops that step through a text by this length stay within strlen, so they do not meet the 0
  // that would stop them from advancing.
  if (left <= 0 || *s == 0) return 0;
  if (loc == nullptr || loc->single_byte) return 1;
  const int32_t n = qz_full_mblen(loc, s, left < NUMFMT_CHAR_MAX ? left : NUMFMT_CHAR_MAX);
  // Invalid bytes are passed one at a time, so a scan gets past them.
  return n >= 1 ? n : 1;
}

// The first character of s: length 0 for a null or empty text, -1 when the
// bytes are no character of the locale.
void first_char(qz_locale *loc, const char *s, numfmt_char *out) {
  memset(out, 0, sizeof *out);
  if (s == nullptr || *s == 0) return;
  int32_t n = 1;
  if (loc != nullptr && !loc->single_byte) {
    // strnlen keeps the look-ahead from going beyond the NUL of a short text.
    const int32_t avail = static_cast<int32_t>(strnlen(s, NUMFMT_CHAR_MAX));
    n = qz_full_mblen(loc, s, avail);
    if (n < 1) {
      // A mark for numfmt_init, which turns it into "." for a point and into an empty text for a
      // thousands separator.
      out->len = -1;
      return;
    }
  }
  memcpy(out->text, s, static_cast<size_t>(n));
  out->len = n;
}

// n must be at most NUMFMT_CHAR_MAX, which leaves the last byte of text as the NUL. bytes must not
// point into *c, which is cleared first.
void set_char(numfmt_char *c, const char *bytes, int32_t n) {
  memset(c, 0, sizeof *c);
  memcpy(c->text, bytes, static_cast<size_t>(n));
  c->len = n;
}

// text cut to max bytes (at a character boundary) into out.
void copy_cut(qz_locale *loc, const char *text, char *out, int32_t max) {
  int32_t k = 0;
  if (text != nullptr) {
    const int32_t len = static_cast<int32_t>(strlen(text));
    while (k < len) {
      const int32_t n = char_len(loc, text + k, len - k);
      // With max 64 and k at 63, a two-byte character ends the copy at 63 bytes. out needs room
      // for max + 1.
      if (k + n > max) break;
      k += n;
    }
    memcpy(out, text, static_cast<size_t>(k));
  }
  out[k] = 0;
}

bool is_space(qz_locale *loc, const char *s) {
  if (loc == nullptr) return *s == ' ' || (*s >= 9 && *s <= 13);
  return rt_cloc_ismctype(s, QZ_CLS_SPACE) != 0;
}

// Expects the locale's values in c already: the points are replaced only when M supplies one, so
// "$" under de_DE.819 keeps the comma.
void read_dbmoney(numfmt_conventions *c, qz_locale *loc, const char *m) {
  const int32_t len = static_cast<int32_t>(strlen(m));
  int32_t i = 0, count = 0, stored = 0;
  bool separator = false;
  char front[NUMFMT_DBMONEY_MAX + 1];
  while (i < len && count < NUMFMT_DBMONEY_MAX) {
    if (m[i] == '.' || m[i] == ',') {
      set_char(&c->decimal_point, m + i, 1);
      set_char(&c->mon_decimal_point, m + i, 1);
      ++i;
      separator = true;
      break;
    }
    const int32_t n = char_len(loc, m + i, len - i);
    if (is_space(loc, m + i)) {
      // A white-space character of several bytes still takes one byte and counts as one. stored
      // never passes count, which is below 28 here.
      front[stored++] = '*';
      count += 1;
    } else {
      // At 27 bytes a two-byte character is dropped but raises count to 29, which ends the front
      // part.
      if (stored + n <= NUMFMT_DBMONEY_MAX) {
        memcpy(front + stored, m + i, static_cast<size_t>(n));
        stored += n;
      }
      count += n;
    }
    i += n;
  }
  front[stored] = 0;
  // When the text ends exactly at 28 bytes, no point is taken and the locale's stays.
  if (!separator && count >= NUMFMT_DBMONEY_MAX && i < len) {
    // 28 bytes without a separator: the next character is the point.
    const int32_t n = char_len(loc, m + i, len - i);
    set_char(&c->decimal_point, m + i, n);
    set_char(&c->mon_decimal_point, m + i, n);
    i += n;
  }
  char back[NUMFMT_DBMONEY_MAX + 1];
  int32_t bk = 0;
  while (i < len) {
    const int32_t n = char_len(loc, m + i, len - i);
    // A character too long for the space left is skipped, yet a shorter one after it may still be
    // stored. A further "." or "," is an ordinary character here.
    if (!is_space(loc, m + i) && bk + n <= NUMFMT_DBMONEY_MAX) {
      memcpy(back + bk, m + i, static_cast<size_t>(n));
      bk += n;
    }
    i += n;
  }
  back[bk] = 0;
  memcpy(c->front_symbol, front, static_cast<size_t>(stored) + 1);
  memcpy(c->back_symbol, back, static_cast<size_t>(bk) + 1);
  // Uses the point as it stands now, from M or from the locale: "," gives ".", while "." or "#"
  // gives ",".
  const char *sep = c->mon_decimal_point.len == 1 && c->mon_decimal_point.text[0] == ',' ? "." : ",";
  set_char(&c->thousands_sep, sep, 1);
  set_char(&c->mon_thousands_sep, sep, 1);
  c->setup = NUMFMT_FROM_DBMONEY;
}

}  // namespace

extern "C" {

void numfmt_from_locale(void) {
  numfmt_conventions *c = &rt_tls()->numfmt;
  qz_locale *loc = loc_ensure_init() == 0 ? loc_state.client_locale : nullptr;
  const qz_lconv *lc = loc != nullptr ? qz_localeconv(loc) : nullptr;
  if (lc == nullptr) {
    // The flag must survive the clearing, or a call made after set-up would let numfmt_init run
    // again.
    const uint8_t setup = c->setup;
    memset(c, 0, sizeof *c);
    c->setup = setup;
    return;
  }
  first_char(loc, lc->decimal_point, &c->decimal_point);
  first_char(loc, lc->thousands_sep, &c->thousands_sep);
  copy_cut(loc, lc->currency_symbol, c->currency_symbol, NUMFMT_SYMBOL_MAX);
  first_char(loc,
             lc->mon_decimal_point != nullptr && lc->mon_decimal_point[0] != 0
                 ? lc->mon_decimal_point : lc->decimal_point,
             &c->mon_decimal_point);
  first_char(loc,
             lc->mon_thousands_sep != nullptr && lc->mon_thousands_sep[0] != 0
                 ? lc->mon_thousands_sep : lc->thousands_sep,
             &c->mon_thousands_sep);
  // Only the value 1 puts the symbol in front. A negative frac_digits would wrap, -1 to 255, and
  // numfmt_frac_digits then returns 32.
  c->cs_precedes = static_cast<uint8_t>(lc->p_cs_precedes);
  c->frac_digits = static_cast<uint8_t>(lc->frac_digits);
}

void numfmt_init(void) {
  numfmt_conventions *c = &rt_tls()->numfmt;
  if (c->setup != NUMFMT_NOT_SET) return;
  const char *m = env_get("DBMONEY");
  // Runs before DBMONEY is read, because it would otherwise overwrite the points taken from there.
  numfmt_from_locale();
  if (m == nullptr || *m == 0) {
    c->front_symbol[0] = 0;
    c->back_symbol[0] = 0;
    if (c->cs_precedes == 1) memcpy(c->front_symbol, c->currency_symbol, sizeof c->front_symbol);
    else memcpy(c->back_symbol, c->currency_symbol, sizeof c->back_symbol);
    c->setup = NUMFMT_FROM_LOCALE;
  } else {
    qz_locale *loc = loc_ensure_init() == 0 ? loc_state.client_locale : nullptr;
    read_dbmoney(c, loc, m);
  }
  // Comes after both branches, since a bad or empty locale point can remain in either.
  for (numfmt_char *p : {&c->decimal_point, &c->mon_decimal_point})
    if (p->len < 1) set_char(p, ".", 1);
  // Length 0 is left alone: it means no thousands separator.
  for (numfmt_char *p : {&c->thousands_sep, &c->mon_thousands_sep})
    if (p->len < 0) memset(p, 0, sizeof *p);
}

int32_t numfmt_frac_digits(void) {
  numfmt_init();
  const int32_t f = rt_tls()->numfmt.frac_digits;
  return f > 32 ? 32 : f;
}

// The pointer leads into the calling thread's own record; another thread has to call this itself
// to get its conventions.
const numfmt_conventions *numfmt_get(void) {
  numfmt_init();
  return &rt_tls()->numfmt;
}

}  // extern "C"
