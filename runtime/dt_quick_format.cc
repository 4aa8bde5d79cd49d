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

uint8_t plain_field(char c) {
  switch (c) {
    case 'd': return DTQ_DAY;
    case 'm': return DTQ_MONTH;
    case 'H': return DTQ_HOUR;
    case 'M': return DTQ_MINUTE;
    case 'S': return DTQ_SECOND;
    case 'y': return DTQ_YEAR2;
    case 'Y': return DTQ_YEAR4;
    default: return DTQ_CHAR;
  }
}

// Reads the format into f's steps: false when some part is not taken.
bool parse(dtq_format *f, const char *format) {
  f->count = 0;
  f->length = 0;
  for (const char *p = format; *p != '\0';) {
    if (f->count == DTQ_MAX_OPS) return false;
    dtq_op &op = f->ops[f->count++];
    const unsigned char c = static_cast<unsigned char>(*p++);
    if (c != '%') {
      if (c < 0x20 || c > 0x7E) return false;
      op = dtq_op{DTQ_CHAR, static_cast<char>(c)};
      ++f->length;
      continue;
    }
    int32_t width = 0;
    const bool zero = *p == '0';
    if (zero) {
      ++p;
      if (*p >= '1' && *p <= '9') width = *p++ - '0';
    }
    if (*p == 'i') {
      ++p;
      if (*p == 'Y' || *p == 'y') {
        op.kind = *p++ == 'Y' ? DTQ_YEAR4 : DTQ_YEAR2;
      } else if (*p == 'F' && !zero) {
        ++p;
        int32_t n = 2;
        if (*p >= '0' && *p <= '9') {
          n = *p++ - '0';
          if (n < 1 || n > 5) return false;
        }
        op = dtq_op{DTQ_FRAC, static_cast<char>(n)};
        f->length += 1 + n;
        continue;
      } else {
        return false;
      }
    } else {
      op.kind = plain_field(*p);
      if (op.kind == DTQ_CHAR) return false;
      ++p;
    }
    if (width > field_digits(op.kind)) return false;
    op.arg = 0;
    f->length += field_digits(op.kind);
  }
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
  bool ok = loc->mbstowcs(loc, wide, format, static_cast<int32_t>(n + 1)) == static_cast<int32_t>(n);
  for (size_t i = 0; ok && i < n; ++i) ok = wide[i] == static_cast<unsigned char>(format[i]);
  if (ok) {
    // The characters the text can hold: digits, the point, the plain bytes.
    qz_wchar set[DTQ_MAX_OPS + 12];
    int32_t k = 0;
    for (char d = '0'; d <= '9'; ++d) set[k++] = static_cast<unsigned char>(d);
    set[k++] = '.';
    for (int32_t i = 0; i < f->count; ++i)
      if (f->ops[i].kind == DTQ_CHAR) set[k++] = static_cast<unsigned char>(f->ops[i].arg);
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
  out->count = 0;
  out->length = 0;
  if (loc == nullptr || format == nullptr || !locale_taken(loc)) return;
  // An empty format is left to qz_mbsftime, which writes nothing for it.
  if (*format == '\0' || !parse(out, format) || !plain_bytes_are_themselves(loc, out, format)) {
    out->count = 0;
    out->length = 0;
    return;
  }
  out->loc = loc;
}

int32_t dtq_write(const dtq_format *f, const qz_locale *loc, const qz_tm *tm, char *out,
                  size_t size) {
  if (f->loc == nullptr || f->loc != loc || !locale_taken(loc)) return -1;
  if (g_off.load(std::memory_order_relaxed)) return -1;
  if (out == nullptr || static_cast<size_t>(f->length) + 1 > size) return -1;
  const int32_t year = tm->tm_year + 1900;
  // Each field the format shows must be one the general formatter writes in
  // its plain digits.
  for (int32_t i = 0; i < f->count; ++i) {
    bool ok = true;
    switch (f->ops[i].kind) {
      case DTQ_CHAR: break;
      case DTQ_DAY: ok = tm->tm_mday >= 1 && tm->tm_mday <= 31; break;
      case DTQ_MONTH: ok = tm->tm_mon >= 0 && tm->tm_mon <= 11; break;
      case DTQ_HOUR: ok = tm->tm_hour >= 0 && tm->tm_hour <= 23; break;
      case DTQ_MINUTE: ok = tm->tm_min >= 0 && tm->tm_min <= 59; break;
      case DTQ_SECOND: ok = tm->tm_sec >= 0 && tm->tm_sec <= 61; break;
      case DTQ_FRAC: ok = tm->tm_frac >= 0 && tm->tm_frac <= 999999; break;
      default: ok = tm->tm_year >= -1900 && tm->tm_year <= 8099; break;
    }
    if (!ok) return -1;
  }
  char *o = out;
  for (int32_t i = 0; i < f->count; ++i) {
    const dtq_op &op = f->ops[i];
    switch (op.kind) {
      case DTQ_CHAR: *o++ = op.arg; break;
      case DTQ_DAY: put2(o, tm->tm_mday), o += 2; break;
      case DTQ_MONTH: put2(o, tm->tm_mon + 1), o += 2; break;
      case DTQ_HOUR: put2(o, tm->tm_hour), o += 2; break;
      case DTQ_MINUTE: put2(o, tm->tm_min), o += 2; break;
      case DTQ_SECOND: put2(o, tm->tm_sec), o += 2; break;
      case DTQ_YEAR2: put2(o, year % 100), o += 2; break;
      case DTQ_YEAR4:
        put2(o, year / 100);
        put2(o + 2, year % 100);
        o += 4;
        break;
      default: {
        *o++ = '.';
        char six[6];
        for (int32_t k = 5, x = tm->tm_frac; k >= 0; --k, x /= 10)
          six[k] = static_cast<char>('0' + x % 10);
        memcpy(o, six, static_cast<size_t>(op.arg));
        o += op.arg;
        break;
      }
    }
  }
  *o = '\0';
  return static_cast<int32_t>(o - out);
}

void dtq_set_off(int32_t off) { g_off.store(off != 0, std::memory_order_relaxed); }
