// Calls of the client runtime into parts of the client stack that are built
// later: locale start-up, the protocol trace, the client locale's case and
// class services, and the OS-side to client code-set conversion.
//
// rt_seams.cc gives each an interim body that is exact for a single-byte
// client locale whose classes and case are those of ASCII (the C runtime's
// "C" locale; no setlocale is involved). When the real service arrives, its
// module defines the function and the interim body here is deleted.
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

extern "C" {
// Locale start-up: 0 when the client locale is ready, else a start-up error.
int32_t loc_ensure_init(void);
// Starts the protocol trace of the calling thread (reads SQLIDEBUG).
void sqli_trace_init(void);
}

// The client locale (the locale object that start-up keeps).
// Its error cell: the integer that its locale-library calls set on failure
// (1 for an invalid character).
int32_t *rt_cloc_error_cell(void);
// Bytes an output buffer needs for the case conversion of n bytes.
int32_t rt_cloc_case_outbuflen(int32_t n);
// The single-byte lower-case / upper-case map, or null for a multibyte locale.
const unsigned char *rt_cloc_lower_map(void);
const unsigned char *rt_cloc_upper_map(void);
// Case of one multibyte character from src into dst: bytes written in the low
// byte of the result, bytes read in the next byte; error 1 in the cell for an
// invalid character (its bytes are copied).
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
// OS-side code set is loaded or when the conversion gives nothing; else a new
// string that the caller owns.
char *rt_os_text_to_client(const char *text);

// Interim only: makes loc_ensure_init fail with the given code (0 restores
// success), so that callers' failure paths can be exercised before the real
// start-up exists.
void rt_seam_loc_init_result(int32_t code);
// Interim only: with a factor above 0 the client locale acts as a multibyte
// one whose case conversion may grow a text by that factor: no single-byte
// maps, and every byte of 0x80 or above is an invalid character. 0 restores
// the single-byte locale.
void rt_seam_multibyte_case(int32_t factor);
