// Statements, cursors and FETCH over the fake association: the request bytes
// of DECLARE, OPEN, FETCH, CLOSE and EXECUTE, the fetch sizing, the checks
// of the describe reply, and the copy of rows into host variables.
#include "sqlclient/stmt.h"

#include <gtest/gtest.h>

#include <functional>

#include "locale/qz_convert.h"
#include "runtime/loc_init.h"
#include "runtime/rt_testing.h"
#include "runtime/val_convert.h"
#include "runtime/val_desc.h"
#include "sqlclient/conn.h"
#include "sqlclient/sql_diag.h"
#include "sqlclient/cvo_test_env.h"
#include "sqlclient/fake_conn_fixture.h"
#include "sqlclient/stmt_test_env.h"

using namespace sqltest;

namespace {

// A CHAR(10) and a SMALLINT column: rows of 12 bytes.
const std::vector<col_spec> kTwoCols = {{0, 0, 0, 10}, {5, 10, 1, 0}};
// Name offsets in the column list count from the start of this block: "name" at 0 and "num" at 5.
// It has to be turned into a string with its length of 9, since a plain conversion would stop at
// the first zero byte.
const char kTwoNames[] = "name\0num";  // 9 bytes with the last zero

// Builds the row as the server sends it: the name padded to ten characters and the number in two
// bytes with the high byte first, 12 bytes in all.
std::string two_col_row(const std::string &name, int32_t num) {
  std::string r = name;
  r.resize(10, ' ');
  return r + be16(num);
}

// Gives each test a connection whose server is a list of prepared replies. A test queues replies
// before the call that consumes them and then compares the bytes sent since its last look.
class StmtTest : public fake_conn_test {
 protected:
  // These variables change buffer sizes, name handling and the requests sent, so values from the
  // surrounding environment have to go before the connection is opened.
  void SetUp() override {
    unsetenv("FET_BUF_SIZE");
    unsetenv("DELIMIDENT");
    unsetenv("QVT_AUTOFREE");
    unsetenv("QVT_DEFERRED_PREPARE");
    unsetenv("DBANSIWARN");
    open_fake(CONN_CAP_V600);
  }
  void TearDown() override {
    unsetenv("FET_BUF_SIZE");
    fake_conn_test::TearDown();
  }
  // Declares cursor c1 for the two-column select into the fixture's outputs.
  stmt_rec *declare_c1() {
    // Nothing is sent and no reply is consumed here, so a test can queue its own replies for the
    // OPEN.
    stmt_rec *s = stmt_lookup_id("c1", 0);
    const char *pieces[] = {"select name, num from t", nullptr};
    if (!s || stmt_declare(s, "c1", pieces, nullptr, &outs, 0) != 0) return nullptr;
    return s;
  }
  // Declares and opens cursor c1 for the statement, its describe reply
  // given; the bytes sent are consumed.
  stmt_rec *open_cursor(const std::string &describe, const char *text = "select name, num from t") {
    stmt_rec *s = stmt_lookup_id("c1", 0);
    if (!s) return nullptr;
    const char *pieces[] = {text, nullptr};
    if (stmt_declare(s, "c1", pieces, nullptr, &outs, 0) != 0) return nullptr;
    // An OPEN is two exchanges: the first reply describes the columns and the second only ends the
    // open. With one reply missing the second read would find nothing.
    replies({describe + eot(), eot()});
    if (stmt_open(s, nullptr, nullptr, nullptr, 0, 0) != 0) return nullptr;
    // The bytes are dropped on purpose, so the next sent() in a test shows only what the test
    // itself caused.
    sent();
    return s;
  }
  std::string two_col_describe(int32_t id = 7) {
    return describe_reply(2, id, 12, kTwoCols, std::string(kTwoNames, 9));
  }
  // Twice the column's ten characters and a zero byte, so a value copied here is padded with
  // blanks up to 20 characters.
  char name_out[21] = {};
  int16_t num_out = 0;
  int16_t name_ind = 0, num_ind = 0;
  host_var out_vars[2] = {{100, 21, name_out, &name_ind, nullptr, 0, 0, 0, nullptr},
                          {101, 2, &num_out, &num_ind, nullptr, 0, 0, 0, nullptr}};
  host_var_list outs{2, out_vars};
};

// A record is found by its folded name and moves to the head of the connection's list. The test
// watches the list head, as a wrong match would otherwise show only as a second record.
TEST_F(StmtTest, LookupFoldsNamesUnlessDelimident) {
  stmt_rec *a = stmt_lookup_id("rep_cur", 0);
  ASSERT_NE(a, nullptr);
  // The value -1 means that the server holds no statement for this record, so the next OPEN has to
  // send the text.
  EXPECT_EQ(a->server_id, -1);
  // Capitals and trailing blanks are both ignored for kind 0, so this is the record made as
  // rep_cur.
  EXPECT_EQ(stmt_lookup_id("REP_CUR  ", 0), a);
  EXPECT_EQ(conn->statements, a);
  stmt_rec *other = stmt_lookup_id("other", 0);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(conn->statements, other);
  EXPECT_EQ(stmt_lookup_id("Rep_Cur", 0), a);
  EXPECT_EQ(conn->statements, a) << "a found record moves to the front";
  EXPECT_EQ(stmt_lookup_id("1bad", 0), nullptr) << "kind 0 checks the identifier";
  EXPECT_NE(stmt_lookup_id("1bad", 100), nullptr) << "kind 100 takes the name as it is";

  // From here on case counts. The name in capitals no longer matches the record kept in lower case
  // and gets one of its own, while the lower-case name still finds the first.
  conn->delimident = strdup("y");
  stmt_rec *upper = stmt_lookup_id("REP_CUR", 0);
  ASSERT_NE(upper, nullptr);
  EXPECT_NE(upper, a);
  EXPECT_STREQ(upper->name, "REP_CUR");
  EXPECT_EQ(stmt_lookup_id("rep_cur", 0), a);
}

TEST_F(StmtTest, PlaceholdersOutsideCommentsAndStrings) {
  struct row {
    std::vector<const char *> pieces;
    int32_t count;
  };
  // In the first text two of four question marks count: one sits in quotes and one in a comment
  // that runs to the line end. In the last one the doubled quote closes and reopens the string, so
  // only the mark after it counts.
  const std::vector<row> rows = {
      {{"select a from t where a = ? and b = '?' -- c = ?\n and d = ?"}, 2},
      {{"select ? { ? } ?"}, 2},
      {{"select \"?'\" , ?"}, 1},
      {{"where a = '{' and b = ?"}, 0},  // '{' opens a comment inside a string too
      {{"select ? -", "- ?\n ?"}, 2},   // a comment mark split over pieces counts once
      {{"'it''s' ?"}, 1},
  };
  for (const row &r : rows) {
    // The counter reads pieces up to a null pointer, which the table leaves out, so a copy of each
    // row gets one at its end.
    std::vector<const char *> p = r.pieces;
    p.push_back(nullptr);
    EXPECT_EQ(stmt_count_params(p.data()), r.count) << r.pieces[0];
  }
}

// The basic sequence byte by byte: DECLARE is local, OPEN sends the text and opens, one FETCH
// fills the buffer for several rows, and CLOSE gives up the server's statement so that a second
// OPEN starts over.
TEST_F(StmtTest, CursorCycleBytes) {
  stmt_rec *s = stmt_lookup_id("c1", 0);
  ASSERT_NE(s, nullptr);
  const char *pieces[] = {"select name, num ", "from t where a = ?   ", nullptr};
  ASSERT_EQ(stmt_declare(s, "c1", pieces, nullptr, &outs, 0), 0);
  EXPECT_TRUE(s->flags & STMT_DECLARED);
  // Only the last piece is trimmed. The blank at the end of the first piece is needed, as the
  // pieces are joined without a separator.
  EXPECT_STREQ(s->text[1], "from t where a = ?") << "the last piece loses its trailing blanks";
  EXPECT_EQ(sent(), "") << "DECLARE sends nothing";

  replies({two_col_describe() + eot(), eot()});
  ASSERT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), 0);
  const std::string text = "select name, num from t where a = ?";
  // After the request code come the number of parameters, one here, and the text length of 35. As
  // 35 is odd, a zero byte follows the text to keep the message at an even length. The second
  // message addresses the statement by the number 7 from the describe reply.
  EXPECT_EQ(sent(), be16(1) + be16(1) + be16(35) + text + std::string(1, '\0') + be16(22) + be16(49) + be16(12) +
                        be16(4) + be16(7) + be16(3) + str16("c1") + be16(6) + be16(12));
  EXPECT_EQ(s->server_id, 7);
  EXPECT_EQ(s->stmt_type, 2);
  EXPECT_EQ(s->fetch_buf_size, 4096);
  EXPECT_TRUE((s->flags & (STMT_OPEN | STMT_OPENED_HERE)) == (STMT_OPEN | STMT_OPENED_HERE));
  ASSERT_EQ(s->column_count, 2);
  // Column names are reached through their offset into one shared block, not through pointers of
  // their own.
  EXPECT_STREQ(s->names + s->columns[1].name_offset, "num");

  // Three rows and the end come in one reply, so the later FETCH calls have no reply to fall back
  // on and must live from the buffer.
  replies({row_reply(two_col_row("ann", 1)) + row_reply(two_col_row("bob", -32768)) +
           row_reply(two_col_row("cy", 3)) + done_reply(3) + eot()});
  ASSERT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(sent(), be16(4) + be16(7) + be16(9) + be16(4096) + be16(12));
  // The host variable has 21 bytes, so "ann" gets 17 blanks and not the seven of the ten-character
  // column.
  EXPECT_EQ(std::string(name_out), "ann" + std::string(17, ' '));
  EXPECT_EQ(num_out, 1);
  EXPECT_EQ(num_ind, 0);
  ASSERT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(name_out, 3), "bob");
  // The second row's number is the NULL of its type. The return code is still 0, since a NULL in a
  // variable with an indicator is no error.
  EXPECT_EQ(num_ind, -1) << "SMALLINT -32768 is NULL";
  ASSERT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(name_out, 2), "cy");
  EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), SQL_NOTFOUND);
  EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), SQL_NOTFOUND);
  EXPECT_EQ(sent(), "") << "buffered rows and the end come without a message";

  replies({eot()});
  ASSERT_EQ(stmt_close(s), 0);
  // CLOSE also releases the server's statement in the same message, which is why the number goes
  // back to -1 below.
  EXPECT_EQ(sent(), be16(4) + be16(7) + be16(10) + be16(11) + be16(12));
  EXPECT_FALSE(s->flags & STMT_OPEN);
  EXPECT_TRUE(s->flags & STMT_CLOSED);
  EXPECT_EQ(s->server_id, -1) << "the next OPEN sends the text again";

  // A FETCH that finds no row at all.
  replies({two_col_describe(8) + eot(), eot(), done_reply() + eot()});
  // The text goes out again and the server answers with another number, 8, which the FETCH below
  // must use in place of the old 7.
  ASSERT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), 0);
  sent();
  EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), SQL_NOTFOUND);
  EXPECT_EQ(sent(), be16(4) + be16(8) + be16(9) + be16(4096) + be16(12));
}

