// Cursors and singleton statements against the SQLI test server
// (testing/sqli_server, started per case with its own script): DECLARE,
// OPEN, FETCH until 100, CLOSE, EXECUTE and the combined open, with rows of
// CHAR, VARCHAR, SMALLINT, INTEGER, FLOAT and DECIMAL columns; PREPARE,
// DESCRIBE, a cursor on the prepared statement (also with the prepare
// deferred to its OPEN), FREE and EXECUTE of a prepared statement.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "net/asf_tool_env.h"
#include "runtime/blob_locator.h"
#include "runtime/dec_value.h"
#include "runtime/num_text.h"
#include "runtime/rt_tls.h"
#include "sqlclient/conn_open.h"
#include "sqlclient/sql_test_env.h"
#include "sqlclient/sqli_server_env.h"
#include "sqlclient/sqli_server_fixture.h"
#include "sqlclient/stmt.h"
#include "sqlclient/stmt_array.h"
#include "sqlclient/stmt_prepare.h"
#include "win32/w32_security.h"
#include "win32/w32_test_env.h"

using namespace sqltest;

namespace {

// Each entry answers statements whose text holds its "match" string. The three staff rows are
// picked for the edges: a short name that must be padded, a name that fills its ten characters
// along with negative numbers, and a row of NULLs only. The tests below count on this order, so a
// row added or moved changes their row counts and positions. The "from nobody" entry describes a
// column but has no row, which gives the not-found case.
const char kScript[] = R"({"version": "7.30.UC1",
  "statements": [
   {"match": "from staff", "kind": 2,
    "columns": [{"name": "name", "type": "char", "length": 10},
                {"name": "note", "type": "varchar", "length": 20},
                {"name": "grade", "type": "smallint"},
                {"name": "id", "type": "integer"},
                {"name": "ratio", "type": "float"},
                {"name": "pay", "type": "decimal", "precision": 8, "scale": 2}],
    "rows": [["abc", "first", 3, 70000, 0.5, "1234.56"],
             ["abcdefghij", "second row", -4, -1, -2.25, "-0.01"],
             [null, null, null, null, null, null]]},
   {"match": "from nobody", "kind": 2,
    "columns": [{"name": "id", "type": "integer"}], "rows": []}]})";

// One output variable for each column of the staff script, in select-list order, since values are
// matched to host variables by position. Tests either bind the whole list when they declare the
// cursor or pass it, or a part of it, with the call.
class StmtServerTest : public sqli_server_test {
 protected:
  // The server is started here but the connection is left to each test, so that a test can first
  // set environment variables that have to be in place when it connects.
  void SetUp() override {
    sqli_server_test::SetUp();
    serve(kScript);
  }
  // Ten characters of the column and the zero byte that ends a host value of type 100; note below
  // has 20 and one in the same way.
  char name[11] = {};
  char note[21] = {};
  int16_t grade = 0;
  int32_t id = 0;
  double ratio = 0;
  dec_value pay{};
  int16_t ind[6] = {};
  // Each entry names the host type, its length in bytes, the data and the two-byte indicator. The
  // lengths of the character types count the zero byte, so 11 takes a CHAR(10) whole. The pointers
  // lead into this fixture object, so the list is good only as long as the test runs.
  host_var vars[6] = {{100, 11, name, &ind[0], nullptr, 0, 0, 0, nullptr},
                      {114, 21, note, &ind[1], nullptr, 0, 0, 0, nullptr},
                      {101, 2, &grade, &ind[2], nullptr, 0, 0, 0, nullptr},
                      {103, 4, &id, &ind[3], nullptr, 0, 0, 0, nullptr},
                      {105, 8, &ratio, &ind[4], nullptr, 0, 0, 0, nullptr},
                      {107, 22, &pay, &ind[5], nullptr, 0, 0, 0, nullptr}};
  host_var_list outs{6, vars};
};

