// Display text of a value descriptor: the text that value conversion stores
// when a value that is not character data meets a CHAR or VARCHAR column or
// a character host variable.
//
// Texts: SMALLINT "%d", INTEGER and SERIAL "%ld"; FLOAT in exponent form with
// 6 decimals (fewer in a narrow field) when its magnitude lies below 1e-129
// or above 1e125, else through DECIMAL with 16 decimals shown up to the last
// non-zero digit of a fraction below 1; SMALLFLOAT likewise; DECIMAL with the
// column's scale (16 when it is 255); MONEY with the column's scale (the
// monetary fraction digits when it is 255) between the front and back
// currency symbols, with the monetary decimal point: from DBMONEY as the
// DECIMAL display, from the client locale with the locale's sign layout
// (sign position, parentheses, spaces; no grouping, no symbol inside) on the
// exact decimal digits, rounded half up. Numbers use the client decimal
// point. Character values are copied as they are.
//
// Field: a width W of 1..80 gives exactly W bytes, no terminator, left- or
// right-justified with blanks; a text longer than W fills the field with
// '*' and gives -1207 (a character value is cut instead, and a multibyte
// character cut in two becomes blanks). Width 0 writes the text and a NUL.
// Texts other than characters are made in 80 bytes at most.
#pragma once
#include <stdint.h>

#include "runtime/val_desc.h"

enum {
  VAL_DISPLAY_MAX = 80,
  VAL_ERR_NO_ROOM = -1207,
  VAL_ERR_FLOAT_TEXT = -1223,
  VAL_ERR_NO_CONVERSION = -1260,
};

extern "C" {
// Display text of desc into out (out_size bytes: at least the width, or the
// text and its NUL with width 0). left non-zero: left-justified. 0; -1207
// (no room; with a width the field holds '*', within out_size); -1223 a FLOAT
// with no exponent form (infinite); -1260 for DATE, DATETIME, INTERVAL, BYTE,
// TEXT and unknown types, whose display texts are not made here; or the
// value function's error.
int32_t val_to_display(const val_desc *desc, char *out, int32_t out_size, int32_t width,
                       int32_t left);
// The amount text of MONEY from the client locale: the value with decimals
// places in the locale's positive or negative layout (sign strings,
// parentheses and the spaces of sep_by_space, no currency symbol, no
// grouping) and the monetary decimal point, rounded half up on the exact
// digits. 0, -1207 when out_size does not hold it, -1200 for an exponent
// outside -64..63.
int32_t money_locale_amount(const dec_value *value, int32_t decimals, char *out,
                            int32_t out_size);
}
