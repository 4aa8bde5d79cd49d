#include "locale/qz_timefmt.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "locale/qz_lcnumeric.h"
#include "locale/qz_mbchar.h"
#include "locale/qz_numconv.h"
#include "locale/qz_numfmt.h"
#include "locale/qz_timeinfo.h"

namespace {

constexpr int32_t kLocal = 128;

// Widest names of the counting mode, per item 1..8 (index 0 unused).
struct widest {
  int32_t chars[9];
  int32_t bytes[9];
};

// The engine's state. Out is qz_wchar for the wide engine, or char for the
// byte road of single-byte locales whose wide form of a byte is the byte:
// there every character is written as its byte into a buffer of cap
// characters, and the road gives way (gave_way, no error set) to the wide
// engine on a character above 0xFF or a result longer than the buffer, so
// that both roads always end alike. F is the format's character: qz_wchar,
// or unsigned char for the caller's format on the byte road (sub-formats of
// the locale are wide).
template <class Out>
struct ctx {
  qz_locale *loc;
  Out *begin;      // the output (null in counting mode)
  Out *out;        // next place to write
  int64_t size;    // characters the output may hold, terminator included
  int64_t cap;     // characters the buffer holds (size for the wide engine)
  int32_t *chars;  // counting mode when either is set
  int32_t *bytes;
  const widest *wide;
  int32_t mon_count;
  bool full_width;  // the locale has characters two columns wide
  bool gave_way;
};

// One conversion's state.
struct spec {
  int32_t width;  // 0 none
  int32_t prec;   // -1 none
  bool left;
  qz_wchar pad;
};

template <class Out>
bool counting(const ctx<Out> &c) {
  if constexpr (sizeof(Out) == 1) return false;  // the byte road never counts
  return c.chars != nullptr || c.bytes != nullptr;
}

// Counts stop at the largest 32-bit value.
void add_to(int32_t *counter, int32_t n) {
  const int64_t sum = int64_t{*counter} + n;
  *counter = sum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sum);
}

template <class Out>
void add_count(ctx<Out> &c, int32_t n_chars, int32_t n_bytes) {
  if (c.chars != nullptr) add_to(c.chars, n_chars);
  if (c.bytes != nullptr) add_to(c.bytes, n_bytes);
}

template <class Out>
int32_t fail(ctx<Out> &c, int32_t err) {
  qz_set_error(c.loc, err);
  return -1;
}

template <class Out>
int64_t written(const ctx<Out> &c) { return c.out - c.begin; }

// Room for n more characters: E2BIG past the caller's size; past the byte
// road's buffer (within the size) the road gives way.
template <class Out>
int32_t room(ctx<Out> &c, int64_t n) {
  const int64_t need = written(c) + n;
  if (need > c.cap) {
    if (need > c.size) return fail(c, QZ_E2BIG);
    c.gave_way = true;
    return -1;
  }
  return 0;
}

// Stores one character the room was checked for: false when it has no
// single byte (the byte road then gives way).
inline bool store(qz_wchar *&o, qz_wchar w) {
  *o++ = w;
  return true;
}
inline bool store(char *&o, qz_wchar w) {
  if (w > 0xFF) return false;
  *o++ = static_cast<char>(w);
  return true;
}

// Writes n copies of an ASCII character (pads, zeros).
template <class Out>
Out *fill(Out *o, qz_wchar w, int64_t n) {
  for (int64_t i = 0; i < n; ++i) *o++ = static_cast<Out>(w);
  return o;
}

// Writes a string of the locale the room was checked for.
template <class Out, class Src>
int32_t put_str(ctx<Out> &c, const Src *w, int32_t n) {
  Out *o = c.out;
  for (int32_t i = 0; i < n; ++i)
    if (!store(o, static_cast<qz_wchar>(w[i]))) {
      c.gave_way = true;
      return -1;
    }
  c.out = o;
  return 0;
}

template <class Out>
int32_t qz_ft_putc(ctx<Out> &c, qz_wchar w) {
  if (room(c, 1) != 0) return -1;
  return put_str(c, &w, 1);
}

// Decimal digits of v; the small values of the time fields by comparison.
int32_t ndigits(uint32_t v) {
  if (v < 10) return 1;
  if (v < 100) return 2;
  if (v < 1000) return 3;
  if (v < 10000) return 4;
  int32_t n = 5;
  for (v /= 10000; v >= 10; v /= 10) ++n;
  return n;
}

