// Identifier checks for statement and cursor names: ANSI reserved words, and
// length and characters by the client locale's classes.
#pragma once
#include <stdint.h>

enum { IDENT_MAX_LEN = 18 };

extern "C" {
// 0 when the word (case-folded in the client locale) is an ANSI reserved
// word, -1 otherwise.
int32_t ident_is_reserved(const char *word);
// 0 when name is a valid identifier, -1 if not. delimident is the DELIMIDENT
// setting (null when unset). out (IDENT_MAX_LEN + 1 bytes) receives the name
// without trailing blanks.
int32_t ident_check(const char *name, const char *delimident, char *out);
}
