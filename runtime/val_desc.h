// The value descriptor through which SQL values pass between their column
// storage form and host variables, and the SQL type codes.
//
// val_desc (fields in this order): type (an SQL type code, flags in bits
// 0x0700, 0x0100 marking a NOT NULL column; comparisons mask them off),
// indicator (negative: NULL), length (DECIMAL and MONEY: precision << 8 |
// scale; SMALLINT 5 << 8; INTEGER, SERIAL and DATE 10 << 8; FLOAT 16 << 8 |
// 255 and SMALLFLOAT 8 << 8 | 255 from storage, 0 from the host; 0 for
// character values; the qualifier for DATETIME and INTERVAL), a spare word
// (113 for a BYTE or TEXT value that points at a host locator, see
// val_convert.h; 0 otherwise), and the value: character values a pointer to their bytes and a byte
// count; SMALLINT, INTEGER, SERIAL and DATE a 32-bit integer; FLOAT a
// double; SMALLFLOAT a float; DECIMAL, MONEY, DATETIME and INTERVAL a
// dec_value; BYTE and TEXT from storage the blob_desc in host order (its
// flags field s[3], bit 0x01, marks NULL), from the host a pointer to the
// host locator; the file host type (116) a pointer to the name and its byte
// count (as a character value).
#pragma once
#include <stdint.h>

#include "runtime/dec_value.h"
#include "runtime/wire_values.h"

enum sql_type_code {
  SQL_CHAR = 0,
  SQL_SMALLINT = 1,
  SQL_INTEGER = 2,
  SQL_FLOAT = 3,
  SQL_SMALLFLOAT = 4,
  SQL_DECIMAL = 5,
  SQL_SERIAL = 6,
  SQL_DATE = 7,
  SQL_MONEY = 8,
  SQL_NOTYPE = 9,
  SQL_DATETIME = 10,
  SQL_BYTE = 11,
  SQL_TEXT = 12,
  SQL_VARCHAR = 13,
  SQL_INTERVAL = 14,
  SQL_NCHAR = 15,
  SQL_NVARCHAR = 16,
  SQL_TYPE_MASK = 0xFF,
  SQL_NOT_NULL_FLAG = 0x0100,
};

struct val_chars {
  const char *bytes;
  int16_t count;
};

struct val_desc {
  int16_t type;
  int16_t indicator;
  int16_t length;
  int16_t spare;
  union {
    val_chars chars;
    int32_t i;
    double d;
    float f;
    dec_value dec;
    blob_desc blob;
    const void *locator;
    unsigned char raw[56];
  } value;
};
static_assert(sizeof(val_desc) == 64, "val_desc is four words and a 56-byte value");
