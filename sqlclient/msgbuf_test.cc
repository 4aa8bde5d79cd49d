// Message buffer: wire bytes of the writers, reads split at every buffer
// boundary, flushing into small send buffers, retries, lost connections.
#include "sqlclient/msgbuf.h"

#include <gtest/gtest.h>

#include <functional>

#include "sqlclient/sql_diag.h"
#include "sqlclient/fake_conn_fixture.h"
#include "sqlclient/sql_test_env.h"

using namespace sqltest;

namespace {

class MsgbufTest : public fake_conn_test {
 protected:
  void SetUp() override { remake(fake_assoc{}.send_size); }
  // A fresh connection whose send buffers hold size bytes.
  void remake(int32_t size) {
    open_fake(CONN_CAP_V600 | 0x42, size);
    if (conn) buf = conn->buf;
  }
  std::string flushed() {
    EXPECT_EQ(msgbuf_flush(buf), 0);
    return fake.sent;
  }
  msgbuf *buf = nullptr;
};

struct writer_case {
  const char *name;
  std::function<void(msgbuf *)> write;
  std::string bytes;
};

TEST_F(MsgbufTest, WritersGiveTheWireBytes) {
  dec_value d{};
  ASSERT_EQ(dec_from_long(1234, &d), 0);  // 12 34 at exponent 2
  blob_desc desc{};
  unsigned char wire[56];
  blob_desc_to_wire(&desc, wire);
  const std::vector<writer_case> cases = {
      {"int16", [](msgbuf *b) { msgbuf_put_int16(-2, b); }, "\xFF\xFE"},
      {"len16 low bits", [](msgbuf *b) { msgbuf_put_len16(0x12345, b); }, "\x23\x45"},
      {"int32", [](msgbuf *b) { msgbuf_put_int32(0x01020304, b); }, "\x01\x02\x03\x04"},
      {"byte", [](msgbuf *b) { msgbuf_put_byte(0x1AB, b); }, "\xAB"},
      {"pad", [](msgbuf *b) { msgbuf_put_pad(b); }, std::string(1, '\0')},
      {"odd string", [](msgbuf *b) { msgbuf_put_string("abc", 3, b); }, std::string("\x00\x03" "abc\x00", 6)},
      {"even string", [](msgbuf *b) { msgbuf_put_string("ab", 2, b); }, std::string("\x00\x02" "ab", 4)},
      {"empty string", [](msgbuf *b) { msgbuf_put_string("", 0, b); }, std::string(2, '\0')},
      {"padded odd", [](msgbuf *b) { msgbuf_put_padded("xyz", 3, b); }, std::string("xyz\0", 4)},
      {"raw odd", [](msgbuf *b) { msgbuf_put_raw("xyz", 3, b); }, "xyz"},
      {"smallfloat 1.5", [](msgbuf *b) { msgbuf_put_float(1.5, b); }, std::string("\x00\x00\xC0\x3F", 4)},
      {"float 1.5", [](msgbuf *b) { msgbuf_put_double(1.5, b); },
       std::string("\x00\x00\x00\x00\x00\x00\xF8\x3F", 8)},
      {"decimal", [&](msgbuf *b) { msgbuf_put_decimal(&d, b); }, std::string("\x00\x03\xC2\x0C\x22\x00", 6)},
      {"blob descriptor", [&](msgbuf *b) { msgbuf_put_blob_desc(&desc, b); },
       std::string(reinterpret_cast<char *>(wire), 56)},
      {"inline int16", [](msgbuf *b) { msgbuf_iput_int16(0x7F80, b); }, "\x7F\x80"},
      {"inline int32", [](msgbuf *b) { msgbuf_iput_int32(-1, b); }, "\xFF\xFF\xFF\xFF"},
      {"inline string", [](msgbuf *b) { msgbuf_iput_string("q", 1, b); }, std::string("\x00\x01q\x00", 4)},
  };
  for (const auto &c : cases) {
    // Every send buffer size, from one byte up: the bytes are the same.
    for (int32_t size : {1, 2, 3, 5, 64}) {
      remake(size);
      c.write(buf);
      EXPECT_EQ(flushed(), c.bytes) << c.name << " in buffers of " << size;
    }
  }
}

// A string longer than its 16-bit length can say is cut to 65535 bytes by
// every string writer: the length and the bytes agree, and the field after
// it follows the pad, instead of the rest of the string being read as
// further messages (the tail here is shaped like a command text request).
TEST_F(MsgbufTest, OverlongStringIsCutToWhatItsLengthSays) {
  std::string data(65535, 'n');
  data += be16(1) + be16(0) + be16(12) + "drop table t" + std::string(5000, 'z');
  const std::string want = be16(0xFFFF) + std::string(65535, 'n') + std::string(1, '\0') + be16(0x0102);
  const std::vector<writer_case> cases = {
      {"string", [&](msgbuf *b) { msgbuf_put_string(data.data(), static_cast<uint32_t>(data.size()), b); }, want},
      {"inline string",
       [&](msgbuf *b) { msgbuf_iput_string(data.data(), static_cast<uint32_t>(data.size()), b); }, want},
      {"sequence string",
       [&](msgbuf *b) {
         msgbuf_wseq s = msgbuf_wseq_begin(b);
         msgbuf_wseq_put_string(&s, data.data(), static_cast<uint32_t>(data.size()));
         msgbuf_wseq_end(&s);
       },
       want},
  };
  for (const auto &c : cases) {
    for (int32_t size : {3, 4096}) {
      remake(size);
      c.write(buf);
      msgbuf_put_int16(0x0102, buf);
      // Compared by length and announced length first: a mismatch would
      // print two strings of 64 KiB.
      const std::string got = flushed();
      EXPECT_EQ(got.size(), c.bytes.size()) << c.name << " in buffers of " << size;
      EXPECT_EQ(got.substr(0, 2), c.bytes.substr(0, 2)) << c.name << " in buffers of " << size;
      EXPECT_TRUE(got == c.bytes) << c.name << " in buffers of " << size;
    }
  }
}

// A writer sequence gives the bytes of the single-field writers at every
// send buffer size (the sequence calls out and picks up the cursor again
// whenever the buffer is out of room), and leaves the record up to date.
TEST_F(MsgbufTest, WriterSequenceGivesTheSameBytes) {
  const std::string want = std::string("\x7F\x80\xFF\xFF\xFF\xFE\x00\x03" "abc\x00\x00\x02" "de\x01\x02", 18) +
                           std::string(2, '\0');
  for (int32_t size : {1, 2, 3, 5, 7, 64}) {
    remake(size);
    msgbuf_wseq s = msgbuf_wseq_begin(buf);
    msgbuf_wseq_put_int16(&s, 0x7F80);
    msgbuf_wseq_put_int32(&s, -2);
    msgbuf_wseq_put_string(&s, "abc", 3);
    msgbuf_wseq_put_string(&s, "de", 2);
    msgbuf_wseq_put_int16(&s, 0x0102);
    msgbuf_wseq_put_string(&s, "", 0);
    msgbuf_wseq_end(&s);
    EXPECT_EQ(buf->send_cursor - buf->send_start + static_cast<int64_t>(fake.sent.size()),
              static_cast<int64_t>(want.size()))
        << "buffers of " << size;
    EXPECT_EQ(buf->send_space, size - (buf->send_cursor - buf->send_base)) << "buffers of " << size;
    EXPECT_EQ(flushed(), want) << "buffers of " << size;
  }
}

// A reserved run: the check says whether the run fits as things stand and
// never flushes; a run that fits goes through the unchecked stores, one that
// does not through the checked forms, and the bytes are those of the
// single-field writers at every send buffer size.
TEST_F(MsgbufTest, ReservedRunGivesTheSameBytes) {
  const std::string want = be16(0x7F80) + be32(-2) + be16(1) + be32(0x01020304) + be16(-3) + be32(7);
  for (int32_t size = 1; size <= 20; ++size) {
    remake(size);
    SCOPED_TRACE(size);
    msgbuf_wseq s = msgbuf_wseq_begin(buf);
    msgbuf_wseq_put_int16(&s, 0x7F80);  // 2 bytes used before the runs
    const int32_t rows[2][2] = {{-2, 1}, {0x01020304, -3}};
    int fitted = 0;
    for (const auto &row : rows) {
      const int64_t before = static_cast<int64_t>(fake.sent.size());
      if (msgbuf_wseq_reserve(&s, 6)) {
        ++fitted;
        msgbuf_wseq_store_int32(&s, row[0]);
        msgbuf_wseq_store_int16(&s, row[1]);
        EXPECT_EQ(static_cast<int64_t>(fake.sent.size()), before) << "a fitting run flushed";
      } else {
        EXPECT_LT(s.end - s.cur, 6);
        msgbuf_wseq_put_int32(&s, row[0]);
        msgbuf_wseq_put_int16(&s, row[1]);
      }
    }
    msgbuf_wseq_put_int32(&s, 7);
    msgbuf_wseq_end(&s);
    // A buffer of 14 bytes or more holds the first two fields and both runs.
    if (size >= 14) EXPECT_EQ(fitted, 2);
    if (size < 6) EXPECT_EQ(fitted, 0);
    EXPECT_EQ(buf->send_space, size - (buf->send_cursor - buf->send_base));
    EXPECT_EQ(flushed(), want);
  }
}

TEST_F(MsgbufTest, LargeWriteFillsBuffersInOrder) {
  remake(7);
  std::string data;
  for (int i = 0; i < 100; ++i) data.push_back(static_cast<char>(i));
  EXPECT_EQ(msgbuf_put_bytes(data.data(), 100, buf), 0);
  // Full buffers went out as they filled; the rest waits in a fresh one.
  EXPECT_EQ(fake.packets.size(), 14u);
  for (const auto &p : fake.packets) EXPECT_EQ(p.size(), 7u);
  EXPECT_EQ(buf->send_cursor - buf->send_start, 2);
  EXPECT_EQ(flushed(), data);
}

// Each reader over a reply cut into receive buffers of every size from one
// byte up: values that straddle buffers read the same.
TEST_F(MsgbufTest, ReadersAcrossEveryBufferBoundary) {
  const std::string reply = be16(-2) + be16(0xFFFE) + be32(-70000) + std::string("\x7F", 1) +
                            std::string("hello", 5) + std::string("odd\0", 4) + std::string(300, 'z') +
                            be16(0x1234) + be16(-3);
  for (size_t piece = 1; piece <= reply.size(); ++piece) {
    reset_all();
    fake = fake_assoc{};
    fake.replies = pieces(reply, piece);
    conn = fake_connection(&fake);
    ASSERT_NE(conn, nullptr);
    buf = conn->buf;
    SCOPED_TRACE(piece);
    EXPECT_EQ(msgbuf_get_int16(buf), -2);
    EXPECT_EQ(msgbuf_iget_uint16(buf), 65534);
    EXPECT_EQ(msgbuf_iget_int32(buf), -70000);
    EXPECT_EQ(msgbuf_get_byte(buf), 0x7F);
    char text[6] = {};
    msgbuf_read(text, 5, buf);
    EXPECT_STREQ(text, "hello");
    char odd[4] = {};
    msgbuf_get_padded(odd, 3, buf);
    EXPECT_STREQ(odd, "odd");
    msgbuf_skip(299, buf);  // rounds up to 300
    EXPECT_EQ(msgbuf_iget_int16(buf), 0x1234);
    EXPECT_EQ(msgbuf_iget_int16(buf), -3);
    EXPECT_EQ(buf->recv_count, 0);
    EXPECT_EQ(sql_comm_area.code, 0);
  }
}

// A reader sequence over the same cuts: values that straddle buffers read
// the same, the record is up to date at the end, and a receive that fails
// midway gives the all-ones values of the single-field readers.
TEST_F(MsgbufTest, ReaderSequenceAcrossEveryBufferBoundary) {
  const std::string reply = be16(-2) + be16(0xFFFE) + be32(-70000) + std::string("odd\0", 4) + be16(0x1234);
  for (size_t piece = 1; piece <= reply.size(); ++piece) {
    reset_all();
    fake = fake_assoc{};
    fake.replies = pieces(reply, piece);
    conn = fake_connection(&fake);
    ASSERT_NE(conn, nullptr);
    buf = conn->buf;
    SCOPED_TRACE(piece);
    msgbuf_rseq s = msgbuf_rseq_begin(buf);
    EXPECT_EQ(msgbuf_rseq_get_int16(&s), -2);
    EXPECT_EQ(msgbuf_rseq_get_uint16(&s), 65534);
    EXPECT_EQ(msgbuf_rseq_get_int32(&s), -70000);
    char odd[4] = {};
    msgbuf_rseq_get_padded(&s, odd, 3);
    EXPECT_STREQ(odd, "odd");
    msgbuf_rseq_end(&s);
    EXPECT_EQ(msgbuf_iget_int16(buf), 0x1234);
    EXPECT_EQ(buf->recv_count, 0);
    EXPECT_EQ(sql_comm_area.code, 0);
  }
}

// The same reply read through reserved runs where the receive buffer holds
// them, the checked forms where it does not, and the inline padded reader:
// every cut reads the same values.
TEST_F(MsgbufTest, ReservedRunsAndInlinePaddedAcrossEveryBufferBoundary) {
  const std::string reply = be16(-2) + be16(0xFFFE) + be32(-70000) + std::string("odd\0", 4) +
                            std::string("even", 4) + be16(0x1234);
  for (size_t piece = 1; piece <= reply.size(); ++piece) {
    reset_all();
    fake = fake_assoc{};
    fake.replies = pieces(reply, piece);
    conn = fake_connection(&fake);
    ASSERT_NE(conn, nullptr);
    buf = conn->buf;
    SCOPED_TRACE(piece);
    msgbuf_rseq s = msgbuf_rseq_begin(buf);
    if (msgbuf_rseq_reserve(&s, 8)) {
      EXPECT_GE(s.end - s.cur, 8);
      EXPECT_EQ(msgbuf_rseq_take_int16(&s), -2);
      EXPECT_EQ(msgbuf_rseq_take_uint16(&s), 65534);
      EXPECT_EQ(msgbuf_rseq_take_int32(&s), -70000);
    } else {
      EXPECT_EQ(msgbuf_rseq_get_int16(&s), -2);
      EXPECT_EQ(msgbuf_rseq_get_uint16(&s), 65534);
      EXPECT_EQ(msgbuf_rseq_get_int32(&s), -70000);
    }
    msgbuf_rseq_end(&s);
    char odd[4] = {};
    msgbuf_iget_padded(odd, 3, buf);
    EXPECT_STREQ(odd, "odd");
    char even[5] = {};
    msgbuf_iget_padded(even, 4, buf);
    EXPECT_STREQ(even, "even");
    EXPECT_EQ(msgbuf_iget_int16(buf), 0x1234);
    EXPECT_EQ(buf->recv_count, 0);
    EXPECT_EQ(sql_comm_area.code, 0);
  }
  // The reply ends inside the 32-bit value: the connection is lost there.
  reset_all();
  fake = fake_assoc{};
  fake.replies = {be16(7) + std::string("\x01\x02", 2)};
  conn = fake_connection(&fake);
  ASSERT_NE(conn, nullptr);
  msgbuf_rseq s = msgbuf_rseq_begin(conn->buf);
  EXPECT_EQ(msgbuf_rseq_get_int16(&s), 7);
  EXPECT_EQ(msgbuf_rseq_get_int32(&s), 0x0102FFFF);
  EXPECT_EQ(msgbuf_rseq_get_int16(&s), -1);
  msgbuf_rseq_end(&s);
  EXPECT_EQ(sql_comm_area.code, LOST_STATUS);
}

TEST_F(MsgbufTest, SkipReadsInPiecesOf128) {
  // One receive buffer per byte would hide the piece size; a buffer larger
  // than the skip shows it through the count left behind.
  fake.replies = {std::string(300, 'a') + be16(7)};
  msgbuf_skip(300, buf);
  EXPECT_EQ(buf->recv_count, 2);
  EXPECT_EQ(msgbuf_iget_int16(buf), 7);
  fake.replies.push_back("abcd" + be16(9));
  msgbuf_skip(3, buf);  // discards four bytes
  EXPECT_EQ(msgbuf_iget_int16(buf), 9);
}

TEST_F(MsgbufTest, SkipBlobStopsAtAForeignCode) {
  fake.replies = {be16(39) + be16(3) + "abc" + std::string(1, '\0') + be16(39) + be16(0) + be16(39) + be16(0) +
                  be16(12)};
  EXPECT_EQ(msgbuf_skip_blob(2, buf), 0);
  EXPECT_EQ(msgbuf_iget_int16(buf), 12);
  fake.replies.push_back(be16(13) + be16(12));
  EXPECT_EQ(msgbuf_skip_blob(1, buf), -1);
  EXPECT_EQ(msgbuf_iget_int16(buf), 12);  // the rest stays unread
}

// Interrupted calls are issued again and the wait callback hears phases
// 1, 2, 0; a time limit of the callback is put in the control block.
std::vector<int32_t> g_phases;
int32_t g_limit_seen = 0;
msgbuf *g_buf = nullptr;
void record_phase(int32_t phase) {
  g_phases.push_back(phase);
  g_limit_seen = g_buf->cb.time_limit;
}

TEST_F(MsgbufTest, InterruptedCallsRetryWithCallbackPhases) {
  rt_state *st = rt_state_get();
  conn->wait_callback = record_phase;
  conn->callback_time_limit = 250;
  g_buf = buf;
  st->outstanding = 1;  // the callback is told only while a reply is awaited

  g_phases.clear();
  fake.interrupt_on = 1;  // the send
  msgbuf_put_int16(5, buf);
  EXPECT_EQ(msgbuf_flush(buf), 0);
  EXPECT_EQ(fake.sent, be16(5));
  EXPECT_EQ(fake.packets.size(), 1u);
  EXPECT_EQ(g_phases, (std::vector<int32_t>{1, 2, 0}));
  EXPECT_EQ(buf->cb.time_limit, -1);

  g_phases.clear();
  fake.calls = 0;
  fake.interrupt_on = 1;  // the receive
  fake.replies = {be16(77)};
  EXPECT_EQ(msgbuf_get_int16(buf), 77);
  EXPECT_EQ(g_phases, (std::vector<int32_t>{1, 2, 0}));
  EXPECT_EQ(g_limit_seen, 250);
  EXPECT_EQ(buf->cb.time_limit, -1);
  EXPECT_EQ(sql_comm_area.code, 0);  // status 6 is never an error

  // Without a callback nothing is reported and the limit stays -1.
  conn->wait_callback = nullptr;
  g_phases.clear();
  fake.replies.push_back(be16(1));
  EXPECT_EQ(msgbuf_get_int16(buf), 1);
  EXPECT_TRUE(g_phases.empty());
  EXPECT_EQ(buf->cb.time_limit, -1);
}

TEST_F(MsgbufTest, LostConnectionReadsAllOnes) {
  fake.replies = {std::string("\x01", 1)};
  fake.lost_from = 2;
  EXPECT_EQ(msgbuf_get_int16(buf), static_cast<int16_t>(0x01FF));  // the rest filled with 0xFF
  EXPECT_EQ(sql_comm_area.code, LOST_STATUS);
  EXPECT_EQ(sql_comm_area.counters[1], LOST_ERRNO);
  EXPECT_STREQ(sql_comm_area.message, "connection lost");
  EXPECT_EQ(msgbuf_get_int16(buf), -1);
  EXPECT_EQ(msgbuf_get_int32(buf), -1);
  EXPECT_EQ(msgbuf_get_uint16(buf), 0xFFFF);
  // The inline forms, which the reply loop reads codes with, say the same.
  EXPECT_EQ(msgbuf_iget_int16(buf), -1);
  EXPECT_EQ(msgbuf_iget_uint16(buf), 0xFFFF);
  EXPECT_EQ(msgbuf_iget_int32(buf), -1);
  EXPECT_EQ(rt_client_get()->recv_failed, 1);
  // A skip stops at the first failed receive instead of repeating it.
  const int calls = fake.calls;
  msgbuf_skip(60000, buf);
  EXPECT_EQ(fake.calls, calls + 1);
}

TEST_F(MsgbufTest, FailedSendBreaksTheBuffer) {
  remake(4);
  fake.lost_from = 1;
  EXPECT_EQ(msgbuf_put_bytes("abcdefgh", 8, buf), -1);
  EXPECT_EQ(sql_comm_area.code, LOST_STATUS);
  EXPECT_TRUE(fake.sent.empty());
  // Later writes are refused; a later flush reports the stored error again
  // without another network call.
  rt_status_reset(rt_state_get());
  const int calls = fake.calls;
  msgbuf_put_int16(1, buf);
  EXPECT_EQ(buf->send_cursor, buf->send_start);
  EXPECT_EQ(msgbuf_flush(buf), -1);
  EXPECT_EQ(fake.calls, calls);
  EXPECT_EQ(sql_comm_area.code, LOST_STATUS);
  EXPECT_STREQ(sql_comm_area.message, "connection lost");
}

TEST_F(MsgbufTest, CurrentConnectionEntries) {
  msgbuf_cur_put_int16(96);
  msgbuf_cur_put_len16(3);
  EXPECT_EQ(msgbuf_cur_put_bytes("abc", 3), 0);
  fake.replies = {be16(-5)};
  EXPECT_EQ(msgbuf_cur_flush(), 0);
  EXPECT_EQ(fake.sent, be16(96) + be16(3) + "abc");
  EXPECT_EQ(msgbuf_cur_get_int16(), -5);
  conn_make_current(nullptr);
  EXPECT_EQ(msgbuf_cur_put_bytes("abc", 3), -1);
  EXPECT_EQ(msgbuf_cur_flush(), -1);
  EXPECT_EQ(msgbuf_cur_get_int16(), -1);
}

}  // namespace
