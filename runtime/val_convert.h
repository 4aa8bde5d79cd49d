// Value conversion: SQL column storage forms, value descriptors (val_desc)
// and host variables, with their sizes, NULL patterns and the scalar
// conversions behind them. Every conversion clears the thread's last value
// error (val_set_error) at its start and returns it at the end.
//
// SQL type codes 0..16 (val_desc.h; flags in bits 0x0700, 0x0100 NOT NULL)
// and host type codes:
//   code host variable                        size (declared length L)  NULL
//   100  char array, blank-padded, terminated  L + 1                    first byte 0
//   101  int16_t                               2                        -32768
//   102  int (taken as 103)                    4                        0x80000000
//   103  int32_t                               4                        0x80000000
//   104  float                                 4                        4 bytes 0xFF
//   105  double                                8                        8 bytes 0xFF
//   106  (none)                                0
//   107  dec_value                             22                       sign -1
//   108  fixed chars, not terminated           L                        first byte 0
//   109  string, trailing blanks removed       L + 1                    first byte 0
//   110  date_value                            4                        0x80000000
//   111  dec_value holding MONEY               22                       sign -1
//   112  val_dt_host DATETIME                  24                       sign -1
//   113  blob_locator                          sizeof(blob_locator)     indicator -1
//   114  varchar, terminated                   (L & 0xFF) + 1           first byte 0
//   115  val_dt_host INTERVAL                  24                       sign -1
//   116  file name of a BYTE or TEXT value     L + 1                    first byte 0
// Storage forms: CHAR/NCHAR L blank-padded bytes (NULL: first byte 0);
// SMALLINT, INTEGER, SERIAL, DATE big-endian (NULL -32768, 0x80000000);
// FLOAT, SMALLFLOAT in client byte order (NULL all 0xFF); DECIMAL, MONEY,
// DATETIME, INTERVAL dec_packed of n = ((L >> 8) + (L & 1) + 3) / 2 bytes
// (NULL all 0); BYTE, TEXT the 56-byte blob_desc in wire order (NULL: flags
// bit 0x01) in a 64-byte slot; VARCHAR, NVARCHAR a length byte and the bytes
// (NULL: length 1 and a zero byte).
//
// BYTE and TEXT: a descriptor from the host points at the host's locator
// (spare VAL_SPARE_HOST_LOCATOR), one from storage holds the blob_desc;
// storage forms never carry a pointer. Locator to storage writes a blob_desc
// of zeros but its flags (NULL, and 0x10 for the locator's open flag 0x20);
// storage to locator writes the locator's indicator (0), data type (the
// column's), size (0) and open flag 0x20 (descriptor flag 0x10), and keeps
// the rest of the application's locator. A host locator into a locator is
// copied whole. A locator descriptor with a null pointer gives -1269.
//
// Character values become DATEs by the DBDATE setting (date_from_text), the
// exact text "today" today's date. DATE, DATETIME and INTERVAL values into
// character fields take their display texts (val_display).
//
// Errors: -406 no thread state or memory; -608 a BYTE or TEXT value meets
// another type; -1210 a DATE outside -693594..2958464; -1213 not a number;
// -1214 outside the SMALLINT range; -1215 outside the INTEGER range; -1222
// outside the SMALLFLOAT range; -1223 a DECIMAL that cannot become a double;
// -1225 NULL into a NOT NULL column; -1226 a DECIMAL whose integer digits do
// not fit the column; -1235 a host character buffer too small; -1260 no
// conversion between the types, and a DECIMAL, MONEY, DATETIME or INTERVAL
// column length whose packed bytes would not fit the column's storage size
// (a precision above 32; both ways, nothing read or written); -1269 a locator or file host variable for a
// value that is not BYTE or TEXT.
#pragma once
#include <stdint.h>

#include "runtime/blob_locator.h"
#include "runtime/date_value.h"
#include "runtime/val_desc.h"

