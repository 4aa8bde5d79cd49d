// Case conversion in the client locale: single-byte locales map byte by byte
// through the locale's case maps, multibyte locales character by character.
#include "runtime/text_case.h"

#include <stdlib.h>
#include <string.h>

#include "runtime/loc_init.h"
#include "runtime/rt_cloc.h"

extern "C" int32_t text_case_map(int32_t direction, const char *src, char *dst, int32_t n) {
  const bool lower = direction == TEXT_CASE_LOWER;
  const unsigned char *map = lower ? rt_cloc_lower_map() : rt_cloc_upper_map();
  const auto *in = reinterpret_cast<const unsigned char *>(src);
  auto *out = reinterpret_cast<unsigned char *>(dst);
  int32_t *cell = rt_cloc_error_cell();
  int32_t i = 0, o = 0;
  while (i < n && o < n) {
    *cell = 0;
    if (map != nullptr) {
      out[o++] = map[in[i++]];
      continue;
    }
    // One character into a scratch buffer first: its case partner may be
    // longer than the room left in the target.
    unsigned char one[16];
    int32_t r = lower ? rt_cloc_tomlower(one, in + i) : rt_cloc_tomupper(one, in + i);
    int32_t written = r & 0xFF, consumed = (r >> 8) & 0xFF;
    if (*cell == 1) {
      int32_t k = written < n - o ? written : n - o;
      memmove(out + o, one, static_cast<size_t>(k));
      return -941;
    }
    if (r <= 0 || consumed == 0 || o + written > n) break;
    memcpy(out + o, one, static_cast<size_t>(written));
    o += written;
    i += consumed;
  }
  if (o < n) memset(out + o, 0, static_cast<size_t>(n - o));
  return 0;
}

extern "C" void text_case_convert(int32_t direction, char *s) {
  if (s == nullptr || loc_ensure_init() != 0) return;
  int32_t n = static_cast<int32_t>(strlen(s));
  if (rt_cloc_case_outbuflen(1) == 1) {
    text_case_map(direction, s, s, n);
    return;
  }
  int32_t room = rt_cloc_case_outbuflen(n);
  if (room < n) return;
  char *tmp = static_cast<char *>(malloc(static_cast<size_t>(room) + 1));
  if (tmp == nullptr) return;
  // The buffer starts as the text itself: a mapping stopped by an invalid
  // character then leaves the rest of the text as it was, never stale heap
  // bytes.
  memcpy(tmp, s, static_cast<size_t>(n));
  text_case_map(direction, s, tmp, n);
  memcpy(s, tmp, static_cast<size_t>(n));
  s[n] = '\0';
  free(tmp);
}

extern "C" void text_downshift(char *s) {
  if (s == nullptr) return;
  text_case_convert(TEXT_CASE_LOWER, s);
}
