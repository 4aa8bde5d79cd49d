// Monetary formatting and parsing: layouts from the LC_MONETARY values, the
// amount's digits from the six-decimal text, assembly in the output, the
// layout matcher of the parser, and the multibyte helpers.
#include "locale/qz_monfmt.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>

#include "locale/qz_frame.h"
#include "locale/qz_lcnumeric.h"
#include "locale/qz_mbchar.h"
#include "locale/qz_numconv.h"
#include "locale/qz_numfmt.h"

namespace {

constexpr int32_t kSpace = 16;
constexpr int32_t kBlank = 1024;
constexpr int32_t kWork = 255;        // characters of the amount's work texts
constexpr int32_t kCount = 1 << 30;   // widths and precisions are clamped below this

// Layout tokens.
enum { T_END = 0, T_OPEN = 1, T_SYM = 2, T_VAL = 3, T_SIGN = 4, T_SPACE = 5, T_CLOSE = 6 };

struct layout {
  int8_t t[8];
};

// The layout of cs_precedes / sign_posn / sep_by_space; false when the
// values give none.
bool make_layout(int32_t cs, int32_t posn, int32_t sep, layout *l) {
  static const char *const kPrecedes[5][3] = {
      {"(SV)", "(S_V)", "(SV)"}, {"GSV", "GS_V", "G_SV"}, {"SVG", "S_VG", "SVG"},
      {"GSV", "GS_V", "G_SV"},   {"SGV", "SG_V", "S_GV"}};
  static const char *const kFollows[5][3] = {
      {"(VS)", "(V_S)", "(VS)"}, {"GVS", "GV_S", "GVS"}, {"VSG", "V_SG", "VS_G"},
      {"VGS", "V_GS", "VG_S"},   {"VSG", "V_SG", "VS_G"}};
  if (cs < 0 || cs > 1 || posn < 0 || posn > 4 || sep < 0 || sep > 2) return false;
  const char *s = (cs == 1 ? kPrecedes : kFollows)[posn][sep];
  int32_t i = 0;
  for (; s[i] != 0; ++i) {
    switch (s[i]) {
      case '(': l->t[i] = T_OPEN; break;
      case ')': l->t[i] = T_CLOSE; break;
      case 'S': l->t[i] = T_SYM; break;
      case 'V': l->t[i] = T_VAL; break;
      case 'G': l->t[i] = T_SIGN; break;
      default: l->t[i] = T_SPACE; break;
    }
  }
  l->t[i] = T_END;
  return true;
}

const qz_wchar kEmpty[] = {0};
const qz_wchar kMinus[] = {'-', 0};
const qz_wchar kOpen[] = {'(', 0};
const qz_wchar kClose[] = {')', 0};
const qz_wchar kSpaceStr[] = {' ', 0};

const qz_wchar *or_empty(const qz_wchar *s) { return s != nullptr ? s : kEmpty; }

int32_t wlen(const qz_wchar *s) { return qz_wcslen(s); }

int32_t width_of(qz_locale *loc, const qz_wchar *s, int32_t n) {
  int32_t w = 0;
  for (int32_t i = 0; i < n; ++i) w += qz_fmt_wcwidth(loc, s[i]);
  return w;
}

locale_t c_locale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// Separators that n integer digits get under the monetary grouping (the
// last size repeating, a size of 0 or less ending the grouping), as digit
// counts to their right, ascending.
int32_t mon_plan(const qz_lc_grouping &g, int32_t n, int32_t *cums, int32_t max) {
  int32_t count = 0, cum = 0, gi = 0;
  if (g.count <= 0) return 0;
  for (;;) {
    const int32_t size = g.sizes[gi];
    if (size <= 0) return count;
    cum += size;
    if (cum >= n || count >= max) return count;
    cums[count++] = cum;
    if (gi + 1 < g.count) ++gi;
  }
}

// One formatting conversion's settings.
struct mon_spec {
  qz_wchar fill = ' ';
  bool nogroup = false, plus = false, paren = false, nosym = false, left = false;
  int32_t width = 0;
  int32_t lprec = 0;   // 0 = none
  int32_t rprec = -1;  // -1 = none
  qz_wchar conv = 0;
};

void read_num(const qz_wchar **p, int32_t *v) {
  int64_t n = 0;
  while (**p >= '0' && **p <= '9') {
    n = n * 10 + (**p - '0');
    if (n > kCount) n = kCount;
    ++*p;
  }
  *v = static_cast<int32_t>(n);
}

// The amount's digits: integer digits and rprec fraction digits, rounded
// half up on the six-decimal text. False when they do not fit the work text.
bool mon_digits(double mag, int32_t rprec, char *digits, int32_t *int_digits) {
  char text[kWork + 1];
  locale_t old = uselocale(c_locale());
  const int n = snprintf(text, sizeof text, "%f", mag);
  uselocale(old);
  if (n < 0 || n >= kWork) return false;
  const char *dot = std::strchr(text, '.');
  const int32_t ni = dot != nullptr ? static_cast<int32_t>(dot - text) : n;
  const char *frac = dot != nullptr ? dot + 1 : "";
  if (static_cast<int64_t>(ni) + rprec + 2 > kWork) return false;
  // digits: the leading carry place, the integer digits, rprec + 1 fraction digits.
  int32_t k = 0;
  digits[k++] = '0';
  std::memcpy(digits + k, text, static_cast<size_t>(ni));
  k += ni;
  const int32_t flen = static_cast<int32_t>(std::strlen(frac));
  for (int32_t i = 0; i <= rprec; ++i) digits[k++] = i < flen ? frac[i] : '0';
  const bool up = digits[k - 1] >= '5';
  --k;  // the rounding digit goes
  if (up) {
    int32_t i = k - 1;
    while (i >= 0 && digits[i] == '9') digits[i--] = '0';
    if (i >= 0) ++digits[i];
  }
  digits[k] = 0;
  if (digits[0] == '0') {
    std::memmove(digits, digits + 1, static_cast<size_t>(k));
    *int_digits = ni;
  } else {
    *int_digits = ni + 1;
  }
  return true;
}

// Writing into the caller's output with the size check.
struct writer {
  qz_fmt_out *o;
  bool ok = true;
  void put(qz_wchar c) {
    if (!ok) return;
    if (o->written >= o->size) {
      ok = false;
      return;
    }
    *o->pos++ = c;
    ++o->written;
  }
  void put_n(const qz_wchar *s, int32_t n) {
    for (int32_t i = 0; i < n && ok; ++i) put(s[i]);
  }
  void put_rep(qz_wchar c, int64_t n) {
    for (int64_t i = 0; i < n && ok; ++i) put(c);
  }
  // Inserts n copies of c at `at`, moving what follows.
  void insert(qz_wchar *at, qz_wchar c, int32_t n) {
    if (!ok || n <= 0) return;
    if (o->written + static_cast<int64_t>(n) > o->size) {
      ok = false;
      return;
    }
    std::memmove(at + n, at, static_cast<size_t>(o->pos - at) * sizeof(qz_wchar));
    for (int32_t i = 0; i < n; ++i) at[i] = c;
    o->pos += n;
    o->written += n;
  }
};

// Display width of the layout's tokens before (or after) the value.
int32_t side_width(qz_locale *loc, const layout &l, bool before, const qz_wchar *sym,
                   const qz_wchar *sign, bool value_starts_blank) {
  int32_t w = 0;
  int32_t v = 0;
  while (l.t[v] != T_VAL && l.t[v] != T_END) ++v;
  const int32_t from = before ? 0 : v + 1;
  const int32_t to = before ? v : 8;
  for (int32_t i = from; i < to && l.t[i] != T_END; ++i) {
    switch (l.t[i]) {
      case T_OPEN: case T_CLOSE: w += 1; break;
      case T_SYM: w += width_of(loc, sym, wlen(sym)); break;
      case T_SIGN: w += width_of(loc, sign, wlen(sign)); break;
      case T_SPACE:
        if (!(before && i + 1 == v && value_starts_blank)) w += 1;
        break;
      default: break;
    }
  }
  return w;
}

// Formats one amount at the output's position.
int32_t fmon_one(qz_locale *loc, const mon_spec &sp, double value, qz_fmt_out *o) {
  const qz_lc_monetary &m = loc->nmm.monetary;
  const bool intl = sp.conv == 'i';
  const qz_wchar *sym = sp.nosym ? kEmpty : or_empty(intl ? m.int_curr_symbol.wc
                                                          : m.currency_symbol.wc);
  int32_t rprec = sp.rprec;
  if (rprec < 0) {
    rprec = intl ? m.int_frac_digits : m.frac_digits;
    if (rprec < 0 || rprec == QZ_LC_NOT_AVAILABLE) rprec = 2;
  }
  // A value the locale leaves unavailable (the built-in empty category)
  // takes the plain order: the sign string, the symbol and the value
  // without spaces, as in the C locale ("-1234.50"), so an amount is never
  // written as blanks.
  auto or_plain = [](int32_t v, int32_t hi, int32_t plain) { return v >= 0 && v <= hi ? v : plain; };
  const int32_t p_cs = or_plain(m.p_cs_precedes, 1, 1), n_cs = or_plain(m.n_cs_precedes, 1, 1);
  const int32_t p_sep = or_plain(m.p_sep_by_space, 2, 0), n_sep = or_plain(m.n_sep_by_space, 2, 0);
  int32_t psp = or_plain(m.p_sign_posn, 4, 1), nsp = or_plain(m.n_sign_posn, 4, 1);
  if (sp.paren) nsp = 0;
  if (sp.plus) {
    if (psp == 0) psp = 1;
    if (nsp == 0) nsp = 1;
  }
  if (!std::isfinite(value)) {
    qz_set_error(loc, QZ_EMONWORK);
    return -1;
  }
  const bool neg = value < 0;
  char digits[kWork + 2];
  int32_t ni = 0;
  if (rprec > kWork || !mon_digits(std::fabs(value), rprec, digits, &ni)) {
    qz_set_error(loc, QZ_EMONWORK);
    return -1;
  }
  const qz_wchar *sep = sp.nogroup ? kEmpty : or_empty(m.mon_thousands_sep.wc);
  const int32_t seplen = wlen(sep);
  int32_t cums[kWork];
  const int32_t seps = seplen > 0 ? mon_plan(m.mon_grouping, ni, cums, kWork) : 0;
  const qz_wchar *point = or_empty(m.mon_decimal_point.wc);
  int32_t fills = 0;
  if (sp.lprec > 0) {
    int32_t lc[kWork];
    const int64_t want = sp.lprec + (seplen > 0 ? static_cast<int64_t>(mon_plan(
                                                      m.mon_grouping, sp.lprec, lc, kWork)) *
                                                      seplen
                                                : 0);
    const int64_t have = ni + static_cast<int64_t>(seps) * seplen;
    if (want > have) {
      if (want - have > o->size - o->written) {
        qz_set_error(loc, QZ_E2BIG);
        return -1;
      }
      fills = static_cast<int32_t>(want - have);
    }
  }
  const bool starts_blank =
      fills > 0 && (sp.fill == ' ' || qz_num_wc_class(loc, sp.fill, kBlank) != 0);

  // The sign strings; an empty negative sign would hide the amount's sign.
  const qz_wchar *nsign = m.negative_sign.wc != nullptr && m.negative_sign.wc[0] != 0
                              ? m.negative_sign.wc : kMinus;
  const qz_wchar *psign = sp.plus ? or_empty(m.positive_sign.wc) : kEmpty;

  layout pl, nl;
  const bool have_p = make_layout(p_cs, psp, p_sep, &pl);
  const bool have_n = make_layout(n_cs, nsp, n_sep, &nl);
  const bool have = neg ? have_n : have_p;
  const layout &l = neg ? nl : pl;
  const qz_wchar *sign = neg ? nsign : psign;

  qz_wchar *start = o->pos;
  const int32_t start_written = o->written;
  writer w{o};
  if (have) {
    int32_t pre_al = 0, post_al = 0;
    if (sp.lprec > 0) {
      pre_al = side_width(loc, l, true, sym, sign, starts_blank);
      post_al = side_width(loc, l, false, sym, sign, starts_blank);
      if (have_p && have_n) {
        const int32_t a = side_width(loc, pl, true, sym, psign, starts_blank);
        const int32_t b = side_width(loc, nl, true, sym, nsign, starts_blank);
        const int32_t c = side_width(loc, pl, false, sym, psign, starts_blank);
        const int32_t d = side_width(loc, nl, false, sym, nsign, starts_blank);
        pre_al = a > b ? a : b;
        post_al = c > d ? c : d;
      }
    }
    int32_t pre_w = 0;
    for (int32_t i = 0; i < 8 && l.t[i] != T_END && w.ok; ++i) {
      const int32_t tw0 = width_of(loc, start, static_cast<int32_t>(o->pos - start));
      switch (l.t[i]) {
        case T_OPEN: w.put_n(kOpen, 1); break;
        case T_CLOSE: w.put_n(kClose, 1); break;
        case T_SYM: w.put_n(sym, wlen(sym)); break;
        case T_SIGN: w.put_n(sign, wlen(sign)); break;
        case T_SPACE:
          if (!(l.t[i + 1] == T_VAL && starts_blank)) w.put_n(kSpaceStr, 1);
          break;
        case T_VAL: {
          pre_w = tw0;
          if (sp.lprec > 0 && pre_w < pre_al) w.insert(start, ' ', pre_al - pre_w);
          w.put_rep(sp.fill, fills);
          int32_t next = seps - 1;
          for (int32_t d = 0; d < ni && w.ok; ++d) {
            w.put(static_cast<unsigned char>(digits[d]));
            if (next >= 0 && ni - 1 - d == cums[next]) {
              w.put_n(sep, seplen);
              --next;
            }
          }
          if (rprec > 0) {
            w.put_n(point, wlen(point));
            for (int32_t d = 0; d < rprec; ++d) w.put(static_cast<unsigned char>(digits[ni + d]));
          }
          break;
        }
        default: break;
      }
    }
    if (sp.lprec > 0) {
      // The part after the value: its width is what follows the value text.
      const int32_t post_w = side_width(loc, l, false, sym, sign, starts_blank);
      if (post_w < post_al) w.put_rep(' ', post_al - post_w);
    }
  }
  if (!w.ok) {
    qz_set_error(loc, QZ_E2BIG);
    return -1;
  }
  const int32_t amount_w = width_of(loc, start, static_cast<int32_t>(o->pos - start));
  if (amount_w < sp.width) {
    const int32_t pads = sp.width - amount_w;
    if (sp.left) w.put_rep(' ', pads);
    else w.insert(start, ' ', pads);
  }
  if (!w.ok) {
    o->pos = start;
    o->written = start_written;
    qz_set_error(loc, QZ_E2BIG);
    return -1;
  }
  return 0;
}

// ---- parsing ---------------------------------------------------------------

// Matches one layout at s; *value and *used on success.
bool pmon_match(qz_locale *loc, const qz_wchar *s, const layout &l, const qz_wchar *sign,
                const qz_wchar *sym, bool grouped, double *value, int32_t *used) {
  const qz_wchar *p = s;
  bool have_value = false;
  double v = 0.0;
  for (int32_t i = 0; i < 8 && l.t[i] != T_END && *p != 0; ++i) {
    int32_t n;
    switch (l.t[i]) {
      case T_OPEN:
        if (*p != '(') return false;
        ++p;
        break;
      case T_CLOSE:
        if (*p != ')') return false;
        ++p;
        break;
      case T_SYM:
        p += qz_num_wc_prefix(p, sym);
        break;
      case T_SIGN:
        if (sign[0] != 0) {
          if ((n = qz_num_wc_prefix(p, sign)) == 0) return false;
          p += n;
        }
        break;
      case T_SPACE:
        if (!qz_num_wc_class(loc, *p, kSpace)) return false;
        ++p;
        break;
      case T_VAL: {
        const qz_wchar *e = p;
        double d = qz_wcstod_num_mon(loc, p, &e, grouped ? 1 : 0, 1);
        if (e == p || d == 2147483647.0) return false;
        v = d;
        have_value = true;
        p = e;
        break;
      }
      default: break;
    }
  }
  if (!have_value) return false;
  *value = v;
  *used = static_cast<int32_t>(p - s);
  return true;
}

}  // namespace

