// Numeric text forms: the DECIMAL, double and SMALLINT readers, the digit
// strings of dec_cvt and the display writers.
#include "runtime/num_text.h"

#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <string>
#include <system_error>

#include "runtime/loc_init.h"
#include "runtime/num_conventions.h"
#include "runtime/rt_ctype.h"
#include "runtime/rt_state.h"

namespace {

// The bound counts the closing NUL, so up to 39 bytes of text stay on the stack.
constexpr int32_t kLocalWork = 40;  // texts shorter than this are copied on the stack

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The cast keeps bytes from 0x80 up from reaching the classifier as negative numbers.
bool is_blank(char c) { return rt_ctype_is_space(static_cast<unsigned char>(c)); }

// True when the separator character sep begins at p (p NUL-terminated).
bool at(const char *p, const numfmt_char &sep) {
  // An absent separator has to match nowhere: strncmp over 0 bytes would report a match, and
  // parse_decimal would then advance by 0 bytes and loop for ever.
  if (sep.len <= 0) return false;
  if (sep.len == 1) return *p == sep.text[0];
  // strncmp stops at the NUL of p, so a multi-byte separator cut off by the end of the text is not
  // read past.
  return strncmp(p, sep.text, static_cast<size_t>(sep.len)) == 0;
}

// Rest of a number: blanks, then the end or a newline.
bool only_blanks_left(const char *p) {
  while (*p != 0 && *p != '\n' && is_blank(*p)) ++p;
  // What follows a newline is not looked at, so "12\nabc" passes as 12.
  return *p == 0 || *p == '\n';
}

// Hexadecimal digits at p into a magnitude; false when not numeric.
// *too_big when the magnitude passes 2147483647.
bool scan_hex(const char *p, uint32_t *value, bool *too_big) {
  uint32_t v = 0;
  *too_big = false;
  for (;; ++p) {
    int32_t d;
    if (*p >= '0' && *p <= '9') d = *p - '0';
    else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
    else break;
    // After an overflow the digits are still consumed but no longer added, so that a bad character
    // further on is reported as not numeric rather than as too big.
    if (!*too_big) {
      // One more digit fits as long as v is at most 0x7FFFFFF, since 0x7FFFFFF * 16 + 15 is
      // exactly 0x7FFFFFFF.
      if (v > 0x7FFFFFFu) {
        *too_big = true;
        continue;
      }
      v = v * 16 + static_cast<uint32_t>(d);
      if (v > 0x7FFFFFFFu) *too_big = true;
    }
  }
  *value = v;
  return only_blanks_left(p);
}

// Body of dec_from_text on a NUL-terminated work copy.
int32_t parse_decimal(const char *p, dec_value *out) {
  while (*p == ' ') ++p;
  // Blank text is settled before the locale start-up, so it gives NULL even where that start-up
  // would fail.
  if (*p == 0) {
    dec_set_null(out);
    return 0;
  }
  // Start-up comes before numfmt_get, because the conventions depend on the locale. Only a
  // negative result stops the reader.
  const int32_t init = loc_ensure_init();
  if (init < 0) return init;
  const numfmt_conventions *c = numfmt_get();
  int32_t sign = DEC_SIGN_POS;
  if (*p == '-' || *p == '+') {
    if (*p == '-') sign = DEC_SIGN_NEG;
    ++p;
  }
  if (!is_digit(*p) && !at(p, c->decimal_point)) return NUM_ERR_NOT_NUMERIC;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    uint32_t v;
    bool too_big;
    if (!scan_hex(p + 2, &v, &too_big)) return NUM_ERR_NOT_NUMERIC;
    if (too_big) return DEC_ERR_OVERFLOW;
    // The magnitude is at most 2147483647 here, so neither the cast nor the negation can overflow.
    const int32_t iv = static_cast<int32_t>(v);
    return dec_from_long(sign == DEC_SIGN_NEG ? -iv : iv, out);
  }
  char kept[32];
  // pexp is the power of ten that goes with the kept digits read as 0.DDDD: "123.45" keeps 12345
  // with pexp 3, and "0.05" keeps 5 with pexp -1.
  int32_t nkept = 0, pexp = 0;
  bool seen_point = false, significant = false;
  for (;;) {
    if (at(p, c->decimal_point)) {
      if (seen_point) return NUM_ERR_NOT_NUMERIC;
      seen_point = true;
      p += c->decimal_point.len;
    } else if (at(p, c->thousands_sep)) {
      // After the point a separator is accepted only when it is a single blank, so with ',' as
      // separator "1.2,3" is refused.
      if (seen_point && !(c->thousands_sep.len == 1 && is_blank(c->thousands_sep.text[0])))
        return NUM_ERR_NOT_NUMERIC;
      p += c->thousands_sep.len;
    } else if (*p == '0' && !significant) {
      if (seen_point) --pexp;
      ++p;
    } else if (is_digit(*p)) {
      significant = true;
      // Digits past the 32nd are dropped, but pexp below still counts those before the point,
      // which keeps the magnitude.
      if (nkept < 32) kept[nkept++] = *p;
      if (!seen_point) ++pexp;
      ++p;
    } else {
      break;
    }
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool neg = false;
    if (*p == '-' || *p == '+') neg = *p++ == '-';
    int32_t e = 0;
    while (is_digit(*p)) {
      // The guard stops e growing at six digits, so a long exponent cannot overflow; a value that
      // large fails the range check below.
      if (e < 100000) e = e * 10 + (*p - '0');
      ++p;
    }
    pexp += neg ? -e : e;
    // The range applies to the exponent after the point has been moved: "1e124" has pexp 125 and
    // passes, "1e125" has 126 and fails.
    if (pexp < -129 || pexp > 125) return NUM_ERR_NOT_NUMERIC;
  }
  if (!only_blanks_left(p)) return NUM_ERR_NOT_NUMERIC;
  // Two characters per base-100 digit; an odd exponent gives the first
  // digit one character, a last single character is its tens.
  unsigned char d[17];
  int32_t k = 0, i = 0;
  // For "123.45" pexp is 3, so 1 stands alone and the pairs are 01 23 45. With 32 kept digits an
  // odd exponent needs 17 entries, hence the size of d.
  if ((pexp & 1) != 0 && nkept > 0) d[k++] = static_cast<unsigned char>(kept[i++] - '0');
  for (; i < nkept; i += 2) {
    const int32_t hi = kept[i] - '0';
    const int32_t lo = i + 1 < nkept ? kept[i + 1] - '0' : 0;
    d[k++] = static_cast<unsigned char>(hi * 10 + lo);
  }
  // Both branches round towards the larger exponent, to match the lone first digit: pexp 3 gives
  // 2, and pexp -3 gives -1, as 0.0005 is 0.05 x 100^-1.
  const int32_t exponent = pexp >= 0 ? (pexp + 1) / 2 : -((-pexp) / 2);
  return dec_normalize(out, sign, exponent, d, k);
}

