// Numeric, monetary and messages categories: the token readers of the .lco
// category sections (checked numbers, hex-coded strings, groupings), the
// section readers, emptying and copying the records, building qz_lconv, and
// the locale-item, conventions, version and character-length queries.
#include "locale/qz_lcnumeric.h"

#include <cstring>

#include "locale/qz_bytetree.h"
#include "locale/qz_calendar.h"
#include "locale/qz_datafile.h"
#include "locale/qz_frame.h"
#include "locale/qz_lcofile.h"

namespace {

// Reads the numeric, monetary and messages sections of a locale file into records, then turns
// those records into the qz_lconv that callers see, and answers item queries. The section readers
// rest on the token readers, which go through the external-function table and leave an error
// number in the caller's cell. Reading fills only the multibyte half of a string; the build
// functions copy it and add the wide form through the locale's own conversion, so they need a
// locale whose records are already filled. Item queries return pointers held by the locale or by
// static tables, not copies.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// A character that is not a hex digit counts as 0 instead of failing, so the pair "4G" decodes to
// 0x40.
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Passes the caller's cell as the object: the default errno function returns that same address,
// while an installed one may send the error elsewhere. A null err records nothing.
void set_err(int32_t *err, int32_t n) { qz_set_error(err, n); }

// Reads a number token and the white space after it.
bool read_number_ws(FILE *fp, int32_t *out) {
  // A failure records no error here; each caller sets its own number.
  if (qz_lco_read_number(fp, out) != 0) return false;
  qz_skip_space(fp);
  return true;
}

void string_null(qz_lc_string *s) {
  s->mb = nullptr;
  s->wc = nullptr;
}

// Length before the four zero bytes that end s, or -1 when s is null or the
// terminator is not within the first QZ_LCONV_STRING_MAX + 1 positions.
int32_t lconv_length(const char *s) {
  if (s == nullptr) return -1;
  // A shorter run of zero bytes does not end the string, so code sets with zero bytes inside
  // characters work: 00 2C 00 00 00 00 has length 2. The tests stop at the first non-zero byte, so
  // no byte past the terminator is read.
  for (int32_t n = 0; n <= QZ_LCONV_STRING_MAX; n++) {
    if (s[n] == 0 && s[n + 1] == 0 && s[n + 2] == 0 && s[n + 3] == 0) return n;
  }
  return -1;
}

// A multibyte field of qz_lconv and its wide form.
void lconv_string(qz_locale *loc, const char *src, char **mb, qz_wchar **wc) {
  *mb = nullptr;
  *wc = nullptr;
  // Both outputs were nulled above, so every early return leaves a defined field that the free
  // functions and callers can test.
  int32_t n = lconv_length(src);
  if (n < 0) return;  // null, or 256 bytes or more
  // Four extra bytes keep the long terminator, which lconv_length and the wide conversion of the
  // copy depend on.
  char *copy = static_cast<char *>(qz_alloc(static_cast<size_t>(n) + 4));
  if (copy == nullptr) return;
  std::memcpy(copy, src, static_cast<size_t>(n));
  std::memset(copy + n, 0, 4);
  *mb = copy;
  // Only a failed allocation is reported; a conversion that fails leaves the
  // wide field null and the error cell as it was.
  int32_t *cell = __qz_ext_errno(loc);
  // Saved because the conversion may write its own error into the cell, which has to be undone
  // afterwards.
  int32_t before = cell != nullptr ? *cell : 0;
  qz_wchar *w = nullptr;
  if (qz_lc_widen(loc, &w, copy) != 0) {
    // Drops whatever a failed conversion may have left in w, so the wide field becomes null while
    // the multibyte copy stays.
    w = nullptr;
    if (cell != nullptr && *cell != QZ_ENOMEM) *cell = before;
  }
  *wc = w;
}

char *lconv_grouping(const qz_lc_grouping *g) {
  // An absent or over-long grouping gives null, not an empty string, so callers must test for it.
  if (g->count < 1 || g->count > QZ_LC_GROUPS_MAX) return nullptr;
  char *out = static_cast<char *>(qz_alloc(static_cast<size_t>(g->count) + 1));
  if (out == nullptr) return nullptr;
  // Keeps the low byte of each size: sizes 3 and 2 become the bytes 3, 2 and the closing 0 in the
  // C grouping form.
  for (int32_t i = 0; i < g->count; i++) out[i] = static_cast<char>(g->sizes[i] & 0xFF);
  out[g->count] = 0;
  return out;
}

char lconv_value(int32_t v) {
  // 127 is CHAR_MAX where char is signed, the value C's lconv uses for "not available". Other
  // values keep their low byte.
  return v == QZ_LC_NOT_AVAILABLE ? static_cast<char>(127) : static_cast<char>(v & 0xFF);
}

const char kVersion[] = "qzslib-3.07.TC2";

}  // namespace

