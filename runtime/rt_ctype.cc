// The shared character class table and case maps. Built in for ASCII with a
// fixed upper half (0x80-0xAD lower, 0xAE-0xFF punctuation); rebuilt from the
// C runtime's classes when DBNLS asks for the locale's own.
#include "runtime/rt_ctype.h"

#include <ctype.h>
#include <locale.h>
#include <string.h>

#include "runtime/env_settings.h"
#include "runtime/rt_state.h"
#include "runtime/rt_tls.h"

namespace {

// Digits carry RT_CT_DIGIT without RT_CT_XDIGIT, and space alone carries RT_CT_PRINT. The table
// rebuilt in rt_nls_ctype_init sets both flags more widely, so a caller must not rely on either
// one alone.
constexpr unsigned char builtin_class(int c) {
  if (c <= 0x08 || (c >= 0x0E && c <= 0x1F) || c == 0x7F) return RT_CT_CNTRL;
  if (c >= 0x09 && c <= 0x0D) return RT_CT_CNTRL | RT_CT_SPACE;
  if (c == 0x20) return RT_CT_SPACE | RT_CT_PRINT;
  if (c >= 0x30 && c <= 0x39) return RT_CT_DIGIT;
  if (c >= 0x41 && c <= 0x46) return RT_CT_UPPER | RT_CT_XDIGIT;
  if (c >= 0x47 && c <= 0x5A) return RT_CT_UPPER;
  if (c >= 0x61 && c <= 0x66) return RT_CT_LOWER | RT_CT_XDIGIT;
  if (c >= 0x67 && c <= 0x7A) return RT_CT_LOWER;
  if (c >= 0x80 && c <= 0xAD) return RT_CT_LOWER;
  return RT_CT_PUNCT;  // 0x21-0x2F, 0x3A-0x40, 0x5B-0x60, 0x7B-0x7E, 0xAE-0xFF
}

constexpr rt_ctype_tables make_builtin() {
  rt_ctype_tables t{};
  t.cls[0] = 0;
  for (int c = 0; c < 256; ++c) {
    t.cls[c + 1] = builtin_class(c);
    // Only ASCII letters change case: 0x80-0xAD are classed as lower case but map to themselves in
    // both maps.
    t.lower[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    t.upper[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return t;
}

constexpr rt_ctype_tables k_builtin = make_builtin();

}  // namespace

extern "C" {

// The initialiser is a compile-time constant, so look-ups work even from static initialisers that
// run before main.
rt_ctype_tables rt_ctype_table = k_builtin;

int32_t rt_nls_ctype_init(void) {
  rt_tls_block *b = rt_tls();
  if (b->char_table_ready) return 0;
  // Set before the work, so a failed set-up is not repeated: the first call may give -1, and later
  // calls in the same thread give 0.
  b->char_table_ready = 1;

  const char *nls = env_get("DBNLS");
  if (nls != nullptr && (strcmp(nls, "1") == 0 || strcmp(nls, "2") == 0)) {
    // A failure is only remembered here. The rebuild goes on with the locale still in force, and
    // -1 is returned at the end.
    bool set_failed = setlocale(LC_CTYPE, "") == nullptr;
    if (rt_client_get() == nullptr) return -1;
    // Also clears slot 0, which the loop never writes, so end of file keeps no class.
    memset(rt_ctype_table.cls, 0, sizeof rt_ctype_table.cls);
    for (int c = 0; c < 256; ++c) {
      unsigned char f = 0;
      if (isupper(c)) f |= RT_CT_UPPER;
      if (islower(c)) f |= RT_CT_LOWER;
      if (isdigit(c)) f |= RT_CT_DIGIT;
      if (isspace(c)) f |= RT_CT_SPACE;
      if (ispunct(c)) f |= RT_CT_PUNCT;
      if (iscntrl(c)) f |= RT_CT_CNTRL;
      if (isxdigit(c)) f |= RT_CT_XDIGIT;
      // isblank brings in the tab: it ends as 0x08 | 0x20 | 0x80 = 0xA8, while newline stays 0x28.
      if (isalpha(c) || isblank(c) || ispunct(c) || isdigit(c) || isupper(c) || islower(c)) f |= RT_CT_PRINT;
      rt_ctype_table.cls[c + 1] = f;
      rt_ctype_table.lower[c] = static_cast<unsigned char>(tolower(c));
      rt_ctype_table.upper[c] = static_cast<unsigned char>(toupper(c));
    }
    return set_failed ? -1 : 0;
  }

  // The 1 skips the end-of-file slot, so slots 129 to 256 (bytes 0x80-0xFF) are rewritten. The
  // lower half and the case maps keep what they held.
  memcpy(rt_ctype_table.cls + 1 + 0x80, k_builtin.cls + 1 + 0x80, 0x80);
  return 0;
}

}  // extern "C"