// The thread's digit buffer with room for need bytes, or null.
char *digit_buffer(int32_t need) {
  rt_thread_state *ts = rt_thread_state_get();
  if (ts == nullptr) return nullptr;
  if (need < 82) need = 82;
  if (ts->digit_buf == nullptr || ts->digit_cap < need) {
    // When realloc fails the old buffer and its capacity stay as they were, so the thread state
    // remains valid. On success the buffer may move, which ends the life of earlier digit strings.
    char *b = static_cast<char *>(realloc(ts->digit_buf, static_cast<size_t>(need)));
    if (b == nullptr) return nullptr;
    ts->digit_buf = b;
    ts->digit_cap = need;
  }
  return ts->digit_buf;
}

// Decimals dec_to_display shows for n < 0.
int32_t natural_decimals(const dec_value *v) {
  if (v->count <= 0) return 1;
  // Each base-100 digit behind the point gives two decimals, less one when the last ends in 0: 1.5
  // is stored as 01 50 with exponent 1, so 2 * (2 - 1) - 1 = 1.
  int32_t n = 2 * (v->count - v->exponent);
  if (v->digits[v->count - 1] % 10 == 0) --n;
  return n < 1 ? 1 : n;
}

// The display ladder shared by dec_to_display and dec_to_display_float.
int32_t display(const dec_value *v, char *field, int32_t width, int32_t n, bool float_form) {
  if (width <= 0) return -1;
  if (dec_check_exponent(v) != 0) return DEC_ERR_OVERFLOW;
  // Blanking comes first, so the steps below write only the text itself and the rest of the field
  // is already padded.
  memset(field, ' ', static_cast<size_t>(width));
  if (v->sign == DEC_SIGN_NULL) return 0;
  const numfmt_conventions *c = numfmt_get();
  const int32_t dp = c->decimal_point.len;
  if (n < 0) n = natural_decimals(v);
  if (n > DEC_CVT_MAX) n = DEC_CVT_MAX;
  int32_t point = 0, negative = 0;
  // Every pass converts again with the smaller n instead of cutting the text, so rounding starts
  // from the full value each time and a carry can change point.
  for (;;) {
    const char *s = dec_cvt(v, n, &point, &negative, DEC_CVT_DECIMALS);
    if (s == nullptr) return NUM_ERR_NOMEM;
    // At least one integer digit is counted, since a value below 1 shows "0". The sum is 64-bit.
    const int64_t need =
        (n > 0 ? dp : 0) + negative + static_cast<int64_t>(n) + (point > 1 ? point : 1);
    if (need <= width) {
      int32_t slen = static_cast<int32_t>(strlen(s));
      int32_t shown = n;  // decimal positions written
      std::string trimmed;
      // Below 1 the float form drops trailing zeros. A value with no digit left becomes "00", so
      // zero shows as "0.00" with n = 3 but as "0.0" with n = 1, where shown is still held to n.
      if (float_form && point <= 0) {
        trimmed.assign(s, static_cast<size_t>(slen));
        while (!trimmed.empty() && trimmed.back() == '0') trimmed.pop_back();
        if (trimmed.empty()) trimmed = "00";
        s = trimmed.c_str();
        slen = static_cast<int32_t>(trimmed.size());
        const int64_t upto = static_cast<int64_t>(-point) + slen;
        if (upto < shown) shown = static_cast<int32_t>(upto);
      }
      char *o = field;
      // The plain form drops the sign of a zero value only; -0.004 with two decimals is not zero
      // and shows "-0.00".
      if (negative && (float_form || dec_is_zero(v) == 0)) *o++ = '-';
      int32_t si = 0;
      if (point <= 0) {
        *o++ = '0';
      } else {
        // In decimals mode the string holds n + point digits, so the first point of them are there
        // to copy.
        memcpy(o, s, static_cast<size_t>(point));
        o += point;
        si = point;
      }
      if (n > 0) {
        memcpy(o, c->decimal_point.text, static_cast<size_t>(dp));
        o += dp;
        for (int32_t i = 0; i < shown; ++i) {
          // dec_cvt leaves out the zeros between the point and the first digit; they are -point in
          // number and are written here.
          if (point < 0 && i < -point) *o++ = '0';
          else *o++ = si < slen ? s[si++] : '0';
        }
      }
      if (float_form && o < field + width) *o = 0;
      return 0;
    }
    // Shortening is tried only while a significant digit would show among the n decimals and fewer
    // than four zeros follow the point; smaller values go straight to the exponent form.
    if (point > -4 && point > -n) {
      const int64_t e = need - width;
      if (e <= n) {
        // 123.456 with n = 2 needs 6 bytes. In a field of 5 one decimal goes, giving "123.5"; in a
        // field of 4 both go and so does the point.
        n -= static_cast<int32_t>(e);
        continue;
      }
      // One byte more than the decimals can give is won by dropping the point too: the same 6
      // bytes in a field of 3 have an excess of 3, and n = 0 gives "123".
      if (e - n == 1 && n > 0) {
        n = 0;
        continue;
      }
    }
    break;
  }
  if (dec_to_display_exp(v, field, width, point, negative) != 0) {
    memset(field, '*', static_cast<size_t>(width));
    return -1;
  }
  return 0;
}