enum {
  HOST_CHAR = 100,
  HOST_SMALLINT = 101,
  HOST_INT = 102,
  HOST_LONG = 103,
  HOST_FLOAT = 104,
  HOST_DOUBLE = 105,
  HOST_NONE = 106,
  HOST_DECIMAL = 107,
  HOST_FIXCHAR = 108,
  HOST_STRING = 109,
  HOST_DATE = 110,
  HOST_MONEY = 111,
  HOST_DATETIME = 112,
  HOST_LOCATOR = 113,
  HOST_VARCHAR = 114,
  HOST_INTERVAL = 115,
  HOST_FILE = 116,
  VAL_LOCATOR_SIZE = sizeof(blob_locator),
  // The descriptor's flags field: the last of its four 16-bit fields at
  // wire offset 32 (offset 38).
  VAL_BLOB_FLAGS = 3,
  VAL_BLOB_FLAG_NULL = 0x01,
  VAL_BLOB_FLAG_LOCATOR = 0x10,
  // val_desc.spare of a BYTE or TEXT descriptor whose value points at a
  // host locator (val_from_host); any other spare means a blob_desc.
  VAL_SPARE_HOST_LOCATOR = HOST_LOCATOR,
  VAL_ERR_NOMEM = -406,
  VAL_ERR_BLOB_TYPE = -608,
  VAL_ERR_DATE_RANGE = -1210,
  VAL_ERR_NOT_NUMERIC = -1213,
  VAL_ERR_SMALLINT = -1214,
  VAL_ERR_INTEGER = -1215,
  VAL_ERR_SMALLFLOAT = -1222,
  VAL_ERR_DOUBLE = -1223,
  VAL_ERR_NOT_NULL = -1225,
  VAL_ERR_DEC_FIT = -1226,
  VAL_ERR_HOST_SHORT = -1235,
  VAL_ERR_CONVERT = -1260,
  VAL_ERR_LOCATOR = -1269,
};

// Host record of DATETIME (112) and INTERVAL (115): the qualifier and the
// field digits.
struct val_dt_host {
  int16_t qualifier;
  dec_value dec;
};
static_assert(sizeof(val_dt_host) == 24, "DATETIME host record is 24 bytes");

extern "C" {
// Size in bytes of an SQL (0..16) or host (100..116) type of declared length
// len; 0 for other codes.
int32_t val_storage_size(int32_t type, int32_t len);
// Host code to SQL code (102 as 103; SQL codes pass; others -1).
int32_t val_ctype_to_sqltype(int32_t code);
// SQL code to host code (102 gives 103; others pass unchanged).
int32_t val_sqltype_to_ctype(int32_t code);

// Storage bytes of a column (type, length) to a descriptor; character
// values point into the storage, which holds val_storage_size bytes (CHAR:
// the length; a VARCHAR whose length is 0 mod 256: the length byte and as
// many bytes as it counts). 0.
int32_t val_from_storage(const unsigned char *storage, int32_t type, int32_t len,
                         val_desc *out);
// Descriptor into the storage of a column (type with flags, length); the
// buffer holds val_storage_size(type, len) bytes. 0 or an error.
int32_t val_to_storage(const val_desc *desc, unsigned char *storage, int32_t type, int32_t len);
// Host variable (type, length n, optional indicator) to a descriptor: 0, or
// -1 for an unknown type, a null host variable or a DECIMAL, MONEY,
// DATETIME or INTERVAL digit count outside 0..16; -1200 for such a value
// whose exponent lies outside -64..63 (no digit of it is ever formatted).
int32_t val_from_host(const void *host, int32_t ctype, val_desc *out, int32_t n,
                      const int16_t *indicator);
// Descriptor into a host variable of n bytes (an SQL type selects its host
// type); the indicator, when given, receives the full count of a cut
// character value, else 1 after an error and 0 otherwise. The value error.
int32_t val_to_host(const val_desc *desc, void *host, int32_t ctype, int32_t n,
                    int16_t *indicator);
// 1 when the host variable holds its type's NULL pattern (codes 100..116;
// SQL codes select their host type), else 0.
int32_t val_host_is_null(int32_t ctype, const void *host);
// Writes the NULL pattern of the host type.
void val_set_host_null(int32_t ctype, void *host);

// Scalar conversions of a descriptor; NULL gives the type's NULL.
int32_t val_to_smallint(const val_desc *desc, int16_t *out);
int32_t val_to_int(const val_desc *desc, int32_t *out);
int32_t val_to_date(const val_desc *desc, date_value *out);
int32_t val_to_double(const val_desc *desc, double *out);
// NULL, or an empty or all-blank character value: *is_null 1 and 0.0.
int32_t val_to_double_nullable(const val_desc *desc, double *out, int16_t *is_null);
int32_t val_to_dec(const val_desc *desc, dec_value *out);
// As val_to_dec; a character value is read without trailing blanks, at most
// 80 bytes of it.
int32_t val_to_dec_trimmed(const val_desc *desc, dec_value *out);
// Into a DATETIME or INTERVAL record with qualifier (0: the descriptor's).
int32_t val_to_datetime(const val_desc *desc, val_dt_host *out, int32_t qualifier);
int32_t val_to_interval(const val_desc *desc, val_dt_host *out, int32_t qualifier);

// Fits value to a DECIMAL column length P << 8 | S (S 255: floating,
// rounded to P significant digits): 0, or -1 when the integer digits do not
// fit.
int32_t dec_fit_column(dec_value *value, int32_t col_len);
// 1 for an empty or all white-space text of len bytes, else 0.
int32_t text_is_blank(const char *text, int32_t len);
}
