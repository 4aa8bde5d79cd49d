#include "runtime/dec_value.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/loc_init.h"

namespace {

// A record from its digits: dv(1, 2, {1, 23, 45}) is 123.45.
dec_value dv(int sign, int exponent, std::vector<int> digits) {
  dec_value v{};
  v.sign = static_cast<int16_t>(sign);
  v.exponent = static_cast<int16_t>(exponent);
  v.count = static_cast<int16_t>(digits.size());
  for (size_t i = 0; i < digits.size(); ++i) v.digits[i] = static_cast<unsigned char>(digits[i]);
  return v;
}

dec_value zero() {
  dec_value v{};
  dec_set_zero(&v);
  return v;
}

// The vector file's record form: "z", or sign, exponent, ':' and digit pairs.
std::string form(const dec_value &v) {
  if (v.sign == DEC_SIGN_NULL) return "null";
  if (v.count == 0) return v.exponent == DEC_EXP_MIN && v.sign == 1 ? "z" : "bad-zero";
  std::string s = v.sign == 0 ? "-" : "+";
  s += std::to_string(v.exponent) + ":";
  for (int i = 0; i < v.count; ++i) {
    s += static_cast<char>('0' + v.digits[i] / 10 % 10);
    s += static_cast<char>('0' + v.digits[i] % 10);
  }
  return s;
}

dec_value parse_form(const std::string &s) {
  if (s == "z") return zero();
  const size_t colon = s.find(':');
  const int sign = s[0] == '-' ? 0 : 1;
  const int exponent = atoi(s.substr(1, colon - 1).c_str());
  std::vector<int> d;
  for (size_t i = colon + 1; i + 1 < s.size(); i += 2) d.push_back(atoi(s.substr(i, 2).c_str()));
  return dv(sign, exponent, d);
}

std::string hex(const unsigned char *b, int n) {
  std::string s;
  char h[3];
  for (int i = 0; i < n; ++i) {
    snprintf(h, sizeof h, "%02X", b[i]);
    s += h;
  }
  return s;
}

TEST(DecPacked, WorkedExamplesInFourBytes) {
  struct {
    dec_value v;
    const char *bytes;
  } cases[] = {
      {dv(1, 2, {1, 23, 45}), "C201172D"}, {dv(0, 2, {1, 23, 45}), "3D624C37"},
      {dv(1, 0, {50}), "C0320000"},        {dv(0, 0, {50}), "3F320000"},
      {dv(0, 1, {1}), "3E630000"},         {zero(), "80000000"},
      {dv(-1, 0, {}), "00000000"},
  };
  for (const auto &c : cases) {
    unsigned char b[4];
    dec_to_packed(&c.v, b, 4);
    EXPECT_EQ(hex(b, 4), c.bytes) << form(c.v);
    dec_value back;
    ASSERT_EQ(dec_from_packed(b, 4, &back), 0);
    EXPECT_EQ(form(back), form(c.v));
  }
}

TEST(DecPacked, RoundsHalfUpOnTheMagnitude) {
  // 1.005 into 3 bytes is 1.01; -1.005 the complemented form of -1.01.
  unsigned char b[3];
  dec_value v = dv(1, 1, {1, 0, 50});
  dec_to_packed(&v, b, 3);
  EXPECT_EQ(hex(b, 3), "C10101");
  v.sign = 0;
  dec_to_packed(&v, b, 3);
  EXPECT_EQ(hex(b, 3), "3E6263");
  dec_value back;
  dec_from_packed(b, 3, &back);
  EXPECT_EQ(form(back), "-1:0101");
  // A carry out of the first digit raises the exponent: 99.5 into 2 bytes.
  v = dv(1, 1, {99, 50});
  dec_to_packed(&v, b, 2);
  EXPECT_EQ(hex(b, 2), "C201");
}

TEST(DecPacked, TopExponentCarryWritesTheLargestValueAndOverflow) {
  dec_value v = dv(0, 63, {99, 99, 60});
  unsigned char b[3];
  val_set_error(0);
  dec_to_packed(&v, b, 3);
  EXPECT_EQ(val_get_error(), DEC_ERR_OVERFLOW);
  dec_value back;
  ASSERT_EQ(dec_from_packed(b, 3, &back), 0);
  EXPECT_EQ(hex(b, 3), "000100");
  EXPECT_EQ(form(back), "-63:99");
  // Without the carry the error word is left alone.
  v = dv(1, 63, {99, 99});
  val_set_error(0);
  dec_to_packed(&v, b, 3);
  EXPECT_EQ(val_get_error(), 0);
  EXPECT_EQ(hex(b, 3), "FF6363");
}

TEST(DecPacked, ReaderTestsTwoBytesForNullAndRefusesDamagedDigits) {
  const unsigned char null_head[4] = {0, 0, 0x12, 0x34};
  dec_value v = dv(1, 1, {5});
  EXPECT_EQ(dec_from_packed(null_head, 4, &v), 0);
  EXPECT_TRUE(dec_is_null(&v));
  const unsigned char bad[3] = {0xC1, 0x64, 0x00};
  EXPECT_EQ(dec_from_packed(bad, 3, &v), DEC_ERR_OVERFLOW);
  EXPECT_TRUE(dec_is_null(&v));
  const unsigned char one[1] = {0xC1};
  EXPECT_EQ(dec_from_packed(one, 1, &v), 0);
  EXPECT_TRUE(dec_is_null(&v));
  // 20 bytes: only the first 18 count; the 17th digit rounds.
  unsigned char longv[20] = {0xC1};
  for (int i = 1; i < 20; ++i) longv[i] = 99;
  EXPECT_EQ(dec_from_packed(longv, 20, &v), 0);
  EXPECT_EQ(form(v), "+2:01");
}

TEST(DecPacked, ColumnLengths) {
  EXPECT_EQ(dec_packed_len(5 << 8 | 2), 4);
  EXPECT_EQ(dec_packed_len(16 << 8 | 2), 9);
  EXPECT_EQ(dec_packed_len(32 << 8 | 0), 17);
  EXPECT_EQ(dec_packed_len(32 << 8 | 1), 18);
}

TEST(DecNormalize, RoundsAtTheSeventeenthDigitAndClamps) {
  std::vector<unsigned char> d(16, 99);
  d.push_back(50);
  dec_value v;
  EXPECT_EQ(dec_normalize(&v, 1, 0, d.data(), 17), 0);
  EXPECT_EQ(form(v), "+1:01");
  const unsigned char lead[] = {0, 0, 12, 0};
  EXPECT_EQ(dec_normalize(&v, 0, 3, lead, 4), 0);
  EXPECT_EQ(form(v), "-1:12");
  // The exponent counts after the leading zero digits are dropped.
  EXPECT_EQ(dec_normalize(&v, 1, 65, lead, 4), 0);
  EXPECT_EQ(dec_normalize(&v, 1, 66, lead, 4), DEC_ERR_OVERFLOW);
  EXPECT_EQ(v.exponent, DEC_EXP_MAX);
  EXPECT_EQ(dec_normalize(&v, 1, -62, lead, 4), 0);
  EXPECT_EQ(dec_normalize(&v, 1, -63, lead, 4), DEC_ERR_UNDERFLOW);
  EXPECT_EQ(v.exponent, DEC_EXP_MIN);
  const unsigned char zeros[] = {0, 0};
  EXPECT_EQ(dec_normalize(&v, 0, 5, zeros, 2), 0);
  EXPECT_EQ(form(v), "z");
  EXPECT_EQ(dec_normalize(&v, -1, 5, lead, 4), 0);
  EXPECT_TRUE(dec_is_null(&v));
}

TEST(DecRound, HalfAwayFromZeroAndTruncation) {
  struct {
    dec_value v;
    int s;
    bool round;
    const char *want;
  } cases[] = {
      {dv(0, 1, {2, 50}), 0, true, "-1:03"},           // -2.5 -> -3
      {dv(1, 1, {2, 45}), 1, true, "+1:0250"},         // 2.45 -> 2.5
      {dv(1, 2, {1, 23, 45, 60}), 1, false, "+2:012340"},  // 123.456 -> 123.4
      {dv(1, 2, {1, 23, 45, 60}), -1, false, "+2:0120"},   // -> 120
      {dv(1, 2, {1, 23, 45, 60}), -1, true, "+2:0120"},    // rounds to tens
      {dv(1, 2, {1, 25}), -1, true, "+2:0130"},            // 125 -> 130
      {dv(1, 2, {1, 23}), -2, true, "+2:01"},              // 123 -> 100
      {dv(1, 2, {1, 23}), -3, false, "z"},
      {dv(1, 1, {5}), 3, true, "+1:05"},                   // nothing to do
  };
  for (const auto &c : cases) {
    dec_value v = c.v;
    if (c.round) dec_round(&v, c.s);
    else dec_trunc(&v, c.s);
    EXPECT_EQ(form(v), c.want) << form(c.v) << (c.round ? " round " : " trunc ") << c.s;
  }
}

TEST(DecPrecScale, Examples) {
  dec_value a = dv(1, 2, {1, 23, 45}), b = dv(1, 2, {12}), c = dv(1, 0, {5});
  EXPECT_EQ(dec_prec_scale(&a), 5 << 8 | 2);
  EXPECT_EQ(dec_prec_scale(&b), 4 << 8 | 0);
  EXPECT_EQ(dec_prec_scale(&c), 1 << 8 | 2);
  EXPECT_EQ(dec_prec_scale_fit(&c), 2 << 8 | 2);
  dec_value z = zero();
  EXPECT_EQ(dec_prec_scale(&z), 0);
}

TEST(DecCompareAdd, EdgeCases) {
  dec_value z = zero(), m5 = dv(0, 1, {5}), n = dv(-1, 0, {});
  EXPECT_EQ(dec_cmp(&z, &m5), 1);
  EXPECT_EQ(dec_cmp(&m5, &z), -1);
  EXPECT_EQ(dec_cmp(&z, &n), -2);
  dec_value a = dv(1, 1, {1, 50}), b = dv(1, 1, {1, 50});
  EXPECT_EQ(dec_cmp(&a, &b), 0);
  dec_value out;
  EXPECT_EQ(dec_add(&a, &n, &out), 0);
  EXPECT_TRUE(dec_is_null(&out));
  EXPECT_EQ(dec_mul(&n, &a, &out), 0);
  EXPECT_TRUE(dec_is_null(&out));
  // 10^30 + 10^-30: the small operand lies outside the window.
  dec_value big = dv(1, 16, {1}), tiny = dv(1, -14, {1});
  EXPECT_EQ(dec_add(&big, &tiny, &out), 0);
  EXPECT_EQ(form(out), "+16:01");
  // Equal magnitudes of opposite sign give a positive zero; the output may
  // be an operand.
  dec_value neg = a;
  neg.sign = 0;
  EXPECT_EQ(dec_add(&a, &neg, &a), 0);
  EXPECT_EQ(form(a), "z");
  EXPECT_EQ(dec_is_zero(&a), 1);
  // A product of a zero and a negative value is a positive zero.
  EXPECT_EQ(dec_mul(&z, &m5, &out), 0);
  EXPECT_EQ(form(out), "z");
}

TEST(DecIntegers, LongAndSmallint) {
  dec_value v;
  EXPECT_EQ(dec_from_long(INT32_MIN, &v), 0);
  EXPECT_TRUE(dec_is_null(&v));
  EXPECT_EQ(dec_from_smallint(-32768, &v), 0);
  EXPECT_TRUE(dec_is_null(&v));
  EXPECT_EQ(dec_from_long(-1200, &v), 0);
  EXPECT_EQ(form(v), "-2:12");
  int32_t out = 0;
  EXPECT_EQ(dec_to_long(&v, &out), 0);
  EXPECT_EQ(out, -1200);
  dec_from_long(INT32_MAX, &v);
  EXPECT_EQ(dec_to_long(&v, &out), 0);
  EXPECT_EQ(out, INT32_MAX);
  struct {
    dec_value v;
    int32_t rc, want;
  } cases[] = {
      {dv(1, 5, {21, 47, 48, 36, 47, 90}), DEC_ERR_OVERFLOW, 7},  // 2147483647.9
      {dv(0, 5, {21, 47, 48, 36, 48}), DEC_ERR_OVERFLOW, 7},      // -2147483648
      {dv(0, 0, {90}), 0, 0},                                     // -0.9
      {dv(1, 6, {1}), DEC_ERR_OVERFLOW, 7},
      {dv(0, 2, {12, 34, 56}), 0, -1234},
      {dv(-1, 0, {}), 0, INT32_MIN},
  };
  for (const auto &c : cases) {
    out = 7;
    EXPECT_EQ(dec_to_long(&c.v, &out), c.rc) << form(c.v);
    EXPECT_EQ(out, c.want) << form(c.v);
  }
}

TEST(DecReal, SignificantDigitsAndSpecialValues) {
  dec_value v;
  EXPECT_EQ(dec_from_double(0.1, &v), 0);
  EXPECT_EQ(form(v), "+0:10");
  EXPECT_EQ(dec_from_float(static_cast<double>(0.1f), &v), 0);
  EXPECT_EQ(form(v), "+0:10");
  EXPECT_EQ(dec_from_double(-123.45, &v), 0);
  EXPECT_EQ(form(v), "-2:012345");
  EXPECT_EQ(dec_from_double(0.001, &v), 0);
  EXPECT_EQ(form(v), "+-1:10");
  EXPECT_EQ(dec_from_double(-0.0, &v), 0);
  EXPECT_EQ(form(v), "z");
  double null_pattern;
  memset(&null_pattern, 0xFF, 8);
  EXPECT_EQ(dec_from_double(null_pattern, &v), 0);
  EXPECT_TRUE(dec_is_null(&v));
  EXPECT_EQ(dec_from_double(INFINITY, &v), DEC_ERR_OVERFLOW);
  EXPECT_EQ(dec_from_double(1e200, &v), DEC_ERR_OVERFLOW);
  EXPECT_EQ(dec_from_double(1e-200, &v), DEC_ERR_UNDERFLOW);
  // Ties on the exact binary value go to even (the C runtime's rounding):
  // 0.125 to 2 digits is 0.12, 0.375 is 0.38; 2.5 to 1 digit is 2.
  EXPECT_EQ(dec_from_real(0.125, &v, 2), 0);
  EXPECT_EQ(form(v), "+0:12");
  EXPECT_EQ(dec_from_real(0.375, &v, 2), 0);
  EXPECT_EQ(form(v), "+0:38");
  EXPECT_EQ(dec_from_real(2.5, &v, 1), 0);
  EXPECT_EQ(form(v), "+1:02");
}

// The cases of testdata/decimal_vectors.txt, answered by Python's decimal
// module with this record's rules modelled (gen_decimal_vectors.py). Where
// the record's arithmetic differs from exact decimal arithmetic, the model
// follows the record, and these are the differences it models:
//  - results keep 16 base-100 digits (31 or 32 decimal digits, as the first
//    base-100 digit is below 10 or not), rounded half up on the magnitude;
//  - addition drops the smaller operand's digits past 17 base-100 positions
//    below the larger operand's top (cut toward zero, not rounded), so an
//    operand with a long tail can change the last kept digit's rounding;
//  - rounding to s places adds the half through that addition (rounding at
//    the 17th digit first) and then truncates: a double rounding;
//  - a packed value rounded past exponent 63 is the largest packed value;
//  - a negative value at exponent 63 whose first digit is 99 and that has
//    more digits packs to bytes beginning 00 00, which read back as NULL
//    (the packed form's NULL test looks at those two bytes only).
// Records whose first digit is not zero take the product's short road; the
// same value with a leading zero digit (one exponent up) takes the digit by
// digit one. Both must give the same record and result, over random
// operands of 1..16 digits (many 99s, for the rounding carries) and
// exponents that reach both ends of the range.
TEST(DecMultiply, ShortRoadAgreesWithTheGeneralOne) {
  std::mt19937_64 rng(17);
  auto random_value = [&]() {
    std::vector<int> d(1 + rng() % 16);
    for (int &x : d) x = rng() % 3 == 0 ? 99 : static_cast<int>(rng() % 100);
    if (d[0] == 0) d[0] = 1;
    while (d.size() > 1 && d.back() == 0) d.pop_back();
    return dv(static_cast<int>(rng() & 1), static_cast<int>(rng() % 128) - 64, d);
  };
  auto shifted = [](const dec_value &v) {
    dec_value s = v;
    s.digits[0] = 0;
    for (int i = 0; i < v.count && i + 1 < DEC_MAX_DIGITS; ++i) s.digits[i + 1] = v.digits[i];
    s.count = static_cast<int16_t>(v.count + 1);
    s.exponent = static_cast<int16_t>(v.exponent + 1);
    return s;
  };
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    const dec_value a = random_value(), b = random_value();
    if (a.count == DEC_MAX_DIGITS) continue;  // no room for the leading zero
    const dec_value za = shifted(a);
    dec_value fast, general;
    const int rf = dec_mul(&a, &b, &fast);
    const int rg = dec_mul(&za, &b, &general);
    ASSERT_EQ(rf, rg) << form(a) << " x " << form(b);
    ASSERT_EQ(form(fast), form(general)) << form(a) << " x " << form(b);
    ASSERT_EQ(fast.exponent, general.exponent) << form(a) << " x " << form(b);
    ++compared;
  }
  EXPECT_GT(compared, 15000);
}