// The size asked for is at least 4096 and at least one row, can be raised by FET_BUF_SIZE and
// stops at 32767, the highest value of a signed two-byte number.
TEST_F(StmtTest, FetchSizeOnTheWire) {
  struct row {
    int32_t row_size;
    const char *fet_buf_size;
    std::string size_bytes;
  };
  // A setting of 2000 is lifted to 4096, 4000 is lifted to 5000 for a row of that size, 99999 is
  // cut to 32767, and a setting that is no number counts as absent.
  const std::vector<row> rows = {
      {300, nullptr, be16(4096)},  {300, "16384", be16(16384)}, {300, "2000", be16(4096)},
      {5000, nullptr, be16(5000)}, {5000, "4000", be16(5000)},  {300, "99999", be16(32767)},
      {300, "junk", be16(4096)},   {600, nullptr, be16(4096)},
  };
  for (const row &r : rows) {
    // Each case sets or removes the variable, so a value from the case before cannot carry over.
    if (r.fet_buf_size) setenv("FET_BUF_SIZE", r.fet_buf_size, 1);
    else unsetenv("FET_BUF_SIZE");
    // One CHAR column as long as the row, so that the description passes the checks on its layout
    // at every row size.
    stmt_rec *s = open_cursor(describe_reply(2, 9, r.row_size, {{0, 0, 0, r.row_size}}, std::string("c\0", 2)));
    ASSERT_NE(s, nullptr) << r.row_size;
    // The first reply ends the FETCH without a row and the second answers the CLOSE.
    replies({done_reply() + eot(), eot()});
    EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), SQL_NOTFOUND);
    EXPECT_EQ(sent(), be16(4) + be16(9) + be16(9) + r.size_bytes + be16(12))
        << r.row_size << " " << (r.fet_buf_size ? r.fet_buf_size : "-");
    EXPECT_EQ(stmt_close(s), 0);
    // Clears the bytes of the CLOSE, as the next round compares only its own FETCH.
    sent();
  }
}

// Offsets and sizes from the server are later used to read out of the row buffer. A description
// that does not fit its own row therefore ends the connection at once and leaves no cursor to
// fetch from.
TEST_F(StmtTest, BadDescriptionDropsTheConnection) {
  struct row {
    const char *what;
    std::string reply;
  };
  // A SMALLINT at offset 11 would end at 13 in a row of 12 bytes, and a CHAR(10) at 4 would end at
  // 14. A DECIMAL(32) takes an exponent byte and 16 bytes with two digits each, 17 in all. A
  // VARCHAR(200) needs 201 bytes with its length byte.
  const std::vector<row> rows = {
      {"value past the row", describe_reply(2, 1, 12, {{0, 0, 0, 10}, {5, 11, 1, 0}}, std::string(kTwoNames, 9))},
      {"CHAR longer than the row", describe_reply(2, 1, 12, {{0, 4, 0, 10}}, std::string("c\0", 2))},
      {"negative offset", describe_reply(2, 1, 12, {{0, -2, 1, 0}}, std::string("c\0", 2))},
      {"name outside the names", describe_reply(2, 1, 12, {{0, 0, 0, 10}, {40, 10, 1, 0}}, std::string(kTwoNames, 9))},
      {"negative row size", describe_reply(2, 1, -4, {}, "")},
      {"DECIMAL(32) in 10 bytes", describe_reply(2, 1, 10, {{0, 0, 5, 32 << 8}}, std::string("c\0", 2))},
      {"VARCHAR(200) in 100 bytes", describe_reply(2, 1, 100, {{0, 0, 13, 200}}, std::string("c\0", 2))},
  };
  for (const row &r : rows) {
    // The case before has dropped its connection, so everything is built anew, with the counters
    // of the fake association set back too.
    reset_all();
    conn = fake_connection(&fake, CONN_CAP_V600);
    ASSERT_NE(conn, nullptr);
    fake.sent.clear();
    fake.aborts = 0;
    mark = 0;
    stmt_rec *s = stmt_lookup_id("c1", 0);
    ASSERT_NE(s, nullptr);
    const char *pieces[] = {"select x from t", nullptr};
    ASSERT_EQ(stmt_declare(s, "c1", pieces, nullptr, nullptr, 0), 0);
    // One reply is enough: after a bad description the client must not go on to the open request.
    replies({r.reply + eot()});
    EXPECT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), SQL_E_UNEXPECTED) << r.what;
    EXPECT_EQ(conn_current(), nullptr) << r.what;
    // The connection is aborted, once, and not ended in the orderly way.
    EXPECT_EQ(fake.aborts, 1) << r.what;
  }
}

TEST_F(StmtTest, DescriptionCutByALostConnectionStopsReading) {
  // 2000 columns announced, then the connection is gone: one failed read
  // ends the reader instead of one per field.
  stmt_rec *s = stmt_lookup_id("c1", 0);
  ASSERT_NE(s, nullptr);
  const char *pieces[] = {"select x from t", nullptr};
  ASSERT_EQ(stmt_declare(s, "c1", pieces, nullptr, nullptr, 0), 0);
  // The reply stops after the first two numbers of the first column and has no end code, so the
  // next read finds the connection gone.
  replies({be16(8) + be16(2) + be16(1) + be32(0) + be16(100) + be16(2000) + be16(10) + be16(0) + be16(0)});
  EXPECT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), LOST_STATUS);
  EXPECT_EQ(conn_current(), nullptr);
  // A reader that went on through the announced columns would store an error for each failed read;
  // the small bound shows that it stopped early.
  EXPECT_LE(st->diags->count, 8);
}

TEST_F(StmtTest, RowsNeverPassTheFetchBuffer) {
  // 4096 / 300: 13 rows fit; a 14th in the same batch is refused.
  stmt_rec *s = open_cursor(describe_reply(2, 3, 300, {{0, 0, 0, 300}}, std::string("c\0", 2)));
  ASSERT_NE(s, nullptr);
  // Each row has its own letter and the right size, so it is only their number that breaks the
  // limit: 13 rows take 3900 bytes and the 14th would end at 4200.
  std::string batch;
  for (int i = 0; i < 14; ++i) batch += row_reply(std::string(300, static_cast<char>('a' + i)));
  replies({batch + eot()});
  char big[301];
  host_var v{100, 301, big, nullptr, nullptr, 0, 0, 0, nullptr};
  host_var_list l{1, &v};
  // The whole batch is refused, although its first row alone would have served this FETCH, and the
  // connection goes with it.
  EXPECT_EQ(stmt_fetch(s, nullptr, &l, nullptr, nullptr), SQL_E_UNEXPECTED);
  EXPECT_EQ(conn_current(), nullptr);
}

TEST_F(StmtTest, RowsThatComeWithTheOpenAreHandedOutFromTheStart) {
  // A row in the OPEN's own reply: the first FETCH gives it, not the bytes
  // after it (before, the copy read from past the row, past the buffer for a
  // buffer one row long).
  stmt_rec *s = stmt_lookup_id("c1", 0);
  ASSERT_NE(s, nullptr);
  const char *pieces[] = {"select name, num from t", nullptr};
  ASSERT_EQ(stmt_declare(s, "c1", pieces, nullptr, &outs, 0), 0);
  // The second reply answers the open request and already holds a row, which the client has to
  // store although no FETCH has asked for it.
  replies({two_col_describe() + eot(), row_reply(two_col_row("ann", 5)) + eot()});
  ASSERT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), 0);
  // The read position must stand at the first stored byte, since the FETCH copies from there.
  EXPECT_EQ(s->cur_row, s->fetch_buf);
  sent();
  ASSERT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(sent(), "") << "the row was in the buffer";
  EXPECT_EQ(std::string(name_out, 3), "ann");
  EXPECT_EQ(num_out, 5);
}

