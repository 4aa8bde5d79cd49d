// SQLI requests and replies: the bytes of every request writer and the
// reply loop's dispatch over scripted replies.
#include "sqlclient/sqli_proto.h"

#include <gtest/gtest.h>

#include <functional>

#include "runtime/val_desc.h"
#include "sqlclient/conn_open.h"
#include "sqlclient/sql_diag.h"
#include "sqlclient/fake_conn_fixture.h"
#include "sqlclient/sql_test_env.h"
#include "sqlclient/stmt.h"
#include "sqlclient/stmt_prepare.h"

using namespace sqltest;

namespace {

class SqliTest : public fake_conn_test {
 protected:
  void SetUp() override { open_fake(); }
  void TearDown() override {
    if (stmt.names) stmt_reset_description(&stmt);  // what a describe reply allocated
    fake_conn_test::TearDown();
  }
  // Runs the reply loop over the reply and returns the status code.
  int32_t loop(const std::string &reply, size_t piece = 0) {
    fake.replies = piece ? pieces(reply, piece) : std::vector<std::string>{reply};
    return stmt_reply_loop(&stmt, 0, st);
  }
  stmt_rec stmt{};
};

struct request_case {
  const char *name;
  std::function<void(rt_state *)> write;
  std::string bytes;
};

TEST_F(SqliTest, RequestWritersGiveTheWireBytes) {
  blob_desc desc{};
  desc.h[0] = 0x0102;
  unsigned char wire[56];
  blob_desc_to_wire(&desc, wire);
  const char *pieces_[] = {"select ", "1"};
  const uint32_t lens[] = {7, 1};
  const unsigned char rows[] = {'a', 'b', 'c', 'd', 'e', 'f'};
  const std::vector<request_case> cases = {
      {"command text", [&](rt_state *s) { sqli_put_command(2, pieces_, lens, 2, s); },
       be16(1) + be16(2) + be16(8) + "select 1"},
      {"command text, odd", [&](rt_state *s) { sqli_put_command(0, pieces_, lens, 1, s); },
       be16(1) + be16(0) + be16(7) + std::string("select \0", 8)},
      {"prepare drops trailing blanks", [](rt_state *s) { sqli_put_prepare("select ?   ", s); },
       be16(2) + be16(1) + str16("select ?")},
      {"cursor name", [](rt_state *s) { sqli_put_cursor_name("c1", s); }, be16(3) + str16("c1")},
      {"statement id", [](rt_state *s) { sqli_put_stmt_id(513, s); }, be16(4) + be16(513)},
      {"values without input", [](rt_state *s) { sqli_put_values(SQ_BIND, nullptr, nullptr, s); }, ""},
      {"fetch", [](rt_state *s) { sqli_put_fetch(4096, s); }, be16(9) + be16(4096)},
      {"put rows", [&](rt_state *s) { sqli_put_rows(3, 2, rows, s); },
       be16(17) + be16(3) + be16(2) + std::string("abc\0def\0", 8)},
      {"put rows, buffered", [&](rt_state *s) { sqli_put_rows(0, 5, nullptr, s); }, be16(17) + be16(0) + be16(5)},
      {"scroll fetch", [](rt_state *s) { sqli_put_scroll_fetch(6, -3, 1024, s); },
       be16(23) + be16(6) + be32(-3) + be16(1024)},
      {"database", [](rt_state *s) { sqli_put_database("sysmaster", 0, s); },
       be16(36) + str16("sysmaster") + be16(0)},
      {"fetch blob", [&](rt_state *s) { sqli_put_fetch_blob(&desc, s); },
       be16(38) + std::string(reinterpret_cast<char *>(wire), 56)},
      {"blob segment", [](rt_state *s) { sqli_put_blob_segment("xyz", 3, s); }, be16(39) + str16("xyz")},
      {"blob values", [](rt_state *s) { sqli_put_blob_values(2, s); }, be16(41) + be16(2)},
      {"blob array", [](rt_state *s) { sqli_put_blob_array(3, s); }, be16(92) + be16(3)},
  };
  for (const auto &c : cases) {
    fake.sent.clear();
    c.write(st);
    ASSERT_EQ(msgbuf_flush(conn->buf), 0);
    EXPECT_EQ(fake.sent, c.bytes) << c.name;
  }
  // The requests without fields are their code alone.
  for (int32_t code : {6, 10, 11, 12, 16, 22, 24, 40, 43, 49, 53, 56, 84, 87, 108, 111}) {
    fake.sent.clear();
    sqli_put_code(code, st);
    ASSERT_EQ(msgbuf_flush(conn->buf), 0);
    EXPECT_EQ(fake.sent, be16(code)) << code;
  }
}

// DATABASE sends the name as a string with a 16-bit length: the longest
// name that length can say goes out whole; a longer one is refused with
// nothing written, where it would otherwise announce a cut name and send
// the rest as further requests.
TEST_F(SqliTest, DatabaseNameMustFitItsLength) {
  const std::string longest(65535, 'd');
  fake.replies = {be16(SR_EOT)};
  EXPECT_EQ(conn_database(longest.c_str(), 1), 0);
  EXPECT_TRUE(fake.sent == be16(SQ_DATABASE) + str16(longest) + be16(1) + be16(SQ_EOT))
      << "sent " << fake.sent.size() << " bytes";
  EXPECT_EQ(conn->database_open, 1);

  fake.sent.clear();
  const std::string overlong = longest + "d";
  EXPECT_EQ(conn_database(overlong.c_str(), 0), SQL_E_TEXT_TOO_LONG);
  EXPECT_EQ(fake.sent.size(), 0u);
  EXPECT_EQ(conn->buf->send_cursor, conn->buf->send_start);
  EXPECT_EQ(st->current, conn);
}

// Replies read into a record of no statement: DATABASE, and the request an
// error completes first under OPTMSG. A describe reply among them is read
// and nothing of it kept (the leak checker of the sanitizer build sees the
// description's blocks otherwise).
TEST_F(SqliTest, RepliesOfNoStatementKeepNoDescription) {
  const std::string described =
      describe_reply(2, 7, 8, {{0, 0, SQL_INTEGER, 4}, {2, 4, SQL_CHAR, 4}}, std::string("a\0b\0", 4)) + be16(SR_EOT);
  replies({described});
  EXPECT_EQ(conn_database("db", 0), 0);
  EXPECT_EQ(st->current, conn);
  EXPECT_EQ(conn->database_open, 1);

  conn->optmsg = 1;
  sqli_put_code(SQ_DESCRIBE, st);
  replies({described});
  diag_set_error(SQL_E_TEXT_TOO_LONG);
  conn->optmsg = 0;
  EXPECT_EQ(st->status->code, SQL_E_TEXT_TOO_LONG);
  EXPECT_EQ(fake.sent.substr(fake.sent.size() - 4), be16(SQ_DESCRIBE) + be16(SQ_EOT));
  EXPECT_EQ(st->current, conn);
}

TEST_F(SqliTest, EndOfRequestSetsOutstandingUntilAReplyCode) {
  sqli_put_code(SQ_CLOSE, st);
  ASSERT_EQ(sqli_end_request(st), 0);
  EXPECT_EQ(fake.sent, be16(10) + be16(12));
  EXPECT_EQ(st->outstanding, 1);
  // A new statement now fails and leaves the request alone.
  EXPECT_EQ(rt_status_reset(st), SQL_E_OUTSTANDING);
  EXPECT_EQ(st->outstanding, 1);
  fake.replies = {be16(12)};
  EXPECT_EQ(sqli_reply_tail(msgbuf_iget_int16(conn->buf), st), SQL_E_OUTSTANDING);
  st->outstanding = 0;
  EXPECT_EQ(rt_status_reset(st), 0);
}

TEST_F(SqliTest, DoneCountersAndPositionAtEveryBufferSize) {
  unsigned char area[16] = {};
  const std::string reply = be16(14) + be16(0x41) + be16(3) + std::string("abc\0", 4) + be16(25) + be32(40) +
                            be16(15) + be16(0) + be32(7) + be32(99) + be32(12345) + be16(55) + be32(-5) + be32(6) +
                            be16(12);
  for (size_t piece = 1; piece <= reply.size(); ++piece) {
    SCOPED_TRACE(piece);
    reset_all();
    fake = fake_assoc{};
    conn = fake_connection(&fake);
    ASSERT_NE(conn, nullptr);
    st = rt_state_get();
    stmt = stmt_rec{};
    stmt.row_size = 3;
    stmt.fetch_buf = stmt.cur_row = area;
    stmt.fetch_buf_size = sizeof area;
    stmt.flags = STMT_POSITION_UNKNOWN;
    EXPECT_EQ(loop(reply, piece), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(area), 3), "abc");
    EXPECT_EQ(stmt.rows_in_buf, 1);
    EXPECT_EQ(stmt.first_row, 40);
    EXPECT_EQ(stmt.last_row, 40);
    EXPECT_EQ(stmt.flags, static_cast<uint32_t>(STMT_DONE));
    // Row warning bits 0x41: bytes 0, 1 and 7.
    EXPECT_EQ(std::string(sql_comm_area.warnings, 8), "WW     W");
    EXPECT_EQ(sql_comm_area.counters[2], 7);
    EXPECT_EQ(sql_comm_area.counters[5], 99);
    EXPECT_EQ(sql_comm_area.counters[1], 12345);
    EXPECT_EQ(sql_comm_area.counters[0], -5);
    EXPECT_EQ(sql_comm_area.counters[3], 6);
    EXPECT_EQ(st->outstanding, 0);
    EXPECT_EQ(fake.next_reply, fake.replies.size());  // nothing left unread
  }
}

