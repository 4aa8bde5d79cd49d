// Thai collation: the comparison and sort keys of locales whose LC_COLLATE
// section names the mode "thai_smo" (one byte a character, TIS-620). A leading
// vowel sorts after the consonant that follows it, and tone marks and other
// diacritics only break ties, by their positions and bytes. The locale object's
// slots take __qz_thaismocoll (mbscoll), __qvt_qz_thaismoncoll (mbfscoll) and
// __qz_thaismoxfrm (mbsxfrm); the locale argument only receives errors.
//
// Byte classes of the comparison: 0xE0..0xE4 leading vowel, 0xE7..0xEC mark,
// 0xA0 and every other byte a base character. Of the sort key: 0xE0..0xE4
// leading vowel, 0xE7..0xEE mark (written as 0x8E..0x95), every other byte
// base.
//
// Sort key of s: walking s with a one-byte position counter a (from 1), a
// leading vowel is held until the next base character or leading vowel, after
// which it is appended to the primary string P (a + 2 for a vowel pair, a + 1
// for a base character); a mark appends {a, its key byte} to the mark string
// M. The key is P, M and a zero byte; only the comparison of equal primaries
// reads the marks. Strings compare byte by byte, unsigned; trailing spaces of
// the longer string are ignored, so the comparison and the keys differ for
// them by design, and so they do for a lone leading vowel.
//
// The comparison remembers at most QZ_THAI_MAX_MARKS marks of each string; a
// tie between longer mark runs is decided by those.
#pragma once

#include <cstdint>

#include "locale/qz_locale.h"

extern "C" {

enum { QZ_THAI_MAX_MARKS = 512, QZ_THAI_KEY_FILL = 256 };

// -1, 0 or 1. Both lengths -1: the NUL-terminated strings; counts: that many
// bytes (a zero byte is a base character); 0 with 56 when mixed, 9 for a
// length below -1, 2 for a null string.
int32_t __qvt_qz_thaismoncoll(qz_locale *loc, const char *s1, int32_t len1, const char *s2,
                              int32_t len2);
int32_t __qz_thaismocoll(qz_locale *loc, const char *s1, const char *s2);
// Writes the key of the NUL-terminated s to at most min(out_size, 256)
// bytes: the key's bytes that fit, the zero byte after the key when it
// fits, and zero bytes after it up to that limit; a null out writes nothing. The length of P and M; -1
// with 2 for a null s.
int32_t __qz_thaismoxfrm(qz_locale *loc, char *out, const char *s, int32_t out_size);

}  // extern "C"