// The server's exit (or an error, then its exit) in reply to each statement
// request: the connection closes with its records, and the statement fails
// without touching its freed record (run under the address sanitizer, a
// touch after the close is caught). The exit itself stores no error: it is
// reported as a lost connection; an error that came first is kept.
TEST_F(StmtTest, ServerExitDuringAStatementFailsIt) {
  const std::string exit_reply = be16(56);
  // An error reply with the code -201, two zero fields and an empty message text, followed by the
  // exit in the same reply.
  const std::string error_then_exit = be16(13) + be16(-201) + be16(0) + be16(0) + str16("") + be16(56);
  struct row {
    const char *what;
    // Each entry queues its replies and makes one call. The record it is given may be gone when it
    // returns, so the loop below must not use it afterwards.
    std::function<int32_t(stmt_rec *, const std::string &)> run;
    bool opened;  // the cursor is opened before the request
  };
  // The OPEN appears twice because it has two exchanges: in the first entry the exit answers the
  // text, in the second a good description comes first and the exit answers the open.
  const std::vector<row> rows = {
      {"OPEN, describe", [](stmt_rec *s, const std::string &r) {
         g_fake->replies = {r};
         return stmt_open(s, nullptr, nullptr, nullptr, 0, 0);
       }, false},
      {"OPEN, open", [this](stmt_rec *s, const std::string &r) {
         g_fake->replies = {two_col_describe() + eot(), r};
         return stmt_open(s, nullptr, nullptr, nullptr, 0, 0);
       }, false},
      {"FETCH", [](stmt_rec *s, const std::string &r) {
         g_fake->replies = {r};
         return stmt_fetch(s, nullptr, nullptr, nullptr, nullptr);
       }, true},
      {"scroll FETCH", [](stmt_rec *s, const std::string &r) {
         // The helper opens a plain cursor, so the flag is set by hand to send the FETCH down the
         // scroll path.
         s->flags |= STMT_SCROLL;
         g_fake->replies = {r};
         const fetch_spec last{0, STMT_FETCH_LAST, 0};
         return stmt_fetch(s, nullptr, nullptr, nullptr, &last);
       }, true},
      {"CLOSE", [](stmt_rec *s, const std::string &r) {
         g_fake->replies = {r};
         return stmt_close(s);
       }, true},
      {"DECLARE of a new text closes first", [this](stmt_rec *s, const std::string &r) {
         g_fake->replies = {r};
         const char *other[] = {"select name from t", nullptr};
         return stmt_declare(s, "c1", other, nullptr, &outs, 0);
       }, true},
      {"EXECUTE", [this](stmt_rec *, const std::string &r) {
         stmt_rec *x = stmt_lookup_id("s1", 100);
         // A code that none of the expectations accepts, so a failed lookup shows as a failed
         // case.
         if (!x) return 1;
         g_fake->replies = {r};
         const char *pieces[] = {"select name, num from t where k = 1", nullptr};
         return stmt_execute(x, pieces, 0, nullptr, 2, out_vars, 0);
       }, false},
  };
  for (const row &r : rows) {
    // Every statement call runs with both replies, each time on a new connection, as the exit
    // closes the one before.
    for (const std::string *reply : {&exit_reply, &error_then_exit}) {
      const bool with_error = reply == &error_then_exit;
      reset_all();
      conn = fake_connection(&fake, CONN_CAP_V600);
      ASSERT_NE(conn, nullptr);
      fake.sent.clear();
      fake.next_reply = 0;
      mark = 0;
      stmt_rec *s = nullptr;
      if (r.opened) {
        s = open_cursor(two_col_describe());
      } else {
        s = stmt_lookup_id("c1", 0);
        const char *pieces[] = {"select name, num from t", nullptr};
        if (s && stmt_declare(s, "c1", pieces, nullptr, &outs, 0) != 0) s = nullptr;
      }
      ASSERT_NE(s, nullptr) << r.what;
      // The entry is about to replace the whole reply list, so reading has to begin at its front
      // again. Without this the replies used up by the OPEN would be counted against the new list.
      fake.next_reply = 0;
      // The caller gets the first error that was stored, -201; only when there was none does the
      // lost connection become the code.
      EXPECT_EQ(r.run(s, *reply), with_error ? -201 : SQL_E_CONN_LOST) << r.what << " error " << with_error;
      EXPECT_EQ(sql_comm_area.code, with_error ? -201 : SQL_E_CONN_LOST) << r.what;
      EXPECT_EQ(conn_current(), nullptr) << r.what << ": the exit closes the connection";
      const std::string out = sent();
      // The last two bytes sent are the client's own exit code, sent before it lets the connection
      // go.
      EXPECT_TRUE(out.size() >= 2 && out.substr(out.size() - 2) == be16(56)) << r.what << ": the exit is answered";
    }
  }
}

// Declaring an open cursor again compares the texts. An equal one leaves the server's statement as
// it is, a different one closes it first, which needs a reply of its own.
TEST_F(StmtTest, DeclareAgain) {
  stmt_rec *s = open_cursor(two_col_describe());
  ASSERT_NE(s, nullptr);
  const char *same[] = {"select name, num from t", nullptr};
  ASSERT_EQ(stmt_declare(s, "c1", same, nullptr, &outs, 0), 0);
  EXPECT_EQ(sent(), "") << "the same text keeps the server's statement";
  EXPECT_EQ(s->server_id, 7);

  const char *changed[] = {"select name, num from u", nullptr};
  replies({eot()});
  ASSERT_EQ(stmt_declare(s, "c1", changed, nullptr, &outs, 0), 0);
  EXPECT_EQ(sent(), be16(4) + be16(7) + be16(10) + be16(11) + be16(12)) << "a changed text closes the old cursor";
  // The old number must be forgotten here, or the next OPEN would run the statement of the old
  // text.
  EXPECT_EQ(s->server_id, -1);
  replies({two_col_describe(9) + eot(), eot()});
  // The new text is sent and the number from the new description replaces the old one.
  ASSERT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_NE(sent().find("from u"), std::string::npos);
  EXPECT_EQ(s->server_id, 9);
}

// The same call on a cursor that is not open is an error or a success depending on one server
// flag. A record without a text is refused before that question comes up.
TEST_F(StmtTest, CloseNeedsAnOpenCursorWithTheSecondServerFlag) {
  conn->server_flags[1] = 1;
  stmt_rec *s = stmt_lookup_id("c1", 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(stmt_close(s), SQL_E_BAD_STATEMENT) << "no text";
  const char *pieces[] = {"select name, num from t", nullptr};
  ASSERT_EQ(stmt_declare(s, "c1", pieces, nullptr, &outs, 0), 0);
  EXPECT_EQ(stmt_close(s), SQL_E_NOT_OPEN_CLOSE);
  // Three replies: description, open and the one successful CLOSE. The refused calls use none, as
  // they fail before sending.
  replies({two_col_describe() + eot(), eot(), eot()});
  ASSERT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(stmt_close(s), 0);
  EXPECT_EQ(stmt_close(s), SQL_E_NOT_OPEN_CLOSE);
  conn->server_flags[1] = 0;
  EXPECT_EQ(stmt_close(s), 0) << "without the flag a closed cursor closes quietly";
}

// With this setting the OPEN only sends the text and gets the description. The open request waits
// and travels in front of the first fetch request, which saves one exchange.
TEST_F(StmtTest, CombinedOpenWithTheFirstFetch) {
  conn->optofc = 1;
  stmt_rec *s = declare_c1();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), SQL_E_CURSOR_NOT_OPEN) << "no OPEN asked for";
  // Only the description is queued; an OPEN that sent its second message would have no reply to
  // read.
  replies({two_col_describe() + eot()});
  ASSERT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), 0);
  const std::string describe = sent();
  EXPECT_EQ(describe.find(be16(6) + be16(12)), std::string::npos) << "the OPEN itself waits for the FETCH";
  // The state counts through the combined open: 1 while the open waits for a FETCH, 2 once it has
  // gone out, and 0 again after the CLOSE.
  EXPECT_EQ(s->combined_state, 1);

  // One request carries the open and the fetch; the server answers each
  // part, the end code closing the reply.
  replies({row_reply(two_col_row("ann", 5)) + done_reply(1) + be16(10) + eot()});
  ASSERT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), 0);
  // The open part lacks its own end code 12. The single one at the end closes both parts, so the
  // server answers them together.
  EXPECT_EQ(sent(), be16(4) + be16(7) + be16(3) + str16("c1") + be16(6) + be16(4) + be16(7) + be16(9) +
                        be16(4096) + be16(12));
  EXPECT_EQ(s->combined_state, 2);
  EXPECT_EQ(num_out, 5);
  EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), SQL_NOTFOUND);
  EXPECT_EQ(stmt_close(s), 0);
  // The be16(10) in the reply told the client that the cursor is closed already, so the CLOSE only
  // has to clean up on this side.
  EXPECT_EQ(sent(), "") << "the server closed the cursor when it reported the end";
  EXPECT_EQ(s->combined_state, 0);
  EXPECT_FALSE(s->flags & STMT_OPEN);
}

// Runs one text three ways: no row, one row, and no text at all. Text and run request share one
// message, and the reply holds description, row and end together.
TEST_F(StmtTest, ExecuteSingleton) {
  stmt_rec *s = stmt_lookup_id("s1", 100);
  ASSERT_NE(s, nullptr);
  const char *pieces[] = {"select name, num from t where k = 1", nullptr};
  // Marks in both outputs, as a not-found result must not clear or pad what the program had there.
  strcpy(name_out, "unchanged");
  num_out = 42;
  replies({two_col_describe(4) + done_reply(0) + eot()});
  EXPECT_EQ(stmt_execute(s, pieces, 0, nullptr, 2, out_vars, 0), SQL_NOTFOUND);
  EXPECT_STREQ(sql_sqlstate, "02000");
  EXPECT_STREQ(name_out, "unchanged");
  EXPECT_EQ(num_out, 42);
  const std::string text = pieces[0];
  // The zero after the first code is the number of parameters. The text again has 35 characters
  // and gets a zero byte to make it even.
  EXPECT_EQ(sent(), be16(1) + be16(0) + be16(static_cast<int32_t>(text.size())) + text + std::string(1, '\0') + be16(22) + be16(16) +
                        be16(11) + be16(12));
  EXPECT_EQ(s->server_id, -1) << "each EXECUTE sends its text";

  // The server gives a new number, 5, since the statement of the first run was released with it.
  replies({two_col_describe(5) + row_reply(two_col_row("zed", 9)) + done_reply(1) + eot()});
  EXPECT_EQ(stmt_execute(s, pieces, 0, nullptr, 2, out_vars, 0), 0);
  EXPECT_EQ(std::string(name_out, 4), "zed ");
  EXPECT_EQ(num_out, 9);

  stmt_rec *empty = stmt_lookup_id("s2", 100);
  ASSERT_NE(empty, nullptr);
  // A null text asks for what was prepared under this record. Nothing was, so the call fails
  // without a message.
  EXPECT_EQ(stmt_execute(empty, nullptr, 0, nullptr, 0, nullptr, 0), SQL_E_NO_STATEMENT);
}