// A batch of rows (odd length, so each carries a pad byte) read whole from
// one receive buffer and field by field across the ends of buffers of
// every size: the same rows, warning bytes and errors. In the middle, a
// row of another length (-403, skipped) and a row with warning bits; at the
// end, rows past the fetch buffer (-408, the connection dropped, nothing
// written past the room).
TEST_F(SqliTest, RowRunsAtEveryBufferSize) {
  auto row = [](const std::string &bytes, int32_t bits = 0) {
    return be16(14) + be16(bits) + be16(static_cast<int32_t>(bytes.size())) + bytes +
           std::string(bytes.size() & 1, '\0');
  };
  const std::string fits = row("abc") + row("def") + row("wrong") + row("ghi", 0x02) + row("jkl") + be16(12);
  const std::string past = row("abc") + row("def") + row("ghi") + row("jkl") + be16(12);
  const struct {
    const char *what;
    const std::string &reply;
    int32_t code;
    int32_t rows;
    std::string area;
    const char *warnings;
  } cases[] = {
      {"rows that fit", fits, -403, 4, "abcdefghijkl", "W W     "},
      {"rows past the buffer", past, SQL_E_UNEXPECTED, 3, std::string("abcdefghi\0\0\0", 12), "        "},
  };
  for (const auto &c : cases) {
    for (size_t piece = 0; piece <= c.reply.size(); ++piece) {
      SCOPED_TRACE(std::string(c.what) + " in pieces of " + std::to_string(piece));
      reset_all();
      fake = fake_assoc{};
      conn = fake_connection(&fake);
      ASSERT_NE(conn, nullptr);
      st = rt_state_get();
      rt_status_reset(st);
      unsigned char area[16] = {};
      stmt = stmt_rec{};
      stmt.row_size = 3;
      stmt.fetch_buf = stmt.cur_row = area;
      stmt.fetch_buf_size = c.code == SQL_E_UNEXPECTED ? 9 : 12;
      stmt.flags = STMT_DONE;
      EXPECT_EQ(loop(c.reply, piece), c.code);
      EXPECT_EQ(stmt.rows_in_buf, c.rows);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(area), 12), c.area);
      EXPECT_EQ(std::string(sql_comm_area.warnings, 8), c.warnings);
      if (c.code == SQL_E_UNEXPECTED) {
        EXPECT_EQ(conn_current(), nullptr);
        continue;
      }
      EXPECT_EQ(stmt.cur_row, area + 12);
      EXPECT_EQ(stmt.flags & STMT_DONE, 0u);
      EXPECT_EQ(fake.next_reply, fake.replies.size());  // read up to the end code
    }
  }
}

