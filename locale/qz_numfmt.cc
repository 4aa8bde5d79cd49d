// Number formatting: directive parser, integer / float / character /
// string writers, the integer-field reader and the formatting engine.
#include "locale/qz_numfmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>

#include "locale/qz_ctype.h"
#include "locale/qz_frame.h"
#include "locale/qz_lcnumeric.h"
#include "locale/qz_mbchar.h"
#include "locale/qz_monfmt.h"
#include "locale/qz_numconv.h"

namespace {

constexpr int32_t kPrint = 256;
constexpr int32_t kSpace = 16;
constexpr int32_t kMaxGroups = 400;  // separators a double's integer digits can need
constexpr int32_t kCount = 1 << 30;  // widths and precisions are clamped below this

const qz_wchar kMinus[] = {'-', 0};
const qz_wchar kPlus[] = {'+', 0};

// The locale's sign strings, with the defaults of a locale that lacks them.
const qz_wchar *neg_sign(qz_locale *loc) {
  const qz_wchar *s = loc->nmm.numeric.negative_sign.wc;
  return s != nullptr && s[0] != 0 ? s : kMinus;
}
const qz_wchar *pos_sign(qz_locale *loc) {
  const qz_wchar *s = loc->nmm.numeric.positive_sign.wc;
  if (s != nullptr) return s;
  return loc->nmm.numeric.positive_sign.mb == nullptr ? kPlus : s;
}

int32_t wlen(const qz_wchar *s) { return s == nullptr ? 0 : qz_wcslen(s); }

// The mask of the locale-defined class "full_width" (0 without it). The
// name is none of the fixed class names, so only the locale's own classes
// are searched, as qz_ctype does after the fixed names.
int32_t full_width_mask(qz_locale *loc) {
  if (loc->user_classes == nullptr) return 0;
  for (int32_t i = 0; i < loc->user_class_count; ++i) {
    const qz_user_class &u = loc->user_classes[i];
    if (u.name != nullptr && std::strcmp(u.name, "full_width") == 0)
      return static_cast<int32_t>(2048u << (static_cast<uint32_t>(u.number) & 31u));
  }
  return 0;
}

int32_t width_with(qz_locale *loc, int32_t mask, qz_wchar w) {
  if (mask == 0) return 1;
  const int32_t cls = qz_num_wc_class(loc, w, kPrint | mask);
  return (cls & kPrint) && (cls & mask) ? 2 : 1;
}

int32_t text_width(qz_locale *loc, int32_t mask, const qz_wchar *s, int32_t n) {
  if (mask == 0) return n;  // every character one column
  int32_t w = 0;
  for (int32_t i = 0; i < n; ++i) w += width_with(loc, mask, s[i]);
  return w;
}

bool put(qz_fmt_out *o, qz_wchar c) {
  if (o->written >= o->size) return false;
  *o->pos++ = c;
  ++o->written;
  return true;
}

bool put_n(qz_fmt_out *o, const qz_wchar *s, int32_t n) {
  if (n <= 0) return true;
  if (o->written + static_cast<int64_t>(n) > o->size) {
    for (int32_t i = 0; i < n; ++i)
      if (!put(o, s[i])) return false;
    return true;
  }
  std::memcpy(o->pos, s, static_cast<size_t>(n) * sizeof(qz_wchar));
  o->pos += n;
  o->written += n;
  return true;
}

bool put_rep(qz_fmt_out *o, qz_wchar c, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (!put(o, c)) return false;
  return true;
}

bool fits(const qz_fmt_out *o, int64_t n) { return o->written + n <= o->size; }

// Pads of pad character width padw that fill `width` after `used` columns.
int32_t pad_count(int32_t width, int32_t used, int32_t padw) {
  if (width < used || padw <= 0) return 0;
  return (width - used + padw / 2) / padw;
}

// Separator places under the numeric grouping for n digits, as counts of
// digits to the right of each separator, ascending. The listed sizes are
// used once each; the last repeats; a last size below 0 stops the grouping
// and a last size of 0 repeats the size before it.
int32_t group_plan(const qz_lc_grouping &g, int32_t n, int32_t *cums) {
  int32_t count = 0, cum = 0, idx = 0, rep = 0;
  for (;;) {
    int32_t size;
    if (idx < g.count) {
      size = g.sizes[idx];
      if (size < 0) return count;
      if (size == 0) {
        if (idx == 0) return count;
        size = g.sizes[idx - 1];
        rep = size;
        idx = g.count;
      } else {
        ++idx;
        if (idx == g.count) rep = size;
      }
    } else {
      size = rep;
    }
    if (size <= 0) return count;
    cum += size;
    if (cum >= n || count >= kMaxGroups) return count;
    cums[count++] = cum;
  }
}

// Writes n digits with separators at the planned places.
bool put_grouped(qz_fmt_out *o, const qz_wchar *digits, int32_t n, const int32_t *cums,
                 int32_t seps, const qz_wchar *sep, int32_t seplen) {
  if (seps == 0) return put_n(o, digits, n);
  int32_t next = seps - 1;  // the separator with the most digits to its right first
  for (int32_t i = 0; i < n; ++i) {
    if (!put(o, digits[i])) return false;
    const int32_t right = n - 1 - i;
    if (next >= 0 && right == cums[next]) {
      if (!put_n(o, sep, seplen)) return false;
      --next;
    }
  }
  return true;
}

// A wide string's characters within a prefix of a fixed buffer.
struct sign_field {
  qz_wchar text[64];
  int32_t len = 0;
};

// The sign field of a float: as long as the longer sign string, shorter
// signs preceded by spaces. kind: 0 none, 1 negative, 2 positive, 3 spaces.
void make_sign_field(qz_locale *loc, int32_t kind, sign_field *f) {
  f->len = 0;
  if (kind == 0) return;
  const qz_wchar *neg = neg_sign(loc), *pos = pos_sign(loc);
  int32_t field = wlen(neg) > wlen(pos) ? wlen(neg) : wlen(pos);
  if (field > 63) field = 63;
  const qz_wchar *s = kind == 1 ? neg : kind == 2 ? pos : nullptr;
  int32_t sl = s == nullptr ? 0 : wlen(s);
  if (sl > field) sl = field;
  for (int32_t i = 0; i < field - sl; ++i) f->text[f->len++] = ' ';
  for (int32_t i = 0; i < sl; ++i) f->text[f->len++] = s[i];
}

// The C locale, so that the C runtime's float conversion writes '.'
// whatever locale the host process set.
locale_t c_locale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// The C runtime's text of mag under "%[#][-][0][width][.prec]<letter>";
// into buf when it fits (cap bytes), else into *heap (when the text could
// still fit in the output, else null with *needed set).
const char *c_format(double mag, qz_fmt_flags flags, int32_t width, int32_t prec, char letter,
                     char *buf, int32_t cap, char **heap, int32_t limit, int32_t *len) {
  // The shortest road: std::to_chars writes exactly what printf's conversion
  // of the same letter and precision writes in the C locale; the alternate
  // form and texts too long for buf take the C runtime.
  if (!(flags & QZ_FMT_ALT)) {
    const std::chars_format cf = letter == 'f' ? std::chars_format::fixed
                                 : letter == 'e' || letter == 'E' ? std::chars_format::scientific
                                                                  : std::chars_format::general;
    const int32_t p = prec < 0 ? 6 : prec;
    const int32_t room = cap - 1 - (width > 0 ? width : 0);
    if (room > 0) {
      std::to_chars_result r = std::to_chars(buf, buf + room, mag, cf, p);
      if (r.ec == std::errc()) {
        int32_t n = static_cast<int32_t>(r.ptr - buf);
        if (letter == 'E' || letter == 'G')
          for (int32_t i = 0; i < n; ++i)
            if (buf[i] >= 'a' && buf[i] <= 'z') buf[i] = static_cast<char>(buf[i] - 'a' + 'A');
        if (width > n) {
          const int32_t pad = width - n;
          if (flags & QZ_FMT_LEFT) {
            std::memset(buf + n, ' ', static_cast<size_t>(pad));
          } else {
            std::memmove(buf + pad, buf, static_cast<size_t>(n));
            const bool zeros = (flags & QZ_FMT_ZERO) && std::isfinite(mag);
            std::memset(buf, zeros ? '0' : ' ', static_cast<size_t>(pad));
          }
          n = width;
        }
        buf[n] = 0;
        *len = n;
        return buf;
      }
    }
  }
  char spec[48];
  int32_t k = 0;
  spec[k++] = '%';
  if (flags & QZ_FMT_ALT) spec[k++] = '#';
  if (flags & QZ_FMT_LEFT) spec[k++] = '-';
  if (flags & QZ_FMT_ZERO) spec[k++] = '0';
  if (width > 0) k += snprintf(spec + k, sizeof spec - k, "%d", width);
  if (prec >= 0) k += snprintf(spec + k, sizeof spec - k, ".%d", prec);
  spec[k++] = letter;
  spec[k] = 0;
  locale_t old = uselocale(c_locale());
  int n = snprintf(buf, static_cast<size_t>(cap), spec, mag);
  const char *r = buf;
  if (n >= cap) {
    r = nullptr;
    if (n <= limit) {
      *heap = static_cast<char *>(qz_alloc(static_cast<size_t>(n) + 1));
      if (*heap != nullptr) {
        snprintf(*heap, static_cast<size_t>(n) + 1, spec, mag);
        r = *heap;
      }
    }
  }
  uselocale(old);
  if (n < 0) {
    // The C runtime failed (no memory for a long conversion): no text, and
    // a length no output limit refuses, so the caller reports error 3.
    qz_free(*heap);
    *heap = nullptr;
    *len = -1;
    return nullptr;
  }
  *len = n;
  return r;
}

// Display width of a C-runtime float text with the locale's decimal point.
int32_t c_text_width(qz_locale *loc, int32_t fw, const char *t, int32_t n, int32_t point_width) {
  int32_t w = 0;
  for (int32_t i = 0; i < n; ++i)
    w += t[i] == '.' ? point_width : width_with(loc, fw, static_cast<unsigned char>(t[i]));
  return w;
}

bool is_ascii_digit(qz_wchar c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(qz_wchar c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Two decimal digits a step.
const char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Reads ASCII digits into *v (clamped), advancing *p.
void read_count(const qz_wchar **p, int32_t *v) {
  int64_t n = 0;
  while (is_ascii_digit(**p)) {
    n = n * 10 + (**p - '0');
    if (n > kCount) n = kCount;
    ++*p;
  }
  *v = static_cast<int32_t>(n);
}

}  // namespace

extern "C" {

int32_t qz_fmt_wcwidth(qz_locale *loc, qz_wchar w) {
  return width_with(loc, full_width_mask(loc), w);
}

// ---- directive parser --------------------------------------------------

int32_t qz_fmt_parse_spec(qz_locale *loc, const qz_wchar **fmt, int32_t *width, int32_t *prec,
                          qz_fmt_flags *flags, int32_t *pos, va_list *ap) {
  const qz_wchar *p = *fmt;
  *width = 0;
  *prec = -1;
  // Position prefix: digits followed by '$'.
  const qz_wchar *q = p;
  while (is_ascii_digit(*q)) ++q;
  if (q != p && *q == '$') {
    if (pos == nullptr) {
      qz_set_error(loc, QZ_EFMTPREC);
      return -1;
    }
    read_count(&p, pos);
    ++p;
  }
  for (;;) {
    const qz_wchar c = *p;
    if (c == ' ') *flags |= QZ_FMT_SPACE;
    else if (c == '#') *flags |= QZ_FMT_ALT;
    else if (c == '\'') *flags |= QZ_FMT_GROUP;
    else if (c == '+') *flags |= QZ_FMT_PLUS;
    else if (c == '-') *flags |= QZ_FMT_LEFT;
    else if (c == '0') {
      if (!(*flags & QZ_FMT_LEFT)) *flags |= QZ_FMT_ZERO;
      ++p;
      break;
    } else {
      break;
    }
    ++p;
  }
  if (*p == '*') {
    ++p;
    if (*flags & QZ_FMT_ARGWIDTH) {
      if (ap == nullptr) {
        qz_set_error(loc, QZ_EFMTCONV);
        return -1;
      }
      int w = va_arg(*ap, int);
      if (w < 0) {
        *flags |= QZ_FMT_LEFT;
        *flags &= ~static_cast<qz_fmt_flags>(QZ_FMT_ZERO);
        w = w == INT32_MIN ? kCount : -w;
      }
      *width = w > kCount ? kCount : w;
    } else {
      *flags |= QZ_FMT_SUPPRESS;
    }
  } else {
    read_count(&p, width);
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      ++p;
      if (ap == nullptr) {
        qz_set_error(loc, QZ_EFMTCONV);
        return -1;
      }
      int v = va_arg(*ap, int);
      *prec = v < 0 ? -1 : v > kCount ? kCount : v;
    } else if (is_ascii_digit(*p)) {
      read_count(&p, prec);
    } else if (is_ascii_letter(*p) || *p == 0) {
      *prec = 0;  // the end of the format is reported by the caller
    } else {
      qz_set_error(loc, QZ_EFMTPREC);
      return -1;
    }
  }
  *fmt = p;
  return 0;
}

// ---- writers ---------------------------------------------------------------

int32_t qz_fmt_put_int(qz_locale *loc, uint32_t mag, int32_t negative, int32_t base,
                       qz_fmt_out *out, int32_t width, int32_t prec, qz_fmt_flags flags) {
  const int32_t fw = full_width_mask(loc);
  if (base > 36 || base < 2) {
    qz_set_error(loc, QZ_ERANGE);
    return -1;
  }
  qz_wchar buf[33];
  qz_wchar *digits = buf + 33;  // filled from the end
  {
    uint32_t m = mag;
    const char a = (flags & QZ_FMT_UPPER) ? 'A' : 'a';
    if (base == 10) {
      // Two digits a step.
      while (m >= 100) {
        const uint32_t r = m % 100;
        m /= 100;
        *--digits = static_cast<qz_wchar>(kPairs[2 * r + 1]);
        *--digits = static_cast<qz_wchar>(kPairs[2 * r]);
      }
      if (m >= 10) {
        *--digits = static_cast<qz_wchar>(kPairs[2 * m + 1]);
        *--digits = static_cast<qz_wchar>(kPairs[2 * m]);
      } else {
        *--digits = '0' + m;
      }
    } else {
      do {
        const uint32_t d = m % static_cast<uint32_t>(base);
        *--digits = d < 10 ? '0' + d : a + (d - 10);
        m /= static_cast<uint32_t>(base);
      } while (m != 0);
    }
  }
  const int32_t nd = static_cast<int32_t>(buf + 33 - digits);
  const int32_t dwidth = text_width(loc, fw, digits, nd);
  const int32_t zerow = width_with(loc, fw, '0');
  if (base == 8 && (flags & QZ_FMT_ALT) && prec <= dwidth) prec = dwidth + zerow;

  int32_t cums[32];
  int32_t seps = 0, seplen = 0;
  const qz_wchar *sep = loc->nmm.numeric.thousands_sep.wc;
  if ((flags & QZ_FMT_GROUP) && sep != nullptr && sep[0] != 0) {
    seplen = wlen(sep);
    seps = group_plan(loc->nmm.numeric.grouping, nd, cums);
    if (seps > 32) seps = 32;
  }
  const int32_t zeros = nd < prec ? prec - nd : 0;

  const qz_wchar *sign = nullptr;
  int32_t signlen = 0;
  int32_t spaces = 0;  // the space flag's stand-in for the positive sign
  if (negative) {
    sign = neg_sign(loc);
    signlen = wlen(sign);
  } else if (flags & QZ_FMT_PLUS) {
    sign = pos_sign(loc);
    signlen = wlen(sign);
  } else if (flags & QZ_FMT_SPACE) {
    spaces = wlen(pos_sign(loc));
  }
  static const qz_wchar kHex[] = {'0', 'x', 0}, kHexU[] = {'0', 'X', 0};
  const qz_wchar *prefix = nullptr;
  if (base == 16 && (flags & QZ_FMT_ALT)) prefix = (flags & QZ_FMT_UPPER) ? kHexU : kHex;
  const int32_t prefixlen = prefix != nullptr ? 2 : 0;

  int64_t dw = dwidth + static_cast<int64_t>(zeros) * zerow +
               static_cast<int64_t>(seps) * text_width(loc, fw, sep, seplen) +
               (sign != nullptr ? text_width(loc, fw, sign, signlen) : 0) + spaces +
               (prefix != nullptr ? text_width(loc, fw, prefix, prefixlen) : 0);
  const bool zero_pad = (flags & QZ_FMT_ZERO) != 0;
  const qz_wchar padc = zero_pad ? '0' : ' ';
  const int32_t pads =
      dw <= width ? pad_count(width, static_cast<int32_t>(dw), width_with(loc, fw, padc)) : 0;
  const int64_t total = nd + static_cast<int64_t>(zeros) + static_cast<int64_t>(seps) * seplen +
                        signlen + spaces + prefixlen + pads;
  if (!fits(out, total)) {
    qz_set_error(loc, QZ_E2BIG);
    return -1;
  }
  auto sign_part = [&]() {
    if (sign != nullptr) put_n(out, sign, signlen);
    put_rep(out, ' ', spaces);
  };
  auto number_part = [&]() {
    if (prefix != nullptr) put_n(out, prefix, prefixlen);
    put_rep(out, '0', zeros);
    put_grouped(out, digits, nd, cums, seps, sep, seplen);
  };
  if (flags & QZ_FMT_LEFT) {
    sign_part();
    number_part();
    put_rep(out, ' ', pads);
  } else if (zero_pad) {
    sign_part();
    put_rep(out, '0', pads);
    number_part();
  } else {
    put_rep(out, ' ', pads);
    sign_part();
    number_part();
  }
  return 0;
}

int32_t qz_fmt_put_float(qz_locale *loc, double value, qz_fmt_out *out, int32_t width,
                         int32_t prec, qz_fmt_flags flags, int32_t kind) {
  const int32_t fw = full_width_mask(loc);
  if (width >= 100) {
    qz_set_error(loc, QZ_E2BIG);
    return -1;
  }
  char letter;
  switch (kind) {
    case QZ_FLT_E: letter = 'E'; break;
    case QZ_FLT_G: letter = 'G'; break;
    case QZ_FLT_LE: letter = 'e'; break;
    case QZ_FLT_F: letter = 'f'; break;
    default: letter = 'g'; break;
  }
  const bool neg = std::signbit(value) && !std::isnan(value);
  const double mag = std::fabs(value);
  // A finite value under "%f" and "%e" (or any '#' form) shows every one of
  // its prec decimals: a precision the output room cannot hold is refused
  // before the C runtime is asked for a text of that size.
  const bool keeps_decimals = kind == QZ_FLT_F || kind == QZ_FLT_E || kind == QZ_FLT_LE ||
                              (flags & QZ_FMT_ALT) != 0;
  if (keeps_decimals && std::isfinite(mag) && prec > out->size - out->written) {
    qz_set_error(loc, QZ_E2BIG);
    return -1;
  }

  // The decimal point: the locale's, '.' for a locale without one.
  static const qz_wchar kDot[] = {'.', 0};
  const qz_lc_string &dp = loc->nmm.numeric.decimal_point;
  const qz_wchar *point = dp.wc;
  if (point == nullptr) {
    if (dp.mb != nullptr) {
      qz_set_error(loc, QZ_EILSEQ);
      return -1;
    }
    point = kDot;
  }
  const int32_t pointlen = wlen(point);
  const int32_t pointw = text_width(loc, fw, point, pointlen);

  const int32_t limit = out->size - out->written;  // longer texts cannot fit
  char buf[512];
  char *heap = nullptr;
  int32_t len = 0;

  // Separators: planned over the integer digits the value really shows at
  // this precision (rounding can add one), counted from an unpadded text.
  int32_t cums[kMaxGroups];
  int32_t seps = 0, seplen = 0, own_digits = 0;
  const qz_wchar *sep = loc->nmm.numeric.thousands_sep.wc;
  if (kind == QZ_FLT_F && (flags & QZ_FMT_GROUP) && std::isfinite(mag) && sep != nullptr &&
      sep[0] != 0) {
    const char *t = c_format(mag, 0, 0, prec, 'f', buf, sizeof buf, &heap, limit, &len);
    if (t == nullptr) {
      qz_free(heap);
      qz_set_error(loc, heap == nullptr && len <= limit ? QZ_ENOMEM : QZ_E2BIG);
      return -1;
    }
    int32_t d = 0;
    while (d < len && t[d] >= '0' && t[d] <= '9') ++d;
    own_digits = d;
    qz_free(heap);
    heap = nullptr;
    seplen = wlen(sep);
    seps = group_plan(loc->nmm.numeric.grouping, d, cums);
  }
  const int32_t sep_width = seps * text_width(loc, fw, sep, seplen);

  sign_field sf;
  make_sign_field(loc, neg ? 1 : (flags & QZ_FMT_PLUS) ? 2 : (flags & QZ_FMT_SPACE) ? 3 : 0, &sf);
  int32_t w2 = width - text_width(loc, fw, sf.text, sf.len) - sep_width;
  const qz_fmt_flags cflags = flags & (QZ_FMT_ALT | QZ_FMT_LEFT | QZ_FMT_ZERO);
  const char *t = c_format(mag, cflags, w2, prec, letter, buf, sizeof buf, &heap, limit, &len);
  if (t != nullptr && w2 > 0) {
    const int32_t tw = c_text_width(loc, fw, t, len, pointw);
    if (tw > w2) {
      qz_free(heap);
      heap = nullptr;
      w2 -= tw - w2;
      t = c_format(mag, cflags, w2, prec, letter, buf, sizeof buf, &heap, limit, &len);
    }
  }
  if (t == nullptr) {
    qz_set_error(loc, len > limit ? QZ_E2BIG : QZ_ENOMEM);
    return -1;
  }

  // Copy: leading spaces, sign field, integer digits with separators, the
  // point, the fraction, the exponent with its sign field, trailing spaces.
  bool ok = true;
  int32_t i = 0;
  while (ok && i < len && t[i] == ' ') ok = put(out, t[i++]);
  ok = ok && put_n(out, sf.text, sf.len);
  int32_t ds = i;
  while (i < len && t[i] >= '0' && t[i] <= '9') ++i;
  if (ok && i > ds) {
    // Pad zeros before the value's own digits stay ungrouped.
    const int32_t nd = i - ds;
    const int32_t lead = seps > 0 && nd > own_digits ? nd - own_digits : 0;
    for (int32_t k = ds; ok && k < ds + lead; ++k) ok = put(out, static_cast<unsigned char>(t[k]));
    if (seps > 0) {
      qz_wchar dg[kMaxGroups + 8];
      const int32_t n = nd - lead;
      if (n > kMaxGroups + 8) {
        qz_free(heap);
        qz_set_error(loc, QZ_E2BIG);
        return -1;
      }
      for (int32_t k = 0; k < n; ++k) dg[k] = static_cast<unsigned char>(t[ds + lead + k]);
      ok = ok && put_grouped(out, dg, n, cums, seps, sep, seplen);
    } else {
      for (int32_t k = ds + lead; ok && k < i; ++k) ok = put(out, static_cast<unsigned char>(t[k]));
    }
  }
  while (ok && i < len && t[i] != ' ') {
    const char c = t[i];
    if (c == '.') {
      ok = put_n(out, point, pointlen);
      ++i;
    } else if ((c == 'e' || c == 'E') && i + 1 < len && (t[i + 1] == '+' || t[i + 1] == '-')) {
      ok = put(out, static_cast<unsigned char>(c));
      sign_field ef;
      make_sign_field(loc, t[i + 1] == '-' ? 1 : 2, &ef);
      ok = ok && put_n(out, ef.text, ef.len);
      i += 2;
    } else {
      ok = put(out, static_cast<unsigned char>(c));
      ++i;
    }
  }
  while (ok && i < len) ok = put(out, static_cast<unsigned char>(t[i++]));
  qz_free(heap);
  if (!ok) {
    qz_set_error(loc, QZ_E2BIG);
    return -1;
  }
  return 0;
}

int32_t qz_fmt_put_char(qz_locale *loc, qz_wchar c, qz_fmt_out *out, int32_t width,
                        qz_fmt_flags flags) {
  const int32_t fw = full_width_mask(loc);
  const qz_wchar padc = (flags & QZ_FMT_ZERO) ? '0' : ' ';
  const int32_t cw = width_with(loc, fw, c);
  const int32_t pads = pad_count(width, cw, width_with(loc, fw, padc));
  if (!fits(out, 1 + static_cast<int64_t>(pads))) {
    qz_set_error(loc, QZ_E2BIG);
    return -1;
  }
  if (flags & QZ_FMT_LEFT) {
    put(out, c);
    put_rep(out, ' ', pads);
  } else {
    put_rep(out, padc, pads);
    put(out, c);
  }
  return 0;
}

int32_t qz_fmt_put_string(qz_locale *loc, const qz_wchar *s, qz_fmt_out *out, int32_t width,
                          int32_t prec, qz_fmt_flags flags) {
  const int32_t fw = full_width_mask(loc);
  if (s == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return -1;
  }
  if (width > 0 && prec < 0) prec = width;
  int32_t n = 0;
  while (s[n] != 0 && (prec < 0 || n < prec)) ++n;
  const int32_t sw = text_width(loc, fw, s, n);
  const int32_t pads = width > sw ? width - sw : 0;
  if (!fits(out, n + static_cast<int64_t>(pads))) {
    qz_set_error(loc, QZ_E2BIG);
    return -1;
  }
  if (flags & QZ_FMT_LEFT) {
    put_n(out, s, n);
    put_rep(out, ' ', pads);
  } else {
    put_rep(out, (flags & QZ_FMT_ZERO) ? '0' : ' ', pads);
    put_n(out, s, n);
  }
  return 0;
}

// ---- integer field ---------------------------------------------------------

static int32_t digit_value(qz_wchar c) {
  if (c >= '0' && c <= '9') return static_cast<int32_t>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<int32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'Z') return static_cast<int32_t>(c - 'A' + 10);
  return 99;
}

int32_t qz_scan_int_field(qz_locale *loc, uint32_t *mag, int32_t *negative, int32_t base,
                          const qz_wchar **in, int32_t width, int32_t prec) {
  const int32_t fw = full_width_mask(loc);
  const qz_wchar *p = *in;
  *negative = 0;
  *mag = 0;
  const qz_wchar *neg = loc->nmm.numeric.negative_sign.wc;
  // The characters of a negative sign at p: the whole locale sign, or '-'.
  auto sign_len = [&]() -> int32_t {
    const int32_t l = qz_num_wc_prefix(p, neg);
    return l > 0 ? l : *p == '-' ? 1 : 0;
  };
  if (width <= 0) {
    const int32_t taken = sign_len();
    if (taken > 0) {
      *negative = 1;
      p += taken;
      // The sign stands directly before the digits: the conversion below
      // would take a second sign or blanks of its own.
      if (*p == 0 || digit_value(*p) >= base) {
        qz_set_error(loc, QZ_ERANGE);
        return -1;
      }
    }
    const qz_wchar *e = p;
    uint32_t v = qz_wcstoul(loc, p, &e, base, 0);
    if (e == p) {
      qz_set_error(loc, QZ_ERANGE);
      return -1;
    }
    if (prec > 0 && taken + (e - p) < prec) return -1;
    *mag = v;
    *in = e;
    return 0;
  }
  int32_t left = width, taken = 0;
  auto step = [&](int32_t cols) {
    left -= cols;
    ++taken;
    ++p;
  };
  while (left > 0 && *p != 0 && qz_num_wc_class(loc, *p, kSpace)) step(1);
  if (left > 0 && sign_len() > 0) {
    *negative = 1;
    for (int32_t k = sign_len(); k > 0 && left > 0; --k) step(width_with(loc, fw, *p));
  } else if (left > 0 && *p == '+') {
    step(1);
  }
  if (left <= 0) return -1;
  // The field takes every digit its width allows. Leading zeros are not
  // kept, and past 63 significant digits (far beyond the range, which the
  // conversion then reports as such) the digits are read but not kept:
  // the field never ends inside its number.
  qz_wchar digits[64];
  int32_t nd = 0, seen = 0;
  while (*p != 0 && digit_value(*p) < base) {
    const int32_t cw = width_with(loc, fw, *p);
    if (cw > left) break;
    if ((nd > 0 || digit_value(*p) != 0) && nd < 63) digits[nd++] = *p;
    ++seen;
    step(cw);
  }
  if (seen > 0 && nd == 0) digits[nd++] = '0';
  digits[nd] = 0;
  const qz_wchar *e = digits;
  uint32_t v = nd > 0 ? qz_wcstoul(loc, digits, &e, base, 0) : 0;
  if (nd == 0 || e == digits) {
    qz_set_error(loc, QZ_ERANGE);
    return -1;
  }
  while (left > 0 && *p != 0 && qz_num_wc_class(loc, *p, kSpace)) step(1);
  if (prec > 0 && taken < prec) return -1;
  *mag = v;
  *in = p;
  return 0;
}

// ---- engine ----------------------------------------------------------------

int32_t qz_fnum_engine(qz_locale *loc, qz_wchar *out, int32_t size, const qz_wchar *fmt,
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
  while (*p != 0) {
    if (*p != '%') {
      if (!put(&o, *p++)) return fail(QZ_E2BIG);
      continue;
    }
    ++p;
    if (*p == '%') {
      if (!put(&o, *p++)) return fail(QZ_E2BIG);
      continue;
    }
    int32_t width = 0, prec = -1;
    qz_fmt_flags flags = QZ_FMT_ARGWIDTH;
    if (qz_fmt_parse_spec(loc, &p, &width, &prec, &flags, nullptr, &ap) != 0) return fail(0);
    int32_t mod = QZ_FMT_MOD_NONE;
    if (*p == 'h' || *p == 'H') {
      mod = QZ_FMT_MOD_SHORT;
      ++p;
    } else if (*p == 'l' || *p == 'L') {
      mod = QZ_FMT_MOD_LONG;
      ++p;
    }
    const qz_wchar conv = *p;
    if (conv == 0) return fail(QZ_EFMTEND);
    ++p;
    int32_t r = 0;
    switch (conv) {
      case 'd': case 'i': case 'o': case 'x': case 'X': case 'b': case 'q': {
        int v = va_arg(ap, int);
        if (mod == QZ_FMT_MOD_SHORT) v = static_cast<int16_t>(v);
        const int32_t base = conv == 'o' ? 8 : conv == 'x' || conv == 'X' ? 16
                             : conv == 'b' ? 2 : conv == 'q' ? 4 : 10;
        if (conv == 'X') flags |= QZ_FMT_UPPER;
        const uint32_t mag = v < 0 ? 0U - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        r = qz_fmt_put_int(loc, mag, v < 0, base, &o, width, prec, flags);
        break;
      }
      case 'u': {
        unsigned v = va_arg(ap, unsigned);
        if (mod == QZ_FMT_MOD_SHORT) v = static_cast<uint16_t>(v);
        r = qz_fmt_put_int(loc, v, 0, 10, &o, width, prec, flags);
        break;
      }
      case 'e': case 'E': case 'f': case 'g': case 'G': {
        const double v = va_arg(ap, double);
        const int32_t kind = conv == 'e' ? QZ_FLT_LE : conv == 'E' ? QZ_FLT_E
                             : conv == 'f' ? QZ_FLT_F : conv == 'g' ? QZ_FLT_LG : QZ_FLT_G;
        r = qz_fmt_put_float(loc, v, &o, width, prec, flags, kind);
        break;
      }
      case 'c': {
        qz_wchar c = 0;
        if (mod == QZ_FMT_MOD_LONG) {
          c = static_cast<qz_wchar>(va_arg(ap, unsigned));
        } else {
          const char *mc = va_arg(ap, const char *);
          if (mc == nullptr) return fail(QZ_ENULLARG);
          if (loc->single_byte) {
            c = static_cast<unsigned char>(*mc);
            if (c == 0) return fail(QZ_EILSEQ);
          } else if (__qvt_qz_full_mbtowc(loc, &c, mc, -1) <= 0) {
            return fail(QZ_EILSEQ);
          }
        }
        r = qz_fmt_put_char(loc, c, &o, width, flags);
        break;
      }
      case 's': {
        if (mod == QZ_FMT_MOD_LONG) {
          r = qz_fmt_put_string(loc, va_arg(ap, const qz_wchar *), &o, width, prec, flags);
        } else {
          const char *ms = va_arg(ap, const char *);
          if (ms == nullptr) return fail(QZ_ENULLARG);
          qz_num_wide w;
          if (qz_num_widen_all(loc, ms, &w) != 0) return fail(0);
          r = qz_fmt_put_string(loc, w.ws, &o, width, prec, flags);
          qz_num_wide_free(&w);
        }
        break;
      }
      default:
        return fail(QZ_EFMTCONV);
    }
    if (r != 0) return fail(0);
  }
  *o.pos = 0;
  va_end(ap);
  return o.written;
}

int32_t qz_wcsfnum(qz_locale *loc, qz_wchar *out, int32_t size, const qz_wchar *fmt, ...) {
  if (out == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return -1;
  }
  va_list ap;
  va_start(ap, fmt);
  int32_t r = qz_fnum_engine(loc, out, size, fmt, ap);
  va_end(ap);
  return r;
}

}  // extern "C"

