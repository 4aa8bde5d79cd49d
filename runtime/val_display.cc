// Display text of value descriptors: the text of each value type, the MONEY
// amount in the client locale's layout, and the field.
#include "runtime/val_display.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "locale/qz_lcnumeric.h"
#include "locale/qz_stream.h"
#include "runtime/date_text.h"
#include "runtime/datetime_value.h"
#include "runtime/loc_init.h"
#include "runtime/money_text.h"
#include "runtime/num_conventions.h"
#include "runtime/num_text.h"
#include "runtime/text_fixed.h"

namespace {

constexpr int32_t kText = 4 * VAL_DISPLAY_MAX + 64;  // room for a text and its decorations

// Layout of an amount: the token strings of cs_precedes / sign_posn /
// sep_by_space, as the locale's monetary formatter lays them out: '(' and
// ')', S the currency symbol (empty here), V the value, G the sign string,
// '_' a space. Null when the values give no layout.
const char *layout_of(int32_t cs, int32_t posn, int32_t sep) {
  // The row is the sign position and the column the spacing, so cs 1, posn 1, sep 2 gives "G_SV":
  // sign, space, value. S prints nothing in money_locale_amount, but its place in the token order
  // is kept.
  static const char *const kPrecedes[5][3] = {
      {"(SV)", "(S_V)", "(SV)"}, {"GSV", "GS_V", "G_SV"}, {"SVG", "S_VG", "SVG"},
      {"GSV", "GS_V", "G_SV"},   {"SGV", "SG_V", "S_GV"}};
  static const char *const kFollows[5][3] = {
      {"(VS)", "(V_S)", "(VS)"}, {"GVS", "GV_S", "GVS"}, {"VSG", "V_SG", "VS_G"},
      {"VGS", "V_GS", "VG_S"},   {"VSG", "V_SG", "VS_G"}};
  // Checked before indexing, since a locale may hold values outside the tables, such as the
  // CHAR_MAX that C uses for "not available". The caller replaces the null with its own layout.
  if (cs < 0 || cs > 1 || posn < 0 || posn > 4 || sep < 0 || sep > 2) return nullptr;
  return (cs == 1 ? kPrecedes : kFollows)[posn][sep];
}

// Bounded appender for money_locale_amount. The first piece that does not fit clears ok, and every
// later put is then ignored, so a shorter piece cannot land after a gap. The caller tests ok once,
// at the end, and writes the terminator at out[k] itself.
struct text_out {
  char *out;
  int32_t size;
  int32_t k = 0;
  bool ok = true;
  void put(const char *s, int32_t n) {
    if (!ok) return;
    // The extra 1 keeps room for the terminator: a size of 4 takes three characters, and the
    // fourth fails because 3 + 1 + 1 > 4. The sum is made in 64 bits so that it cannot wrap.
    if (n < 0 || static_cast<int64_t>(k) + n + 1 > size) {
      ok = false;
      return;
    }
    memcpy(out + k, s, static_cast<size_t>(n));
    k += n;
  }
  void put(const char *s) { put(s, static_cast<int32_t>(strlen(s))); }
  void put(char c) { put(&c, 1); }
};

// Writes T into the caller's output as the field or as a terminated text.
int32_t place(const char *t, char *out, int32_t out_size, int32_t width, int32_t left) {
  const int32_t len = static_cast<int32_t>(strlen(t));
  // out_size is not looked at here: val_to_display has already refused a width larger than the
  // buffer. The field gets no terminator.
  if (width > 0) {
    if (len > width) {
      memset(out, '*', static_cast<size_t>(width));
      return VAL_ERR_NO_ROOM;
    }
    const int32_t pad = width - len;
    if (left) {
      memcpy(out, t, static_cast<size_t>(len));
      memset(out + len, ' ', static_cast<size_t>(pad));
    } else {
      memset(out, ' ', static_cast<size_t>(pad));
      memcpy(out + pad, t, static_cast<size_t>(len));
    }
    return 0;
  }
  if (len + 1 > out_size) {
    if (out_size > 0) out[0] = 0;
    return VAL_ERR_NO_ROOM;
  }
  memcpy(out, t, static_cast<size_t>(len) + 1);
  return 0;
}

// Character values: copied, cut to the width (a character cut in two
// becoming blanks).
int32_t display_chars(const val_desc *d, char *out, int32_t out_size, int32_t width) {
  const char *bytes = d->value.chars.bytes;
  int32_t n = d->value.chars.count;
  // A null pointer or a negative count shows as an empty string.
  if (bytes == nullptr || n < 0) n = 0;
  if (width == 0) {
    if (n + 1 > out_size) {
      if (out_size > 0) out[0] = 0;
      return VAL_ERR_NO_ROOM;
    }
    memcpy(out, bytes, static_cast<size_t>(n));
    out[n] = 0;
    return 0;
  }
  // Characters ignore the justification and start at the left: 10 bytes in a width of 12 get two
  // blanks after them.
  const int32_t copy = n < width ? n : width;
  memcpy(out, bytes, static_cast<size_t>(copy));
  memset(out + copy, ' ', static_cast<size_t>(width - copy));
  qz_locale *loc = loc_ensure_init() == 0 ? loc_state.client_locale : nullptr;
  // Only a cut text in a multibyte locale can end in part of a character. The last off bytes of
  // the field are then blanked, which keeps its length at width.
  if (n > width && loc != nullptr && !loc->single_byte) {
    int32_t len = 0;
    const int32_t off = qz_full_charoffset(loc, bytes, bytes + width, &len);
    if (off > 0) memset(out + width - off, ' ', static_cast<size_t>(off));
  }
  return 0;
}

// FLOAT outside the DECIMAL range: C exponent form with the client point.
int32_t float_exponent_text(double x, int32_t wp, char *t) {
  int32_t decimals = 6;
  // The exponent form needs 7 bytes besides its decimals (digit, point, "e-200"), and a minus sign
  // one more. For -1e-200 in 12 bytes, 12 - 9 = 3 decimals give "-1.000e-200", 11 bytes, which
  // place() then pads. From 15 bytes on, the full 6 decimals fit.
  if (wp < 15) {
    decimals = x <= 0 ? wp - 9 : wp - 8;
    if (decimals < 1) decimals = 0;
  }
  char fmt[16];
  snprintf(fmt, sizeof fmt, "%%.%de", decimals);
  snprintf(t, kText, fmt, x);
  // An infinity prints as "inf", without an 'e', and is refused here. A NaN does not come this
  // way, since the range comparisons in val_to_display are false for it.
  if (strchr(t, 'e') == nullptr) return VAL_ERR_FLOAT_TEXT;
  text_point_localize(t, wp);
  t[wp] = 0;
  return 0;
}

// The low byte of the length word: precision 8 and scale 2 are stored as 2050, which gives 2. The
// result 255 stands for no fixed scale, and callers test for it before using it as a count.
int32_t scale_of(const val_desc *d) { return d->length & 0xFF; }

// A DECIMAL display in wp bytes, trailing blanks cut, into t.
int32_t decimal_text(const dec_value *v, int32_t wp, int32_t n, bool float_form, char *t) {
  // wp must lie within 1..80, the size of this buffer; both callers cap it.
  char field[VAL_DISPLAY_MAX];
  const int32_t rc = float_form ? dec_to_display_float(v, field, wp, n)
                                : dec_to_display(v, field, wp, n);
  // A plain -1 from the conversion means that the number does not fit and becomes -1207; other
  // codes pass through unchanged.
  if (rc != 0) return rc == -1 ? VAL_ERR_NO_ROOM : rc;
  int32_t len = 0;
  while (len < wp && field[len] != 0) ++len;
  text_copy_trimmed(field, len, t);
  return 0;
}

// Works out the room left for the number once the currency symbols are taken off, makes the amount
// by one of two routes, then puts the symbols around it. With ",DM" and a field of 9 the number
// gets 7 bytes.
int32_t money_text(const val_desc *d, int32_t wp, char *t) {
  const numfmt_conventions *c = numfmt_get();
  int32_t w = wp - money_front_len() - money_back_len();
  if (w > VAL_DISPLAY_MAX) w = VAL_DISPLAY_MAX;
  const int32_t s = scale_of(d) == 255 ? numfmt_frac_digits() : scale_of(d);
  char amount[kText];
  if (c->setup == NUMFMT_FROM_DBMONEY) {
    if (w < 1) return VAL_ERR_NO_ROOM;
    const int32_t rc = decimal_text(&d->value.dec, w, s, false, amount);
    if (rc != 0) return rc;
  } else {
    const dec_value *v = &d->value.dec;
    // Integer digits of the value, 0 below 1.
    int32_t k = 0;
    // Digits are stored in pairs (base 100), and the exponent counts the pairs before the point.
    // For 1234.5 it is 2 and the first pair is 12, so k is 4; for 123 the first pair is 1, so k is
    // 3.
    if (v->count > 0 && v->exponent > 0) k = 2 * v->exponent - (v->digits[0] < 10 ? 1 : 0);
    w -= c->mon_decimal_point.len;
    int32_t decimals;
    if (k == w) {
      decimals = 0;
    } else {
      // Decimals get what the integer digits leave. For 1234.567 at scale 2 in a field of 7 with
      // "$" and ".", w goes 6, 5, 1, so one decimal is shown: "$1234.6".
      w -= k;
      decimals = s > w ? w : s;
    }
    // Below zero the integer part alone is already too wide. The amount is still made, without
    // decimals, and place() decides whether the whole text fits the field.
    if (decimals < 0) decimals = 0;
    const int32_t rc = money_locale_amount(v, decimals, amount, sizeof amount);
    if (rc != 0) return rc;
  }
  return money_decorate(amount, t, kText) == 0 ? 0 : VAL_ERR_NO_ROOM;
}

}  // namespace

