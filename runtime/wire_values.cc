// SMALLFLOAT/FLOAT wire bytes with their NULL pattern, and the big-endian
// form of the TEXT/BYTE descriptor.
#include "runtime/wire_values.h"

#include <stddef.h>
#include <bit>
#include <string.h>

namespace {

// Shifting fixes the byte order whatever the host's own order is: the lowest byte goes first.
void put_le(unsigned char *p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
uint64_t get_le(const unsigned char *p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}
// Compares raw bytes because the NULL pattern, read as a float or double, is a NaN, and a NaN does
// not compare equal even to itself.
bool all_ff(const unsigned char *p, int n) {
  for (int i = 0; i < n; ++i) {
    if (p[i] != 0xFF) return false;
  }
  return true;
}

// The cast to unsigned keeps the two's complement bits: -2 becomes FF FE.
void put_be16(unsigned char *p, int16_t v) {
  auto u = static_cast<uint16_t>(v);
  p[0] = static_cast<unsigned char>(u >> 8);
  p[1] = static_cast<unsigned char>(u);
}
void put_be32(unsigned char *p, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (24 - 8 * i));
}
int16_t get_be16(const unsigned char *p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }
// Collected in an unsigned word, so that a set top bit is not shifted into a sign; the cast at the
// end restores negative values.
int32_t get_be32(const unsigned char *p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u = (u << 8) | p[i];
  return static_cast<int32_t>(u);
}

}  // namespace

extern "C" {

// Narrowed to float first, then its bits are taken: 1.0 is 0x3F800000 and goes out as 00 00 80 3F.
unsigned char *wire_put_float(double value, unsigned char *dst) {
  put_le(dst, std::bit_cast<uint32_t>(static_cast<float>(value)), 4);
  return dst + 4;
}

unsigned char *wire_put_double(double value, unsigned char *dst) {
  put_le(dst, std::bit_cast<uint64_t>(value), 8);
  return dst + 8;
}

double wire_get_float(const unsigned char *src, int16_t *is_null) {
  // The NULL test needs every byte to be FF; a NaN with any other bit pattern is returned as a
  // value.
  if (all_ff(src, 4)) {
    *is_null = 1;
    return 0.0;
  }
  *is_null = 0;
  return std::bit_cast<float>(static_cast<uint32_t>(get_le(src, 4)));
}

double wire_get_double(const unsigned char *src, int16_t *is_null) {
  if (all_ff(src, 8)) {
    *is_null = 1;
    return 0.0;
  }
  *is_null = 0;
  return std::bit_cast<double>(get_le(src, 8));
}

void wire_put_float_or_null(double value, unsigned char *dst, int16_t null_flag) {
  // Any non-zero flag means NULL, so a negative indicator can be passed as it is. Only the 4 bytes
  // of the value are written.
  if (null_flag != 0) {
    memset(dst, 0xFF, 4);
  } else {
    wire_put_float(value, dst);
  }
}

void wire_put_double_or_null(double value, unsigned char *dst, int16_t null_flag) {
  if (null_flag != 0) {
    memset(dst, 0xFF, 8);
  } else {
    wire_put_double(value, dst);
  }
}

// The four groups take 4, 28, 8 and 16 bytes, which together fill all 56. The offsets here and in
// blob_desc_from_wire must stay the same.
void blob_desc_to_wire(const blob_desc *d, unsigned char *wire) {
  memset(wire, 0, BLOB_DESC_WIRE_SIZE);
  for (int i = 0; i < 2; ++i) put_be16(wire + 2 * i, d->h[i]);
  for (int i = 0; i < 7; ++i) put_be32(wire + 4 + 4 * i, d->w[i]);
  for (int i = 0; i < 4; ++i) put_be16(wire + 32 + 2 * i, d->s[i]);
  for (int i = 0; i < 4; ++i) put_be32(wire + 40 + 4 * i, d->t[i]);
}

void blob_desc_from_wire(const unsigned char *wire, blob_desc *d) {
  for (int i = 0; i < 2; ++i) d->h[i] = get_be16(wire + 2 * i);
  for (int i = 0; i < 7; ++i) d->w[i] = get_be32(wire + 4 + 4 * i);
  for (int i = 0; i < 4; ++i) d->s[i] = get_be16(wire + 32 + 2 * i);
  for (int i = 0; i < 4; ++i) d->t[i] = get_be32(wire + 40 + 4 * i);
}

}  // extern "C"

static_assert(sizeof(blob_desc) == BLOB_DESC_WIRE_SIZE, "blob_desc is 56 bytes");
// Ties the struct to the offsets written above: a field added or resized in blob_desc stops the
// build.
static_assert(offsetof(blob_desc, w) == 4 && offsetof(blob_desc, s) == 32 && offsetof(blob_desc, t) == 40,
              "blob_desc field offsets match the wire");
