#include "locale/qz_timeparse.h"

#include <cstddef>
#include <cstring>

#include "locale/qz_mbchar.h"
#include "locale/qz_nametrie.h"
#include "locale/qz_numconv.h"
#include "locale/qz_numfmt.h"
#include "locale/qz_timefmt.h"
#include "locale/qz_timeinfo.h"

namespace {

constexpr int32_t kLocal = 128;
constexpr int32_t kBlank = 1024;
constexpr int32_t kSpace = 16;
constexpr int32_t kDepth = 16;  // sub-formats within sub-formats

enum {
  E_NOERA = 42,
  E_LITERAL = 46,
  E_POINT = 47,
  E_MONNAME = 48,
  E_FRAC = 33,
  E_NOSEC = 34,
  E_NOMIN = 35,
  E_NOHOUR = 36,
  E_NODAY = 37,
  E_NOWDAY = 38,
  E_NOMON = 40,
  E_NOYEAR = 41,
};

struct pctx {
  qz_locale *loc;
  int32_t mode;
  int32_t depth;
  // The byte road (input and format read a byte a character) gave way to
  // the wide walk: its result, error cell and state are then void.
  bool gave_way;
};

std::nullptr_t fail(pctx &c, int32_t err) {
  qz_set_error(c.loc, err);
  return nullptr;
}

// The rest of a byte text as wide characters, for the readers that work on
// wide text; false (the road gives way) when it is kLocal characters or
// more.
bool widen_rest(pctx &c, const unsigned char *in, qz_wchar *buf) {
  const int32_t n = static_cast<int32_t>(strnlen(reinterpret_cast<const char *>(in), kLocal));
  if (n == kLocal) {
    c.gave_way = true;
    return false;
  }
  for (int32_t i = 0; i <= n; ++i) buf[i] = in[i];
  return true;
}

// Runs a reader of wide text on the rest of a byte text and moves past what
// it read; the reader's result.
template <class Fn>
bool on_wide(pctx &c, const unsigned char **in, Fn fn) {
  qz_wchar buf[kLocal];
  if (!widen_rest(c, *in, buf)) return false;
  const qz_wchar *w = buf;
  if (!fn(&w)) return false;
  *in += w - buf;
  return true;
}

inline __attribute__((always_inline)) bool is_class(qz_locale *loc, qz_wchar w, int32_t mask) {
  if (w == 0) return false;
  if (loc->class_table != nullptr) return w <= 0xFF && (loc->class_table[w] & mask) != 0;
  return (qz_num_wc_class(loc, w, mask) & mask) != 0;
}

// The blank and space classes, with the ASCII blanks and white space taken
// as members in a locale whose class table leaves them out.
inline __attribute__((always_inline)) bool is_blank(qz_locale *loc, qz_wchar w) {
  return w == ' ' || w == '\t' || is_class(loc, w, kBlank);
}

inline __attribute__((always_inline)) bool is_space(qz_locale *loc, qz_wchar w) {
  return (w >= '\t' && w <= '\r') || w == ' ' || is_class(loc, w, kSpace);
}

template <class In>
inline const In *skip_blanks(qz_locale *loc, const In *in) {
  while (is_blank(loc, *in)) ++in;
  return in;
}

bool read_num_field(pctx &c, const qz_wchar **in, int32_t width, int32_t prec, uint32_t *v);
bool read_num_field(pctx &c, const unsigned char **in, int32_t width, int32_t prec, uint32_t *v) {
  return on_wide(c, in, [&](const qz_wchar **w) { return read_num_field(c, w, width, prec, v); });
}

// A decimal number: false for no number or a negative one.
template <class In>
inline bool read_num(pctx &c, const In **in, int32_t width, int32_t prec, uint32_t *v) {
  const In *p = *in;
  if (width < 0 && *p >= '0' && *p <= '9') {
    // Plain digits without a width: every digit that follows.
    uint64_t x = 0;
    int32_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p, ++n)
      if (x <= UINT32_MAX) x = x * 10 + (*p - '0');
    if (n < prec) return false;
    *v = x > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(x);
    *in = p;
    return true;
  }
  return read_num_field(c, in, width, prec, v);
}

// The number of a width, or of a text that does not begin with a digit.
__attribute__((noinline)) bool read_num_field(pctx &c, const qz_wchar **in, int32_t width,
                                              int32_t prec, uint32_t *v) {
  int32_t neg = 0;
  const qz_wchar *p = *in;
  const int32_t saved = c.loc->error;
  if (qz_scan_int_field(c.loc, v, &neg, 10, &p, width < 0 ? 0 : width, prec) != 0 || neg) {
    if (c.loc->error != saved) c.loc->error = saved;  // the caller reports its own
    return false;
  }
  *in = p;
  return true;
}

bool lookup(pctx &c, int32_t trie, const qz_wchar **in, int32_t *value) {
  int32_t len = 0;
  if (qz_trie_lookup(c.loc, c.loc->time.tries[trie], *in, &len, value) != 0) return false;
  *in += len;
  return true;
}

bool lookup(pctx &c, int32_t trie, const unsigned char **in, int32_t *value) {
  return on_wide(c, in, [&](const qz_wchar **w) { return lookup(c, trie, w, value); });
}

// Fraction digits; the optional precision digit has been read.
template <class In>
const In *read_frac(pctx &c, const In *in, int32_t width, int32_t prec,
                          qz_ptime_state *st) {
  int32_t taken = 0, v = 0;
  while (*in >= '0' && *in <= '9' && (width < 0 || taken < width)) {
    if (taken < 6) v = v * 10 + static_cast<int32_t>(*in - '0');
    ++taken;
    ++in;
  }
  if (taken == 0 || taken < prec) return fail(c, E_FRAC);
  for (int32_t k = taken; k < 6; ++k) v *= 10;
  st->frac = v % 1000000;
  st->flags |= QZ_PT_FRAC;
  return in;
}

template <class F>
bool frac_digit(pctx &c, const F **fmt, int32_t *width, int32_t *prec) {
  const qz_wchar d = **fmt;
  if (d >= '0' && d <= '9') {
    if (d > '5') {
      qz_set_error(c.loc, QZ_EFMTCONV);
      return false;
    }
    *prec = static_cast<int32_t>(d - '0');
    if (*width < *prec) *width = *prec;
    ++*fmt;
  }
  return true;
}

// An alternative-digit number.
bool read_alt(pctx &c, const qz_wchar **in, int32_t width, int32_t prec, int32_t *value) {
  const qz_locale *loc = c.loc;
  const int32_t base = loc->time.alt_digit_count;
  const qz_wchar *p = *in;
  int64_t left = width < 0 ? INT32_MAX : width;
  while (is_space(c.loc, *p)) {
    left -= qz_fmt_wcwidth(c.loc, *p);
    ++p;
  }
  if (left <= 0) return false;
  int32_t d = 0;
  if (!lookup(c, QZ_TRIE_ALT_DIGIT, &p, &d)) return false;
  int64_t v = d;
  --left;
  --prec;
  while (left >= 0) {
    const qz_wchar *q = p;
    if (!lookup(c, QZ_TRIE_ALT_DIGIT, &q, &d)) break;
    if (v > (int64_t{INT32_MAX} - d) / base) return false;
    v = v * base + d;
    p = q;
    --left;
    --prec;
  }
  if (prec > 0) return false;
  *value = static_cast<int32_t>(v);
  *in = p;
  return true;
}

