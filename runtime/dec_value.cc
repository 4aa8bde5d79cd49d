// DECIMAL values: normalisation, the packed form, rounding, comparison,
// addition, multiplication and the integer and floating conversions.
#include "runtime/dec_value.h"

#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/loc_init.h"

namespace {

// Longest digit run an operation hands to normalisation: a product of two
// 16-digit values.
constexpr int32_t kWorkDigits = 2 * DEC_MAX_DIGITS;

// The exponent of "%e" text: a sign and decimal digits.
int32_t read_exponent(const char *p) {
  const bool neg = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int32_t v = 0;
  while (*p >= '0' && *p <= '9' && v < 100000) v = v * 10 + (*p++ - '0');
  return neg ? -v : v;
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the digit masks assume little-endian words");

typedef unsigned __int128 u128;

u128 load_be128(const unsigned char *p) {
  uint64_t hi, lo;
  memcpy(&hi, p, 8);
  memcpy(&lo, p + 8, 8);
  return static_cast<u128>(__builtin_bswap64(hi)) << 64 | __builtin_bswap64(lo);
}

// b in every byte of 128 bits.
constexpr u128 splat(unsigned b) {
  u128 v = 0;
  for (int i = 0; i < 16; ++i) v = v << 8 | b;
  return v;
}

// The first n (0..16) digit bytes at p as a big-endian number of 16 bytes,
// the places after them zero.
u128 load_be128_masked(const unsigned char *p, int32_t n) {
  const u128 v = load_be128(p);
  if (n <= 0) return 0;
  if (n >= DEC_MAX_DIGITS) return v;
  return v & ~((static_cast<u128>(1) << (8 * (DEC_MAX_DIGITS - n))) - 1);
}

// Magnitude order of two records that are not NULL: -1, 0, 1.
int32_t cmp_magnitude(const dec_value *a, const dec_value *b) {
  const bool az = a->count <= 0, bz = b->count <= 0;
  if (az || bz) return az && bz ? 0 : (az ? -1 : 1);
  if (a->exponent != b->exponent) return a->exponent > b->exponent ? 1 : -1;
  const int32_t n = a->count < b->count ? a->count : b->count;
  // The first n digits of each as big-endian numbers: memcmp's order.
  const u128 va = load_be128_masked(a->digits, n), vb = load_be128_masked(b->digits, n);
  if (va != vb) return va > vb ? 1 : -1;
  if (a->count == b->count) return 0;
  return a->count > b->count ? 1 : -1;
}

int32_t clamp_count(int32_t count) {
  return count < 0 ? 0 : (count > DEC_MAX_DIGITS ? DEC_MAX_DIGITS : count);
}

// Trailing zero bytes of a 128-bit number that is not zero.
int32_t ctz_bytes128(u128 v) {
  const uint64_t lo = static_cast<uint64_t>(v), hi = static_cast<uint64_t>(v >> 64);
  return lo != 0 ? __builtin_ctzll(lo) >> 3 : 8 + (__builtin_ctzll(hi) >> 3);
}

#if defined(__SSE2__)
constexpr uint64_t kLimb = 100000000u;

// Byte masks that keep the first n (0..16) digit bytes of a record: a
// record's bytes past its count may hold anything.
struct KeepMasks {
  alignas(16) unsigned char m[DEC_MAX_DIGITS + 1][DEC_MAX_DIGITS];
};
constexpr KeepMasks make_keep_masks() {
  KeepMasks k{};
  for (int n = 0; n <= DEC_MAX_DIGITS; ++n)
    for (int i = 0; i < DEC_MAX_DIGITS; ++i) k.m[n][i] = i < n ? 0xFF : 0;
  return k;
}
constexpr KeepMasks kKeep = make_keep_masks();

// The first n digit bytes at p, the rest zero.
inline __m128i load_digits(const unsigned char *p, int32_t n) {
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  return _mm_and_si128(d, _mm_load_si128(reinterpret_cast<const __m128i *>(kKeep.m[n])));
}

// 16 digit bytes (0..99, the most significant first) as four numbers of
// four digits each (below 10^8) in 32-bit lanes, the first four digits in
// lane 0: digit pairs d x 100 + e, then pairs of pairs p x 10^4 + q, each a
// multiply-add of neighbouring 16-bit lanes.
inline __m128i digit_limbs(__m128i d) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i by100 = _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100);
  const __m128i by10000 = _mm_set_epi16(1, 10000, 1, 10000, 1, 10000, 1, 10000);
  const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(d, zero), by100),
                                        _mm_madd_epi16(_mm_unpackhi_epi8(d, zero), by100));
  return _mm_madd_epi16(pairs, by10000);
}

