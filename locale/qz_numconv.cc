// Number conversions: the work-text builders for integers and doubles, the
// grouping check shared by both, integer-to-text with separators, and the
// multibyte wrappers.
#include "locale/qz_numconv.h"

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "locale/qz_ctype.h"
#include "locale/qz_frame.h"
#include "locale/qz_lcnumeric.h"
#include "locale/qz_mbchar.h"

namespace {

constexpr int32_t kSpace = 16;
constexpr int32_t kWork = QZ_NUM_WORK_MAX;

bool is_ascii_digit(qz_wchar w) { return w >= '0' && w <= '9'; }
bool is_ascii_alnum(qz_wchar w) {
  return is_ascii_digit(w) || (w >= 'a' && w <= 'z') || (w >= 'A' && w <= 'Z');
}

// The C locale for strtod_l; made once, kept for the life of the process.
locale_t c_locale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

const qz_wchar *skip_space(qz_locale *loc, const qz_wchar *p) {
  while (*p != 0 && qz_num_wc_class(loc, *p, kSpace)) ++p;
  return p;
}

const qz_wchar *str_wc(const qz_lc_string &s) { return s.wc; }

bool nonempty(const qz_wchar *s) { return s != nullptr && s[0] != 0; }

// The ASCII work text and, for each of its characters, the position just
// after the source character it came from.
struct work_text {
  char text[kWork + 1];
  const qz_wchar *after[kWork + 1];
  int32_t n = 0;
  work_text() { text[0] = 0; }
  bool push(char c, const qz_wchar *after_src) {
    if (n >= kWork) return false;
    text[n] = c;
    after[n] = after_src;
    ++n;
    text[n] = 0;
    return true;
  }
};

// Digits and separators from p, checked against the grouping from the end
// backward; the digits go to w. The run holds characters that `digit`
// accepts and whole separators, a separator only when a digit follows it.
// Returns the position after the run, or null with error 7 (a missing or
// misplaced separator, or a run of 256 characters or more).
template <typename DigitPred>
const qz_wchar *grouped_run(qz_locale *loc, const qz_wchar *p, const qz_wchar *sep,
                            const qz_lc_grouping &g, DigitPred digit, work_text *w) {
  struct tok {
    const qz_wchar *pos;
    int32_t seplen;  // 0 for a digit
  };
  tok toks[kWork + 1];
  int32_t nt = 0, chars = 0;
  const bool have_sep = nonempty(sep);
  const qz_wchar *q = p;
  for (;;) {
    int32_t sl = have_sep ? qz_num_wc_prefix(q, sep) : 0;
    if (sl > 0) {
      if (!digit(q[sl])) break;  // a trailing separator is not part of the number
    } else if (!digit(*q)) {
      break;
    }
    chars += sl > 0 ? sl : 1;
    if (chars > kWork) {
      qz_set_error(loc, QZ_EGROUP);
      return nullptr;
    }
    toks[nt++] = tok{q, sl};
    q += sl > 0 ? sl : 1;
  }
  // Backward: s1 digits, a separator, s2 digits, ...; once the grouping ends
  // the rest is one group.
  int32_t gi = 0, in_group = 0;
  bool grouping = have_sep && g.count > 0 && g.sizes[0] > 0;
  for (int32_t i = nt - 1; i >= 0; --i) {
    const bool is_sep = toks[i].seplen > 0;
    if (!grouping) {
      if (is_sep) {
        qz_set_error(loc, QZ_EGROUP);
        return nullptr;
      }
      continue;
    }
    const int32_t size = g.sizes[gi];
    if (in_group == size) {
      if (!is_sep || i == 0) {  // boundary without separator, or a leading one
        qz_set_error(loc, QZ_EGROUP);
        return nullptr;
      }
      in_group = 0;
      if (gi + 1 < g.count) ++gi;
      if (g.sizes[gi] <= 0) grouping = false;
      continue;
    }
    if (is_sep) {
      qz_set_error(loc, QZ_EGROUP);
      return nullptr;
    }
    ++in_group;
  }
  for (int32_t i = 0; i < nt; ++i) {
    if (toks[i].seplen == 0 && !w->push(static_cast<char>(*toks[i].pos), toks[i].pos + 1)) {
      qz_set_error(loc, QZ_EGROUP);
      return nullptr;
    }
  }
  return q;
}

// Plain run: the characters `digit` accepts, into w. Null with error 7 when
// the work text cannot hold them.
template <typename DigitPred>
const qz_wchar *plain_run(qz_locale *loc, const qz_wchar *p, DigitPred digit, work_text *w) {
  while (digit(*p)) {
    if (!w->push(static_cast<char>(*p), p + 1)) {
      qz_set_error(loc, QZ_EGROUP);
      return nullptr;
    }
    ++p;
  }
  return p;
}

// The source position after the work character at consumed - 1, or start
// when nothing was consumed.
const qz_wchar *end_of(const work_text &w, int32_t consumed, const qz_wchar *start) {
  if (consumed <= 0) return start;
  return w.after[consumed - 1];
}

// Builds the work text of an integer conversion: signed (the locale's sign
// strings) or not, then the run. Null with the error set on failure.
bool int_work(qz_locale *loc, const qz_wchar *ws, int32_t flags, bool with_signs, work_text *w) {
  const qz_wchar *p = skip_space(loc, ws);
  const qz_lc_numeric &num = loc->nmm.numeric;
  int32_t l;
  if (with_signs && (l = qz_num_wc_prefix(p, str_wc(num.negative_sign))) > 0) {
    w->push('-', p + l);
    p += l;
  } else if (with_signs && (l = qz_num_wc_prefix(p, str_wc(num.positive_sign))) > 0) {
    w->push('+', p + l);
    p += l;
  } else if (*p == '-' || *p == '+') {
    w->push(static_cast<char>(*p), p + 1);
    ++p;
  }
  if (flags != 0)
    return grouped_run(loc, p, str_wc(num.thousands_sep), num.grouping, is_ascii_alnum, w) !=
           nullptr;
  return plain_run(loc, p, is_ascii_alnum, w) != nullptr;
}

// Runs fn with errno cleared; keeps ERANGE, else gives the caller's errno back.
struct errno_guard {
  int saved = errno;
  errno_guard() { errno = 0; }
  bool range() const { return errno == ERANGE; }
  void restore_unless_range() {
    if (errno != ERANGE) errno = saved;
  }
};

double wcstod_impl(qz_locale *loc, const qz_wchar *ws, const qz_wchar **end, int32_t flags,
                   bool monetary) {
  if (end != nullptr) *end = ws;
  if (ws == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return 0.0;
  }
  const qz_lc_numeric &num = loc->nmm.numeric;
  const qz_lc_monetary &mon = loc->nmm.monetary;
  const qz_wchar *neg = monetary ? mon.negative_sign.wc : num.negative_sign.wc;
  const qz_wchar *pos = monetary ? mon.positive_sign.wc : num.positive_sign.wc;
  const qz_wchar *point = monetary ? mon.mon_decimal_point.wc : num.decimal_point.wc;
  const qz_wchar *sep = monetary ? mon.mon_thousands_sep.wc : num.thousands_sep.wc;
  const qz_lc_grouping &grp = monetary ? mon.mon_grouping : num.grouping;

  work_text w;
  const qz_wchar *p = skip_space(loc, ws);
  int32_t l;
  if ((l = qz_num_wc_prefix(p, neg)) > 0) {
    w.push('-', p + l);
    p += l;
  } else if ((l = qz_num_wc_prefix(p, pos)) > 0) {
    p += l;
  } else if (*p == '-') {
    w.push('-', p + 1);
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  const int32_t sign_chars = w.n;
  if (flags != 0) {
    p = grouped_run(loc, p, sep, grp, is_ascii_digit, &w);
    if (p == nullptr) return 0.0;
  } else {
    p = plain_run(loc, p, is_ascii_digit, &w);
    if (p == nullptr) return 0.0;
    if (w.n == sign_chars) return 0.0;  // no integer digit
  }
  const qz_wchar *last = p;  // after the last character taken
  if ((l = qz_num_wc_prefix(p, point)) > 0) {
    if (!w.push('.', p + l)) {
      qz_set_error(loc, QZ_EGROUP);
      return 0.0;
    }
    p += l;
    last = p;
    p = plain_run(loc, p, is_ascii_digit, &w);
    if (p == nullptr) return 0.0;
    last = p;
  }
  if (*p == 'e' || *p == 'E') {
    const qz_wchar *q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (is_ascii_digit(*q)) {
      if (!w.push('e', p + 1) || (q > p + 1 && !w.push(static_cast<char>(q[-1]), q))) {
        qz_set_error(loc, QZ_EGROUP);
        return 0.0;
      }
      p = plain_run(loc, q, is_ascii_digit, &w);
      if (p == nullptr) return 0.0;
      last = p;
    }
  }
  // std::from_chars reads the work text as strtod does in the C locale;
  // range errors, subnormal results (for which strtod sets ERANGE) and
  // anything it leaves unread take strtod for its results and errno.
  double v = 0.0;
  const std::from_chars_result fr = std::from_chars(w.text, w.text + w.n, v);
  if (fr.ec == std::errc() && fr.ptr == w.text + w.n && (v == 0.0 || std::fabs(v) >= DBL_MIN)) {
    if (end != nullptr) *end = last;
    return v;
  }
  char *e = w.text;
  errno_guard eg;
  v = strtod_l(w.text, &e, c_locale());
  eg.restore_unless_range();
  if (e == w.text) {
    errno = eg.saved;
    return 0.0;
  }
  if (end != nullptr) *end = last;
  return v;
}

// The multibyte wrappers share one shape: check, widen, convert, map back.
template <typename T, typename Fn>
T mb_conv(qz_locale *loc, const char *s, const char **end, T fail, Fn fn) {
  if (end != nullptr) *end = s;
  if (s == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return fail;
  }
  if (qz_ismbsterm(loc, s)) {
    qz_set_error(loc, QZ_ENUMEMPTY);
    return fail;
  }
  qz_num_wide w;
  if (qz_num_widen(loc, s, &w) != 0) return fail;
  if (w.length == 0) {
    qz_num_wide_free(&w);
    return fail;
  }
  const qz_wchar *wend = nullptr;
  T v = fn(w.ws, end != nullptr ? &wend : nullptr);
  if (end != nullptr) {
    const char *m = qz_num_mb_advance(loc, s, static_cast<int32_t>(wend - w.ws));
    if (m == nullptr) {
      qz_num_wide_free(&w);
      return static_cast<T>(-1);
    }
    *end = m;
  }
  qz_num_wide_free(&w);
  return v;
}

}  // namespace

extern "C" {

// ---- helpers ---------------------------------------------------------------

int32_t qz_num_wc_class(qz_locale *loc, qz_wchar w, int32_t mask) {
  if (loc->class_table != nullptr) return w > 0xFF ? 0 : (loc->class_table[w] & mask);
  int32_t *cell = __qz_ext_errno(loc);
  int32_t before = cell != nullptr ? *cell : 0;
  int32_t r = __qz_im_iswctype(loc, w, mask);
  if (cell != nullptr) *cell = before;
  return r;
}

int32_t qz_num_wc_prefix(const qz_wchar *s, const qz_wchar *sub) {
  if (sub == nullptr || sub[0] == 0) return 0;
  int32_t i = 0;
  for (; sub[i] != 0; ++i)
    if (s[i] != sub[i]) return 0;
  return i;
}

static qz_wchar *wide_area(qz_num_wide *out, int64_t chars) {
  out->heap = nullptr;
  if (chars + 1 <= static_cast<int64_t>(sizeof out->small / sizeof out->small[0]))
    return out->small;
  if (chars + 1 > INT32_MAX / static_cast<int64_t>(sizeof(qz_wchar))) return nullptr;
  out->heap = static_cast<qz_wchar *>(qz_alloc(static_cast<size_t>(chars + 1) * sizeof(qz_wchar)));
  return out->heap;
}

int32_t qz_num_widen(qz_locale *loc, const char *s, qz_num_wide *out) {
  out->ws = nullptr;
  out->length = 0;
  out->heap = nullptr;
  int32_t *cell = __qz_ext_errno(loc);
  const int32_t before = cell != nullptr ? *cell : 0;
  // Count the valid characters first, then convert them.
  int64_t n = 0;
  const char *p = s;
  if (loc->single_byte) {
    n = static_cast<int64_t>(std::strlen(s));
  } else {
    for (;;) {
      int32_t len = qz_full_mblen(loc, p, 4);
      if (len <= 0) break;
      p += len;
      ++n;
    }
  }
  qz_wchar *w = wide_area(out, n);
  if (w == nullptr) {
    if (cell != nullptr) *cell = QZ_ENOMEM;
    return -1;
  }
  p = s;
  for (int64_t i = 0; i < n; ++i) {
    if (loc->single_byte) {
      w[i] = static_cast<unsigned char>(*p++);
    } else {
      int32_t len = __qvt_qz_full_mbtowc(loc, &w[i], p, 4);
      p += len;
    }
  }
  w[n] = 0;
  if (cell != nullptr) *cell = before;
  out->ws = w;
  out->length = static_cast<int32_t>(n);
  return 0;
}

int32_t qz_num_widen_all(qz_locale *loc, const char *s, qz_num_wide *out) {
  out->ws = nullptr;
  out->length = 0;
  out->heap = nullptr;
  int64_t bytes = loc->single_byte ? static_cast<int64_t>(std::strlen(s)) + 1 : qz_mbsbytes(loc, s);
  if (bytes <= 0) {
    qz_set_error(loc, QZ_EILSEQ);
    return -1;
  }
  qz_wchar *w = wide_area(out, bytes);
  if (w == nullptr) {
    qz_set_error(loc, QZ_ENOMEM);
    return -1;
  }
  int32_t r = loc->mbstowcs(loc, w, s, static_cast<int32_t>(bytes + 1));
  if (r < 0) {
    qz_num_wide_free(out);
    return -1;
  }
  w[r] = 0;
  out->ws = w;
  out->length = r;
  return 0;
}

void qz_num_wide_free(qz_num_wide *w) {
  if (w->heap != nullptr) qz_free(w->heap);
  w->heap = nullptr;
  w->ws = nullptr;
}

const char *qz_num_mb_advance(qz_locale *loc, const char *s, int32_t n) {
  if (loc->single_byte) return s + n;
  for (int32_t i = 0; i < n && s != nullptr; ++i) s = qz_full_mbsnext(loc, s);
  return s;
}

// ---- text to integer -------------------------------------------------------

int32_t qz_wcstol(qz_locale *loc, const qz_wchar *ws, const qz_wchar **end, int32_t base,
                  int32_t flags) {
  if (end != nullptr) *end = ws;
  if (ws == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return 0;
  }
  // Bases strtol refuses convert nothing (it would leave its end unset).
  if (base != 0 && (base < 2 || base > 36)) return 0;
  work_text w;
  if (!int_work(loc, ws, flags, true, &w)) return INT32_MAX;
  char *e = w.text;
  errno_guard eg;
  long long v = std::strtoll(w.text, &e, base);
  const int32_t consumed = static_cast<int32_t>(e - w.text);
  if (end != nullptr) *end = end_of(w, consumed, ws);
  if (eg.range() || v > INT32_MAX || v < INT32_MIN) {
    errno = ERANGE;
    return v < 0 ? INT32_MIN : INT32_MAX;
  }
  eg.restore_unless_range();
  return static_cast<int32_t>(v);
}

uint32_t qz_wcstoul(qz_locale *loc, const qz_wchar *ws, const qz_wchar **end, int32_t base,
                    int32_t flags) {
  if (end != nullptr) *end = ws;
  if (ws == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return 0;
  }
  // Bases strtol refuses convert nothing (it would leave its end unset).
  if (base != 0 && (base < 2 || base > 36)) return 0;
  work_text w;
  if (!int_work(loc, ws, flags, false, &w)) return INT32_MAX;
  char *e = w.text;
  errno_guard eg;
  unsigned long long v = std::strtoull(w.text, &e, base);
  const int32_t consumed = static_cast<int32_t>(e - w.text);
  if (end != nullptr) *end = end_of(w, consumed, ws);
  if (eg.range()) return UINT32_MAX;
  eg.restore_unless_range();
  if (consumed > 0 && w.text[0] == '-') {
    // strtoull negated the magnitude in 64 bits; redo it in 32.
    const unsigned long long mag = 0ULL - v;
    if (mag > UINT32_MAX) {
      errno = ERANGE;
      return UINT32_MAX;
    }
    return static_cast<uint32_t>(0U - static_cast<uint32_t>(mag));
  }
  if (v > UINT32_MAX) {
    errno = ERANGE;
    return UINT32_MAX;
  }
  return static_cast<uint32_t>(v);
}

int32_t qz_mbstol(qz_locale *loc, const char *s, const char **end, int32_t base, int32_t flags) {
  return mb_conv<int32_t>(loc, s, end, INT32_MAX, [&](const qz_wchar *ws, const qz_wchar **we) {
    return qz_wcstol(loc, ws, we, base, flags);
  });
}

uint32_t qz_mbstoul(qz_locale *loc, const char *s, const char **end, int32_t base,
                    int32_t flags) {
  return mb_conv<uint32_t>(loc, s, end, UINT32_MAX, [&](const qz_wchar *ws, const qz_wchar **we) {
    return qz_wcstoul(loc, ws, we, base, flags);
  });
}

// ---- integer to text -------------------------------------------------------

// Separators between `digits` digits under the grouping (0 or less ends it).
static int32_t num_sep_count(const qz_lc_grouping &g, int32_t digits) {
  int32_t seps = 0, gi = 0, left = digits;
  if (g.count <= 0) return 0;
  for (;;) {
    const int32_t size = g.sizes[gi];
    if (size <= 0 || left <= size) return seps;
    left -= size;
    ++seps;
    if (gi + 1 < g.count) ++gi;
  }
}

static int32_t ul_to_wcs(qz_locale *loc, qz_wchar *out, int32_t out_size, uint32_t mag, bool neg,
                         int32_t base, int32_t flags) {
  auto empty = [&]() {
    if (out != nullptr && out_size >= 1) out[0] = 0;
    return 0;
  };
  if (out == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return 0;
  }
  if (base < 2 || base > 36) return empty();
  char digits[33];
  int32_t nd = 0;
  do {
    const uint32_t d = mag % static_cast<uint32_t>(base);
    digits[nd++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
    mag /= static_cast<uint32_t>(base);
  } while (mag != 0);
  const qz_wchar *sep = loc->nmm.numeric.thousands_sep.wc;
  const int32_t seplen = flags != 0 ? qz_wcslen(sep) : 0;
  const int32_t seps = seplen > 0 ? num_sep_count(loc->nmm.numeric.grouping, nd) : 0;
  const int64_t total = (neg ? 1 : 0) + nd + static_cast<int64_t>(seps) * seplen;
  if (total + 1 > out_size) return empty();
  int32_t o = 0;
  if (neg) out[o++] = '-';
  // Digits from the most significant; a separator wherever the remaining
  // digit count sits on a group boundary.
  const qz_lc_grouping &g = loc->nmm.numeric.grouping;
  bool boundary[33] = {};
  if (seps > 0) {
    int32_t gi = 0, at = 0;
    for (int32_t k = 0; k < seps; ++k) {
      at += g.sizes[gi];
      boundary[at] = true;  // a separator before the last `at` digits
      if (gi + 1 < g.count) ++gi;
    }
  }
  for (int32_t i = nd - 1; i >= 0; --i) {
    out[o++] = static_cast<qz_wchar>(digits[i]);
    if (i > 0 && boundary[i])
      for (int32_t k = 0; k < seplen; ++k) out[o++] = sep[k];
  }
  out[o] = 0;
  return o + 1;
}

int32_t qz_ltowcs(qz_locale *loc, qz_wchar *out, int32_t out_size, int32_t value, int32_t base,
                  int32_t flags) {
  const bool neg = value < 0;
  const uint32_t mag = neg ? 0U - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  return ul_to_wcs(loc, out, out_size, mag, neg, base, flags);
}

int32_t qz_ultowcs(qz_locale *loc, qz_wchar *out, int32_t out_size, uint32_t value, int32_t base,
                   int32_t flags) {
  return ul_to_wcs(loc, out, out_size, value, false, base, flags);
}

// Converts the wide text into a work area first, so that a text that does
// not fit whole never leaves a cut character or a missing terminator.
static int32_t to_mbs(qz_locale *loc, char *out, int32_t out_size, const qz_wchar *ws) {
  const int32_t term = qz_mb_loc_min(loc) > 0 ? qz_mb_loc_min(loc) : 1;
  char area[256 * 4 + 8];
  int32_t r = loc->single_byte ? __qz_is_wcstombs(loc, area, ws, sizeof area)
                               : qz_full_wcstombs(loc, area, ws, sizeof area);
  if (r < 0) return -1;
  if (static_cast<int64_t>(r) + term > out_size) {
    if (out_size >= term) qz_mbsterm(loc, out);
    qz_set_error(loc, QZ_E2BIG);
    return -1;
  }
  std::memcpy(out, area, static_cast<size_t>(r));
  qz_mbsterm(loc, out + r);
  return r;
}

int32_t qz_ltombs(qz_locale *loc, char *out, int32_t out_size, int32_t value, int32_t base,
                  int32_t flags) {
  if (out == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return -1;
  }
  qz_wchar w[256];
  qz_ltowcs(loc, w, 256, value, base, flags);
  return to_mbs(loc, out, out_size, w);
}

int32_t qz_ultombs(qz_locale *loc, char *out, int32_t out_size, uint32_t value, int32_t base,
                   int32_t flags) {
  if (out == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return -1;
  }
  qz_wchar w[256];
  qz_ultowcs(loc, w, 256, value, base, flags);
  return to_mbs(loc, out, out_size, w);
}

// ---- text to double --------------------------------------------------------

double qz_wcstod(qz_locale *loc, const qz_wchar *ws, const qz_wchar **end, int32_t flags) {
  return wcstod_impl(loc, ws, end, flags, false);
}

double qz_wcstod_num_mon(qz_locale *loc, const qz_wchar *ws, const qz_wchar **end, int32_t flags,
                         int32_t monetary) {
  return wcstod_impl(loc, ws, end, flags, monetary != 0);
}

double qz_mbstod(qz_locale *loc, const char *s, const char **end, int32_t flags) {
  return mb_conv<double>(loc, s, end, 2147483647.0, [&](const qz_wchar *ws, const qz_wchar **we) {
    return qz_wcstod(loc, ws, we, flags);
  });
}

}  // extern "C"
