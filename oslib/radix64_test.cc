/*
 * Checks the encoder and decoder against a vector file and hand-worked cases, running both into
 * pre-filled buffers with spare room so that a byte written past the result shows as a changed
 * filler. The vector file is found through an environment variable, which must be set for that
 * test to run. The last test looks at the calling thread's table flag directly, before and after a
 * decode.
 */
#include "oslib/radix64.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/rt_tls.h"

namespace {

std::string encode(const std::vector<unsigned char> &in) {
  std::string out(os_radix64_encoded_len((int32_t)in.size()) + 4, '#');
  os_radix64_encode(in.data(), out.data(), (int32_t)in.size());
  return out;  // keeps the '#' guard bytes after what was written
}

std::vector<unsigned char> decode(const std::string &text, size_t room) {
  std::vector<unsigned char> out(room, 0xEE);
  os_radix64_decode(text.data(), out.data(), (int32_t)text.size());
  return out;
}

std::vector<unsigned char> from_hex(const std::string &hex) {
  std::vector<unsigned char> v;
  // The vector file writes "-" for an empty field, since reading with >> would skip over a blank
  // one.
  if (hex == "-") return v;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) v.push_back((unsigned char)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
  return v;
}

}  // namespace

TEST(Radix64, MatchesPythonsBase64WithDotUnderscoreAndNoPadding) {
  const char *src = getenv("TAVL_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  std::ifstream in(std::string(src) + "/testing/radix64/vectors.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string hex, text;
    ls >> hex >> text;
    if (text == "-") text.clear();
    std::vector<unsigned char> bytes = from_hex(hex);
    ASSERT_EQ((size_t)os_radix64_encoded_len((int32_t)bytes.size()), text.size()) << line;
    EXPECT_EQ(encode(bytes), text + "####") << line;
    // Three spare bytes are room for one more whole group, so a decoder that rounds up is caught.
    std::vector<unsigned char> back = decode(text, bytes.size() + 3);
    EXPECT_EQ(std::vector<unsigned char>(back.begin(), back.begin() + (long)bytes.size()), bytes) << line;
    for (size_t i = bytes.size(); i < back.size(); i++) EXPECT_EQ(back[i], 0xEE) << "wrote past the end: " << line;
    cases++;
  }
  // An empty or shortened file would otherwise pass with little or nothing compared.
  EXPECT_GE(cases, 100);
}

TEST(Radix64, KnownForms) {
  EXPECT_EQ(encode({0x00, 0x10, 0x83}), "ABCD####");
  // 0xFF gives 63 ("_"), and its two left-over bits give 3 << 4 = 48 ("w").
  EXPECT_EQ(encode({0xFF}), "_w####");
  EXPECT_EQ(encode({0xFB, 0xFF, 0xFE}), ".__.####");  // 62 and 63
  EXPECT_EQ(encode({}), "####");

  struct {
    const char *text;
    std::vector<unsigned char> bytes;
  } rows[] = {
      {"AA", {0x00, 0xEE}},
      {"A", {0xEE}},  // a single character gives nothing
      {"_w", {0xFF, 0xEE}},
      {"ABCD", {0x00, 0x10, 0x83, 0xEE}},
      {"+BCD", {0x00, 0x10, 0x83, 0xEE}},  // outside the alphabet: as "A"
      {"ABCDA", {0x00, 0x10, 0x83, 0xEE}},
  };
  for (auto &r : rows) EXPECT_EQ(decode(r.text, r.bytes.size()), r.bytes) << r.text;
}

TEST(Radix64, HighBytesDecodeAsZeroWithoutLeavingTheTable) {
  // Every byte value >= 0x80 counts as 0, like any other foreign character.
  for (int c = 0x80; c <= 0xFF; c++) {
    // The foreign byte sits second, so its zero shows in two output bytes, between characters of
    // value 63.
    std::string text = "____";
    text[1] = (char)c;
    std::vector<unsigned char> out = decode(text, 3);
    // s0 = 63, s1 = 0, s2 = s3 = 63
    EXPECT_EQ(out, (std::vector<unsigned char>{0xFC, 0x0F, 0xFF})) << c;
  }
}

TEST(Radix64, DecodeTableIsBuiltPerThread) {
  std::vector<unsigned char> main_out = decode("ABCD", 3);
  EXPECT_EQ(rt_tls()->radix64_ready, 1);
  int ready_before = -1, ready_after = -1;
  std::vector<unsigned char> other;
  std::thread t([&] {
    // A new thread has its own block, so the flag is still 0 although the first thread has built
    // its table.
    ready_before = rt_tls()->radix64_ready;
    other = decode("ABCD", 3);
    ready_after = rt_tls()->radix64_ready;
  });
  t.join();
  EXPECT_EQ(ready_before, 0);
  EXPECT_EQ(ready_after, 1);
  EXPECT_EQ(other, main_out);
}
