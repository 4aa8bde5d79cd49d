// DATETIME and INTERVAL arithmetic: differences, adding an interval, and
// INTERVAL conversion between qualifiers of one class, on the field form
// with the field moduli (MONTH 12, HOUR 24, MINUTE and SECOND 60, the five
// fraction digits 100000) and on day numbers for DAY, so that month lengths
// and leap years count.
#include <string.h>

#include "runtime/dt_fields.h"
#include "runtime/loc_init.h"

namespace {

// Modulus and lowest value of a field below the first one.
dt_int modulus(int32_t i) {
  // YEAR and DAY give 0, since a month's length varies; DAY below a month has to go through day
  // numbers before a caller borrows or divides with this result.
  switch (i) {
    case DTF_MONTH: return 12;
    case DTF_HOUR: return 24;
    case DTF_MINUTE:
    case DTF_SECOND: return 60;
    case DTF_FRAC: return 100000;
    default: return 0;
  }
}

int32_t last_index(dt_qualifier q) { return dtf_index(dt_qual_last(q)); }

// Floor division and its remainder for a positive divisor.
void floor_divmod(dt_int x, dt_int m, dt_int *q, dt_int *r) {
  *q = x / m;
  *r = x % m;
  // C++ division truncates toward zero, so a negative x needs this step: -10 by 60 gives 0 and
  // -10, corrected to -1 and 50, a borrow of one from the next field up.
  if (*r < 0) {
    *r += m;
    *q -= 1;
  }
}

// The value in units of 10^-5 (fraction digits past five dropped); false
// when it does not fit 31 integer digits.
bool dec_to_scaled(const dec_value *v, dt_int *out) {
  *out = 0;
  if (dec_is_null(v) || v->count <= 0) return true;
  // v = 0.d0 d1 ... x 100^e; in units of 10^-6 digit k weighs 100^(e + 2 - k).
  const int32_t e = v->exponent;
  // With e at most 15, top is at most 17, so acc takes at most 18 base-100 digits and stays below
  // 10^36, inside the 128-bit word.
  if (e > 15) return false;
  const int32_t top = e + 2;  // last digit index that counts
  if (top < 0) return true;
  dt_int acc = 0;
  const int32_t count = v->count < DEC_MAX_DIGITS ? v->count : int32_t{DEC_MAX_DIGITS};
  // Digits missing from v count as 0: 1.5 has digits 1 and 50 with e 1, so top is 3 and acc
  // becomes 1500000, then 150000 after the division.
  for (int32_t k = 0; k <= top; ++k) acc = acc * 100 + (k < count ? v->digits[k] : 0);
  acc /= 10;
  *out = v->sign == DEC_SIGN_NEG ? -acc : acc;
  return true;
}

// value = x x 10^-5.
void scaled_to_dec(dt_int x, dec_value *out) {
  const int32_t sign = x < 0 ? DEC_SIGN_NEG : DEC_SIGN_POS;
  if (x < 0) x = -x;
  x *= 10;  // six fraction digits: three base-100 digits
  unsigned char d[24];
  int32_t n = 0;
  unsigned char rev[24];
  // Digits come out lowest first and are turned round below. A 128-bit number has at most 39
  // decimal digits, or 20 pairs, so 24 slots are enough.
  while (x > 0 && n < 24) {
    rev[n++] = static_cast<unsigned char>(x % 100);
    x /= 100;
  }
  for (int32_t k = 0; k < n; ++k) d[k] = rev[n - 1 - k];
  if (n == 0) {
    dec_set_zero(out);
    return;
  }
  // Three of the n digits are fraction, hence n - 3: x = 150000 gives the digits 1, 50, 0, 0 and
  // exponent 1, which is 1.5.
  dec_normalize(out, sign, n - 3, d, n);
}

}  // namespace