TEST_F(SqliTest, ErrorTextKeepsSeventyOneCharacters) {
  std::string text;
  for (int i = 0; i < 100; ++i) text.push_back(static_cast<char>('A' + i % 26));
  EXPECT_EQ(loop(be16(13) + be16(-201) + be16(-111) + be16(17) + str16(text) + be16(12), 5), -201);
  EXPECT_EQ(std::string(sql_comm_area.message), text.substr(0, 71));
  EXPECT_EQ(sql_comm_area.counters[1], -111);
  EXPECT_EQ(sql_comm_area.counters[4], 17);
  EXPECT_EQ(fake.next_reply, fake.replies.size());  // the loop ended at the 12
  EXPECT_EQ(st->outstanding, 0);
}

struct error_case {
  const char *name;
  std::string reply;
  int32_t code;
  const char *message;
};

TEST_F(SqliTest, ErrorReplies) {
  const std::vector<error_case> cases = {
      {"odd text keeps its pad", be16(13) + be16(-206) + be16(0) + be16(0) + str16("tab") + be16(12), -206, "tab"},
      {"72-byte text keeps 71", be16(13) + be16(-206) + be16(0) + be16(0) + str16(std::string(72, 'x')) + be16(12),
       -206, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {"-368 has no text", be16(13) + be16(-368) + be16(0) + be16(0) + be16(12), -368, ""},
      {"number 0 is -407", be16(13) + be16(0) + be16(0) + be16(0) + str16("") + be16(12), -407, ""},
      {"-619 sets nothing", be16(13) + be16(-619) + be32(0) + str16("abc") + be16(12), 0, ""},
      {"counted error", be16(18) + be32(4) + be16(-239) + be16(-100) + be16(0) + str16("k") + be16(12), -239, "k"},
      {"first error stays until a later one", be16(13) + be16(-1) + be16(0) + be16(0) + str16("a") + be16(13) +
           be16(-2) + be16(0) + be16(0) + str16("b") + be16(12), -2, "b"},
  };
  for (const auto &c : cases) {
    rt_status_reset(st);
    fake.next_reply = 0;
    EXPECT_EQ(loop(c.reply), c.code) << c.name;
    EXPECT_STREQ(sql_comm_area.message, c.message) << c.name;
    EXPECT_EQ(fake.next_reply, 1u) << c.name;
    EXPECT_EQ(conn_current(), conn) << c.name;
  }
  EXPECT_EQ(sql_comm_area.counters[2], 4);  // from the counted error
}

TEST_F(SqliTest, RowOfAnotherLengthIsSkipped) {
  unsigned char area[8] = {};
  stmt.row_size = 2;
  stmt.fetch_buf = stmt.cur_row = area;
  stmt.fetch_buf_size = sizeof area;
  stmt.flags = STMT_DONE;
  EXPECT_EQ(loop(be16(14) + be16(0) + be16(3) + std::string("xyz\0", 4) + be16(14) + be16(0) + be16(2) + "ok" +
                 be16(12)),
            -403);
  EXPECT_EQ(stmt.rows_in_buf, 1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(area), 2), "ok");
  EXPECT_EQ(stmt.flags & STMT_DONE, 0u);
}