locale_t c_locale() {
  // The locale object is made on the first call and then kept for the life of the process.
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// The double of a C-locale number text [first, last): correctly rounded;
// false when it lies beyond the double range.
bool c_text_to_double(const char *first, const char *last, double *out) {
  double v = 0;
  const auto r = std::from_chars(first, last, v);
  if (r.ec == std::errc()) {
    *out = v;
    return true;
  }
  if (r.ec != std::errc::result_out_of_range) return false;
  // Out of range: the C runtime tells overflow (infinity) from underflow
  // (a subnormal or zero, which is a value).
  const std::string copy(first, last);
  // strtod_l needs a closing NUL, which the range [first, last) does not have, hence the copy. The
  // fixed locale keeps '.' as the point whatever locale the process uses.
  v = strtod_l(copy.c_str(), nullptr, c_locale());
  if (v > 1.7976931348623157e308 || v < -1.7976931348623157e308) return false;
  *out = v;
  return true;
}

}  // namespace

extern "C" {

int32_t dec_from_text(const char *text, int32_t len, dec_value *out) {
  // A negative length counts as empty text, which reads as NULL.
  if (len < 0) len = 0;
  char local[kLocalWork];
  char *work = local;
  if (len + 1 > kLocalWork) {
    work = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
    if (work == nullptr) {
      dec_from_smallint(0, out);
      return NUM_ERR_NOMEM;
    }
  }
  memcpy(work, text, static_cast<size_t>(len));
  work[len] = 0;
  const int32_t rc = parse_decimal(work, out);
  if (work != local) free(work);
  // parse_decimal can fail part way, so the zero is set here for all its errors at once.
  if (rc != 0) dec_from_smallint(0, out);
  return rc;
}

char *dec_cvt(const dec_value *value, int32_t nd, int32_t *point, int32_t *negative,
              int32_t mode) {
  if (nd < 0) nd = 0;
  if (nd > DEC_CVT_MAX) nd = DEC_CVT_MAX;
  *point = 0;
  *negative = 0;
  // The count is clamped to 0..16, so that a damaged record cannot run past its digits or past
  // chars.
  const int32_t count = value->count < 0 ? 0 : (value->count > 16 ? 16 : value->count);
  // In decimals mode the string holds nd + 2 x exponent digits: the room
  // is taken from the record's own exponent (int16_t), so that one outside
  // -64..63, which the other entries refuse, still stays inside the buffer.
  const int32_t exponent = value->exponent;
  const int32_t span = 2 * (exponent < 0 ? -exponent : exponent);
  // Room for every digit the record has, nd more and a carry.
  char *b = digit_buffer((nd > 80 ? nd : 80) + 2 * DEC_MAX_DIGITS + span + 4);
  if (b == nullptr) return nullptr;
  if (value->sign == DEC_SIGN_NULL) {
    // For NULL the point and sign stay 0, and the string is nd blanks in either mode.
    memset(b, ' ', static_cast<size_t>(nd));
    b[nd] = 0;
    return b;
  }
  *negative = value->sign == DEC_SIGN_NEG ? 1 : 0;
  int32_t pt = count > 0 ? 2 * exponent : 0;
  char chars[2 * DEC_MAX_DIGITS];
  int32_t nc = 0;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t d = value->digits[i] % 100;
    chars[nc++] = static_cast<char>('0' + d / 10);
    chars[nc++] = static_cast<char>('0' + d % 10);
  }
  int32_t from = 0;
  // A first base-100 digit below 10 brings a leading 0, which is skipped: 123.45 is 01 23 45 with
  // exponent 2, so pt goes from 4 to 3.
  if (nc > 0 && chars[0] == '0') {
    from = 1;
    --pt;
  }
  const int32_t have = nc - from;
  int32_t want = mode == DEC_CVT_DECIMALS ? nd + pt : nd;
  // The first digit lies more than one place beyond the last decimal, so rounding cannot reach it:
  // 0.0006 with 2 decimals has pt -3 and want -1, and gives "".
  if (want < 0) {
    b[0] = 0;
    *point = pt;
    return b;
  }
  const int32_t copy = have < want ? have : want;
  memcpy(b, chars + from, static_cast<size_t>(copy));
  for (int32_t i = copy; i < want; ++i) b[i] = '0';
  if (have > want && chars[from + want] >= '5') {
    // 0.0006 with 3 decimals comes here: want is 0, the dropped 6 rounds up, and the result is "1"
    // with point -2, that is 0.001.
    if (want == 0) {
      // Nothing kept: in decimals mode the carry is the one digit "1".
      if (mode == DEC_CVT_DECIMALS) {
        b[want++] = '1';
        ++pt;
      }
    } else {
      // 999.5 with no decimals turns 999 into 000 and carries out, giving "1000" with point 4; in
      // digits mode with nd = 3 it gives "100" with the same point.
      int32_t i = want - 1;
      while (i >= 0 && b[i] == '9') b[i--] = '0';
      if (i >= 0) {
        ++b[i];
      } else {
        // Carry out of the first digit: "1" and zeros, one place higher;
        // decimals mode keeps its nd decimals, so one more digit.
        b[0] = '1';
        ++pt;
        if (mode == DEC_CVT_DECIMALS) b[want++] = '0';
      }
    }
  }
  b[want] = 0;
  *point = pt;
  return b;
}