// Walks one cursor through its whole life and then compares the complete list of requests, so an
// extra or missing message fails the test even if all values are right.
TEST_F(StmtServerTest, CursorFetchesEveryRowThenCloses) {
  connect();
  stmt_rec *s = stmt_lookup_id("STAFF_CUR", 0);
  ASSERT_NE(s, nullptr);
  const char *pieces[] = {"select name, note, grade, id, ratio, pay from staff", nullptr};
  // The outputs are bound at DECLARE, which is why the FETCH calls below can pass null for their
  // output list and still fill the fixture's variables.
  ASSERT_EQ(stmt_declare(s, "staff_cur", pieces, nullptr, &outs, 0), 0);
  ASSERT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), 0) << sql_comm_area.message;
  EXPECT_EQ(s->column_count, 6);

  ASSERT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), 0) << sql_comm_area.code;
  // A CHAR value keeps its blanks up to the column width, three letters and seven blanks here,
  // while the VARCHAR below it comes without padding.
  EXPECT_STREQ(name, "abc       ");
  EXPECT_STREQ(note, "first");
  EXPECT_EQ(grade, 3);
  EXPECT_EQ(id, 70000);
  EXPECT_EQ(ratio, 0.5);
  double d = 0;
  ASSERT_EQ(dec_to_double(&pay, &d), 0);
  EXPECT_DOUBLE_EQ(d, 1234.56);
  for (int16_t i : ind) EXPECT_EQ(i, 0);

  ASSERT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), 0);
  // Ten letters and the zero byte fill the eleven bytes exactly, the longest value that fits
  // without being cut.
  EXPECT_STREQ(name, "abcdefghij");
  EXPECT_STREQ(note, "second row");
  EXPECT_EQ(grade, -4);
  EXPECT_EQ(id, -1);
  EXPECT_EQ(ratio, -2.25);
  ASSERT_EQ(dec_to_double(&pay, &d), 0);
  EXPECT_DOUBLE_EQ(d, -0.01);

  ASSERT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), 0);
  // A NULL is told by -1 in the indicator. The character variable is also set to an empty string,
  // so the name of the row before does not stay behind.
  for (int16_t i : ind) EXPECT_EQ(i, -1);
  EXPECT_STREQ(name, "");

  EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), SQL_NOTFOUND);
  // Asking again after the end gives the same answer, and the request list at the end of the test
  // shows that it costs no message.
  EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), SQL_NOTFOUND);
  EXPECT_EQ(stmt_close(s), 0);
  // The record was made under the name in capitals and outlives the CLOSE: the lower-case name
  // finds the same pointer.
  EXPECT_EQ(stmt_lookup_id("staff_cur", 0), s);
  // Disconnecting before the log is read puts the client's last message, the lone 56, into the
  // list compared below.
  EXPECT_EQ(conn_disconnect(CONN_DISC_CURRENT, nullptr, CONN_ORDERLY, 0), 0);
  // One FETCH message brought all three rows and the end.
  EXPECT_EQ(srv->requests(), "53,12 81,12 1,22,49,12 4,3,6,12 4,9,12 4,10,11,12 84,12 56");
}

// A host variable of 5 bytes takes four characters and the zero byte. Of "abc" padded to ten
// characters only blanks are lost, yet it still counts as a cut: the indicator gives the column's
// 10 characters and the warning is set.
TEST_F(StmtServerTest, TruncationIntoAShortHostVariable) {
  connect();
  stmt_rec *s = stmt_lookup_id("c", 0);
  ASSERT_NE(s, nullptr);
  char shortname[5];
  int16_t shortind = 0;
  host_var one{100, 5, shortname, &shortind, nullptr, 0, 0, 0, nullptr};
  host_var_list l{1, &one};
  const char *pieces[] = {"select name from staff", nullptr};
  ASSERT_EQ(stmt_declare(s, "c", pieces, nullptr, &l, 0), 0);
  ASSERT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), 0);
  // The script's describe has six columns; only the first is taken.
  ASSERT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(shortname, "abc ");
  EXPECT_EQ(shortind, 10);
  // Byte 0 is set along with a more specific byte: byte 1 stands for the cut value and byte 3 for
  // the difference in number between columns and host variables.
  EXPECT_EQ(sql_comm_area.warnings[0], 'W');
  EXPECT_EQ(sql_comm_area.warnings[1], 'W');
  EXPECT_EQ(sql_comm_area.warnings[3], 'W') << "fewer host variables than columns";
}