extern "C" {

int32_t money_locale_amount(const dec_value *value, int32_t decimals, char *out,
                            int32_t out_size) {
  const numfmt_conventions *c = numfmt_get();
  qz_locale *loc = loc_ensure_init() == 0 ? loc_state.client_locale : nullptr;
  const qz_lconv *lc = loc != nullptr ? qz_localeconv(loc) : nullptr;
  // The exponent is checked before dec_cvt turns the value into digits.
  if (dec_check_exponent(value) != 0) return DEC_ERR_OVERFLOW;
  int32_t point, neg;
  // s holds the bare digits, already rounded to the wanted decimals, and point says how many of
  // them stand before the decimal point; zero or less means a value below 1.
  const char *s = dec_cvt(value, decimals, &point, &neg, DEC_CVT_DECIMALS);
  if (s == nullptr) return NUM_ERR_NOMEM;
  const char *layout = nullptr;
  // Stays empty for a positive amount, so G then adds nothing.
  const char *sign = "";
  if (lc != nullptr) {
    layout = neg ? layout_of(lc->n_cs_precedes, lc->n_sign_posn, lc->n_sep_by_space)
                 : layout_of(lc->p_cs_precedes, lc->p_sign_posn, lc->p_sep_by_space);
    // An empty negative sign would hide the amount's sign.
    if (neg) sign = lc->negative_sign != nullptr && lc->negative_sign[0] != 0 ? lc->negative_sign
                                                                              : "-";
  } else if (neg) {
    sign = "-";
  }
  if (layout == nullptr) layout = "GV";  // no layout from the locale: the sign before
  text_out o{out, out_size};
  const int32_t slen = static_cast<int32_t>(strlen(s));
  for (const char *t = layout; *t != 0; ++t) {
    switch (*t) {
      case '(': o.put('('); break;
      case ')': o.put(')'); break;
      case 'G': o.put(sign); break;
      case '_': o.put(' '); break;
      case 'V': {
        int32_t si = 0;
        // Below 1 there are no integer digits in s, so a single 0 is written and si stays at the
        // first digit for the decimals.
        if (point <= 0) {
          o.put('0');
        } else {
          o.put(s, point);
          si = point;
        }
        if (decimals > 0) {
          o.put(c->mon_decimal_point.text, c->mon_decimal_point.len);
          // With s "5", point -1 and 2 decimals, one zero is put in before the digit: "0.05". With
          // s "12345" and point 4 the digits run out after the 5, and a zero fills up: "1234.50".
          for (int32_t i = 0; i < decimals; ++i) {
            if (point < 0 && i < -point) o.put('0');
            else o.put(si < slen ? s[si++] : '0');
          }
        }
        break;
      }
      default: break;  // S: no symbol inside the amount
    }
  }
  // On overflow the partly built amount is dropped, so the caller sees an empty string and no
  // shortened number.
  if (!o.ok) {
    if (out_size > 0) out[0] = 0;
    return VAL_ERR_NO_ROOM;
  }
  out[o.k] = 0;
  return 0;
}

int32_t val_to_display(const val_desc *desc, char *out, int32_t out_size, int32_t width,
                       int32_t left) {
  if (width < 0) width = 0;
  // Must come before anything is written: the code below and place() fill width bytes without
  // looking at out_size again.
  if (width > out_size) {
    // The field does not fit the caller's buffer: '*' in what there is.
    if (out_size > 0) memset(out, '*', static_cast<size_t>(out_size));
    return VAL_ERR_NO_ROOM;
  }
  // The room in which numbers are formatted. A width above 80 still gives a field of that width,
  // with the text made in 80 bytes and padded by place().
  const int32_t wp = width == 0 || width > VAL_DISPLAY_MAX ? VAL_DISPLAY_MAX : width;
  // Tested before the type, so a NULL of a type without display text also gives blanks and 0.
  if (desc->indicator < 0) {
    if (width > 0) memset(out, ' ', static_cast<size_t>(width));
    else if (out_size > 0) out[0] = 0;
    else return VAL_ERR_NO_ROOM;
    return 0;
  }
  const int32_t type = desc->type & SQL_TYPE_MASK;
  char t[kText];
  t[0] = 0;
  int32_t rc = 0;
  switch (type) {
    case SQL_CHAR: case SQL_NCHAR: case SQL_VARCHAR: case SQL_NVARCHAR:
      // Characters go straight to the caller's buffer, so neither the 80-byte limit nor the size
      // of t applies to them.
      return display_chars(desc, out, out_size, width);
    case SQL_SMALLINT:
      snprintf(t, sizeof t, "%d", desc->value.i);
      break;
    case SQL_INTEGER: case SQL_SERIAL:
      snprintf(t, sizeof t, "%ld", static_cast<long>(desc->value.i));
      break;
    case SQL_FLOAT: case SQL_SMALLFLOAT: {
      const double x = type == SQL_FLOAT ? desc->value.d : static_cast<double>(desc->value.f);
      const double m = fabs(x);
      // Zero is left to the DECIMAL route, although it is below the lower bound.
      if (type == SQL_FLOAT && m != 0 && (m < 1e-129 || m > 1e125)) {
        rc = float_exponent_text(x, wp, t);
        break;
      }
      dec_value v;
      const int32_t conv = type == SQL_FLOAT ? dec_from_double(x, &v) : dec_from_float(x, &v);
      rc = conv != 0 ? VAL_ERR_NO_ROOM : decimal_text(&v, wp, 16, true, t);
      break;
    }
    case SQL_DECIMAL:
      rc = decimal_text(&desc->value.dec, wp, scale_of(desc) == 255 ? 16 : scale_of(desc), false,
                        t);
      break;
    case SQL_MONEY:
      rc = money_text(desc, wp, t);
      break;
    case SQL_DATE:
      // The date and time formatters are not told the width; a text too long for the field is
      // turned into '*' by place().
      rc = date_to_text(desc->value.i, t, sizeof t);
      break;
    case SQL_DATETIME:
      rc = dt_format(&desc->value.dec, desc->length, t, sizeof t);
      break;
    case SQL_INTERVAL:
      rc = iv_format(&desc->value.dec, desc->length, t, sizeof t);
      break;
    default:
      // BYTE, TEXT and the type 9 have no display text.
      return VAL_ERR_NO_CONVERSION;
  }
  // A failed conversion leaves a defined field too: an INTERVAL with qualifier 0 in width 4 gives
  // "****" along with the formatter's own error code.
  if (rc != 0) {
    if (width > 0) memset(out, '*', static_cast<size_t>(width));
    else if (out_size > 0) out[0] = 0;
    return rc;
  }
  return place(t, out, out_size, width, left);
}

}  // extern "C"