int32_t dec_to_display_exp(const dec_value *value, char *field, int32_t width, int32_t point,
                           int32_t negative) {
  if (dec_check_exponent(value) != 0) return DEC_ERR_OVERFLOW;
  int32_t e = point - 1;
  // The 4 bytes are the decimal point, 'e' and two exponent digits. A sign, a minus in the
  // exponent and a third exponent digit take one byte each, and the mantissa digits get the rest.
  const int32_t fixed = negative + 4 + (e < 0 ? 1 : 0) + (e < -99 || e > 99 ? 1 : 0);
  if (width <= fixed) return 1;
  const numfmt_conventions *c = numfmt_get();
  // The mantissa is sized before rounding: a carry into a third exponent
  // digit or a longer decimal point can make the text longer than planned,
  // so the text is built aside and shortened by a digit until it fits.
  for (int32_t nd = width - fixed; nd >= 1; --nd) {
    int32_t pt, neg;
    const char *s = dec_cvt(value, nd, &pt, &neg, DEC_CVT_DIGITS);
    if (s == nullptr) return 1;
    int32_t slen = static_cast<int32_t>(strlen(s));
    while (slen > 1 && s[slen - 1] == '0') --slen;
    // The exponent is taken from this conversion, not from the caller's point, because rounding to
    // fewer digits can carry: 9.96 becomes 10 with two digits.
    e = pt - 1;
    char text[DEC_CVT_MAX + 16];
    int32_t k = 0;
    if (neg) text[k++] = '-';
    text[k++] = slen > 0 ? s[0] : '0';
    if (slen > 1) {
      memcpy(text + k, c->decimal_point.text, static_cast<size_t>(c->decimal_point.len));
      k += c->decimal_point.len;
      memcpy(text + k, s + 1, static_cast<size_t>(slen - 1));
      k += slen - 1;
    }
    text[k++] = 'e';
    if (e < 0) {
      text[k++] = '-';
      e = -e;
    }
    if (e >= 100) {
      text[k++] = static_cast<char>('0' + e / 100 % 10);
      e %= 100;
    }
    text[k++] = static_cast<char>('0' + e / 10);
    text[k++] = static_cast<char>('0' + e % 10);
    if (k <= width) {
      // Only the text is written, without padding; display has blanked the field before, and a
      // direct caller has to do the same.
      memcpy(field, text, static_cast<size_t>(k));
      return 0;
    }
  }
  return 1;
}