// The product digit by digit, as multiplication was first written: every
// pair of digits into its column, the carries in base 100, the digits
// normalised. dec_mul must give the same record and result on every input.
int32_t reference_mul(const dec_value *a, const dec_value *b, dec_value *out) {
  if (a->sign == DEC_SIGN_NULL || b->sign == DEC_SIGN_NULL) {
    dec_set_null(out);
    return 0;
  }
  const int ac = std::clamp<int>(a->count, 0, DEC_MAX_DIGITS);
  const int bc = std::clamp<int>(b->count, 0, DEC_MAX_DIGITS);
  const int n = ac + bc;
  uint32_t acc[2 * DEC_MAX_DIGITS] = {};
  for (int i = 0; i < ac; ++i)
    for (int j = 0; j < bc; ++j) acc[i + j + 1] += uint32_t{a->digits[i]} * b->digits[j];
  unsigned char prod[2 * DEC_MAX_DIGITS];
  uint32_t carry = 0;
  for (int p = n - 1; p >= 0; --p) {
    const uint32_t v = acc[p] + carry;
    prod[p] = static_cast<unsigned char>(v % 100);
    carry = v / 100;
  }
  const int sign = (a->sign == DEC_SIGN_NEG) == (b->sign == DEC_SIGN_NEG) ? DEC_SIGN_POS
                                                                          : DEC_SIGN_NEG;
  return dec_normalize(out, sign, a->exponent + b->exponent, prod, n);
}