// ---- row copy ---------------------------------------------------------------
// One column of the given type, its storage bytes as the row, into one host
// variable: the status code, the indicator and the bytes of the host value.
struct copy_case {
  const char *what;
  col_spec col;
  std::string storage;
  int16_t host_type;
  int16_t host_len;
  // A 1 here is a mark of this table for a value that was cut: the copy itself returns 0 then and
  // reports the cut by warning and indicator. Other values are the return code as it stands.
  int32_t code;
  int16_t indicator;
  std::string value;  // expected host bytes (empty: not checked)
};

// Calls the row copy directly on a record built by hand, so that a single column can be tried in
// any storage form without server replies.
class RowCopyTest : public StmtTest {
 protected:
  // Returns the copy's own code and leaves host bytes and indicator with the caller. Only the
  // fields that the copy needs are filled in the record; the row starts at offset 0 and lives in a
  // local string for the time of the call.
  int32_t copy(const copy_case &c, unsigned char *area, size_t area_size, int16_t *ind, int32_t null_needs = 0,
               bool with_indicator = true) {
    stmt_rec s{};
    stmt_column col{0, static_cast<int16_t>(c.col.row_offset), static_cast<int16_t>(c.col.type),
                    static_cast<int16_t>(c.col.length), 1};
    s.columns = &col;
    s.column_count = 1;
    std::string row = c.storage;
    s.row_size = static_cast<int32_t>(row.size());
    s.cur_row = reinterpret_cast<unsigned char *>(row.data());
    // The fill pattern makes bytes that were never written stand out from a zero or a blank that
    // the copy put there.
    memset(area, 0x5A, area_size);
    host_var v{c.host_type, c.host_len, area, with_indicator ? ind : nullptr, nullptr, 0, 0, 0, nullptr};
    // Clears warnings and SQLSTATE left by an earlier case, since the callers read them after the
    // copy.
    rt_status_reset(st);
    return stmt_copy_row(&s, 1, &v, nullptr, null_needs, st);
  }
};

TEST_F(RowCopyTest, ValuesIntoHostVariables) {
  // Host types 100, 109 and 114 end with a zero byte and lose one character to it, while 108 uses
  // its whole length: ten characters into 5 bytes give "abcd" or "abcde". The string type 109
  // drops trailing blanks but keeps one if the value is all blank. Numbers come high byte first,
  // so 45000, 0xAFC8, is stored as C8 AF 00 00. A VARCHAR length byte of 255 in a VARCHAR(3) is
  // held to 3, and a length of 1 with a zero byte is NULL.
  const std::vector<copy_case> rows = {
      {"CHAR into char 21", {0, 0, 0, 10}, "abc       ", 100, 21, 0, 0, "abc" + std::string(17, ' ') + '\0'},
      {"CHAR into string", {0, 0, 0, 10}, "abc       ", 109, 21, 0, 0, std::string("abc\0", 4)},
      {"CHAR into char 5", {0, 0, 0, 10}, "abcdefghij", 100, 5, 1, 10, std::string("abcd\0", 5)},
      {"CHAR blanks into char 5", {0, 0, 0, 10}, "abc       ", 100, 5, 1, 10, std::string("abc \0", 5)},
      {"CHAR into fixed 5", {0, 0, 0, 10}, "abcdefghij", 108, 5, 1, 10, "abcde"},
      {"CHAR into fixed 12", {0, 0, 0, 10}, "abc       ", 108, 12, 0, 0, "abc" + std::string(9, ' ')},
      {"CHAR all blank into string", {0, 0, 0, 4}, "    ", 109, 10, 0, 0, std::string(" \0", 2)},
      {"CHAR into char of length 1", {0, 0, 0, 4}, "abcd", 100, 1, 1, 4, std::string("\0", 1)},
      {"CHAR NULL", {0, 0, 0, 4}, std::string("\0bcd", 4), 100, 10, 0, -1, std::string("\0", 1)},
      {"SMALLINT", {0, 0, 1, 0}, be16(-2), 101, 2, 0, 0, std::string("\xFE\xFF", 2)},
      {"SMALLINT NULL", {0, 0, 1, 0}, be16(-32768), 101, 2, 0, -1, ""},
      {"INTEGER into long", {0, 0, 2, 0}, be32(0x01020304), 103, 4, 0, 0, std::string("\x04\x03\x02\x01", 4)},
      {"INTEGER NULL", {0, 0, 2, 0}, be32(INT32_MIN), 103, 4, 0, -1, ""},
      {"DATE into date", {0, 0, 7, 0}, be32(45000), 110, 4, 0, 0, std::string("\xC8\xAF\x00\x00", 4)},
      {"FLOAT NULL", {0, 0, 3, 0}, std::string(8, '\xFF'), 105, 8, 0, -1, std::string(8, '\xFF')},
      {"SMALLFLOAT NULL", {0, 0, 4, 0}, std::string(4, '\xFF'), 104, 4, 0, -1, std::string(4, '\xFF')},
      {"VARCHAR", {0, 0, 13, 20}, std::string("\x03xyz") + std::string(17, '\0'), 114, 10, 0, 0,
       std::string("xyz\0", 4)},
      {"VARCHAR cut", {0, 0, 13, 20}, std::string("\x05vwxyz") + std::string(15, '\0'), 114, 4, 1, 5,
       std::string("vwx\0", 4)},
      {"VARCHAR NULL", {0, 0, 13, 20}, std::string("\x01\0", 2) + std::string(19, '\0'), 114, 4, 0, -1,
       std::string("\0", 1)},
      {"VARCHAR length byte beyond its column", {0, 0, 13, 3}, std::string("\xFFxyz", 4), 114, 10, 0, 0,
       std::string("xyz\0", 4)},
      {"SMALLINT into char", {0, 0, 1, 0}, be16(123), 100, 6, 0, 0, std::string("123  \0", 6)},
      {"BYTE into long", {0, 0, 11, 56}, std::string(56, '\0'), 103, 4, SQL_E_BLOB_HOST, 0, ""},
      {"BYTE NULL into a locator", {0, 0, 11, 56}, std::string(38, '\0') + std::string("\0\x01", 2) + std::string(16, '\0'),
       113, VAL_LOCATOR_SIZE, 0, -1, ""},
  };
  for (const copy_case &c : rows) {
    // Sized for the locator case and shared by the smaller host values.
    unsigned char area[VAL_LOCATOR_SIZE];
    int16_t ind = 77;
    const int32_t code = copy(c, area, sizeof area, &ind);
    const int32_t expected = c.code == 1 ? 0 : c.code;
    EXPECT_EQ(code, expected) << c.what;
    // After an error, indicator and value are not defined by this table, so only the code is
    // compared.
    if (expected != 0) continue;
    EXPECT_EQ(ind, c.indicator) << c.what;
    if (!c.value.empty()) {
      // Compares as many bytes as the table gives, including zero bytes inside the expected value;
      // what lies behind them is not looked at.
      EXPECT_EQ(std::string(reinterpret_cast<char *>(area), c.value.size()), c.value) << c.what;
    }
    const bool truncated = c.code == 1;
    // Both bytes have to be set for a cut and not for a plain value, so a warning without cause
    // fails as well.
    EXPECT_EQ(sql_comm_area.warnings[0] == 'W' && sql_comm_area.warnings[1] == 'W', truncated) << c.what;
    EXPECT_STREQ(sql_sqlstate, truncated ? "01004" : "00000") << c.what;
  }
}

TEST_F(RowCopyTest, FloatAndDecimalValues) {
  unsigned char fl[8];
  // A value that binary floating point holds exactly, so it can be compared for equality.
  double pi = 3.25;
  memcpy(fl, &pi, 8);  // floats travel in the client's byte order
  copy_case f{"FLOAT", {0, 0, 3, 0}, std::string(reinterpret_cast<char *>(fl), 8), 105, 8, 0, 0, ""};
  unsigned char area[64];
  int16_t ind = 9;
  ASSERT_EQ(copy(f, area, sizeof area, &ind), 0);
  double got = 0;
  memcpy(&got, area, 8);
  EXPECT_EQ(got, 3.25);
  EXPECT_EQ(ind, 0);

  // DECIMAL(5,2) 123.45: exponent byte 0xC2, digits 01 23 45.
  copy_case d{"DECIMAL", {0, 0, 5, 5 << 8 | 2}, std::string("\xC2\x01\x17\x2D", 4), 107, 22, 0, 0, ""};
  // The bytes 0x17 and 0x2D are 23 and 45: each storage byte is one digit to the base 100. The
  // first byte joins the sign with the exponent, where 0xC2 is the sign bit plus 64 plus 2.
  ASSERT_EQ(copy(d, area, sizeof area, &ind), 0);
  dec_value v;
  memcpy(&v, area, sizeof v);
  EXPECT_EQ(v.sign, 1);
  // Two base-100 digits stand before the point, 1 and 23, and the third is the fraction 45.
  EXPECT_EQ(v.exponent, 2);
  ASSERT_EQ(v.count, 3);
  EXPECT_EQ(v.digits[0], 1);
  EXPECT_EQ(v.digits[2], 45);
  // Four zero bytes are NULL and not the number zero. The indicator field of this case is not read
  // by copy(), so the -1 is checked on its own below.
  copy_case dn{"DECIMAL NULL", {0, 0, 5, 5 << 8 | 2}, std::string("\0\0\0\0", 4), 107, 22, 0, 0, ""};
  ASSERT_EQ(copy(dn, area, sizeof area, &ind), 0);
  EXPECT_EQ(ind, -1);
}

