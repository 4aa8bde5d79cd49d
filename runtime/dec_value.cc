// DECIMAL values: normalisation, the packed form, rounding, comparison,
// addition, multiplication and the integer and floating conversions.
#include "runtime/dec_value.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "runtime/loc_init.h"

namespace {

// Longest digit run an operation hands to normalisation: a product of two
// 16-digit values.
constexpr int32_t kWorkDigits = 2 * DEC_MAX_DIGITS;

// Magnitude order of two records that are not NULL: -1, 0, 1.
int32_t cmp_magnitude(const dec_value *a, const dec_value *b) {
  const bool az = a->count <= 0, bz = b->count <= 0;
  if (az || bz) return az && bz ? 0 : (az ? -1 : 1);
  if (a->exponent != b->exponent) return a->exponent > b->exponent ? 1 : -1;
  const int32_t n = a->count < b->count ? a->count : b->count;
  const int r = memcmp(a->digits, b->digits, static_cast<size_t>(n));
  if (r != 0) return r > 0 ? 1 : -1;
  if (a->count == b->count) return 0;
  return a->count > b->count ? 1 : -1;
}

// The exponent of "%e" text: a sign and decimal digits.
int32_t read_exponent(const char *p) {
  const bool neg = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int32_t v = 0;
  while (*p >= '0' && *p <= '9' && v < 100000) v = v * 10 + (*p++ - '0');
  return neg ? -v : v;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the digit masks assume little-endian words");

// The first n (0..16) of 16 digit bytes into dst, the other places zero.
inline void load_masked(const unsigned char *src, int32_t n, unsigned char *dst) {
  uint64_t lo, hi;
  memcpy(&lo, src, 8);
  memcpy(&hi, src + 8, 8);
  const uint64_t all = ~uint64_t{0};
  const uint64_t mlo = n >= 8 ? all : (n <= 0 ? 0 : all >> (64 - 8 * n));
  const uint64_t mhi = n >= 16 ? all : (n <= 8 ? 0 : all >> (64 - 8 * (n - 8)));
  lo &= mlo;
  hi &= mhi;
  memcpy(dst, &lo, 8);
  memcpy(dst + 8, &hi, 8);
}

typedef unsigned __int128 u128;

u128 load_be128(const unsigned char *p) {
  uint64_t hi, lo;
  memcpy(&hi, p, 8);
  memcpy(&lo, p + 8, 8);
  return static_cast<u128>(__builtin_bswap64(hi)) << 64 | __builtin_bswap64(lo);
}

void store_be128(unsigned char *p, u128 v) {
  const uint64_t hi = __builtin_bswap64(static_cast<uint64_t>(v >> 64));
  const uint64_t lo = __builtin_bswap64(static_cast<uint64_t>(v));
  memcpy(p, &hi, 8);
  memcpy(p + 8, &lo, 8);
}

// b in every byte of 128 bits.
constexpr u128 splat(unsigned b) {
  u128 v = 0;
  for (int i = 0; i < 16; ++i) v = v << 8 | b;
  return v;
}

int32_t clamp_count(int32_t count) {
  return count < 0 ? 0 : (count > DEC_MAX_DIGITS ? DEC_MAX_DIGITS : count);
}

}  // namespace

extern "C" {

int32_t dec_normalize(dec_value *out, int32_t sign, int32_t exponent,
                      const unsigned char *digits, int32_t count) {
  if (sign == DEC_SIGN_NULL) {
    dec_set_null(out);
    return 0;
  }
  if (count < 0) count = 0;
  int32_t last = count;
  while (last > 0 && digits[last - 1] == 0) --last;
  int32_t first = 0;
  while (first < last && digits[first] == 0) ++first;
  exponent -= first;
  int32_t n = last - first;
  if (n == 0) {
    dec_set_zero(out);
    return 0;
  }
  if (n <= DEC_MAX_DIGITS) {
    // digits may be out's own: memmove.
    memmove(out->digits, digits + first, static_cast<size_t>(n));
  } else {
    unsigned char d[DEC_MAX_DIGITS];
    memcpy(d, digits + first, DEC_MAX_DIGITS);
    const bool up = digits[first + DEC_MAX_DIGITS] >= 50;
    n = DEC_MAX_DIGITS;
    if (up) {
      int32_t i = n - 1;
      while (i >= 0 && d[i] == 99) d[i--] = 0;
      if (i >= 0) {
        ++d[i];
      } else {
        d[0] = 1;
        n = 1;
        ++exponent;
      }
    }
    while (n > 0 && d[n - 1] == 0) --n;
    memcpy(out->digits, d, static_cast<size_t>(n));
  }
  out->count = static_cast<int16_t>(n);
  out->sign = static_cast<int16_t>(sign == DEC_SIGN_NEG ? DEC_SIGN_NEG : DEC_SIGN_POS);
  if (exponent < DEC_EXP_MIN) {
    out->exponent = DEC_EXP_MIN;
    return DEC_ERR_UNDERFLOW;
  }
  if (exponent > DEC_EXP_MAX) {
    out->exponent = DEC_EXP_MAX;
    return DEC_ERR_OVERFLOW;
  }
  out->exponent = static_cast<int16_t>(exponent);
  return 0;
}

void dec_complement(unsigned char *digits, int32_t count) {
  int32_t i = count - 1;
  while (i >= 0 && digits[i] == 0) --i;
  if (i < 0) return;
  digits[i] = static_cast<unsigned char>(100 - digits[i]);
  for (--i; i >= 0; --i) digits[i] = static_cast<unsigned char>(99 - digits[i]);
}

int32_t dec_packed_len(int32_t col_len) {
  const int32_t p = (col_len >> 8) & 0xFF, s = col_len & 0xFF;
  return (p + (s & 1) + 3) / 2;
}

int32_t dec_from_packed(const unsigned char *bytes, int32_t n, dec_value *out) {
  if (n < 2 || (bytes[0] == 0 && bytes[1] == 0)) {
    dec_set_null(out);
    return 0;
  }
  const int32_t m = (n < DEC_PACKED_MAX ? n : DEC_PACKED_MAX) - 1;
  unsigned char d[DEC_PACKED_MAX];
  for (int32_t i = 0; i < m; ++i) {
    // A digit byte above 99 is no base-100 digit: the bytes are damaged.
    if (bytes[1 + i] > 99) {
      dec_set_null(out);
      return DEC_ERR_OVERFLOW;
    }
    d[i] = bytes[1 + i];
  }
  unsigned char b0 = bytes[0];
  const bool positive = (b0 & 0x80) != 0;
  if (!positive) {
    dec_complement(d, m);
    b0 ^= 0x7F;
  }
  return dec_normalize(out, positive ? DEC_SIGN_POS : DEC_SIGN_NEG, (b0 & 0x7F) - 64, d, m);
}

void dec_to_packed(const dec_value *value, unsigned char *buf, int32_t n) {
  if (n < 1) return;
  if (value->sign == DEC_SIGN_NULL) {
    memset(buf, 0, static_cast<size_t>(n));
    return;
  }
  const bool negative = value->sign == DEC_SIGN_NEG;
  const int32_t m = n - 1;
  const int32_t count = clamp_count(value->count);
  int32_t exponent = value->exponent;
  memset(buf + 1, 0, static_cast<size_t>(m));
  bool overflow = exponent > DEC_EXP_MAX;
  if (count > 0 && exponent < DEC_EXP_MIN) {
    // Below the packed range: the value packs as zero.
    val_set_error(DEC_ERR_UNDERFLOW);
    buf[0] = 0x80;
    return;
  }
  if (!overflow) {
    const int32_t kept = count < m ? count : m;
    memcpy(buf + 1, value->digits, static_cast<size_t>(kept));
    if (count > m && m > 0 && value->digits[m] >= 50) {
      int32_t i = m;
      while (i >= 1 && buf[i] == 99) buf[i--] = 0;
      if (i >= 1) {
        ++buf[i];
      } else {
        buf[1] = 1;
        ++exponent;
        overflow = exponent > DEC_EXP_MAX;
      }
    }
  }
  if (overflow) {
    // The record cannot hold the rounded value: the largest of n bytes. For
    // a negative value all-99 digits would complement to 00 00 .. 01, which
    // reads back as NULL; -0.99 x 100^63 is the largest that does not.
    memset(buf + 1, negative && m > 1 ? 0 : 99, static_cast<size_t>(m));
    if (m > 0) buf[1] = 99;
    exponent = DEC_EXP_MAX;
    val_set_error(DEC_ERR_OVERFLOW);
  }
  buf[0] = static_cast<unsigned char>((exponent + 64) & 0x7F);
  if (!negative || count == 0) {
    buf[0] |= 0x80;
  } else {
    dec_complement(buf + 1, m);
    buf[0] ^= 0x7F;
  }
}

void dec_trunc(dec_value *value, int32_t s) {
  if (value->sign == DEC_SIGN_NULL) return;
  const int32_t k = ((s + 1) & ~1) / 2;
  int32_t keep = value->exponent + k;
  const int32_t count = clamp_count(value->count);
  if (count < keep) return;
  if (keep > 0 && (s & 1) != 0) {
    unsigned char &d = value->digits[keep - 1];
    d = static_cast<unsigned char>(d - d % 10);
  }
  while (keep > 0 && value->digits[keep - 1] == 0) --keep;
  if (keep <= 0) {
    dec_set_zero(value);
    return;
  }
  value->count = static_cast<int16_t>(keep);
}

void dec_round(dec_value *value, int32_t s) {
  if (value->sign == DEC_SIGN_NULL) return;
  if (2 * (value->count - value->exponent) <= s) return;
  // 5 x 10^-(s+1) with the operand's sign: 50 x 100^(-s/2 - 1) for even s,
  // 5 x 100^(-floor(s/2) - 1) for odd s. The floor keeps negative odd places
  // right (s = -1 adds 5, not 0.05).
  dec_value half;
  half.sign = value->sign;
  half.count = 1;
  const int32_t fl = s >= 0 ? s / 2 : -((-s + 1) / 2);
  half.digits[0] = (s & 1) == 0 ? 50 : 5;
  half.exponent = static_cast<int16_t>(-fl);
  dec_add(value, &half, value);
  dec_trunc(value, s);
}

int32_t dec_prec_scale(const dec_value *value) {
  if (value->sign == DEC_SIGN_NULL || value->count <= 0) return 0;
  const int32_t count = clamp_count(value->count);
  int32_t scale = 2 * (count - value->exponent);
  int32_t prec = 2 * count;
  if (value->digits[count - 1] % 10 == 0) {
    --scale;
    --prec;
  }
  if (value->digits[0] < 10) --prec;
  if (scale < 0) {
    prec += -scale;
    scale = 0;
  }
  return prec << 8 | scale;
}

int32_t dec_prec_scale_fit(const dec_value *value) {
  const int32_t ps = dec_prec_scale(value);
  int32_t prec = ps >> 8;
  const int32_t scale = ps & 0xFF;
  if (prec < scale) prec = scale;
  return prec << 8 | scale;
}

int32_t dec_cmp(const dec_value *a, const dec_value *b) {
  if (a->sign == DEC_SIGN_NULL || b->sign == DEC_SIGN_NULL) return -2;
  if (a->sign != b->sign) return a->sign == DEC_SIGN_POS ? 1 : -1;
  const int32_t r = cmp_magnitude(a, b);
  return a->sign == DEC_SIGN_NEG ? -r : r;
}

int32_t dec_is_zero(const dec_value *value) {
  return value->count <= 0 && value->exponent == DEC_EXP_MIN ? 1 : 0;
}

int32_t dec_add(const dec_value *a, const dec_value *b, dec_value *out) {
  if (a->sign == DEC_SIGN_NULL || b->sign == DEC_SIGN_NULL) {
    dec_set_null(out);
    return 0;
  }
  const bool a_larger = cmp_magnitude(a, b) >= 0;
  const dec_value *x = a_larger ? a : b;
  const dec_value *y = a_larger ? b : a;
  const bool subtract = (x->sign == DEC_SIGN_NEG) != (y->sign == DEC_SIGN_NEG);
  const int32_t xc = clamp_count(x->count), yc = clamp_count(y->count);
  const int32_t d = x->exponent - y->exponent;
  int32_t span = d + yc > xc ? d + yc : xc;
  if (span > DEC_MAX_DIGITS + 1) span = DEC_MAX_DIGITS + 1;
  const int32_t w = span + 1;
  // Window positions 0..17; y's digit j sits at position 1 + d + j, those
  // past the window dropped. Both operands are laid out with fixed-size
  // copies whose digits past the count are masked to zero, and the carry or
  // borrow runs over all 18 positions (zeros beyond w change nothing). A
  // smaller operand above the larger one's top (d < 0, only for records that
  // are not normalised) is left out rather than written before the window.
  unsigned char win[2 * DEC_MAX_DIGITS + 2] = {};
  unsigned char ywin[2 * DEC_MAX_DIGITS + 2] = {};
  load_masked(x->digits, xc, win + 1);
  if (d >= 0 && d <= DEC_MAX_DIGITS) {
    int32_t keep = w - 1 - d;  // y digits inside the window
    if (keep > yc) keep = yc;
    if (keep > 0) load_masked(y->digits, keep, ywin + 1 + d);
  }
  // Positions 2..17 as one 128-bit integer, a byte per base-100 digit, most
  // significant first. Sum: every byte also gets 156, so that a byte of 100
  // or more carries into the next as a binary carry; the bytes that did not
  // carry give their 156 back. Difference: a byte that borrows gets 256 where
  // base 100 wants 100, so the bytes that borrowed give 156 back. Positions
  // 0 and 1 follow with the last carry or borrow.
  const u128 xv = load_be128(win + 2), yv = load_be128(ywin + 2);
  const u128 k156 = splat(156);
  const u128 low_bits = splat(1);  // bit 0 of every byte
  int32_t c;
  u128 r;
  if (subtract) {
    r = xv - yv;
    const bool top = xv < yv;  // the borrow out of position 2
    u128 borrowed = ((xv ^ yv ^ r) >> 8) & low_bits;  // bit 0 of byte k: byte k borrowed
    if (top) borrowed |= static_cast<u128>(1) << 120;
    r -= borrowed * 156;
    c = top ? -1 : 0;
    int32_t v1 = win[1] - ywin[1] + c;
    c = v1 < 0 ? -1 : 0;
    win[1] = static_cast<unsigned char>(v1 < 0 ? v1 + 100 : v1);
    win[0] = static_cast<unsigned char>(win[0] - ywin[0] + c);
  } else {
    const u128 u = xv + yv;  // no byte passes 198: no binary carry yet
    r = u + k156;
    const bool top = r < u;   // the carry out of position 2
    u128 no_carry = ~((u ^ k156 ^ r) >> 8) & low_bits;  // bit 0 of byte k: byte k kept its 156
    if (top) no_carry &= ~(static_cast<u128>(1) << 120);
    r -= no_carry * 156;
    c = top ? 1 : 0;
    int32_t v1 = win[1] + ywin[1] + c;
    c = v1 >= 100 ? 1 : 0;
    win[1] = static_cast<unsigned char>(v1 - 100 * c);
    win[0] = static_cast<unsigned char>(win[0] + ywin[0] + c);
  }
  store_be128(win + 2, r);
  return dec_normalize(out, x->sign, x->exponent + 1, win, w);
}

int32_t dec_mul(const dec_value *a, const dec_value *b, dec_value *out) {
  if (a->sign == DEC_SIGN_NULL || b->sign == DEC_SIGN_NULL) {
    dec_set_null(out);
    return 0;
  }
  const int32_t ac = clamp_count(a->count), bc = clamp_count(b->count);
  const int32_t n = ac + bc;
  // The digits as integers (right-aligned in 16 places) in limbs of 10^8,
  // four base-100 digits each, least significant first; the product of the
  // integers, written back as 32 base-100 digits, ends in the n digits of
  // the digit-by-digit product of the positions. Fixed sizes keep the work
  // free of data-dependent branches.
  unsigned char ra[DEC_MAX_DIGITS] = {}, rb[DEC_MAX_DIGITS] = {};
  memcpy(ra + DEC_MAX_DIGITS - ac, a->digits, static_cast<size_t>(ac));
  memcpy(rb + DEC_MAX_DIGITS - bc, b->digits, static_cast<size_t>(bc));
  uint64_t la[4], lb[4];
  for (int32_t k = 0; k < 4; ++k) {
    const unsigned char *pa = ra + 12 - 4 * k, *pb = rb + 12 - 4 * k;
    la[k] = ((pa[0] * 100u + pa[1]) * 100u + pa[2]) * 100u + pa[3];
    lb[k] = ((pb[0] * 100u + pb[1]) * 100u + pb[2]) * 100u + pb[3];
  }
  // Column sums, each below 4 x 10^16, then the carries.
  uint64_t lp[8];
  lp[0] = la[0] * lb[0];
  lp[1] = la[0] * lb[1] + la[1] * lb[0];
  lp[2] = la[0] * lb[2] + la[1] * lb[1] + la[2] * lb[0];
  lp[3] = la[0] * lb[3] + la[1] * lb[2] + la[2] * lb[1] + la[3] * lb[0];
  lp[4] = la[1] * lb[3] + la[2] * lb[2] + la[3] * lb[1];
  lp[5] = la[2] * lb[3] + la[3] * lb[2];
  lp[6] = la[3] * lb[3];
  lp[7] = 0;
  for (int32_t k = 0; k < 7; ++k) {
    lp[k + 1] += lp[k] / 100000000u;
    lp[k] %= 100000000u;
  }
  // Only the limbs that hold the n digits are written out; the four digits
  // of a limb come from independent divisions.
  unsigned char prod[kWorkDigits];
  for (int32_t k = 0; k < (n + 3) / 4; ++k) {
    const uint32_t v = static_cast<uint32_t>(lp[k]);
    const uint32_t hi = v / 10000, lo = v % 10000;
    unsigned char *q = prod + kWorkDigits - 4 - 4 * k;
    q[0] = static_cast<unsigned char>(hi / 100);
    q[1] = static_cast<unsigned char>(hi % 100);
    q[2] = static_cast<unsigned char>(lo / 100);
    q[3] = static_cast<unsigned char>(lo % 100);
  }
  const int32_t sign = (a->sign == DEC_SIGN_NEG) == (b->sign == DEC_SIGN_NEG) ? DEC_SIGN_POS
                                                                                : DEC_SIGN_NEG;
  return dec_normalize(out, sign, a->exponent + b->exponent, prod + kWorkDigits - n, n);
}

int32_t dec_from_long(int32_t v, dec_value *out) {
  if (v == INT32_MIN) {
    dec_set_null(out);
    return 0;
  }
  uint32_t m = v < 0 ? static_cast<uint32_t>(-v) : static_cast<uint32_t>(v);
  unsigned char d[5];
  for (int32_t i = 4; i >= 0; --i) {
    d[i] = static_cast<unsigned char>(m % 100);
    m /= 100;
  }
  dec_normalize(out, v < 0 ? DEC_SIGN_NEG : DEC_SIGN_POS, 5, d, 5);
  return 0;
}

int32_t dec_from_smallint(int32_t v, dec_value *out) {
  if (v == -32768) {
    dec_set_null(out);
    return 0;
  }
  return dec_from_long(v, out);
}

int32_t dec_to_long(const dec_value *value, int32_t *out) {
  if (value->sign == DEC_SIGN_NULL) {
    *out = INT32_MIN;
    return 0;
  }
  const int32_t e = value->exponent;
  if (e > 5) return DEC_ERR_OVERFLOW;
  const int32_t count = clamp_count(value->count);
  int64_t ip = 0;
  for (int32_t i = 0; i < e; ++i) ip = ip * 100 + (i < count ? value->digits[i] : 0);
  if (e == 5) {
    // The whole value is compared: 2147483647.9 is out of range.
    const bool fraction = count > 5;
    if (ip > INT32_MAX || (ip == INT32_MAX && fraction)) return DEC_ERR_OVERFLOW;
  }
  *out = static_cast<int32_t>(value->sign == DEC_SIGN_NEG ? -ip : ip);
  return 0;
}

int32_t dec_from_real(double x, dec_value *out, int32_t ndigit) {
  unsigned char bytes[8];
  memcpy(bytes, &x, 8);
  static const unsigned char kNull[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  if (memcmp(bytes, kNull, 8) == 0) {
    dec_set_null(out);
    return 0;
  }
  if (x == 0.0) {
    dec_set_zero(out);
    return 0;
  }
  if (!isfinite(x)) {
    dec_set_zero(out);
    return DEC_ERR_OVERFLOW;
  }
  if (ndigit < 1) ndigit = 1;
  if (ndigit > 17) ndigit = 17;
  // "%.*e" gives d.ddd...e+XX: the digits of ecvt with the point after the
  // first, so the point position is XX + 1. The point is whatever the C
  // library's LC_NUMERIC makes it; only digits and the exponent are read.
  char text[40];
  snprintf(text, sizeof text, "%.*e", static_cast<int>(ndigit - 1), fabs(x));
  char chars[20];
  int32_t nc = 0;
  const char *p = text;
  chars[nc++] = *p++;
  while (*p != 0 && *p != 'e' && (*p < '0' || *p > '9')) ++p;  // the point, of any bytes
  while (*p >= '0' && *p <= '9' && nc < ndigit) chars[nc++] = *p++;
  while (*p != 'e' && *p != 0) ++p;
  const int32_t point = (*p == 'e' ? read_exponent(p + 1) : 0) + 1;
  unsigned char d[10];
  int32_t k = 0, i = 0;
  if (point & 1) d[k++] = static_cast<unsigned char>(chars[i++] - '0');
  for (; i < nc; i += 2) {
    const int32_t hi = chars[i] - '0';
    const int32_t lo = i + 1 < nc ? chars[i + 1] - '0' : 0;
    d[k++] = static_cast<unsigned char>(hi * 10 + lo);
  }
  const int32_t exponent = point >= 0 ? (point + 1) / 2 : -((-point) / 2);
  return dec_normalize(out, x < 0 ? DEC_SIGN_NEG : DEC_SIGN_POS, exponent, d, k);
}

int32_t dec_from_float(double x, dec_value *out) { return dec_from_real(x, out, 8); }

int32_t dec_from_double(double x, dec_value *out) { return dec_from_real(x, out, 16); }

}  // extern "C"