// Every field of the record that a reader may look at: sign, exponent,
// count and the counted digits.
std::string whole(const dec_value &v) {
  std::string s = std::to_string(v.sign) + "/" + std::to_string(v.exponent) + "/" +
                  std::to_string(v.count) + ":";
  for (int i = 0; i < v.count && i < DEC_MAX_DIGITS; ++i) s += std::to_string(v.digits[i]) + ",";
  return s;
}

// Random operands against the digit-by-digit product: full 32-digit
// operands, runs of 99s and of zeros (the rounding and carry chains),
// exponents across the whole range and past it, both signs, zero, NULL,
// leading zero digits, bytes past the count left non-zero and counts out of
// range. (A digit byte above 99 is damaged data: the digit-by-digit product
// drops its carry out of the top, dec_mul keeps it; neither is a value.)
TEST(DecMultiply, AgreesWithTheDigitByDigitProduct) {
  std::mt19937_64 rng(1717);
  auto digit = [&](int style) -> unsigned char {
    switch (style) {
      case 0: return static_cast<unsigned char>(rng() % 100);
      case 1: return rng() % 4 == 0 ? static_cast<unsigned char>(rng() % 100) : 99;
      case 2: return rng() % 4 == 0 ? static_cast<unsigned char>(rng() % 100) : 0;
      default: return rng() % 2 ? 99 : 0;
    }
  };
  auto random_value = [&]() {
    dec_value v;
    for (unsigned char &d : v.digits) d = static_cast<unsigned char>(rng());  // stale bytes
    const int kind = static_cast<int>(rng() % 64);
    if (kind == 0) {
      dec_set_null(&v);
      return v;
    }
    if (kind == 1) {
      dec_set_zero(&v);
      return v;
    }
    const int count = kind < 24 ? DEC_MAX_DIGITS : 1 + static_cast<int>(rng() % DEC_MAX_DIGITS);
    const int style = static_cast<int>(rng() % 4);
    for (int i = 0; i < count; ++i) v.digits[i] = digit(style);
    if (kind > 4) {
      if (v.digits[0] == 0) v.digits[0] = static_cast<unsigned char>(1 + rng() % 99);
    }
    v.count = static_cast<int16_t>(kind == 3 ? (rng() % 2 ? 20 : -3) : count);
    if (kind == 4) v.count = 0;
    const int er = static_cast<int>(rng() % 8);
    v.exponent = static_cast<int16_t>(er == 0   ? DEC_EXP_MIN + static_cast<int>(rng() % 4)
                                      : er == 1 ? DEC_EXP_MAX - static_cast<int>(rng() % 4)
                                      : er == 2 ? static_cast<int>(rng() % 200) - 100
                                                : static_cast<int>(rng() % 128) - 64);
    v.sign = static_cast<int16_t>(rng() & 1);
    return v;
  };
  for (int i = 0; i < 400000; ++i) {
    const dec_value a = random_value(), b = random_value();
    dec_value want, got;
    memset(&want, 0, sizeof want);
    memset(&got, 0, sizeof got);
    const int rw = reference_mul(&a, &b, &want);
    const int rg = dec_mul(&a, &b, &got);
    ASSERT_EQ(rg, rw) << whole(a) << " x " << whole(b);
    ASSERT_EQ(whole(got), whole(want)) << whole(a) << " x " << whole(b);
  }
}

