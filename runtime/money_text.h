// MONEY text: currency symbols and the monetary decimal point added to a
// number's text and stripped from MONEY text before it is read as a number,
// and the decimal point put into number text that was written with '.'.
// The symbols and points are the thread's conventions
// (runtime/num_conventions.h; numfmt_init runs first when the thread has not
// set up). Characters are whole multibyte characters of the client locale
// (one byte where the bytes are no valid character).
#pragma once
#include <stdint.h>

enum { MONEY_ERR_NO_ROOM = -1207 };

extern "C" {
// out (out_size bytes) = front symbol, text with each decimal point written
// as the monetary decimal point, back symbol, NUL. 0; -1207 when that does
// not fit (out is then the empty text when out_size > 0).
int32_t money_decorate(const char *text, char *out, int32_t out_size);
// Number text from the first n bytes of MONEY text: leading blanks skipped,
// then the bytes that agree, position by position, with the front symbol;
// then characters up to the end, the n-th byte or the first byte of the back
// symbol, a monetary point written as the decimal point and a monetary
// thousands separator dropped. 0; -1207 when out_size does not hold it (out
// then empty when out_size > 0).
int32_t money_strip(const char *text, int32_t n, char *out, int32_t out_size);
// Byte lengths of the front and back currency symbols.
int32_t money_front_len(void);
int32_t money_back_len(void);
// In a field of length bytes, the first '.' becomes the decimal point
// (nothing for an empty point or '.'). A longer point moves the bytes after
// it right, the last bytes of the field falling off; where it does not fit
// the field from the '.' on is cleared to NUL bytes. A longer point looks
// for the '.' only up to the text's NUL.
void text_point_localize(char *field, int32_t length);
}
