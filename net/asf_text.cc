// Locale walks, the '@' search, the process user's name, the digit test.
#include "net/asf_text.h"

#include <string.h>

#include "locale/qz_locale.h"
#include "locale/qz_mbchar.h"
#include "oslib/host_names.h"
#include "oslib/nt_user.h"
#include "runtime/rt_ctype.h"
#include "runtime/loc_init.h"

// The locales of the client runtime's start-up; null before it has succeeded,
// and then texts are walked byte by byte.
extern "C" qz_locale *asf_client_locale(void) { return loc_state.client_locale; }
extern "C" qz_locale *asf_database_locale(void) { return loc_state.db_locale; }

extern "C" int32_t asf_mb_len(qz_locale *loc, const char *s) {
  if (!s || *s == '\0') return 0;
  if (!loc || loc->single_byte) return 1;
  // The length handed over ends at the NUL or after eight bytes, so a character cut off by the end
  // of the text is not measured past it.
  int32_t n = qz_full_mblen(loc, s, (int32_t)strnlen(s, 8));
  // A byte that begins no valid character counts as one, which keeps every walk over the text
  // moving.
  return n > 0 ? n : 1;
}

extern "C" int32_t asf_find_at_in(qz_locale *loc, const char *text, int32_t *out) {
  *out = -1;
  if (!text) return -1;
  // Stepping by whole characters keeps a trailing byte that happens to equal '@' from matching.
  for (const char *p = text; *p; p += asf_mb_len(loc, p)) {
    if (*p == '@') {
      *out = 0;
      return (int32_t)(p - text);
    }
  }
  return -1;
}

extern "C" int32_t asf_find_at(const char *text, int32_t *out) {
  // After a failed start-up the result 0 looks like an offset, so *out has to be tested first.
  int32_t rc = loc_ensure_init();
  if (rc != 0) {
    *out = rc;
    return 0;
  }
  return asf_find_at_in(asf_client_locale(), text, out);
}

extern "C" int32_t asf_current_user_name(char *out, int32_t size) {
  if (!out || size < 1) return -1;
  out[0] = '\0';
  nt_passwd_rec *pw = os_getpwuid_r(nt_getuid(), nullptr, nullptr);
  if (!pw || !pw->pw_name || pw->pw_name[0] == '\0') return -1;
  size_t n = strlen(pw->pw_name);
  // The NUL needs room too: a size of 8 takes at most seven characters.
  if (n >= (size_t)size) return -1;
  memcpy(out, pw->pw_name, n + 1);
  return 0;
}

extern "C" int32_t asf_all_digits(const char *text) {
  for (const unsigned char *p = (const unsigned char *)text; p && *p; ++p)
    if (!(rt_ctype_flags(*p) & RT_CT_DIGIT)) return 0;
  return 1;
}
