// Collation by a locale's LC_COLLATE tables, the multi-level sort keys whose
// byte order is the collation order, and the plain code-value comparisons.
//
// Collation data (qz_collate_load.h): the collation tree gives a character's
// collation index; per level a weight table indexed by it and a direction
// (2 backward, from the last character; any other value forward). A weight
// word of 16 bits is:
//   1                  ignorable at this level (skipped); so is low part 1
//   bit 14 (0x4000)    an expansion: bits 0-13 name an expansion record
//                      whose values are weighed one after another in its
//                      place (an expansion met inside an expansion is skipped)
//   bit 15 (0x8000)    the weight is bits 0-13, and the character's code is a
//                      second part at this level that breaks ties
//   otherwise          the weight, bits 0-13; a weight of 0 ends the level
// Collating elements (several characters weighed as one) claim positions
// from the start of a string, the first element in table order that matches
// winning; an element's code is 1. A character that is not in the collation
// tree ends the level for its string with error 1 in the cell.
//
// Sort key (collation modes other than Thai, without the code-set-order
// flag): for each level the digit groups of its weights in the level's
// direction, a byte 1 before every level after the first, and a byte 0 at the
// end when the output has room (not counted). The digit group of a weight w
// is w - 2 in base 254, most significant first, each digit + 2, in as many
// digits as the locale's highest weight R needs (1 below 254, 2 to 64515, 3 to
// 16387063, 4 to 4162314255, else 5; a weight the digits cannot hold is
// written as the largest they can). A
// weight with bit 15 is followed by the group of the character's code with R
// = 255, 65535, 16777215 or 4294967295 for a longest character of 1 to 4
// bytes (codes below 2 are written as 2). With the code-set-order flag the key
// is the multibyte string itself, and the comparisons follow its byte order.
// Thai locales (collation mode 2) collate by qz_thaicoll.h.
//
// Comparison results are -1, 0 or 1 and cannot carry an error: a failure
// gives 0 with the error in the cell (2 null argument, 56 a -1 length mixed
// with a count, 9 a length below -1, 1 invalid character, 3 no memory), so a
// caller that cares clears the cell before and reads it after.
#pragma once

#include <cstdint>

#include "locale/qz_locale.h"

extern "C" {

// ---- collation ----------------------------------------------------------------
// Sort key of ws into out (at most out_size bytes are written); the full key
// length without the end byte, which may exceed out_size; -1 on error.
int32_t qz_wcsxfrm(qz_locale *loc, char *out, const qz_wchar *ws, int32_t out_size);
// Sort key of a multibyte string (the mbsxfrm slot outside Thai collation);
// -1 with 1 (invalid character), 2 or 3.
int32_t qz_full_mbsxfrm(qz_locale *loc, char *out, const char *s, int32_t out_size);
// Collation of wide strings: len1 and len2 counts, or both -1.
int32_t __qvt_qz_full_wcscoll(qz_locale *loc, const qz_wchar *ws1, int32_t len1,
                              const qz_wchar *ws2, int32_t len2);
int32_t qz_full_wcscoll(qz_locale *loc, const qz_wchar *ws1, const qz_wchar *ws2);
// The implementations behind the mbscoll / mbfscoll slots (declared with the
// slots in qz_locale.h): __qz_im_mbscoll, __qvt_qz_im_mbfscoll (any code
// set), and the single-byte loops __qz_is_mbscoll_exp / _elem / _back and
// their counted forms, which read the collation tree's root directly.

// ---- code-value comparison ------------------------------------------------------
// By the first differing value, unsigned; a string that ends first is
// smaller. A null string counts as empty.
int32_t qz_wcscmp(const qz_wchar *ws1, const qz_wchar *ws2);
// -1 or 1 by the first differing value within the shorter length, else
// len1 - len2; a length of -1 is the length before the 0 value.
int32_t __qvt_qz_wcfscmp(const qz_wchar *ws1, int32_t len1, const qz_wchar *ws2, int32_t len2);
// Up to n values, stopping where either is 0: -1, 0 or 1 by the first
// difference, unsigned; 0 when n <= 0.
int32_t qz_wcsncmp(const qz_wchar *ws1, const qz_wchar *ws2, int32_t n);
// The first n characters of each string (fewer at a terminator) byte by
// byte: -1, 0, 1; a span that is a prefix of the other is smaller; 0 with 1
// for an invalid character, with 4 for n < 0.
int32_t qz_full_mbsncmp(qz_locale *loc, const char *s1, const char *s2, int32_t n);
// Character by character: equal lengths compare by bytes, a longer character
// is greater (a string that ends first is smaller); an invalid character
// stops the comparison with 1 (both invalid at one place: 0).
int32_t qz_full_mbscmp(qz_locale *loc, const char *s1, const char *s2);
// Bytes of min(len1, len2): -1 or 1 at the first difference, else
// len1 - len2; both -1: the byte lengths before the terminators; 0 with 56
// when mixed, 1 for an invalid NUL-terminated string.
int32_t __qvt_qz_mbscmp(qz_locale *loc, const char *s1, int32_t len1, const char *s2,
                        int32_t len2);

}  // extern "C"