// EXECUTE takes the text and the output variables in one call, with no DECLARE or OPEN before it.
// The row it hands out is the first scripted one, which has the id 70000.
TEST_F(StmtServerTest, ExecuteSingletonAndNoRow) {
  connect();
  stmt_rec *s = stmt_lookup_id("one", 100);
  ASSERT_NE(s, nullptr);
  const char *pieces[] = {"select name, note, grade, id, ratio, pay from staff where id = 70000", nullptr};
  ASSERT_EQ(stmt_execute(s, pieces, 0, nullptr, 6, vars, 0), 0) << sql_comm_area.code;
  EXPECT_STREQ(note, "first");
  EXPECT_EQ(id, 70000);
  // A value that no row holds, so the check after the not-found EXECUTE shows that the variable
  // was left alone.
  id = 12345;
  const char *none[] = {"select id from nobody", nullptr};
  // The address of the fourth entry serves as a list of one variable, because this statement
  // selects only id.
  EXPECT_EQ(stmt_execute(s, none, 0, nullptr, 1, &vars[3], 0), SQL_NOTFOUND);
  EXPECT_EQ(id, 12345);
  // Each EXECUTE is one message carrying its text, and no separate fetch or close follows, also
  // when there was no row.
  EXPECT_EQ(srv->requests(), "53,12 81,12 1,22,16,11,12 1,22,16,11,12");
}

TEST_F(StmtServerTest, CombinedOpenTravelsWithTheFirstFetch) {
  // Set ahead of connect(), as the setting has to be there when the connection is made.
  setenv("OPTOFC", "1", 1);
  connect();
  stmt_rec *s = stmt_lookup_id("c", 0);
  ASSERT_NE(s, nullptr);
  const char *pieces[] = {"select name, note, grade, id, ratio, pay from staff", nullptr};
  ASSERT_EQ(stmt_declare(s, "c", pieces, nullptr, &outs, 0), 0);
  ASSERT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), 0);
  int rows = 0;
  int32_t rc;
  while ((rc = stmt_fetch(s, nullptr, nullptr, nullptr, nullptr)) == 0) ++rows;
  EXPECT_EQ(rc, SQL_NOTFOUND);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(stmt_close(s), 0);
  // The group 4,3,6,4,9,12 holds in one message what the plain cursor sends as 4,3,6,12 and
  // 4,9,12. The three rows and the end need no further fetch.
  EXPECT_EQ(srv->requests(), "53,12 81,12 1,22,49,12 4,3,6,4,9,12 4,10,11,12");
}

TEST_F(StmtServerTest, ScrollCursorByPosition) {
  connect();
  stmt_rec *s = stmt_lookup_id("sc", 0);
  ASSERT_NE(s, nullptr);
  const char *pieces[] = {"select name, note, grade, id, ratio, pay from staff", nullptr};
  ASSERT_EQ(stmt_declare(s, "sc", pieces, nullptr, &outs, STMT_SCROLL), 0);
  ASSERT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), 0);
  // The fields are the position, the fetch type and whether a NULL needs an indicator. The
  // position matters for ABSOLUTE only here; LAST and PREVIOUS carry a zero.
  const fetch_spec last{0, STMT_FETCH_LAST, 0}, second{2, STMT_FETCH_ABSOLUTE, 0}, prior{0, STMT_FETCH_PREVIOUS, 0},
      far{9, STMT_FETCH_ABSOLUTE, 0};
  ASSERT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, &last), 0) << sql_comm_area.code;
  EXPECT_EQ(ind[3], -1) << "the third row is all NULL";
  ASSERT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, &second), 0);
  EXPECT_EQ(id, -1);
  // PREVIOUS counts from the row handed out last, row 2, and so gives row 1 with the id 70000.
  ASSERT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, &prior), 0);
  EXPECT_EQ(id, 70000);
  // Position 9 lies past the three rows. That is reported as not found and not as an error, and
  // the cursor can still be closed normally.
  EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, &far), SQL_NOTFOUND);
  EXPECT_EQ(stmt_close(s), 0);
  const std::string log = srv->requests();
  // A scroll cursor shows in two places: the 24 inside its open and request 23 in place of 9 for
  // the fetch. Only the start is compared, which leaves open how many later positions the buffer
  // could serve.
  EXPECT_NE(log.find("1,22,49,12 4,3,24,6,12 4,23,12"), std::string::npos) << log;
}

