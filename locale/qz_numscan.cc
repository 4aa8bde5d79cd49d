// Number scanning: the field readers for floating values, characters and
// strings, and the scanning loop.
#include "locale/qz_numscan.h"

#include <cstring>

#include "locale/qz_frame.h"
#include "locale/qz_mbchar.h"
#include "locale/qz_numconv.h"
#include "locale/qz_numfmt.h"

namespace {

// Scanning walks two cursors in step, one through the wide format and one through the wide input,
// and hands each conversion to a reader for its field. Results leave through the caller's argument
// list, taken strictly in format order, so a suppressed field must take no argument. The locale's
// error cell carries the reason for stopping and also decides whether the scan returns its count
// or -1. The multibyte entry point widens both strings and then runs the same engine.
constexpr int32_t kSpace = 16;

// The terminator is never a space, which is what stops the skipping loops at the end of a string.
bool is_space(qz_locale *loc, qz_wchar c) { return c != 0 && qz_num_wc_class(loc, c, kSpace); }

// Writes c's multibyte form at *dst; false when it has none.
bool put_mb(qz_locale *loc, char **dst, qz_wchar c) {
  if (loc->single_byte) {
    if (c > 0xFF) return false;
    *(*dst)++ = static_cast<char>(c);
    return true;
  }
  // *dst moves only on success, so after a failure the caller can still terminate the text written
  // so far at that position.
  int32_t len = qz_full_wctomb(loc, *dst, c);
  if (len < 0) return false;
  *dst += len;
  return true;
}

}  // namespace

