// Fixed-length text helpers: trailing-blank trimming, blank-ended name
// comparison, bounded length, uniform byte runs.
#include "runtime/text_fixed.h"

#include <string.h>

#include "runtime/rt_tls.h"
#include "runtime/text_case.h"

extern "C" {

int32_t text_trim_len(const char *text, int32_t len) {
  while (len > 0 && text[len - 1] == ' ') --len;
  return len < 0 ? 0 : len;
}

void text_copy_trimmed(const char *src, int32_t len, char *dst) {
  int32_t n = text_trim_len(src, len);
  memcpy(dst, src, static_cast<size_t>(n));
  dst[n] = '\0';
}

int32_t text_blank_compare(const char *a, const char *b, int32_t len) {
  if (a == nullptr && b == nullptr) return 0;
  if (a == nullptr || b == nullptr) return -1;
  auto ends = [](char c) { return c == '\0' || c == ' '; };
  int32_t i = 0;
  for (; i < len && !ends(a[i]) && !ends(b[i]); ++i) {
    if (a[i] != b[i]) return -1;
  }
  if (i >= len) return 0;
  return ends(a[i]) && ends(b[i]) ? 0 : -1;
}

int32_t text_strnlen(const char *text, int32_t max) {
  int32_t n = 0;
  while (n < max && text[n] != '\0') ++n;
  return n;
}

int32_t text_is_all(const void *bytes, int32_t len, int32_t value) {
  const auto *p = static_cast<const unsigned char *>(bytes);
  for (int32_t i = 0; i < len; ++i) {
    if (p[i] != static_cast<unsigned char>(value)) return 0;
  }
  return 1;
}

int32_t text_downshift_checked(char *text) {
  if (text == nullptr) {
    rt_tls()->env_status = -7;
    return -1;
  }
  text_downshift(text);
  rt_tls()->env_status = 0;
  return 0;
}

}  // extern "C"
