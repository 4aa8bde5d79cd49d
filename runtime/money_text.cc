// MONEY text: decorating, stripping and the decimal point of number text.
#include "runtime/money_text.h"

#include <string.h>

#include "locale/qz_mbchar.h"
#include "runtime/loc_init.h"
#include "runtime/num_conventions.h"
#include "runtime/rt_ctype.h"

namespace {

// Bytes of the character at s within left bytes (at least 1).
int32_t char_len(const char *s, int32_t left) {
  qz_locale *loc = loc_state.client_locale;
  if (left <= 1 || loc == nullptr || loc->single_byte) return 1;
  // At most four bytes are offered for one character. A result below 1 counts as one byte, so the
  // loops that add this length always move forward.
  const int32_t n = qz_full_mblen(loc, s, left < 4 ? left : 4);
  return n >= 1 ? n : 1;
}

// An empty symbol never matches. Without that test an empty thousands separator would match
// everywhere in money_strip, advance by 0 and loop for ever.
bool starts_with(const char *p, int32_t left, const numfmt_char &c) {
  return c.len > 0 && c.len <= left && memcmp(p, c.text, static_cast<size_t>(c.len)) == 0;
}

// Appends n bytes when they fit before the terminator's place.
struct out_text {
  // After one put fails, ok stays false and later puts do nothing, so callers can append freely
  // and take the result from finish.
  char *out;
  int32_t size;
  int32_t k = 0;
  bool ok = true;
  void put(const char *s, int32_t n) {
    if (!ok) return;
    // The sum is 64-bit so that it cannot overflow, and the 1 keeps room for the NUL: with size 9,
    // eight bytes fit and nine do not.
    if (n < 0 || static_cast<int64_t>(k) + n + 1 > size) {
      ok = false;
      return;
    }
    memcpy(out + k, s, static_cast<size_t>(n));
    k += n;
  }
  int32_t finish() {
    if (ok) {
      out[k] = 0;
      return 0;
    }
    // Drops the partial text, since a cut-off amount would read as a different number.
    if (size > 0) out[0] = 0;
    return MONEY_ERR_NO_ROOM;
  }
};

}  // namespace

extern "C" {

int32_t money_decorate(const char *text, char *out, int32_t out_size) {
  const numfmt_conventions *c = numfmt_get();
  out_text o{out, out_size};
  o.put(c->front_symbol, static_cast<int32_t>(strlen(c->front_symbol)));
  const int32_t len = static_cast<int32_t>(strlen(text));
  // Steps by whole characters, so a later byte of a multibyte character is never taken for the
  // decimal point.
  for (int32_t i = 0; i < len && o.ok;) {
    if (starts_with(text + i, len - i, c->decimal_point)) {
      o.put(c->mon_decimal_point.text, c->mon_decimal_point.len);
      i += c->decimal_point.len;
      continue;
    }
    const int32_t n = char_len(text + i, len - i);
    o.put(text + i, n);
    i += n;
  }
  o.put(c->back_symbol, static_cast<int32_t>(strlen(c->back_symbol)));
  return o.finish();
}

int32_t money_strip(const char *text, int32_t n, char *out, int32_t out_size) {
  const numfmt_conventions *c = numfmt_get();
  // Tests the bound before reading, so text without a NUL is read only up to n bytes.
  int32_t len = 0;
  while (len < n && text[len] != 0) ++len;
  int32_t i = 0;
  while (i < len && rt_ctype_is_space(static_cast<unsigned char>(text[i]))) ++i;
  // Stops at the first difference without going back: with the symbol "EUR", "EU7.5" loses "EU"
  // and the number starts at 7.
  for (const char *f = c->front_symbol; *f != 0 && i < len && text[i] == *f; ++f) ++i;
  const char stop = c->back_symbol[0];
  out_text o{out, out_size};
  while (i < len && o.ok && (stop == 0 || text[i] != stop)) {
    // The point is tested before the separator, so it wins if both are the same text. With ',' as
    // point and '.' as separator, "1.234,5" loses only the '.'.
    if (starts_with(text + i, len - i, c->mon_decimal_point)) {
      o.put(c->decimal_point.text, c->decimal_point.len);
      i += c->mon_decimal_point.len;
    } else if (starts_with(text + i, len - i, c->mon_thousands_sep)) {
      i += c->mon_thousands_sep.len;
    } else {
      const int32_t k = char_len(text + i, len - i);
      o.put(text + i, k);
      i += k;
    }
  }
  return o.finish();
}

int32_t money_front_len(void) { return static_cast<int32_t>(strlen(numfmt_get()->front_symbol)); }

int32_t money_back_len(void) { return static_cast<int32_t>(strlen(numfmt_get()->back_symbol)); }

void text_point_localize(char *field, int32_t length) {
  const numfmt_char &dp = numfmt_get()->decimal_point;
  if (length <= 0 || dp.len <= 0 || (dp.len == 1 && dp.text[0] == '.')) return;
  if (dp.len == 1) {
    char *dot = static_cast<char *>(memchr(field, '.', static_cast<size_t>(length)));
    if (dot != nullptr) *dot = dp.text[0];
    return;
  }
  int32_t at = 0;
  while (at < length && field[at] != 0 && field[at] != '.') ++at;
  if (at >= length || field[at] != '.') return;
  if (at + dp.len > length) {
    memset(field + at, 0, static_cast<size_t>(length - at));
    return;
  }
  const int32_t tail = length - at - dp.len;  // bytes after the point that stay
  // The tail must move before the point is written, or the point would overwrite the first digit
  // after it. For "12.50" in 5 bytes with a two-byte point, at is 2 and tail is 1: the 5 moves to
  // index 4 and the 0 falls off.
  memmove(field + at + dp.len, field + at + 1, static_cast<size_t>(tail));
  memcpy(field + at, dp.text, static_cast<size_t>(dp.len));
}

}  // extern "C"