TEST_F(RowCopyTest, IndicatorsAndCountErrors) {
  unsigned char area[32];
  int16_t ind = 0;
  const copy_case null_int{"INTEGER NULL", {0, 0, 2, 0}, be32(INT32_MIN), 103, 4, 0, 0, ""};
  // The fifth argument asks for an indicator wherever a NULL turns up. Without one the program
  // could not tell the NULL from a value, so the copy fails.
  EXPECT_EQ(copy(null_int, area, sizeof area, &ind, 1, false), SQL_E_NEEDS_INDICATOR);
  EXPECT_EQ(copy(null_int, area, sizeof area, &ind, 0, false), 0) << "no indicator asked for";

  // A separately typed 32-bit indicator variable.
  stmt_rec s{};
  stmt_column col{0, 0, SQL_INTEGER, 0, 1};
  std::string row = be32(INT32_MIN);
  s.columns = &col;
  s.column_count = 1;
  s.cur_row = reinterpret_cast<unsigned char *>(row.data());
  int32_t value = 0, ind32 = 5;
  // The usual indicator pointer is null; type 2, length 4 and the address at the end describe the
  // separate one, which has to satisfy the demand for an indicator as well.
  host_var v{103, 4, &value, nullptr, nullptr, 0, 2, 4, &ind32};
  rt_status_reset(st);
  EXPECT_EQ(stmt_copy_row(&s, 1, &v, nullptr, 1, st), 0);
  EXPECT_EQ(ind32, -1);

  // A variable without data is refused even though an indicator is not required here.
  host_var nodata{103, 4, nullptr, nullptr, nullptr, 0, 0, 0, nullptr};
  rt_status_reset(st);
  EXPECT_EQ(stmt_copy_row(&s, 1, &nodata, nullptr, 0, st), SQL_E_NO_DATA_PTR);

  // Two host variables for one column: the first is filled, warning byte 3.
  host_var two[2] = {v, v};
  rt_status_reset(st);
  EXPECT_EQ(stmt_copy_row(&s, 2, two, nullptr, 0, st), 0);
  EXPECT_EQ(sql_comm_area.warnings[3], 'W');
  EXPECT_STREQ(sql_sqlstate, "01I09");
  // The same call turns from a warning into an error with this server flag, so the rule belongs to
  // the connection and not to the row.
  conn->server_flags[1] = 1;
  rt_status_reset(st);
  EXPECT_EQ(stmt_copy_row(&s, 2, two, nullptr, 0, st), SQL_E_COUNT_MISMATCH);
}

// The row copy's direct roads (CHAR into characters, the fixed-size numbers,
// DECIMAL, VARCHAR) against the general value conversion, over types, sizes,
// NULLs and truncation. One column serves every host type in turn, so a way
// kept from the host type before would show.
TEST_F(RowCopyTest, DirectRoadsMatchTheValueConversion) {
  // Type and length as in a column description, with the value in storage form. Columns with
  // length 0 are of types whose size is fixed.
  struct column_case {
    const char *what;
    int16_t type;
    int16_t length;
    std::string storage;
  };
  const double dbl = 3.25;
  const float flt = 1.5f;
  const std::string dbl_bytes(reinterpret_cast<const char *>(&dbl), 8);
  const std::string flt_bytes(reinterpret_cast<const char *>(&flt), 4);
  // Integers are given high byte first and floats in the client's own order. NULL has a form for
  // each type: a zero first byte for CHAR and DECIMAL, the lowest integer, all bits set for the
  // floats, and length 1 with a zero byte for VARCHAR.
  const std::vector<column_case> columns = {
      {"CHAR blank-padded", 0, 10, "abc       "},
      {"CHAR full", 0, 10, "abcdefghij"},
      {"CHAR NULL", 0, 10, std::string("\0bcdefghij", 10)},
      // Values of 16 to 32 bytes and longer ones move by other roads than
      // the short ones.
      {"CHAR(20)", 0, 20, "abcdefghijklmnopqrst"},
      {"CHAR(40)", 0, 40, "abcdefghijklmnopqrstuvwxyz0123456789ABCD"},
      {"NCHAR", 15, 4, "wxyz"},
      {"SMALLINT", 1, 0, be16(-2)},
      {"SMALLINT NULL", 1, 0, be16(-32768)},
      {"INTEGER", 2, 0, be32(0x01020304)},
      {"INTEGER NULL", 2, 0, be32(INT32_MIN)},
      {"SERIAL", 6, 0, be32(7)},
      {"DATE", 7, 0, be32(45000)},
      {"FLOAT", 3, 0, dbl_bytes},
      {"FLOAT NULL", 3, 0, std::string(8, '\xFF')},
      {"SMALLFLOAT", 4, 0, flt_bytes},
      {"SMALLFLOAT NULL", 4, 0, std::string(4, '\xFF')},
      {"DECIMAL(5,2)", 5, 5 << 8 | 2, std::string("\xC2\x01\x17\x2D", 4)},
      {"DECIMAL NULL", 5, 5 << 8 | 2, std::string(4, '\0')},
      {"VARCHAR", 13, 20, std::string("\x03xyz") + std::string(17, '\0')},
      {"VARCHAR long", 13, 20, std::string("\x08stuvwxyz") + std::string(12, '\0')},
      {"VARCHAR NULL", 13, 20, std::string("\x01\0", 2) + std::string(19, '\0')},
  };
  // Host types below 100 are the column types used directly, next to their counterparts from 100
  // up. The short lengths force cuts, and 41 takes the 40-character column whole.
  const struct {
    int16_t type, length;
  } hosts[] = {{100, 21}, {100, 11}, {100, 5}, {100, 1}, {0, 11}, {109, 21}, {109, 4}, {108, 12}, {108, 5},
               {101, 2},  {1, 2},    {103, 4}, {102, 4}, {110, 4}, {105, 8},  {3, 8},    {104, 4},  {107, 22},
               {114, 10}, {114, 4},  {13, 10}, {100, 21}, {100, 41}, {108, 40}, {109, 33}};
  for (const column_case &cc : columns) {
    std::string row = cc.storage;
    // One record for all host types of this column, so anything the copy remembers about the
    // column is met by the next host type in the list.
    stmt_rec s{};
    stmt_column col{0, 0, cc.type, cc.length, 1};
    s.columns = &col;
    s.column_count = 1;
    s.row_size = static_cast<int32_t>(row.size());
    s.cur_row = reinterpret_cast<unsigned char *>(row.data());
    for (const auto &h : hosts) {
      // Two pairs differ from the value conversion by design: CHAR into a
      // one-byte char (an empty string and the length as indicator, where
      // the conversion refuses) and INTEGER or SERIAL into a date (the day
      // count taken as it stands).
      if ((cc.type == 0 || cc.type == 15) && h.type == 100 && h.length == 1) continue;
      if ((cc.type == 2 || cc.type == 6) && h.type == 110) continue;
      const std::string what = std::string(cc.what) + " into " + std::to_string(h.type) + "/" + std::to_string(h.length);
      // Both start with the same pattern and have more room than the longest host length of 41, so
      // bytes written behind a value show as a difference.
      unsigned char want[64], got[64];
      memset(want, 0x5A, sizeof want);
      memset(got, 0x5A, sizeof got);
      val_desc d{};
      ASSERT_EQ(val_from_storage(reinterpret_cast<const unsigned char *>(row.data()), cc.type, cc.length, &d), 0) << what;
      // Bits 8 to 10 are masked off and type 102 is handed on as 103, because the comparison needs
      // the plain type that the conversion is called with.
      const int32_t ht = (h.type & 0xF8FF) == 102 ? 103 : h.type & 0xF8FF;
      int16_t vind = 0;
      const int32_t rc = val_to_host(&d, want, ht, h.length, &vind);
      // The row copy answers 0 where the conversion answers -1207; what matters in that case is
      // the indicator and the warning, which are compared further down.
      const int32_t want_code = rc == 0 || rc == -1207 ? 0 : rc;
      int16_t want_ind = 0;
      // NULL comes first. Otherwise the length given by the conversion counts only for the four
      // character types listed, and every other target expects 0.
      if (d.indicator < 0) want_ind = -1;
      else if (vind > 0 && (ht == 100 || ht == 109 || ht == 114 || ht == 108)) want_ind = vind;
      // A CHAR cut to fit a host type 0 gives the column length as indicator
      // (and the truncation warning), as into the other character types;
      // the conversion gives a length for those only.
      if ((cc.type == 0 || cc.type == 15) && ht == 0 && d.indicator >= 0 && cc.length > h.length - 1) want_ind = cc.length;

      host_var v{h.type, h.length, got, nullptr, nullptr, 0, 0, 0, nullptr};
      int16_t ind = 77;
      v.indicator = &ind;
      rt_status_reset(st);
      const int32_t code = stmt_copy_row(&s, 1, &v, nullptr, 0, st);
      EXPECT_EQ(code, want_code) << what;
      // Where the conversion refuses the pair, equal codes are all that is asked; the host bytes
      // then carry no result.
      if (want_code != 0 || code != 0) continue;
      EXPECT_EQ(ind, want_ind) << what;
      // A decimal is compared field by field, as the digits behind its count carry no value and
      // may differ.
      if (ht == 107 || ht == 111) {
        dec_value a, b;
        memcpy(&a, got, sizeof a);
        memcpy(&b, want, sizeof b);
        EXPECT_EQ(a.sign, b.sign) << what;
        EXPECT_EQ(a.exponent, b.exponent) << what;
        ASSERT_EQ(a.count, b.count) << what;
        for (int k = 0; k < a.count; ++k) EXPECT_EQ(a.digits[k], b.digits[k]) << what;
      } else {
        // A zero-ended host value is compared up to its zero.
        const bool zero_ended = ht == 109 || ht == 114 || ht == 13 || ht == 16;
        // For fixed types and blank-padded characters the whole array is compared, with the
        // pattern behind the value.
        const size_t n = zero_ended ? strnlen(reinterpret_cast<char *>(want), sizeof want) + 1 : sizeof want;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(got), n), std::string(reinterpret_cast<char *>(want), n))
            << what;
      }
      // The expected indicator is positive exactly when a character value was cut, so it also
      // tells whether the warning belongs there.
      EXPECT_EQ(sql_comm_area.warnings[1] == 'W', want_ind > 0) << what;
    }
  }
}