// Products whose rounding carries through every kept digit: 16 digits of
// 99 times values that leave 99s and a half at the 17th digit, with and
// without a leading zero in the product, also at the top exponent.
TEST(DecMultiply, RoundingCarriesThroughAllDigits) {
  const std::vector<int> nines(DEC_MAX_DIGITS, 99);
  struct Case {
    dec_value a, b;
  };
  const std::vector<Case> cases = {
      {dv(1, 0, nines), dv(1, 0, nines)},
      {dv(0, 0, nines), dv(1, 1, {1})},
      {dv(1, 0, nines), dv(1, 0, {99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99})},
      {dv(1, 31, nines), dv(1, 31, nines)},
      {dv(1, 32, nines), dv(1, 32, nines)},
      {dv(0, -32, nines), dv(1, -32, nines)},
      {dv(1, 0, {99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99}),
       dv(1, 0, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 50})},
      {dv(1, 0, {10}), dv(1, 0, {99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 95})},
      {dv(1, 0, {50}), dv(1, 0, {2})},
  };
  for (const Case &c : cases) {
    dec_value want, got;
    const int rw = reference_mul(&c.a, &c.b, &want);
    const int rg = dec_mul(&c.a, &c.b, &got);
    EXPECT_EQ(rg, rw) << whole(c.a) << " x " << whole(c.b);
    EXPECT_EQ(whole(got), whole(want)) << whole(c.a) << " x " << whole(c.b);
  }
  // 0.99..99 (32 nines) squared is 0.99..98 00..01: the 17th digit is 0, so
  // nothing rounds up.
  dec_value out;
  const dec_value n = dv(1, 0, nines);
  EXPECT_EQ(dec_mul(&n, &n, &out), 0);
  EXPECT_EQ(form(out), "+0:99999999999999999999999999999998");
  // (10^31 - 1) x (10^31 + 1) = 10^62 - 1: 0.0999..99 x 0.1000..01 is
  // 0.00 99..99 (31 digits of 99), whose rounding at the 17th kept digit
  // carries past the top to 0.01.
  std::vector<int> d9(DEC_MAX_DIGITS, 99), d10(DEC_MAX_DIGITS, 0);
  d9[0] = 9;
  d10[0] = 10;
  d10[DEC_MAX_DIGITS - 1] = 1;
  const dec_value n9 = dv(1, 0, d9), n10 = dv(0, 0, d10);
  EXPECT_EQ(dec_mul(&n9, &n10, &out), 0);
  EXPECT_EQ(form(out), "-0:01");
  dec_value want;
  EXPECT_EQ(reference_mul(&n9, &n10, &want), 0);
  EXPECT_EQ(whole(out), whole(want));
  // At the top exponent the carry overflows.
  const dec_value t9 = dv(1, 63, d9), t10 = dv(1, 1, d10);
  EXPECT_EQ(dec_mul(&t9, &t10, &out), DEC_ERR_OVERFLOW);
  EXPECT_EQ(reference_mul(&t9, &t10, &want), DEC_ERR_OVERFLOW);
  EXPECT_EQ(whole(out), whole(want));
  // 0.5 x 0.02 = 0.01: the product moves up one place.
  const dec_value h = dv(1, 0, {50}), t = dv(1, 0, {2});
  EXPECT_EQ(dec_mul(&h, &t, &out), 0);
  EXPECT_EQ(form(out), "+0:01");
}

