// Insert cursors and array fetch over the fake association: the bytes of a
// flush and of the requests around it, the fetch sizing of a batch, rows
// copied into element i of host-variable arrays, element sizes, and the
// send buffer after every refusal.
#include "sqlclient/stmt_array.h"

#include <gtest/gtest.h>

#include "runtime/blob_locator.h"
#include "runtime/val_convert.h"
#include "sqlclient/stmt_prepare.h"
#include "sqlclient/fake_conn_fixture.h"
#include "sqlclient/stmt_test_env.h"

using namespace sqltest;

namespace {

// A CHAR(10) and a SMALLINT column: rows of 12 bytes.
const std::vector<col_spec> kTwoCols = {{0, 0, 0, 10}, {5, 10, 1, 0}};
// The explicit length 9 counts "name", its NUL, "num" and the literal's own final NUL. Built from
// the literal alone, the string would stop after "name".
const std::string kTwoNames("name\0num", 9);

// Gives one 12-byte row as kTwoCols describes it: the name blank-filled (or cut) to 10 bytes, then
// the number in 2. The padding is why the fetched names compare equal to "r1" plus eight blanks.
std::string two_col_row(const std::string &name, int32_t num) {
  std::string r = name;
  r.resize(10, ' ');
  return r + be16(num);
}

// Carries no end of its own: the tests append eot(), without which the reply would not be
// complete.
std::string error_reply(int32_t code) { return be16(13) + be16(code) + be16(0) + be16(0) + str16(""); }

class ArrayTest : public fake_conn_test {
 protected:
  void SetUp() override {
    // Cleared before the connection opens, so that settings inherited from the shell cannot alter
    // the exact sizes and bytes compared below.
    for (const char *v : {"FET_BUF_SIZE", "DELIMIDENT", "QVT_AUTOFREE", "QVT_DEFERRED_PREPARE", "DBANSIWARN"})
      unsetenv(v);
    open_fake(CONN_CAP_V600 | 0x02);
    // The setting is process-wide and FETCH may lower it, so it is reset on both sides of a test.
    // TearDown also runs after a failed ASSERT has left the test body early.
    fetch_array_size = 0;
  }
  void TearDown() override {
    fetch_array_size = 0;
    fake_conn_test::TearDown();
  }
  // Complements sent(), which shows what has left: a refusal that came after a message was partly
  // written would leave bytes here, and they would go out ahead of the next request.
  bool send_buffer_empty() const { return conn->buf->send_cursor == conn->buf->send_start; }
  // Declares and opens cursor c1 with the describe reply given; the bytes
  // sent are consumed.
  stmt_rec *open_cursor(const std::string &describe, host_var_list *outs = nullptr) {
    stmt_rec *s = stmt_lookup_id("c1", 0);
    if (!s) return nullptr;
    const char *pieces[] = {"select name, num from t", nullptr};
    if (stmt_declare(s, "c1", pieces, nullptr, outs, 0) != 0) return nullptr;
    // stmt_open makes two requests in one call, so both replies are queued beforehand: the
    // describe answers the prepare, the bare end answers the open.
    replies({describe + eot(), eot()});
    if (stmt_open(s, nullptr, nullptr, nullptr, 0, 0) != 0) return nullptr;
    sent();
    return s;
  }
};

// ---- insert cursors -------------------------------------------------------------

class InsertTest : public ArrayTest {
 protected:
  // An insert cursor (type 6, id 9) of one CHAR(40) column, opened.
  stmt_rec *open_insert(int32_t row_size = 40) {
    st->options |= RT_OPT_AUTOFREE_ON;  // an insert cursor asks for no automatic free even so
    // Without columns the row size is 0, which selects the other way of counting: rows_in_buf is
    // then the number of rows held, and the fill position plays no part.
    if (row_size == 0) return open_cursor(describe_reply(6, 9, 0, {}, ""));
    return open_cursor(describe_reply(6, 9, row_size, {{0, 0, 0, row_size}}, std::string("c\0", 2)));
  }
  // Puts n rows of 40 bytes ('a', 'b', ...) into the buffer.
  std::string hold_rows(stmt_rec *s, int32_t n) {
    // Plays the part of the caller that fills the buffer. Moving cur_row is enough to make the
    // rows pending: for 3 rows it stands 120 bytes past the start, and 120 / 40 gives the count 3.
    // rows_in_buf is left alone because it is not read for a row size above 0. n x 40 must fit the
    // buffer, as nothing checks it here.
    std::string rows;
    for (int32_t i = 0; i < n; ++i) rows += std::string(40, static_cast<char>('a' + i));
    memcpy(s->fetch_buf, rows.data(), rows.size());
    s->cur_row = s->fetch_buf + rows.size();
    return rows;
  }
  // The closing 12 is not written by stmt_put_flush; it is added when the request is ended for
  // reading its replies. The fixed 9 and 40 match the id and default row size of open_insert.
  std::string flush_request(const std::string &rows, int32_t count) {
    return be16(4) + be16(9) + be16(17) + be16(40) + be16(count) + rows + be16(12);
  }
};

TEST_F(InsertTest, OpenSendsNoValuesAndDescribeSetsTheCapacity) {
  // The steps of open_cursor are repeated here because that helper discards the bytes sent by the
  // open, which are what this test compares.
  stmt_rec *s = stmt_lookup_id("c1", 0);
  ASSERT_NE(s, nullptr);
  st->options |= RT_OPT_AUTOFREE_ON;
  const char *pieces[] = {"insert into t values (?)", nullptr};
  ASSERT_EQ(stmt_declare(s, "c1", pieces, nullptr, nullptr, 0), 0);
  replies({describe_reply(6, 9, 40, {{0, 0, 0, 40}}, std::string("c\0", 2)) + eot(), eot()});
  ASSERT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), 0);
  const std::string open = sent();
  // The prepare request ends with the words 49 and 12, 4 bytes together; skipping past them leaves
  // just the open request.
  const std::string after_prepare = open.substr(open.find(be16(49) + be16(12)) + 4);
  EXPECT_EQ(after_prepare, be16(4) + be16(9) + be16(3) + str16("c1") + be16(6) + be16(12))
      << "no values (5) and no automatic free (108)";
  EXPECT_EQ(s->fetch_buf_size, 4096);
  EXPECT_EQ(s->rows_in_buf, 0) << "the open empties the buffer";
  EXPECT_EQ(s->cur_row, s->fetch_buf);

  const fetch_spec next{0, STMT_FETCH_NEXT, 0};
  // No reply is queued for this fetch: the refusal has to come from the client alone, with nothing
  // sent.
  EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, &next), SQL_E_NOT_SELECT);
  EXPECT_EQ(sent(), "");
}

