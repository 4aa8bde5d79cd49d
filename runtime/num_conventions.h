// Numeric and monetary conventions of the client: the separators and
// currency symbols that the DECIMAL and MONEY text functions write and read,
// one record per thread (in rt_tls_block), set up once from DBMONEY when it
// is given, else from the client locale's conventions.
//
// Set-up (numfmt_init, once per thread; later changes of DBMONEY or of the
// client locale do not reach a thread that has set up):
//   without DBMONEY (unset or empty): the locale's decimal point, thousands
//     separator, monetary point and separator (each its first character, the
//     monetary ones falling back to the numeric ones when empty) and its
//     currency symbol (cut to 64 bytes) as the front symbol when
//     p_cs_precedes is 1, else as the back symbol; set-up flag 2.
//   with DBMONEY = M: the locale's values first, then M read as
//     front  characters up to "." or "," (which becomes both decimal
//            points), the end, or 28 bytes counted; a white-space character
//            is stored as "*"; a character that would pass 28 bytes is
//            counted but not stored. After 28 bytes without a separator the
//            next character, whatever it is, becomes both decimal points.
//     back   the characters after that, white space dropped, at most 28
//            bytes stored;
//     both thousands separators become "." when the monetary point is ","
//     and "," otherwise; set-up flag 1.
//   finally a decimal point of length below 1 becomes "." and a thousands
//   separator of negative length (an invalid character) becomes empty.
// A "character" is one multibyte character of the client locale, at most 4
// bytes (one byte in a single-byte locale or where the bytes are no valid
// character).
#pragma once
#include <stdint.h>

enum {
  NUMFMT_SYMBOL_MAX = 64,   // currency symbols from the locale
  NUMFMT_DBMONEY_MAX = 28,  // each part of DBMONEY
  NUMFMT_CHAR_MAX = 4,      // bytes of one separator character
  NUMFMT_NOT_SET = 0,
  NUMFMT_FROM_DBMONEY = 1,
  NUMFMT_FROM_LOCALE = 2,
};

// One separator character: its bytes, NUL-terminated, and their count
// (-1 while set-up has found no valid character).
struct numfmt_char {
  char text[NUMFMT_CHAR_MAX + 1];
  int32_t len;
};

struct numfmt_conventions {
  uint8_t setup;                               // NUMFMT_NOT_SET / _FROM_DBMONEY / _FROM_LOCALE
  char back_symbol[NUMFMT_SYMBOL_MAX + 1];     // written after a MONEY amount
  char front_symbol[NUMFMT_SYMBOL_MAX + 1];    // written before a MONEY amount
  numfmt_char decimal_point;
  numfmt_char thousands_sep;
  numfmt_char mon_decimal_point;
  numfmt_char mon_thousands_sep;
  char currency_symbol[NUMFMT_SYMBOL_MAX + 1]; // the locale's (set-up only)
  uint8_t cs_precedes;                         // the locale's p_cs_precedes
  uint8_t frac_digits;                         // the locale's frac_digits
};

extern "C" {
// Copies the client locale's conventions into the thread's record (runs
// locale start-up first; without a client locale every field is empty).
void numfmt_from_locale(void);
// Sets the thread's record up unless its set-up flag is already set.
void numfmt_init(void);
// The monetary fraction digits (numfmt_init first when needed), at most 32.
int32_t numfmt_frac_digits(void);
// The thread's record after numfmt_init.
const numfmt_conventions *numfmt_get(void);
}
