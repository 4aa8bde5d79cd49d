// Text helpers of the network layer: the locales its texts are walked in,
// the multibyte-aware '@' search, the current process user's name and the
// digit test.
//
// Walking: a separator ('/', '@') counts only where a character begins. In
// a multibyte locale the text is stepped with qz_full_mblen; a byte that is
// not a valid character is stepped over as one byte. A null or single-byte
// locale steps byte by byte.
#pragma once
#include <stdint.h>

struct qz_locale;

extern "C" {
// The client and database locale objects the texts are walked in: those of
// the client runtime's start-up, null (texts walked byte by byte) until it
// has succeeded.
qz_locale *asf_client_locale(void);
qz_locale *asf_database_locale(void);
// Bytes of the character at s (at least 1 for a non-empty text, 0 at the
// terminator).
int32_t asf_mb_len(qz_locale *loc, const char *s);
// Offset of the first '@' that begins a character of text in loc. *out: 0
// found, -1 no '@' (result -1), or the locale start-up error (result 0).
int32_t asf_find_at_in(qz_locale *loc, const char *text, int32_t *out);
// The same in the client locale, after starting it (loc_ensure_init).
int32_t asf_find_at(const char *text, int32_t *out);
// The current process user's name into out (size bytes): 0, or -1 (out
// empty) when the user is unknown or the name does not fit.
int32_t asf_current_user_name(char *out, int32_t size);
// 1 when every character is a decimal digit (an empty text too), else 0.
int32_t asf_all_digits(const char *text);
}