// Goes through the ways a FETCH can be refused on this side. None of them may send a message,
// since the fake server has no reply queued.
TEST_F(StmtTest, FetchErrors) {
  stmt_rec *s = stmt_lookup_id("c1", 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(stmt_fetch(nullptr, nullptr, nullptr, nullptr, nullptr), SQL_E_BAD_STATEMENT);
  EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), SQL_E_CURSOR_NOT_OPEN);
  // A record that was looked up but never declared has no text to send, so OPEN fails before it
  // builds a request.
  EXPECT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), SQL_E_BAD_STATEMENT) << "no text";
  s = open_cursor(two_col_describe());
  ASSERT_NE(s, nullptr);
  // Type 2 needs a scroll cursor, and this one was declared without that flag.
  const fetch_spec prior{0, 2, 0};
  EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, &prior), SQL_E_FETCH_TYPE);
  EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, "nodesc", nullptr), SQL_E_NO_DESCRIPTOR);
  EXPECT_EQ(stmt_open(s, nullptr, "nodesc", nullptr, 0, 0), SQL_E_NO_DESCRIPTOR);
  // One check for the three failed calls before it: the wrong fetch type and both unknown
  // descriptors were found before anything was sent.
  EXPECT_EQ(sent(), "");

  // An INSERT's describe (type 4) is no SELECT.
  stmt_rec *ins = stmt_lookup_id("c2", 0);
  const char *pieces[] = {"insert into t values (1)", nullptr};
  ASSERT_EQ(stmt_declare(ins, "c2", pieces, nullptr, nullptr, 0), 0);
  replies({describe_reply(4, 2, 0, {}, "") + eot(), eot()});
  // Opening a statement that is no SELECT works; only the FETCH looks at the type from the
  // description and refuses.
  ASSERT_EQ(stmt_open(ins, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(stmt_fetch(ins, nullptr, nullptr, nullptr, nullptr), SQL_E_NOT_SELECT);
}

TEST_F(StmtTest, HostVariableCheckAndLongText) {
  // The check for a missing zero byte depends on this flag.
  conn->server_flags[1] = 1;
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  // The first byte 0xFF exempts a variable from the check, although there is no zero byte in its
  // four bytes either.
  char marked[4] = {'\xFF', 'b', 'c', 'd'};
  host_var bad{100, 4, unterminated, nullptr, nullptr, 0, 0, 0, nullptr};
  host_var skip{100, 4, marked, nullptr, nullptr, 0, 0, 0, nullptr};
  EXPECT_EQ(stmt_check_host_vars(&bad, 1), SQL_E_NO_ZERO_BYTE);
  rt_status_reset(st);
  EXPECT_EQ(stmt_check_host_vars(&skip, 1), 0);
  stmt_rec *s = stmt_lookup_id("c1", 0);
  const char *pieces[] = {"select ?", nullptr};
  ASSERT_EQ(stmt_declare(s, "c1", pieces, nullptr, nullptr, 0), 0);
  host_var_list in{1, &bad};
  // The inputs are checked before the text is sent, so the server never sees a statement whose
  // values cannot be read.
  EXPECT_EQ(stmt_open(s, &in, nullptr, nullptr, 0, 0), SQL_E_NO_ZERO_BYTE);
  EXPECT_EQ(sent(), "");

  // Eight characters before the x's and one after make 65539, more than the 65535 that a two-byte
  // length can hold.
  std::string longtext = "select '" + std::string(65530, 'x') + "'";
  const char *big[] = {longtext.c_str(), nullptr};
  ASSERT_EQ(stmt_declare(s, "c1", big, nullptr, nullptr, 0), 0);
  // DECLARE accepts the long text, as it sends nothing; the limit belongs to the message and is
  // met at OPEN.
  EXPECT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), SQL_E_TEXT_TOO_LONG);
  EXPECT_EQ(sent(), "");
}

// A cursor named by a reserved word is allowed but gives a warning while the variable is set. The
// DECLARE returns 0 in both cases.
TEST_F(StmtTest, ReservedCursorNameWarnsUnderDbansiwarn) {
  setenv("DBANSIWARN", "1", 1);
  // Kind 100 takes the quoted name as it stands, without the check for an identifier.
  stmt_rec *s = stmt_lookup_id("\"select\"", 100);
  ASSERT_NE(s, nullptr);
  const char *pieces[] = {"select 1", nullptr};
  EXPECT_EQ(stmt_declare(s, "select", pieces, nullptr, nullptr, 0), 0);
  EXPECT_EQ(sql_comm_area.warnings[5], 'W');
  EXPECT_STREQ(sql_sqlstate, "01I08");
  unsetenv("DBANSIWARN");
  // The second DECLARE on the same record gives no warning, so the variable is looked at anew each
  // time and the old warning is cleared.
  EXPECT_EQ(stmt_declare(s, "select", pieces, nullptr, nullptr, 0), 0);
  EXPECT_EQ(sql_comm_area.warnings[5], ' ');
}

// ---- FETCH of a buffered row ------------------------------------------------
// One row of each column type (CHAR(10), VARCHAR(20), SMALLINT, INTEGER,
// FLOAT, SMALLFLOAT, DECIMAL(5,2)): 53 bytes.
const std::vector<col_spec> kTypeCols = {{0, 0, 0, 10},  {2, 10, 13, 20}, {4, 31, 1, 0}, {6, 33, 2, 0},
                                         {8, 37, 3, 0}, {10, 45, 4, 0},  {12, 49, 5, 5 << 8 | 2}};
// Seven names of one letter, each with its zero byte, which puts them at the even offsets 0 to 12
// used in the column list.
const char kTypeNames[] = "a\0b\0c\0d\0e\0f\0g";  // 14 bytes with the last zero

// Lays the values out at the offsets of the column list: 10 bytes of CHAR, 21 of VARCHAR with its
// length byte, then 2, 4, 8, 4 and 4 bytes. They start at 0, 10, 31, 33, 37, 45 and 49 and end at
// 53.
std::string type_row(const std::string &chars, const std::string &varchar, int32_t small, int32_t integer,
                     double dbl, float flt, const std::string &decimal) {
  std::string r = chars;
  r.resize(10, ' ');
  std::string vc = std::string(1, static_cast<char>(varchar.size())) + varchar;
  vc.resize(21, '\0');
  return r + vc + be16(small) + be32(integer) + std::string(reinterpret_cast<const char *>(&dbl), 8) +
         std::string(reinterpret_cast<const char *>(&flt), 4) + decimal;
}

// The NULL form of each type in the same layout. The 12 bytes with all bits set cover both floats,
// 8 and 4.
std::string null_type_row() {
  return std::string(10, '\0') + std::string("\x01\0", 2) + std::string(19, '\0') + be16(-32768) + be32(INT32_MIN) +
         std::string(12, '\xFF') + std::string(4, '\0');
}

