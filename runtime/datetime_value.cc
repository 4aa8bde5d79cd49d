// DATETIME and INTERVAL values: qualifiers, field bytes, the fixed text forms,
// field checks, extension to other qualifiers, DATE conversions and the
// current time with DBTODAY.
#include "runtime/datetime_value.h"

#include <string.h>
#include <time.h>

#include "runtime/datetime_text.h"
#include "runtime/dt_fields.h"
#include "runtime/dt_quick_format.h"
#include "runtime/env_settings.h"
#include "runtime/loc_init.h"
#include "runtime/rt_state.h"
#include "win32/w32_core.h"

namespace {

// The index is the exponent, from 0 to 24, because a qualifier with all 24 digits in its first
// field makes dtf_pack look up k_pow10[24]. Powers above 10^18 are built by multiplying in dt_int,
// since 10^19 no longer fits a signed 64-bit literal.
constexpr dt_int k_pow10[] = {1,
                              10,
                              100,
                              1000,
                              10000,
                              100000,
                              1000000,
                              10000000,
                              100000000,
                              1000000000,
                              10000000000,
                              100000000000,
                              1000000000000,
                              10000000000000,
                              100000000000000,
                              1000000000000000,
                              10000000000000000,
                              100000000000000000,
                              1000000000000000000,
                              static_cast<dt_int>(1000000000000000000) * 10,
                              static_cast<dt_int>(1000000000000000000) * 100,
                              static_cast<dt_int>(1000000000000000000) * 1000,
                              static_cast<dt_int>(1000000000000000000) * 10000,
                              static_cast<dt_int>(1000000000000000000) * 100000,
                              static_cast<dt_int>(1000000000000000000) * 1000000};

// Separator written before each field after the first, and expected after
// each field but the last when reading.
constexpr char k_sep_before[DTF_COUNT] = {0, '-', '-', ' ', ':', ':', '.'};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int32_t last_index(dt_qualifier q) { return dtf_index(dt_qual_last(q)); }

// The field range checks of dt_check_fields on the field form.
int32_t check_values(const dt_fields &f, dt_qualifier q, int32_t is_datetime) {
  const int32_t fi = dtf_index(dt_qual_first(q)), li = last_index(q);
  // An INTERVAL's first field is unlimited: the checks start after it.
  const int32_t from = is_datetime ? fi : fi + 1;
  // MONTH is walked before DAY and a bad month returns at once, so the month is already known to
  // be 1 to 12 when the month length is looked up for a DATETIME.
  const bool has_month = fi <= DTF_MONTH && li >= DTF_MONTH;
  const bool has_year = fi == DTF_YEAR;
  for (int32_t i = from; i <= li && i <= DTF_SECOND; ++i) {
    const dt_int v = f.f[i];
    bool ok = true;
    switch (i) {
      case DTF_YEAR: ok = v >= 1 && v <= 9999; break;
      case DTF_MONTH: ok = is_datetime ? (v >= 1 && v <= 12) : (v >= 0 && v <= 11); break;
      case DTF_DAY: {
        // The limit depends on which fields the qualifier has. DAY alone allows 31. MONTH TO DAY
        // has no year to decide on, so 02-29 passes and 02-30 fails. With a YEAR the exact length
        // counts, so 2023-02-29 fails.
        int32_t max = 31;
        if (has_month) {
          const int32_t m = static_cast<int32_t>(f.f[DTF_MONTH]);
          max = has_year ? date_month_length(m, static_cast<int32_t>(f.f[DTF_YEAR]))
                         : (m == 2 ? 29 : date_month_length(m, 2000));
        }
        ok = v >= 1 && v <= max;
        break;
      }
      case DTF_HOUR: ok = v >= 0 && v < 24; break;
      default: ok = v >= 0 && v < 60; break;
    }
    if (!ok) return DT_ERR_RANGE;
  }
  return 0;
}

// Full scanner behind dt_parse and iv_parse. It collects the fields in an dt_fields, packs them
// with a positive sign and checks ranges last. Blank text is a success that leaves out NULL, so
// callers must test for NULL as well as for the result.
int32_t scan_text(const char *text, dec_value *out, dt_qualifier q, int32_t is_datetime) {
  dec_set_null(out);
  if (!dt_qual_valid(q, is_datetime)) return DT_ERR_QUALIFIER;
  const char *p = text;
  while (is_blank(*p)) ++p;
  if (*p == '\0') return 0;
  const int32_t first = dt_qual_first(q);
  const int32_t fi = dtf_index(first), li = last_index(q);
  const int32_t nfrac = dtf_frac_digits(q);
  dt_fields f{};
  bool want_frac = false;
  // Stays -1 unless a DATETIME's YEAR was written with one or two digits. The century is then
  // chosen after the loop, because that choice also takes the month and day, which have not been
  // read yet at this point.
  int32_t short_year = -1;
  if (first == DT_FRACTION) {
    while (*p == '0') ++p;
    // After the leading zeros only the point may follow: "0.25" and ".25" both reach the fraction
    // digits, while "1.25" has a whole part that a FRACTION-first value cannot hold.
    if (is_digit(*p)) return DT_ERR_RANGE;
    if (*p != '.') return DT_ERR_NO_POINT;
    ++p;
    want_frac = true;
  } else {
    const int32_t fd = dtf_first_digits(q);
    // The digits of the first field are counted before they are converted. This rejects a field
    // that is too long and tells the conversion below whether 64 bits are enough.
    int32_t c = 0;
    while (is_digit(p[c])) ++c;
    if (c > fd) return DT_ERR_FIRST_DIGITS;
    for (int32_t i = fi; i <= li && i <= DTF_SECOND; ++i) {
      if (i != fi) {
        while (is_blank(*p)) ++p;
      }
      if (!is_digit(*p)) return DT_ERR_MISSING;
      dt_int v = 0;
      // Eighteen digits or fewer fit an int64_t, so the usual case avoids 128-bit arithmetic.
      // Longer first fields accumulate directly in dt_int.
      if (i == fi && c > 18) {
        for (int32_t k = 0; k < c; ++k) v = v * 10 + (*p++ - '0');
      } else if (i == fi) {
        int64_t w = 0;
        for (int32_t k = 0; k < c; ++k) w = w * 10 + (*p++ - '0');
        v = w;
      }
      if (i == fi) {
        if (is_datetime && i == DTF_YEAR && c <= 2) short_year = static_cast<int32_t>(v);
      } else {
        // Later fields take one or two digits, so "2024-5-6" reads like "2024-05-06". A third
        // digit is left in place and ends the scan below with DT_ERR_RANGE if more fields must
        // follow.
        v = *p++ - '0';
        if (is_digit(*p)) v = v * 10 + (*p++ - '0');
      }
      f.f[i] = v;
      // Separators are required only between fields. With FRACTION as the last field, a '.' after
      // SECOND switches on the fraction, and text that stops after the seconds is accepted with a
      // fraction of 0.
      const bool last_walked = i == li || i == DTF_SECOND;
      const char sep = k_sep_before[i + 1];
      if (*p == sep) {
        ++p;
        if (last_walked && i == DTF_SECOND && li == DTF_FRAC) want_frac = true;
      } else if (!last_walked) {
        return is_digit(*p) ? DT_ERR_RANGE : DT_ERR_MISSING;
      } else {
        break;
      }
    }
  }
  if (want_frac) {
    // The fraction is held in units of 1/100000 whatever its precision: ".12" reads v = 12 with k
    // = 2, and 12 * 10^3 gives 12000. Digits beyond the qualifier's nfrac are not consumed, so
    // they end as DT_ERR_EXTRA.
    int32_t v = 0, k = 0;
    for (; k < nfrac && is_digit(*p); ++k) v = v * 10 + (*p++ - '0');
    f.f[DTF_FRAC] = v * static_cast<int32_t>(k_pow10[5 - k]);
  }
  if (short_year >= 0) {
    // MONTH and DAY are passed as 0 when the qualifier does not include them. A negative result is
    // an error code and is returned while out is still NULL. Otherwise century 20 with short year
    // 24 becomes 2024.
    const int32_t century = date_century(static_cast<int32_t>(f.f[DTF_MONTH]),
                                         static_cast<int32_t>(f.f[DTF_DAY]), short_year);
    if (century < 0) return century;
    f.f[DTF_YEAR] = century * 100 + short_year;
  }
  while (is_blank(*p)) ++p;
  if (*p != '\0') return DT_ERR_EXTRA;
  const int32_t rc = dtf_pack(&f, q, DEC_SIGN_POS, out);
  if (rc != 0) {
    dec_set_null(out);
    return DT_ERR_RANGE;
  }
  // Packing only proves that the digits fit. If this range check fails, the error is returned but
  // out keeps the packed value, unlike the failures above, which leave it NULL.
  return check_values(f, q, is_datetime);
}

// dt_parse of the plain fixed form: optional blanks, every field of q with
// all its digits (a four-digit YEAR or a two-digit first field, two digits
// for each later one) and its one separator, the fraction's digits after
// '.', optional blanks; every field in its range. Then the value is made
// from the digits directly, as scan_text makes it. -1 for any other text or
// qualifier (the caller scans it in full).
int32_t quick_scan(const char *text, dec_value *out, dt_qualifier q) {
  if (!dt_qual_valid(q, 1)) return -1;
  const int32_t first = dt_qual_first(q);
  if (first == DT_FRACTION) return -1;
  const int32_t fi = dtf_index(first), li = last_index(q);
  const int32_t fd = dtf_first_digits(q);
  // The conversion below works on whole digit pairs, so only a four-digit YEAR or another first
  // field of two digits qualifies. Other widths, such as a three-digit DAY, go to scan_text.
  if (fd != (fi == DTF_YEAR ? 4 : 2)) return -1;
  const char *p = text;
  while (is_blank(*p)) ++p;
  int32_t f[DTF_COUNT] = {0, 0, 0, 0, 0, 0, 0};
  auto two = [&p](int32_t *v) {
    if (!is_digit(p[0]) || !is_digit(p[1])) return false;
    *v = (p[0] - '0') * 10 + (p[1] - '0');
    p += 2;
    return true;
  };
  // The two halves of the year are kept apart because they are also its two field bytes: 2024
  // gives hi = 20 and lo = 24, stored below without a division.
  int32_t hi = 0, lo = 0;
  if (fd == 4) {
    if (!two(&hi) || !two(&lo)) return -1;
    f[fi] = hi * 100 + lo;
  } else if (!two(&f[fi])) {
    return -1;
  }
  // A further digit means the field is longer than the plain form. Leaving with -1 lets scan_text
  // pick the error code, so this function needs none of its own.
  if (is_digit(*p)) return -1;
  const int32_t walk_to = li < DTF_SECOND ? li : DTF_SECOND;
  for (int32_t i = fi + 1; i <= walk_to; ++i) {
    if (*p++ != k_sep_before[i] || !two(&f[i]) || is_digit(*p)) return -1;
  }
  if (li == DTF_FRAC && *p == '.') {
    ++p;
    const int32_t nfrac = dtf_frac_digits(q);
    int32_t v = 0, k = 0;
    for (; k < nfrac && is_digit(*p); ++k) v = v * 10 + (*p++ - '0');
    f[DTF_FRAC] = v * static_cast<int32_t>(k_pow10[5 - k]);
  }
  while (is_blank(*p)) ++p;
  if (*p != '\0') return -1;
  // The range checks of check_values.
  for (int32_t i = fi; i <= walk_to; ++i) {
    // No lower bound is tested for HOUR, MINUTE and SECOND because two scanned digits cannot be
    // negative. A range failure also returns -1, and scan_text then reports it.
    const int32_t v = f[i];
    bool ok;
    switch (i) {
      case DTF_YEAR: ok = v >= 1 && v <= 9999; break;
      case DTF_MONTH: ok = v >= 1 && v <= 12; break;
      case DTF_DAY: {
        int32_t max = 31;
        if (fi <= DTF_MONTH && li >= DTF_MONTH)
          max = fi == DTF_YEAR ? date_month_length(f[DTF_MONTH], f[DTF_YEAR])
                               : (f[DTF_MONTH] == 2 ? 29 : date_month_length(f[DTF_MONTH], 2000));
        ok = v >= 1 && v <= max;
        break;
      }
      case DTF_HOUR: ok = v < 24; break;
      default: ok = v < 60; break;
    }
    if (!ok) return -1;
  }
  unsigned char b[DT_MAX_BYTES];
  int32_t pos = 0;
  if (fd == 4) {
    b[pos++] = static_cast<unsigned char>(hi);
    b[pos++] = static_cast<unsigned char>(lo);
  } else {
    b[pos++] = static_cast<unsigned char>(f[fi]);
  }
  for (int32_t i = fi + 1; i <= walk_to; ++i) b[pos++] = static_cast<unsigned char>(f[i]);
  if (li == DTF_FRAC) {
    // The five-digit fraction is widened to six digits and cut to nb pairs. For FRACTION(3),
    // ".123" is 12300, times 10 is 123000, divided by 10^2 is 1230, which gives the bytes 12 and
    // 30.
    const int32_t nb = (dtf_frac_digits(q) + 1) / 2;
    int32_t v = f[DTF_FRAC] * 10 / static_cast<int32_t>(k_pow10[6 - 2 * nb]);
    for (int32_t k = nb - 1; k >= 0; --k) {
      b[pos + k] = static_cast<unsigned char>(v % 100);
      v /= 100;
    }
  }
  return dt_from_digits(q, b, DEC_SIGN_POS, out) == 0 ? 0 : -1;
}

// The fixed form of the magnitude into buf (at least 48 bytes): its length.
int32_t fixed_text(const dt_fields &f, dt_qualifier q, char *buf) {
  const int32_t fi = dtf_index(dt_qual_first(q)), li = last_index(q);
  int32_t n = 0;
  if (fi < DTF_FRAC) {
    const int32_t fd = dtf_first_digits(q);
    dt_int v = f.f[fi];
    // Digits are written from the right into exactly fd places, which also supplies the leading
    // zeros. Both loops share k, so the 64-bit loop carries on where the 128-bit one stopped.
    int32_t k = fd - 1;
    // 128-bit division is slow: only the digits past 18 take it.
    for (; k >= 0 && v > static_cast<dt_int>(INT64_MAX); --k) {
      buf[n + k] = static_cast<char>('0' + static_cast<int32_t>(v % 10));
      v /= 10;
    }
    for (uint64_t w = static_cast<uint64_t>(v); k >= 0; --k) {
      buf[n + k] = static_cast<char>('0' + w % 10);
      w /= 10;
    }
    n += fd;
    for (int32_t i = fi + 1; i <= li && i <= DTF_SECOND; ++i) {
      const int32_t v2 = static_cast<int32_t>(f.f[i]);
      buf[n++] = k_sep_before[i];
      buf[n++] = static_cast<char>('0' + v2 / 10);
      buf[n++] = static_cast<char>('0' + v2 % 10);
    }
  }
  if (li == DTF_FRAC) {
    buf[n++] = '.';
    const int32_t nd = dtf_frac_digits(q);
    // The walk covers all five stored digits from the right but writes only those inside the
    // precision: 12345 under FRACTION(3) drops 5 and 4 and writes "123". The fraction is cut, not
    // rounded.
    int32_t v = static_cast<int32_t>(f.f[DTF_FRAC]);
    for (int32_t k = 4; k >= 0; --k) {
      if (k < nd) buf[n + k] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    n += nd;
  }
  buf[n] = '\0';
  return n;
}

// The fixed form straight from the field bytes, when every byte holds a
// plain two-digit value (the lead byte of an odd-digit first field one
// digit): then the text is the bytes' digit pairs with the separators, the
// fraction cut to its digits, as fixed_text writes it from the fields. -1
// for any other value (the caller takes the field form).
int32_t quick_fixed_text(const dec_value *value, dt_qualifier q, char *buf) {
  unsigned char b[DT_MAX_BYTES];
  // An error here is not reported. The caller falls back to dtf_unpack, which meets the same error
  // and returns its code.
  if (dt_to_digits(value, q, b) != 0) return -1;
  const int32_t nbytes = dt_byte_count(q);
  for (int32_t i = 0; i < nbytes; ++i)
    if (b[i] > 99) return -1;
  const int32_t fi = dtf_index(dt_qual_first(q)), li = last_index(q);
  int32_t n = 0, pos = 0;
  auto pair = [&](unsigned char v) {
    buf[n++] = static_cast<char>('0' + v / 10);
    buf[n++] = static_cast<char>('0' + v % 10);
  };
  if (fi < DTF_FRAC) {
    const int32_t fd = dtf_first_digits(q);
    int32_t nb = (fd + 1) / 2;
    // An odd digit count puts a single digit in the lead byte: DAY(5) value 12345 is stored as 1,
    // 23, 45. A lead byte above 9 would need a sixth character, so that value is refused.
    if ((fd & 1) != 0) {
      if (b[0] > 9) return -1;
      buf[n++] = static_cast<char>('0' + b[pos++]);
      --nb;
    }
    while (nb-- > 0) pair(b[pos++]);
    for (int32_t i = fi + 1; i <= li && i <= DTF_SECOND; ++i) {
      buf[n++] = k_sep_before[i];
      pair(b[pos++]);
    }
  }
  if (li == DTF_FRAC) {
    buf[n++] = '.';
    const int32_t nd = dtf_frac_digits(q);
    for (int32_t k = 0; k < nd; k += 2) {
      pair(b[pos++]);
      if (k + 1 == nd) --n;  // an odd count keeps only the tens digit
    }
  }
  buf[n] = '\0';
  return n;
}

// Copies n characters and the terminator that must follow them in s. Nothing is truncated: if the
// text does not fit, the output becomes an empty string when there is room for one, and DT_ERR_FIT
// is returned.
int32_t put_text(const char *s, int32_t n, char *text, size_t size) {
  if (text == nullptr || static_cast<size_t>(n) + 1 > size) {
    if (text != nullptr && size > 0) text[0] = '\0';
    return DT_ERR_FIT;
  }
  memcpy(text, s, static_cast<size_t>(n) + 1);
  return 0;
}

// Decides whether QZ_DATETIME takes over the output. When it is set, done becomes true and the
// returned code is final, even if it is an error; when it is not, done is false and the 0 carries
// no meaning.
int32_t format_by_setting(const dec_value *value, dt_qualifier q, char *text, size_t size,
                          bool *done) {
  *done = false;
  static thread_local int32_t slot = -1;
  if (env_get_hinted("QZ_DATETIME", &slot) == nullptr) return 0;
  *done = true;
  datetime_value v;
  // The narrowing loses nothing for a valid qualifier: its digit count is at most 24, so its value
  // stays below 0x1900.
  v.qual = static_cast<int16_t>(q);
  v.dec = *value;
  return dt_format_by_pattern(&v, text, size, nullptr);
}

}  // namespace

// ---- field form --------------------------------------------------------------

int32_t dtf_unpack(const dec_value *value, dt_qualifier q, dt_fields *out) {
  *out = dt_fields{};
  // The DATETIME rule is used for INTERVALs too. It accepts every qualifier the INTERVAL rule
  // accepts, and the byte layout is the same, so keeping the interval classes apart is left to the
  // callers.
  if (!dt_qual_valid(q, 1)) return DT_ERR_QUALIFIER;
  unsigned char b[DT_MAX_BYTES];
  const int32_t rc = dt_to_digits(value, q, b);
  if (rc != 0) return rc;
  const int32_t fi = dtf_index(dt_qual_first(q)), li = last_index(q);
  int32_t pos = 0;
  if (fi < DTF_FRAC) {
    const int32_t nb = (dtf_first_digits(q) + 1) / 2;
    dt_int v = 0;
    for (int32_t k = 0; k < nb; ++k) v = v * 100 + b[pos++];
    out->f[fi] = v;
    for (int32_t i = fi + 1; i <= li && i <= DTF_SECOND; ++i) out->f[i] = b[pos++];
  }
  if (li == DTF_FRAC) {
    const int32_t nb = (dtf_frac_digits(q) + 1) / 2;
    // The bytes are brought to the five-digit form: 12 and 30 make 1230, and times 10 is 12300.
    // Three bytes make six digits, so that case divides instead, which also avoids a negative
    // index into k_pow10.
    int32_t v = 0;
    for (int32_t k = 0; k < nb; ++k) v = v * 100 + b[pos++];
    // nb bytes are 2 nb digits; five are kept.
    out->f[DTF_FRAC] = nb == 3 ? v / 10 : v * static_cast<int32_t>(k_pow10[5 - 2 * nb]);
  }
  return 0;
}

// Inverse of dtf_unpack. It checks only that each field fits its digits, so month 13 packs without
// an error; calendar and clock ranges belong to check_values. The sign is passed separately
// because fields hold magnitudes.
int32_t dtf_pack(const dt_fields *in, dt_qualifier q, int32_t sign, dec_value *out) {
  if (!dt_qual_valid(q, 1)) return DT_ERR_QUALIFIER;
  unsigned char b[DT_MAX_BYTES];
  const int32_t fi = dtf_index(dt_qual_first(q)), li = last_index(q);
  int32_t pos = 0;
  if (fi < DTF_FRAC) {
    const int32_t fd = dtf_first_digits(q);
    dt_int v = in->f[fi];
    // The field must be below 10^fd: 99 fits a two-digit DAY and 100 is an overflow. This bound
    // also guarantees that the nb bytes written below hold the whole number.
    if (v < 0 || v >= k_pow10[fd]) return DT_ERR_OVERFLOW;
    const int32_t nb = (fd + 1) / 2;
    int32_t k = nb - 1;
    for (; k >= 0 && v > static_cast<dt_int>(INT64_MAX); --k) {
      b[k] = static_cast<unsigned char>(v % 100);
      v /= 100;
    }
    for (uint64_t w = static_cast<uint64_t>(v); k >= 0; --k) {
      b[k] = static_cast<unsigned char>(w % 100);
      w /= 100;
    }
    pos = nb;
    for (int32_t i = fi + 1; i <= li && i <= DTF_SECOND; ++i) {
      if (in->f[i] < 0 || in->f[i] > 99) return DT_ERR_OVERFLOW;
      b[pos++] = static_cast<unsigned char>(in->f[i]);
    }
  }
  if (li == DTF_FRAC) {
    const int32_t nd = dtf_frac_digits(q), nb = (nd + 1) / 2;
    if (in->f[DTF_FRAC] < 0 || in->f[DTF_FRAC] > 99999) return DT_ERR_OVERFLOW;
    // Six digits divide evenly into pairs. For FRACTION(3) nb is 2, so 12345 becomes 123450 and
    // then 1234, giving the bytes 12 and 34. The unused last digit, 4 here, is cleared later by
    // dt_from_digits.
    int32_t v = static_cast<int32_t>(in->f[DTF_FRAC]) * 10;  // six digits
    v /= static_cast<int32_t>(k_pow10[6 - 2 * nb]);
    for (int32_t k = nb - 1; k >= 0; --k) {
      b[pos + k] = static_cast<unsigned char>(v % 100);
      v /= 100;
    }
    pos += nb;
  }
  return dt_from_digits(q, b, sign, out);
}

// Fills the fields from the local clock in whole seconds, so the fraction stays 0. If the time
// cannot be converted, every field is left 0.
void dtf_clock(dt_fields *out) {
  *out = dt_fields{};
  const time_t now = static_cast<time_t>(w32_now_ms() / 1000);
  struct tm tm;
  if (localtime_r(&now, &tm) == nullptr) return;
  out->f[DTF_YEAR] = tm.tm_year + 1900;
  out->f[DTF_MONTH] = tm.tm_mon + 1;
  out->f[DTF_DAY] = tm.tm_mday;
  out->f[DTF_HOUR] = tm.tm_hour;
  out->f[DTF_MINUTE] = tm.tm_min;
  out->f[DTF_SECOND] = tm.tm_sec;
}

extern "C" {

// ---- qualifiers and field bytes ---------------------------------------------

int32_t dt_qual_valid(dt_qualifier q, int32_t is_datetime) {
  // The accessors mask their bits, so a number with anything set above bit 15 would otherwise pass
  // as the qualifier in its low 16 bits.
  if (q <= 0 || q > 0xFFFF) return 0;
  const int32_t len = dt_qual_len(q), first = dt_qual_first(q), last = dt_qual_last(q);
  if ((first & 1) != 0 || first > DT_FRACTION) return 0;
  if ((last & 1) != 0 && last < DT_FRAC1) return 0;
  // FRACTION TO FRACTION(1) needs its own case because its last code, 11, is smaller than its
  // first code, 12.
  const bool shape = (last >= first && len <= 24) || (first == DT_FRACTION && last == DT_FRAC1);
  if (!shape) return 0;
  // The first field must take digits, and a FRACTION-first one exactly n.
  if (first == DT_FRACTION) {
    if (last == DT_SECOND || len != last - 10) return 0;
  } else if (dtf_first_digits(q) < 1) {
    return 0;
  }
  if (!is_datetime && first <= DT_MONTH && last >= DT_DAY) return 0;
  return 1;
}

int32_t dt_qual_check(dt_qualifier q, int32_t is_datetime) {
  if (dt_qual_valid(q, is_datetime)) return 0;
  val_set_error(DT_ERR_QUALIFIER);
  return DT_ERR_QUALIFIER;
}

// An odd last code means an odd number of fraction digits, which needs half a byte of padding.
// YEAR TO FRACTION(5) gives (19 + 1 + 1) / 2 = 10 bytes: two for the year, five for MONTH to
// SECOND and three for the fraction.
int32_t dt_byte_count(dt_qualifier q) {
  return (dt_qual_len(q) + (dt_qual_last(q) & 1) + 1) / 2;
}
// Counts the base-100 places from the first field down to SECOND, whether or not the qualifier
// reaches that far. YEAR TO DAY gives (8 - 4 + 11) / 2 = 7 although it has four bytes, so its
// values line up with YEAR TO SECOND.
int32_t dt_exponent(dt_qualifier q) { return (dt_qual_len(q) - dt_qual_last(q) + 11) / 2; }

int32_t dt_from_digits(dt_qualifier q, const unsigned char *bytes, int32_t sign,
                       dec_value *out) {
  // The byte count comes from q: only a valid one is known to fit.
  if (!dt_qual_valid(q, 1)) {
    dec_set_null(out);
    return DT_ERR_QUALIFIER;
  }
  unsigned char b[DT_MAX_BYTES];
  const int32_t n = dt_byte_count(q);
  memcpy(b, bytes, static_cast<size_t>(n));
  // With an odd fraction precision only the tens digit of the last byte belongs to the value, so
  // 34 becomes 30. The change is made in the local copy and the caller's bytes stay as they were.
  if ((dt_qual_last(q) & 1) != 0 && n > 0) b[n - 1] = static_cast<unsigned char>(b[n - 1] / 10 * 10);
  return dec_normalize(out, sign, dt_exponent(q), b, n);
}

int32_t dt_to_digits(const dec_value *value, dt_qualifier q, unsigned char *bytes) {
  if (!dt_qual_valid(q, 1)) return DT_ERR_QUALIFIER;
  const int32_t n = dt_byte_count(q);
  // Clearing first means that NULL, zero and overflowing values all leave defined bytes, and that
  // places the value does not cover read as 0.
  memset(bytes, 0, static_cast<size_t>(n));
  if (dec_is_null(value) || value->count <= 0) return 0;
  // Aligns the value with the qualifier. HOUR TO MINUTE has exponent 3, so a value with exponent 2
  // starts at byte 1 and its hour reads 0. A negative start means digits above the first field,
  // while digits below the last field are dropped by the loop.
  const int32_t start = dt_exponent(q) - value->exponent;
  if (start < 0) return DT_ERR_OVERFLOW;
  // A record from outside may claim more digits than it holds.
  const int32_t count = value->count < DEC_MAX_DIGITS ? value->count : int32_t{DEC_MAX_DIGITS};
  for (int32_t k = 0; k < count && start + k < n; ++k) bytes[start + k] = value->digits[k];
  return 0;
}

// ---- text ----------------------------------------------------------------

int32_t dt_parse(const char *text, dec_value *out, dt_qualifier q) {
  // The quick form can only succeed or decline. Every error code comes from scan_text, which
  // starts over from the beginning of the text and resets out first.
  if (dtq_is_on() && quick_scan(text, out, q) == 0) return 0;
  return scan_text(text, out, q, 1);
}

int32_t iv_parse(const char *text, dec_value *out, dt_qualifier q) {
  const char *p = text;
  while (is_blank(*p)) ++p;
  if (*p == '-') ++p;
  // p moves past blanks as well as the minus, so the character just before it is what tells the
  // two apart. The test against text keeps p[-1] inside the string.
  const bool negative = p != text && p[-1] == '-';
  const int32_t rc = scan_text(p, out, q, 0);
  // Zero keeps its positive sign, so "-0" does not become a negative zero. The sign is also set
  // when scan_text reports a range error but has left a value in out.
  if (negative && !dec_is_null(out) && !dec_is_zero(out)) out->sign = DEC_SIGN_NEG;
  return rc;
}

int32_t dt_check_fields(const dec_value *value, dt_qualifier q, int32_t is_datetime) {
  if (!dt_qual_valid(q, is_datetime)) return DT_ERR_QUALIFIER;
  if (dec_is_null(value)) return 0;
  // Only an INTERVAL may be negative. The fields carry no sign, so the later checks would not
  // notice one on a DATETIME.
  if (is_datetime && value->sign == DEC_SIGN_NEG) return DT_ERR_RANGE;
  // Every field byte is a base-100 digit: the value checks below see whole
  // fields, in which a byte of 150 in an INTERVAL's first field, a YEAR or
  // the fraction would pass as a larger number.
  unsigned char b[DT_MAX_BYTES];
  if (dt_to_digits(value, q, b) != 0) return DT_ERR_RANGE;
  const int32_t nb = dt_byte_count(q);
  for (int32_t k = 0; k < nb; ++k)
    if (b[k] > 99) return DT_ERR_RANGE;
  dt_fields f;
  if (dtf_unpack(value, q, &f) != 0) return DT_ERR_RANGE;
  return check_values(f, q, is_datetime);
}

int32_t dt_format(const dec_value *value, dt_qualifier q, char *text, size_t size) {
  bool done = false;
  // The setting is consulted before the qualifier check and the NULL case, so when QZ_DATETIME is
  // set those cases are decided by dt_format_by_pattern as well.
  const int32_t prc = format_by_setting(value, q, text, size, &done);
  if (done) return prc;
  if (!dt_qual_valid(q, 1)) return DT_ERR_QUALIFIER;
  if (dec_is_null(value)) return put_text("", 0, text, size);
  char buf[64];
  if (dtq_is_on()) {
    const int32_t n = quick_fixed_text(value, q, buf);
    if (n >= 0) return put_text(buf, n, text, size);
  }
  dt_fields f;
  const int32_t rc = dtf_unpack(value, q, &f);
  if (rc != 0) {
    val_set_error(rc);
    if (text != nullptr && size > 0) text[0] = '\0';
    return rc;
  }
  const int32_t n = fixed_text(f, q, buf);
  return put_text(buf, n, text, size);
}

int32_t iv_format(const dec_value *value, dt_qualifier q, char *text, size_t size) {
  bool done = false;
  const int32_t prc = format_by_setting(value, q, text, size, &done);
  if (done) return prc;
  if (!dt_qual_valid(q, 0)) return DT_ERR_QUALIFIER;
  if (dec_is_null(value)) return put_text("", 0, text, size);
  dt_fields f;
  const int32_t rc = dtf_unpack(value, q, &f);
  if (rc != 0) {
    val_set_error(rc);
    if (text != nullptr && size > 0) text[0] = '\0';
    return rc;
  }
  char buf[64];
  // The extra leading place guarantees room for a minus even when the first field has no leading
  // zero to replace.
  buf[0] = ' ';
  const int32_t n = fixed_text(f, q, buf + 1) + 1;
  // Leading zeros become blanks, but the field's last digit stays, so a zero field still shows
  // "0". For DAY(5) and -3 days, " 00003" ends with k at 5, and the minus goes to position 4,
  // giving "    -3".
  int32_t k = 1;
  if (dt_qual_first(q) != DT_FRACTION) {
    while (buf[k] == '0' && is_digit(buf[k + 1])) buf[k++] = ' ';
  }
  if (value->sign == DEC_SIGN_NEG) buf[k - 1] = '-';
  return put_text(buf, n, text, size);
}

// ---- extension and DATE ------------------------------------------------------

int32_t dt_extend(const dec_value *src, dt_qualifier sq, dec_value *dst, dt_qualifier dq) {
  val_set_error(0);
  if (!dt_qual_valid(sq, 1) || !dt_qual_valid(dq, 1)) return DT_ERR_QUALIFIER;
  if (dec_is_null(src)) {
    dec_set_null(dst);
    return 0;
  }
  dt_fields s;
  int32_t rc = dtf_unpack(src, sq, &s);
  if (rc != 0) return val_set_error(rc);
  const int32_t sfi = dtf_index(dt_qual_first(sq)), sli = last_index(sq);
  const int32_t dfi = dtf_index(dt_qual_first(dq)), dli = last_index(dq);
  dt_fields d{};
  // The clock is needed only when the target starts at an earlier field than the source. Extending
  // HOUR TO MINUTE to YEAR TO MINUTE takes year, month and day from dt_now, so the DBTODAY shift
  // applies to them.
  if (dfi < sfi) {
    dec_value now;
    dec_set_null(&now);  // dt_now writes nothing without a thread state
    dt_now(&now);
    dt_fields n;
    if (dtf_unpack(&now, DT_YEAR_TO_FRAC5, &n) == 0)
      for (int32_t i = 0; i < sfi; ++i) d.f[i] = n.f[i];
  }
  for (int32_t i = sfi; i <= sli; ++i) d.f[i] = s.f[i];
  // Months and days start at 1, so a source that ends before them cannot leave them 0: the YEAR
  // value 2024 extended to YEAR TO DAY becomes 2024-01-01. Later fields keep the 0 they were
  // initialised with.
  if (dfi <= DTF_MONTH && dli >= DTF_MONTH && sli < DTF_MONTH) d.f[DTF_MONTH] = 1;
  if (dfi <= DTF_DAY && dli >= DTF_DAY && sli < DTF_DAY) d.f[DTF_DAY] = 1;
  rc = dtf_pack(&d, dq, src->sign, dst);
  if (rc != 0) {
    dec_set_null(dst);
    return val_set_error(rc);
  }
  return 0;
}

// Goes through YEAR TO DAY, so a value without a year, month or day is completed by dt_extend: a
// plain HOUR TO MINUTE value yields the current date.
int32_t dt_to_date(const dec_value *value, dt_qualifier q, date_value *out) {
  if (dec_is_null(value)) {
    *out = DATE_NULL;
    return 0;
  }
  dec_value ymd;
  int32_t rc = dt_extend(value, q, &ymd, DT_YEAR_TO_DAY);
  if (rc != 0) return rc;
  dt_fields f;
  rc = dtf_unpack(&ymd, DT_YEAR_TO_DAY, &f);
  if (rc != 0) return rc;
  const date_mdy mdy{static_cast<int16_t>(f.f[DTF_MONTH]), static_cast<int16_t>(f.f[DTF_DAY]),
                     static_cast<int16_t>(f.f[DTF_YEAR])};
  return date_from_mdy(&mdy, out);
}

int32_t date_to_dt(date_value day, dec_value *out, dt_qualifier q) {
  date_mdy mdy;
  const int32_t rc = date_to_mdy(day, &mdy);
  if (rc != 0) return rc;
  if (day == DATE_NULL) {
    dec_set_null(out);
    return 0;
  }
  // The date is first built as YEAR TO DAY and then extended, which leaves hours and smaller
  // fields at 0. A target such as HOUR TO SECOND therefore gives midnight.
  dt_fields f{};
  f.f[DTF_YEAR] = mdy.year;
  f.f[DTF_MONTH] = mdy.month;
  f.f[DTF_DAY] = mdy.day;
  dec_value ymd;
  dtf_pack(&f, DT_YEAR_TO_DAY, DEC_SIGN_POS, &ymd);
  return dt_extend(&ymd, DT_YEAR_TO_DAY, out, q);
}

// ---- the current time ------------------------------------------------------

void dt_now(dec_value *out) {
  rt_thread_state *ts = rt_thread_state_get();
  if (ts == nullptr) return;
  // Flags of 0 mean DBTODAY has not been looked at on this thread. dbtoday_init itself comes back
  // here through dt_current, and the BUSY flag it sets first makes this test fail, which stops the
  // recursion.
  if (ts->dbtoday_flags == 0) dbtoday_init();
  dt_fields f;
  dtf_clock(&f);
  dtf_pack(&f, DT_YEAR_TO_FRAC5, DEC_SIGN_POS, out);
  if ((ts->dbtoday_flags & DBTODAY_VALID) != 0) {
    // The sum goes to a separate value because dt_add_interval sets its output to NULL on error.
    // If the shift fails, the caller still gets the unshifted clock.
    dec_value shifted;
    if (dt_add_interval(out, DT_YEAR_TO_FRAC5, &ts->dbtoday_offset, IV_DAY9_TO_SECOND,
                        &shifted) == 0)
      *out = shifted;
  }
}

// The result points to one buffer per thread, so the next call on the same thread overwrites it.
// It is null when the conversion fails.
struct tm *dt_localtime(const int32_t *seconds, void *unused) {
  (void)unused;
  static thread_local struct tm t_tm;
  const time_t t = *seconds;
  return localtime_r(&t, &t_tm);
}

// Every path that gets past the thread-state check ends with VALID or UNSET set. That keeps the
// flags nonzero, so dt_now does not read the environment again.
void dbtoday_init(void) {
  rt_thread_state *ts = rt_thread_state_get();
  if (ts == nullptr) return;
  ts->dbtoday_flags &= ~(DBTODAY_BUSY | DBTODAY_VALID | DBTODAY_UNSET);
  const char *v = env_get("DBTODAY");
  if (v == nullptr) {
    ts->dbtoday_flags |= DBTODAY_UNSET;
    return;
  }
  ts->dbtoday_flags |= DBTODAY_BUSY;
  datetime_value start;
  // The qualifier must be set before the call because dt_from_text parses by it. Blank text parses
  // without error to NULL, hence the second test, and counts as unset.
  start.qual = DT_YEAR_TO_SECOND;
  if (dt_from_text(v, &start) != 0 || dec_is_null(&start.dec)) {
    ts->dbtoday_flags = (ts->dbtoday_flags & ~DBTODAY_BUSY) | DBTODAY_UNSET;
    return;
  }
  datetime_value now, offset;
  now.qual = DT_YEAR_TO_SECOND;
  offset.qual = IV_DAY9_TO_SECOND;
  // The clock is read while VALID is clear, so it is not shifted. The offset is start minus now: a
  // DBTODAY ten days in the past gives minus ten days, and time goes on running from that start.
  const int32_t rc = dt_current(&now) == 0 ? dt_sub_value(&start, &now, &offset) : -1;
  ts->dbtoday_flags &= ~DBTODAY_BUSY;
  if (rc == 0) {
    ts->dbtoday_offset = offset.dec;
    ts->dbtoday_flags |= DBTODAY_VALID;
  } else {
    ts->dbtoday_flags |= DBTODAY_UNSET;
  }
}

// ---- value-record forms ----------------------------------------------------

int32_t dt_current(datetime_value *value) {
  const int32_t init = loc_ensure_init();
  if (init < 0) return init;
  if (!dt_qual_valid(value->qual, 1)) {
    // An invalid qualifier is replaced in the caller's record rather than reported, and the last
    // value error is cleared to match.
    value->qual = DT_YEAR_TO_FRAC3;
    val_set_error(0);
  }
  datetime_value now;
  now.qual = DT_YEAR_TO_FRAC5;
  // Without a thread state dt_now leaves its output alone, so this NULL is what dt_extend_value
  // then passes on to the caller.
  dec_set_null(&now.dec);
  dt_now(&now.dec);
  return dt_extend_value(&now, value);
}

int32_t dt_from_text(const char *text, datetime_value *value) {
  const int32_t init = loc_ensure_init();
  if (init < 0) return init;
  return dt_parse(text, &value->dec, value->qual);
}

// The text buffer must hold DT_TEXT_SIZE bytes. It is left untouched when start-up fails, and the
// result of dt_format is not passed on.
void dt_to_text(const datetime_value *value, char *text) {
  if (loc_ensure_init() < 0) return;
  dt_format(&value->dec, value->qual, text, DT_TEXT_SIZE);
}

int32_t dt_extend_value(const datetime_value *src, datetime_value *dst) {
  const int32_t init = loc_ensure_init();
  if (init < 0) return init;
  return dt_extend(&src->dec, src->qual, &dst->dec, dst->qual);
}

}  // extern "C"