TEST_F(InsertTest, CloseAndFreeFlushHeldRowsAndThenCloseWithoutId) {
  struct row {
    const char *what;
    int32_t (*end)(stmt_rec *);
  };
  // Both ways of ending the cursor must produce identical bytes, so they share one body.
  for (const row &r : {row{"CLOSE", stmt_close}, row{"FREE", stmt_free}}) {
    SCOPED_TRACE(r.what);
    stmt_rec *s = open_insert();
    ASSERT_NE(s, nullptr);
    const std::string rows = hold_rows(s, 3);
    // One reply for the flush and one for the close. If the two were merged into one request, the
    // second reply would be left over.
    replies({done_reply(3) + eot(), eot()});
    ASSERT_EQ(r.end(s), 0);
    EXPECT_EQ(sent(), flush_request(rows, 3) + be16(10) + be16(11) + be16(12));
    // sent() joins all requests into one string, so the boundary between flush and close can be
    // seen only in the last packet.
    EXPECT_EQ(fake.packets.back(), be16(10) + be16(11) + be16(12)) << "the close is a request of its own";
    EXPECT_EQ(st->outstanding, 0);
    // Drops the record so that the next round declares c1 afresh.
    stmt_remove("c1", 0);
  }
}

TEST_F(InsertTest, FlushResetsTheFillPositionAndTheCapacity) {
  stmt_rec *s = open_insert();
  ASSERT_NE(s, nullptr);
  const std::string rows = hold_rows(s, 2);
  // The flush only writes, which is why its reply can be queued afterwards and is read by the
  // separate stmt_read_replies call.
  ASSERT_EQ(stmt_put_flush(s, st), 0);
  EXPECT_EQ(s->cur_row, s->fetch_buf);
  // 4096 / 40 is 102 whole rows (4080 bytes); the remaining 16 bytes cannot hold another.
  EXPECT_EQ(s->rows_in_buf, 4096 / 40);
  // Although rows_in_buf is now 102, nothing is pending: for a row size above 0 the word is a
  // capacity, and the fill position alone decides.
  EXPECT_FALSE(stmt_put_pending(s));
  replies({done_reply(2) + eot()});
  ASSERT_EQ(stmt_read_replies(s, st), 1);
  EXPECT_EQ(sent(), flush_request(rows, 2));

  // A fill position the caller left past the buffer's end sends the whole
  // buffer, never bytes beyond it.
  s->cur_row = s->fetch_buf + s->fetch_buf_size + 4000;
  // The distance of 8096 bytes is cut to the buffer's 4096, which makes 102 rows; the last 16
  // bytes of the buffer are not sent.
  ASSERT_EQ(stmt_put_flush(s, st), 0);
  replies({done_reply(102) + eot()});
  ASSERT_EQ(stmt_read_replies(s, st), 1);
  const std::string big = sent();
  EXPECT_EQ(big.substr(0, 10), be16(4) + be16(9) + be16(17) + be16(40) + be16(102));
  // Five 16-bit words, 102 rows of 40 bytes and the end word: 10 + 4080 + 2 = 4092 bytes.
  EXPECT_EQ(big.size(), 10u + 102u * 40u + 2u);
}