// Sign and count fields next to the edges of what the short road takes (signs
// 0 and 1, counts 1..16), set in either operand of a normalised pair: every
// one gives the digit-by-digit product's record and result.
TEST(DecMultiply, HeaderFieldsAtTheEdgesOfTheShortRoad) {
  const dec_value base = dv(1, 3, {12, 34, 56, 78, 90, 11, 22, 33, 44, 55, 66, 77, 88, 99, 1, 2});
  const dec_value other = dv(0, -2, {98, 76, 54});
  const int signs[] = {0, 1, 2, 3, -1, -2, 0x100, 0x101, -32767};
  const int counts[] = {1, 3, 16, 0, 17, 32, 33, -1, 0x110};
  for (int sign : signs) {
    for (int count : counts) {
      for (int side = 0; side < 2; ++side) {
        dec_value a = base, b = other;
        dec_value &edit = side == 0 ? a : b;
        edit.sign = static_cast<int16_t>(sign);
        edit.count = static_cast<int16_t>(count);
        dec_value want, got;
        memset(&want, 0, sizeof want);
        memset(&got, 0, sizeof got);
        const int rw = reference_mul(&a, &b, &want);
        const int rg = dec_mul(&a, &b, &got);
        EXPECT_EQ(rg, rw) << "sign " << sign << " count " << count << " side " << side;
        EXPECT_EQ(whole(got), whole(want)) << "sign " << sign << " count " << count << " side " << side;
      }
    }
  }
}

