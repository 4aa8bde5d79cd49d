// Input values on the wire: one value of the values message (request 5)
// from a value descriptor (val_desc) or from a C host variable, written into
// the current connection's message buffer, and the resizing of a value
// buffer.
//
// One value: int16 SQL type code, int16 indicator, int16 length word, then
// (unless the indicator is negative) the value by the low 5 bits of the type:
//   1 SMALLINT                       int16
//   2 INTEGER, 6 SERIAL, 7 DATE      int32
//   3 FLOAT                          8 bytes of the double in client order
//   4 SMALLFLOAT                     4 bytes of the float in client order
//   5 DECIMAL, 8 MONEY, 10 DATETIME, 14 INTERVAL
//                                    the packed decimal as a string
//   11 BYTE, 12 TEXT                 the 56-byte TEXT/BYTE descriptor, all
//                                    zero but its flags (wire offset 38):
//                                    0x10 when the locator's open flags hold
//                                    BLOB_OPEN_SERVER (0x20), else 0
//   9 and 17..31                     nothing
//   character types (0, 13, 15, 16)  the text as a string (int16 length,
//                                    bytes, a pad byte after an odd length)
// Float as decimal: when the connection's fourth server flag is set (an old
// server), FLOAT and SMALLFLOAT go out with type code 5 and the value as a
// packed decimal of 16 (FLOAT) or 8 (SMALLFLOAT) digits.
// A DECIMAL, MONEY, DATETIME or INTERVAL value whose digit count lies
// outside 0..16 is sent as NULL (sign -1, no digits), its indicator kept.
//
// val_send_desc(d, float_as_decimal): the type code (5 for FLOAT and
//   SMALLFLOAT with the flag, else d's code with its flag bits), d's
//   indicator and d's length word as they stand, then the value. A BYTE or
//   TEXT descriptor takes its flag from the host locator it points to (spare
//   VAL_SPARE_HOST_LOCATOR); any other BYTE or TEXT descriptor goes out with
//   flags 0. A character value's bytes are value.chars (count bytes): with a
//   client-to-database converter loaded and the DBAPICODE flag clear they
//   are converted into the runtime's conversion buffer and the converted
//   bytes sent; a failed conversion sets the locale error as the status and
//   sends the text unconverted; a conversion that gives nothing sends the
//   text unconverted.
// val_send_host(v, c, n, ip): the SQL type t of host type c; type code 5
//   for FLOAT and SMALLFLOAT with the fourth server flag, the locator's data
//   type (11 or 12) for a locator, else t. NULL (ip given and negative, the
//   host type's NULL pattern, or a null v): indicator -1, length word 0, no
//   value. Else indicator 0 and by t:
//     1: length word 0x0500; 2, 6, 7: 0x0A00; 3, 4: 0; 5, 8: n; 10, 14: the
//     host record's qualifier (its digits follow); 11, 12: 0; 9: 0, nothing
//     more; character types: 0 and the text of
//       100, 114  strnlen(v, n) when n > 0 (never read past n), else strlen
//       108       n bytes (none for n <= 0)
//       109       strlen
//     With the DBAPICODE flag the text goes through the send map into the
//     scratch buffer (rt_scratch_reserve) and that copy is sent; else with a
//     client-to-database converter it is converted into the conversion
//     buffer (a result of 0 sends the text as it is, a negative one sets
//     the locale error and sends it unconverted); else it is sent as it is.
//   A text of more than 32767 bytes (after conversion) does not fit the
//   value's 16-bit length: its first 32767 bytes keep the message well
//   formed and the status is -460, so that the statement is not carried out.
// Both set the runtime's request-outstanding word to 1 while the value is
// written and to 0 after. Without a current connection they write nothing.
//
// val_buffer_resize(buffer, type, length): *buffer is freed and replaced by
//   a new block of val_storage_size(type, length) bytes: 0; -486 when the
//   type has no storage size (nothing changed); -406 without memory (*buffer
//   is null then). The codes are also set as the status.
#pragma once
#include <stdint.h>

#include "runtime/val_desc.h"
#include "sqlclient/sql_status.h"

enum {
  VAL_E_NO_SIZE = -486,
  VAL_TEXT_MAX = 32767,
};

extern "C" {
void val_send_desc(const val_desc *d, int32_t float_as_decimal, rt_state *st);
void val_send_host(const void *v, int32_t ctype, int32_t n, const int16_t *ip, rt_state *st);
int32_t val_buffer_resize(void **buffer, int32_t type, int32_t length, rt_state *st);
// The current connection's fourth server flag (float as decimal); 0 without
// a connection.
int32_t val_float_as_decimal(const rt_state *st);
}