TEST_F(InsertTest, RowSizeZeroSendsTheRowCountWord) {
  stmt_rec *s = open_insert(0);
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(stmt_put_pending(s));
  // Stands in for the caller's count: with a row size of 0 this word is all that records the rows
  // held.
  s->rows_in_buf = 5;
  ASSERT_TRUE(stmt_put_pending(s));
  replies({done_reply(5) + eot(), eot()});
  ASSERT_EQ(stmt_close(s), 0);
  EXPECT_EQ(sent(), be16(4) + be16(9) + be16(17) + be16(0) + be16(5) + be16(12) + be16(10) + be16(11) + be16(12));
  // The capacity for a row size of 0 is 0, so the flush also clears the count and the same rows
  // cannot be sent twice.
  EXPECT_EQ(s->rows_in_buf, 0);
}

TEST_F(InsertTest, ReopenFlushesFirstAndAFailedFlushEndsTheStatement) {
  stmt_rec *s = open_insert();
  ASSERT_NE(s, nullptr);
  // Open again with nothing held: no flush.
  replies({eot()});
  ASSERT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), 0);
  // Unlike the first open, a reopen does not send the cursor name (3) again.
  EXPECT_EQ(sent(), be16(4) + be16(9) + be16(6) + be16(12));

  std::string rows = hold_rows(s, 1);
  replies({done_reply(1) + eot(), eot()});
  ASSERT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(sent(), flush_request(rows, 1) + be16(4) + be16(9) + be16(6) + be16(12));

  // The server refuses the rows: the open is not sent, nor the close.
  rows = hold_rows(s, 2);
  // A single reply is enough, since the refused flush must stop the open before it is sent.
  replies({error_reply(-239) + eot()});
  EXPECT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), -239);
  EXPECT_EQ(sent(), flush_request(rows, 2));
  // The buffer has to be filled again: stmt_put_flush returns the fill position to the start
  // before the reply is read, so rows the server refuses are no longer held. Without new rows the
  // close would have nothing to flush.
  rows = hold_rows(s, 1);
  replies({error_reply(-239) + eot()});
  EXPECT_EQ(stmt_close(s), -239);
  EXPECT_EQ(sent(), flush_request(rows, 1));
  // The close itself was not sent, so the cursor still counts as open.
  EXPECT_TRUE(s->flags & STMT_OPEN);
  EXPECT_TRUE(send_buffer_empty());

  // Mode 1 is refused before anything is written.
  hold_rows(s, 1);
  EXPECT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 1, 0), SQL_E_INSERT_MODE);
  EXPECT_EQ(sent(), "");
  EXPECT_TRUE(send_buffer_empty());
}