TEST_F(SqliTest, RowPastTheFetchBufferDropsTheConnection) {
  unsigned char area[8] = {};
  stmt.row_size = 4;
  stmt.fetch_buf = stmt.cur_row = area;
  stmt.fetch_buf_size = 6;  // room for one row of 4
  const std::string row = be16(14) + be16(0) + be16(4) + "rowx";
  EXPECT_EQ(loop(row + row + be16(12)), SQL_E_UNEXPECTED);
  EXPECT_EQ(stmt.rows_in_buf, 1);
  EXPECT_EQ(area[4], 0);  // nothing written past the first row
  EXPECT_EQ(conn_current(), nullptr);
  EXPECT_EQ(conn_state.list, nullptr);
  EXPECT_EQ(fake.aborts, 1);
}

TEST_F(SqliTest, UnexpectedCodesAndLostConnectionsAre408) {
  EXPECT_EQ(loop(be16(77)), SQL_E_UNEXPECTED);
  EXPECT_EQ(conn_current(), nullptr);
  EXPECT_EQ(fake.aborts, 1);
  EXPECT_EQ(st->outstanding, 0);

  // A lost connection: the network error stays, the connection is dropped.
  reset_all();
  fake = fake_assoc{};
  conn = fake_connection(&fake);
  st = rt_state_get();
  EXPECT_EQ(stmt_reply_loop(&stmt, 0, st), LOST_STATUS);
  EXPECT_EQ(conn_current(), nullptr);
  EXPECT_EQ(fake.aborts, 1);
}

TEST_F(SqliTest, ServerExitIsAnsweredAndEndsTheConnection) {
  unsigned char area[8] = {};
  stmt.row_size = 2;
  stmt.fetch_buf = stmt.cur_row = area;
  stmt.fetch_buf_size = sizeof area;
  conn->capabilities = 0;  // an old server: its database is no longer open
  conn->database_open = 1;
  fake.replies = {be16(14) + be16(0) + be16(2) + "r1" + be16(56)};
  sqli_put_fetch(8, st);
  EXPECT_EQ(stmt_reply_loop(&stmt, 0, st), 0);
  EXPECT_EQ(fake.sent, be16(9) + be16(8) + be16(12) + be16(56));
  EXPECT_EQ(conn_current(), nullptr);
  EXPECT_EQ(conn_state.list, nullptr);
  EXPECT_EQ(fake.releases, 1);
  EXPECT_EQ(fake.next_reply, 1u);  // no further reply was waited for
}