bool read_alt(pctx &c, const unsigned char **in, int32_t width, int32_t prec, int32_t *value) {
  return on_wide(c, in, [&](const qz_wchar **w) { return read_alt(c, w, width, prec, value); });
}

template <class In, class F>
const In *walk(pctx &c, const In *in, const F *fmt, qz_ptime_state *st);

// A sub-format read by recursion on the same state; null locale formats
// fail without an error of their own.
template <class In>
const In *sub(pctx &c, const In *in, const qz_wchar *fmt, qz_ptime_state *st) {
  if (fmt == nullptr) return nullptr;
  if (c.depth >= kDepth) return fail(c, QZ_EFMTCONV);
  ++c.depth;
  const In *r = walk(c, in, fmt, st);
  --c.depth;
  return r;
}

const qz_wchar kFmtD[] = {'%', 'm', '/', '%', 'd', '/', '%', 'y', 0};
const qz_wchar kFmtR[] = {'%', 'H', ':', '%', 'M', 0};
const qz_wchar kFmtT[] = {'%', 'H', ':', '%', 'M', ':', '%', 'S', 0};

template <class In, class F>
const In *conv_era(pctx &c, const In *in, const F **fmt, int32_t width,
                         int32_t prec, qz_ptime_state *st) {
  const qz_time_data &t = c.loc->time;
  const qz_wchar k = **fmt;
  ++*fmt;
  st->year_kind = 3;
  switch (k) {
    case 'C':
    case 'g': {
      int32_t v = 0;
      if (!lookup(c, QZ_TRIE_ERA_NAME, &in, &v) && !lookup(c, QZ_TRIE_ERA_NAME2, &in, &v))
        return fail(c, E_NOERA);
      st->era_index = v;
      st->flags |= QZ_PT_ERA;
      return in;
    }
    case 'y': {
      uint32_t v = 0;
      if (!read_num(c, &in, width, prec, &v)) return fail(c, E_NOYEAR);
      st->era_year = static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v);
      st->flags |= QZ_PT_ERAYEAR;
      return in;
    }
    case 'Y': {
      const int32_t saved = c.loc->error;
      for (int32_t i = 0; i < t.era_count; ++i) {
        if (t.eras[i] == nullptr || t.eras[i]->wformat == nullptr) continue;
        qz_ptime_state scratch = *st;
        if (sub(c, in, t.eras[i]->wformat, &scratch) != nullptr) {
          if (c.loc->error != saved) c.loc->error = saved;
          return sub(c, in, t.eras[i]->wformat, st);
        }
      }
      return fail(c, E_NOERA);
    }
    case 'c': return sub(c, in, t.wfmt[QZ_TFMT_ERA_D_T], st);
    case 'x': return sub(c, in, t.wfmt[QZ_TFMT_ERA_D], st);
    case 'X': return sub(c, in, t.wfmt[QZ_TFMT_ERA_T], st);
    default: return fail(c, QZ_EFMTCONV);
  }
}

template <class In, class F>
const In *conv_alt(pctx &c, const In *in, const F **fmt, int32_t width,
                         int32_t prec, qz_ptime_state *st) {
  const qz_wchar k = **fmt;
  ++*fmt;
  int32_t v = 0;
  auto need = [&](int32_t err) { return read_alt(c, &in, width, prec, &v) ? 0 : err; };
  int32_t e;
  switch (k) {
    case 'H':
      if ((e = need(E_NOHOUR))) return fail(c, e);
      if (v > 23) return fail(c, QZ_EHOUR);
      st->hour24 = v, st->flags |= QZ_PT_HOUR24, st->hour_kind = 1;
      return in;
    case 'I':
      if ((e = need(E_NOHOUR))) return fail(c, e);
      if (v < 1 || v > 12) return fail(c, QZ_EHOUR);
      st->hour12 = v, st->flags |= QZ_PT_HOUR12, st->hour_kind = 2;
      return in;
    case 'M':
      if ((e = need(E_NOMIN))) return fail(c, e);
      if (v > 59) return fail(c, QZ_EMIN);
      st->min = v, st->flags |= QZ_PT_MIN;
      return in;
    case 'S':
      if ((e = need(E_NOSEC))) return fail(c, e);
      if (v > 61) return fail(c, QZ_ESEC);
      st->sec = v, st->flags |= QZ_PT_SEC;
      return in;
    case 'd':
    case 'e':
      if ((e = need(E_NODAY))) return fail(c, e);
      if (v < 1 || v > 31) return fail(c, QZ_EMDAY);
      st->mday = v, st->flags |= QZ_PT_MDAY;
      return in;
    case 'm':
      if ((e = need(E_NOMON))) return fail(c, e);
      if (v < 1 || v > c.loc->time.mon_count) return fail(c, QZ_EMON);
      st->mon = v - 1, st->flags = (st->flags | QZ_PT_MON) & ~QZ_PT_MONNAME;
      return in;
    case 'w':
      if ((e = need(E_NOWDAY))) return fail(c, e);
      if (v > 6) return fail(c, QZ_EWDAY);
      st->wday = v, st->flags |= QZ_PT_WDAY;
      return in;
    case 'y':
      if ((e = need(E_NOYEAR))) return fail(c, e);
      if (c.loc->time.era_count > 0 && c.loc->time.eras != nullptr) {
        st->era_year = v, st->flags |= QZ_PT_ERAYEAR, st->year_kind = 3;
      } else {
        st->yoc = v, st->flags |= QZ_PT_YOC, st->year_kind = 2;
      }
      return in;
    default: return fail(c, QZ_EFMTCONV);
  }
}

template <class In, class F>
const In *conv_i(pctx &c, const In *in, const F **fmt, int32_t width,
                       int32_t prec, qz_ptime_state *st) {
  const qz_wchar k = **fmt;
  ++*fmt;
  switch (k) {
    case 'F':
      if (!frac_digit(c, fmt, &width, &prec)) return nullptr;
      if (*in != '.') return fail(c, E_POINT);
      return read_frac(c, in + 1, width, prec, st);
    case 'Y':
    case 'y': {
      if (!(*in >= '0' && *in <= '9')) return fail(c, E_NOYEAR);
      int32_t n = 0, v = 0;
      while (n < 4 && *in >= '0' && *in <= '9') {
        v = v * 10 + static_cast<int32_t>(*in - '0');
        ++in;
        ++n;
      }
      if (n <= 2) {
        st->yoc = v, st->flags |= QZ_PT_YOC, st->year_kind = 2;
      } else {
        st->year = v - 1900, st->flags |= QZ_PT_YEAR, st->year_kind = 1;
      }
      return in;
    }
    default: return fail(c, QZ_EFMTCONV);
  }
}