// Array fetch and insert cursors against a server of their own: twenty
// rows with NULLs in both columns, and an insert cursor of the same row.
class ArrayServerTest : public StmtServerTest {
 protected:
  // The base class has already served the staff script, so serve() is called a second time with
  // the script for these tests. No test has connected yet at this point.
  void SetUp() override {
    StmtServerTest::SetUp();
    std::string rows;
    // Every fifth name and every third quantity is null. Rows 5 and 10 lack only the name, rows 3
    // and 6 only the quantity, and row 15 lacks both, so each mix of indicators occurs.
    for (int i = 1; i <= kRows; ++i) {
      const std::string name = i % 5 == 0 ? "null" : "\"p" + std::to_string(i) + "\"";
      const std::string qty = i % 3 == 0 ? "null" : std::to_string(i);
      rows += std::string(i > 1 ? ", " : "") + "[" + name + ", " + qty + "]";
    }
    const std::string cols = R"([{"name": "name", "type": "char", "length": 10}, {"name": "qty", "type": "smallint"}])";
    serve(R"({"version": "7.30.UC1", "statements": [
        {"match": "from parts", "kind": 2, "columns": )" + cols + R"(, "rows": [)" + rows + R"(]},
        {"match": "insert into stock", "kind": 6, "columns": )" + cols + R"(},
        {"match": "from notes", "kind": 2,
         "columns": [{"name": "name", "type": "char", "length": 10}, {"name": "body", "type": "text"}],
         "rows": [["a", "first note"], ["b", null], ["c", {"repeat": "xyz", "times": 1000}]]}]})");
    // The array size is not part of the fixture object and would carry over to the next test, so
    // it is cleared both here and in TearDown.
    fetch_array_size = 0;
  }
  void TearDown() override {
    fetch_array_size = 0;
    StmtServerTest::TearDown();
  }
  // The rows the server received, batch by batch, as its log has them.
  std::vector<std::string> rows_in() const {
    std::ifstream in(srv->dir + "/log.jsonl");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
      // The log mixes all kinds of entries; only those with rows sent by the client count.
      if (line.find("\"rows-in\"") == std::string::npos) continue;
      const size_t at = line.find("\"rows\": ");
      const size_t end = line.find("]]", at);
      // The 8 skips the key, its colon and the blank; the 2 takes in the closing brackets. A line
      // without the expected form is returned whole, so that the comparison fails and shows it.
      out.push_back(at == std::string::npos || end == std::string::npos ? line : line.substr(at + 8, end + 2 - at - 8));
    }
    return out;
  }
  // Cursor name declared for text with the outputs, and opened; null on failure.
  stmt_rec *open_cursor(const char *name, const char *text, host_var_list *outputs) {
    stmt_rec *s = stmt_lookup_id(name, 0);
    const char *pieces[] = {text, nullptr};
    // The outputs are kept by the cursor and filled by later FETCH calls, so the caller's list
    // must live until the cursor is closed.
    if (!s || stmt_declare(s, name, pieces, nullptr, outputs, 0) != 0) return nullptr;
    return stmt_open(s, nullptr, nullptr, nullptr, 0, 0) == 0 ? s : nullptr;
  }
  static constexpr int kRows = 20;
};

