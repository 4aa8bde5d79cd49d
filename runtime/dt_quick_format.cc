// Quick writing of numeric date and time formats.
#include "runtime/dt_quick_format.h"

#include <string.h>

#include <atomic>

#include "locale/qz_lcnumeric.h"
#include "locale/qz_mbchar.h"

namespace {

std::atomic<bool> g_off{false};

// Digits each field writes by default: a width digit up to this pads
// nothing.
int32_t field_digits(uint8_t kind) { return kind == DTQ_YEAR4 ? 4 : 2; }

// Field kind of a plain conversion letter; -1 for any other letter.
int32_t plain_field(char c) {
  switch (c) {
    case 'd': return DTQ_DAY;
    case 'm': return DTQ_MONTH;
    case 'H': return DTQ_HOUR;
    case 'M': return DTQ_MINUTE;
    case 'S': return DTQ_SECOND;
    case 'y': return DTQ_YEAR2;
    case 'Y': return DTQ_YEAR4;
    default: return -1;
  }
}

// Reads the format into f's text and fields: false when some part is not
// taken.
bool parse(dtq_format *f, const char *format) {
  int32_t steps = 0, n = 0;
  auto add_field = [&](int32_t kind, int32_t digits) {
    f->fields[f->field_count++] = dtq_field{
        static_cast<uint8_t>(kind), static_cast<uint8_t>(digits), static_cast<uint16_t>(n)};
    f->kinds |= 1u << kind;
    // Filled per record; '0's keep the template printable.
    memset(f->text + n, '0', static_cast<size_t>(digits));
    n += digits;
  };
  for (const char *p = format; *p != '\0'; ++steps) {
    if (steps == DTQ_MAX_OPS) return false;
    const unsigned char c = static_cast<unsigned char>(*p++);
    if (c != '%') {
      if (c < 0x20 || c > 0x7E) return false;
      f->text[n++] = static_cast<char>(c);
      continue;
    }
    int32_t width = 0;
    const bool zero = *p == '0';
    if (zero) {
      ++p;
      if (*p >= '1' && *p <= '9') width = *p++ - '0';
    }
    int32_t kind;
    if (*p == 'i') {
      ++p;
      if (*p == 'Y' || *p == 'y') {
        kind = *p++ == 'Y' ? DTQ_YEAR4 : DTQ_YEAR2;
      } else if (*p == 'F' && !zero) {
        ++p;
        int32_t digits = 2;
        if (*p >= '0' && *p <= '9') {
          digits = *p++ - '0';
          if (digits < 1 || digits > 5) return false;
        }
        f->text[n++] = '.';
        add_field(DTQ_FRAC, digits);
        continue;
      } else {
        return false;
      }
    } else {
      kind = plain_field(*p);
      if (kind < 0) return false;
      ++p;
    }
    if (width > field_digits(static_cast<uint8_t>(kind))) return false;
    add_field(kind, field_digits(static_cast<uint8_t>(kind)));
  }
  f->text[n] = '\0';
  f->length = n;
  return true;
}

// The locale reads each plain byte of the format, and writes each digit and
// each of those bytes, as the byte itself; it keeps its error cell.
bool plain_bytes_are_themselves(qz_locale *loc, const dtq_format *f, const char *format) {
  if (loc->mbstowcs == nullptr || qz_mb_loc_min(loc) != 1) return false;
  const size_t n = strlen(format);
  qz_wchar wide[DTQ_MAX_OPS * 6 + 1];
  if (n + 1 > sizeof wide / sizeof wide[0]) return false;
  const int32_t saved = loc->error;
  const int32_t got = loc->mbstowcs(loc, wide, format, static_cast<int32_t>(n + 1));
  bool ok = got == static_cast<int32_t>(n);
  for (size_t i = 0; ok && i < n; ++i) ok = wide[i] == static_cast<unsigned char>(format[i]);
  if (ok) {
    // The characters the text can hold: digits, the point, the plain bytes.
    qz_wchar set[DTQ_MAX_TEXT + 12];
    int32_t k = 0;
    for (char d = '0'; d <= '9'; ++d) set[k++] = static_cast<unsigned char>(d);
    set[k++] = '.';
    for (int32_t i = 0; i < f->length; ++i) set[k++] = static_cast<unsigned char>(f->text[i]);
    set[k] = 0;
    char bytes[sizeof set / sizeof set[0] + 4];
    if (loc->single_byte) {
      // One byte a character, the value itself.
    } else {
      const int32_t w = qz_full_wcstombs(loc, bytes, set, static_cast<int32_t>(sizeof bytes));
      ok = w == k;
      for (int32_t i = 0; ok && i < k; ++i) ok = static_cast<unsigned char>(bytes[i]) == set[i];
    }
  }
  loc->error = saved;
  return ok;
}

bool locale_taken(const qz_locale *loc) {
  const int32_t cal = loc->time.calendar;
  return (cal == QZ_CAL_GREGORIAN || cal == QZ_CAL_NONE) && loc->time.mon_count >= 12;
}

inline void put2(char *o, int32_t v) {
  o[0] = static_cast<char>('0' + v / 10);
  o[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

void dtq_compile(dtq_format *out, qz_locale *loc, const char *format) {
  out->loc = nullptr;
  out->length = 0;
  out->field_count = 0;
  out->kinds = 0;
  out->text[0] = '\0';
  if (loc == nullptr || format == nullptr || !locale_taken(loc)) return;
  // An empty format is left to qz_mbsftime, which writes nothing for it.
  if (*format == '\0' || !parse(out, format) || !plain_bytes_are_themselves(loc, out, format)) {
    out->length = 0;
    out->field_count = 0;
    out->kinds = 0;
    out->text[0] = '\0';
    return;
  }
  out->loc = loc;
}

int32_t dtq_write(const dtq_format *f, const qz_locale *loc, const qz_tm *tm, char *out,
                  size_t size) {
  if (f->loc == nullptr || f->loc != loc || !locale_taken(loc)) return -1;
  if (g_off.load(std::memory_order_relaxed)) return -1;
  if (out == nullptr || static_cast<size_t>(f->length) + 1 > size) return -1;
  // Each field the format shows must be one the general formatter writes in
  // its plain digits.
  const uint32_t k = f->kinds;
  auto shows = [k](int32_t kind) { return (k & (1u << kind)) != 0; };
  auto inside = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
  if ((shows(DTQ_DAY) && !inside(tm->tm_mday, 1, 31)) ||
      (shows(DTQ_MONTH) && !inside(tm->tm_mon, 0, 11)) ||
      (shows(DTQ_HOUR) && !inside(tm->tm_hour, 0, 23)) ||
      (shows(DTQ_MINUTE) && !inside(tm->tm_min, 0, 59)) ||
      (shows(DTQ_SECOND) && !inside(tm->tm_sec, 0, 61)) ||
      (shows(DTQ_FRAC) && !inside(tm->tm_frac, 0, 999999)) ||
      ((shows(DTQ_YEAR2) || shows(DTQ_YEAR4)) && !inside(tm->tm_year, -1900, 8099)))
    return -1;
  memcpy(out, f->text, static_cast<size_t>(f->length) + 1);
  const int32_t year = tm->tm_year + 1900;
  for (int32_t i = 0; i < f->field_count; ++i) {
    const dtq_field &fl = f->fields[i];
    char *o = out + fl.offset;
    switch (fl.kind) {
      case DTQ_DAY: put2(o, tm->tm_mday); break;
      case DTQ_MONTH: put2(o, tm->tm_mon + 1); break;
      case DTQ_HOUR: put2(o, tm->tm_hour); break;
      case DTQ_MINUTE: put2(o, tm->tm_min); break;
      case DTQ_SECOND: put2(o, tm->tm_sec); break;
      case DTQ_YEAR2: put2(o, year % 100); break;
      case DTQ_YEAR4:
        put2(o, year / 100);
        put2(o + 2, year % 100);
        break;
      default: {
        // The first digits of the six-digit microseconds, cut.
        int32_t x = tm->tm_frac;
        for (int32_t d = 5; d >= 0; --d, x /= 10)
          if (d < fl.digits) o[d] = static_cast<char>('0' + x % 10);
        break;
      }
    }
  }
  return f->length;
}

void dtq_set_off(int32_t off) { g_off.store(off != 0, std::memory_order_relaxed); }
int32_t dtq_is_on(void) { return g_off.load(std::memory_order_relaxed) ? 0 : 1; }