TEST_F(SqliTest, FailedSendEndsTheStatementWithoutWaiting) {
  fake.lost_from = 1;
  sqli_put_code(SQ_CLOSE, st);
  EXPECT_EQ(stmt_reply_loop(&stmt, 0, st), LOST_STATUS);
  EXPECT_EQ(st->outstanding, 0);
  EXPECT_EQ(conn_current(), conn);  // kept for DISCONNECT
  // The next statement reports the stored error, and DISCONNECT closes it.
  fake.lost_from = 0;
  rt_status_reset(st);
  sqli_put_code(SQ_CLOSE, st);
  EXPECT_EQ(stmt_reply_loop(&stmt, 0, st), LOST_STATUS);
  EXPECT_TRUE(fake.sent.empty());
  EXPECT_EQ(conn_disconnect(CONN_DISC_CURRENT, nullptr, CONN_ORDERLY, 0), 0);
  EXPECT_EQ(fake.aborts, 1);
  EXPECT_EQ(conn_current(), nullptr);
}

TEST_F(SqliTest, DescribeFillsTheStatement) {
  const std::string names = "id\0name\0";
  std::string cols = be16(0) + be16(0) + be16(2) + be16(4) + be16(3) + be16(4) + be16(0x100) + be16(10);
  EXPECT_EQ(loop(be16(8) + be16(2) + be16(7) + be32(33) + be16(14) + be16(2) + be16(8) + cols +
                 std::string(names.data(), 8) + be16(12)),
            0);
  EXPECT_EQ(stmt.stmt_type, 2);
  EXPECT_EQ(stmt.server_id, 7);
  EXPECT_EQ(stmt.row_size, 14);
  EXPECT_EQ(stmt.column_count, 2);
  EXPECT_EQ(sql_comm_area.counters[3], 33);
  EXPECT_EQ(fake.next_reply, 1u);
}

}  // namespace

namespace {

TEST_F(SqliTest, RedirectTextsAreBounded) {
  const std::string tail = be16(5) + be32(3) + str16("t3") + str16("t4") + be16(12);
  EXPECT_EQ(loop(be16(86) + str16("other") + str16("far") + tail), 0);
  EXPECT_EQ(st->redirect_pending, 1);
  EXPECT_STREQ(st->redirect.server, "other");
  EXPECT_STREQ(st->redirect.database, "far");
  EXPECT_EQ(st->redirect.kind, 5);
  EXPECT_EQ(st->redirect.flags, 3);
  EXPECT_STREQ(st->redirect.text4, "t4");
  EXPECT_EQ(conn_current(), conn);

  struct bad {
    const char *name;
    std::string reply;
  };
  for (const bad &b : {bad{"server of 19", be16(86) + str16(std::string(19, 's')) + str16("far") + tail},
                       bad{"database of 129", be16(86) + str16("other") + str16(std::string(129, 'd')) + tail}}) {
    reset_all();
    fake = fake_assoc{};
    conn = fake_connection(&fake);
    ASSERT_NE(conn, nullptr);
    st = rt_state_get();
    EXPECT_EQ(loop(b.reply), SQL_E_UNEXPECTED) << b.name;
    EXPECT_EQ(st->redirect_pending, 0) << b.name;
    EXPECT_EQ(st->redirect.server, nullptr) << b.name;
    EXPECT_EQ(conn_current(), nullptr) << b.name;
  }
}

}  // namespace

namespace {

// Found by the reply fuzz target: a dormant check answered by an unexpected
// code drops the connection it asked, which must not be touched afterwards.
TEST_F(SqliTest, DormantCheckWithAnUnexpectedReplyDropsTheConnection) {
  fake.replies = {be16(77)};
  EXPECT_EQ(conn_make_dormant(conn, CONN_E_NOT_DORMANT), -1);
  EXPECT_EQ(sql_comm_area.code, SQL_E_UNEXPECTED);
  EXPECT_EQ(conn_current(), nullptr);
  EXPECT_EQ(conn_state.list, nullptr);
  EXPECT_EQ(fake.aborts, 1);

  // A refusal keeps it: the value is the result, the error is set.
  reset_all();
  fake = fake_assoc{};
  conn = fake_connection(&fake);
  st = rt_state_get();
  fake.replies = {be16(84) + be16(3) + be16(12)};
  EXPECT_EQ(conn_make_dormant(conn, CONN_E_NOT_DORMANT), 3);
  EXPECT_EQ(sql_comm_area.code, CONN_E_NOT_DORMANT);
  EXPECT_EQ(conn_current(), conn);
  EXPECT_EQ(fake.sent, be16(84) + be16(12));
}

}  // namespace
