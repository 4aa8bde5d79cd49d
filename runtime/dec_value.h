// DECIMAL values: the record dec_value that carries every exact numeric SQL
// value (DECIMAL and MONEY) in the client, its packed storage and wire form,
// normalisation, rounding, comparison, addition, multiplication and the
// conversions to and from integers and floating values.
//
// dec_value: up to 32 significant decimal digits as 16 base-100 digits,
//   value = 0.d0 d1 d2 ... x 100^exponent
//   (123.45: exponent 2, digits 1 23 45; 0.05: exponent 0, digit 5;
//    1200: exponent 2, digit 12).
// Normalised (what every operation writes): no leading or trailing zero digit,
// count 0..16, exponent -64..63. Zero is {exponent -64, sign 1, count 0} and
// is never negative. NULL is sign -1 (written with exponent 0 and count 0);
// an operation given a NULL operand gives NULL unless said otherwise.
//
// Packed form (storage and wire), n bytes, n >= 2:
//   byte 0      bit 7 set for a positive value or zero, clear for a negative
//               one; bits 0-6 exponent + 64. A negative value stores the
//               positive form's low seven bits XOR 0x7F (63 - exponent).
//   bytes 1..   base-100 digits, most significant first, zero-filled. A
//               negative value stores their base-100 complement
//               (dec_complement).
//   NULL is n zero bytes; zero is 0x80 and zero digit bytes.
//   In 4 bytes: 123.45 = C2 01 17 2D; -123.45 = 3D 62 4C 37; 0.5 = C0 32 00 00;
//   -0.5 = 3F 32 00 00; -1 = 3E 63 00 00.
// A DECIMAL(p, s) column (length p << 8 | s) packs into
// (p + (s & 1) + 3) / 2 bytes (dec_packed_len).
//
// Rounding: normalisation, multiplication and packing round half up on the
// magnitude at the 17th base-100 digit (half-way values away from zero);
// dec_round rounds half away from zero at a decimal place. Addition works in
// a window of 17 base-100 positions below the carry place: digits of the
// smaller operand beyond it are dropped, not rounded (10^30 + 10^-30 is
// 10^30).
//
// Results are 0 or a negative message number: -1200 overflow (exponent above
// 63, or outside the 32-bit range for dec_to_long), -1201 underflow (exponent
// below -64). On -1200 or -1201 from normalisation the record holds the
// digits with the exponent clamped to 63 or -64; callers treat it as failed.
// An output record may be an input record. No state is kept; any thread may
// call.
#pragma once
#include <stdint.h>

enum {
  DEC_MAX_DIGITS = 16,      // base-100 digits of a dec_value
  DEC_EXP_MIN = -64,
  DEC_EXP_MAX = 63,
  DEC_SIGN_NEG = 0,
  DEC_SIGN_POS = 1,
  DEC_SIGN_NULL = -1,
  DEC_PACKED_MAX = 18,      // bytes of the longest packed form read
  DEC_ERR_OVERFLOW = -1200,
  DEC_ERR_UNDERFLOW = -1201,
};

struct dec_value {
  int16_t exponent;  // base-100 exponent, -64..63
  int16_t sign;      // 1 positive or zero, 0 negative, -1 NULL
  int16_t count;     // significant base-100 digits, 0..16
  unsigned char digits[DEC_MAX_DIGITS];  // 0..99 each, most significant first
};
static_assert(sizeof(dec_value) == 22, "dec_value is the 22-byte host record");

