// Multibyte and wide string functions: lengths without trailing blanks,
// display widths, access to the i-th character, copying, concatenation and
// searches, for the multibyte strings of a locale's code set and for wide
// strings of qz_wchar.
//
// Forms: qz_ names work on NUL-terminated strings, __qvt_ names are counted
// (a length of -1 means NUL-terminated), qz_full_ names handle any code set.
// Multibyte functions take the locale first and walk character by character
// through its code set (one byte a character in a single-byte locale), so no
// function splits a character. Wide functions that need no code set take a
// locale or null first only to receive errors (null: nothing is reported);
// qz_wcscat, qz_wcscpy, qz_wcsncpy and qz_wcsncat take no locale at all.
//
// Lengths of multibyte strings count bytes, of wide strings values; a
// character count n (ncpy, ncat, width forms) and the index of getmbsi and
// putmbsi count characters. Output buffers are the caller's and must be
// large enough (these functions take no output size); the terminator of a
// multibyte string is the code set's shortest length of zero bytes. A counted
// multibyte string may hold an all-zero character, which counts as one
// character and never ends the string.
//
// Errors go to the error cell of the first argument; the null check comes
// first, then the lengths:
//   2 a string argument is null          4 a character count or index < 0
//   5 end before first (pwidth)          7 non-printable character in a width,
//   9 a length below -1                    or a character past a counted length
//  56 one length -1 and the other a count 1 invalid character    3 no memory
// With two lengths the wide functions test 56 before 9, the multibyte ones 9
// before 56. Searches that find nothing set the cell to 0 and return null (or
// their count), which tells them apart from errors. Copy and concatenation
// forms that check a counted result write into the destination first: when
// the check fails (-1) the bytes are already in place.
//
// Blanks for the trailing-blank functions: in multibyte strings a character
// of class blank and not cntrl; in wide strings class space and not cntrl
// (ntslen), class space (ntstrunc). Display width: 2 for a printable
// character of the locale-defined class "full_width", else 1; a character not
// of class print is error 7.
#pragma once

#include <cstdint>

#include "locale/qz_locale.h"

