// DATETIME text by pattern: choosing and translating the pattern, deriving
// the qualifier it shows, and writing through the locale library.
#include "runtime/datetime_text.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "locale/qz_lcnumeric.h"
#include "locale/qz_timefmt.h"
#include "runtime/dt_fields.h"
#include "runtime/dt_quick_format.h"
#include "runtime/env_settings.h"
#include "runtime/loc_init.h"

namespace {

constexpr const char *k_default_format = "%iY-%m-%d %H:%M:%S";

// Plain ASCII ranges do not depend on the C locale and also accept a negative char, which isdigit
// must not be given.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// *out is written only on success. The copy comes from malloc, so the receiver releases it with
// free.
int32_t copy_string(const char *s, char **out) {
  const size_t n = strlen(s);
  char *p = static_cast<char *>(malloc(n + 1));
  if (p == nullptr) return DTT_ERR_NOMEM;
  memcpy(p, s, n + 1);
  *out = p;
  return 0;
}

// Calendar suffix of a DBTIME pattern: 0 none, 1 C1 or J1, 2 J2.
int32_t suffix_of(const char *p, size_t n) {
  // Shorter text has no p[n - 2] to read.
  if (n < 2) return 0;
  const char a = p[n - 2], b = p[n - 1];
  if ((a == 'C' || a == 'c' || a == 'J' || a == 'j') && b == '1') return 1;
  if ((a == 'J' || a == 'j') && b == '2') return 2;
  return 0;
}

// Used once qz_mbsftime has failed with a nonzero error word; a cell not listed here becomes
// DT_ERR_RANGE.
int32_t ftime_error(int32_t cell) {
  switch (cell) {
    case 15: case 22: return DTT_ERR_PATTERN;
    case 14: return DTT_ERR_FIT;
    case 3: return DTT_ERR_NOMEM;
    case 12: return DTT_ERR_LOCALE;
    case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 40: case 41: case 46:
      return DTT_ERR_VALUE;
    case 42: return -1236;
    case 43: return -1237;
    case 47: return -1271;
    default: return DT_ERR_RANGE;
  }
}

// Passes a negative start-up error through, except -406. Zero, positive values and -406 become
// DTT_ERR_LOCALE, so the result is negative in every case.
int32_t init_error() {
  const int32_t e = loc_get_error();
  return e < 0 && e != -406 ? e : DTT_ERR_LOCALE;
}

// The record of a value that already has the format's qualifier, read
// straight from its field bytes when every byte holds a plain field value
// (below 100, the lead byte of an odd-digit first field below 10) and the
// fraction, if any, has an even digit count. Extending such a value to its
// own qualifier and reading it back gives exactly these fields, so the
// extension can be left out. false: the caller extends as usual.
bool same_qualifier_record(const datetime_value *value, dt_qualifier q, qz_tm *tm) {
  if (value->qual != q || !dt_qual_valid(q, 1)) return false;
  const int32_t last = dt_qual_last(q);
  // An odd last code above DT_SECOND means an odd number of fraction digits, as 13 does for three.
  // The pairwise read below would lose the last digit.
  if (last > DT_SECOND && (last & 1) != 0) return false;
  unsigned char b[DT_MAX_BYTES];
  if (dt_to_digits(&value->dec, q, b) != 0) return false;
  const int32_t n = dt_byte_count(q);
  for (int32_t i = 0; i < n; ++i)
    if (b[i] > 99) return false;
  const int32_t fi = dtf_index(dt_qual_first(q)), li = dtf_index(last);
  int32_t f[DTF_COUNT] = {0, 0, 1, 0, 0, 0, 0};
  int32_t pos = 0;
  if (fi < DTF_FRAC) {
    // Each byte carries two decimal digits: a four-digit year is the bytes 19 and 98, giving 19 *
    // 100 + 98 = 1998. More than four bytes are refused because 99999999 still fits an int32_t and
    // a fifth pair might not.
    const int32_t fd = dtf_first_digits(q), nb = (fd + 1) / 2;
    if (nb > 4 || ((fd & 1) != 0 && b[0] > 9)) return false;
    int32_t v = 0;
    for (int32_t k = 0; k < nb; ++k) v = v * 100 + b[pos++];
    f[fi] = v;
    for (int32_t i = fi + 1; i <= li && i <= DTF_SECOND; ++i) f[i] = b[pos++];
  }
  if (li == DTF_FRAC) {
    // The fraction is scaled to five digits: two digits 12 become 12000, and tm_frac below gets
    // 120000 microseconds.
    const int32_t nb = dtf_frac_digits(q) / 2;
    int32_t v = 0;
    for (int32_t k = 0; k < nb; ++k) v = v * 100 + b[pos++];
    for (int32_t k = 2 * nb; k < 5; ++k) v *= 10;
    f[DTF_FRAC] = v;
  }
  *tm = qz_tm{};
  tm->tm_mday = 1;
  // Fields outside the qualifier keep their cleared values. This mapping has to agree with the one
  // in dt_to_tm, since either may fill the record for the same value.
  for (int32_t i = fi; i <= li; ++i) {
    switch (i) {
      case DTF_YEAR: tm->tm_year = f[i] - 1900; break;
      case DTF_MONTH: tm->tm_mon = f[i] - 1; break;
      case DTF_DAY: tm->tm_mday = f[i]; break;
      case DTF_HOUR: tm->tm_hour = f[i]; break;
      case DTF_MINUTE: tm->tm_min = f[i]; break;
      case DTF_SECOND: tm->tm_sec = f[i]; break;
      default: tm->tm_frac = f[i] * 10; break;
    }
  }
  return true;
}

// The format last chosen by the calling thread, kept with what it was made
// from: the same source gives the same format, qualifier and quick form, so
// they are made again only when the source text or its kind changes.
enum source_kind { SOURCE_TRANSLATED, SOURCE_AS_IS };
struct chosen_format {
  bool valid = false;
  // Part of the key because equal text can give different formats: "%H" becomes "%02H" when
  // translated and stays "%H" as it is.
  source_kind kind = SOURCE_AS_IS;
  std::string source;
  std::string text;     // the locale library format
  int32_t qualifier = 0;
  const qz_locale *compiled_for = nullptr;
  dtq_format quick{};   // text compiled for compiled_for
};
// One entry per thread needs no lock. A pointer handed out by choose_format refers to this entry,
// so the thread's next call may change what it shows.
thread_local chosen_format t_chosen;

// dt_pattern_select and dt_pattern_qualifier through the thread's cache: 0
// with *out set, or their error.
int32_t choose_format(const char *pattern, qz_locale *loc, const chosen_format **out) {
  static thread_local int32_t dbtime_slot = -1, qz_datetime_slot = -1;
  source_kind kind = SOURCE_TRANSLATED;
  const char *source = pattern;
  if (source == nullptr) source = env_get_hinted("DBTIME", &dbtime_slot);
  if (source == nullptr) {
    kind = SOURCE_AS_IS;
    source = env_get_hinted("QZ_DATETIME", &qz_datetime_slot);
    if (source == nullptr) {
      const char *t = qz_nl_langinfo(loc, QZ_D_T_FMT);
      source = t != nullptr && *t != '\0' ? t : k_default_format;
    }
  }
  chosen_format &c = t_chosen;
  // The text is compared by content, not by address, so a setting changed in place is noticed. A
  // different locale with the same text needs only the quick form compiled again.
  if (c.valid && c.kind == kind && c.source == source) {
    if (c.compiled_for != loc) {
      dtq_compile(&c.quick, loc, c.text.c_str());
      c.compiled_for = loc;
    }
    *out = &c;
    return 0;
  }
  // The entry stays invalid until every field has been replaced. After a failed pattern the next
  // call therefore builds its format anew, and the error itself is not kept.
  c.valid = false;
  char *text = nullptr;
  const int32_t rc =
      kind == SOURCE_TRANSLATED ? dt_pattern_translate(source, &text) : copy_string(source, &text);
  if (rc != 0) return rc;
  const int32_t q = dt_pattern_qualifier(text);
  if (q < 0) {
    free(text);
    return q;
  }
  c.kind = kind;
  c.source = source;
  c.text = text;
  free(text);
  c.qualifier = q;
  // Compiled from the entry's own copy, as the malloc'ed text is already freed.
  dtq_compile(&c.quick, loc, c.text.c_str());
  c.compiled_for = loc;
  c.valid = true;
  *out = &c;
  return 0;
}

}  // namespace

