// The SQLSTATE mapping file writer: the source list's errors and the bytes
// of the file it writes.
#include "tools/pamgen/pamgen_write.h"

#include <gtest/gtest.h>

namespace {

TEST(Pamgen, ImageIsSortedDescendingBigEndian) {
  std::vector<pamgen_record> recs;
  std::string error;
  // The codes come in as -1803, 100, 0 and must leave as 100, 0, -1803.
  ASSERT_EQ(pamgen_parse("# comment\n-1803 1803 08003\n\n100 100 02000  # rows\n0 0 00000\n", &recs, &error), 0);
  const std::string image = pamgen_image(recs);
  // Explicit lengths keep the zero bytes in the strings. The literals are split before the
  // SQLSTATE so that its digits aren't read as part of the hex escape.
  const std::string want = std::string("quor00\0\0\0\3", 10) + std::string("\0\0\0\x64\0\0\0\x64" "02000", 13) +
                           std::string("\0\0\0\0\0\0\0\0" "00000", 13) +
                           std::string("\xFF\xFF\xF8\xF5\0\0\x07\x0B" "08003", 13);
  EXPECT_EQ(image, want);
}

TEST(Pamgen, BadLinesAreRefusedWithTheirNumber) {
  struct bad {
    const char *text;
    const char *error;
  };
  // In turn: a code that isn't a number, four characters, a lower-case letter, a missing field, an
  // extra field, a repeated code and a code beyond 32 bits.
  for (const bad &b : {bad{"1 1 00000\nx 1 00000\n", "line 2"}, bad{"1 1 0000\n", "line 1"},
                       bad{"1 1 0000a\n", "line 1"}, bad{"1 1\n", "line 1"}, bad{"1 1 00000 extra\n", "line 1"},
                       bad{"5 5 00000\n5 6 00001\n", "listed twice"}, bad{"99999999999 1 00000\n", "line 1"}}) {
    std::vector<pamgen_record> recs;
    std::string error;
    EXPECT_EQ(pamgen_parse(b.text, &recs, &error), -1) << b.text;
    EXPECT_NE(error.find(b.error), std::string::npos) << b.text << ": " << error;
  }
}

}  // namespace