extern "C" {
// out = sign and the count digits (0..99 each; any count, leading and
// trailing zero digits allowed) x 100^exponent, normalised: more than 16
// digits round half up at the 17th. Sign -1 writes NULL. 0, -1200, -1201.
int32_t dec_normalize(dec_value *out, int32_t sign, int32_t exponent,
                      const unsigned char *digits, int32_t count);

// Reads n packed bytes (at most the first 18 are used). Bytes 0 and 1 both
// zero give NULL (only they are tested); n < 2 gives NULL. A digit byte above
// 99 (damaged data) gives NULL and -1200. 0, -1200.
int32_t dec_from_packed(const unsigned char *bytes, int32_t n, dec_value *out);
// Writes value into n bytes, rounding half up on the magnitude when its
// digits do not fit in n - 1 bytes. When rounding carries past exponent 63
// (or the record's exponent lies above 63), the largest value of n bytes
// with the value's sign is written (for a negative value -0.99 x 100^63:
// larger negative magnitudes at exponent 63 pack as bytes that begin 00 00
// and read back as NULL) and the thread's last value error
// (val_set_error) is set to -1200; an exponent below -64 writes zero and sets
// -1201. It never clears that error: a caller that checks it clears it first.
// n < 1 writes nothing; n = 1 writes the first byte alone.
void dec_to_packed(const dec_value *value, unsigned char *buf, int32_t n);
// In place base-100 complement of count digit bytes: trailing zero bytes stay,
// the last non-zero byte d becomes 100 - d, every byte before it 99 - d.
void dec_complement(unsigned char *digits, int32_t count);
// Packed byte count of a DECIMAL or MONEY column length p << 8 | s.
int32_t dec_packed_len(int32_t col_len);

// Rounds half away from zero to s decimal places (s < 0: -1 is tens).
void dec_round(dec_value *value, int32_t s);
// Drops the decimal places after s (s < 0 as for dec_round).
void dec_trunc(dec_value *value, int32_t s);
// precision << 8 | scale of the value (0 for NULL and zero):
// 123.45 -> 5 << 8 | 2; 1200 -> 4 << 8 | 0; 0.05 -> 1 << 8 | 2.
int32_t dec_prec_scale(const dec_value *value);
// The same with the precision raised to the scale: 0.05 -> 2 << 8 | 2.
int32_t dec_prec_scale_fit(const dec_value *value);

// -1, 0, 1 as a is below, equal to or above b; -2 when either is NULL.
int32_t dec_cmp(const dec_value *a, const dec_value *b);
// 1 when count <= 0 and the exponent is -64, else 0.
int32_t dec_is_zero(const dec_value *value);
// out = a + b (17-position window, see above); 0, -1200, -1201.
int32_t dec_add(const dec_value *a, const dec_value *b, dec_value *out);
// out = a x b, rounded half up to 16 base-100 digits; 0, -1200, -1201.
int32_t dec_mul(const dec_value *a, const dec_value *b, dec_value *out);

// 0x80000000 (the INTEGER NULL) gives NULL. 0.
int32_t dec_from_long(int32_t v, dec_value *out);
// -32768 (the SMALLINT NULL) gives NULL. 0.
int32_t dec_from_smallint(int32_t v, dec_value *out);
// The integer part (truncated toward zero). NULL gives 0x80000000. A value
// outside -2147483647..2147483647 gives -1200 and leaves *out unwritten.
int32_t dec_to_long(const dec_value *value, int32_t *out);
// x to ndigit significant decimal digits (1..17), rounded by the C runtime's
// conversion (glibc: to nearest, ties to even, on the exact binary value).
// The FLOAT NULL pattern (8 bytes 0xFF) gives NULL, +-0 gives zero. An
// infinite or NaN x gives -1200 and zero; magnitudes beyond the range give
// -1200 or -1201. 0, -1200, -1201.
int32_t dec_from_real(double x, dec_value *out, int32_t ndigit);
// dec_from_real with 8 digits (a float widened to double) and with 16.
int32_t dec_from_float(double x, dec_value *out);
int32_t dec_from_double(double x, dec_value *out);
}

// The NULL and zero records.
inline void dec_set_null(dec_value *v) {
  v->exponent = 0;
  v->sign = DEC_SIGN_NULL;
  v->count = 0;
}
inline void dec_set_zero(dec_value *v) {
  v->exponent = DEC_EXP_MIN;
  v->sign = DEC_SIGN_POS;
  v->count = 0;
}
inline bool dec_is_null(const dec_value *v) { return v->sign == DEC_SIGN_NULL; }
// A record from a caller: NULL, zero (count 0) or an exponent in -64..63
// gives 0, any other exponent -1200. The text and display entries check it
// before they write a digit, since the digit strings are sized by it.
inline int32_t dec_check_exponent(const dec_value *v) {
  if (v->sign == DEC_SIGN_NULL || v->count <= 0) return 0;
  return v->exponent < DEC_EXP_MIN || v->exponent > DEC_EXP_MAX ? DEC_ERR_OVERFLOW : 0;
}