int32_t dec_to_display(const dec_value *value, char *field, int32_t width, int32_t n) {
  // NULL needs no conventions, so it is answered before the locale start-up.
  if (value->sign == DEC_SIGN_NULL) {
    if (width > 0) memset(field, ' ', static_cast<size_t>(width));
    return 0;
  }
  const int32_t init = loc_ensure_init();
  if (init < 0) return init;
  return display(value, field, width, n, false);
}

int32_t dec_to_display_float(const dec_value *value, char *field, int32_t width, int32_t n) {
  return display(value, field, width, n, true);
}

int32_t dec_to_double(const dec_value *value, double *out) {
  if (value->sign == DEC_SIGN_NULL) {
    // All bytes 0xFF are the NULL pattern of a double.
    memset(out, 0xFF, sizeof *out);
    return 0;
  }
  if (dec_check_exponent(value) != 0) return DEC_ERR_OVERFLOW;
  const int32_t init = loc_ensure_init();
  if (init < 0) return init;
  if (value->count <= 0) {
    *out = 0.0;
    return 0;
  }
  // "-0.DDDD...e<2 x exponent>" in the C locale.
  char text[2 * DEC_MAX_DIGITS + 16];
  int32_t k = 0;
  if (value->sign == DEC_SIGN_NEG) text[k++] = '-';
  text[k++] = '0';
  text[k++] = '.';
  const int32_t count = value->count > 16 ? 16 : value->count;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t d = value->digits[i] % 100;
    text[k++] = static_cast<char>('0' + d / 10);
    text[k++] = static_cast<char>('0' + d % 10);
  }
  text[k++] = 'e';
  // The base-100 digits are written as pairs behind "0.", so the power of ten is twice the
  // exponent: 123.45 gives "0.012345e4".
  const auto r = std::to_chars(text + k, text + sizeof text, 2 * value->exponent);
  double v;
  if (!c_text_to_double(text, r.ptr, &v)) return DEC_ERR_OVERFLOW;
  *out = v;
  return 0;
}

