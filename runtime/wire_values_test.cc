/*
 * Checks the wire forms byte by byte, and then by reading them back. The float tests cover byte
 * order, rounding to single precision and the difference between NULL and an ordinary NaN. The
 * descriptor test uses a different value in each field, so that swapped fields or a wrong offset
 * show up.
 */
#include "runtime/wire_values.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <limits>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

TEST(WireFloat, BytesAreLittleEndianIeee) {
  unsigned char buf[8];
  EXPECT_EQ(wire_put_float(1.0, buf), buf + 4);
  EXPECT_EQ(bytes(buf, buf + 4), (bytes{0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(wire_put_double(1.0, buf), buf + 8);
  EXPECT_EQ(bytes(buf, buf + 8), (bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  wire_put_double(-2.5, buf);
  EXPECT_EQ(bytes(buf, buf + 8), (bytes{0, 0, 0, 0, 0, 0, 0x04, 0xC0}));
}

TEST(WireFloat, RoundTripsAndRounding) {
  unsigned char buf[8];
  // Starts at a value the readers do not produce, so the check for 0 proves that they set it.
  int16_t ind = 7;
  const double values[] = {0.0, -0.0, 3.25, -1e300, 1e-310, std::numeric_limits<double>::infinity()};
  for (double v : values) {
    wire_put_double(v, buf);
    double back = wire_get_double(buf, &ind);
    EXPECT_EQ(ind, 0);
    // Compared as bytes, because == would take -0.0 and 0.0 for equal.
    EXPECT_EQ(memcmp(&back, &v, 8), 0) << v;
  }
  wire_put_float(0.1, buf);  // rounded to single precision
  EXPECT_EQ(wire_get_float(buf, &ind), static_cast<double>(0.1f));
  EXPECT_EQ(ind, 0);
  wire_put_float(1e40, buf);  // beyond float range
  EXPECT_TRUE(isinf(wire_get_float(buf, &ind)));
}

TEST(WireFloat, NullPatterns) {
  unsigned char buf[8];
  int16_t ind = 0;
  memset(buf, 0xFF, 8);
  EXPECT_EQ(wire_get_double(buf, &ind), 0.0);
  EXPECT_EQ(ind, 1);
  ind = 0;
  EXPECT_EQ(wire_get_float(buf, &ind), 0.0);
  EXPECT_EQ(ind, 1);
  // One byte off the pattern is a value (a NaN), not NULL.
  buf[7] = 0x7F;
  EXPECT_TRUE(isnan(wire_get_double(buf, &ind)));
  EXPECT_EQ(ind, 0);
  // The change to buf[7] lies outside the four bytes of a float, which would still read as NULL;
  // the float needs a changed byte of its own.
  buf[0] = 0xFE;
  EXPECT_TRUE(isnan(wire_get_float(buf, &ind)));
  EXPECT_EQ(ind, 0);

  memset(buf, 0, 8);
  wire_put_double_or_null(2.0, buf, 1);
  EXPECT_EQ(bytes(buf, buf + 8), bytes(8, 0xFF));
  wire_put_double_or_null(1.0, buf, 0);
  EXPECT_EQ(bytes(buf, buf + 8), (bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  memset(buf, 0, 8);
  // A flag of -1 also means NULL, and the last four bytes must stay 0.
  wire_put_float_or_null(2.0, buf, -1);
  EXPECT_EQ(bytes(buf, buf + 8), (bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
  wire_put_float_or_null(1.0, buf, 0);
  EXPECT_EQ(bytes(buf, buf + 4), (bytes{0x00, 0x00, 0x80, 0x3F}));
}

TEST(BlobDesc, WireOrderIsBigEndianAtFixedOffsets) {
  blob_desc d{};
  d.h[0] = 0x0102;
  d.h[1] = -2;
  for (int i = 0; i < 7; ++i) d.w[i] = 0x10203040 + i;
  // A negative value checks the sign handling: -1000 is FF FF FC 18 on the wire.
  d.w[6] = -1000;
  for (int i = 0; i < 4; ++i) d.s[i] = static_cast<int16_t>(0x0A00 + i);
  for (int i = 0; i < 4; ++i) d.t[i] = 0x50607080 + i;
  // Two bytes more than the descriptor needs, filled with AA to catch a write past its end.
  unsigned char wire[BLOB_DESC_WIRE_SIZE + 2];
  memset(wire, 0xAA, sizeof wire);
  blob_desc_to_wire(&d, wire);
  EXPECT_EQ(bytes(wire, wire + 4), (bytes{0x01, 0x02, 0xFF, 0xFE}));
  EXPECT_EQ(bytes(wire + 4, wire + 8), (bytes{0x10, 0x20, 0x30, 0x40}));
  EXPECT_EQ(bytes(wire + 28, wire + 32), (bytes{0xFF, 0xFF, 0xFC, 0x18}));
  EXPECT_EQ(bytes(wire + 32, wire + 34), (bytes{0x0A, 0x00}));
  EXPECT_EQ(bytes(wire + 38, wire + 40), (bytes{0x0A, 0x03}));
  EXPECT_EQ(bytes(wire + 40, wire + 44), (bytes{0x50, 0x60, 0x70, 0x80}));
  EXPECT_EQ(bytes(wire + 52, wire + 56), (bytes{0x50, 0x60, 0x70, 0x83}));
  EXPECT_EQ(wire[56], 0xAA);  // nothing past the 56 bytes
  EXPECT_EQ(wire[57], 0xAA);

  blob_desc back;
  // Filled with 55 so that a field the reader missed would differ from d in the byte comparison,
  // which is possible because the struct has no padding.
  memset(&back, 0x55, sizeof back);
  blob_desc_from_wire(wire, &back);
  EXPECT_EQ(memcmp(&back, &d, sizeof d), 0);
  EXPECT_EQ(back.w[6], -1000);
  EXPECT_EQ(back.h[1], -2);
}

}  // namespace