uint32_t mag(int32_t v) { return v < 0 ? 0U - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

// A decimal number: at least prec digits, padded to the width.
template <class Out>
int32_t qz_ft_putnum(ctx<Out> &c, int32_t value, const spec &s, int32_t prec) {
  const uint32_t v = mag(value);
  const int32_t nd = ndigits(v);
  const int32_t digits = std::max(nd, prec);
  const int32_t pad = s.width > digits ? s.width - digits : 0;
  if (room(c, int64_t{digits} + pad) != 0) return -1;
  // Through a local pointer: a store through the output may alias the state.
  Out *o = c.out;
  if (!s.left) o = fill(o, s.pad, pad);
  o = fill(o, '0', digits - nd);
  if (nd <= 2) {
    // Most fields are one or two digits: no loop.
    if (nd == 2) *o++ = static_cast<Out>('0' + v / 10);
    *o++ = static_cast<Out>('0' + v % 10);
  } else {
    uint32_t x = v;
    for (int32_t i = nd - 1; i >= 0; --i) {
      o[i] = static_cast<Out>('0' + x % 10);
      x /= 10;
    }
    o += nd;
  }
  if (s.left) o = fill(o, s.pad, pad);
  c.out = o;
  return 0;
}

// The common numbers without flags, width or precision: two digits (0..99)
// and four (1000..9999), written by pairs; anything else, and a number that
// does not fit, goes through qz_ft_putnum.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

bool plain_spec(const spec &s) { return s.width == 0 && s.prec < 0; }

template <class Out>
int32_t put2(ctx<Out> &c, int32_t v, const spec &s) {
  if (!plain_spec(s) || v < 0 || v > 99 || written(c) + 2 > c.cap)
    return qz_ft_putnum(c, v, s, s.prec < 0 ? 2 : s.prec);
  Out *o = c.out;
  o[0] = static_cast<Out>(kPairs[2 * v]);
  o[1] = static_cast<Out>(kPairs[2 * v + 1]);
  c.out = o + 2;
  return 0;
}

template <class Out>
int32_t put4(ctx<Out> &c, int32_t v, const spec &s) {
  if (!plain_spec(s) || v < 1000 || v > 9999 || written(c) + 4 > c.cap)
    return qz_ft_putnum(c, v, s, s.prec < 0 ? 4 : s.prec);
  Out *o = c.out;
  const int32_t hi = v / 100, lo = v % 100;
  o[0] = static_cast<Out>(kPairs[2 * hi]);
  o[1] = static_cast<Out>(kPairs[2 * hi + 1]);
  o[2] = static_cast<Out>(kPairs[2 * lo]);
  o[3] = static_cast<Out>(kPairs[2 * lo + 1]);
  c.out = o + 4;
  return 0;
}

template <class Out>
int32_t name_width(const ctx<Out> &c, const qz_wchar *w, int32_t n) {
  if (!c.full_width) return n;
  int32_t cols = 0;
  for (int32_t i = 0; i < n; ++i) cols += qz_fmt_wcwidth(c.loc, w[i]);
  return cols;
}

template <class Out>
int32_t char_width(const ctx<Out> &c, qz_wchar w) {
  return c.full_width ? qz_fmt_wcwidth(c.loc, w) : 1;
}

bool has_full_width(const qz_locale *loc) {
  if (loc->user_classes == nullptr) return false;
  for (int32_t i = 0; i < loc->user_class_count; ++i)
    if (loc->user_classes[i].name != nullptr && loc->user_classes[i].name[0] == 'f' &&
        std::strcmp(loc->user_classes[i].name, "full_width") == 0)
      return true;
  return false;
}

// A name (null writes only the padding), cut to the precision in columns.
template <class Out>
int32_t qz_ft_putname(ctx<Out> &c, const qz_wchar *name, const spec &s) {
  if constexpr (sizeof(Out) == 1) {
    // The byte road's buffer is its own: a plain name is measured while it
    // is copied, and taken up only when it all fits (else the general steps
    // below decide).
    if (name != nullptr && s.width == 0 && s.prec <= 0 && !c.full_width) {
      Out *o = c.out;
      const int64_t left = c.cap - written(c);
      int64_t i = 0;
      for (; name[i] != 0 && i < left; ++i) {
        if (name[i] > 0xFF) {
          c.gave_way = true;
          return -1;
        }
        o[i] = static_cast<Out>(name[i]);
      }
      if (name[i] == 0) {
        c.out = o + i;
        return 0;
      }
    }
  }
  int32_t n = 0;
  if (name != nullptr)
    while (name[n] != 0) ++n;
  int32_t w = name_width(c, name, n);
  if (s.prec > 0)
    while (n > 0 && w > s.prec) {
      --n;
      w -= char_width(c, name[n]);
    }
  const int32_t pad = s.width > w ? s.width - w : 0;
  if (room(c, int64_t{n} + pad) != 0) return -1;
  if (!s.left) c.out = fill(c.out, s.pad, pad);
  if (put_str(c, name, n) != 0) return -1;
  if (s.left) c.out = fill(c.out, s.pad, pad);
  return 0;
}

// A multibyte name (era names), widened first.
template <class Out>
int32_t qz_ft_putname_mb(ctx<Out> &c, const char *name, const spec &s) {
  if (name == nullptr) return qz_ft_putname(c, nullptr, s);
  qz_num_wide w;
  if (qz_num_widen_all(c.loc, name, &w) != 0) return -1;
  const int32_t r = qz_ft_putname(c, w.ws, s);
  qz_num_wide_free(&w);
  return r;
}

// A fraction of v microseconds: p digits (6 when none given), cut, not
// rounded; zeros after the sixth.
template <class Out>
int32_t qz_ft_putfrac(ctx<Out> &c, int32_t v, const spec &s, int32_t prec, bool point) {
  const int32_t p = prec < 0 ? 6 : prec;
  const int64_t body = int64_t{p} + (point ? 1 : 0);
  const int64_t len = std::max<int64_t>(s.width, body);
  if (room(c, len) != 0) return -1;
  const int32_t pad = static_cast<int32_t>(len - body);
  Out *o = c.out;
  if (!s.left) o = fill(o, s.pad, pad);
  if (point) *o++ = '.';
  char six[7];
  for (int32_t i = 5, x = v; i >= 0; --i, x /= 10) six[i] = static_cast<char>('0' + x % 10);
  for (int32_t i = 0; i < p; ++i) *o++ = static_cast<Out>(i < 6 ? six[i] : '0');
  if (s.left) o = fill(o, s.pad, pad);
  c.out = o;
  return 0;
}

// Alternative digits: base N numerals of the digit strings.
template <class Out>
int32_t qz_ft_putalt(ctx<Out> &c, int32_t value, const spec &s, int32_t prec, bool zero_flag) {
  const qz_time_data &t = c.loc->time;
  const int32_t base = t.alt_digit_count;
  uint32_t v = mag(value);
  int32_t dig[40];
  int32_t nd = 0;
  do {
    dig[nd++] = static_cast<int32_t>(v % static_cast<uint32_t>(base));
    v /= static_cast<uint32_t>(base);
  } while (v > 0 && nd < 40);
  const qz_wchar *zero = t.walt_digits[0] != nullptr ? t.walt_digits[0] : nullptr;
  auto len_of = [&](int32_t k) {
    return t.walt_digits[k] != nullptr ? qz_wcslen(t.walt_digits[k]) : 0;
  };
  auto cols_of = [&](int32_t k) {
    return name_width(c, t.walt_digits[k], len_of(k));
  };
  const int32_t lead = prec > nd ? prec - nd : 0;
  int64_t chars = int64_t{lead} * len_of(0), cols = int64_t{lead} * cols_of(0);
  for (int32_t i = 0; i < nd; ++i) {
    chars += len_of(dig[i]);
    cols += cols_of(dig[i]);
  }
  int64_t units = 0, spaces = 0;
  if (s.width > cols) {
    const int64_t gap = s.width - cols;
    const int32_t zc = cols_of(0);
    if (zero_flag && zc > 0) {
      units = gap / zc;
      spaces = gap % zc;
    } else {
      spaces = gap;
    }
  }
  if (room(c, chars + units * len_of(0) + spaces) != 0) return -1;
  auto put_digit = [&](const qz_wchar *w) {
    return w != nullptr ? put_str(c, w, qz_wcslen(w)) : 0;
  };
  // The zero units stand next to the number, the odd spaces outside them.
  auto put_units = [&]() {
    for (int64_t i = 0; i < units; ++i)
      if (put_digit(zero) != 0) return -1;
    return 0;
  };
  if (!s.left) {
    c.out = fill(c.out, ' ', spaces);
    if (put_units() != 0) return -1;
  }
  for (int32_t i = 0; i < lead; ++i)
    if (put_digit(zero) != 0) return -1;
  for (int32_t i = nd - 1; i >= 0; --i)
    if (put_digit(t.walt_digits[dig[i]]) != 0) return -1;
  if (s.left) {
    if (put_units() != 0) return -1;
    c.out = fill(c.out, ' ', spaces);
  }
  return 0;
}

// Digits of v in base b.
int32_t digits_in(uint32_t v, int32_t b) {
  int32_t n = 1;
  while (v >= static_cast<uint32_t>(b)) {
    v /= static_cast<uint32_t>(b);
    ++n;
  }
  return n;
}

template <class Out, class F>
int32_t engine(ctx<Out> &c, const F *fmt, qz_caltm *tm);

// A sub-format by recursion on the same record with the remaining room.
template <class Out>
int32_t qz_ft_putsub(ctx<Out> &c, const qz_wchar *fmt, qz_caltm *tm) {
  if (fmt == nullptr || *fmt == 0) return 0;
  return engine(c, fmt, tm) < 0 ? -1 : 0;
}

// Field checks; each returns 0 or fails with its error.
template <class Out>
int32_t chk(ctx<Out> &c, bool ok, int32_t err) { return ok ? 0 : fail(c, err); }
bool year_ok(const qz_caltm *tm) { return tm->tm_year >= -1900 && tm->tm_year <= 8099; }
template <class Out>
bool mon_ok(const ctx<Out> &c, const qz_caltm *tm) {
  return tm->tm_mon >= 0 && tm->tm_mon < c.mon_count;
}
bool mday_ok(const qz_caltm *tm) { return tm->tm_mday >= 1 && tm->tm_mday <= 99; }
bool hour_ok(const qz_caltm *tm) { return tm->tm_hour >= 0 && tm->tm_hour <= 23; }
bool wday_ok(const qz_caltm *tm) { return tm->tm_wday >= 0 && tm->tm_wday <= 6; }

int32_t hour12(int32_t h) { return h == 0 || h == 12 ? 12 : h % 12; }

// The era of the record after the checks of %EC, %Eg and %Ey.
template <class Out>
int32_t find_era(ctx<Out> &c, const qz_caltm *tm) {
  if (chk(c, year_ok(tm), QZ_EYEAR) || chk(c, mon_ok(c, tm), QZ_EMON) ||
      chk(c, mday_ok(tm), QZ_EMDAY))
    return -1;
  const int32_t e = qz_era_find(c.loc->time.eras, c.loc->time.era_count, tm);
  if (e < 0) return fail(c, QZ_ENOERA);
  return e;
}

// Reads the optional precision digit of %F and %iF.
template <class Out, class F>
int32_t frac_digit(ctx<Out> &c, const F **p, spec *s, int32_t *prec) {
  const qz_wchar d = **p;
  if (d >= '0' && d <= '9') {
    if (d > '5') return fail(c, QZ_EFMTCONV);
    *prec = static_cast<int32_t>(d - '0');
    if (s->width < *prec) s->width = *prec;
    ++*p;
  }
  return 0;
}

int32_t max3(int64_t a, int64_t b, int64_t c) {
  return static_cast<int32_t>(std::min<int64_t>(std::max({a, b, c}), INT32_MAX));
}

// Counting mode of one number with largest value m.
template <class Out>
void count_num(ctx<Out> &c, uint32_t m, const spec &s, int32_t prec) {
  const int32_t n = max3(ndigits(m), s.width, prec);
  add_count(c, n, n);
}

template <class Out>
void count_name(ctx<Out> &c, int32_t item, const spec &s) {
  add_count(c, std::max(s.width, c.wide->chars[item]), std::max(s.width, c.wide->bytes[item]));
}

// Counting mode of a sub-format: its counts are added by the recursion.
template <class Out>
int32_t count_sub(ctx<Out> &c, const qz_wchar *fmt, qz_caltm *tm) {
  if (fmt == nullptr || *fmt == 0) return 0;
  ctx sub = c;
  return engine(sub, fmt, tm);
}

template <class Out, class F>
int32_t qz_ft_era(ctx<Out> &c, const F **p, const spec &s, qz_caltm *tm) {
  const qz_time_data &t = c.loc->time;
  const qz_wchar k = **p;
  ++*p;
  if (counting(c)) {
    switch (k) {
      case 'C': count_name(c, QZ_TI_ERA, s); return 0;
      case 'g': count_name(c, QZ_TI_ERA2, s); return 0;
      case 'y': {
        const int32_t n = max3(s.width, s.prec < 0 ? 2 : s.prec, 10);
        add_count(c, n, n);
        return 0;
      }
      case 'Y': {
        int32_t best_c = 0, best_b = 0;
        for (int32_t i = 0; i < t.era_count; ++i) {
          if (t.eras[i] == nullptr) continue;
          int32_t cc = 0, bb = 0;
          ctx sub = c;
          sub.chars = c.chars != nullptr ? &cc : nullptr;
          sub.bytes = c.bytes != nullptr ? &bb : nullptr;
          if (count_sub(sub, t.eras[i]->wformat, tm) < 0) return -1;
          best_c = std::max(best_c, cc);
          best_b = std::max(best_b, bb);
        }
        add_count(c, best_c, best_b);
        return 0;
      }
      case 'c': return count_sub(c, t.wfmt[QZ_TFMT_ERA_D_T], tm);
      case 'x': return count_sub(c, t.wfmt[QZ_TFMT_ERA_D], tm);
      case 'X': return count_sub(c, t.wfmt[QZ_TFMT_ERA_T], tm);
      default: return fail(c, QZ_EFMTCONV);
    }
  }
  switch (k) {
    case 'C':
    case 'g': {
      const int32_t e = find_era(c, tm);
      if (e < 0) return -1;
      return qz_ft_putname_mb(c, k == 'C' ? t.eras[e]->name : t.eras[e]->name2, s);
    }
    case 'y': {
      const int32_t e = find_era(c, tm);
      if (e < 0) return -1;
      return qz_ft_putnum(c, qz_era_year(t.eras, e, tm), s, s.prec < 0 ? 2 : s.prec);
    }
    case 'Y': {
      const int32_t e = qz_era_find(t.eras, t.era_count, tm);
      if (e < 0) return fail(c, QZ_ENOERA);
      return qz_ft_putsub(c, t.eras[e]->wformat, tm);
    }
    case 'c': return qz_ft_putsub(c, t.wfmt[QZ_TFMT_ERA_D_T], tm);
    case 'x': return qz_ft_putsub(c, t.wfmt[QZ_TFMT_ERA_D], tm);
    case 'X': return qz_ft_putsub(c, t.wfmt[QZ_TFMT_ERA_T], tm);
    default: return fail(c, QZ_EFMTCONV);
  }
}

bool in_set(qz_wchar k, const char *set) {
  return k != 0 && k < 128 && std::strchr(set, static_cast<int>(k)) != nullptr;
}

template <class Out>
int32_t widest_alt(const ctx<Out> &c) {
  return c.bytes != nullptr ? c.wide->bytes[QZ_TI_ALTDIGITS] : c.wide->chars[QZ_TI_ALTDIGITS];
}

template <class Out, class F>
int32_t qz_ft_altdigits(ctx<Out> &c, const F **p, const spec &s, bool zero, qz_caltm *tm) {
  const qz_wchar k = **p;
  ++*p;
  const int32_t prec_default = in_set(k, "HIMSdjmuwy") ? (k == 'j' ? 3 : 2) : 0;
  const int32_t prec = s.prec < 0 ? prec_default : s.prec;
  if (counting(c)) {
    if (!in_set(k, "CDHIMRSTdejmuwy")) return fail(c, QZ_EFMTCONV);
    const int64_t w = widest_alt(c);
    int32_t n;
    if (k == 'D') n = max3(3 * int64_t{s.width} + 2, 30 * int64_t{prec} + 2, 30 * w + 2);
    else if (k == 'T') n = max3(s.width, 30 * int64_t{prec} + 2, 30 * w + 2);
    else n = max3(s.width, int64_t{prec} * w, 10 * w);
    add_count(c, n, n);
    return 0;
  }
  const qz_time_data &t = c.loc->time;
  auto alt = [&](int32_t v) { return qz_ft_putalt(c, v, s, prec, zero); };
  switch (k) {
    case 'C':
      if (chk(c, year_ok(tm), QZ_EYEAR)) return -1;
      return alt((tm->tm_year + 1900) / 100);
    case 'D':
      if (chk(c, mon_ok(c, tm), QZ_EMON) || chk(c, mday_ok(tm), QZ_EMDAY) ||
          chk(c, year_ok(tm), QZ_EYEAR))
        return -1;
      if (alt(tm->tm_mon + 1) || qz_ft_putc(c, '/') || alt(tm->tm_mday) || qz_ft_putc(c, '/') ||
          alt((tm->tm_year + 1900) % 100))
        return -1;
      return 0;
    case 'H':
      if (chk(c, hour_ok(tm), QZ_EHOUR)) return -1;
      return alt(tm->tm_hour);
    case 'I':
      if (chk(c, hour_ok(tm), QZ_EHOUR)) return -1;
      return alt(hour12(tm->tm_hour));
    case 'M':
      if (chk(c, tm->tm_min >= 0 && tm->tm_min <= 59, QZ_EMIN)) return -1;
      return alt(tm->tm_min);
    case 'R':
      if (chk(c, tm->tm_min >= 0 && tm->tm_min <= 59, QZ_EMIN) ||
          chk(c, hour_ok(tm), QZ_EHOUR))
        return -1;
      if (alt(tm->tm_hour) || qz_ft_putc(c, ':') || alt(tm->tm_min)) return -1;
      return 0;
    case 'S':
      if (chk(c, tm->tm_sec >= 0 && tm->tm_sec <= 61, QZ_ESEC)) return -1;
      return alt(tm->tm_sec);
    case 'T':
      if (chk(c, hour_ok(tm), QZ_EHOUR) || chk(c, tm->tm_min >= 0 && tm->tm_min <= 59, QZ_EMIN) ||
          chk(c, tm->tm_sec >= 0 && tm->tm_sec <= 61, QZ_ESEC))
        return -1;
      if (alt(tm->tm_hour) || qz_ft_putc(c, ':') || alt(tm->tm_min) || qz_ft_putc(c, ':') ||
          alt(tm->tm_sec))
        return -1;
      return 0;
    case 'd':
      if (chk(c, mday_ok(tm), QZ_EMDAY)) return -1;
      return alt(tm->tm_mday);
    case 'e': {
      if (chk(c, mday_ok(tm), QZ_EMDAY)) return -1;
      const int32_t gap = digits_in(31, t.alt_digit_count) -
                          digits_in(static_cast<uint32_t>(tm->tm_mday), t.alt_digit_count);
      if (gap > 0) {
        if (room(c, gap) != 0) return -1;
        c.out = fill(c.out, ' ', gap);
      }
      return alt(tm->tm_mday);
    }
    case 'j':
      if (chk(c, tm->tm_yday >= 0 && tm->tm_yday <= 365, QZ_EYDAY)) return -1;
      return alt(tm->tm_yday + 1);
    case 'm':
      if (chk(c, mon_ok(c, tm), QZ_EMON)) return -1;
      return alt(tm->tm_mon + 1);
    case 'u':
      if (chk(c, wday_ok(tm), QZ_EWDAY)) return -1;
      return alt(tm->tm_wday == 0 ? 7 : tm->tm_wday);
    case 'w':
      if (chk(c, wday_ok(tm), QZ_EWDAY)) return -1;
      return alt(tm->tm_wday);
    case 'y':
      if (t.era_count > 0 && t.eras != nullptr) {
        const int32_t e = find_era(c, tm);
        if (e < 0) return -1;
        return alt(qz_era_year(t.eras, e, tm));
      }
      if (chk(c, year_ok(tm), QZ_EYEAR)) return -1;
      return alt((tm->tm_year + 1900) % 100);
    default: return fail(c, QZ_EFMTCONV);
  }
}

template <class Out, class F>
int32_t qz_ft_ispec(ctx<Out> &c, const F **p, spec &s, qz_caltm *tm) {
  const qz_wchar k = **p;
  ++*p;
  switch (k) {
    case 'F': {
      int32_t prec = s.prec < 0 ? 2 : s.prec;
      if (frac_digit(c, p, &s, &prec) != 0) return -1;
      if (counting(c)) {
        count_num(c, 999999, s, std::max(prec, 6));
        return 0;
      }
      if (chk(c, tm->tm_frac >= 0 && tm->tm_frac <= 999999, QZ_EFRAC)) return -1;
      return qz_ft_putfrac(c, tm->tm_frac, s, prec, true);
    }
    case 'Y':
      if (counting(c)) {
        count_num(c, 8099, s, std::max(s.prec, 4));
        return 0;
      }
      if (chk(c, year_ok(tm), QZ_EYEAR)) return -1;
      return qz_ft_putnum(c, tm->tm_year + 1900, s, s.prec < 0 ? 4 : s.prec);
    case 'y':
      if (counting(c)) {
        count_num(c, 99, s, s.prec < 0 ? 2 : s.prec);
        return 0;
      }
      return qz_ft_putnum(c, (tm->tm_year + 1900) % 100, s, s.prec < 0 ? 2 : s.prec);
    default: return fail(c, QZ_EFMTCONV);
  }
}

// Counting mode of the plain conversions.
template <class Out, class F>
int32_t count_plain(ctx<Out> &c, qz_wchar k, const F **p, spec &s, qz_caltm *tm) {
  const qz_time_data &t = c.loc->time;
  const int32_t mc = c.mon_count > 0 ? c.mon_count - 1 : 0;
  auto dflt = [&](int32_t d) { return s.prec < 0 ? d : s.prec; };
  switch (k) {
    case '%': case 'n': case 't': add_count(c, 1, 1); return 0;
    case 'a': count_name(c, QZ_TI_ABDAY, s); return 0;
    case 'A': count_name(c, QZ_TI_DAY, s); return 0;
    case 'b': case 'h': count_name(c, QZ_TI_ABMON, s); return 0;
    case 'B': count_name(c, QZ_TI_MON, s); return 0;
    case 'p': count_name(c, QZ_TI_AMPM, s); return 0;
    case 'c': return count_sub(c, t.wfmt[QZ_TFMT_D_T], tm);
    case 'x': return count_sub(c, t.wfmt[QZ_TFMT_D], tm);
    case 'X': return count_sub(c, t.wfmt[QZ_TFMT_T], tm);
    case 'r': return count_sub(c, t.wfmt[QZ_TFMT_T_AMPM], tm);
    case 'C': case 'g': count_num(c, 99, s, dflt(0)); return 0;
    case 'd': count_num(c, 99, s, dflt(2)); return 0;
    case 'e': count_num(c, 99, s, dflt(0)); return 0;
    case 'y': count_num(c, 99, s, dflt(2)); return 0;
    case 'H': count_num(c, 23, s, dflt(2)); return 0;
    case 'I': count_num(c, 12, s, dflt(2)); return 0;
    case 'M': count_num(c, 59, s, dflt(2)); return 0;
    case 'S': count_num(c, 61, s, dflt(2)); return 0;
    case 'j': count_num(c, 365, s, dflt(3)); return 0;
    case 'u': case 'w': count_num(c, 6, s, dflt(2)); return 0;
    case 'Y': count_num(c, 8099, s, std::max(dflt(4), 4)); return 0;
    case 'm': count_num(c, static_cast<uint32_t>(mc), s, dflt(2)); return 0;
    case 'F': {
      int32_t prec = s.prec;
      if (frac_digit(c, p, &s, &prec) != 0) return -1;
      count_num(c, 999999, s, std::max(prec, 6));
      return 0;
    }
    case 'D': {
      const int32_t n = max3(2 + ndigits(static_cast<uint32_t>(mc)) + 2 + 2,
                             3 * int64_t{std::max(s.width, s.prec)} + 2, 0);
      add_count(c, n, n);
      return 0;
    }
    case 'R': {
      const int32_t n = max3(2 + 2 + 1, 2 * int64_t{std::max(s.width, s.prec)} + 1, 0);
      add_count(c, n, n);
      return 0;
    }
    case 'T': {
      const int32_t n = max3(8, 3 * int64_t{std::max(s.width, s.prec)} + 2, 0);
      add_count(c, n, n);
      return 0;
    }
    default: return fail(c, QZ_EFMTCONV);
  }
}

template <class Out, class F>
int32_t conv_plain(ctx<Out> &c, qz_wchar k, const F **p, spec &s, qz_caltm *tm) {
  const qz_time_data &t = c.loc->time;
  auto dflt = [&](int32_t d) { return s.prec < 0 ? d : s.prec; };
  switch (k) {
    case '%': return qz_ft_putc(c, '%');
    case 'n': return qz_ft_putc(c, '\n');
    case 't': return qz_ft_putc(c, '\t');
    case 'a':
    case 'A':
      if (chk(c, wday_ok(tm), QZ_EWDAY)) return -1;
      return qz_ft_putname(c, (k == 'a' ? t.wabday : t.wday)[tm->tm_wday], s);
    case 'b':
    case 'h':
    case 'B': {
      if (chk(c, mon_ok(c, tm), QZ_EMON)) return -1;
      qz_wchar **names = k == 'B' ? t.wmon : t.wabmon;
      const int32_t n = k == 'B' ? t.mon_count : t.abmon_count;
      if (names == nullptr || tm->tm_monname < 0 || tm->tm_monname >= n)
        return fail(c, QZ_EMON);
      return qz_ft_putname(c, names[tm->tm_monname], s);
    }
    case 'c': return qz_ft_putsub(c, t.wfmt[QZ_TFMT_D_T], tm);
    case 'x': return qz_ft_putsub(c, t.wfmt[QZ_TFMT_D], tm);
    case 'X': return qz_ft_putsub(c, t.wfmt[QZ_TFMT_T], tm);
    case 'r': return qz_ft_putsub(c, t.wfmt[QZ_TFMT_T_AMPM], tm);
    case 'C':
    case 'g':
      if (chk(c, year_ok(tm), QZ_EYEAR)) return -1;
      return qz_ft_putnum(c, (tm->tm_year + 1900) / 100, s, dflt(0));
    case 'd':
      if (chk(c, mday_ok(tm), QZ_EMDAY)) return -1;
      return put2(c, tm->tm_mday, s);
    case 'D':
      if (chk(c, mon_ok(c, tm), QZ_EMON) || chk(c, mday_ok(tm), QZ_EMDAY) ||
          chk(c, year_ok(tm), QZ_EYEAR))
        return -1;
      if (put2(c, tm->tm_mon + 1, s) || qz_ft_putc(c, '/') || put2(c, tm->tm_mday, s) ||
          qz_ft_putc(c, '/') || put2(c, (tm->tm_year + 1900) % 100, s))
        return -1;
      return 0;
    case 'e': {
      if (chk(c, mday_ok(tm), QZ_EMDAY)) return -1;
      if (tm->tm_mday < 10 && s.prec < 2) {
        if (qz_ft_putc(c, ' ') != 0) return -1;
        if (s.width > 0) --s.width;
      }
      return qz_ft_putnum(c, tm->tm_mday, s, dflt(0));
    }
    case 'F': {
      int32_t prec = s.prec;
      if (frac_digit(c, p, &s, &prec) != 0) return -1;
      if (chk(c, tm->tm_frac >= 0 && tm->tm_frac <= 999999, QZ_EFRAC)) return -1;
      return qz_ft_putfrac(c, tm->tm_frac, s, prec, false);
    }
    case 'H':
      if (chk(c, hour_ok(tm), QZ_EHOUR)) return -1;
      return put2(c, tm->tm_hour, s);
    case 'I':
      if (chk(c, hour_ok(tm), QZ_EHOUR)) return -1;
      return put2(c, hour12(tm->tm_hour), s);
    case 'j':
      if (chk(c, tm->tm_yday >= 0 && tm->tm_yday <= 365, QZ_EYDAY)) return -1;
      return qz_ft_putnum(c, tm->tm_yday + 1, s, dflt(3));
    case 'm':
      if (chk(c, mon_ok(c, tm), QZ_EMON)) return -1;
      return put2(c, tm->tm_mon + 1, s);
    case 'M':
      if (chk(c, tm->tm_min >= 0 && tm->tm_min <= 59, QZ_EMIN)) return -1;
      return put2(c, tm->tm_min, s);
    case 'p':
      if (chk(c, hour_ok(tm), QZ_EHOUR)) return -1;
      return qz_ft_putname(c, tm->tm_hour < 12 ? t.wam : t.wpm, s);
    case 'R':
      if (chk(c, hour_ok(tm), QZ_EHOUR) || chk(c, tm->tm_min >= 0 && tm->tm_min <= 59, QZ_EMIN))
        return -1;
      if (qz_ft_putnum(c, tm->tm_hour, s, dflt(0)) || qz_ft_putc(c, ':') ||
          qz_ft_putnum(c, tm->tm_min, s, dflt(0)))
        return -1;
      return 0;
    case 'S':
      if (chk(c, tm->tm_sec >= 0 && tm->tm_sec <= 61, QZ_ESEC)) return -1;
      return put2(c, tm->tm_sec, s);
    case 'T':
      if (chk(c, tm->tm_sec >= 0 && tm->tm_sec <= 61, QZ_ESEC) ||
          chk(c, tm->tm_min >= 0 && tm->tm_min <= 59, QZ_EMIN) || chk(c, hour_ok(tm), QZ_EHOUR))
        return -1;
      if (qz_ft_putnum(c, tm->tm_hour, s, dflt(0)) || qz_ft_putc(c, ':') ||
          qz_ft_putnum(c, tm->tm_min, s, dflt(0)) || qz_ft_putc(c, ':') ||
          qz_ft_putnum(c, tm->tm_sec, s, dflt(0)))
        return -1;
      return 0;
    case 'u':
    case 'w':
      if (chk(c, wday_ok(tm), QZ_EWDAY)) return -1;
      return put2(c, k == 'u' && tm->tm_wday == 0 ? 7 : tm->tm_wday, s);
    case 'y':
      return put2(c, (tm->tm_year + 1900) % 100, s);
    case 'Y':
      if (chk(c, year_ok(tm), QZ_EYEAR)) return -1;
      if (put4(c, tm->tm_year + 1900, s) != 0) {
        qz_set_error(c.loc, QZ_EYEARPUT);
        return -1;
      }
      return 0;
    default: return fail(c, QZ_EFMTCONV);
  }
}

// Walks the format; 0 or -1. Outside counting mode the terminator is stored.
// The flags, width and precision of a directive, read from a wide format;
// from a byte format (the byte road) through a wide copy of the rest of it,
// giving way when that is kLocal characters or more.
template <class Out>
int32_t parse_spec(ctx<Out> &c, const qz_wchar **p, int32_t *width, int32_t *prec,
                   qz_fmt_flags *flags) {
  return qz_fmt_parse_spec(c.loc, p, width, prec, flags, nullptr, nullptr);
}

template <class Out>
int32_t parse_spec(ctx<Out> &c, const unsigned char **p, int32_t *width, int32_t *prec,
                   qz_fmt_flags *flags) {
  qz_wchar rest[kLocal];
  int32_t n = 0;
  for (; (*p)[n] != 0; ++n) {
    if (n == kLocal - 1) {
      c.gave_way = true;
      return -1;
    }
    rest[n] = (*p)[n];
  }
  rest[n] = 0;
  const qz_wchar *w = rest;
  const int32_t r = qz_fmt_parse_spec(c.loc, &w, width, prec, flags, nullptr, nullptr);
  *p += w - rest;
  return r;
}

template <class Out, class F>
int32_t engine(ctx<Out> &c, const F *fmt, qz_caltm *tm) {
  if (fmt == nullptr) return fail(c, QZ_EFMTEND);
  const qz_time_data &t = c.loc->time;
  const bool has_eras = t.era_count > 0 && t.eras != nullptr;
  // One alternative digit makes no numerals: it counts as none.
  const bool has_alt = t.alt_digit_count > 1 && t.walt_digits != nullptr;
  const F *p = fmt;
  while (*p != 0) {
    if (*p != '%') {
      if (counting(c)) {
        const int32_t b = qz_wclen(c.loc, *p);
        add_count(c, 1, b > 0 ? b : 1);
        ++p;
        continue;
      }
      // A run of literal characters at once when all fit; else one by one,
      // so that what fits before the failure is written.
      const F *q = p + 1;
      while (*q != 0 && *q != '%') ++q;
      const int32_t run = static_cast<int32_t>(q - p);
      if (written(c) + run <= c.cap) {
        if (put_str(c, p, run) != 0) return -1;
        p = q;
        continue;
      }
      if (qz_ft_putc(c, *p) != 0) return -1;
      ++p;
      continue;
    }
    ++p;
    spec s{0, -1, false, ' '};
    bool zero = false;
    // A letter right after the '%' has no directive to read. (The readers
    // get copies of the position, so that it can stay in a register.)
    if (!((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z')) {
      const F *q = p;
      int32_t width = 0, prec = -1;
      qz_fmt_flags flags = 0;
      if (parse_spec(c, &q, &width, &prec, &flags) != 0) return -1;
      p = q;
      zero = (flags & QZ_FMT_ZERO) != 0;
      s = spec{width, prec, (flags & QZ_FMT_LEFT) != 0, zero ? qz_wchar{'0'} : ' '};
    }
    qz_wchar k = *p;
    while ((k == 'E' && !has_eras) || (k == 'O' && !has_alt)) k = *++p;
    if (k == 0) return fail(c, QZ_EFMTCONV);
    const F *q = p + 1;
    int32_t r;
    if (k == 'E') r = qz_ft_era(c, &q, s, tm);
    else if (k == 'O') r = qz_ft_altdigits(c, &q, s, zero, tm);
    else if (k == 'i') r = qz_ft_ispec(c, &q, s, tm);
    else if (counting(c)) r = count_plain(c, k, &q, s, tm);
    else r = conv_plain(c, k, &q, s, tm);
    p = q;
    if (r != 0) return -1;
  }
  if (counting(c)) return 0;
  if (room(c, 1) != 0) return -1;
  *c.out = 0;
  return 0;
}

void qz_ft_namewidths(qz_locale *loc, widest *w) {
  std::memset(w, 0, sizeof *w);
  const int32_t term = std::max(qz_mb_loc_min(loc), 1);
  for (int32_t item = 1; item <= 8; ++item) {
    char **names = nullptr;
    int32_t n = 0;
    const int32_t saved = loc->error;
    if (qz_mbstimeinfo(loc, item, &names, &n) != 0) {
      if (loc->error != QZ_ENOMEM && loc->error != saved) loc->error = saved;
      continue;
    }
    if (loc->error != saved) loc->error = saved;  // a missing name counts 0
    for (int32_t i = 0; i < n; ++i) {
      if (names[i] == nullptr) continue;
      const int32_t chars = loc->single_byte ? static_cast<int32_t>(std::strlen(names[i]))
                                             : __qz_im_mbslen(loc, names[i]);
      const int32_t bytes = qz_mbsbytes(loc, names[i]) - term;
      w->chars[item] = std::max(w->chars[item], chars);
      w->bytes[item] = std::max(w->bytes[item], bytes);
      qz_free(names[i]);
    }
    qz_free(names);
  }
}

bool gregorian(const qz_locale *loc) {
  return loc->time.calendar == QZ_CAL_GREGORIAN || loc->time.calendar == QZ_CAL_NONE;
}

// Wide copy of a multibyte string through the locale's slot: the local
// buffer first, then heap buffers from 256 characters doubling. 0 with *out
// set (and *heap to free), -1 for a bad conversion in the local buffer, -3
// in a heap buffer, -2 for no memory.
int32_t widen(qz_locale *loc, const char *s, qz_wchar *local, qz_wchar **out, qz_wchar **heap) {
  *heap = nullptr;
  int32_t r = loc->mbstowcs(loc, local, s, kLocal);
  if (r < 0) return -1;
  if (r < kLocal) {
    *out = local;
    return 0;
  }
  for (int64_t cap = 256; cap <= (int64_t{1} << 28); cap *= 2) {
    qz_wchar *h = static_cast<qz_wchar *>(qz_alloc(static_cast<size_t>(cap) * sizeof(qz_wchar)));
    if (h == nullptr) return -2;
    r = loc->mbstowcs(loc, h, s, static_cast<int32_t>(cap));
    if (r < 0) {
      qz_free(h);
      return -3;
    }
    if (r < cap) {
      *out = *heap = h;
      return 0;
    }
    qz_free(h);
  }
  return -2;
}

// The calendar step, then the engine: 0, or -1 (the error set, or the
// byte road giving way).
template <class Out, class F>
int32_t run(ctx<Out> &c, const F *fmt, qz_caltm *tm) {
  qz_caltm local;
  qz_caltm *rec = tm;
  if (!counting(c) && !gregorian(c.loc)) {
    // The calendars fail without an error number of their own: a date
    // outside the calendar's range, or a calendar without a conversion.
    if (qz_cal_gregorian_to_local(c.loc, tm, &local) != 0) {
      qz_set_error(c.loc, QZ_ERANGE);
      return -1;
    }
    rec = &local;
  }
  return engine(c, fmt, rec);
}

// A single-byte locale whose wide form of a byte is the byte (its mbstowcs
// slot): there the wide engine's result, narrowed, is the byte road's.
bool bytes_are_chars(const qz_locale *loc) {
  return loc->single_byte && loc->mbstowcs == __qz_is_mbstowcs;
}

// The byte road of qz_mbsftime: the engine writes bytes into a local buffer
// that is copied out once the result and its terminator fit, as the wide
// engine and its narrowing would; the format is read as it stands, a byte a
// character. kGiveWay when the wide engine must run (a directive with flags
// in a format of kLocal characters or more, a character above 0xFF, a
// result longer than the buffer); nothing was written or set then.
constexpr int32_t kGiveWay = -2;
constexpr int32_t kByteBuf = 256;

int32_t byte_road(qz_locale *loc, char *out, int32_t size, const char *fmt, qz_caltm *tm) {
  char buf[kByteBuf];
  ctx<char> c{loc, buf, buf, size, std::min<int64_t>(size, kByteBuf), nullptr, nullptr,
              nullptr, loc->time.mon_count, has_full_width(loc), false};
  // A step that fails because the road gave way (a year that had no room
  // in the buffer) may have set its error: the general code starts afresh.
  const int32_t error_before = loc->error;
  const int32_t ok = run(c, reinterpret_cast<const unsigned char *>(fmt), tm);
  if (c.gave_way) {
    loc->error = error_before;
    return kGiveWay;
  }
  if (ok != 0) return 0;
  const int32_t r = static_cast<int32_t>(written(c));
  if (r == 0) return 0;
  if (int64_t{r} + std::max(qz_mb_loc_min(loc), 1) > size) {
    qz_set_error(loc, QZ_E2BIG);
    return 0;
  }
  std::memcpy(out, buf, static_cast<size_t>(r));
  qz_mbsterm(loc, out + r);
  return r;
}

}  // namespace

extern "C" {

void qz_tm_to_caltm(const qz_tm *in, qz_caltm *out) {
  out->tm_frac = in->tm_frac;
  out->tm_sec = in->tm_sec;
  out->tm_min = in->tm_min;
  out->tm_hour = in->tm_hour;
  out->tm_mday = in->tm_mday;
  out->tm_mon = in->tm_mon;
  out->tm_monname = in->tm_mon;
  out->tm_year = in->tm_year;
  out->tm_wday = in->tm_wday;
  out->tm_yday = in->tm_yday;
  out->tm_isdst = in->tm_isdst;
  out->tm_reserved[0] = in->tm_reserved[0];
  out->tm_reserved[1] = in->tm_reserved[1];
}

void qz_caltm_to_tm(const qz_caltm *in, qz_tm *out) {
  out->tm_frac = in->tm_frac;
  out->tm_sec = in->tm_sec;
  out->tm_min = in->tm_min;
  out->tm_hour = in->tm_hour;
  out->tm_mday = in->tm_mday;
  out->tm_mon = in->tm_mon;
  out->tm_year = in->tm_year;
  out->tm_wday = in->tm_wday;
  out->tm_yday = in->tm_yday;
  out->tm_isdst = in->tm_isdst;
  out->tm_reserved[0] = in->tm_reserved[0];
  out->tm_reserved[1] = in->tm_reserved[1];
}

int32_t qz_era_contains(const qz_era *era, int32_t day, int32_t month, int32_t year) {
  const int32_t d = era->direction;
  auto cmp = [d](int32_t y1, int32_t m1, int32_t d1, int32_t y2, int32_t m2, int32_t d2) {
    const int64_t a[3] = {int64_t{y1} * d, int64_t{m1} * d, int64_t{d1} * d};
    const int64_t b[3] = {int64_t{y2} * d, int64_t{m2} * d, int64_t{d2} * d};
    for (int i = 0; i < 3; ++i)
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
  };
  if (cmp(year, month, day, era->start_year, era->start_month, era->start_day) < 0) return -1;
  if (int64_t{era->end_open} * d > 0) return 0;
  if (cmp(year, month, day, era->end_year, era->end_month, era->end_day) > 0) return -1;
  return 0;
}

int32_t qz_era_find(qz_era *const *eras, int32_t count, const qz_caltm *tm) {
  if (eras == nullptr) return -1;
  for (int32_t i = 0; i < count; ++i)
    if (eras[i] != nullptr &&
        qz_era_contains(eras[i], tm->tm_mday, tm->tm_mon + 1, tm->tm_year + 1900) == 0)
      return i;
  return -1;
}

int32_t qz_era_year(qz_era *const *eras, int32_t index, const qz_caltm *tm) {
  const qz_era *e = eras[index];
  const int64_t d = e->direction;
  const int64_t month = tm->tm_mon + 1, day = tm->tm_mday;
  int64_t y = (int64_t{tm->tm_year} + 1900 - e->start_year) * d + e->offset;
  if (month * d < e->start_month * d || (month == e->start_month && day * d < e->start_day * d))
    --y;
  return static_cast<int32_t>(y);
}

int32_t qz_wcsftime_engine(qz_locale *loc, qz_wchar *out, int32_t size, const qz_wchar *fmt,
                           qz_caltm *tm, int32_t *chars, int32_t *bytes) {
  widest w;
  ctx<qz_wchar> c{loc, out, out, size, size, chars, bytes, &w,
                  loc->time.mon_count, has_full_width(loc), false};
  if (chars != nullptr || bytes != nullptr) qz_ft_namewidths(loc, &w);
  if (fmt == nullptr) {
    qz_set_error(loc, QZ_EFMTEND);
    return 0;
  }
  if (!counting(c) && out == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return 0;
  }
  if (run(c, fmt, tm) != 0) return 0;
  return counting(c) ? 0 : static_cast<int32_t>(written(c));
}

int32_t qz_wcsftime(qz_locale *loc, qz_wchar *out, int32_t size, const qz_wchar *fmt, qz_tm *tm) {
  if (tm == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return 0;
  }
  qz_caltm rec;
  qz_tm_to_caltm(tm, &rec);
  const int32_t r = qz_wcsftime_engine(loc, out, size, fmt, &rec, nullptr, nullptr);
  qz_caltm_to_tm(&rec, tm);
  return r;
}

int32_t qz_mbsftime_common(qz_locale *loc, char *out, int32_t size, const char *fmt,
                           qz_caltm *tm, int32_t *chars, int32_t *bytes) {
  if (fmt == nullptr) return 0;
  if (chars == nullptr && bytes == nullptr && out != nullptr && bytes_are_chars(loc)) {
    const int32_t r = byte_road(loc, out, size, fmt, tm);
    if (r != kGiveWay) return r;
  }
  qz_wchar local_fmt[kLocal];
  qz_wchar *wfmt = nullptr, *heap_fmt = nullptr;
  const int32_t wr = widen(loc, fmt, local_fmt, &wfmt, &heap_fmt);
  if (wr == -1) return -1;
  if (wr == -3) return 0;
  if (wr == -2) {
    qz_set_error(loc, QZ_ENOMEM);
    return 0;
  }
  const bool count = chars != nullptr || bytes != nullptr;
  qz_wchar local_out[kLocal + 1];
  qz_wchar *wout = local_out;
  if (!count && size > kLocal) {
    wout = static_cast<qz_wchar *>(qz_alloc((static_cast<size_t>(size) + 1) * sizeof(qz_wchar)));
    if (wout == nullptr) {
      qz_free(heap_fmt);
      qz_set_error(loc, QZ_ENOMEM);
      return 0;
    }
  }
  int32_t r = qz_wcsftime_engine(loc, count ? nullptr : wout, size, wfmt, tm, chars, bytes);
  qz_free(heap_fmt);
  if (r > 0) {
    // The bytes of the result and its terminator must all fit before any
    // is written.
    int64_t need = std::max(qz_mb_loc_min(loc), 1);
    if (loc->single_byte) need += r;
    for (int32_t i = 0; i < r && !loc->single_byte; ++i) {
      const int32_t l = loc->single_byte ? 1 : qz_wclen(loc, wout[i]);
      if (l < 0) {
        need = -1;
        break;
      }
      need += l;
    }
    if (need < 0) {
      r = 0;
    } else if (out == nullptr) {
      qz_set_error(loc, QZ_ENULLARG);
      r = 0;
    } else if (need > size) {
      qz_set_error(loc, QZ_E2BIG);
      r = 0;
    } else if (loc->single_byte) {
      // One byte a character, every value checked before any is written.
      int32_t i = 0;
      while (i < r && wout[i] <= 0xFF) ++i;
      if (i < r) {
        qz_set_error(loc, QZ_EILSEQ);
        r = 0;
      } else {
        for (i = 0; i < r; ++i) out[i] = static_cast<char>(wout[i]);
        qz_mbsterm(loc, out + r);
      }
    } else {
      r = qz_full_wcstombs(loc, out, wout, size);
      if (r < 0) r = 0;
    }
  }
  if (wout != local_out) qz_free(wout);
  return r;
}

int32_t qz_mbsftime(qz_locale *loc, char *out, int32_t size, const char *fmt, qz_tm *tm) {
  if (tm == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return 0;
  }
  qz_caltm rec;
  qz_tm_to_caltm(tm, &rec);
  const int32_t r = qz_mbsftime_common(loc, out, size, fmt, &rec, nullptr, nullptr);
  qz_caltm_to_tm(&rec, tm);
  return r;
}

int32_t qz_mbsfmtexpand(qz_locale *loc, int32_t mode, const char *fmt) {
  if (mode != 1) return -1;
  qz_caltm rec;
  std::memset(&rec, 0, sizeof rec);
  int32_t bytes = 0;
  if (qz_mbsftime_common(loc, nullptr, 0, fmt, &rec, nullptr, &bytes) != 0) return -1;
  return bytes;
}

int32_t qz_wcsfmtexpand(qz_locale *loc, int32_t mode, const qz_wchar *fmt) {
  if (mode != 1) return -1;
  qz_caltm rec;
  std::memset(&rec, 0, sizeof rec);
  int32_t chars = 0;
  if (qz_wcsftime_engine(loc, nullptr, 0, fmt, &rec, &chars, nullptr) != 0) return -1;
  return chars;
}

}  // extern "C"