// The 16 base-100 digits of four limbs below 10^8 (lanes 0..3 of v, the
// most significant first) as 16 bytes in that order. x / 10^4 is
// (x x 109951163) >> 40 for every x below 2^27, and y / 100 is
// (y x 5243) >> 19 for every y below 10^4: the high half of a 16-bit
// product shifted by 3.
inline __m128i limb_digits(__m128i v) {
  const __m128i m10000 = _mm_set1_epi32(109951163);
  const __m128i k10000 = _mm_set1_epi32(10000);
  const __m128i odd = _mm_srli_epi64(v, 32);  // lanes 1 and 3 in 64-bit lanes
  const __m128i qe = _mm_srli_epi64(_mm_mul_epu32(v, m10000), 40);
  const __m128i qo = _mm_srli_epi64(_mm_mul_epu32(odd, m10000), 40);
  const __m128i re = _mm_sub_epi32(v, _mm_mul_epu32(qe, k10000));
  const __m128i ro = _mm_sub_epi32(odd, _mm_mul_epu32(qo, k10000));
  // Four-digit halves, high then low, of lanes 0 and 2 and of lanes 1 and 3.
  const __m128i he = _mm_or_si128(qe, _mm_slli_epi64(re, 32));
  const __m128i ho = _mm_or_si128(qo, _mm_slli_epi64(ro, 32));
  const __m128i halves = _mm_packs_epi32(_mm_unpacklo_epi64(he, ho), _mm_unpackhi_epi64(he, ho));
  // hi | (y - 100 hi) << 8 is (y << 8) - 25599 hi in 16 bits.
  const __m128i hi = _mm_srli_epi16(_mm_mulhi_epu16(halves, _mm_set1_epi16(5243)), 3);
  return _mm_sub_epi16(_mm_slli_epi16(halves, 8), _mm_mullo_epi16(hi, _mm_set1_epi16(25599)));
}
#endif