extern "C" {

enum { QZ_ENEGCOUNT = 4 };  // a character count or index below 0

// ---- trailing blanks and lengths --------------------------------------------
// Values of ws up to and including its last non-blank value; 0 for all blank.
int32_t __qvt_qz_wcsntslen(qz_locale *loc, const qz_wchar *ws, int32_t n);
int32_t qz_wcsntslen(qz_locale *loc, const qz_wchar *ws);
// Characters (ntslen) or bytes (ntsbytes) of s up to the end of its last
// non-blank character; -1 with 1 (invalid) or 7 (counted: runs past n).
int32_t qz_mbsntslen(qz_locale *loc, const char *s);
int32_t __qvt_qz_mbsntslen(qz_locale *loc, const char *s, int32_t n);
int32_t qz_mbsntsbytes(qz_locale *loc, const char *s);
int32_t __qvt_qz_mbsntsbytes(qz_locale *loc, const char *s, int32_t n);
// Writes 0 over the first of the trailing class-space values.
void qz_wcsntstrunc(qz_locale *loc, qz_wchar *ws);
// Writes the terminator over the first of the trailing blanks and returns
// where; null when there are none or on error.
char *qz_mbsntstrunc(qz_locale *loc, char *s);

// ---- display widths -----------------------------------------------------------
// 0 for w = 0 (or at the terminator); 1 or 2; -1 with 7 (non-printable), 2.
int32_t qz_wcwidth(qz_locale *loc, qz_wchar w);
int32_t qz_mbwidth(qz_locale *loc, const char *s);
// Columns of at most n characters, stopping at the 0 value / terminator; n
// below 0 is 4 (there is no -1 form); n = 0 gives 0.
int32_t qz_wcswidth(qz_locale *loc, const qz_wchar *ws, int32_t n);
int32_t qz_mbswidth(qz_locale *loc, const char *s, int32_t n);
// Columns of the characters that begin from first up to end, stopping at the
// 0 value / terminator; 5 when end is before first. qz_mbspwidth clears the
// cell first and keeps the class test's error (1 for an invalid character).
int32_t qz_wcspwidth(qz_locale *loc, const qz_wchar *first, const qz_wchar *end);
int32_t qz_mbspwidth(qz_locale *loc, const char *first, const char *end);

// ---- character index ------------------------------------------------------------
// Character i of s (0 the first). Null with 2, 4 (i < 0), 1, or 9 when s has
// no character i (the walk never passes the terminator).
char *qz_full_getmbsi(qz_locale *loc, const char *s, int32_t i);
// Replaces character i of s by the one character at c, moving the rest of s
// (terminator included) after it; the position of character i, or null with
// 2, 4, 9 (as getmbsi), 1 (c invalid or the terminator), 3 (no buffer). The
// caller's buffer must have room when c is longer than what it replaces.
char *qz_full_putmbsi(qz_locale *loc, char *s, int32_t i, const char *c);

// ---- copying and concatenation (counts; -1 on error) ------------------------------
// -1,-1: src with its terminator after dst's values; counts: src length
// values at dst + dst length, no terminator. Values of the result.
int32_t __qvt_qz_wcscat(qz_locale *loc, qz_wchar *dst, int32_t dst_len, const qz_wchar *src,
                        int32_t src_len);
qz_wchar *qz_wcscat(qz_wchar *dst, const qz_wchar *src);
// Values copied, terminator not counted (-1 copies it).
int32_t __qvt_qz_wcscpy(qz_locale *loc, qz_wchar *dst, const qz_wchar *src, int32_t src_len);
qz_wchar *qz_wcscpy(qz_wchar *dst, const qz_wchar *src);
// -1: up to n values, stopping before src's 0, the rest of the n places
// filled with 0; counts: min(n, src length) values. Values copied.
int32_t __qvt_qz_wcsncpy(qz_locale *loc, qz_wchar *dst, const qz_wchar *src, int32_t src_len,
                         int32_t n);
qz_wchar *qz_wcsncpy(qz_wchar *dst, const qz_wchar *src, int32_t n);
// As __qvt_qz_wcscat with at most n values of src; n <= 0 appends nothing
// and returns the length of dst.
int32_t __qvt_qz_wcsncat(qz_locale *loc, qz_wchar *dst, int32_t dst_len, const qz_wchar *src,
                         int32_t src_len, int32_t n);
qz_wchar *qz_wcsncat(qz_wchar *dst, const qz_wchar *src, int32_t n);

// dst, or null on error.
char *qz_full_mbscat(qz_locale *loc, char *dst, const char *src);
// -1,-1: bytes of the result including its terminator; counts: src length
// bytes at dst + dst length, the whole result checked, its bytes returned.
int32_t __qvt_qz_mbscat(qz_locale *loc, char *dst, int32_t dst_len, const char *src,
                        int32_t src_len);
char *qz_full_mbscpy(qz_locale *loc, char *dst, const char *src);
// -1: bytes copied including the terminator; counts: src length bytes
// copied, then checked.
int32_t __qvt_qz_mbscpy(qz_locale *loc, char *dst, const char *src, int32_t src_len);
// The first n characters of src (fewer when its terminator comes first) and
// a terminator; dst, or null with 2, 4, 1.
char *qz_mbsncpy(qz_locale *loc, char *dst, const char *src, int32_t n);
// -1: as qz_mbsncpy, bytes copied without the terminator; counts: the bytes
// of at most n characters within src length, no terminator.
int32_t __qvt_qz_mbsncpy(qz_locale *loc, char *dst, const char *src, int32_t src_len,
                         int32_t n);
char *qz_mbsncat(qz_locale *loc, char *dst, const char *src, int32_t n);
// -1,-1: as qz_mbsncat, bytes of the result without the terminator; counts:
// at most n characters within src length appended at dst + dst length, the
// whole result checked, its bytes returned.
int32_t __qvt_qz_mbsncat(qz_locale *loc, char *dst, int32_t dst_len, const char *src,
                         int32_t src_len, int32_t n);

// ---- searches -------------------------------------------------------------------
// First / last value w; with -1 and w = 0 the terminator's position.
qz_wchar *__qvt_qz_wcschr(qz_locale *loc, const qz_wchar *ws, int32_t n, qz_wchar w);
qz_wchar *qz_wcschr(qz_locale *loc, const qz_wchar *ws, qz_wchar w);
qz_wchar *__qvt_qz_wcsrchr(qz_locale *loc, const qz_wchar *ws, int32_t n, qz_wchar w);
qz_wchar *qz_wcsrchr(qz_locale *loc, const qz_wchar *ws, qz_wchar w);
// First / last character of s equal to the character at c (same bytes); the
// terminator never matches. The counted forms measure c within c_len.
char *qz_full_mbschr(qz_locale *loc, const char *s, const char *c);
char *__qvt_qz_mbschr(qz_locale *loc, const char *s, int32_t n, const char *c, int32_t c_len);
char *qz_full_mbsrchr(qz_locale *loc, const char *s, const char *c);
char *__qvt_qz_mbsrchr(qz_locale *loc, const char *s, int32_t n, const char *c, int32_t c_len);
// Leading values of ws in set (spn) / not in set (cspn); the first value in
// set (pbrk); the first place where sub occurs (ws itself for an empty sub).
int32_t __qvt_qz_wcsspn(qz_locale *loc, const qz_wchar *ws, int32_t n, const qz_wchar *set,
                        int32_t set_len);
int32_t qz_wcsspn(qz_locale *loc, const qz_wchar *ws, const qz_wchar *set);
int32_t __qvt_qz_wcscspn(qz_locale *loc, const qz_wchar *ws, int32_t n, const qz_wchar *set,
                         int32_t set_len);
int32_t qz_wcscspn(qz_locale *loc, const qz_wchar *ws, const qz_wchar *set);
qz_wchar *__qvt_qz_wcspbrk(qz_locale *loc, const qz_wchar *ws, int32_t n, const qz_wchar *set,
                           int32_t set_len);
qz_wchar *qz_wcspbrk(qz_locale *loc, const qz_wchar *ws, const qz_wchar *set);
qz_wchar *__qvt_qz_wcswcs(qz_locale *loc, const qz_wchar *ws, int32_t n, const qz_wchar *sub,
                          int32_t sub_len);
qz_wchar *qz_wcswcs(qz_locale *loc, const qz_wchar *ws, const qz_wchar *sub);
// Leading characters of s in set / not in set, compared as wide values; the
// first character in set. A set without characters is error 9.
int32_t qz_full_mbsspn(qz_locale *loc, const char *s, const char *set);
int32_t __qvt_qz_mbsspn(qz_locale *loc, const char *s, int32_t n, const char *set,
                        int32_t set_len);
int32_t qz_full_mbscspn(qz_locale *loc, const char *s, const char *set);
int32_t __qvt_qz_mbscspn(qz_locale *loc, const char *s, int32_t n, const char *set,
                         int32_t set_len);
char *qz_full_mbspbrk(qz_locale *loc, const char *s, const char *set);
char *__qvt_qz_mbspbrk(qz_locale *loc, const char *s, int32_t n, const char *set,
                       int32_t set_len);
// First character position of s where the bytes of sub follow (the counted
// form: lying wholly within n bytes); an empty sub matches at the start of a
// non-empty s.
char *qz_full_mbsmbs(qz_locale *loc, const char *s, const char *sub);
char *__qvt_qz_mbsmbs(qz_locale *loc, const char *s, int32_t n, const char *sub,
                      int32_t sub_len);

}  // extern "C"
