// Interim bodies of the calls declared in rt_seams.h, for a single-byte
// client locale with ASCII classes and case. Each is replaced by the real
// service when it is built.
#include "runtime/rt_seams.h"

#include <stdlib.h>
#include <string.h>

namespace {

int32_t g_loc_init_result = 0;
int32_t g_error_cell = 0;
int32_t g_mb_case_factor = 0;

struct sb_tables {
  unsigned char lower[256];
  unsigned char upper[256];
  uint16_t cls[256];
};

// ASCII classes and case computed from the byte values alone, so that no
// later setlocale of the C runtime changes them.
constexpr sb_tables make_sb() {
  sb_tables t{};
  for (int c = 0; c < 256; ++c) {
    t.lower[c] = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : static_cast<unsigned char>(c);
    t.upper[c] = (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : static_cast<unsigned char>(c);
    uint16_t w = 0;
    bool up = c >= 'A' && c <= 'Z', lo = c >= 'a' && c <= 'z', dig = c >= '0' && c <= '9';
    bool spc = c == ' ' || (c >= 0x09 && c <= 0x0D);
    bool cntrl = c < 0x20 || c == 0x7F;
    bool graph = c > 0x20 && c < 0x7F;
    if (up) w |= QZ_CLS_UPPER | QZ_CLS_ALPHA;
    if (lo) w |= QZ_CLS_LOWER | QZ_CLS_ALPHA;
    if (dig) w |= QZ_CLS_DIGIT;
    if (spc) w |= QZ_CLS_SPACE;
    if (cntrl) w |= QZ_CLS_CNTRL;
    if (graph) w |= QZ_CLS_GRAPH | QZ_CLS_PRINT;
    if (c == ' ') w |= QZ_CLS_PRINT;
    if (graph && !up && !lo && !dig) w |= QZ_CLS_PUNCT;
    if (dig || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) w |= QZ_CLS_XDIGIT;
    if (c == ' ' || c == '\t') w |= QZ_CLS_BLANK;
    t.cls[c] = w;
  }
  return t;
}

constexpr sb_tables k_sb = make_sb();

int32_t tom(const unsigned char *map, unsigned char *dst, const unsigned char *src) {
  if (dst == nullptr || src == nullptr) {
    g_error_cell = 2;
    return 0;
  }
  if (g_mb_case_factor > 0 && src[0] >= 0x80) {
    g_error_cell = 1;
    dst[0] = src[0];
    return 0x101;
  }
  dst[0] = map[src[0]];
  return 0x101;
}

}  // namespace

extern "C" int32_t loc_ensure_init(void) { return g_loc_init_result; }
extern "C" void sqli_trace_init(void) {}

void rt_seam_loc_init_result(int32_t code) { g_loc_init_result = code; }
void rt_seam_multibyte_case(int32_t factor) { g_mb_case_factor = factor; }

int32_t *rt_cloc_error_cell(void) { return &g_error_cell; }
int32_t rt_cloc_case_outbuflen(int32_t n) { return g_mb_case_factor > 0 ? n * g_mb_case_factor : n; }
const unsigned char *rt_cloc_lower_map(void) { return g_mb_case_factor > 0 ? nullptr : k_sb.lower; }
const unsigned char *rt_cloc_upper_map(void) { return g_mb_case_factor > 0 ? nullptr : k_sb.upper; }
int32_t rt_cloc_tomlower(unsigned char *dst, const unsigned char *src) { return tom(k_sb.lower, dst, src); }
int32_t rt_cloc_tomupper(unsigned char *dst, const unsigned char *src) { return tom(k_sb.upper, dst, src); }
const uint16_t *rt_cloc_class_table(void) { return k_sb.cls; }

int32_t rt_cloc_ismctype(const char *s, int32_t mask) {
  if (s == nullptr) {
    g_error_cell = 2;
    return 0;
  }
  return k_sb.cls[static_cast<unsigned char>(*s)] & mask;
}

int32_t rt_cloc_iswctype(uint32_t w, int32_t mask) {
  if (w > 0xFF) {
    g_error_cell = 1;
    return 0;
  }
  return k_sb.cls[w] & mask;
}

int32_t rt_cloc_mbstowcs(uint32_t *dst, const char *src, int32_t max) {
  int32_t n = 0;
  while (n < max && src[n] != '\0') {
    dst[n] = static_cast<unsigned char>(src[n]);
    ++n;
  }
  if (n < max) dst[n] = 0;
  return n;
}

char *rt_os_text_to_client(const char *) { return nullptr; }