// The same cursor fetched with the short road for buffered rows and with
// the general road only: every FETCH leaves the same code, status record,
// SQLSTATE, diagnostics records (whole), host values and indicators. The
// host-variable lists change from FETCH to FETCH (wide with indicators,
// narrow ones without, separately typed indicators, conversions), over
// values, NULLs and cut values, a row with a warning followed by a plain
// one, and a NULL where an indicator is required.
TEST_F(StmtTest, BufferedRowsGiveWhatTheGeneralRoadGives) {
  const std::string dec = std::string("\xC2\x01\x17\x2D", 4);  // 123.45
  // Five rows and an end code, but no word that the data is finished. The sixth FETCH therefore
  // has to ask the server, which then reports the end.
  const std::string batch =
      row_reply(type_row("abc", "xyz", 7, 70000, 3.25, 1.5f, dec)) + row_reply(null_type_row()) +
      row_reply(type_row("abcdefghij", "stuvwxyz", -2, -1, -0.5, 2.5f, dec)) +
      row_reply(type_row("k", "v", 1, 2, 4.0, 8.0f, dec)) + row_reply(null_type_row()) + eot();
  // Plain bytes in place of typed members, because the two host-variable lists put different types
  // into the same places and the struct is compared as a whole.
  struct outputs {
    char c[24], vc[24], s[16], i[16], f[16], sf[16], d[sizeof(dec_value)];
    int16_t ind[7];
    int32_t ind32;
  };
  // Builds everything anew for each run, with equal connection names, since the status and
  // diagnostics records are compared byte for byte and must not differ for outside reasons.
  auto run = [&](bool fast) {
    reset_all();
    fake = fake_assoc{};
    mark = 0;
    conn = fake_connection(&fake, CONN_CAP_V600);
    st = rt_state_get();
    conn_set_names("srv1", "conn1");
    stmt_fetch_fast_road_for_tests(fast);
    outputs o;
    // Fills the padding between the members too, which would otherwise hold chance values and
    // spoil the comparison of bytes.
    memset(&o, 0x5A, sizeof o);
    host_var wide[7] = {{100, 21, o.c, &o.ind[0], nullptr, 0, 0, 0, nullptr},
                        {114, 21, o.vc, &o.ind[1], nullptr, 0, 0, 0, nullptr},
                        {101, 2, o.s, &o.ind[2], nullptr, 0, 0, 0, nullptr},
                        {103, 4, o.i, &o.ind[3], nullptr, 0, 0, 0, nullptr},
                        {105, 8, o.f, &o.ind[4], nullptr, 0, 0, 0, nullptr},
                        {104, 4, o.sf, &o.ind[5], nullptr, 0, 0, 0, nullptr},
                        {107, static_cast<int16_t>(sizeof(dec_value)), o.d, &o.ind[6], nullptr, 0, 0, 0, nullptr}};
    // The same columns into smaller or different types: both character columns are cut, numbers
    // become text, and the first and fifth variable have no indicator of any kind. The second has
    // one of four bytes outside the usual pointer.
    host_var narrow[7] = {{100, 5, o.c, nullptr, nullptr, 0, 0, 0, nullptr},
                          {114, 4, o.vc, nullptr, nullptr, 0, 2, 4, &o.ind32},
                          {100, 8, o.s, &o.ind[2], nullptr, 0, 0, 0, nullptr},
                          {109, 12, o.i, &o.ind[3], nullptr, 0, 0, 0, nullptr},
                          {108, 12, o.f, nullptr, nullptr, 0, 0, 0, nullptr},
                          {100, 16, o.sf, &o.ind[5], nullptr, 0, 0, 0, nullptr},
                          {100, 10, o.d, &o.ind[6], nullptr, 0, 0, 0, nullptr}};
    host_var_list lists[2] = {{7, wide}, {7, narrow}};
    // The last field asks for an indicator at every NULL.
    const fetch_spec needs_indicator{0, STMT_FETCH_NEXT, 1};
    // Row by row: wide, then the NULL row into the narrow list, which is allowed without the
    // demand; a cut row; a plain one; the NULL row again with the demand, which fails; and last
    // the end of the data.
    struct step {
      int list;
      const fetch_spec *spec;
    } const steps[] = {{0, nullptr}, {1, nullptr}, {1, &needs_indicator}, {0, nullptr}, {1, &needs_indicator},
                       {0, nullptr}};
    stmt_rec *s = stmt_lookup_id("c1", 0);
    const char *pieces[] = {"select a, b, c, d, e, f, g from t", nullptr};
    EXPECT_EQ(stmt_declare(s, "c1", pieces, nullptr, nullptr, 0), 0);
    replies({describe_reply(2, 7, 53, kTypeCols, std::string(kTypeNames, 14)) + eot(), eot(), batch,
             done_reply(5) + eot()});
    EXPECT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), 0);
    sent();
    std::vector<std::string> log;
    for (size_t k = 0; k < std::size(steps); ++k) {
      const int32_t rc = stmt_fetch(s, nullptr, &lists[steps[k].list], nullptr, steps[k].spec);
      // Code and SQLSTATE come first in readable form, so the checks on the general road can look
      // at a short prefix. The rest is raw memory and only compared between the runs.
      std::string entry = std::to_string(rc) + " " + sql_sqlstate + " " +
                          std::string(reinterpret_cast<const char *>(&sql_comm_area), sizeof sql_comm_area) +
                          std::string(reinterpret_cast<const char *>(&o), sizeof o) + " diags " +
                          std::to_string(st->diags->count);
      for (int32_t i = 0; i < st->diags->count; ++i)
        entry += std::string(reinterpret_cast<const char *>(&st->diags->first[i]), sizeof(diag_record));
      const std::string bytes = sent();
      // The first FETCH fills the buffer and the sixth asks for more; the four between them must
      // not send, on either road.
      if (k >= 1 && k <= 4) {
        EXPECT_EQ(bytes, "") << "row " << k << " was in the buffer";
      }
      log.push_back(entry + bytes);
    }
    // The switch is not part of the connection, so it is put back to the normal setting for the
    // tests that follow.
    stmt_fetch_fast_road_for_tests(true);
    return log;
  };
  // The general road runs first and is checked against fixed results, so that two roads with the
  // same mistake in these points would not pass as equal.
  const std::vector<std::string> general = run(false);
  // What the general road gives, in the fields that show the cases.
  EXPECT_EQ(general[2].substr(0, 8), "0 01004 ") << "the cut row warns";
  EXPECT_EQ(general[3].substr(0, 8), "0 00000 ") << "the plain row after it does not";
  EXPECT_EQ(general[4].substr(0, 5), std::to_string(SQL_E_NEEDS_INDICATOR) + " ");
  EXPECT_EQ(general[5].substr(0, 4), "100 ");
  const std::vector<std::string> fast = run(true);
  // Equal lengths are asserted first, as the loop below indexes both lists.
  ASSERT_EQ(fast.size(), general.size());
  for (size_t k = 0; k < fast.size(); ++k) EXPECT_EQ(fast[k], general[k]) << "FETCH " << k;
}

// Rows waiting in the buffer are handed out by FETCH NEXT only: another
// fetch type, a missing descriptor or a closed cursor fail as without
// them, and the row stays for the next FETCH NEXT. (A combined open whose
// end came with its rows keeps them when it is closed.)
TEST_F(StmtTest, BufferedRowsWaitForAFetchNextOfTheOpenCursor) {
  // With the combined open the server can report its close together with the rows, which is how a
  // closed cursor comes to hold rows in its buffer.
  conn->optofc = 1;
  stmt_rec *s = declare_c1();
  ASSERT_NE(s, nullptr);
  replies({two_col_describe() + eot()});
  ASSERT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), 0);
  // Four rows, the end and the server's close in one reply, all read by the first FETCH.
  replies({row_reply(two_col_row("ann", 1)) + row_reply(two_col_row("bob", 2)) + row_reply(two_col_row("cy", 3)) +
           row_reply(two_col_row("dee", 4)) + done_reply(4) + be16(10) + eot()});
  ASSERT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), 0);
  // The state moves from 2 to 3 when a later FETCH is served, while two rows still wait in the
  // buffer.
  EXPECT_EQ(s->combined_state, 3);
  sent();
  const fetch_spec prior{0, STMT_FETCH_PREVIOUS, 0};
  EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, &prior), SQL_E_FETCH_TYPE);
  EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, "nodesc", nullptr), SQL_E_NO_DESCRIPTOR);
  // Both failed calls left the buffer position alone: this FETCH gives the third row and not the
  // fourth.
  ASSERT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(num_out, 3);
  EXPECT_EQ(sent(), "");
  ASSERT_EQ(stmt_close(s), 0);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(s->rows_in_buf, 1) << "the last row is still in the buffer";
  // The waiting row alone is not enough; the cursor must be open. Neither the output nor the count
  // of rows may change in the refused call.
  EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), SQL_E_CURSOR_NOT_OPEN);
  EXPECT_EQ(num_out, 3);
  EXPECT_EQ(s->rows_in_buf, 1);
}

// ---- code-set conversion ----------------------------------------------------
class ConvertTest : public StmtTest {
 protected:
  // Loads two small conversion tables from files: one turns letters into capitals, the other
  // writes each byte three times, so a result can be told apart from unconverted text. The table
  // in use is remembered and put back later.
  void SetUp() override {
    StmtTest::SetUp();
    dir.write("upper.cvo", cvo_text(1, "1.0", 1, true));
    dir.write("triple.cvo", cvo_text(3, "3.0", 3, false));
    ASSERT_EQ(qz_iconv_open1(&upper, dir.file("upper.cvo").c_str()), 0);
    ASSERT_EQ(qz_iconv_open1(&triple, dir.file("triple.cvo").c_str()), 0);
    saved = loc_state.cv_db_to_client;
  }
  void TearDown() override {
    // The old table goes back before the two are unloaded, so the shared state never points to a
    // table that is gone.
    loc_state.cv_db_to_client = saved;
    qz_cv_unload(upper);
    qz_cv_unload(triple);
    StmtTest::TearDown();
  }
  rt_temp_dir dir;
  qz_cv *upper = nullptr, *triple = nullptr, *saved = nullptr;
};

TEST_F(ConvertTest, NamesAreConvertedAndTheirOffsetsRebuilt) {
  loc_state.cv_db_to_client = triple;
  // The server's offsets 0 and 3 fit "ab" and "c" with their zero bytes. After the conversion
  // "aaabbb" and its zero take seven bytes, so the second name moves to offset 7 and the old
  // offset would point into the first.
  stmt_rec *s = open_cursor(describe_reply(2, 7, 12, {{0, 0, 0, 10}, {3, 10, 1, 0}}, std::string("ab\0c\0", 5)));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->column_count, 2);
  EXPECT_STREQ(s->names + s->columns[0].name_offset, "aaabbb");
  EXPECT_STREQ(s->names + s->columns[1].name_offset, "ccc");
  EXPECT_EQ(s->columns[1].name_offset, 7);
}

TEST_F(ConvertTest, CharacterValuesAreConvertedWithPaddingAndTruncation) {
  loc_state.cv_db_to_client = upper;
  struct row {
    const char *what;
    col_spec col;
    std::string storage;
    int16_t host_type, host_len;
    int32_t code;
    int16_t indicator;
    std::string value;
  };
  // The code is the plain return value here, so a cut value has 0 and shows in its indicator, as
  // in "ABCD" with 10. Padding to the host length happens after the conversion. A byte without an
  // entry in the table fails the copy, and text bound for a decimal is accepted too.
  const std::vector<row> rows = {
      {"CHAR into char 21", {0, 0, 0, 10}, "abc       ", 100, 21, 0, 0, "ABC" + std::string(17, ' ') + '\0'},
      {"CHAR into char 5", {0, 0, 0, 10}, "abcdefghij", 100, 5, 0, 10, std::string("ABCD\0", 5)},
      {"CHAR into string", {0, 0, 0, 10}, "abc       ", 109, 21, 0, 0, std::string("ABC\0", 4)},
      {"VARCHAR", {0, 0, 13, 20}, std::string("\x03xyz") + std::string(17, '\0'), 114, 10, 0, 0,
       std::string("XYZ\0", 4)},
      {"VARCHAR cut", {0, 0, 13, 20}, std::string("\x05vwxyz") + std::string(15, '\0'), 114, 4, 0, 5,
       std::string("VWX\0", 4)},
      {"unmappable byte", {0, 0, 0, 4}, "a\x7F  ", 100, 10, LOC_E_BAD_SEQUENCE, 0, ""},
      {"CHAR into a DECIMAL", {0, 0, 0, 6}, "12.5  ", 107, 22, 0, 0, ""},
  };
  for (const row &r : rows) {
    stmt_rec s{};
    stmt_column col{0, 0, static_cast<int16_t>(r.col.type), static_cast<int16_t>(r.col.length), 1};
    s.columns = &col;
    s.column_count = 1;
    // A copy of the table's text, as the record wants a pointer to bytes that are not const.
    std::string data = r.storage;
    s.cur_row = reinterpret_cast<unsigned char *>(data.data());
    unsigned char area[64];
    memset(area, 0x5A, sizeof area);
    int16_t ind = 77;
    host_var v{r.host_type, r.host_len, area, &ind, nullptr, 0, 0, 0, nullptr};
    rt_status_reset(st);
    EXPECT_EQ(stmt_copy_row(&s, 1, &v, nullptr, 0, st), r.code) << r.what;
    // The failed conversion promises nothing about indicator and value, so they are not compared.
    if (r.code != 0) continue;
    EXPECT_EQ(ind, r.indicator) << r.what;
    if (!r.value.empty()) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(area), r.value.size()), r.value) << r.what;
    }
  }
}

}  // namespace