TEST_F(InsertTest, ALostConnectionDuringTheFlushEndsTheClose) {
  stmt_rec *s = open_insert();
  ASSERT_NE(s, nullptr);
  hold_rows(s, 3);
  // The flush takes 130 bytes before its end word, more than one send of this size, so the
  // connection can be lost in the middle of the rows.
  fake.send_size = 64;
  fake.lost_from = fake.calls + 2;  // the second send of the rows fails
  EXPECT_LT(stmt_close(s), 0);
  // The flush sets outstanding to 1 while it writes rows; a failed write must not leave it set.
  EXPECT_EQ(st->outstanding, 0);
  // The search cannot hit the flush itself: its header words are 4, 9, 17, 40 and 3, and its rows
  // are letters.
  EXPECT_EQ(fake.sent.substr(mark).find(be16(10)), std::string::npos) << "no close after the failed flush";
}

// ---- array fetch ----------------------------------------------------------------

TEST_F(ArrayTest, ElementSizesByHostType) {
  struct row {
    int32_t type, length, stride;
  };
  const int32_t loc = static_cast<int32_t>(sizeof(blob_locator));
  // Fixed-size types are listed with length 0 to show that the length does not matter to them. The
  // final entries give 0 or a negative value, passed on unchanged; stmt_array_fetch turns such a
  // result into VAL_E_NO_SIZE.
  for (const row &r : std::vector<row>{
           {HOST_CHAR, 21, 21}, {HOST_STRING, 9, 9}, {HOST_VARCHAR, 30, 30}, {HOST_FILE, 128, 128},
           {SQL_CHAR, 10, 10}, {SQL_VARCHAR, 7, 7}, {SQL_NCHAR, 3, 3}, {SQL_NVARCHAR, 4, 4},
           {HOST_FIXCHAR, 12, 12}, {HOST_SMALLINT, 0, 2}, {HOST_INT, 0, 4}, {HOST_LONG, 0, 4},
           {HOST_FLOAT, 0, 4}, {HOST_DOUBLE, 0, 8}, {HOST_DECIMAL, 0, 22}, {HOST_MONEY, 0, 22},
           {HOST_DATE, 0, 4}, {HOST_DATETIME, 0, 24}, {HOST_INTERVAL, 0, 24}, {SQL_SMALLINT, 0, 2},
           {SQL_FLOAT, 0, 8}, {HOST_LOCATOR, 0, loc}, {SQL_BYTE, 0, loc}, {SQL_TEXT, 0, loc},
           {HOST_LONG | 0x0400, 0, 4},  // flag bits are masked
           {HOST_NONE, 8, 0}, {HOST_CHAR, 0, 0}, {HOST_STRING, -3, -3}}) {
    EXPECT_EQ(host_array_stride(r.type, r.length), r.stride) << r.type << " " << r.length;
  }
}

