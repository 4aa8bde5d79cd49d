// The field form of DATETIME and INTERVAL values inside the runtime: one
// integer per field (YEAR, MONTH, DAY, HOUR, MINUTE, SECOND and the fraction
// as five digits, 12500 for .125), filled from and packed into the field
// bytes of datetime_value.h. An INTERVAL's first field may hold up to 24
// digits, hence the 128-bit words.
#pragma once
#include <stdint.h>

#include "runtime/datetime_value.h"

typedef __int128 dt_int;

enum { DTF_YEAR, DTF_MONTH, DTF_DAY, DTF_HOUR, DTF_MINUTE, DTF_SECOND, DTF_FRAC, DTF_COUNT };

struct dt_fields {
  dt_int f[DTF_COUNT];
};

// Field index of a first or last field code (FRACTION codes give DTF_FRAC).
inline int32_t dtf_index(int32_t code) { return code <= DT_SECOND ? code / 2 : DTF_FRAC; }
// Digits of the first field (for a FRACTION-first qualifier its n digits).
inline int32_t dtf_first_digits(dt_qualifier q) {
  return dt_qual_first(q) == DT_FRACTION ? dt_qual_last(q) - 10
                                         : dt_qual_len(q) - dt_qual_last(q) + dt_qual_first(q);
}
// Fraction digits of a qualifier (0 when it ends at SECOND or before).
inline int32_t dtf_frac_digits(dt_qualifier q) {
  return dt_qual_last(q) > DT_SECOND ? dt_qual_last(q) - 10 : 0;
}

// Fields of value under q (all 0 for NULL) and its sign: 0, -1265.
int32_t dtf_unpack(const dec_value *value, dt_qualifier q, dt_fields *out);
// value under q from the fields of q's range (others ignored; fraction
// digits past q's precision dropped): 0, or -1265 when the first field does
// not fit its digits or a later field its byte.
int32_t dtf_pack(const dt_fields *in, dt_qualifier q, int32_t sign, dec_value *out);
// The current time as fields (YEAR to SECOND, fraction 0) from the runtime's
// clock in local time.
void dtf_clock(dt_fields *out);