extern "C" {

// *value and *in change only on success; a failed field leaves the cursor where it was.
int32_t qz_scan_float_field(qz_locale *loc, double *value, const qz_wchar **in, int32_t width,
                            uint32_t flags) {
  const qz_wchar *p = *in;
  if (*p == 0 || is_space(loc, *p)) {
    qz_set_error(loc, QZ_ERANGE);
    return -1;
  }
  const int32_t grouped = (flags & QZ_FMT_GROUP) ? 1 : 0;
  if (width <= 0) {
    // qz_wcstod moves e past what it converted; e still equal to p means there was no number.
    const qz_wchar *e = p;
    double v = qz_wcstod(loc, p, &e, grouped);
    if (e == p) {
      qz_set_error(loc, QZ_ERANGE);
      return -1;
    }
    *value = v;
    *in = e;
    return 0;
  }
  // A character that would pass the width is left out whole: with width 3 and two two-column
  // characters, n ends at 1 and cols at 2.
  int32_t n = 0, cols = 0;
  while (p[n] != 0 && cols + qz_fmt_wcwidth(loc, p[n]) <= width) cols += qz_fmt_wcwidth(loc, p[n++]);
  // qz_wcstod takes no length, so a width is enforced by converting a terminated copy. Up to 255
  // characters fit on the stack, longer fields are allocated.
  qz_wchar small[256];
  qz_wchar *buf = small;
  if (n + 1 > 256) {
    buf = static_cast<qz_wchar *>(qz_alloc((static_cast<size_t>(n) + 1) * sizeof(qz_wchar)));
    if (buf == nullptr) {
      qz_set_error(loc, QZ_ENOMEM);
      return -1;
    }
  }
  std::memcpy(buf, p, static_cast<size_t>(n) * sizeof(qz_wchar));
  buf[n] = 0;
  const qz_wchar *e = buf;
  double v = qz_wcstod(loc, buf, &e, grouped);
  // Compared before the buffer is freed, because e points into it.
  const bool none = e == buf;
  if (buf != small) qz_free(buf);
  if (none) {
    qz_set_error(loc, QZ_ERANGE);
    return -1;
  }
  *value = v;
  *in = p + n;
  return 0;
}

int32_t qz_pnum_engine(qz_locale *loc, const qz_wchar *in, const qz_wchar *fmt, va_list ap_in) {
  qz_set_error(loc, 0);
  if (in == nullptr || fmt == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return -1;
  }
  va_list ap;
  // The engine reads from its own copy, so the caller's list remains the caller's to end. Each
  // return after this point goes through done or fail, which end the copy.
  va_copy(ap, ap_in);
  int32_t count = 0;
  auto done = [&]() {
    va_end(ap);
    const int32_t *cell = __qz_ext_errno(loc);
    return cell != nullptr && *cell == QZ_ENOMEM ? -1 : count;
  };
  // Code 0 keeps the error that the directive parser has already stored.
  auto fail = [&](int32_t err) {
    if (err != 0) qz_set_error(loc, err);
    va_end(ap);
    return -1;
  };
  const qz_wchar *p = in, *f = fmt;
  while (*f != 0) {
    if (is_space(loc, *f)) {
      while (is_space(loc, *f)) ++f;
      while (is_space(loc, *p)) ++p;
      continue;
    }
    // "%%" uses up two format characters but one of input. At the end of the input *p is 0, which
    // differs from the format character, so the literal fails instead of running past the end.
    if (*f != '%' || f[1] == '%') {
      if (*p != *f) return fail(QZ_EFMTCONV);
      ++p;
      f += *f == '%' ? 2 : 1;
      continue;
    }
    ++f;
    int32_t width = 0, prec = -1;
    qz_fmt_flags flags = 0;
    if (qz_fmt_parse_spec(loc, &f, &width, &prec, &flags, nullptr, &ap) != 0) return fail(0);
    int32_t mod = QZ_FMT_MOD_NONE;
    if (*f == 'h' || *f == 'H') {
      mod = QZ_FMT_MOD_SHORT;
      ++f;
    } else if (*f == 'l' || *f == 'L') {
      mod = QZ_FMT_MOD_LONG;
      ++f;
    }
    qz_wchar conv = *f;
    if (conv == 0) return fail(QZ_EFMTEND);
    ++f;
    if (std::strchr("diuoxXbqeEfgGcs", static_cast<int>(conv > 0x7F ? 0 : conv)) == nullptr ||
        conv == 0)
      return fail(QZ_EFMTCONV);
    if (conv == 'c' && width > 1) {
      if (prec >= 0) return fail(QZ_EFMTCONV);
      conv = 's';
    }
    // This applies to c as well: "%c" on " x" reads the x, and only a '-' or '0' flag lets it read
    // the blank.
    if (!(flags & (QZ_FMT_LEFT | QZ_FMT_ZERO)))
      while (is_space(loc, *p)) ++p;
    const bool assign = !(flags & QZ_FMT_SUPPRESS);
    switch (conv) {
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'b': case 'q': {
        const int32_t base = conv == 'o' ? 8 : conv == 'x' || conv == 'X' ? 16
                             : conv == 'b' ? 2 : conv == 'q' ? 4 : 10;
        uint32_t mag = 0;
        int32_t neg = 0;
        if (qz_scan_int_field(loc, &mag, &neg, base, &p, width, prec) != 0) return done();
        if (conv == 'u' && neg) {
          qz_set_error(loc, QZ_EFMTCONV);
          return done();
        }
        // Negation modulo 2^32 gives the two's complement: -17 has mag 17 and becomes 4294967279,
        // which reads as -17 through an int pointer.
        const uint32_t v = neg ? 0U - mag : mag;
        if (assign) {
          void *dst = va_arg(ap, void *);
          if (mod == QZ_FMT_MOD_SHORT) {
            const uint16_t s = static_cast<uint16_t>(v);
            std::memcpy(dst, &s, sizeof s);
          } else {
            // An l modifier changes nothing for integers: 32 bits are stored, so the argument must
            // point to a 32-bit object.
            std::memcpy(dst, &v, sizeof v);
          }
          ++count;
        }
        break;
      }
      case 'e': case 'E': case 'f': case 'g': case 'G': {
        double d = 0;
        if (qz_scan_float_field(loc, &d, &p, width, flags) != 0) return done();
        if (assign) {
          *va_arg(ap, double *) = d;
          ++count;
        }
        break;
      }
      case 'c': {
        if (*p == 0) {
          qz_set_error(loc, QZ_ERANGE);
          return done();
        }
        const qz_wchar c = *p;
        if (assign) {
          if (mod == QZ_FMT_MOD_LONG) {
            *va_arg(ap, qz_wchar *) = c;
          } else {
            // The bytes of one character are stored without a terminator.
            char *dst = va_arg(ap, char *);
            if (!put_mb(loc, &dst, c)) {
              qz_set_error(loc, QZ_EILSEQ);
              return done();
            }
          }
          ++count;
        }
        ++p;
        break;
      }
      case 's': {
        int32_t n = 0, cols = 0;
        while (p[n] != 0 && !is_space(loc, p[n]) && (width <= 0 || cols < width))
          cols += qz_fmt_wcwidth(loc, p[n++]);
        // Reached at the end of the input, or at white space that the flags kept from being
        // skipped.
        if (n == 0) {
          qz_set_error(loc, QZ_ERANGE);
          return done();
        }
        if (assign) {
          if (mod == QZ_FMT_MOD_LONG) {
            qz_wchar *dst = va_arg(ap, qz_wchar *);
            std::memcpy(dst, p, static_cast<size_t>(n) * sizeof(qz_wchar));
            dst[n] = 0;
          } else {
            // The destination needs room for the multibyte form of all n characters plus the
            // locale's terminator.
            char *dst = va_arg(ap, char *);
            for (int32_t i = 0; i < n; ++i) {
              if (!put_mb(loc, &dst, p[i])) {
                // The characters before the bad one stay as a terminated string, but the field is
                // not counted.
                qz_mbsterm(loc, dst);
                qz_set_error(loc, QZ_EILSEQ);
                return done();
              }
            }
            qz_mbsterm(loc, dst);
          }
          ++count;
        }
        p += n;
        break;
      }
      default:
        break;
    }
  }
  return done();
}

int32_t qz_wcspnum(qz_locale *loc, const qz_wchar *in, const qz_wchar *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int32_t r = qz_pnum_engine(loc, in, fmt, ap);
  va_end(ap);
  return r;
}

int32_t qz_mbspnum(qz_locale *loc, const char *in, const char *fmt, ...) {
  if (in == nullptr || fmt == nullptr) {
    qz_set_error(loc, QZ_ENULLARG);
    return -1;
  }
  qz_num_wide wi, wf;
  // The whole input is converted before scanning, so one invalid byte anywhere gives -1, even
  // behind fields that could have been read.
  if (qz_num_widen_all(loc, in, &wi) != 0) return -1;
  if (qz_num_widen_all(loc, fmt, &wf) != 0) {
    qz_num_wide_free(&wi);
    return -1;
  }
  va_list ap;
  va_start(ap, fmt);
  int32_t r = qz_pnum_engine(loc, wi.ws, wf.ws, ap);
  va_end(ap);
  qz_num_wide_free(&wi);
  qz_num_wide_free(&wf);
  return r;
}

}  // extern "C"