TEST_F(ArrayTest, BatchSizeIsClampedAndTheSettingLowered) {
  struct row {
    // describe_size is the buffer after the open, request_size the value sent with message 9. For
    // 5000 x 10 the product 50000 wraps to -15536, so the describe keeps 5000; the fetch clamps to
    // 32767 and lowers the setting to 32767 / 5000 = 6. For 32000 x 2 the product wraps to -1536,
    // and the setting drops to 1. For 12 x 3 the describe keeps 4096 while the fetch asks for just
    // 36.
    int32_t row_size, setting, describe_size, request_size, setting_after;
  };
  // 5000 x 10 wraps in 16 bits and raises nothing at the describe; 300 x
  // 20 raises the 4096 minimum to 6000.
  for (const row &r : std::vector<row>{{5000, 10, 5000, 32767, 6},
                                       {300, 20, 6000, 6000, 20},
                                       {12, 3, 4096, 36, 3},
                                       {32000, 2, 32000, 32767, 1}}) {
    SCOPED_TRACE(r.row_size);
    fetch_array_size = static_cast<int16_t>(r.setting);
    static char big[32767];
    // One byte more than the column leaves room for the terminator; even 32001 fits the 16-bit
    // length. The length must be above 0, or the fetch would be refused for want of an element
    // size.
    host_var v{HOST_CHAR, static_cast<int16_t>(r.row_size + 1), big, nullptr, nullptr, 0, 0, 0, nullptr};
    host_var_list outs{1, &v};
    stmt_rec *s = open_cursor(describe_reply(2, 7, r.row_size, {{0, 0, 0, r.row_size}}, std::string("c\0", 2)), &outs);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->fetch_buf_size, r.describe_size);
    // A done reply without a row yields 100, so the sizing is tested without copying anything into
    // big.
    replies({done_reply(0) + eot()});
    const fetch_spec next{0, STMT_FETCH_NEXT, 0};
    EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, &next), 100);
    EXPECT_EQ(sent(), be16(4) + be16(7) + be16(9) + be16(r.request_size) + be16(12));
    EXPECT_EQ(fetch_array_size, r.setting_after);
    // size_for_batch also stores the new size when it keeps the old buffer, so in the 12 x 3 round
    // this value falls from 4096 to 36.
    EXPECT_GE(s->fetch_buf_size, r.request_size);
    EXPECT_EQ(st->status->counters[2], 0);
    replies({eot()});
    ASSERT_EQ(stmt_close(s), 0);
    sent();
    stmt_remove("c1", 0);
  }
}

// Three rows into arrays: names with 16-bit indicators, numbers with a
// separate 32-bit indicator variable.
class ArrayRowsTest : public ArrayTest {
 protected:
  void SetUp() override {
    ArrayTest::SetUp();
    // The two entries cover both indicator forms: names advance by 11 bytes with 16-bit
    // indicators, numbers by 2 with a separate variable that advances by 4.
    vars[0] = {HOST_CHAR, 11, names, name_ind, nullptr, 0, 0, 0, nullptr};
    vars[1] = {HOST_SMALLINT, 2, nums, nullptr, nullptr, 0, HOST_LONG, 4, num_ind};
    // Copied as raw bytes, padding included, so that a later memcmp is meaningful. Tests also
    // restore entries from this copy.
    memcpy(before, vars, sizeof vars);
  }
  // Rows are numbered from 1, so the default null_row of 0 makes no row NULL.
  std::string batch(int32_t first, int32_t last, int32_t null_row = 0) {
    std::string r;
    for (int32_t i = first; i <= last; ++i) {
      // NULL has no flag of its own in these columns: a CHAR starting with a zero byte and a
      // SMALLINT of -32768 stand for it.
      r += row_reply(i == null_row ? std::string(10, '\0') + be16(-32768) : two_col_row("r" + std::to_string(i), i));
    }
    return r;
  }
  // Passes no output list, so the rows go to the variables bound when the cursor was declared.
  int32_t fetch(int32_t needs_indicator = 0) {
    const fetch_spec next{0, STMT_FETCH_NEXT, needs_indicator};
    return stmt_fetch(s, nullptr, nullptr, nullptr, &next);
  }
  // The arrays have four elements, one more than the largest batch here, so a write past the batch
  // shows up.
  char names[4][11] = {};
  // 7 is neither 0 (value) nor -1 (NULL), so an element the fetch did not touch can be told apart.
  int16_t name_ind[4] = {7, 7, 7, 7};
  int16_t nums[4] = {};
  int32_t num_ind[4] = {7, 7, 7, 7};
  host_var vars[2];
  host_var before[2];
  host_var_list outs{2, vars};
  stmt_rec *s = nullptr;
};