// Reads twenty rows in batches of eight. The batch size has to be set before the cursor is opened,
// and each host variable points to an array with room for eight elements.
TEST_F(ArrayServerTest, ArrayFetchOfManyRowsIntoArraysWithIndicators) {
  connect();
  fetch_array_size = 8;
  char names[8][11];
  int16_t name_ind[8];
  int16_t qty[8];
  int32_t qty_ind[8];  // a separate indicator variable of four bytes
  // The element length is also the step through the array: names advance by 11 bytes and
  // quantities by 2. The second variable leaves the usual indicator pointer null and gives its own
  // indicator type, length and array in the last three fields.
  host_var arr[2] = {{100, 11, names, name_ind, nullptr, 0, 0, 0, nullptr},
                     {101, 2, qty, nullptr, nullptr, 0, 103, 4, qty_ind}};
  host_var_list l{2, arr};
  stmt_rec *s = open_cursor("parts_cur", "select name, qty from parts", &l);
  ASSERT_NE(s, nullptr) << sql_comm_area.message;
  int seen = 0;
  std::vector<int32_t> batches;
  int32_t rc;
  while ((rc = stmt_fetch(s, nullptr, nullptr, nullptr, nullptr)) == 0) {
    // The count of rows in this batch. Array elements from n on belong to an earlier batch and
    // must not be read.
    const int32_t n = sql_comm_area.counters[2];
    batches.push_back(n);
    for (int32_t k = 0; k < n; ++k) {
      const int i = ++seen;
      SCOPED_TRACE(i);
      if (i % 5 == 0) {
        EXPECT_EQ(name_ind[k], -1);
      } else {
        EXPECT_EQ(name_ind[k], 0);
        // One letter, the digits and blanks up to ten characters: row 7 gives "p7" and eight
        // blanks, row 12 gives "p12" and seven.
        EXPECT_EQ(std::string(names[k]), ("p" + std::to_string(i)).append(10 - 1 - std::to_string(i).size(), ' '));
      }
      EXPECT_EQ(qty_ind[k], i % 3 == 0 ? -1 : 0);
      if (i % 3 != 0) EXPECT_EQ(qty[k], i);
    }
  }
  EXPECT_EQ(rc, SQL_NOTFOUND);
  EXPECT_EQ(seen, kRows);
  // The last batch is short but still returns 0; the end is reported by the FETCH after it,
  // without a fourth request to the server.
  EXPECT_EQ(batches, (std::vector<int32_t>{8, 8, 4}));
  // Filling an array steps through its elements, but the caller's pointers must be back at the
  // first element afterwards, or the next batch would be written past the array.
  EXPECT_EQ(arr[0].data, static_cast<void *>(names));
  EXPECT_EQ(arr[1].ind_data, static_cast<void *>(qty_ind));
  EXPECT_EQ(stmt_close(s), 0);
  // Each batch is one fetch of eight 12-byte rows.
  EXPECT_EQ(srv->requests(), "53,12 81,12 1,22,49,12 4,3,6,12 4,9,12 4,9,12 4,9,12 4,10,11,12");
}

TEST_F(ArrayServerTest, ArrayFetchWithATextColumn) {
  connect();
  fetch_array_size = 3;
  char names[3][11];
  blob_locator bodies[3] = {};
  // The odd start value shows whether the indicator was written at all, as 0 and -1 are both valid
  // results.
  int16_t body_ind[3] = {7, 7, 7};
  for (blob_locator &l : bodies) {
    l.kind = BLOB_LOC_MEMORY;
    l.data.mem.size = -1;  // the runtime allocates
  }
  host_var arr[2] = {{100, 11, names, nullptr, nullptr, 0, 0, 0, nullptr},
                     {113, 0, bodies, body_ind, nullptr, 0, 0, 0, nullptr}};
  host_var_list l{2, arr};
  stmt_rec *s = open_cursor("notes_cur", "select name, body from notes", &l);
  ASSERT_NE(s, nullptr) << sql_comm_area.message;
  ASSERT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), 0) << sql_comm_area.message;
  EXPECT_EQ(sql_comm_area.counters[2], 3);
  EXPECT_EQ((std::vector<int16_t>{body_ind[0], body_ind[1], body_ind[2]}), (std::vector<int16_t>{0, -1, 0}));
  // The length comes from the locator's size field, so the comparison does not depend on a zero
  // byte after the text.
  EXPECT_EQ(std::string(bodies[0].data.mem.buffer, static_cast<size_t>(bodies[0].data.mem.size)), "first note");
  std::string third;
  for (int i = 0; i < 1000; ++i) third += "xyz";
  // Stops the test before 3000 bytes are read from a buffer that might be shorter.
  ASSERT_EQ(bodies[2].data.mem.size, 3000);
  EXPECT_EQ(std::string(bodies[2].data.mem.buffer, 3000), third) << "three segments of the test server";
  EXPECT_STREQ(names[2], "c         ");
  EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), SQL_NOTFOUND);
  EXPECT_EQ(stmt_close(s), 0);
  // The buffers were allocated by the runtime but belong to the caller. The NULL value needs no
  // special case, as free() accepts a null pointer.
  for (blob_locator &b : bodies) free(b.data.mem.buffer);
  // The two values not NULL in one request: 92, the statement, two 38s.
  EXPECT_NE(srv->requests().find("4,9,12 92,4,38,38,12 4,10,11,12"), std::string::npos) << srv->requests();
  std::ifstream in(srv->dir + "/log.jsonl");
  std::string line;
  bool count_two = false;
  // The result is set anew at each such entry, so the last request for an array of values decides.
  while (std::getline(in, line))
    if (line.find("\"blob_array\"") != std::string::npos) count_two = line.find("\"count\": 2") != std::string::npos;
  EXPECT_TRUE(count_two) << "request 92 asks for two values";
}