int32_t text_to_smallint(const char *text, int32_t *out) {
  const char *p = text;
  while (*p == ' ') ++p;
  if (*p == 0) {
    *out = -32768;
    return 0;
  }
  bool neg = false;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  if (!is_digit(*p)) return NUM_ERR_NOT_NUMERIC;
  int32_t v = 0;
  for (; is_digit(*p); ++p) {
    const int32_t d = *p - '0';
    // The limit is 32767 for both signs, since -32768 stands for NULL. Testing before the
    // multiplication keeps v in range for a text of any length.
    if (v > 3276 || (v == 3276 && d > 7)) return NUM_ERR_SMALLINT_RANGE;
    v = v * 10 + d;
  }
  // A blank ends the number and what follows is ignored, so "12 x" reads as 12.
  if (*p != 0 && *p != ' ' && *p != '\n') return NUM_ERR_NOT_NUMERIC;
  *out = neg ? -v : v;
  return 0;
}

int32_t text_to_double(const char *text, double *out) {
  // *out is written only when the result is 0.
  const int32_t init = loc_ensure_init();
  if (init < 0) return init;
  const numfmt_conventions *c = numfmt_get();
  const char *p = text;
  while (*p == ' ') ++p;
  if (*p == 0) {
    memset(out, 0xFF, sizeof *out);
    return 0;
  }
  bool neg = false;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  if (!is_digit(*p) && !at(p, c->decimal_point)) return NUM_ERR_NOT_NUMERIC;
  // Hexadecimal text takes the DECIMAL path without its sign, which is applied to the double at
  // the end.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    dec_value d;
    const int32_t rc = dec_from_text(p, static_cast<int32_t>(strlen(p)), &d);
    if (rc != 0) return rc;
    double v;
    const int32_t rc2 = dec_to_double(&d, &v);
    if (rc2 != 0) return rc2;
    *out = neg ? -v : v;
    return 0;
  }
  // The digits go into a C-locale copy: [-]DIGITS.DIGITSe<exponent>.
  char local[128];
  std::string big;
  char *copy = local;
  int32_t cap = static_cast<int32_t>(sizeof local) - 16;
  int32_t k = 0;
  auto put = [&](char ch) {
    // Once k reaches cap the text moves to big. k keeps counting the whole length, so every later
    // character goes there as well.
    if (k >= cap) {
      if (big.empty()) big.assign(local, static_cast<size_t>(k));
      big.push_back(ch);
      ++k;
      return;
    }
    copy[k++] = ch;
  };
  if (neg) put('-');
  while (*p == '0') ++p;
  // kexp becomes the exponent of the first integer digit, 2 for "123". Without integer digits it
  // stays -1, however many zeros follow the point.
  int32_t kexp = -1;
  while (is_digit(*p)) {
    put(*p++);
    ++kexp;
  }
  if (kexp == -1) put('0');
  if (at(p, c->decimal_point)) {
    p += c->decimal_point.len;
    put('.');
    while (is_digit(*p)) put(*p++);
  }
  int32_t e = 0;
  if (*p == 'e' || *p == 'E') {
    // The reader of SMALLINT text skips blanks, so "1.5e 2" is 150. An empty exponent comes back
    // as -32768 and fails the range check below.
    if (text_to_smallint(p + 1, &e) != 0) return NUM_ERR_BAD_EXPONENT;
    kexp += e;
  } else if (*p != 0 && *p != ' ' && *p != '\n') {
    return NUM_ERR_NOT_NUMERIC;
  }
  if (kexp > 308 || kexp < -308) return NUM_ERR_DOUBLE_RANGE;
  char etext[16];
  etext[0] = 'e';
  const auto r = std::to_chars(etext + 1, etext + sizeof etext, e);
  for (const char *q = etext; q < r.ptr; ++q) put(*q);
  // The pointer is taken after the last put, since growing big can move its characters.
  const char *first = big.empty() ? copy : big.data();
  double v;
  if (!c_text_to_double(first, first + k, &v)) return NUM_ERR_DOUBLE_RANGE;
  *out = v;
  return 0;
}

}  // extern "C"
