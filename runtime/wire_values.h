// Wire and storage forms of SMALLFLOAT and FLOAT values and of the TEXT/BYTE
// descriptor.
//
// Floats travel as IEEE 754 bytes in the client's byte order (little-endian
// here), not in network order; NULL is all bytes 0xFF. The 56-byte blob_desc
// is in host order in memory and big-endian on the wire.
#pragma once
#include <stdint.h>

enum { BLOB_DESC_WIRE_SIZE = 56 };

struct blob_desc {
  int16_t h[2];   // wire offset 0: two 16-bit fields
  int32_t w[7];   // wire offset 4: seven 32-bit fields
  int16_t s[4];   // wire offset 32: four 16-bit fields
  int32_t t[4];   // wire offset 40: four 32-bit fields
};

extern "C" {
// The double rounded to single precision into 4 bytes; the position after.
unsigned char *wire_put_float(double value, unsigned char *dst);
// The double into 8 bytes; the position after.
unsigned char *wire_put_double(double value, unsigned char *dst);
// The value of 4 (8) bytes; all 0xFF gives 0.0 with *is_null 1, else *is_null 0.
double wire_get_float(const unsigned char *src, int16_t *is_null);
double wire_get_double(const unsigned char *src, int16_t *is_null);
// The value, or the NULL pattern when null_flag is not 0.
void wire_put_float_or_null(double value, unsigned char *dst, int16_t null_flag);
void wire_put_double_or_null(double value, unsigned char *dst, int16_t null_flag);

// Host descriptor to its 56 wire bytes, and back.
void blob_desc_to_wire(const blob_desc *desc, unsigned char *wire);
void blob_desc_from_wire(const unsigned char *wire, blob_desc *desc);
}