// Rows of an insert cursor gather in the buffer and travel when the cursor is opened again or
// closed. The test writes them there by hand, in the storage form of the two columns.
TEST_F(ArrayServerTest, InsertCursorRowsReachTheServer) {
  connect();
  stmt_rec *s = open_cursor("stock_cur", "insert into stock values (?, ?)", nullptr);
  ASSERT_NE(s, nullptr) << sql_comm_area.message;
  ASSERT_EQ(s->row_size, 12);
  // What a PUT leaves: whole rows from the buffer start, the fill position after them.
  auto put = [&](const std::string &name, int16_t q) {
    // An empty name becomes ten zero bytes, the NULL of a CHAR column, where other names are
    // padded with blanks. The number goes in with its high byte first: 1000 is 0x03 followed by
    // 0xE8.
    std::string row = name;
    row.resize(10, name.empty() ? '\0' : ' ');
    row += std::string{static_cast<char>(q >> 8), static_cast<char>(q & 0xFF)};
    memcpy(s->cur_row, row.data(), row.size());
    s->cur_row += row.size();
  };
  put("bolt", 40);
  // The lowest SMALLINT is its NULL, which is why the server logs this quantity as null.
  put("nut", -32768);
  ASSERT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), 0) << "reopened: the held rows go first";
  put("", 7);
  put("washer", 3);
  put("screw", 1000);
  ASSERT_EQ(stmt_close(s), 0) << sql_comm_area.message;
  // Two batches, one for each time the buffer was emptied: two rows at the second OPEN and three
  // at the CLOSE. A single batch or a repeated row would show here.
  EXPECT_EQ(rows_in(), (std::vector<std::string>{R"([["bolt", 40], ["nut", null]])",
                                                 R"([[null, 7], ["washer", 3], ["screw", 1000]])"}));
  // The second OPEN sends the held rows first and then opens the same server statement without its
  // text. At CLOSE the last rows go ahead of the close itself.
  EXPECT_EQ(srv->requests(), "53,12 81,12 1,22,49,12 4,3,6,12 4,17,12 4,6,12 4,17,12 10,11,12");
}

const char kStaffSelect[] = "select name, note, grade, id, ratio, pay from staff";