TEST_F(ArrayRowsTest, EveryRowGoesIntoItsElement) {
  fetch_array_size = 3;
  s = open_cursor(describe_reply(2, 7, 12, kTwoCols, kTwoNames), &outs);
  ASSERT_NE(s, nullptr);
  replies({batch(1, 3, 2) + eot()});
  ASSERT_EQ(fetch(), 0);
  EXPECT_EQ(sent(), be16(4) + be16(7) + be16(9) + be16(36) + be16(12));
  EXPECT_STREQ(names[0], "r1        ");
  EXPECT_STREQ(names[1], "");
  EXPECT_STREQ(names[2], "r3        ");
  EXPECT_EQ(names[3][0], '\0') << "nothing past the batch";
  EXPECT_EQ(nums[0], 1);
  EXPECT_EQ(nums[2], 3);
  EXPECT_EQ((std::vector<int16_t>{name_ind[0], name_ind[1], name_ind[2], name_ind[3]}),
            (std::vector<int16_t>{0, -1, 0, 7}));
  EXPECT_EQ((std::vector<int32_t>{num_ind[0], num_ind[1], num_ind[2], num_ind[3]}),
            (std::vector<int32_t>{0, -1, 0, 7}));
  EXPECT_EQ(st->status->counters[2], 3);
  EXPECT_EQ(memcmp(before, vars, sizeof vars), 0) << "the caller's host_var entries are unchanged";
  EXPECT_EQ(s->rows_in_buf, 0);

  // The done reply arrives together with the last row, so the client knows the end before the
  // following fetch.
  replies({batch(4, 4) + done_reply(4) + eot()});
  ASSERT_EQ(fetch(), 0);
  EXPECT_STREQ(names[0], "r4        ");
  EXPECT_STREQ(names[1], "") << "only the rows of this batch are written";
  EXPECT_EQ(st->status->counters[2], 1);
  EXPECT_EQ(fetch(), 100) << "the done reply came: no message";
  // Covers both fetches since the last check: one request of 3 x 12 = 36 bytes, and nothing for
  // the fetch that returned 100.
  EXPECT_EQ(sent(), be16(4) + be16(7) + be16(9) + be16(36) + be16(12));
  EXPECT_EQ(st->status->counters[2], 0);
}

TEST_F(ArrayRowsTest, RowsBeyondTheSettingStayForTheNextFetch) {
  // Opened while the setting is still 0, so the describe leaves the buffer at its usual size.
  s = open_cursor(describe_reply(2, 7, 12, kTwoCols, kTwoNames), &outs);
  ASSERT_NE(s, nullptr);
  // A single-row fetch fills the 4096-byte buffer with five rows...
  host_var one[2] = {before[0], before[1]};
  host_var_list single{2, one};
  replies({batch(1, 5) + eot()});
  const fetch_spec next{0, STMT_FETCH_NEXT, 0};
  ASSERT_EQ(stmt_fetch(s, nullptr, &single, nullptr, &next), 0);
  sent();
  // ...then arrays of two take them two by two without a message.
  fetch_array_size = 2;
  // Row 1 is already used; rows 2 to 5 (48 bytes) move to the buffer start and two are handed out.
  // The buffer must not be resized here, as that would lose the rows still held.
  ASSERT_EQ(fetch(), 0);
  EXPECT_STREQ(names[0], "r2        ");
  EXPECT_STREQ(names[1], "r3        ");
  EXPECT_STREQ(names[2], "") << "the arrays hold two";
  ASSERT_EQ(fetch(), 0);
  EXPECT_STREQ(names[1], "r5        ");
  EXPECT_EQ(st->status->counters[2], 2);
  EXPECT_EQ(sent(), "");
}

