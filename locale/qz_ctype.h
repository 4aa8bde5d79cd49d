// Character classes and case of a locale's characters: class masks by name,
// class tests of wide values and multibyte characters, case partners of one
// character, and case conversion of whole multibyte and wide strings.
//
// Class words are 16 bits, one bit per class: upper 1, lower 2, alpha 4,
// digit 8, space 16, cntrl 32, punct 64, graph 128, print 256, xdigit 512,
// blank 1024 ("alnum" is 12); a locale-defined class k has 2048 << (k mod 32).
// The class word of a character is its element in the code-set tree; its case
// partners come from the case tree's index into the case-pair table. Errors go
// to the locale's error cell: 1 invalid character, 2 null pointer, 7
// character past the available bytes.
//
// The tom and string conversions write without an output size: size the
// buffer with qz_case_conv_outbuflen of the source bytes, plus the terminator.
#pragma once

#include <cstdint>

#include "locale/qz_locale.h"

extern "C" {

// Mask of a class name (exact match, fixed names first); 0 for any other.
int32_t qz_ctype(qz_locale *loc, const char *name);

// Class word of w (or of the character at s) and mask; 0 with 1 (or 2).
int32_t __qz_im_iswctype(qz_locale *loc, qz_wchar w, int32_t mask);
int32_t __qz_im_ismctype(qz_locale *loc, const char *s, int32_t mask);
// As __qz_im_ismctype within n bytes: 0 with 7 when the character runs past
// n or n < 1.
int32_t __qvt_qz_im_ismctype(qz_locale *loc, const char *s, int32_t n, int32_t mask);

// Case partner of w; w itself without one, or with error 1 when w is not a
// character.
qz_wchar __qz_im_towupper(qz_locale *loc, qz_wchar w);
qz_wchar __qz_im_towlower(qz_locale *loc, qz_wchar w);

// Case of the character at src into dst: bytes written + 256 * bytes read. A
// character without partner is copied; an invalid one is copied up to its
// first invalid byte with error 1; a partner that has no multibyte form
// gives -1 (error 1) with nothing written; null pointers give 0 (error 2).
int32_t __qz_im_tomupper(qz_locale *loc, char *dst, const char *src);
int32_t __qz_im_tomlower(qz_locale *loc, char *dst, const char *src);
// Within n source bytes; 0 with nothing written when the look-up fails (7/1).
int32_t __qvt_qz_im_tomupper(qz_locale *loc, char *dst, const char *src, int32_t n);
int32_t __qvt_qz_im_tomlower(qz_locale *loc, char *dst, const char *src, int32_t n);

// NUL-terminated multibyte string into dst with its terminator: bytes written
// before the terminator; -1 with 1 (2), the whole characters converted
// before the failure left in dst. No character is read past the string's
// end: one the case tree makes run into the terminator gives -1 with 7.
int32_t qz_tombsupper(qz_locale *loc, char *dst, const char *src);
int32_t qz_tombslower(qz_locale *loc, char *dst, const char *src);
// Wide string into dst with its 0: 0; -1 with 1 (2).
int32_t qz_towcsupper(qz_locale *loc, qz_wchar *dst, const qz_wchar *src);
int32_t qz_towcslower(qz_locale *loc, qz_wchar *dst, const qz_wchar *src);

// Bytes an output buffer needs for the case conversion of n bytes: n times
// the case expansion factor rounded up to a whole number. -1 with error 9 for
// n < 0 or a size beyond 32 bits.
int32_t qz_case_conv_outbuflen(qz_locale *loc, int32_t n);

}  // extern "C"