extern "C" {

// ---- token readers ---------------------------------------------------------

int32_t qz_lco_read_number(FILE *fp, int32_t *out) {
  // Reads one signed decimal token and leaves the byte after it unread. For "-42 " it takes the
  // sign, builds 4 and then 42, puts the space back and negates at the end. On failure *out is not
  // written.
  qz_skip_space(fp);
  int c = __qz_ext_fgetc(fp);
  if (c == EOF) return -1;
  bool neg = false, have_digit = false, ok = true;
  int64_t v = 0;
  int32_t digits = 0;
  if (c == '+' || c == '-') {
    neg = c == '-';
  } else if (is_digit(c)) {
    v = c - '0';
    have_digit = true;
  } else {
    // The offending byte is consumed, not put back, and the digits after it are swallowed too, so
    // "x12" is used up as one failed token.
    ok = false;  // kept as the token's first byte, as the decimal reader does
  }
  // Up to 39 more digits form the token; further digits are read and dropped,
  // and a number that long cannot fit.
  while ((c = __qz_ext_fgetc(fp)) != EOF && is_digit(c)) {
    if (!ok) continue;
    // The check comes before the multiplication, so v is at most 2147483648 when it is multiplied
    // by 10, which an int64_t holds easily. The one extra value is let through for the sake of
    // -2147483648.
    if (++digits > 39 || v > static_cast<int64_t>(INT32_MAX) + 1) {
      ok = false;
      continue;
    }
    v = v * 10 + (c - '0');
    have_digit = true;
  }
  // Leaves the delimiter for the caller; qz_lco_read_string needs to see the space itself.
  if (c != EOF) __qz_ext_ungetc(c, fp);
  // A sign with no digit after it fails here.
  if (!ok || !have_digit) return -1;
  if (neg) v = -v;
  // Applied after the sign, so -2147483648 is accepted while 2147483648 is refused.
  if (v < INT32_MIN || v > INT32_MAX) return -1;
  *out = static_cast<int32_t>(v);
  return 0;
}

int32_t qz_lco_read_string(FILE *fp, char **out, int32_t *err) {
  *out = nullptr;
  // The token is a length, one space and two hex digits per byte: "1 2C" gives a comma. The length
  // counts decoded bytes, not digits. On success the caller owns the buffer and releases it with
  // qz_free; on failure *out is null.
  int32_t len = 0;
  // The length is bounded before it is used as an allocation size, so a negative or huge count
  // from the file stops here.
  if (qz_lco_read_number(fp, &len) != 0 || len < 0 || len > QZ_LCO_STRING_MAX) {
    set_err(err, QZ_ETOKEN);
    return -1;
  }
  if (len > 0) {
    int c = __qz_ext_fgetc(fp);
    // Exactly one space is taken; anything after it is read as hex data, not skipped. A zero
    // length has no data and needs no space.
    if (c != ' ') {
      if (c != EOF) __qz_ext_ungetc(c, fp);
      set_err(err, QZ_ETOKEN);
      return -1;
    }
  }
  // A zero length still allocates the four terminator bytes, so an empty string in the file is a
  // non-null pointer, distinct from a missing one.
  char *s = static_cast<char *>(qz_alloc(static_cast<size_t>(len) + 4));
  if (s == nullptr) {
    set_err(err, QZ_ENOMEM);
    return -1;
  }
  for (int32_t i = 0; i < len; i++) {
    int hi = __qz_ext_getc(fp);
    // The second digit is not requested once the first read hit the end, and a lone last digit
    // counts as a cut token.
    int lo = hi == EOF ? EOF : __qz_ext_getc(fp);
    if (lo == EOF) {  // the file ends inside the token
      qz_free(s);
      set_err(err, QZ_ETOKEN);
      return -1;
    }
    // The first digit is the high half: "2C" gives 2 << 4 | 12, which is 0x2C.
    s[i] = static_cast<char>((hex_value(hi) << 4) | hex_value(lo));
  }
  std::memset(s + len, 0, 4);
  qz_skip_space(fp);
  *out = s;
  return 0;
}

int32_t qz_grouping_read(FILE *fp, qz_lc_grouping *g, int32_t *err) {
  // Cleared first, so a failure on the count token leaves an empty grouping and not stale sizes.
  g->count = 0;
  int32_t n = 0;
  if (!read_number_ws(fp, &n)) {
    set_err(err, QZ_ETOKEN);
    return -1;
  }
  for (int32_t i = 0; i < n; i++) {
    // Tested inside the loop, so exactly QZ_LC_GROUPS_MAX groups are accepted and one more fails
    // before sizes is overrun. A count of zero or less runs no iteration and is a valid empty
    // grouping.
    if (i == QZ_LC_GROUPS_MAX) {
      set_err(err, QZ_EGROUPS);
      return -1;
    }
    int32_t size = 0;
    if (!read_number_ws(fp, &size)) {
      set_err(err, QZ_ETOKEN);
      return -1;
    }
    g->sizes[i] = size;
    // Raised after each stored size, so count covers only entries that were really read, even when
    // a later one fails.
    g->count = i + 1;
  }
  qz_skip_space(fp);
  return 0;
}

// ---- category records ------------------------------------------------------

void qz_numeric_make_null(qz_lc_numeric *r) {
  std::memset(r, 0, sizeof *r);
}

void qz_monetary_make_null(qz_lc_monetary *r) {
  std::memset(r, 0, sizeof *r);
  // Zero would be a real value for these fields, so they get their own marker, which lconv_value
  // later turns into 127.
  r->int_frac_digits = r->frac_digits = QZ_LC_NOT_AVAILABLE;
  r->p_cs_precedes = r->p_sep_by_space = QZ_LC_NOT_AVAILABLE;
  r->n_cs_precedes = r->n_sep_by_space = QZ_LC_NOT_AVAILABLE;
  r->p_sign_posn = r->n_sign_posn = QZ_LC_NOT_AVAILABLE;
}

void qz_messages_make_null(qz_lc_messages *r) { std::memset(r, 0, sizeof *r); }

// Copies the pointers, not the strings. Afterwards both records refer to the same memory, so only
// one of them may release it.
void qz_numeric_copy(qz_lc_numeric *dst, const qz_lc_numeric *src) { *dst = *src; }
void qz_monetary_copy(qz_lc_monetary *dst, const qz_lc_monetary *src) { *dst = *src; }
void qz_messages_copy(qz_lc_messages *dst, const qz_lc_messages *src) { *dst = *src; }

int32_t qz_numeric_read(FILE *fp, qz_lc_numeric *r, int32_t *err) {
  // Cleared before any read, so a failure part way leaves each pointer either null or a string of
  // this record, which the caller can release. Old pointers are overwritten, not freed.
  string_null(&r->decimal_point);
  string_null(&r->thousands_sep);
  string_null(&r->positive_sign);
  string_null(&r->negative_sign);
  r->grouping.count = 0;
  if (qz_lco_read_string(fp, &r->decimal_point.mb, err) != 0) return -1;
  if (qz_lco_read_string(fp, &r->thousands_sep.mb, err) != 0) return -1;
  // The order of the calls is the order of the tokens in the section; grouping sits between the
  // separators and the signs. Moving a line would shift every later token into the wrong field.
  if (qz_grouping_read(fp, &r->grouping, err) != 0) return -1;
  if (qz_lco_read_string(fp, &r->positive_sign.mb, err) != 0) return -1;
  if (qz_lco_read_string(fp, &r->negative_sign.mb, err) != 0) return -1;
  return 0;
}

int32_t qz_monetary_read(FILE *fp, qz_lc_monetary *r, int32_t *err) {
  qz_lc_string *strings[] = {&r->int_curr_symbol, &r->currency_symbol, &r->mon_decimal_point,
                             &r->mon_thousands_sep, &r->positive_sign, &r->negative_sign};
  for (qz_lc_string *s : strings) string_null(s);
  r->mon_grouping.count = 0;
  // Only the first four strings come before the grouping in the file; the two signs, last in the
  // array, are read after it.
  for (int i = 0; i < 4; i++)
    if (qz_lco_read_string(fp, &strings[i]->mb, err) != 0) return -1;
  if (qz_grouping_read(fp, &r->mon_grouping, err) != 0) return -1;
  if (qz_lco_read_string(fp, &r->positive_sign.mb, err) != 0) return -1;
  if (qz_lco_read_string(fp, &r->negative_sign.mb, err) != 0) return -1;
  // The order of this array is the file order of the eight numbers, so it must not be rearranged
  // to match the record.
  int32_t *values[] = {&r->int_frac_digits, &r->frac_digits,    &r->p_cs_precedes,
                       &r->p_sep_by_space,  &r->n_cs_precedes,  &r->n_sep_by_space,
                       &r->p_sign_posn,     &r->n_sign_posn};
  for (int32_t *v : values) {
    if (!read_number_ws(fp, v)) {
      // read_number_ws records nothing itself, unlike the string and grouping readers above, so
      // the error is set here.
      set_err(err, QZ_ETOKEN);
      return -1;
    }
  }
  return 0;
}

int32_t qz_messages_read(FILE *fp, qz_lc_messages *r, int32_t *err) {
  qz_lc_string *strings[] = {&r->yesexpr, &r->noexpr, &r->yesstr, &r->nostr};
  // A separate pass before reading, so a failure at the first string does not leave the other
  // three pointing at old data.
  for (qz_lc_string *s : strings) string_null(s);
  for (qz_lc_string *s : strings)
    if (qz_lco_read_string(fp, &s->mb, err) != 0) return -1;
  return 0;
}

// ---- qz_lconv ----------------------------------------------------------------

void qz_lconv_build_numeric(qz_locale *loc) {
  // Releases the strings of an earlier build first, as the assignments below overwrite the
  // pointers. This makes rebuilding after a category change possible.
  qz_lconv_free_numeric(loc);
  qz_lconv *l = &loc->lconv;
  const qz_lc_numeric *n = &loc->nmm.numeric;
  // A string that cannot be copied or widened leaves null fields and the build carries on; nothing
  // is returned, so callers learn of exhausted memory from the error cell.
  lconv_string(loc, n->decimal_point.mb, &l->decimal_point, &l->wdecimal_point);
  lconv_string(loc, n->thousands_sep.mb, &l->thousands_sep, &l->wthousands_sep);
  l->grouping = lconv_grouping(&n->grouping);
  lconv_string(loc, n->positive_sign.mb, &l->num_positive_sign, &l->wnum_positive_sign);
  lconv_string(loc, n->negative_sign.mb, &l->num_negative_sign, &l->wnum_negative_sign);
}

void qz_lconv_build_monetary(qz_locale *loc) {
  qz_lconv_free_monetary(loc);
  qz_lconv *l = &loc->lconv;
  const qz_lc_monetary *m = &loc->nmm.monetary;
  lconv_string(loc, m->int_curr_symbol.mb, &l->int_curr_symbol, &l->wint_curr_symbol);
  lconv_string(loc, m->currency_symbol.mb, &l->currency_symbol, &l->wcurrency_symbol);
  lconv_string(loc, m->mon_decimal_point.mb, &l->mon_decimal_point, &l->wmon_decimal_point);
  lconv_string(loc, m->mon_thousands_sep.mb, &l->mon_thousands_sep, &l->wmon_thousands_sep);
  l->mon_grouping = lconv_grouping(&m->mon_grouping);
  lconv_string(loc, m->positive_sign.mb, &l->positive_sign, &l->wpositive_sign);
  lconv_string(loc, m->negative_sign.mb, &l->negative_sign, &l->wnegative_sign);
  // Narrowed to char as in C's lconv, with 127 for values the locale does not give.
  l->int_frac_digits = lconv_value(m->int_frac_digits);
  l->frac_digits = lconv_value(m->frac_digits);
  l->p_cs_precedes = lconv_value(m->p_cs_precedes);
  l->p_sep_by_space = lconv_value(m->p_sep_by_space);
  l->n_cs_precedes = lconv_value(m->n_cs_precedes);
  l->n_sep_by_space = lconv_value(m->n_sep_by_space);
  l->p_sign_posn = lconv_value(m->p_sign_posn);
  l->n_sign_posn = lconv_value(m->n_sign_posn);
}

// Points into the locale, so the caller must not free it, and a rebuild changes what it shows.
qz_lconv *qz_localeconv(qz_locale *loc) { return loc == nullptr ? nullptr : &loc->lconv; }

// ---- locale items --------------------------------------------------------------

// The multibyte and wide value of one item. Returns false for an item with
// no value; *range_error is set for a month item past the locale's months.
static bool nl_item(qz_locale *loc, int32_t item, const char **mb, const qz_wchar **wc,
                    bool *range_error) {
  // Day and month names are found by offset within their item range, the rest by the switch.
  // Outputs are nulled first, so a false return leaves both null.
  const qz_time_data *t = &loc->time;
  const qz_lc_numeric *num = &loc->nmm.numeric;
  const qz_lc_monetary *mon = &loc->nmm.monetary;
  const qz_lc_messages *msg = &loc->nmm.messages;
  *mb = nullptr;
  *wc = nullptr;
  *range_error = false;
  auto str = [&](const qz_lc_string &s) {
    *mb = s.mb;
    *wc = s.wc;
  };
  auto tfmt = [&](int i) {
    *mb = t->fmt[i];
    *wc = t->wfmt[i];
  };
  if (item >= QZ_DAY_1 && item < QZ_DAY_1 + 7) {
    *mb = t->day[item - QZ_DAY_1];
    *wc = t->wday[item - QZ_DAY_1];
  } else if (item >= QZ_ABDAY_1 && item < QZ_ABDAY_1 + 7) {
    *mb = t->abday[item - QZ_ABDAY_1];
    *wc = t->wabday[item - QZ_ABDAY_1];
  } else if (item >= QZ_MON_1 && item < QZ_MON_1 + 20) {
    int32_t i = item - QZ_MON_1;
    // Twenty item numbers are set aside for months, more than a calendar need have. With mon_count
    // 12, QZ_MON_1 + 11 is the last one served and QZ_MON_1 + 12 is a range error.
    if (i + 1 > t->mon_count || t->mon == nullptr) {
      *range_error = true;
      return false;
    }
    *mb = t->mon[i];
    *wc = t->wmon != nullptr ? t->wmon[i] : nullptr;
  } else if (item >= QZ_ABMON_1 && item < QZ_ABMON_1 + 20) {
    int32_t i = item - QZ_ABMON_1;
    // Short names have a count of their own, so a locale may give a full month name and still fail
    // for the short one.
    if (i + 1 > t->abmon_count || t->abmon == nullptr) {
      *range_error = true;
      return false;
    }
    *mb = t->abmon[i];
    *wc = t->wabmon != nullptr ? t->wabmon[i] : nullptr;
  } else {
    switch (item) {
      case QZ_D_T_FMT: tfmt(QZ_TFMT_D_T); break;
      case QZ_RADIXCHAR: str(num->decimal_point); break;
      case QZ_THOUSEP: str(num->thousands_sep); break;
      case QZ_YESSTR: str(msg->yesstr); break;
      case QZ_NOSTR: str(msg->nostr); break;
      case QZ_CRNCYSTR: str(mon->currency_symbol); break;
      // The name reported is the one kept for the numeric category, found at its category number
      // less 2.
      case QZ_CODESET:
        *mb = loc->csname[QZ_LC_NUMERIC - 2];
        *wc = reinterpret_cast<const qz_wchar *>(loc->wcsname[QZ_LC_NUMERIC - 2]);
        break;
      case QZ_D_FMT: tfmt(QZ_TFMT_D); break;
      case QZ_T_FMT: tfmt(QZ_TFMT_T); break;
      case QZ_T_FMT_AMPM: tfmt(QZ_TFMT_T_AMPM); break;
      case QZ_AM_STR: *mb = t->am; *wc = t->wam; break;
      case QZ_PM_STR: *mb = t->pm; *wc = t->wpm; break;
      case QZ_ERA: *mb = t->era_joined; *wc = t->wera_joined; break;
      case QZ_ERA_D_FMT: tfmt(QZ_TFMT_ERA_D); break;
      case QZ_ERA_D_T_FMT: tfmt(QZ_TFMT_ERA_D_T); break;
      case QZ_ERA_T_FMT: tfmt(QZ_TFMT_ERA_T); break;
      case QZ_ALT_DIGITS: *mb = t->alt_digits_joined; *wc = t->walt_digits_joined; break;
      case QZ_YESEXPR: str(msg->yesexpr); break;
      case QZ_NOEXPR: str(msg->noexpr); break;
      case QZ_CALENDAR: {
        const qz_cal_row *row = qz_cal_find_kind(t->calendar);
        // No range error is raised here: a calendar without a row simply has no value, as with an
        // unknown item.
        if (row == nullptr) return false;
        *mb = row->name;
        *wc = row->wname;
        break;
      }
      default: return false;
    }
  }
  // True means the item is known, not that it has text: either pointer may still be null, for
  // instance after a failed wide conversion.
  return true;
}

// The item's multibyte and wide forms; false (ERANGE set on the locale for an
// item the object cannot give) when there is none.
static bool nl_lookup(qz_locale *loc, int32_t item, const char **mb, const qz_wchar **wc) {
  // A null locale and a number outside the item range give null silently; only a month past the
  // locale's count reaches the error cell.
  if (loc == nullptr || item < 0 || item > QZ_NL_ITEM_MAX) return false;
  bool range_error;
  if (!nl_item(loc, item, mb, wc, &range_error)) {
    if (range_error) qz_set_error(loc, QZ_ERANGE);
    return false;
  }
  return true;
}

const char *qz_nl_langinfo(qz_locale *loc, int32_t item) {
  const char *mb;
  const qz_wchar *wc;
  // The outputs are read only after a true result, since a refused number leaves them unset.
  return nl_lookup(loc, item, &mb, &wc) ? mb : nullptr;
}

const qz_wchar *qz_wc_nl_langinfo(qz_locale *loc, int32_t item) {
  const char *mb;
  const qz_wchar *wc;
  return nl_lookup(loc, item, &mb, &wc) ? wc : nullptr;
}

// ---- versions and character lengths ---------------------------------------------

const char *qz_version(void) { return kVersion; }
const char *qz_cm_version(void) { return "3"; }
const char *qz_lc_version(void) { return "11"; }
const char *qz_cv_version(void) { return "9"; }

int32_t qz_mb_loc_max(qz_locale *loc) {
  // 0 means no locale or no code set loaded, so a caller sizing buffers from this value must
  // handle it first.
  if (loc == nullptr || loc->codeset_tree == nullptr) return 0;
  return loc->codeset_tree->max_len;
}

int32_t qz_mb_loc_min(qz_locale *loc) {
  if (loc == nullptr || loc->codeset_tree == nullptr) return 0;
  return loc->codeset_tree->min_len;
}

}  // extern "C"