TEST_F(ArrayRowsTest, ACopyErrorEndsTheBatch) {
  fetch_array_size = 3;
  // Row 2 is NULL in both columns. The name still has its indicator, so it is the number that
  // fails once indicators are required.
  vars[1].ind_data = nullptr;
  s = open_cursor(describe_reply(2, 7, 12, kTwoCols, kTwoNames), &outs);
  ASSERT_NE(s, nullptr);
  replies({batch(1, 3, 2) + eot()});
  EXPECT_EQ(fetch(1), SQL_E_NEEDS_INDICATOR);
  EXPECT_EQ(nums[0], 1);
  EXPECT_EQ(nums[2], 0) << "the row after the failing one is not copied";
  // The failing row is consumed too: the count drops before the loop ends, so 3 - 2 leaves one
  // row.
  EXPECT_EQ(s->rows_in_buf, 1);
}

TEST_F(ArrayRowsTest, ALostConnectionEndsTheFetch) {
  fetch_array_size = 3;
  s = open_cursor(describe_reply(2, 7, 12, kTwoCols, kTwoNames), &outs);
  ASSERT_NE(s, nullptr);
  fake.lost_from = fake.calls + 2;  // the receive of the batch
  EXPECT_EQ(fetch(), LOST_STATUS);
  EXPECT_EQ(st->outstanding, 0);
  EXPECT_EQ(memcmp(before, vars, sizeof vars), 0);
  // Row 1 would have set this to 0.
  EXPECT_EQ(name_ind[0], 7) << "nothing copied";
}

TEST_F(ArrayRowsTest, NoElementSizeIsRefusedBeforeAnythingIsSent) {
  fetch_array_size = 3;
  s = open_cursor(describe_reply(2, 7, 12, kTwoCols, kTwoNames), &outs);
  ASSERT_NE(s, nullptr);
  struct row {
    const char *what;
    host_var var;
  };
  for (const row &r : std::vector<row>{
           {"a host type without size", {HOST_NONE, 2, nums, nullptr, nullptr, 0, 0, 0, nullptr}},
           {"a char array of declared length 0", {HOST_CHAR, 0, names, nullptr, nullptr, 0, 0, 0, nullptr}},
           {"an indicator variable without size", {HOST_SMALLINT, 2, nums, nullptr, nullptr, 0, HOST_NONE, 4, num_ind}}}) {
    // outs points at vars, so the open cursor sees the replaced entry without being declared
    // again.
    vars[1] = r.var;
    EXPECT_EQ(fetch(), VAL_E_NO_SIZE) << r.what;
    EXPECT_EQ(sent(), "") << r.what;
    EXPECT_TRUE(send_buffer_empty()) << r.what;
  }
  // The cursor goes on as before.
  vars[1] = before[1];
  replies({batch(1, 2) + done_reply(2) + eot()});
  ASSERT_EQ(fetch(), 0);
  EXPECT_EQ(sent(), be16(4) + be16(7) + be16(9) + be16(36) + be16(12));
  EXPECT_EQ(nums[1], 2);
}