// Sums against dec_normalize of the same digits worked by hand: 17 and 18
// digit results round half up at the 17th, all-99 carries, cancellation.
TEST(DecAdd, WindowNormalisationAgreesWithDecNormalize) {
  std::mt19937_64 rng(23);
  for (int i = 0; i < 20000; ++i) {
    std::vector<int> da(1 + rng() % 16), db(1 + rng() % 16);
    for (int &x : da) x = rng() % 2 ? 99 : static_cast<int>(rng() % 100);
    for (int &x : db) x = rng() % 2 ? 99 : static_cast<int>(rng() % 100);
    da[0] = da[0] == 0 ? 1 : da[0];
    db[0] = db[0] == 0 ? 1 : db[0];
    while (da.size() > 1 && da.back() == 0) da.pop_back();
    while (db.size() > 1 && db.back() == 0) db.pop_back();
    const int ea = static_cast<int>(rng() % 10) - 5;
    const int eb = ea - static_cast<int>(rng() % 3);
    const dec_value a = dv(1, ea, da), b = dv(1, eb, db);
    // The exact sum as base-100 digits at exponent ea + 1 (a is the larger
    // in exponent, so every digit of b lies below a's top; the window keeps
    // all of them when the span is at most 17).
    const int shift = ea - eb;
    if (shift + static_cast<int>(db.size()) > 17 || static_cast<int>(da.size()) > 17) continue;
    std::vector<int> sum(40, 0);
    for (size_t k = 0; k < da.size(); ++k) sum[1 + k] += da[k];
    for (size_t k = 0; k < db.size(); ++k) sum[1 + shift + k] += db[k];
    for (int k = 39; k > 0; --k) {
      sum[k - 1] += sum[k] / 100;
      sum[k] %= 100;
    }
    std::vector<unsigned char> bytes(sum.begin(), sum.end());
    dec_value want, got;
    const int rw = dec_normalize(&want, 1, ea + 1, bytes.data(), static_cast<int32_t>(bytes.size()));
    const int rg = dec_add(&a, &b, &got);
    ASSERT_EQ(rg, rw) << form(a) << " + " << form(b);
    ASSERT_EQ(form(got), form(want)) << form(a) << " + " << form(b);
  }
}