// The end of normalisation once the digits are known: the 16 digit bytes
// (the first not zero, zeros after the first n) as a little-endian pair of
// words. Writes out as dec_normalize does (exponent clamped on -1200 /
// -1201).
int32_t finish(dec_value *out, int32_t sign, int32_t exponent, uint64_t lo, uint64_t hi,
               int32_t n) {
  memcpy(out->digits, &lo, 8);
  memcpy(out->digits + 8, &hi, 8);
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

// dec_normalize of the 18 positions of an addition window, given as its
// first two bytes (top, most significant first) and positions 2..17 as a
// big-endian number: the same record and result without the byte loops.
int32_t normalize_window(dec_value *out, int32_t sign, int32_t exponent, uint32_t top,
                         u128 rest) {
  if (top == 0 && rest == 0) {
    dec_set_zero(out);
    return 0;
  }
  // d: the 16 positions from the first non-zero one; rd the position after.
  int32_t first;
  u128 d;
  uint32_t rd;
  if (top != 0) {
    first = top >> 8 != 0 ? 0 : 1;
    if (first == 0) {
      d = static_cast<u128>(top) << 112 | rest >> 16;
      rd = static_cast<uint32_t>(rest >> 8) & 0xFF;
    } else {
      d = static_cast<u128>(top) << 120 | rest >> 8;
      rd = static_cast<uint32_t>(rest) & 0xFF;
    }
  } else {
    const uint64_t hi = static_cast<uint64_t>(rest >> 64), lo = static_cast<uint64_t>(rest);
    const int32_t z = hi != 0 ? __builtin_clzll(hi) >> 3 : 8 + (__builtin_clzll(lo) >> 3);
    first = 2 + z;
    d = rest << (8 * z);
    rd = 0;  // at most 16 positions from the first
  }
  exponent -= first;
  if (rd >= 50) {
    // Half up: the trailing 99s become 0 and the digit before them grows by
    // one (as a byte); all 99s give 1 at the next exponent.
    const u128 x = d ^ splat(99);
    const int32_t nines = x == 0 ? 16 : ctz_bytes128(x);
    if (nines == 16) {
      d = static_cast<u128>(1) << 120;
      ++exponent;
    } else {
      const u128 unit = static_cast<u128>(1) << (8 * nines);
      d &= ~(unit - 1);
      if ((static_cast<uint32_t>(d >> (8 * nines)) & 0xFF) == 0xFF) {
        d &= ~(unit * 0xFF);  // a damaged byte wraps, as a byte does
      } else {
        d += unit;
      }
    }
  }
  const int32_t n = d == 0 ? 0 : DEC_MAX_DIGITS - ctz_bytes128(d);
  return finish(out, sign, exponent, __builtin_bswap64(static_cast<uint64_t>(d >> 64)),
                __builtin_bswap64(static_cast<uint64_t>(d)), n);
}

// The product of any two records (NULL, zero, leading zero digits, damaged
// bytes): the digits as integers (right-aligned in 16 places) in limbs of 10^8,
// four base-100 digits each, least significant first; the product of the
// integers, written back as 32 base-100 digits, ends in the n digits of the
// digit-by-digit product of the positions. Fixed sizes keep the work free of
// data-dependent branches. Kept apart so that the usual road needs no stack.
__attribute__((noinline)) int32_t mul_general(const dec_value *a, const dec_value *b,
                                              dec_value *out) {
  if (a->sign == DEC_SIGN_NULL || b->sign == DEC_SIGN_NULL) {
    dec_set_null(out);
    return 0;
  }
  const int32_t ac = clamp_count(a->count), bc = clamp_count(b->count);
  const int32_t sign = (a->sign == DEC_SIGN_NEG) == (b->sign == DEC_SIGN_NEG) ? DEC_SIGN_POS
                                                                                : DEC_SIGN_NEG;
  const int32_t n = ac + bc;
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
  return dec_normalize(out, sign, a->exponent + b->exponent, prod + kWorkDigits - n, n);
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

namespace {

// dec_add once the operands are ordered: x the larger in magnitude, with
// its digits xd, and y with yd. Inlined twice, one copy for each order, so
// that the order is a branch the processor predicts and runs ahead of
// rather than selects that the whole sum waits for.
__attribute__((always_inline)) inline int32_t add_ordered(const dec_value *x, u128 xd,
                                                          const dec_value *y, u128 yd,
                                                          dec_value *out) {
  const bool subtract = (x->sign == DEC_SIGN_NEG) != (y->sign == DEC_SIGN_NEG);
  const int32_t d = x->exponent - y->exponent;
  // Window positions 0..17 below the carry place (position 0): x's digit j
  // sits at position 1 + j, y's at 1 + d + j, those past position 17
  // dropped. Digits past a count count as zero. A smaller operand above the
  // larger one's top (d < 0, only for records that are not normalised) or
  // wholly below the window is left out.
  //
  // Positions 2..17 are one 128-bit integer, a byte per base-100 digit, most
  // significant first, and positions 0 and 1 follow with the carry or
  // borrow out of it.
  
  const u128 xv = xd << 8;
  const uint32_t x1 = static_cast<uint32_t>(xd >> 120);
  u128 yv = 0;
  uint32_t y1 = 0;
  if (d >= 0 && d <= DEC_MAX_DIGITS) {
    if (d == 0) {
      yv = yd << 8;
      y1 = static_cast<uint32_t>(yd >> 120);
    } else {
      yv = yd >> (8 * (d - 1));
    }
  }
  // Sum: every byte also gets 156, so that a byte of 100 or more carries
  // into the next as a binary carry; the bytes that did not carry give their
  // 156 back. Difference: a byte that borrows gets 256 where base 100 wants
  // 100, so the bytes that borrowed give 156 back.
  const u128 k156 = splat(156);
  const u128 low_bits = splat(1);  // bit 0 of every byte
  int32_t c;
  u128 r;
  uint32_t w0, w1;
  if (subtract) {
    r = xv - yv;
    const bool top = xv < yv;  // the borrow out of position 2
    u128 borrowed = ((xv ^ yv ^ r) >> 8) & low_bits;  // bit 0 of byte k: byte k borrowed
    if (top) borrowed |= static_cast<u128>(1) << 120;
    r -= borrowed * 156;
    c = top ? -1 : 0;
    const int32_t v1 = static_cast<int32_t>(x1) - static_cast<int32_t>(y1) + c;
    c = v1 < 0 ? -1 : 0;
    w1 = static_cast<unsigned char>(v1 < 0 ? v1 + 100 : v1);
    w0 = static_cast<unsigned char>(c);
  } else {
    const u128 u = xv + yv;  // no byte passes 198: no binary carry yet
    r = u + k156;
    const bool top = r < u;   // the carry out of position 2
    u128 no_carry = ~((u ^ k156 ^ r) >> 8) & low_bits;  // bit 0 of byte k: byte k kept its 156
    if (top) no_carry &= ~(static_cast<u128>(1) << 120);
    r -= no_carry * 156;
    c = top ? 1 : 0;
    const int32_t v1 = static_cast<int32_t>(x1 + y1) + c;
    c = v1 >= 100 ? 1 : 0;
    w1 = static_cast<unsigned char>(v1 - 100 * c);
    w0 = static_cast<unsigned char>(c);
  }
  return normalize_window(out, x->sign, x->exponent + 1, w0 << 8 | w1, r);
}

}  // namespace

int32_t dec_add(const dec_value *a, const dec_value *b, dec_value *out) {
  if (a->sign == DEC_SIGN_NULL || b->sign == DEC_SIGN_NULL) {
    dec_set_null(out);
    return 0;
  }
  // The digits are loaded once, for the order and for the sum. Order by
  // magnitude: zero below every other value, then exponent, then digits.
  // Records equal in exponent and digits but not in count (trailing zero
  // digits) are equal values, and either order gives the same window.
  const int32_t ac = clamp_count(a->count), bc = clamp_count(b->count);
  const u128 da = load_be128_masked(a->digits, ac), db = load_be128_masked(b->digits, bc);
  bool a_larger;
  if (ac == 0 || bc == 0) a_larger = bc == 0;
  else if (a->exponent != b->exponent) a_larger = a->exponent > b->exponent;
  else a_larger = da >= db;
  return a_larger ? add_ordered(a, da, b, db, out) : add_ordered(b, db, a, da, out);
}

int32_t dec_mul(const dec_value *a, const dec_value *b, dec_value *out) {
#if defined(__SSE2__)
  // Operands with 1..16 digits, the first not zero (every normalised
  // record), take the road through limbs; any other (NULL, zero, a leading
  // zero digit, a count out of range, a damaged digit byte above 99, a sign
  // field other than 0 or 1) the digit-by-digit one.
  // The signs must be 0 or 1 and the counts 1..16: the two neighbouring
  // fields read as one word sign | count << 16, less one count, leave only
  // bit 0 and bits 16..19 in use.
  static_assert(offsetof(dec_value, count) == offsetof(dec_value, sign) + 2,
                "sign and count are read as one word");
  uint32_t ah, bh;
  memcpy(&ah, reinterpret_cast<const unsigned char *>(a) + offsetof(dec_value, sign), 4);
  memcpy(&bh, reinterpret_cast<const unsigned char *>(b) + offsetof(dec_value, sign), 4);
  if (((ah - 0x10000u) | (bh - 0x10000u)) & 0xFFF0FFFEu) return mul_general(a, b, out);
  const uint32_t ac = ah >> 16, bc = bh >> 16;
  const uint32_t as = ah & 1, bs = bh & 1;
  // Each digit byte at most 99 and the first at least 1: byte 0 less one
  // (0 wraps to 255) at most 98.
  const __m128i da = load_digits(a->digits, ac), db = load_digits(b->digits, bc);
  const __m128i first = _mm_cvtsi32_si128(1);
  const __m128i limit = _mm_sub_epi8(_mm_set1_epi8(99), first);
  const __m128i bad = _mm_or_si128(_mm_subs_epu8(_mm_sub_epi8(da, first), limit),
                                   _mm_subs_epu8(_mm_sub_epi8(db, first), limit));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(bad, _mm_setzero_si128())) != 0xFFFF) {
    return mul_general(a, b, out);
  }
  const int32_t sign = static_cast<int32_t>(1 ^ as ^ bs);
  int32_t exponent = a->exponent + b->exponent;
  // The digits as left-aligned integers of 32 decimal digits in limbs of
  // 10^8 (lane 0 the most significant: la3, la2, la1, la0), and the column
  // sums lp6 (the top) .. lp0 of their product, each below 4 x 10^16, from
  // the eight 64-bit lane products of limbs paired as each column needs.
  const __m128i va = digit_limbs(da), vb = digit_limbs(db);
  const __m128i va_odd = _mm_srli_epi64(va, 32);                   // la2, la0
  const __m128i vb_odd = _mm_srli_epi64(vb, 32);                   // lb2, lb0
  const __m128i vb_swap = _mm_shuffle_epi32(vb, _MM_SHUFFLE(1, 0, 3, 2));  // lb1 . lb3 .
  const __m128i vb_swap_odd = _mm_srli_epi64(vb_swap, 32);         // lb0, lb2
  const __m128i p_33_11 = _mm_mul_epu32(va, vb);
  const __m128i p_22_00 = _mm_mul_epu32(va_odd, vb_odd);
  const __m128i p_32_10 = _mm_mul_epu32(va, vb_odd);
  const __m128i p_23_01 = _mm_mul_epu32(va_odd, vb);
  const __m128i p_31_13 = _mm_mul_epu32(va, vb_swap);
  const __m128i p_20_02 = _mm_mul_epu32(va_odd, vb_swap_odd);
  const __m128i p_30_12 = _mm_mul_epu32(va, vb_swap_odd);
  const __m128i p_21_03 = _mm_mul_epu32(va_odd, vb_swap);
  const __m128i c51 = _mm_add_epi64(p_32_10, p_23_01);
  const __m128i c3 = _mm_add_epi64(p_30_12, p_21_03);
  const __m128i c42 = _mm_add_epi64(
      _mm_add_epi64(_mm_unpacklo_epi64(p_31_13, p_20_02), _mm_unpackhi_epi64(p_31_13, p_20_02)),
      _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(p_33_11), _mm_castsi128_pd(p_22_00))));
  const uint64_t lp6 = static_cast<uint64_t>(_mm_cvtsi128_si64(p_33_11));
  const uint64_t lp5 = static_cast<uint64_t>(_mm_cvtsi128_si64(c51));
  const uint64_t lp4 = static_cast<uint64_t>(_mm_cvtsi128_si64(c42));
  const uint64_t lp3 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_add_epi64(c3, _mm_unpackhi_epi64(c3, c3))));
  const uint64_t lp2 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(c42, c42)));
  const uint64_t lp1 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(c51, c51)));
  const uint64_t lp0 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(p_22_00, p_22_00)));
  // The product's 32 base-100 digits are limbs p7 (the top) .. p0; of limbs
  // 0..2 only the carry into limb 3 counts. That carry runs through the low
  // columns while the high ones split at 10^8 beside it; a second split
  // leaves carries of 0..4, and limbs of 10^8 or more after them (at most
  // 10^8 + 3, rare) carry one by one.
  uint64_t c = lp0 / kLimb;
  c = (lp1 + c) / kLimb;
  c = (lp2 + c) / kLimb;
  uint64_t p3 = lp3 + c;
  c = p3 / kLimb;
  p3 -= c * kLimb;
  uint64_t p4 = lp4 + c;
  c = p4 / kLimb;
  p4 -= c * kLimb;
  uint64_t p5 = lp5 + c;
  c = p5 / kLimb;
  p5 -= c * kLimb;
  uint64_t p6 = lp6 + c;
  uint64_t p7 = p6 / kLimb;
  p6 -= p7 * kLimb;
  // The operands' first digits are not zero, so p7 is at least 10^4: the
  // product's first digit is zero when p7 is below 10^6, and the 16 kept
  // digits then start one place down. Half up at the digit after them: 50
  // added at that place carries into the last kept one exactly when the
  // digit is 50 or more; the places below are dropped.
  // Both are common and unpredictable: the flags come from the sign bits of
  // differences rather than from comparisons, which the compiler may make
  // branches.
  const uint64_t shift = (p7 - 1000000u) >> 63;  // p7 is below 2^27
  exponent -= static_cast<int32_t>(shift);
  p3 += 50000000u - shift * 49500000u;
  const uint64_t up = (kLimb - 1 - p3) >> 63;  // p3 is below 2^28
  p3 -= up * kLimb;
  p4 += up;
  if (p4 == kLimb) {
    // The rounding carry runs on (all 99s): it may reach past the top, and
    // the value is then 1 at the next place.
    p4 = 0;
    if (++p5 == kLimb) {
      p5 = 0;
      if (++p6 == kLimb) {
        p6 = 0;
        ++p7;
        if (p7 == (shift != 0 ? 1000000u : kLimb)) return finish(out, sign, exponent + 1, 1, 0, 1);
      }
    }
  }
  // The digits of p7..p4 and, after them, the top digit of p3 (the 17th
  // when the first is zero).
  const __m128i digits = limb_digits(_mm_set_epi64x(static_cast<int64_t>(p5 | p4 << 32),
                                                    static_cast<int64_t>(p7 | p6 << 32)));
  // p3 / 10^6: p3 is below 2^28, where (p3 x 1125899907) >> 50 is exact.
  const uint32_t d16 = static_cast<uint32_t>((p3 * 1125899907u) >> 50);
  // The count from the last non-zero byte; with a leading zero the digits
  // move down one byte and d16 is the last. The first digit is never zero.
  const uint32_t nonzero = ~static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(digits, _mm_setzero_si128()))) & 0xFFFF;
  const uint32_t kept = (nonzero >> shift) | ((d16 != 0 ? static_cast<uint32_t>(shift) : 0) << 15);
  // Written one byte early when the first digit is zero (into the count,
  // written after), so that byte 1 lands on digit 0; d16 is written first
  // and stays only in that case.
  unsigned char *const record = reinterpret_cast<unsigned char *>(out);
  record[offsetof(dec_value, digits) + DEC_MAX_DIGITS - 1] = static_cast<unsigned char>(d16);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(record + offsetof(dec_value, digits) - shift),
                   digits);
  out->count = static_cast<int16_t>(32 - __builtin_clz(kept));
  out->sign = static_cast<int16_t>(sign);
  if (static_cast<uint32_t>(exponent - DEC_EXP_MIN) > DEC_EXP_MAX - DEC_EXP_MIN) {
    const bool under = exponent < DEC_EXP_MIN;
    out->exponent = under ? DEC_EXP_MIN : DEC_EXP_MAX;
    return under ? DEC_ERR_UNDERFLOW : DEC_ERR_OVERFLOW;
  }
  out->exponent = static_cast<int16_t>(exponent);
  return 0;
#else
  return mul_general(a, b, out);
#endif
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
