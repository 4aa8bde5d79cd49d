// The client runtime's case, class and multibyte services in the client
// locale: thin calls on the locale object that start-up keeps in loc_state,
// with the single-byte tables used directly where the locale has them.
//
// Each call that needs the client locale runs locale start-up first
// (loc_ensure_init). When start-up has failed there is no locale: the maps
// and class table are null, class tests and case conversions fail with error
// 1 in the error cell, and the wide conversion gives -1.
#pragma once
#include <stdint.h>

// Class masks of the locale library's class words.
enum {
  QZ_CLS_UPPER = 1,
  QZ_CLS_LOWER = 2,
  QZ_CLS_ALPHA = 4,
  QZ_CLS_DIGIT = 8,
  QZ_CLS_SPACE = 16,
  QZ_CLS_CNTRL = 32,
  QZ_CLS_PUNCT = 64,
  QZ_CLS_GRAPH = 128,
  QZ_CLS_PRINT = 256,
  QZ_CLS_XDIGIT = 512,
  QZ_CLS_BLANK = 1024,
  QZ_CLS_ALNUM = QZ_CLS_ALPHA | QZ_CLS_DIGIT,
};

// The client locale's error cell: the integer its locale-library calls set
// on failure (1 for an invalid character).
int32_t *rt_cloc_error_cell(void);
// Bytes an output buffer needs for the case conversion of n bytes.
int32_t rt_cloc_case_outbuflen(int32_t n);
// The single-byte lower-case / upper-case map, or null for a multibyte locale.
const unsigned char *rt_cloc_lower_map(void);
const unsigned char *rt_cloc_upper_map(void);
// Case of one multibyte character from src into dst: bytes written in the low
// byte of the result, bytes read in the next byte; error 1 in the cell for an
// invalid character (copied up to its first invalid byte).
int32_t rt_cloc_tomlower(unsigned char *dst, const unsigned char *src);
int32_t rt_cloc_tomupper(unsigned char *dst, const unsigned char *src);
// The single-byte class table (256 class words), or null for a multibyte
// locale.
const uint16_t *rt_cloc_class_table(void);
// Class tests of a multibyte character and of a wide value: the class word
// and the mask; 0 with error 1 for an invalid character.
int32_t rt_cloc_ismctype(const char *s, int32_t mask);
int32_t rt_cloc_iswctype(uint32_t w, int32_t mask);
// The locale's multibyte-to-wide string conversion: at most max values into
// dst; the count written, or -1 with error 1 for an invalid character.
int32_t rt_cloc_mbstowcs(uint32_t *dst, const char *src, int32_t max);

// OS-side text to the client code set. Null when no converter from the
// OS-side code set is loaded or when the conversion fails; else a new
// NUL-terminated string that the caller owns.
char *rt_os_text_to_client(const char *text);