namespace {

// ---- the byte road of qz_mbsfnum --------------------------------------------
//
// In a single-byte locale whose wide form of a byte is the byte (its
// mbstowcs slot), without full-width characters, the general road widens
// the format, runs the engine and narrows its result back one byte a
// character. For formats of literals, "%%", the integer conversions (with
// flags, width, precision and the h / l modifiers) and "%f" this road builds
// the same bytes directly, with the same writers' rules: the sign strings,
// zero and blank pads, the "0x" prefix, octal's '#', the C runtime's fixed
// text (c_format) with the locale's decimal point. Anything else (another
// conversion, '*', a position prefix, grouping with a separator, a sign or
// point character above 0xFF) and every failure give way to the general
// road before a byte of the output is written, so that its results and
// errors stay the only ones.
constexpr int32_t kGiveWay = -2;
constexpr int32_t kRoadRoom = 512;  // the general road's stack output

struct byte_out {
  char *pos;
  int32_t written, size;
  bool put(char c) {
    if (written >= size) return false;
    *pos++ = c;
    ++written;
    return true;
  }
  bool rep(char c, int64_t n) {
    if (written + n > size) return false;
    for (int64_t i = 0; i < n; ++i) *pos++ = c;  // pads are short
    written += static_cast<int32_t>(n);
    return true;
  }
  bool wide(const qz_wchar *s, int32_t n) {
    if (written + static_cast<int64_t>(n) > size) return false;
    for (int32_t i = 0; i < n; ++i) *pos++ = static_cast<char>(s[i]);
    written += n;
    return true;
  }
};

// A wide string of the locale as bytes: false when a character has none.
bool all_bytes(const qz_wchar *s) {
  for (; s != nullptr && *s != 0; ++s)
    if (*s > 0xFF) return false;
  return true;
}

// Width or precision digits, clamped as the directive parser clamps them.
int32_t byte_count(const unsigned char **p) {
  int64_t n = 0;
  while (**p >= '0' && **p <= '9') {
    n = n * 10 + (**p - '0');
    if (n > kCount) n = kCount;
    ++*p;
  }
  return static_cast<int32_t>(n);
}

// The locale's sign strings, measured once for a whole format.
struct byte_signs {
  const qz_wchar *neg, *pos;
  int32_t neglen, poslen;
};

// qz_fmt_put_int without grouping, every character one column.
bool byte_int(const byte_signs &sg, byte_out &o, uint32_t mag, bool negative, int32_t base,
              int32_t width, int32_t prec, qz_fmt_flags flags) {
  char buf[33];
  char *digits = buf + 33;
  if (base == 10) {
    while (mag >= 100) {
      const uint32_t r = mag % 100;
      mag /= 100;
      *--digits = kPairs[2 * r + 1];
      *--digits = kPairs[2 * r];
    }
    if (mag >= 10) {
      *--digits = kPairs[2 * mag + 1];
      *--digits = kPairs[2 * mag];
    } else {
      *--digits = static_cast<char>('0' + mag);
    }
  } else {
    // The byte road's other bases are powers of two: bits, not divisions.
    const char *const set = (flags & QZ_FMT_UPPER) ? "0123456789ABCDEF" : "0123456789abcdef";
    const int32_t shift = base == 16 ? 4 : base == 8 ? 3 : base == 4 ? 2 : 1;
    const uint32_t mask = static_cast<uint32_t>(base) - 1;
    do {
      *--digits = set[mag & mask];
      mag >>= shift;
    } while (mag != 0);
  }
  const int32_t nd = static_cast<int32_t>(buf + 33 - digits);
  if (base == 8 && (flags & QZ_FMT_ALT) && prec <= nd) prec = nd + 1;
  const int32_t zeros = nd < prec ? prec - nd : 0;
  const qz_wchar *sign = nullptr;
  int32_t signlen = 0, spaces = 0;
  if (negative) {
    sign = sg.neg;
    signlen = sg.neglen;
  } else if (flags & QZ_FMT_PLUS) {
    sign = sg.pos;
    signlen = sg.poslen;
  } else if (flags & QZ_FMT_SPACE) {
    spaces = sg.poslen;
  }
  const bool prefix = base == 16 && (flags & QZ_FMT_ALT);
  const int64_t used = nd + static_cast<int64_t>(zeros) + signlen + spaces + (prefix ? 2 : 0);
  const int64_t pads = used <= width ? width - used : 0;
  if (o.written + used + pads > o.size) return false;
  auto sign_part = [&]() {
    o.wide(sign, signlen);
    o.rep(' ', spaces);
  };
  auto number_part = [&]() {
    if (prefix) {
      o.put('0');
      o.put((flags & QZ_FMT_UPPER) ? 'X' : 'x');
    }
    o.rep('0', zeros);
    for (int32_t k = 0; k < nd; ++k) *o.pos++ = digits[k];
    o.written += nd;
  };
  if (flags & QZ_FMT_LEFT) {
    sign_part();
    number_part();
    o.rep(' ', pads);
  } else if (flags & QZ_FMT_ZERO) {
    sign_part();
    o.rep('0', pads);
    number_part();
  } else {
    o.rep(' ', pads);
    sign_part();
    number_part();
  }
  return true;
}

// qz_fmt_put_float of "%f" without grouping, every character one column.
bool byte_fixed(qz_locale *loc, byte_out &o, double value, int32_t width, int32_t prec,
                qz_fmt_flags flags) {
  if (width >= 100) return false;
  const bool neg = std::signbit(value) && !std::isnan(value);
  const double mag = std::fabs(value);
  if (std::isfinite(mag) && prec > o.size - o.written) return false;
  static const qz_wchar kDot[] = {'.', 0};
  const qz_lc_string &dp = loc->nmm.numeric.decimal_point;
  const qz_wchar *point = dp.wc != nullptr ? dp.wc : dp.mb == nullptr ? kDot : nullptr;
  if (point == nullptr || !all_bytes(point)) return false;
  const int32_t pointlen = wlen(point);
  sign_field sf;
  make_sign_field(loc, neg ? 1 : (flags & QZ_FMT_PLUS) ? 2 : (flags & QZ_FMT_SPACE) ? 3 : 0, &sf);
  const int32_t limit = o.size - o.written;
  char buf[kRoadRoom];
  char *heap = nullptr;
  int32_t len = 0;
  int32_t w2 = width - sf.len;
  const qz_fmt_flags cflags = flags & (QZ_FMT_ALT | QZ_FMT_LEFT | QZ_FMT_ZERO);
  const char *t = c_format(mag, cflags, w2, prec, 'f', buf, sizeof buf, &heap, limit, &len);
  if (t != nullptr && w2 > 0) {
    const int32_t tw = c_text_width(loc, 0, t, len, pointlen);
    if (tw > w2) {
      qz_free(heap);
      heap = nullptr;
      w2 -= tw - w2;
      t = c_format(mag, cflags, w2, prec, 'f', buf, sizeof buf, &heap, limit, &len);
    }
  }
  bool ok = t != nullptr;
  int32_t i = 0;
  while (ok && i < len && t[i] == ' ') ok = o.put(t[i++]);
  for (int32_t k = 0; ok && k < sf.len; ++k) ok = o.put(static_cast<char>(sf.text[k]));
  while (ok && i < len && t[i] != ' ') {
    ok = t[i] == '.' ? o.wide(point, pointlen) : o.put(t[i]);
    ++i;
  }
  while (ok && i < len) ok = o.put(t[i++]);
  qz_free(heap);
  return ok;
}

int32_t byte_road(qz_locale *loc, char *out, int32_t size, const char *fmt, va_list ap_in) {
  if (!loc->single_byte || loc->mbstowcs != __qz_is_mbstowcs || full_width_mask(loc) != 0 ||
      static_cast<int64_t>(size) + 1 > kRoadRoom || qz_mb_loc_min(loc) > 1)
    return kGiveWay;
  const byte_signs sg{neg_sign(loc), pos_sign(loc), wlen(neg_sign(loc)), wlen(pos_sign(loc))};
  if (!all_bytes(sg.neg) || !all_bytes(sg.pos) || sg.neglen > 32 || sg.poslen > 32)
    return kGiveWay;
  const qz_wchar *sep = loc->nmm.numeric.thousands_sep.wc;
  const bool groups = sep != nullptr && sep[0] != 0;
  char text[kRoadRoom];
  byte_out o{text, 0, size};
  va_list ap;
  va_copy(ap, ap_in);
  bool ok = true, left = false;  // left: a directive this road does not take
  const unsigned char *p = reinterpret_cast<const unsigned char *>(fmt);
  while (ok && !left && *p != 0) {
    if (*p != '%') {
      ok = o.put(static_cast<char>(*p++));
      continue;
    }
    ++p;
    if (*p == '%') {
      ok = o.put(static_cast<char>(*p++));
      continue;
    }
    const unsigned char *q = p;
    while (*q >= '0' && *q <= '9') ++q;
    if (q != p && *q == '$') {
      left = true;
      break;
    }
    qz_fmt_flags flags = 0;
    for (;; ++p) {
      const unsigned char c = *p;
      if (c == ' ') flags |= QZ_FMT_SPACE;
      else if (c == '#') flags |= QZ_FMT_ALT;
      else if (c == '\'') flags |= QZ_FMT_GROUP;
      else if (c == '+') flags |= QZ_FMT_PLUS;
      else if (c == '-') flags |= QZ_FMT_LEFT;
      else break;
    }
    if (*p == '0') {
      if (!(flags & QZ_FMT_LEFT)) flags |= QZ_FMT_ZERO;
      ++p;
    }
    if (*p == '*') {
      left = true;
      break;
    }
    const int32_t width = byte_count(&p);
    int32_t prec = -1;
    if (*p == '.') {
      ++p;
      if (*p >= '0' && *p <= '9') prec = byte_count(&p);
      else if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) prec = 0;
      else left = true;
    }
    if (left) break;
    bool is_short = false;
    if (*p == 'h' || *p == 'H') {
      is_short = true;
      ++p;
    } else if (*p == 'l' || *p == 'L') {
      ++p;
    }
    if ((flags & QZ_FMT_GROUP) && groups) {
      left = true;
      break;
    }
    const unsigned char conv = *p++;
    if (conv == 'd' || conv == 'i' || conv == 'o' || conv == 'x' || conv == 'X' || conv == 'b' ||
        conv == 'q') {
      int v = va_arg(ap, int);
      if (is_short) v = static_cast<int16_t>(v);
      const int32_t base = conv == 'o' ? 8 : conv == 'x' || conv == 'X' ? 16
                           : conv == 'b' ? 2 : conv == 'q' ? 4 : 10;
      if (conv == 'X') flags |= QZ_FMT_UPPER;
      const uint32_t mag = v < 0 ? 0U - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
      ok = byte_int(sg, o, mag, v < 0, base, width, prec, flags);
    } else if (conv == 'u') {
      unsigned v = va_arg(ap, unsigned);
      if (is_short) v = static_cast<uint16_t>(v);
      ok = byte_int(sg, o, v, false, 10, width, prec, flags);
    } else if (conv == 'f') {
      ok = byte_fixed(loc, o, va_arg(ap, double), width, prec, flags);
    } else {
      left = true;
    }
  }
  va_end(ap);
  // A directive this road leaves (the walk stopped early) or any failure:
  // the general road, from the start.
  const int32_t len = o.written;
  if (!ok || left || len > size - 1) return kGiveWay;
  std::memcpy(out, text, static_cast<size_t>(len));
  qz_mbsterm(loc, out + len);
  return len;
}

}  // namespace

extern "C" {

int32_t qz_mbsfnum(qz_locale *loc, char *out, int32_t size, const char *fmt, ...) {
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
  {
    va_list ap;
    va_start(ap, fmt);
    const int32_t r = byte_road(loc, out, size, fmt, ap);
    va_end(ap);
    if (r != kGiveWay) return r;
  }
  va_list ap;
  va_start(ap, fmt);
  const int32_t r = qz_wide_fmt_to_mb(loc, out, size, fmt, qz_fnum_engine, ap);
  va_end(ap);
  return r < 0 ? empty() : r;
}

}  // extern "C"
