// Tests of the server side's reading of a first message and of the answer
// header.
#include "net/asf_mux_server.h"

#include <gtest/gtest.h>

#include <string>

#include "oslib/radix64.h"

namespace {

// Checks which first messages are taken as requests and which version, flags and answer header
// follow, by calling the functions directly on strings built here, without a connection. The
// helpers make a binary header and a framed text; a table of cases runs through the classifier,
// and the second test passes the agreed values on to the answer header.
std::string header(int len, int type, int byte, int value = 0) {
  return std::string{static_cast<char>(len >> 8), static_cast<char>(len & 0xFF),
                     static_cast<char>(type), static_cast<char>(byte),
                     static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

std::string framed_text(const std::string &text, int byte) {
  // The length counts the text and the 6 raw header bytes, not the 10 bytes sent: sqlexec x has 9
  // characters and gives 15, with the payload at offset 10.
  std::string h = header(static_cast<int>(text.size()) + 6, 1, byte);
  char enc[16] = {0};
  os_radix64_encode(reinterpret_cast<const unsigned char *>(h.data()), enc, 6);
  return "db" + std::string(enc, 8) + text;
}

TEST(AsfMuxServer, FirstMessageForms) {
  const std::string text = "dbxserv 9.40 sqli kj\n";
  struct fcase {
    const char *what;
    std::string msg;
    int32_t rc;
    int32_t length;
    int32_t byte;
    int32_t skip;
  } cases[] = {
      {"binary request", header(20, 1, 0x80 | 61) + std::string(14, 'b'), 0, 20, 0x80 | 61, 6},
      {"plain text request", text, 0, static_cast<int32_t>(text.size()) + 6, 0, 0},
      {"framed text request", framed_text("sqlexec x", 62), 0, 15, 62, 10},
      {"eight bytes", header(20, 1, 61) + "ab", ASF_E_FIRST_MESSAGE, 0, 0, 0},
      {"length below 7", header(6, 1, 61) + "abc", ASF_E_FIRST_MESSAGE, 0, 0, 0},
      {"not a request", header(20, 6, 0) + std::string(14, 'd'), ASF_E_FIRST_MESSAGE, 0, 0, 0},
      {"text whose header is no request", "dbAAAAAAAAzzz", ASF_E_FIRST_MESSAGE, 0, 0, 0},
      {"long text, not db", std::string("zz") + std::string(20, 'q'), ASF_E_FIRST_MESSAGE, 0, 0,
       0},
  };
  for (const fcase &c : cases) {
    SCOPED_TRACE(c.what);
    mux_frame_header h{};
    // A value that is no valid offset, so a missing assignment shows.
    int32_t skip = -1;
    ASSERT_EQ(sl_mux_first_header(reinterpret_cast<const unsigned char *>(c.msg.data()),
                                  static_cast<int32_t>(c.msg.size()), &h, &skip),
              c.rc);
    // After a refusal the header and offset mean nothing and are not compared.
    if (c.rc != 0) continue;
    EXPECT_EQ(h.type, 1);
    EXPECT_EQ(h.length, c.length);
    EXPECT_EQ(h.byte, c.byte);
    EXPECT_EQ(skip, c.skip);
  }
}

TEST(AsfMuxServer, MultiplexingIsAgreedOnlyWithAMultiplexedListener) {
  int32_t agreed = 0;
  // Starts as neither 0 nor 3, so the test sees that it is overwritten.
  uint32_t flags = 9;
  sl_mux_first_agree(0x80 | 62, 61, 0, &agreed, &flags);
  EXPECT_EQ(agreed, 61);
  EXPECT_EQ(flags, 0u);
  mux_frame_header h = sl_mux_answer_header(30, 0, 0, agreed, flags, 2056);
  EXPECT_EQ(h.type, 2);
  EXPECT_EQ(h.byte, 61);  // no bit 7: neither side frames after this
  EXPECT_EQ(h.length, 36);
  EXPECT_EQ(h.value, 2056);
  // Now the client's version is the lower one, and one multiplexed listener allows flags 3.
  sl_mux_first_agree(0x80 | 60, 61, 1, &agreed, &flags);
  EXPECT_EQ(agreed, 60);
  EXPECT_EQ(flags, 3u);
  EXPECT_EQ(sl_mux_answer_header(10, 0, 1, agreed, flags, 512).byte, 0x80 | 60);
  h = sl_mux_answer_header(10, 5, 1, agreed, flags, 512);
  EXPECT_EQ(h.type, 12);
  EXPECT_EQ(h.byte, 0x80 | 5);
  EXPECT_EQ(sl_mux_answer_header(10, 5, 0, agreed, flags, 512).type, 11);
}

}  // namespace
