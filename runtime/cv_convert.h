// Code-set conversion helpers of the client runtime: strings between the
// client, database and OS-side code sets through the converters of loc_state
// (or any converter), into a caller's buffer, in place, into a new buffer or
// into a growable one; the two OS calls that take a file name in the OS-side
// code set; the database-name parser; the 16-bit name hash; and
// the 8-bit test of settings.
//
// A null converter means no conversion: the text is copied unchanged.
// Input: a text and an optional byte count; without a count the text is
// NUL-terminated and converted through its terminator (the output then holds
// the converted terminator too); the terminator is that of the source code
// set (two zero bytes for a converter that reads two-byte units).
//
// Buffer size n from the converter's expansion factor F (1.0 without one;
// a factor that is not a finite positive number counts as 1.0) and the
// input length L (the count, or the string length): n = L x F when that is a
// whole number, else the product rounded up; one more for a NUL-terminated
// input. No conversion writes past the buffer it is given: a converter whose
// factor understates its output reports the output full.
//
// Failures: -1 with the thread's locale error set: -23112 bad arguments,
// -23103 a character that cannot be converted (converter error 1 or 7),
// -23113 another conversion error, -23102 no memory.
#pragma once
#include <stdint.h>

#include "locale/qz_convert.h"

// A growable output buffer owned by the caller (free bytes with free()).
struct cv_growbuf {
  int32_t capacity;
  char *bytes;
};

// One node of a name hash table's bucket chain; an entry begins with a
// pointer to its name.
struct name_hash_node {
  name_hash_node *next;
  void *entry;
};
struct name_hash_table {
  int32_t buckets;
  name_hash_node **heads;
};

extern "C" {
// The buffer size n for the input (see above); -1 when it exceeds 32 bits.
int32_t cv_buffer_size(const qz_cv *cv, const char *text, const int32_t *count);

// Into dst (size bytes). Bad arguments: null text or dst, size <= 0, count
// <= 0. *full is set to 1 when the output filled dst (the bytes converted so
// far stay; success). Bytes written; 0 without a converter after copying the
// text (count bytes, or the string with its terminator; at most size).
int32_t cv_convert(qz_cv *cv, const char *text, const int32_t *count, char *dst, int32_t size,
                   int32_t *full);
// In the text's own buffer of bufsize bytes, through a temporary buffer of
// n + 4 bytes of which at most bufsize are used; converts L bytes and writes
// no terminator. Bytes written (0 and nothing changed without a converter);
// *full as cv_convert.
int32_t cv_convert_in_place(qz_cv *cv, char *text, const int32_t *count, int32_t bufsize,
                            int32_t *full);
// Into a new buffer of n + 4 bytes in *out (the caller frees it): the bytes
// written. Without a converter *out is a copy of the text (count bytes, or
// the string with its terminator) and the result 0. A conversion error
// frees the buffer, leaves *out null and gives -1 with -23103.
int32_t cv_convert_alloc(qz_cv *cv, const char *text, const int32_t *count, char **out);
// The bytes cv_convert_alloc would write (-1 with -23103 on failure);
// without a converter the string length plus 1, or the count (-1 when it is
// negative).
int32_t cv_converted_len(qz_cv *cv, const char *text, const int32_t *count);
// Into buf, reallocated to n + 4 bytes (capacity n) when its capacity is
// below n; converts with room n. Bytes written; without a converter copies
// the text (count bytes, or the string with its terminator) and gives 0.
int32_t cv_convert_growbuf(qz_cv *cv, const char *text, const int32_t *count, cv_growbuf *buf);

// nt_file_access of the name, first converted to the OS-side code set into
// 128 bytes when a client-to-OS converter is loaded: 0, or -1 (the OS error
// set; unchanged when the name did not convert or fill the buffer).
int32_t cv_file_access(const char *name, int32_t mode);
// chdir after the same conversion into 1025 bytes: 0 or -1.
int32_t cv_chdir(const char *dir);

// Splits "db@server", "//server/db", "//server" or "db" into the two buffers
// (each filled only below its size, terminator included). *path is 1 when the
// database name holds a '/' (after its first character with "//"), *dslash
// when the text begins with "//". The at sign is found character by
// character in a multibyte database locale. 0, or -1 (null or empty text, a
// part too long, an empty server name after '@' or '//').
int32_t dbname_parse(const char *spec, char *db, int32_t db_size, char *server,
                     int32_t server_size, int32_t *path, int32_t *dslash);

// The bucket of name in a table of size buckets (0 for size <= 0).
int32_t name_hash(const char *name, int32_t size);
// The first entry of the name's bucket whose name matches exactly; null for
// a null table or name, or none.
void *name_hash_lookup(const name_hash_table *table, const char *name);

// 1 when the text holds a byte of 0x80 or above, else 0 (0 for null).
int32_t text_has_8bit(const char *text);
}