// The sum digit by digit, as addition was first written: the operands
// ordered by magnitude (count-aware, as the record compares), a window of
// 18 positions from the carry place, digits of the smaller operand past it
// dropped, carries and borrows in base 100, the window normalised.
int reference_cmp_magnitude(const dec_value &a, const dec_value &b) {
  const bool az = a.count <= 0, bz = b.count <= 0;
  if (az || bz) return az && bz ? 0 : (az ? -1 : 1);
  if (a.exponent != b.exponent) return a.exponent > b.exponent ? 1 : -1;
  const int n = std::min<int>(std::min<int>(a.count, b.count), DEC_MAX_DIGITS);
  const int c = memcmp(a.digits, b.digits, static_cast<size_t>(n));
  if (c != 0) return c > 0 ? 1 : -1;
  if (a.count == b.count) return 0;
  return a.count > b.count ? 1 : -1;
}

int32_t reference_add(const dec_value *a, const dec_value *b, dec_value *out) {
  if (a->sign == DEC_SIGN_NULL || b->sign == DEC_SIGN_NULL) {
    dec_set_null(out);
    return 0;
  }
  const bool a_larger = reference_cmp_magnitude(*a, *b) >= 0;
  const dec_value *x = a_larger ? a : b;
  const dec_value *y = a_larger ? b : a;
  const bool subtract = (x->sign == DEC_SIGN_NEG) != (y->sign == DEC_SIGN_NEG);
  const int xc = std::clamp<int>(x->count, 0, DEC_MAX_DIGITS);
  const int yc = std::clamp<int>(y->count, 0, DEC_MAX_DIGITS);
  const int d = x->exponent - y->exponent;
  const int w = DEC_MAX_DIGITS + 2;
  int win[DEC_MAX_DIGITS + 2] = {};
  for (int j = 0; j < xc; ++j) win[1 + j] += x->digits[j];
  for (int j = 0; j < yc; ++j) {
    const int p = 1 + d + j;
    if (p >= 1 && p < w) win[p] += subtract ? -y->digits[j] : y->digits[j];
  }
  for (int p = w - 1; p > 0; --p) {
    while (win[p] < 0) {
      win[p] += 100;
      --win[p - 1];
    }
    win[p - 1] += win[p] / 100;
    win[p] %= 100;
  }
  unsigned char bytes[DEC_MAX_DIGITS + 2];
  for (int p = 0; p < w; ++p) bytes[p] = static_cast<unsigned char>(win[p]);
  return dec_normalize(out, x->sign, x->exponent + 1, bytes, w);
}

// Random operands against the digit-by-digit sum: both signs (sums and
// differences, cancellation to zero), exponent gaps inside and past the
// window, the carry and borrow chains of 99s and zeros, exponents at both
// ends of the range, zero, NULL and bytes past the count left non-zero.
TEST(DecAdd, AgreesWithTheDigitByDigitSum) {
  std::mt19937_64 rng(1718);
  auto random_value = [&](int base_exponent) {
    dec_value v;
    for (unsigned char &d : v.digits) d = static_cast<unsigned char>(rng());  // stale bytes
    const int kind = static_cast<int>(rng() % 40);
    if (kind == 0) {
      dec_set_null(&v);
      return v;
    }
    if (kind == 1) {
      dec_set_zero(&v);
      return v;
    }
    const int count = kind < 12 ? DEC_MAX_DIGITS : 1 + static_cast<int>(rng() % DEC_MAX_DIGITS);
    const int style = static_cast<int>(rng() % 4);
    for (int i = 0; i < count; ++i) {
      const int r = static_cast<int>(rng() % 100);
      v.digits[i] = static_cast<unsigned char>(style == 0   ? r
                                               : style == 1 ? (r < 75 ? 99 : r)
                                               : style == 2 ? (r < 75 ? 0 : r)
                                                            : (r < 50 ? 99 : 0));
    }
    if (v.digits[0] == 0) v.digits[0] = static_cast<unsigned char>(1 + rng() % 99);
    while (count > 1 && v.digits[count - 1] == 0 && rng() % 4 != 0) v.digits[count - 1] = 1;
    v.count = static_cast<int16_t>(count);
    const int gap = static_cast<int>(rng() % 24) - 4;
    v.exponent = static_cast<int16_t>(std::clamp(base_exponent - gap, -70, 70));
    v.sign = static_cast<int16_t>(rng() & 1);
    return v;
  };
  for (int i = 0; i < 400000; ++i) {
    const int er = static_cast<int>(rng() % 6);
    const int base = er == 0 ? DEC_EXP_MAX : er == 1 ? DEC_EXP_MIN + 2 : static_cast<int>(rng() % 100) - 50;
    dec_value a = random_value(base), b = random_value(base);
    if (rng() % 8 == 0) {  // the same magnitude, often of the other sign
      b = a;
      b.sign = static_cast<int16_t>(rng() & 1);
      if (b.sign == DEC_SIGN_NULL) b.sign = 1;
    }
    dec_value want, got;
    memset(&want, 0, sizeof want);
    memset(&got, 0, sizeof got);
    const int rw = reference_add(&a, &b, &want);
    const int rg = dec_add(&a, &b, &got);
    ASSERT_EQ(rg, rw) << whole(a) << " + " << whole(b);
    ASSERT_EQ(whole(got), whole(want)) << whole(a) << " + " << whole(b);
  }
}