// Inlined into the walk: the readers' positions then stay in registers.
template <class In, class F>
inline __attribute__((always_inline)) const In *conv_plain(pctx &c, const In *in, qz_wchar k,
                                                            const F **fmt,
                           int32_t width, int32_t prec, qz_ptime_state *st) {
  const qz_time_data &t = c.loc->time;
  uint32_t v = 0;
  auto num = [&]() { return read_num(c, &in, width, prec, &v); };
  switch (k) {
    case '%':
      if (*in != '%') return fail(c, QZ_EFMTCONV);
      return in + 1;
    case 'a':
    case 'A': {
      int32_t d = 0;
      if (!lookup(c, QZ_TRIE_DAY, &in, &d) && !lookup(c, QZ_TRIE_ABDAY, &in, &d))
        return fail(c, E_NOWDAY);
      st->wday = d, st->flags |= QZ_PT_WDAY;
      return in;
    }
    case 'b':
    case 'B':
    case 'h': {
      int32_t m = 0;
      if (!lookup(c, QZ_TRIE_MON, &in, &m) && !lookup(c, QZ_TRIE_ABMON, &in, &m))
        return fail(c, E_MONNAME);
      st->monname = m, st->flags = (st->flags | QZ_PT_MONNAME) & ~QZ_PT_MON;
      return in;
    }
    case 'C':
    case 'g':
      if (!num()) return fail(c, E_NOYEAR);
      if (v > 99) return fail(c, QZ_EYEAR);
      st->century = static_cast<int32_t>(v), st->flags |= QZ_PT_CENTURY, st->year_kind = 2;
      return in;
    case 'c': return sub(c, in, t.wfmt[QZ_TFMT_D_T], st);
    case 'd':
    case 'e':
      if (!num()) return fail(c, E_NODAY);
      if (v < 1 || v > 31) return fail(c, QZ_EMDAY);
      st->mday = static_cast<int32_t>(v), st->flags |= QZ_PT_MDAY;
      return in;
    case 'D': return sub(c, in, kFmtD, st);
    case 'F':
      if (!frac_digit(c, fmt, &width, &prec)) return nullptr;
      return read_frac(c, in, width, prec, st);
    case 'H':
      if (!num()) return fail(c, E_NOHOUR);
      if (v > 23) return fail(c, QZ_EHOUR);
      st->hour24 = static_cast<int32_t>(v), st->flags |= QZ_PT_HOUR24, st->hour_kind = 1;
      return in;
    case 'I':
      if (!num()) return fail(c, E_NOHOUR);
      if (v < 1 || v > 12) return fail(c, QZ_EHOUR);
      st->hour12 = static_cast<int32_t>(v), st->flags |= QZ_PT_HOUR12, st->hour_kind = 2;
      return in;
    case 'j':
      if (!num() || v < 1 || v > 366) return fail(c, QZ_EYDAY);
      st->yday = static_cast<int32_t>(v) - 1, st->flags |= QZ_PT_YDAY;
      return in;
    case 'm':
      if (!num()) return fail(c, E_NOMON);
      if (v < 1 || v > static_cast<uint32_t>(t.mon_count)) return fail(c, QZ_EMON);
      st->mon = static_cast<int32_t>(v) - 1;
      st->flags = (st->flags | QZ_PT_MON) & ~QZ_PT_MONNAME;
      return in;
    case 'M':
      if (!num()) return fail(c, E_NOMIN);
      if (v > 59) return fail(c, QZ_EMIN);
      st->min = static_cast<int32_t>(v), st->flags |= QZ_PT_MIN;
      return in;
    case 'n':
    case 't':
      if (!is_space(c.loc, *in)) return fail(c, E_LITERAL);
      while (is_space(c.loc, *in)) ++in;
      return in;
    case 'p': {
      int32_t pm = 0;
      const In *start = in;
      if (!lookup(c, QZ_TRIE_AMPM, &in, &pm)) return fail(c, E_LITERAL);
      if (pm != 0 && pm != 1) return fail(c, QZ_ERANGE);
      // A locale whose AM and PM strings are empty tells neither: the hour
      // stays as read.
      if (in == start) return in;
      st->pm = pm, st->flags |= QZ_PT_AMPM, st->hour_kind = 2;
      return in;
    }
    case 'r': {
      const In *r = sub(c, in, t.wfmt[QZ_TFMT_T_AMPM], st);
      if (r == nullptr) return fail(c, QZ_EFMTCONV);
      return r;
    }
    case 'R': return sub(c, in, kFmtR, st);
    case 'S':
      if (!num()) return fail(c, E_NOSEC);
      if (v > 61) return fail(c, QZ_ESEC);
      st->sec = static_cast<int32_t>(v), st->flags |= QZ_PT_SEC;
      return in;
    case 'T': return sub(c, in, kFmtT, st);
    case 'u':
      if (!num()) return fail(c, E_NOWDAY);
      if (v < 1 || v > 7) return fail(c, QZ_EWDAY);
      st->wday = v == 7 ? 0 : static_cast<int32_t>(v), st->flags |= QZ_PT_WDAY;
      return in;
    case 'w':
      if (!num()) return fail(c, E_NOWDAY);
      if (v > 6) return fail(c, QZ_ERANGE);
      st->wday = static_cast<int32_t>(v), st->flags |= QZ_PT_WDAY;
      return in;
    case 'x': return sub(c, in, t.wfmt[QZ_TFMT_D], st);
    case 'X': return sub(c, in, t.wfmt[QZ_TFMT_T], st);
    case 'y':
      if (!num()) return fail(c, E_NOYEAR);
      if (v > 99) return fail(c, QZ_ERANGE);
      st->yoc = static_cast<int32_t>(v), st->flags |= QZ_PT_YOC, st->year_kind = 2;
      return in;
    case 'Y':
      if (!num()) return fail(c, E_NOYEAR);
      if (v > 9999) return fail(c, QZ_ERANGE);
      st->year = static_cast<int32_t>(v) - 1900, st->flags |= QZ_PT_YEAR, st->year_kind = 1;
      return in;
    default: return fail(c, QZ_EFMTCONV);
  }
}

// The flags, width and precision of a directive, read from a wide format;
// from a byte format (the byte road) through a wide copy of its rest.
int32_t parse_spec(pctx &c, const qz_wchar **p, int32_t *width, int32_t *prec,
                   qz_fmt_flags *flags) {
  return qz_fmt_parse_spec(c.loc, p, width, prec, flags, nullptr, nullptr);
}

int32_t parse_spec(pctx &c, const unsigned char **p, int32_t *width, int32_t *prec,
                   qz_fmt_flags *flags) {
  qz_wchar buf[kLocal];
  if (!widen_rest(c, *p, buf)) return -1;
  const qz_wchar *w = buf;
  const int32_t r = qz_fmt_parse_spec(c.loc, &w, width, prec, flags, nullptr, nullptr);
  *p += w - buf;
  return r;
}