namespace {

// A scroll cursor over rows numbered by their SMALLINT column.
class ScrollTest : public StmtTest {
 protected:
  // Unlike open_cursor this leaves the sent bytes unread, so a test can look at the open request;
  // tests that do not care call sent() themselves.
  stmt_rec *open_scroll() {
    stmt_rec *s = stmt_lookup_id("c1", 0);
    if (!s) return nullptr;
    const char *pieces[] = {"select name, num from t", nullptr};
    if (stmt_declare(s, "c1", pieces, nullptr, &outs, STMT_SCROLL) != 0) return nullptr;
    replies({two_col_describe() + eot(), eot()});
    if (stmt_open(s, nullptr, nullptr, nullptr, 0, 0) != 0) return nullptr;
    return s;
  }
  // The reply to request 23: rows first..last and the row position.
  std::string batch(int32_t first, int32_t last) {
    // The number in each row is its position in the result, so the value copied tells directly
    // which row was handed out.
    std::string r;
    for (int32_t i = first; i <= last; ++i) r += row_reply(two_col_row("r" + std::to_string(i), i));
    return r + be16(25) + be32(first) + eot();
  }
  // Type and position follow the request code, the position in four bytes, and then the buffer
  // size of 4096. A cursor number of 7 matches the description used here.
  std::string scroll_request(int32_t type, int32_t position) {
    return be16(4) + be16(7) + be16(23) + be16(type) + be32(position) + be16(4096) + be16(12);
  }
  // Fetches and returns the row number copied, or the status code.
  int32_t fetch(int32_t type, int32_t position = 0) {
    // The output is cleared first, so a FETCH that returns 0 without copying gives 0 and no old
    // row number. The numbers used stay well below 100 and cannot be taken for the not-found code.
    const fetch_spec spec{position, type, 0};
    num_out = 0;
    const int32_t rc = stmt_fetch(s, nullptr, nullptr, nullptr, &spec);
    return rc == 0 ? num_out : rc;
  }
  stmt_rec *s = nullptr;
};

// The client keeps a window of rows and a current position. A position inside the window is served
// without a message; one outside it is asked for and the reply becomes the new window. Each step
// starts from the position the one before has left.
TEST_F(ScrollTest, PositionsFromTheBufferOrTheServer) {
  s = open_scroll();
  ASSERT_NE(s, nullptr);
  EXPECT_NE(sent().find(be16(24) + be16(6) + be16(12)), std::string::npos) << "the open names a scroll cursor";
  // CURRENT needs a row handed out before; an open cursor alone stands before the first row.
  EXPECT_EQ(fetch(STMT_FETCH_CURRENT), SQL_E_NO_CURRENT_ROW) << "no row fetched yet";

  replies({batch(1, 5)});
  // The request is rewritten as ABSOLUTE 1, and the reply brings five rows that serve the steps
  // below.
  EXPECT_EQ(fetch(STMT_FETCH_FIRST), 1);
  EXPECT_EQ(sent(), scroll_request(STMT_FETCH_ABSOLUTE, 1)) << "FIRST is ABSOLUTE 1";
  struct step {
    int32_t type, position, row;
  };
  // All of these are served by the buffer of rows 1..5.
  for (const step &x : {step{STMT_FETCH_NEXT, 0, 2}, step{STMT_FETCH_NEXT, 0, 3}, step{STMT_FETCH_PREVIOUS, 0, 2},
                        step{STMT_FETCH_CURRENT, 0, 2}, step{STMT_FETCH_ABSOLUTE, 5, 5},
                        step{STMT_FETCH_RELATIVE, -3, 2}, step{STMT_FETCH_ABSOLUTE, 4, 4},
                        step{STMT_FETCH_PREVIOUS, 0, 3}, step{STMT_FETCH_FIRST, 0, 1}}) {
    EXPECT_EQ(fetch(x.type, x.position), x.row) << x.type << " " << x.position;
  }
  EXPECT_EQ(sent(), "");
  // The client knows from its position that row 0 does not exist and answers by itself. The
  // position stays at row 1, as the RELATIVE step below shows.
  EXPECT_EQ(fetch(STMT_FETCH_PREVIOUS), 100) << "before the first row";
  EXPECT_EQ(fetch(STMT_FETCH_ABSOLUTE, 0), 100);
  EXPECT_EQ(sent(), "");

  replies({batch(8, 10)});
  // Counted from row 1, seven further is row 8. The window 1 to 5 does not hold it, so the
  // computed position is sent as ABSOLUTE.
  EXPECT_EQ(fetch(STMT_FETCH_RELATIVE, 7), 8);
  EXPECT_EQ(sent(), scroll_request(STMT_FETCH_ABSOLUTE, 8)) << "RELATIVE from the row handed out last";
  replies({batch(12, 20)});
  // The row handed out is the first of the batch, which the reply names as row 12.
  EXPECT_EQ(fetch(STMT_FETCH_LAST), 12);
  EXPECT_EQ(sent(), scroll_request(STMT_FETCH_LAST, 0)) << "LAST always asks the server";

  // PREVIOUS past the buffer's start: the server's batch ends with the row
  // wanted, which is the one handed out.
  EXPECT_EQ(fetch(STMT_FETCH_ABSOLUTE, 12), 12);
  replies({batch(9, 11)});
  // The batch holds rows 9 to 11 and the last is the one before row 12. The others are kept in
  // front of it, ready for further steps back.
  EXPECT_EQ(fetch(STMT_FETCH_PREVIOUS), 11);
  EXPECT_EQ(sent(), scroll_request(STMT_FETCH_PREVIOUS, 0));
  // This counts the rows still ahead of the current one. There are none, though rows 9 and 10 are
  // still stored behind it.
  EXPECT_EQ(s->rows_in_buf, 0);
  EXPECT_EQ(fetch(STMT_FETCH_PREVIOUS), 10) << "then from the buffer";

  // A row the server does not have keeps the buffer as it was.
  replies({be16(25) + be32(0) + eot()});
  EXPECT_EQ(fetch(STMT_FETCH_ABSOLUTE, 99), 100);
  // The failed request changed neither window nor position: CURRENT still gives row 10.
  EXPECT_EQ(fetch(STMT_FETCH_CURRENT), 10);
  // An error marks the position unknown and keeps the buffer too.
  replies({be16(13) + be16(-244) + be16(0) + be16(0) + str16("") + eot()});
  EXPECT_EQ(fetch(STMT_FETCH_ABSOLUTE, 50), -244);
  EXPECT_TRUE(s->flags & STMT_POSITION_UNKNOWN);
  // Even with the position marked as unknown, the row handed out last can be copied again from the
  // buffer.
  EXPECT_EQ(fetch(STMT_FETCH_CURRENT), 10);
}

TEST_F(ScrollTest, ADescriptionDuringAFetchLeavesNoOldRows) {
  s = open_scroll();
  ASSERT_NE(s, nullptr);
  replies({batch(1, 5)});
  ASSERT_EQ(fetch(STMT_FETCH_FIRST), 1);
  // No row, but a new description: its buffer replaced the old rows.
  replies({two_col_describe() + be16(25) + be32(0) + eot()});
  // The reply holds a description and the position 0 but no row. The new description brings an
  // empty buffer, so the cursor must forget that it stood on a row.
  EXPECT_EQ(fetch(STMT_FETCH_ABSOLUTE, 50), 100);
  EXPECT_EQ(s->rows_in_buf, 0);
  EXPECT_EQ(s->cur_row, s->fetch_buf);
  // With rows 1 to 5 still counted as present, this would hand out bytes from a buffer that was
  // never filled.
  EXPECT_EQ(fetch(STMT_FETCH_CURRENT), SQL_E_NO_CURRENT_ROW);
}

TEST_F(ScrollTest, PositionFromAnInputHostVariable) {
  s = open_scroll();
  ASSERT_NE(s, nullptr);
  sent();
  // The position comes from an input variable, once as a number and once as text. Both must win
  // over the position 1 in the fetch_spec below.
  int32_t pos = 3;
  char text[] = "4";
  host_var as_long{103, 4, &pos, nullptr, nullptr, 0, 0, 0, nullptr};
  host_var as_text{109, 2, text, nullptr, nullptr, 0, 0, 0, nullptr};
  host_var_list in_long{1, &as_long}, in_text{1, &as_text};
  const fetch_spec spec{1, STMT_FETCH_ABSOLUTE, 0};
  replies({batch(3, 6)});
  ASSERT_EQ(stmt_fetch(s, &in_long, nullptr, nullptr, &spec), 0);
  EXPECT_EQ(num_out, 3);
  // The request names position 3, taken from the variable, and not the 1 of the fetch_spec.
  EXPECT_EQ(sent(), scroll_request(STMT_FETCH_ABSOLUTE, 3));
  ASSERT_EQ(stmt_fetch(s, &in_text, nullptr, nullptr, &spec), 0);
  // The text "4" is converted to a number first and then found in the window of rows 3 to 6, so no
  // message is needed.
  EXPECT_EQ(num_out, 4);
  EXPECT_EQ(sent(), "");
}

}  // namespace
