// Multibyte and wide characters of a locale's code set: validity and length
// of one character, stepping forward and back, the terminator, string
// lengths, and conversion between multibyte strings and wide strings.
//
// A qz_wchar is the bytes of one multibyte character read big-endian (0xA4
// 0xA2 is 0xA4A2); it is not a code point. With m the code set's shortest
// character length, the multibyte form of a wide value has L bytes: 4 above
// 0xFFFFFF, max(m,3) above 0xFFFF, max(m,2) above 0xFF, else m; they are the
// L low-order bytes of the value. The terminator of a multibyte string is m
// zero bytes. Errors go to the locale's error cell: 1 not a character, 2 a
// required pointer is null, 5 mbsprev position not after the start, 7 the
// character needs more bytes than available (or a count below 1). The cell is
// untouched on success. Counted forms take -1 for NUL-terminated where noted.
#pragma once

#include <cstdint>

#include "locale/qz_locale.h"

extern "C" {

enum { QZ_EBADPOS = 5 };  // qz_full_mbsprev: the position is not after the start

// ---- characters ------------------------------------------------------------
// Length of the character at s: 0 for a null s or an all-zero character; -1
// with 7 (available < 1 or cut) or 1 (invalid).
int32_t qz_full_mblen(qz_locale *loc, const char *s, int32_t available);
// As qz_full_mblen, but the all-zero character gives its length.
int32_t __qvt_qz_full_mblen(qz_locale *loc, const char *s, int32_t available);
// 0 for a null s; -1 with 7 for available < 1; else __qvt_qz_full_mbtowc.
int32_t qz_full_mbtowc(qz_locale *loc, qz_wchar *out, const char *s, int32_t available);
// Length of the character with its value in *out (out may be null); 0 with
// value 0 for the all-zero character and 0 for a null s; -1 with 7 or 1. n of
// -1: the bytes before the terminator are available.
int32_t __qvt_qz_full_mbtowc(qz_locale *loc, qz_wchar *out, const char *s, int32_t n);
// Writes the L bytes of w to out; L, or -1 with 1 (bytes before the failing
// one are written).
int32_t qz_full_wctomb(qz_locale *loc, char *out, qz_wchar w);
// L of w (1 in a single-byte locale); -1 with 1 when w is not a character.
int32_t qz_wclen(qz_locale *loc, qz_wchar w);
// Pointer after the character at s; null with 2 (null s) or 1.
const char *qz_full_mbsnext(qz_locale *loc, const char *s);
// As qz_full_mbsnext within left bytes; null with 7 when they do not suffice.
const char *__qvt_qz_full_mbsnext(qz_locale *loc, const char *s, int32_t left);
// First byte of the last character that begins before pos; null with 2, 5
// (pos not after start), 7 (a character straddles pos) or 1.
const char *qz_full_mbsprev(qz_locale *loc, const char *start, const char *pos);

// ---- strings ---------------------------------------------------------------
// Bytes of s including its terminator; 0 for a null s or invalid (1).
int32_t qz_mbsbytes(qz_locale *loc, const char *s);
// Characters before the terminator; -1 with 1.
int32_t __qz_im_mbslen(qz_locale *loc, const char *s);
// Characters in the first n bytes (-1: the whole string), an embedded
// all-zero character counting once; -1 with 1 when the last runs past n.
int32_t __qvt_qz_im_mbfslen(qz_locale *loc, const char *s, int32_t n);
// Values before the 0; (that + 1) * 4. Both 0 for a null ws.
int32_t qz_wcslen(const qz_wchar *ws);
int32_t qz_wcsbytes(const qz_wchar *ws);
// Writes m zero bytes at pos; returns m.
int32_t qz_mbsterm(qz_locale *loc, char *pos);
// m when pos holds the terminator, else 0.
int32_t qz_ismbsterm(qz_locale *loc, const char *pos);

// ---- whole strings (out size: wide values, or bytes for the wide-to-multibyte
// direction; nothing is ever written past it) ---------------------------------
int32_t __qz_is_mbstowcs(qz_locale *loc, qz_wchar *out, const char *s, int32_t out_size);
// One byte per value. -1: stops after storing the terminator's 0 and returns
// the values before it; n >= 0: min(n, out size) values, no terminator.
int32_t __qvt_qz_is_mbfstowcfs(qz_locale *loc, qz_wchar *out, const char *s, int32_t n,
                               int32_t out_size);
int32_t __qz_im_mbstowcs(qz_locale *loc, qz_wchar *out, const char *s, int32_t out_size);
// Tree walk per character. -1: stops after storing the value 0 and returns the
// values before it; n >= 0: the values of the n bytes. Either stops at the out
// size and returns it; -1 with 1 for an invalid or cut character.
int32_t __qvt_qz_im_mbfstowcfs(qz_locale *loc, qz_wchar *out, const char *s, int32_t n,
                               int32_t out_size);
int32_t __qz_is_wcstombs(qz_locale *loc, char *out, const qz_wchar *ws, int32_t out_size);
// One byte per value (1 for a value above 0xFF); bytes written without the
// terminator, which -1 adds only when it fits.
int32_t __qvt_qz_is_wcstombs(qz_locale *loc, char *out, const qz_wchar *ws, int32_t n,
                             int32_t out_size);
int32_t qz_full_wcstombs(qz_locale *loc, char *out, const qz_wchar *ws, int32_t out_size);
// Any code set: bytes written without the terminator (m zero bytes, written
// for -1 when they fit); a character that does not fit ends the conversion.
int32_t __qvt_qz_full_wcstombs(qz_locale *loc, char *out, const qz_wchar *ws, int32_t n,
                               int32_t out_size);

}  // extern "C"