// Follows one prepared statement through describe, a cursor, an early FREE and a second OPEN, then
// runs another prepared statement by EXECUTE. The request list at the end covers both.
TEST_F(StmtServerTest, PreparedStatementDescribedAndRunThroughACursor) {
  connect();
  rt_state *st = rt_state_get();
  stmt_rec *p = stmt_lookup_id("staff_stmt", 0);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(stmt_prepare(p, kStaffSelect, st), 0) << sql_comm_area.message;
  host_var_list *d = nullptr;
  ASSERT_EQ(stmt_describe(p, &d, nullptr), 0);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->count, 6);
  // The description uses the column types and not the host types from 100 up. A DECIMAL packs
  // precision and scale into its length: 8 << 8 | 2 is 2050.
  const struct {
    const char *name;
    int16_t type, length;
  } want[] = {{"name", 0, 10}, {"note", 13, 20}, {"grade", 1, 2}, {"id", 2, 4}, {"ratio", 3, 8}, {"pay", 5, 8 << 8 | 2}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_STREQ(d->vars[i].name, want[i].name);
    EXPECT_EQ(d->vars[i].type, want[i].type) << i;
    // Lengths are compared for the types whose length is declared with the column; the plain
    // number types have a fixed size and are left out.
    if (want[i].type == 0 || want[i].type >= 5) {
      EXPECT_EQ(d->vars[i].length, want[i].length) << i;
    }
  }
  // The description is one block that belongs to the caller, so a single free() releases the list
  // with its entries and names.
  free(d);

  stmt_rec *c = stmt_lookup_id("staff_cur", 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(stmt_declare_prepared(c, "staff_cur", p, 0), 0);
  ASSERT_EQ(stmt_open(c, nullptr, nullptr, nullptr, 0, 0), 0) << sql_comm_area.message;
  int rows = 0;
  int32_t rc;
  // This cursor was declared without outputs, so every FETCH brings the list along.
  while ((rc = stmt_fetch(c, nullptr, &outs, nullptr, nullptr)) == 0) {
    if (++rows == 2) {
      EXPECT_STREQ(note, "second row");
    }
  }
  EXPECT_EQ(rc, SQL_NOTFOUND);
  EXPECT_EQ(rows, 3);
  ASSERT_EQ(stmt_close(c), 0);
  // The prepared statement stays for its cursor, which opens it again.
  ASSERT_EQ(stmt_free(p), 0);
  ASSERT_EQ(stmt_open(c, nullptr, nullptr, nullptr, 0, 0), 0) << sql_comm_area.message;
  ASSERT_EQ(stmt_fetch(c, nullptr, &outs, nullptr, nullptr), 0);
  EXPECT_EQ(id, 70000);
  // The close of a cursor on a prepared statement was 4,10,12 before; now that the statement has
  // been freed too, the 11 goes with it and the server drops its side.
  ASSERT_EQ(stmt_free(c), 0);

  stmt_rec *one = stmt_lookup_id("one", 0);
  ASSERT_NE(one, nullptr);
  ASSERT_EQ(stmt_prepare(one, "select name, note, grade, id, ratio, pay from staff where id = 70000", st), 0);
  // The earlier cursor left 70000 here, which would hide an EXECUTE that copies nothing.
  id = 0;
  // The null text makes EXECUTE run what was prepared under this record; the log shows 4,16,11,12
  // without the text being sent again.
  ASSERT_EQ(stmt_execute(one, nullptr, 0, nullptr, 6, vars, 0), 0) << sql_comm_area.code;
  EXPECT_EQ(id, 70000);
  EXPECT_EQ(srv->requests(),
            "53,12 81,12 2,22,49,12 4,3,6,12 4,9,12 4,10,12 4,6,12 4,9,12 4,10,11,12 2,22,49,12 4,16,11,12");
}

TEST_F(StmtServerTest, DeferredPrepareTravelsWithTheCursorsOpen) {
  setenv("QVT_DEFERRED_PREPARE", "1", 1);
  // Starts from a fresh state before connecting. The variable is needed only while the connection
  // is made and is removed right after, so it cannot leak into other tests.
  reset_all();
  connect();
  unsetenv("QVT_DEFERRED_PREPARE");
  rt_state *st = rt_state_get();
  stmt_rec *p = stmt_lookup_id("staff_stmt", 0);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(stmt_prepare(p, kStaffSelect, st), 0);
  stmt_rec *c = stmt_lookup_id("staff_cur", 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(stmt_declare_prepared(c, "staff_cur", p, 0), 0);
  host_var_list *d = nullptr;
  // With the prepare held back the server has not described the columns yet, so asking for them is
  // an error until the OPEN has run.
  EXPECT_EQ(stmt_describe(p, &d, nullptr), SQL_E_NOT_DESCRIBED);
  ASSERT_EQ(stmt_open(c, nullptr, nullptr, nullptr, 0, 0), 0) << sql_comm_area.message;
  ASSERT_EQ(stmt_describe(p, &d, nullptr), 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->count, 6);
  free(d);
  int rows = 0;
  while (stmt_fetch(c, nullptr, &outs, nullptr, nullptr) == 0) ++rows;
  EXPECT_EQ(rows, 3);
  ASSERT_EQ(stmt_close(c), 0);
  const std::string log = srv->requests();
  // Prepare and open share the first group, where the undeferred case sends 2,22,49,12 and
  // 4,3,6,12 as two messages.
  EXPECT_NE(log.find("2,111,49,4,3,6,12 4,9,12 4,10,12"), std::string::npos) << log;
}

}  // namespace
