// Number scanning: the locale's scanf for numbers, characters and strings
// (qz_wcspnum, qz_mbspnum) with the locale's white space, sign strings,
// decimal point and thousands separator.
//
// Format: white space skips white space in the format and then in the input
// (the locale's space class); other characters must equal the next input
// character, "%%" a '%'. A conversion is '%', the number formatter's
// directive (flags, width in display columns, precision; a '*' width
// reads the field and assigns nothing), a modifier h / H (short) or l / L,
// and the conversion character. Unless the flags hold '-' or '0', white
// space is skipped before the field.
//   d i        base 10, signed          int * (h: int16_t *)
//   u          base 10, unsigned        unsigned * (h: uint16_t *)
//   o x X b q  base 8, 16, 2, 4, signed int * (h: int16_t *)
//   e E f g G  floating (' accepts the thousands separator)   double *
//   c          one character (width 0 or 1; a larger width without a
//              precision reads as s)    l: qz_wchar *, else its bytes
//   s          up to white space, the end, or the width's display columns
//              l: a 0-terminated wide string, else a multibyte string with
//              the locale's terminator
// Integer fields are read by qz_scan_int_field, floating fields by qz_wcstod.
// A negative value reads as its two's complement in 32 bits ("%x" of
// ffffffff is -1); magnitudes beyond 32 bits are 4294967295.
//
// Result: the number of fields assigned. A field that cannot be read ends
// the scan with the count so far, the error cell holding the reader's code
// (9 when nothing was read, 22 for a negative u field, 1 for a character
// of a c or s field that has no multibyte form); the pointers of earlier
// fields keep their values. -1 for a literal the input does not match
// (22), a directive error (15 end of format, 22 unknown conversion or a
// c field with a width above 1 and a precision, 45 bad precision), and for
// exhausted memory (3).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "locale/qz_locale.h"

extern "C" {

// Exported, plain names.
int32_t qz_wcspnum(qz_locale *loc, const qz_wchar *in, const qz_wchar *fmt, ...);
int32_t qz_mbspnum(qz_locale *loc, const char *in, const char *fmt, ...);

// The scanning loop; clears the error cell first.
int32_t qz_pnum_engine(qz_locale *loc, const qz_wchar *in, const qz_wchar *fmt, va_list ap);
// One floating field at *in: fails when it begins with white space; without
// a width qz_wcstod converts from *in (separators accepted with flag 0x1)
// and *in moves to its end; with a width the characters up to that display
// width are converted and *in moves past all of them. 0, or -1 (9).
int32_t qz_scan_float_field(qz_locale *loc, double *value, const qz_wchar **in, int32_t width,
                            uint32_t flags);

}  // extern "C"