extern "C" {

int32_t __qz_get_mbstring(qz_locale *loc, char *out, const qz_wchar *ws, int32_t size) {
  if (out == nullptr || ws == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return -1;
  }
  int32_t term = qz_mb_loc_min(loc);
  if (term < 1) term = 1;
  int64_t n = 0;
  if (loc->single_byte) {
    // One byte a character, checked in the order the characters come.
    const int64_t limit = static_cast<int64_t>(size) - term;
    for (const qz_wchar *p = ws; *p != 0; ++p) {
      if (*p > 0xFF) {
        qz_set_error(loc, QZ_EILSEQ);
        return -1;
      }
      if (n >= limit) {
        qz_set_error(loc, QZ_E2BIG);
        return -1;
      }
      out[n++] = static_cast<char>(*p);
    }
  } else {
    char tmp[8];
    for (const qz_wchar *p = ws; *p != 0; ++p) {
      const int32_t len = qz_full_wctomb(loc, tmp, *p);
      if (len < 0) {
        qz_set_error(loc, QZ_EILSEQ);
        return -1;
      }
      if (n + len + term > size) {
        qz_set_error(loc, QZ_E2BIG);
        return -1;
      }
      std::memcpy(out + n, tmp, static_cast<size_t>(len));
      n += len;
    }
  }
  if (n + term > size) {
    qz_set_error(loc, QZ_E2BIG);
    return -1;
  }
  qz_mbsterm(loc, out + n);
  return static_cast<int32_t>(n);
}

int32_t __qz_compare_wc_to_mb(qz_locale *loc, const qz_wchar *wtext, const char *mbs) {
  if (wtext == nullptr || mbs == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return -1;
  }
  int32_t count = 0;
  const char *p = mbs;
  for (;;) {
    qz_wchar c = 0;
    int32_t len;
    if (loc->single_byte) {
      c = static_cast<unsigned char>(*p);
      len = c != 0 ? 1 : 0;
    } else {
      len = __qvt_qz_full_mbtowc(loc, &c, p, 4);
      if (len < 0) return -1;
    }
    if (len == 0) return count;
    if (wtext[count] != c) return -1;
    ++count;
    p += len;
  }
}

int32_t qz_fmon_engine(qz_locale *loc, qz_wchar *out, int32_t size, const qz_wchar *fmt,
                       va_list ap_in) {
  qz_fmt_out o{out, 0, size < 0 ? 0 : size};
  va_list ap;
  va_copy(ap, ap_in);
  auto fail = [&](int32_t err) {
    if (err != 0) qz_set_error(loc, err);
    out[0] = 0;
    va_end(ap);
    return -1;
  };
  if (fmt == nullptr) return fail(QZ_ENULLARG);
  const qz_wchar *p = fmt;
  writer w{&o};
  while (*p != 0) {
    if (*p != '%' || p[1] == '%') {
      w.put(*p);
      p += *p == '%' ? 2 : 1;
      if (!w.ok) return fail(QZ_E2BIG);
      continue;
    }
    ++p;
    mon_spec sp;
    for (bool more = true; more;) {
      switch (*p) {
        case '=':
          if (p[1] == 0) return fail(QZ_EMONCONV);
          sp.fill = p[1];
          p += 2;
          break;
        case '^': sp.nogroup = true; ++p; break;
        case '+': sp.plus = true; ++p; break;
        case '(': sp.paren = true; ++p; break;
        case '!': sp.nosym = true; ++p; break;
        case '-': sp.left = true; ++p; break;
        default: more = false; break;
      }
    }
    read_num(&p, &sp.width);
    if (*p == '#') {
      ++p;
      read_num(&p, &sp.lprec);
    }
    if (*p == '.') {
      ++p;
      read_num(&p, &sp.rprec);
    }
    sp.conv = *p;
    if (sp.conv != 'i' && sp.conv != 'n') return fail(QZ_EMONCONV);
    ++p;
    const double v = va_arg(ap, double);
    if (fmon_one(loc, sp, v, &o) != 0) return fail(0);
  }
  *o.pos = 0;
  va_end(ap);
  return o.written;
}

int32_t qz_wcsfmon(qz_locale *loc, qz_wchar *out, int32_t size, const qz_wchar *fmt, ...) {
  if (out == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return -1;
  }
  va_list ap;
  va_start(ap, fmt);
  int32_t r = qz_fmon_engine(loc, out, size, fmt, ap);
  va_end(ap);
  return r;
}

int32_t qz_mbsfmon(qz_locale *loc, char *out, int32_t size, const char *fmt, ...) {
  if (out == nullptr || fmt == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return -1;
  }
  auto empty = [&]() {
    if (size >= qz_mb_loc_min(loc) && size > 0) qz_mbsterm(loc, out);
    return -1;
  };
  if (size < 0) {
    qz_set_error(loc, QZ_E2BIG);
    return empty();
  }
  va_list ap;
  va_start(ap, fmt);
  const int32_t r = qz_wide_fmt_to_mb(loc, out, size, fmt, qz_fmon_engine, ap);
  va_end(ap);
  return r < 0 ? empty() : r;
}

const qz_wchar *qz_pmon_engine(qz_locale *loc, const qz_wchar *in, const qz_wchar *fmt,
                               va_list ap_in) {
  if (in == nullptr || fmt == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return nullptr;
  }
  va_list ap;
  va_copy(ap, ap_in);
  auto fail = [&](int32_t err) -> const qz_wchar * {
    if (err != 0) qz_set_error(loc, err);
    va_end(ap);
    return nullptr;
  };
  const qz_lc_monetary &m = loc->nmm.monetary;
  const qz_wchar *p = in, *f = fmt;
  while (*f != 0) {
    if (qz_num_wc_class(loc, *f, kSpace)) {
      while (*f != 0 && qz_num_wc_class(loc, *f, kSpace)) ++f;
      while (*p != 0 && qz_num_wc_class(loc, *p, kSpace)) ++p;
      continue;
    }
    if (*f != '%' || f[1] == '%') {
      if (*p != *f) return fail(QZ_EFMTCONV);
      ++p;
      f += *f == '%' ? 2 : 1;
      continue;
    }
    ++f;
    int32_t width = 0, prec = -1;
    qz_fmt_flags flags = 0;
    if (qz_fmt_parse_spec(loc, &f, &width, &prec, &flags, nullptr, nullptr) != 0) return fail(0);
    if (flags & QZ_FMT_SUPPRESS) return fail(QZ_EFMTCONV);
    if (*f == 0) return fail(QZ_EFMTCONV);
    if (!(flags & (QZ_FMT_LEFT | QZ_FMT_ZERO)))
      while (*p != 0 && qz_num_wc_class(loc, *p, kSpace)) ++p;
    const qz_wchar conv = *f++;
    if (conv != 'i' && conv != 'n') return fail(QZ_EFMTCONV);
    layout pl, nl;
    if (!make_layout(m.p_cs_precedes, m.p_sign_posn, m.p_sep_by_space, &pl) ||
        !make_layout(m.n_cs_precedes, m.n_sign_posn, m.n_sep_by_space, &nl))
      return fail(0);
    const qz_wchar *sym = or_empty(conv == 'i' ? m.int_curr_symbol.wc : m.currency_symbol.wc);
    const qz_wchar *psign = or_empty(m.positive_sign.wc);
    const qz_wchar *nsign = or_empty(m.negative_sign.wc);
    // With a width, the characters up to that display width form the text.
    qz_num_wide field;
    field.heap = nullptr;
    const qz_wchar *text = p;
    if (width > 0) {
      int32_t n = 0, cols = 0;
      while (p[n] != 0 && cols < width) cols += qz_fmt_wcwidth(loc, p[n++]);
      qz_wchar *buf = field.small;
      if (n + 1 > 256) {
        field.heap = static_cast<qz_wchar *>(qz_alloc((static_cast<size_t>(n) + 1) * sizeof(qz_wchar)));
        if (field.heap == nullptr) return fail(QZ_ENOMEM);
        buf = field.heap;
      }
      std::memcpy(buf, p, static_cast<size_t>(n) * sizeof(qz_wchar));
      buf[n] = 0;
      text = buf;
    }
    const bool grouped = (flags & QZ_FMT_GROUP) != 0;
    double pv = 0, nv = 0;
    int32_t pu = 0, nu = 0;
    bool pm = pmon_match(loc, text, pl, psign, sym, grouped, &pv, &pu) && pv >= 0;
    bool nm = pmon_match(loc, text, nl, nsign, sym, grouped, &nv, &nu) && nv >= 0;
    double *dst = va_arg(ap, double *);
    if (pm || nm) {
      const bool use_neg = nm && (!pm || nu > pu);
      if (dst != nullptr) *dst = use_neg ? -nv : pv;
      p += use_neg ? nu : pu;
      qz_free(field.heap);
      continue;
    }
    double ev = 0;
    int32_t eu = 0;
    const bool em = pmon_match(loc, text, pl, kEmpty, sym, grouped, &ev, &eu);
    qz_free(field.heap);
    if (!em) return fail(QZ_EMONMATCH);
    if (dst != nullptr) *dst = ev;
    va_end(ap);
    return p + eu;
  }
  va_end(ap);
  return p;
}

const qz_wchar *qz_wcspmon(qz_locale *loc, const qz_wchar *in, const qz_wchar *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const qz_wchar *r = qz_pmon_engine(loc, in, fmt, ap);
  va_end(ap);
  return r;
}

const char *qz_mbspmon(qz_locale *loc, const char *in, const char *fmt, ...) {
  if (in == nullptr || fmt == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return nullptr;
  }
  qz_num_wide wi, wf;
  if (qz_num_widen_all(loc, in, &wi) != 0) return nullptr;
  if (qz_num_widen_all(loc, fmt, &wf) != 0) {
    qz_num_wide_free(&wi);
    return nullptr;
  }
  va_list ap;
  va_start(ap, fmt);
  const qz_wchar *r = qz_pmon_engine(loc, wi.ws, wf.ws, ap);
  va_end(ap);
  const char *res = nullptr;
  if (r != nullptr) res = qz_num_mb_advance(loc, in, static_cast<int32_t>(r - wi.ws));
  qz_num_wide_free(&wi);
  qz_num_wide_free(&wf);
  return res;
}

}  // extern "C"

int32_t qz_wide_fmt_to_mb(qz_locale *loc, char *out, int32_t size, const char *fmt,
                          qz_wide_fmt_engine engine, va_list ap_in) {
  qz_num_wide wf;
  if (qz_num_widen_all(loc, fmt, &wf) != 0) return -1;
  qz_wchar small[512];
  qz_wchar *wout = small;
  if (static_cast<int64_t>(size) + 1 > 512) {
    wout = static_cast<qz_wchar *>(qz_alloc((static_cast<size_t>(size) + 1) * sizeof(qz_wchar)));
    if (wout == nullptr) {
      qz_num_wide_free(&wf);
      qz_set_error(loc, QZ_ENOMEM);
      return -1;
    }
  }
  va_list ap;
  va_copy(ap, ap_in);
  int32_t r = engine(loc, wout, size, wf.ws, ap);
  va_end(ap);
  qz_num_wide_free(&wf);
  if (r >= 0) r = __qz_get_mbstring(loc, out, wout, size);
  if (wout != small) qz_free(wout);
  return r < 0 ? -1 : r;
}