TEST(DecVectors, AgreeWithTheDecimalOracle) {
  const char *src = getenv("TAVL_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  std::ifstream in(std::string(src) + "/runtime/testdata/decimal_vectors.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int cases = 0, failures = 0;
  while (std::getline(in, line) && failures < 20) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string op, a, b, r;
    ls >> op >> a >> b;
    const dec_value va = parse_form(a);
    ++cases;
    if (op == "add" || op == "mul") {
      int rc;
      ls >> r >> rc;
      const dec_value vb = parse_form(b);
      dec_value out;
      const int got = op == "add" ? dec_add(&va, &vb, &out) : dec_mul(&va, &vb, &out);
      EXPECT_EQ(got, rc) << line;
      if (rc == 0) {
        EXPECT_EQ(form(out), r) << line;
      }
      // Addition commutes, also with the window.
      if (op == "add" && rc == 0) {
        dec_add(&vb, &va, &out);
        EXPECT_EQ(form(out), r) << line << " (swapped)";
      }
      failures += got != rc || (rc == 0 && form(out) != r);
    } else if (op == "cmp") {
      int want;
      ls >> want;
      const dec_value vb = parse_form(b);
      EXPECT_EQ(dec_cmp(&va, &vb), want) << line;
      EXPECT_EQ(dec_cmp(&vb, &va), -want) << line;
      failures += dec_cmp(&va, &vb) != want;
    } else if (op == "round" || op == "trunc") {
      ls >> r;
      dec_value v = va;
      const int s = atoi(b.c_str());
      if (op == "round") dec_round(&v, s);
      else dec_trunc(&v, s);
      EXPECT_EQ(form(v), r) << line;
      failures += form(v) != r;
    } else if (op == "pack") {
      std::string want_hex;
      int rc;
      ls >> want_hex >> rc;
      const int n = atoi(b.c_str());
      unsigned char buf[DEC_PACKED_MAX];
      val_set_error(0);
      dec_to_packed(&va, buf, n);
      EXPECT_EQ(hex(buf, n), want_hex) << line;
      EXPECT_EQ(val_get_error(), rc) << line;
      failures += hex(buf, n) != want_hex;
      // The bytes read back as the value rounded to n - 1 digits, except
      // where they begin 00 00 and read as NULL.
      dec_value back;
      EXPECT_EQ(dec_from_packed(buf, n, &back), 0) << line;
      if (buf[0] == 0 && buf[1] == 0) {
        EXPECT_TRUE(dec_is_null(&back)) << line;
        continue;
      }
      unsigned char again[DEC_PACKED_MAX];
      dec_to_packed(&back, again, n);
      EXPECT_EQ(hex(again, n), want_hex) << line;
    } else {
      ADD_FAILURE() << "unknown vector line " << line;
    }
  }
  EXPECT_LT(failures, 20) << "stopped after 20 failing vectors";
  EXPECT_GT(cases, 2500);
}

}  // namespace

// The order of the operands ignores the count: records that differ only in
// trailing zero digits (equal values), or in the digits a shorter count
// hides, add as the count-aware order of the digit-by-digit sum does, in
// both orders and for both signs, next to zero operands of any exponent.
TEST(DecAdd, OperandOrderByValueAgreesWithTheCountAwareOrder) {
  struct order_case {
    dec_value a, b;
  } cases[] = {
      {dv(1, 2, {12, 34}), dv(1, 2, {12, 34, 0, 0})},
      {dv(1, 2, {12, 34}), dv(0, 2, {12, 34, 0})},
      {dv(0, -3, {99, 99, 0}), dv(1, -3, {99, 99})},
      {dv(1, 5, {7}), dv(0, 5, {7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      {dv(1, 1, {50, 1}), dv(0, 1, {50})},  // one digit more, not zero
      {dv(1, 40, {}), dv(0, -60, {3})},     // a zero of a large exponent
      {dv(0, -64, {}), dv(1, 63, {})},      // two zeros
  };
  for (order_case c : cases) {
    if (c.b.count < DEC_MAX_DIGITS) c.b.digits[c.b.count] = 37;  // a stale byte past the count
    for (int swap = 0; swap < 2; ++swap) {
      const dec_value &x = swap ? c.b : c.a, &y = swap ? c.a : c.b;
      dec_value want{}, got{};
      const int rw = reference_add(&x, &y, &want);
      EXPECT_EQ(dec_add(&x, &y, &got), rw) << whole(x) << " + " << whole(y);
      EXPECT_EQ(whole(got), whole(want)) << whole(x) << " + " << whole(y);
    }
  }
}