// Three rows of a CHAR(10) and a TEXT column, NULL in row 2: the row copy
// leaves the TEXT column out, and the two values not NULL come in one
// request 92 of two 38s into the locator array.
TEST_F(ArrayRowsTest, TextValuesOfTheBatchInOneRequest) {
  fetch_array_size = 3;
  // A TEXT column occupies a 56-byte descriptor in the row, so a row is 10 + 56 = 66 bytes and a
  // batch of three asks for 198.
  const std::vector<col_spec> cols = {{0, 0, 0, 10}, {5, 10, SQL_TEXT, 56}};
  blob_locator locs[3] = {};
  int16_t text_ind[3] = {7, 7, 7};
  for (blob_locator &l : locs) {
    l.kind = BLOB_LOC_MEMORY;
    l.data.mem.size = -1;  // the runtime allocates
  }
  vars[1] = {HOST_LOCATOR, 0, locs, text_ind, nullptr, 0, 0, 0, nullptr};
  s = open_cursor(describe_reply(2, 7, 66, cols, kTwoNames), &outs);
  ASSERT_NE(s, nullptr);
  // The wire bytes built here serve twice: as the column in the row reply and as the descriptor
  // expected back in the request for the values.
  auto desc = [](int32_t id, int32_t size, bool null) {
    blob_desc d{};
    d.s[VAL_BLOB_FLAGS] = null ? VAL_BLOB_FLAG_NULL : 0;
    d.t[0] = size;  // wire offset 40
    d.t[1] = id;
    unsigned char w[56];
    blob_desc_to_wire(&d, w);
    return std::string(reinterpret_cast<char *>(w), 56);
  };
  const std::string d1 = desc(1, 3, false), d2 = desc(0, 0, true), d3 = desc(3, 5, false);
  // The first 10 bytes of two_col_row are the padded name; the number is cut off and the
  // descriptor takes its place.
  auto text_row = [](const std::string &name, const std::string &d) { return row_reply(two_col_row(name, 0).substr(0, 10) + d); };
  // The first reply brings the rows, the second the values in descriptor order; a 39 of length 0
  // ends each value.
  replies({text_row("a", d1) + text_row("b", d2) + text_row("c", d3) + eot(),
           be16(39) + str16("one") + be16(39) + be16(0) + be16(39) + str16("three") + be16(39) + be16(0) + eot()});
  ASSERT_EQ(fetch(), 0) << sql_comm_area.message;
  const std::string out = sent();
  const std::string fetch_request = be16(4) + be16(7) + be16(9) + be16(198) + be16(12);
  ASSERT_EQ(out.substr(0, fetch_request.size()), fetch_request);
  // The count is 2, not 3: the NULL descriptor d2 is left out, so the second value received
  // belongs to element 2 of the array.
  EXPECT_EQ(out.substr(fetch_request.size()),
            be16(92) + be16(2) + be16(4) + be16(7) + be16(38) + d1 + be16(38) + d3 + be16(12));
  EXPECT_EQ((std::vector<int16_t>{text_ind[0], text_ind[1], text_ind[2]}), (std::vector<int16_t>{0, -1, 0}));
  // Compared by length, because the value is not assumed to end with a NUL.
  EXPECT_EQ(std::string(locs[0].data.mem.buffer, 3), "one");
  EXPECT_EQ(std::string(locs[2].data.mem.buffer, 5), "three");
  EXPECT_EQ(locs[1].indicator, -1);
  EXPECT_STREQ(names[1], "b         ") << "the other columns of the row as usual";
  EXPECT_EQ(st->status->counters[2], 3);
  // Only the first entry is compared, since vars[1] was replaced after the copy in before was
  // taken.
  EXPECT_EQ(memcmp(before, vars, sizeof(host_var)), 0);
  // With size -1 the runtime allocated these buffers, so freeing them falls to the test. A locator
  // that received none still has the null pointer from its initialiser, which free accepts.
  for (blob_locator &l : locs) free(l.data.mem.buffer);
}

// Outside the array fetch a TEXT column is copied as always, whatever
// non-zero value asks for indicators.
TEST_F(ArrayRowsTest, ASingleRowFetchKeepsItsTextColumn) {
  const std::vector<col_spec> cols = {{0, 0, 0, 10}, {5, 10, SQL_TEXT, 56}};
  blob_locator loc{};
  int16_t text_ind = 7;
  vars[1] = {HOST_LOCATOR, 0, &loc, &text_ind, nullptr, 0, 0, 0, nullptr};
  s = open_cursor(describe_reply(2, 7, 66, cols, kTwoNames), &outs);
  ASSERT_NE(s, nullptr);
  std::string null_desc(56, '\0');
  // Offset 39 is the byte just before the size at wire offset 40; the NULL flag is set there
  // directly in an otherwise zero descriptor.
  null_desc[39] = VAL_BLOB_FLAG_NULL;
  replies({row_reply(std::string(10, 'n') + null_desc) + eot()});
  // fetch_array_size is 0 in this test, so the row takes the single-row path, where the copy
  // itself handles the TEXT column and sets its indicator.
  ASSERT_EQ(fetch(-1), 0) << sql_comm_area.message;
  EXPECT_EQ(text_ind, -1);
}

}  // namespace