extern "C" {

// The result is built in a string and copied at the end, so an error leaves *out untouched.
int32_t dt_pattern_translate(const char *pattern, char **out) {
  if (pattern == nullptr || out == nullptr) return DTT_ERR_ARG;
  size_t n = strlen(pattern);
  const int32_t suffix = suffix_of(pattern, n);
  // The suffix is dropped by shortening n, not by ending the string there. The loop must therefore
  // test against n: "%y/%m/%dJ2" is read up to 8 of its 10 characters.
  if (suffix != 0) n -= 2;
  std::string r;
  r.reserve(n + 16);
  for (size_t i = 0; i < n;) {
    const char c = pattern[i++];
    if (c != '%') {
      r += c;
      continue;
    }
    std::string head = "%";
    if (i < n && pattern[i] == '-') head += pattern[i++];
    const size_t w0 = i;
    while (i < n && is_digit(pattern[i])) ++i;
    const bool has_width = i > w0;
    head.append(pattern + w0, i - w0);
    bool has_prec = false;
    if (i < n && pattern[i] == '.') {
      const size_t p0 = i++;
      while (i < n && is_digit(pattern[i])) ++i;
      has_prec = true;
      head.append(pattern + p0, i - p0);
    }
    if (i >= n) return DTT_ERR_PATTERN;
    const char conv = pattern[i++];
    // This rejects "%5.1%", whose conversion is '%', while a bare "%%" passes through.
    if ((has_width || has_prec) && !is_letter(conv)) return DTT_ERR_WIDTH;
    // With a calendar suffix the era forms bring their own widths, so any flag, width or precision
    // collected in head is discarded.
    if ((conv == 'Y' || conv == 'y') && suffix != 0) {
      const char *era = suffix == 2 ? "%EC" : "%Eg";
      r += era;
      r += conv == 'Y' ? "%04.4Ey" : "%02.2Ey";
      continue;
    }
    // conv cannot be the terminator here, since i was below n; strchr would otherwise match the
    // end of its list. Examples: "%-H" becomes "%-02H" and "%.3d" becomes "%02.3d".
    if (!has_width && suffix == 0) {
      if (strchr("HIMRSTdmy", conv) != nullptr) {
        // The width goes after the '-' flag and before any precision.
        const size_t at = head.size() > 1 && head[1] == '-' ? 2 : 1;
        head.insert(at, "02");
      } else if (conv == 'Y') {
        const size_t at = head.size() > 1 && head[1] == '-' ? 2 : 1;
        head.insert(at, "04");
      }
    }
    r += head;
    // A digit right after F is taken as the digit count, not as text. Its range is not checked
    // here; dt_pattern_qualifier rejects anything outside 1 to 5.
    if (conv == 'F') {
      r += "iF";
      if (i < n && is_digit(pattern[i]))
        r += pattern[i++];
      else
        r += '2';
      continue;
    }
    r += conv;
  }
  return copy_string(r.c_str(), out);
}

// Looks through the same sources in the same order as choose_format but without the cache, so a
// change to the order belongs in both. *out is cleared first, which lets the caller free it after
// an error too.
int32_t dt_pattern_select(const char *pattern, char **out) {
  if (out == nullptr) return DTT_ERR_ARG;
  *out = nullptr;
  if (pattern != nullptr) return dt_pattern_translate(pattern, out);
  static thread_local int32_t dbtime_slot = -1, qz_datetime_slot = -1;
  if (const char *t = env_get_hinted("DBTIME", &dbtime_slot)) return dt_pattern_translate(t, out);
  if (const char *t = env_get_hinted("QZ_DATETIME", &qz_datetime_slot)) return copy_string(t, out);
  if (loc_state.client_locale != nullptr) {
    const char *t = qz_nl_langinfo(loc_state.client_locale, QZ_D_T_FMT);
    if (t != nullptr && *t != '\0') return copy_string(t, out);
  }
  return copy_string(k_default_format, out);
}

int32_t dt_pattern_qualifier(const char *format) {
  // The range starts out empty, first at its highest and last at 0, and each conversion widens it.
  // Fields in between are included: "%Y %H" gives year to hour.
  int32_t f = DT_FRACTION, l = 0;
  auto show = [&](int32_t first, int32_t last) {
    if (first < f) f = first;
    if (last > l) l = last;
  };
  for (const char *p = format; *p != '\0';) {
    if (*p++ != '%') continue;
    if (*p == '-') ++p;
    int32_t width = -1, prec = -1;
    if (is_digit(*p)) {
      width = 0;
      int32_t nd = 0;
      // Only a single digit counts; longer runs are stepped over unread.
      for (; is_digit(*p); ++p, ++nd)
        if (nd == 0) width = *p - '0';
      if (nd != 1) width = -1;
    }
    if (*p == '.') {
      ++p;
      prec = 0;
      int32_t nd = 0;
      for (; is_digit(*p); ++p, ++nd)
        if (nd == 0) prec = *p - '0';
      if (nd != 1) prec = -1;
    }
    if (*p == '\0') break;
    char c = *p++;
    // E and O step on to the letter they modify, so "%EC" is handled as C. An i counts only before
    // y, Y or F; before another letter it shows no field.
    if ((c == 'E' || c == 'i' || c == 'O') && *p != '\0') {
      if (c != 'O' && (*p == 'y' || *p == 'Y')) {
        ++p;
        show(DT_YEAR, DT_YEAR);
        continue;
      }
      if (c == 'i' && *p == 'F') {
        c = *p++;
      } else if (c == 'E' || c == 'O') {
        c = *p++;
      }
    }
    switch (c) {
      case 'C': case 'Y': case 'y': show(DT_YEAR, DT_YEAR); break;
      case 'B': case 'b': case 'h': case 'm': show(DT_MONTH, DT_MONTH); break;
      case 'd': case 'e': case 'u': show(DT_DAY, DT_DAY); break;
      case 'H': case 'I': case 'p': show(DT_HOUR, DT_HOUR); break;
      case 'M': show(DT_MINUTE, DT_MINUTE); break;
      case 'S': show(DT_SECOND, DT_SECOND); break;
      case 'F':
        // A digit after F wins over precision and width, and one outside 1 to 5 is an error.
        // Without it an unusable precision or width is passed over, so "%.9F" shows two digits.
        if (is_digit(*p)) {
          const int32_t n = *p++ - '0';
          if (n < 1 || n > 5) return DTT_ERR_WIDTH;
          show(DT_FRACTION, 10 + n);
        } else {
          const int32_t pr = prec >= 1 && prec <= 5 ? prec : (width >= 1 && width <= 5 ? width : 2);
          show(DT_FRACTION, 10 + pr);
        }
        break;
      case 'A': case 'a': case 'D': show(DT_YEAR, DT_DAY); break;
      case 'R': show(DT_HOUR, DT_MINUTE); break;
      case 'T': show(DT_HOUR, DT_SECOND); break;
      case 'X': case 'c': case 'j': case 'r': case 'w': case 'x': show(DT_YEAR, 12); break;
      default: break;
    }
  }
  if (f == DT_FRACTION && l == 0) return 0;
  // Each field adds two digits and the year two more: hour to minute is 8 - 6 + 2 = 4, and year to
  // hour is 6 - 0 + 2 + 2 = 10. Fraction alone works too, as "%F3" gives 13 - 12 + 2 = 3.
  return dt_qual(l - f + 2 + (f == DT_YEAR ? 2 : 0), f, l);
}

void dt_to_tm(qz_tm *out, const dec_value *value, dt_qualifier q) {
  *out = qz_tm{};
  out->tm_mday = 1;
  dt_fields f;
  if (dtf_unpack(value, q, &f) != 0) return;
  const int32_t fi = dtf_index(dt_qual_first(q)), li = dtf_index(dt_qual_last(q));
  for (int32_t i = fi; i <= li; ++i) {
    const int32_t v = static_cast<int32_t>(f.f[i]);
    switch (i) {
      case DTF_YEAR: out->tm_year = v - 1900; break;
      case DTF_MONTH: out->tm_mon = v - 1; break;
      case DTF_DAY: out->tm_mday = v; break;
      case DTF_HOUR: out->tm_hour = v; break;
      case DTF_MINUTE: out->tm_min = v; break;
      case DTF_SECOND: out->tm_sec = v; break;
      // The unpacked fraction has five digits, so 12345 becomes 123450 microseconds.
      default: out->tm_frac = v * 10; break;
    }
  }
}

int32_t dt_format_by_pattern(const datetime_value *value, char *out, size_t size,
                             const char *pattern) {
  if (loc_ensure_init() < 0 || loc_state.client_locale == nullptr) return init_error();
  if (out == nullptr || size == 0) return DTT_ERR_FIT;
  out[0] = '\0';
  qz_locale *loc = loc_state.client_locale;
  const chosen_format *format = nullptr;
  // The pattern is resolved before the NULL test, so a bad pattern is reported even for a NULL
  // value.
  int32_t rc = choose_format(pattern, loc, &format);
  if (rc != 0) return rc;
  const int32_t q = format->qualifier;
  if (dec_is_null(&value->dec)) return 0;
  qz_tm tm{};
  tm.tm_mday = 1;
  if (q != 0) {
    // The shortcut is taken only when the quick form belongs to this locale and the value already
    // has the wanted qualifier. A format that shows no field skips this block and leaves the value
    // unread.
    if (dtq_is_on() && format->quick.loc == loc && same_qualifier_record(value, q, &tm)) {
      val_set_error(0);  // what the extension leaves
    } else {
      datetime_value ext;
      ext.qual = static_cast<int16_t>(q);
      rc = dt_extend_value(value, &ext);
      if (rc != 0) return rc;
      dt_to_tm(&tm, &ext.dec, q);
    }
  }
  // Cleared because the word is read after qz_mbsftime to tell an empty result from a failure; an
  // older error would turn empty text into an error.
  loc->error = 0;
  if (dtq_write(&format->quick, loc, &tm, out, size) >= 0) return 0;
  // The weekday is worked out only once the quick way has declined. If the fields form no valid
  // date, tm_wday stays 0.
  if (q != 0) {
    const date_mdy mdy{static_cast<int16_t>(tm.tm_mon + 1), static_cast<int16_t>(tm.tm_mday),
                       static_cast<int16_t>(tm.tm_year + 1900)};
    date_value day;
    if (date_from_mdy(&mdy, &day) == 0) tm.tm_wday = date_weekday(day);
  }
  const int32_t size32 = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(size);
  const int32_t n = qz_mbsftime(loc, out, size32, format->text.c_str(), &tm);
  // A result of 0 with no error is a valid empty text, as an empty format would give.
  if (n > 0 || loc->error == 0) {
    if (n <= 0) out[0] = '\0';
    return 0;
  }
  out[0] = '\0';
  return ftime_error(loc->error);
}

}  // extern "C"
