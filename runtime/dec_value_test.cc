#include "runtime/dec_value.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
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