extern "C" {

// A span that crosses from months into days has no fixed month length, so it is counted in days.
// Keeping the length widens the first field: YEAR TO SECOND with length 14 becomes DAY TO SECOND
// with 14 - 10 + 4 = 8 day digits.
dt_qualifier dt_diff_qualifier(dt_qualifier q) {
  if (dt_qual_first(q) <= DT_MONTH && dt_qual_last(q) >= DT_DAY)
    return dt_qual(dt_qual_len(q), DT_DAY, dt_qual_last(q));
  return q;
}

// Brings b to a's qualifier, subtracts the smaller value from the larger field by field from the
// last one up, and puts the sign back when packing. A NULL operand gives NULL and 0; every failure
// also sets out to NULL.
int32_t dt_diff(const dec_value *a, dt_qualifier aq, const dec_value *b, dt_qualifier bq,
                dec_value *out, dt_qualifier oq) {
  if (!dt_qual_valid(aq, 1) || !dt_qual_valid(bq, 1) || !dt_qual_valid(oq, 0)) {
    dec_set_null(out);
    return DT_ERR_QUALIFIER;
  }
  if (dec_is_null(a) || dec_is_null(b)) {
    dec_set_null(out);
    return 0;
  }
  dec_value be;
  int32_t rc = dt_extend(b, bq, &be, aq);
  if (rc != 0) {
    dec_set_null(out);
    return rc;
  }
  const bool a_ge = dec_cmp(a, &be) >= 0;
  const dec_value *L = a_ge ? a : &be;
  const dec_value *S = a_ge ? &be : a;
  dt_fields lf, sf, r{};
  if (dtf_unpack(L, aq, &lf) != 0 || dtf_unpack(S, aq, &sf) != 0) {
    dec_set_null(out);
    return DT_ERR_OVERFLOW;
  }
  const int32_t fi = dtf_index(dt_qual_first(aq)), li = last_index(aq);
  dt_int borrow = 0;
  for (int32_t i = li; i >= fi; --i) {
    // Day numbers absorb years and months, so the loop stops here. 2024-03-01 01:00 less
    // 2024-02-28 23:00 gives hour -22, made 2 with borrow -1, and 2 - 1 = 1 day.
    if (i == DTF_DAY && fi < DTF_DAY) {
      date_value ld, sd;
      rc = dt_to_date(L, aq, &ld);
      if (rc == 0) rc = dt_to_date(S, aq, &sd);
      if (rc != 0) {
        dec_set_null(out);
        return rc;
      }
      r.f[DTF_DAY] = borrow + ld - sd;
      break;
    }
    dt_int x = lf.f[i] - sf.f[i] + borrow;
    borrow = 0;
    // The first field has nothing above it to borrow from; ordering the operands as L and S is
    // what keeps it from going negative.
    if (i != fi) {
      const dt_int m = modulus(i);
      while (x < 0) {
        x += m;
        --borrow;
      }
    }
    r.f[i] = x;
  }
  rc = dtf_pack(&r, oq, a_ge ? DEC_SIGN_POS : DEC_SIGN_NEG, out);
  if (rc != 0) {
    dec_set_null(out);
    return rc;
  }
  return 0;
}

// Computes in the natural qualifier of the difference first, then converts to the qualifier the
// caller has already set in out->qual, which must be valid on entry.
int32_t dt_sub_value(const datetime_value *a, const datetime_value *b, datetime_value *out) {
  const dt_qualifier q = dt_diff_qualifier(a->qual);
  dec_value tmp;
  const int32_t rc = dt_diff(&a->dec, a->qual, &b->dec, b->qual, &tmp, q);
  if (rc != 0) {
    // A failed difference leaves no earlier value behind.
    dec_set_null(&out->dec);
    return rc;
  }
  // iv_extend clears the error cell on entry, so the value read next belongs to this conversion.
  iv_extend(&tmp, q, &out->dec, out->qual);
  return val_get_error();
}

// Adds from the interval's last field upward with a carry; finer fields of d stay as they are.
// Because out is set to NULL before d and i are read, it must not be the same object as either.
int32_t dt_add_interval(const dec_value *d, dt_qualifier dq, const dec_value *i,
                        dt_qualifier iq, dec_value *out) {
  // On every error out is NULL, a bad qualifier included.
  dec_set_null(out);
  if (!dt_qual_valid(dq, 1) || !dt_qual_valid(iq, 0)) return DT_ERR_QUALIFIER;
  if (dec_is_null(d) || dec_is_null(i)) return 0;
  const int32_t dfi = dtf_index(dt_qual_first(dq)), dli = last_index(dq);
  const int32_t ifi = dtf_index(dt_qual_first(iq)), ili = last_index(iq);
  if (dt_qual_last(iq) > dt_qual_last(dq)) return DT_ERR_CLASS;
  if (dt_qual_first(iq) < dt_qual_first(dq) && dt_qual_first(iq) != DT_SECOND)
    return DT_ERR_CLASS;
  dt_fields D, I;
  if (dtf_unpack(d, dq, &D) != 0 || dtf_unpack(i, iq, &I) != 0) return DT_ERR_OVERFLOW;
  const bool negative = i->sign == DEC_SIGN_NEG;
  dt_int c = 0;
  const int32_t start = ili < dli ? ili : dli;
  for (int32_t k = start; k >= dfi; --k) {
    // Above the interval's first field only the carry moves on. The fields are magnitudes, so the
    // interval's sign is applied to each one.
    dt_int v = k < ifi ? 0 : I.f[k];
    if (negative) v = -v;
    if (k == DTF_DAY && dfi < DTF_DAY) {
      date_value day;
      int32_t rc = dt_to_date(d, dq, &day);
      if (rc != 0) return rc;
      const dt_int n = static_cast<dt_int>(day) + c + v;
      // The range is checked in 128 bits, before the cast to date_value could cut off a large day
      // count.
      if (n < DATE_MIN || n > DATE_MAX) return DATE_ERR_YEAR;
      date_mdy mdy;
      rc = date_to_mdy(static_cast<date_value>(n), &mdy);
      if (rc != 0) return rc;
      date_mdy before;
      date_to_mdy(day, &before);
      // Without a YEAR field a change of year cannot be shown, so 12-31 plus one day is an error.
      if (dfi == DTF_MONTH && mdy.year != before.year) return DT_ERR_RESULT;
      D.f[DTF_DAY] = mdy.day;
      D.f[DTF_MONTH] = mdy.month;
      if (dfi == DTF_YEAR) D.f[DTF_YEAR] = mdy.year;
      c = 0;
      break;
    }
    dt_int x = D.f[k] + c + v;
    c = 0;
    if (k == DTF_DAY) {
      // Here DAY is the first field and no month is known, so the sum may not leave 1..31 and
      // nothing is carried.
      if (x < 1 || x > 31) return DT_ERR_RESULT;
    } else if (k != DTF_YEAR) {
      // Months count from 1, so they are shifted to 0..11 for the division: 11 + 3 = 14 becomes
      // 13, giving carry 1 and month 2.
      const dt_int m = modulus(k), low = k == DTF_MONTH ? 1 : 0;
      dt_int q, r;
      floor_divmod(x - low, m, &q, &r);
      x = r + low;
      c = q;
    }
    D.f[k] = x;
  }
  if (dfi == DTF_YEAR) {
    // A carry out of any other first field has no place to go and is an error, as when 2 hours are
    // added to 23 in an HOUR TO MINUTE value.
    if (D.f[DTF_YEAR] < 1 || D.f[DTF_YEAR] > 9999) return DT_ERR_RESULT;
  } else if (c != 0) {
    return DT_ERR_RESULT;
  }
  // Adding months leaves the day alone, and a day the new month lacks is refused, not clamped:
  // January 31 plus one month fails.
  if (ifi <= DTF_MONTH && dfi <= DTF_DAY && dli >= DTF_DAY) {
    const int32_t m = static_cast<int32_t>(D.f[DTF_MONTH]);
    // Without a year February may have 29 days.
    const int32_t max = dfi == DTF_YEAR
                            ? date_month_length(m, static_cast<int32_t>(D.f[DTF_YEAR]))
                            : date_month_length(m, 2000);
    if (D.f[DTF_DAY] < 1 || D.f[DTF_DAY] > max) return DT_ERR_RESULT;
  }
  const int32_t rc = dtf_pack(&D, dq, DEC_SIGN_POS, out);
  if (rc != 0) {
    dec_set_null(out);
    return DT_ERR_RESULT;
  }
  return 0;
}

// Gives the interval as one decimal count of its last field, or of seconds when it ends in a
// fraction. DAY TO HOUR 2 03 becomes 2 * 24 + 3 = 51; iv_from_units splits such a count again.
void iv_to_units(const dec_value *value, dt_qualifier q, dec_value *out) {
  if (!dt_qual_valid(q, 0)) {
    dec_set_null(out);
    val_set_error(DT_ERR_QUALIFIER);
    return;
  }
  if (dec_is_null(value)) {
    dec_set_null(out);
    return;
  }
  dt_fields f;
  if (dtf_unpack(value, q, &f) != 0) {
    dec_set_null(out);
    val_set_error(DT_ERR_OVERFLOW);
    return;
  }
  const int32_t fi = dtf_index(dt_qual_first(q)), li = last_index(q);
  dt_int count = fi < DTF_FRAC ? f.f[fi] : 0;
  for (int32_t i = fi + 1; i <= li && i <= DTF_SECOND; ++i) count = count * modulus(i) + f.f[i];
  // Counted in 10^-5 of the last field so the fraction stays exact.
  count *= 100000;
  if (li == DTF_FRAC) count += f.f[DTF_FRAC];
  if (value->sign == DEC_SIGN_NEG) count = -count;
  scaled_to_dec(count, out);
}

void iv_from_units(const dec_value *count, dec_value *out, dt_qualifier q) {
  if (!dt_qual_valid(q, 0)) {
    dec_set_null(out);
    val_set_error(DT_ERR_QUALIFIER);
    return;
  }
  if (dec_is_null(count)) {
    dec_set_null(out);
    return;
  }
  dt_int x;
  if (!dec_to_scaled(count, &x)) {
    val_set_error(DT_ERR_OVERFLOW);
    dec_set_null(out);
    return;
  }
  const int32_t sign = x < 0 ? DEC_SIGN_NEG : DEC_SIGN_POS;
  if (x < 0) x = -x;
  const int32_t fi = dtf_index(dt_qual_first(q)), li = last_index(q);
  dt_fields f{};
  if (li == DTF_FRAC) f.f[DTF_FRAC] = x % 100000;
  // When q has no fraction field, the part below one unit is dropped here; the sign is already
  // off, so this cuts toward zero.
  x /= 100000;
  for (int32_t i = li < DTF_SECOND ? li : DTF_SECOND; i > fi; --i) {
    const int32_t m = static_cast<int32_t>(modulus(i));
    f.f[i] = x % m;
    x /= m;
  }
  if (fi == DTF_FRAC) {
    // A FRACTION-only qualifier has no field for whole seconds, so a count of 1 or more overflows.
    if (x != 0) {
      val_set_error(DT_ERR_OVERFLOW);
      dec_set_null(out);
      return;
    }
  } else {
    // This limit holds whatever number of digits q gives its first field; dtf_pack then checks
    // those digits.
    if (x > INT32_MAX) {
      val_set_error(DT_ERR_OVERFLOW);
      dec_set_null(out);
      return;
    }
    f.f[fi] = x;
  }
  if (dtf_pack(&f, q, sign, out) != 0) {
    val_set_error(DT_ERR_OVERFLOW);
    dec_set_null(out);
  }
}

// Converts through a single count in the last field of dq, which iv_from_units spreads over dq's
// fields. HOUR TO MINUTE 26:15 to DAY TO SECOND is 94500 seconds, so 1 day 02:15:00.
void iv_extend(const dec_value *src, dt_qualifier sq, dec_value *dst, dt_qualifier dq) {
  val_set_error(0);
  if (!dt_qual_valid(sq, 0) || !dt_qual_valid(dq, 0)) {
    val_set_error(DT_ERR_QUALIFIER);
    return;
  }
  if (sq == dq) {
    *dst = *src;
    return;
  }
  const bool s_ym = dt_qual_first(sq) <= DT_MONTH, d_ym = dt_qual_first(dq) <= DT_MONTH;
  // Months and days do not convert into each other, and a source that starts below dq's last field
  // has nothing to give. This is tested before NULL, so a NULL source can also report a class
  // error.
  if (s_ym != d_ym || dt_qual_first(sq) > dt_qual_last(dq)) {
    val_set_error(DT_ERR_CLASS);
    dec_set_null(dst);
    return;
  }
  if (dec_is_null(src)) {
    dec_set_null(dst);
    return;
  }
  // The source's fields with dq's last field: later ones dropped, missing 0.
  dt_fields s;
  if (dtf_unpack(src, sq, &s) != 0) {
    val_set_error(DT_ERR_OVERFLOW);
    dec_set_null(dst);
    return;
  }
  const int32_t fi = dtf_index(dt_qual_first(sq)), dli = last_index(dq);
  dt_int count = fi < DTF_FRAC ? s.f[fi] : 0;
  for (int32_t i = fi + 1; i <= dli && i <= DTF_SECOND; ++i) count = count * modulus(i) + s.f[i];
  count *= 100000;
  // Fraction digits past the destination's precision are dropped when packed.
  if (dli == DTF_FRAC) count += s.f[DTF_FRAC];
  if (src->sign == DEC_SIGN_NEG) count = -count;
  dec_value units;
  scaled_to_dec(count, &units);
  iv_from_units(&units, dst, dq);
}

// Long division in place from the highest base-100 digit: 12 34 by 7 gives 1 76 and remainder 2.
// The divisor must be positive and below about 21 million so that r * 100 fits. Sign and exponent
// play no part, so the remainder counts units of the last stored digit.
void dec_divmod_small(dec_value *value, int32_t divisor, int32_t *remainder) {
  int32_t r = 0;
  if (value->count > DEC_MAX_DIGITS) value->count = DEC_MAX_DIGITS;
  for (int32_t k = 0; k < value->count; ++k) {
    r = r * 100 + value->digits[k];
    value->digits[k] = static_cast<unsigned char>(r / divisor);
    r %= divisor;
  }
  int32_t lead = 0;
  while (lead < value->count && value->digits[lead] == 0) ++lead;
  // Each leading zero pair removed lowers the exponent by one, which keeps the value unchanged.
  if (lead > 0) {
    memmove(value->digits, value->digits + lead, static_cast<size_t>(value->count - lead));
    value->count = static_cast<int16_t>(value->count - lead);
    value->exponent = static_cast<int16_t>(value->exponent - lead);
  }
  if (value->count == 0) dec_set_zero(value);
  *remainder = r;
}

}  // extern "C"