// Kept out of its callers: inlined into the byte road's entry it runs
// slower.
template <class In, class F>
__attribute__((noinline)) const In *walk(pctx &c, const In *in, const F *fmt,
                                         qz_ptime_state *st) {
  qz_locale *loc = c.loc;
  const qz_time_data &t = loc->time;
  const bool has_eras = t.era_count > 0 && t.eras != nullptr;
  // One alternative digit makes no numerals: it counts as none.
  const bool has_alt = t.alt_digit_count > 1 && t.tries[QZ_TRIE_ALT_DIGIT] != nullptr;
  // A '%' is a directive unless the locale counts it a blank.
  const bool percent_blank = is_blank(loc, '%');
  const F *p = fmt;
  while (*p != 0) {
    if (*p == '%' && !percent_blank) {
      ++p;
      goto directive;
    }
    if (is_blank(loc, *p)) {
      while (is_blank(loc, *p)) ++p;
      in = skip_blanks(loc, in);
      continue;
    }
    if (*p != '%') {
      // The literal is no blank: an input that matches it has none to skip.
      if (static_cast<qz_wchar>(*in) != static_cast<qz_wchar>(*p)) in = skip_blanks(loc, in);
      if (static_cast<qz_wchar>(*in) != static_cast<qz_wchar>(*p)) return fail(c, E_LITERAL);
      ++in;
      ++p;
      continue;
    }
    ++p;
  directive:
    int32_t width = -1, prec = 1;
    // A letter right after the '%' has no directive to read. (The readers
    // get copies of the position, so that it can stay in a register.)
    if (!((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z')) {
      const F *q = p;
      int32_t w = 0, pr = -1;
      qz_fmt_flags flags = 0;
      if (parse_spec(c, &q, &w, &pr, &flags) != 0) return nullptr;
      p = q;
      if (w != 0) width = w;
      if (pr >= 0) prec = pr;
    }
    qz_wchar k = *p;
    while ((k == 'E' && !has_eras) || (k == 'O' && !has_alt)) k = *++p;
    if (k == 0) return fail(c, QZ_EFMTCONV);
    const F *q = p + 1;
    if (k == 'E') in = conv_era(c, in, &q, width, prec, st);
    else if (k == 'O') in = conv_alt(c, in, &q, width, prec, st);
    else if (k == 'i') in = conv_i(c, in, &q, width, prec, st);
    else in = conv_plain(c, in, k, &q, width, prec, st);
    p = q;
    if (in == nullptr) return nullptr;
  }
  return in;
}

bool gregorian(const qz_locale *loc) {
  return loc->time.calendar == QZ_CAL_GREGORIAN || loc->time.calendar == QZ_CAL_NONE;
}

// qz_isleap, here where the compiler can see it.
bool leap_year(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t month_days(int32_t mon0, int32_t year) {
  static const int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return mon0 == 1 && leap_year(year) ? 29 : days[mon0];
}

// Era year to full year: 0 with *year, or -1 with 42.
int32_t era_to_year(qz_locale *loc, const qz_ptime_state *st, int32_t month_in, int32_t day_in,
                    int32_t *year) {
  const bool month_read = (st->flags & (QZ_PT_MON | QZ_PT_MONNAME)) != 0;
  const bool day_read = (st->flags & QZ_PT_MDAY) != 0;
  const qz_time_data &t = loc->time;
  if (st->era_index < 0 || st->era_index >= t.era_count || t.eras[st->era_index] == nullptr) {
    qz_set_error(loc, E_NOERA);
    return -1;
  }
  const int32_t eyear = (st->flags & QZ_PT_ERAYEAR) ? st->era_year : 1;
  const qz_era *first = t.eras[st->era_index];
  for (int32_t i = st->era_index; i >= 0; --i) {
    const qz_era *e = t.eras[i];
    if (e == nullptr) continue;
    if (i != st->era_index &&
        (e->name == nullptr || first->name == nullptr || std::strcmp(e->name, first->name) != 0))
      continue;
    // A month or day not read is the era's own start: an era year alone
    // names the year in which that era year begins.
    const int32_t month = month_read ? month_in : e->start_month;
    const int32_t day = day_read ? day_in : e->start_day;
    const int64_t d = e->direction;
    int64_t y = (int64_t{eyear} - e->offset) * d + e->start_year;
    if (month * d < e->start_month * d || (month == e->start_month && day * d < e->start_day * d))
      y += d;
    if (y >= INT32_MIN && y <= INT32_MAX &&
        qz_era_contains(e, day, month, static_cast<int32_t>(y)) == 0) {
      *year = static_cast<int32_t>(y);
      return 0;
    }
  }
  qz_set_error(loc, E_NOERA);
  return -1;
}

// An era year read without an era name: the locale's only era, else the
// first era whose range holds the year it gives (a format such as "%d/%m/%Ey"
// names no era). 0 with *year, or -1 with 42.
int32_t era_year_without_name(qz_locale *loc, const qz_ptime_state *st, int32_t month_in,
                              int32_t day_in, int32_t *year) {
  const qz_time_data &t = loc->time;
  const int32_t saved = loc->error;
  for (int32_t i = 0; i < t.era_count; ++i) {
    if (t.eras[i] == nullptr) continue;
    qz_ptime_state one = *st;
    one.era_index = i;
    if (era_to_year(loc, &one, month_in, day_in, year) == 0) {
      loc->error = saved;
      return 0;
    }
  }
  qz_set_error(loc, E_NOERA);
  return -1;
}

// A single-byte locale whose wide form of a byte is the byte (its mbstowcs
// slot).
bool bytes_are_chars(const qz_locale *loc) {
  return loc->single_byte && loc->mbstowcs == __qz_is_mbstowcs;
}

int32_t widen(qz_locale *loc, const char *s, qz_wchar *local, qz_wchar **out, qz_wchar **heap) {
  *heap = nullptr;
  if (bytes_are_chars(loc)) {
    // The slot's own work, a byte a character, without the call.
    const unsigned char *b = reinterpret_cast<const unsigned char *>(s);
    const int32_t n = static_cast<int32_t>(strnlen(s, kLocal));
    if (n < kLocal) {
      for (int32_t i = 0; i <= n; ++i) local[i] = b[i];
      *out = local;
      return 0;
    }
  }
  int32_t r = loc->mbstowcs(loc, local, s, kLocal);
  if (r < 0) return -1;
  if (r < kLocal) {
    *out = local;
    return 0;
  }
  for (int64_t cap = 256; cap <= (int64_t{1} << 28); cap *= 2) {
    qz_wchar *h = static_cast<qz_wchar *>(qz_alloc(static_cast<size_t>(cap) * sizeof(qz_wchar)));
    if (h == nullptr) {
      qz_set_error(loc, QZ_ENOMEM);
      return -1;
    }
    r = loc->mbstowcs(loc, h, s, static_cast<int32_t>(cap));
    if (r < 0) {
      qz_free(h);
      return -1;
    }
    if (r < cap) {
      *out = *heap = h;
      return 0;
    }
    qz_free(h);
  }
  qz_set_error(loc, QZ_ENOMEM);
  return -1;
}

// The fields read into the caller's record, in its calendar, checked: 0 or
// -1 (the error set; the record unchanged).
int32_t finish(qz_locale *loc, qz_ptime_state *st, qz_tm *tm, int32_t century_mode) {
  qz_caltm local;
  qz_tm_to_caltm(tm, &local);
  if (qz_pt_apply(loc, st, &local, century_mode) != 0) return -1;
  qz_caltm greg;
  qz_caltm *rec = &local;
  if (!gregorian(loc)) {
    std::memset(&greg, 0, sizeof greg);
    greg.tm_mday = 1;
    if (qz_cal_local_to_gregorian(loc, &local, &greg) != 0) return -1;
    rec = &greg;
  }
  if (qz_pt_check(loc, st->flags, rec) != 0) return -1;
  qz_caltm_to_tm(rec, tm);
  return 0;
}


// ---- compiled formats --------------------------------------------------
//
// A byte format made only of literal ASCII bytes, blanks (' ', '\t') and
// plain numeric conversions without flags or width, with "%p" and the
// sub-formats of %D %R %T %x %X %r expanded in place, is compiled once into
// a short list of steps, kept in a small per-thread cache. A run follows
// the walk step for step and gives way (the caller then takes the walk) at
// anything it does not decide itself: a number that does not begin with a
// digit, a value out of range, a literal that does not match, a locale that
// counts one of the format's literal bytes or '%' a blank. It never sets
// the error cell, so the walk's errors and partial results stay its own.
//
// An entry is used only when its format bytes equal the caller's and every
// locale sub-format it expanded still reads as it did when compiled (the
// texts are compared, not their addresses), so a reloaded or freed locale
// or a format rewritten in place can never get a stale program.

enum : uint8_t { OP_NONE, OP_NUM, OP_AMPM };      // what a step reads
enum : uint8_t { TAIL_NONE, TAIL_BLANK, TAIL_LIT };  // and what it reads after

// A step: a number or an AM/PM string, or neither, then a run of blanks or
// one literal byte, or neither. A number in [lo, hi] is stored, plus bias,
// into the field, with the flags set and cleared and the kind (when there
// is one) set, as the walk's conversion stores it.
struct prog_op {
  uint8_t kind, tail, lit;
  uint32_t lo, hi;
  int32_t bias;
  int32_t qz_ptime_state::*field;
  int32_t qz_ptime_state::*kind_field;  // null: none
  int32_t kind_value;
  uint32_t set, clear;
};

constexpr int32_t kProgFmt = 48;   // format bytes, with the terminator
constexpr int32_t kProgOps = 40;
constexpr int32_t kProgSubs = 4;   // locale sub-formats expanded
constexpr int32_t kProgSubLen = 32;
constexpr int32_t kProgDepth = 4;
constexpr int32_t kProgCache = 4;

struct prog_sub {
  int32_t slot;  // index into the locale's wide formats
  int32_t len;
  qz_wchar text[kProgSubLen];  // with its terminator
};

struct prog {
  const qz_locale *loc;  // null: the entry is free
  char fmt[kProgFmt];  // with its terminator
  bool compiled;  // false: the format is the walk's alone
  int32_t mon_count;  // the locale's, which bounds "%m"
  int32_t nops, nsubs, nlits;
  uint8_t lits[96];  // the literal bytes (printable ASCII), each once
  prog_op ops[kProgOps];
  prog_sub subs[kProgSubs];
};

struct prog_cache {
  prog entries[kProgCache];
  uint32_t next;
};

thread_local prog_cache t_progs;

// The step of a plain numeric conversion; false for any other.
bool prog_numeric(qz_locale *loc, uint32_t k, prog_op *op) {
  using S = qz_ptime_state;
  auto num = [&](uint32_t lo, uint32_t hi, int32_t bias, int32_t S::*field, uint32_t set,
                 int32_t S::*kind_field = nullptr, int32_t kind_value = 0, uint32_t clear = 0) {
    *op = prog_op{OP_NUM, TAIL_NONE, 0, lo, hi, bias, field, kind_field, kind_value, set, clear};
    return true;
  };
  switch (k) {
    case 'C': return num(0, 99, 0, &S::century, QZ_PT_CENTURY, &S::year_kind, 2);
    case 'd':
    case 'e': return num(1, 31, 0, &S::mday, QZ_PT_MDAY);
    case 'H': return num(0, 23, 0, &S::hour24, QZ_PT_HOUR24, &S::hour_kind, 1);
    case 'I': return num(1, 12, 0, &S::hour12, QZ_PT_HOUR12, &S::hour_kind, 2);
    case 'j': return num(1, 366, -1, &S::yday, QZ_PT_YDAY);
    case 'm':
      return num(1, static_cast<uint32_t>(loc->time.mon_count), -1, &S::mon, QZ_PT_MON, nullptr,
                 0, QZ_PT_MONNAME);
    case 'M': return num(0, 59, 0, &S::min, QZ_PT_MIN);
    case 'S': return num(0, 61, 0, &S::sec, QZ_PT_SEC);
    case 'y': return num(0, 99, 0, &S::yoc, QZ_PT_YOC, &S::year_kind, 2);
    case 'Y': return num(0, 9999, -1900, &S::year, QZ_PT_YEAR, &S::year_kind, 1);
    default: return false;
  }
}

bool prog_emit(prog *pg, const prog_op &op) {
  if (pg->nops >= kProgOps) return false;
  pg->ops[pg->nops++] = op;
  return true;
}

// A blank run or a literal: the tail of the step before when it has none.
bool prog_emit_tail(prog *pg, uint8_t tail, uint8_t lit) {
  if (tail == TAIL_LIT && std::memchr(pg->lits, lit, static_cast<size_t>(pg->nlits)) == nullptr)
    pg->lits[pg->nlits++] = lit;
  if (pg->nops > 0 && pg->ops[pg->nops - 1].tail == TAIL_NONE) {
    pg->ops[pg->nops - 1].tail = tail;
    pg->ops[pg->nops - 1].lit = lit;
    return true;
  }
  prog_op op{};
  op.kind = OP_NONE;
  op.tail = tail;
  op.lit = lit;
  return prog_emit(pg, op);
}

template <class F>
bool prog_compile(qz_locale *loc, prog *pg, const F *p, int32_t depth);

bool prog_compile_sub(qz_locale *loc, prog *pg, int32_t slot, int32_t depth) {
  const qz_wchar *w = loc->time.wfmt[slot];
  if (w == nullptr || pg->nsubs >= kProgSubs) return false;
  prog_sub &s = pg->subs[pg->nsubs];
  int32_t n = 0;
  while (w[n] != 0) {
    if (n + 1 >= kProgSubLen) return false;
    s.text[n] = w[n];
    ++n;
  }
  s.text[n] = 0;
  s.len = n;
  s.slot = slot;
  ++pg->nsubs;
  return prog_compile(loc, pg, w, depth + 1);
}

template <class F>
bool prog_compile(qz_locale *loc, prog *pg, const F *p, int32_t depth) {
  if (depth > kProgDepth) return false;
  while (*p != 0) {
    const uint32_t ch = static_cast<uint32_t>(*p);
    if (ch == ' ' || ch == '\t') {
      while (*p == ' ' || *p == '\t') ++p;
      if (!prog_emit_tail(pg, TAIL_BLANK, 0)) return false;
      continue;
    }
    if (ch != '%') {
      if (ch < 0x21 || ch > 0x7E || !prog_emit_tail(pg, TAIL_LIT, static_cast<uint8_t>(ch)))
        return false;
      ++p;
      continue;
    }
    const uint32_t k = static_cast<uint32_t>(p[1]);
    p += 2;
    bool ok;
    prog_op op{};
    switch (k) {
      case 'p':
        op.kind = OP_AMPM;
        ok = prog_emit(pg, op);
        break;
      case 'D': ok = prog_compile(loc, pg, kFmtD, depth + 1); break;
      case 'R': ok = prog_compile(loc, pg, kFmtR, depth + 1); break;
      case 'T': ok = prog_compile(loc, pg, kFmtT, depth + 1); break;
      case 'x': ok = prog_compile_sub(loc, pg, QZ_TFMT_D, depth); break;
      case 'X': ok = prog_compile_sub(loc, pg, QZ_TFMT_T, depth); break;
      case 'r': ok = prog_compile_sub(loc, pg, QZ_TFMT_T_AMPM, depth); break;
      default: ok = prog_numeric(loc, k, &op) && prog_emit(pg, op); break;
    }
    if (!ok) return false;
  }
  return true;
}

const prog *prog_add(qz_locale *loc, const char *fmt);

// The cached program of a byte format, compiled on first use; null for a
// format too long to keep.
const prog *prog_find(qz_locale *loc, const char *fmt) {
  prog_cache &pc = t_progs;
  for (prog &pg : pc.entries) {
    if (pg.loc != loc) continue;
    if (std::strcmp(pg.fmt, fmt) != 0) continue;
    if (!pg.compiled) return &pg;
    bool same = pg.mon_count == loc->time.mon_count;
    for (int32_t i = 0; i < pg.nsubs && same; ++i) {
      const prog_sub &s = pg.subs[i];
      const qz_wchar *w = loc->time.wfmt[s.slot];
      if (w == nullptr) {
        same = false;
        break;
      }
      for (int32_t k = 0; k <= s.len; ++k)
        if (w[k] != s.text[k]) {
          same = false;
          break;
        }
    }
    if (same) return &pg;
    pg.loc = nullptr;  // a locale format changed: compile it again
  }
  return prog_add(loc, fmt);
}

// A new cache entry for a byte format, over the oldest; null for a format
// too long to keep.
__attribute__((noinline)) const prog *prog_add(qz_locale *loc, const char *fmt) {
  prog_cache &pc = t_progs;
  const int32_t n = static_cast<int32_t>(strnlen(fmt, kProgFmt));
  if (n == kProgFmt) return nullptr;
  prog &pg = pc.entries[pc.next++ % kProgCache];
  pg.loc = loc;
  std::memcpy(pg.fmt, fmt, static_cast<size_t>(n) + 1);
  pg.mon_count = loc->time.mon_count;
  pg.nops = pg.nsubs = pg.nlits = 0;
  pg.compiled = prog_compile(loc, &pg, reinterpret_cast<const unsigned char *>(fmt), 0);
  return &pg;
}

// Runs a program on the input: the end of the text read into the state,
// or null when the walk must decide.
const unsigned char *prog_run(qz_locale *loc, const prog *pg, const unsigned char *in,
                              qz_ptime_state *st) {
  const uint16_t *ct = loc->class_table;
  if (ct == nullptr || (ct['%'] & kBlank) != 0) return nullptr;
  // A literal the locale counts a blank is read otherwise by the walk.
  for (int32_t i = 0; i < pg->nlits; ++i)
    if ((ct[pg->lits[i]] & kBlank) != 0) return nullptr;
  auto blank = [ct](unsigned c) {
    return c == ' ' || c == '\t' || (c != 0 && (ct[c] & kBlank) != 0);
  };
  const prog_op *op = pg->ops, *const last = pg->ops + pg->nops;
  for (; op != last; ++op) {
    if (op->kind == OP_NUM) {
      // Every digit that follows, as the walk reads a number without width.
      // Up to four digits without a loop (each byte read follows a digit,
      // so lies before the terminator); more saturate as the walk's do.
      const uint32_t d0 = in[0] - 0x30u;
      if (d0 > 9) return nullptr;
      uint64_t x;
      const uint32_t d1 = in[1] - 0x30u;
      if (d1 > 9) {
        x = d0, in += 1;
      } else {
        const uint32_t d2 = in[2] - 0x30u;
        if (d2 > 9) {
          x = d0 * 10 + d1, in += 2;
        } else {
          const uint32_t d3 = in[3] - 0x30u;
          if (d3 > 9) {
            x = d0 * 100 + d1 * 10 + d2, in += 3;
          } else {
            x = d0 * 1000 + d1 * 100 + d2 * 10 + d3, in += 4;
            for (; *in >= '0' && *in <= '9'; ++in)
              if (x <= UINT32_MAX) x = x * 10 + (*in - '0');
          }
        }
      }
      if (x < op->lo || x > op->hi) return nullptr;
      st->*op->field = static_cast<int32_t>(x) + op->bias;
      st->flags = (st->flags | op->set) & ~op->clear;
      if (op->kind_field != nullptr) st->*op->kind_field = op->kind_value;
    } else if (op->kind == OP_AMPM) {
      pctx c{loc, 0, 0, false};
      int32_t pm = 0;
      const unsigned char *start = in;
      if (!lookup(c, QZ_TRIE_AMPM, &in, &pm) || (pm != 0 && pm != 1)) return nullptr;
      // Empty AM/PM strings tell neither: the hour stays as read.
      if (in != start) st->pm = pm, st->flags |= QZ_PT_AMPM, st->hour_kind = 2;
    }
    if (op->tail == TAIL_BLANK) {
      while (blank(*in)) ++in;
    } else if (op->tail == TAIL_LIT) {
      if (*in != op->lit) {
        while (blank(*in)) ++in;
        if (*in != op->lit) return nullptr;
      }
      ++in;
    }
  }
  return in;
}

// The fields of a compiled format stored into the caller's record in a
// Gregorian locale, as qz_pt_apply and qz_pt_check store and check them,
// without the calendar record in between: 0, or -1 when the general
// finishing step must decide (a failure, a year before 1). Never sets the
// error cell; the record is written only on success.
int32_t prog_finish(qz_locale *loc, qz_ptime_state *st, qz_tm *tm, int32_t century_mode) {
  uint32_t f = st->flags;
  if (st->year_kind == 3 || (f & (QZ_PT_FRAC | QZ_PT_WDAY | QZ_PT_MONNAME | QZ_PT_ERA)) != 0)
    return -1;
  qz_tm r = *tm;
  if (f & QZ_PT_SEC) r.tm_sec = st->sec;
  if (f & QZ_PT_MIN) r.tm_min = st->min;
  if (f & QZ_PT_YDAY) r.tm_yday = st->yday;
  if (f & QZ_PT_MDAY) r.tm_mday = st->mday;
  if (st->hour_kind == 2 && (f & QZ_PT_HOUR12) && (f & QZ_PT_AMPM))
    r.tm_hour = st->hour12 % 12 + 12 * st->pm;
  else if (st->hour_kind == 2 && (f & QZ_PT_HOUR12))
    r.tm_hour = st->hour12;
  else if (f & QZ_PT_HOUR24)
    r.tm_hour = st->hour24;
  if (f & QZ_PT_MON) r.tm_mon = st->mon;
  const bool full = (f & QZ_PT_YEAR) && (st->year_kind == 1 || !(f & QZ_PT_YOC));
  if (st->year_kind == 1) {
    r.tm_year = st->year;
  } else if ((f & QZ_PT_CENTURY) && (f & QZ_PT_YOC)) {
    r.tm_year = st->century * 100 + st->yoc - 1900;
  } else if (full) {
    r.tm_year = st->year;
  } else if (f & QZ_PT_YOC) {
    const int32_t month1 = (f & QZ_PT_MON) ? st->mon + 1 : 1;
    const int32_t day1 = (f & QZ_PT_MDAY) ? st->mday : 1;
    const int32_t saved = loc->error;
    const int32_t cent = qz_getcentury(loc, month1, day1, st->yoc, century_mode);
    if (cent < 0) {
      loc->error = saved;
      return -1;
    }
    f |= QZ_PT_CENTURY;
    r.tm_year = cent * 100 + st->yoc - 1900;
  } else if (f & QZ_PT_CENTURY) {
    r.tm_year = st->century * 100 - 1900;
  }
  const bool year_read = (f & QZ_PT_YEAR) || ((f & QZ_PT_CENTURY) && (f & QZ_PT_YOC));
  if ((f & QZ_PT_MDAY) && (f & QZ_PT_MON) && year_read) {
    const int32_t year = r.tm_year + 1900;
    if (year < 1 || year > 9999 || r.tm_mon < 0 || r.tm_mon > 11 || r.tm_mday < 1) return -1;
    // Without branches: a year divisible by 400 is one divisible by 100 and 16.
    const uint32_t uy = static_cast<uint32_t>(year);
    const int32_t leap = ((uy & 3) == 0) & ((uy % 100 != 0) | ((uy & 15) == 0));
    static const int32_t days_in[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (r.tm_mday > days_in[r.tm_mon] + (r.tm_mon == 1 ? leap : 0)) return -1;
    static const int32_t before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int32_t yday = before[r.tm_mon] + r.tm_mday - 1 + (r.tm_mon > 1 ? leap : 0);
    // Days since Monday 1 January of the year 1, with the Gregorian leap
    // days before this year; 1 January 1 was a Monday.
    const uint32_t y = static_cast<uint32_t>(year - 1);
    const uint32_t days = y * 365 + y / 4 - y / 100 + y / 400 + static_cast<uint32_t>(yday);
    r.tm_wday = static_cast<int32_t>((days + 1) % 7);
    if (!(f & QZ_PT_YDAY)) r.tm_yday = yday;
  }
  *tm = r;
  return 0;
}

// The walks: the byte road, then the wide one. Kept out of qz_mbsptime,
// whose compiled formats then run without their frame.
__attribute__((noinline)) const char *mbsptime_walks(qz_locale *loc, const char *in,
                                                     const char *fmt, qz_tm *tm,
                                                     int32_t century_mode) {
  if (bytes_are_chars(loc)) {
    // The byte road: the walk reads the input and the format in place, and
    // gives way to the wide one only where a reader of wide text meets a
    // rest of kLocal characters or more; the cell is then as it was.
    const int32_t saved = loc->error;
    pctx c{loc, century_mode, 0, false};
    qz_ptime_state st;
    std::memset(&st, 0, sizeof st);
    const unsigned char *b = reinterpret_cast<const unsigned char *>(in);
    const unsigned char *end = walk(c, b, reinterpret_cast<const unsigned char *>(fmt), &st);
    if (!c.gave_way) {
      if (end == nullptr || finish(loc, &st, tm, century_mode) != 0) return nullptr;
      return in + (end - b);
    }
    loc->error = saved;
  }
  qz_wchar lf[kLocal], li[kLocal];
  qz_wchar *wf = nullptr, *wi = nullptr, *hf = nullptr, *hi = nullptr;
  if (widen(loc, fmt, lf, &wf, &hf) != 0) return nullptr;
  if (widen(loc, in, li, &wi, &hi) != 0) {
    qz_free(hf);
    return nullptr;
  }
  const qz_wchar *end = qz_wcsptime(loc, wi, wf, tm, century_mode);
  const int64_t n = end != nullptr ? end - wi : -1;
  qz_free(hf);
  qz_free(hi);
  if (n < 0) return nullptr;
  if (n == 0) return in;
  if (loc->single_byte) return in + n;
  return qz_num_mb_advance(loc, in, static_cast<int32_t>(n));
}

}  // namespace

extern "C" {

const qz_wchar *qz_wcsptime_engine(qz_locale *loc, const qz_wchar *in, const qz_wchar *fmt,
                                   qz_ptime_state *st, int32_t century_mode) {
  if (fmt == nullptr) {
    qz_set_error(loc, QZ_EFMTEND);
    return nullptr;
  }
  if (in == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return nullptr;
  }
  pctx c{loc, century_mode, 0, false};
  return walk(c, in, fmt, st);
}

int32_t qz_pt_apply(qz_locale *loc, qz_ptime_state *st, qz_caltm *tm, int32_t century_mode) {
  uint32_t &f = st->flags;
  if (f & QZ_PT_FRAC) tm->tm_frac = st->frac;
  if (f & QZ_PT_SEC) tm->tm_sec = st->sec;
  if (f & QZ_PT_MIN) tm->tm_min = st->min;
  if (f & QZ_PT_YDAY) tm->tm_yday = st->yday;
  if (f & QZ_PT_MDAY) tm->tm_mday = st->mday;
  if (f & QZ_PT_WDAY) tm->tm_wday = st->wday;
  if (st->hour_kind == 2 && (f & QZ_PT_HOUR12) && (f & QZ_PT_AMPM))
    tm->tm_hour = st->hour12 % 12 + 12 * st->pm;
  else if (st->hour_kind == 2 && (f & QZ_PT_HOUR12))
    tm->tm_hour = st->hour12;
  else if (f & QZ_PT_HOUR24)
    tm->tm_hour = st->hour24;
  if (gregorian(loc)) {
    if ((f & QZ_PT_MON) && (f & QZ_PT_MONNAME)) {
      tm->tm_mon = st->mon;
      tm->tm_monname = st->monname;
    } else if (f & QZ_PT_MONNAME) {
      tm->tm_mon = tm->tm_monname = st->monname;
      f |= QZ_PT_MON;
    } else if (f & QZ_PT_MON) {
      tm->tm_mon = tm->tm_monname = st->mon;
      f |= QZ_PT_MONNAME;
    }
  } else {
    tm->tm_mon = (f & QZ_PT_MON) ? st->mon : -1;
    tm->tm_monname = (f & QZ_PT_MONNAME) ? st->monname : -1;
  }
  const bool mon_read = (f & (QZ_PT_MON | QZ_PT_MONNAME)) != 0;
  const int32_t month1 = !mon_read ? 1 : (f & QZ_PT_MON) ? st->mon + 1 : st->monname + 1;
  const int32_t day1 = (f & QZ_PT_MDAY) ? st->mday : 1;
  auto from_yoc = [&]() -> int32_t {
    const int32_t cent = qz_getcentury(loc, month1, day1, st->yoc, century_mode);
    if (cent < 0) return -1;
    st->century = cent;
    f |= QZ_PT_CENTURY;
    tm->tm_year = cent * 100 + st->yoc - 1900;
    return 0;
  };
  auto no_kind = [&]() -> int32_t {
    if (f & QZ_PT_YEAR) tm->tm_year = st->year;
    else if ((f & QZ_PT_CENTURY) && (f & QZ_PT_YOC)) tm->tm_year = st->century * 100 + st->yoc - 1900;
    else if (f & QZ_PT_YOC) return from_yoc();
    else if (f & QZ_PT_CENTURY) tm->tm_year = st->century * 100 - 1900;
    return 0;
  };
  switch (st->year_kind) {
    case 1: tm->tm_year = st->year; break;
    case 2:
      if ((f & QZ_PT_CENTURY) && (f & QZ_PT_YOC)) tm->tm_year = st->century * 100 + st->yoc - 1900;
      else if (f & QZ_PT_YOC) {
        if (from_yoc() != 0) return -1;
      } else if (no_kind() != 0) {
        return -1;
      }
      break;
    case 3:
      if (f & QZ_PT_ERA) {
        int32_t y = 0;
        if (era_to_year(loc, st, month1, day1, &y) != 0) return -1;
        tm->tm_year = y - 1900;
        f |= QZ_PT_YEAR;
      } else if (f & QZ_PT_ERAYEAR) {
        int32_t y = 0;
        if (era_year_without_name(loc, st, month1, day1, &y) != 0) return -1;
        tm->tm_year = y - 1900;
        f |= QZ_PT_YEAR;
      } else if (no_kind() != 0) {
        return -1;
      }
      break;
    default:
      if (no_kind() != 0) return -1;
      break;
  }
  return 0;
}

int32_t qz_pt_check(qz_locale *loc, uint32_t flags, qz_caltm *tm) {
  const bool year_read = (flags & QZ_PT_YEAR) || ((flags & QZ_PT_CENTURY) && (flags & QZ_PT_YOC));
  if (!((flags & QZ_PT_MDAY) && (flags & (QZ_PT_MON | QZ_PT_MONNAME)) && year_read)) return 0;
  if (tm->tm_year < -1900 || tm->tm_year > 8099) {
    qz_set_error(loc, QZ_EYEAR);
    return -1;
  }
  if (tm->tm_mon < 0 || tm->tm_mon > 11) {
    qz_set_error(loc, QZ_EMON);
    return -1;
  }
  const int32_t year = tm->tm_year + 1900;
  if (tm->tm_mday < 1 || tm->tm_mday > month_days(tm->tm_mon, year)) {
    qz_set_error(loc, E_NODAY);
    return -1;
  }
  static const int32_t before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const bool leap = leap_year(year);
  int32_t dn = 0;
  if (year >= 1) {
    // The day number of qz_date_to_daynum, whose checks the date has passed.
    const uint32_t y = static_cast<uint32_t>(year - 1);
    dn = static_cast<int32_t>(((y % 100) * 1461) / 4 + ((y / 100) * 146097) / 4) +
         tm->tm_mday - 693595 + before[tm->tm_mon] + (tm->tm_mon > 1 && leap);
  } else {
    qz_date d{static_cast<int16_t>(tm->tm_mon + 1), static_cast<int16_t>(tm->tm_mday),
              static_cast<int16_t>(year)};
    if (qz_date_to_daynum(loc, &d, &dn) != 0) return -1;
  }
  // Day numbers of the years 1..9999 lie above -700000, a multiple of 7.
  const int32_t wday = static_cast<int32_t>(static_cast<uint32_t>(dn + 700000) % 7);
  if (gregorian(loc)) {
    if ((flags & QZ_PT_WDAY) && tm->tm_wday != wday) {
      qz_set_error(loc, E_NOWDAY);
      return -1;
    }
    tm->tm_wday = wday;
    if (!(flags & QZ_PT_YDAY))
      tm->tm_yday = before[tm->tm_mon] + tm->tm_mday - 1 + (tm->tm_mon > 1 && leap);
  }
  return 0;
}

const qz_wchar *qz_wcsptime(qz_locale *loc, const qz_wchar *in, const qz_wchar *fmt, qz_tm *tm,
                            int32_t century_mode) {
  if (tm == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return nullptr;
  }
  qz_ptime_state st;
  std::memset(&st, 0, sizeof st);
  const qz_wchar *end = qz_wcsptime_engine(loc, in, fmt, &st, century_mode);
  if (end == nullptr) return nullptr;
  return finish(loc, &st, tm, century_mode) == 0 ? end : nullptr;
}

int32_t qz_pt_compiled(qz_locale *loc, const char *fmt) {
  if (fmt == nullptr || !bytes_are_chars(loc)) return 0;
  const prog *pg = prog_find(loc, fmt);
  return pg != nullptr && pg->compiled ? 1 : 0;
}

const char *qz_mbsptime(qz_locale *loc, const char *in, const char *fmt, qz_tm *tm,
                        int32_t century_mode) {
  if (in == nullptr || tm == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return nullptr;
  }
  if (fmt == nullptr) {
    qz_set_error(loc, QZ_EFMTEND);
    return nullptr;
  }
  if (bytes_are_chars(loc)) {
    // A compiled format first; whatever it leaves undecided, and every
    // failure, is the walk's.
    if (const prog *pg = prog_find(loc, fmt); pg != nullptr && pg->compiled) {
      const int32_t saved = loc->error;
      qz_ptime_state st;
      std::memset(&st, 0, sizeof st);
      const unsigned char *b = reinterpret_cast<const unsigned char *>(in);
      const unsigned char *end = prog_run(loc, pg, b, &st);
      if (end != nullptr &&
          (gregorian(loc) ? prog_finish(loc, &st, tm, century_mode)
                          : finish(loc, &st, tm, century_mode)) == 0)
        return in + (end - b);
      loc->error = saved;
    }
  }
  return mbsptime_walks(loc, in, fmt, tm, century_mode);
}

}  // extern "C"
