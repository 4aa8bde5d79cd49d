// Input values against the SQLI test server: a cursor with '?' placeholders
// opened with input host variables and a singleton EXECUTE with inputs. The
// server's "echo" statement answers with a row of the values it decoded, so
// each value travels to the server and back through its column.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "net/asf_tool_env.h"
#include "runtime/dec_value.h"
#include "runtime/num_text.h"
#include "runtime/rt_tls.h"
#include "sqlclient/conn_open.h"
#include "sqlclient/sql_test_env.h"
#include "sqlclient/sqli_server_env.h"
#include "sqlclient/sqli_server_fixture.h"
#include "sqlclient/stmt.h"
#include "win32/w32_security.h"
#include "win32/w32_test_env.h"

using namespace sqltest;

namespace {

// connect_warnings 0x08 sets the connection's fourth server flag.
std::string script(int32_t connect_warnings) {
  // The number is spliced in as decimal text, so 0x08 arrives as 8. A statement is matched by the
  // fragment "from echo" alone, so differently worded selects get the same six columns, in the
  // order in which the fixture lists its outputs.
  return R"({"version": "7.30.UC1", "connect": {"warnings": )" + std::to_string(connect_warnings) + R"(},
  "statements": [
   {"match": "from echo", "kind": 2, "echo_values": true,
    "columns": [{"name": "name", "type": "char", "length": 10},
                {"name": "note", "type": "varchar", "length": 20},
                {"name": "grade", "type": "smallint"},
                {"name": "id", "type": "integer"},
                {"name": "ratio", "type": "float"},
                {"name": "pay", "type": "decimal", "precision": 8, "scale": 2}]}]})";
}

// The host variable records point at members of the same fixture object, so a test changes an
// input by assigning to the member or by copying a record and redirecting its pointers. Each test
// gets a new object and therefore the starting values below.
class ValuesServerTest : public sqli_server_test {
 protected:
  void serve_and_connect(int32_t connect_warnings) {
    // The script has to be served before connecting, because the warnings that set the server
    // flags belong to the connect answer.
    serve(script(connect_warnings));
    connect();
  }
  // Digits are base-100 pairs and the exponent counts the pairs before the decimal point: exponent
  // 2 with 12, 34, 50 gives 12 34 . 50.
  static dec_value dec(int32_t exponent, std::initializer_list<unsigned char> digits) {
    dec_value d{};
    dec_normalize(&d, DEC_SIGN_POS, exponent, digits.begin(), static_cast<int32_t>(digits.size()));
    return d;
  }
  // Inputs.
  char in_name[11] = "ann";
  char in_note[21] = "a note";
  int16_t in_grade = -7;
  int32_t in_id = 70000;
  double in_ratio = 1.5;
  dec_value in_pay = dec(2, {12, 34, 50});  // 1234.50
  int16_t in_ind[6] = {};
  // The lengths of the two text inputs count the terminating zero and bound the read. The
  // decimal's 0x0802 is precision 8 in the high byte and scale 2 in the low byte, and it is sent
  // as the value's length word.
  host_var ins[6] = {{100, 11, in_name, &in_ind[0], nullptr, 0, 0, 0, nullptr},
                     {114, 21, in_note, &in_ind[1], nullptr, 0, 0, 0, nullptr},
                     {101, 2, &in_grade, &in_ind[2], nullptr, 0, 0, 0, nullptr},
                     {103, 4, &in_id, &in_ind[3], nullptr, 0, 0, 0, nullptr},
                     {105, 8, &in_ratio, &in_ind[4], nullptr, 0, 0, 0, nullptr},
                     {107, 0x0802, &in_pay, &in_ind[5], nullptr, 0, 0, 0, nullptr}};
  host_var_list in_list{6, ins};

  // Outputs.
  char name[11] = {};
  char note[21] = {};
  int16_t grade = 0;
  int32_t id = 0;
  double ratio = 0;
  dec_value pay{};
  int16_t ind[6] = {};
  host_var outs[6] = {{100, 11, name, &ind[0], nullptr, 0, 0, 0, nullptr},
                      {114, 21, note, &ind[1], nullptr, 0, 0, 0, nullptr},
                      {101, 2, &grade, &ind[2], nullptr, 0, 0, 0, nullptr},
                      {103, 4, &id, &ind[3], nullptr, 0, 0, 0, nullptr},
                      {105, 8, &ratio, &ind[4], nullptr, 0, 0, 0, nullptr},
                      {107, 22, &pay, &ind[5], nullptr, 0, 0, 0, nullptr}};
  host_var_list out_list{6, outs};

  void expect_inputs_came_back() {
    // The CHAR(10) column comes back blank-padded to ten bytes, which with the zero fills
    // name[11]; the VARCHAR keeps its own length.
    EXPECT_STREQ(name, "ann       ");
    EXPECT_STREQ(note, "a note");
    EXPECT_EQ(grade, -7);
    EXPECT_EQ(id, 70000);
    EXPECT_EQ(ratio, 1.5);
    double d = 0;
    // A failure here leaves only this helper: the calling test carries on, without the two checks
    // below.
    ASSERT_EQ(dec_to_double(&pay, &d), 0);
    EXPECT_DOUBLE_EQ(d, 1234.5);
    for (int16_t i : ind) EXPECT_EQ(i, 0);
  }
};

TEST_F(ValuesServerTest, CursorOpenedWithInputHostVariables) {
  serve_and_connect(0);
  stmt_rec *s = stmt_lookup_id("echo_cur", 0);
  ASSERT_NE(s, nullptr);
  // The pieces are joined as they stand up to the null pointer, so the blank that ends the first
  // one separates "and" from "c".
  const char *pieces[] = {"select name, note, grade, id, ratio, pay from echo where a = ? and b = ? and ",
                          "c = ? and d = ? and e = ? and f = ?", nullptr};
  ASSERT_EQ(stmt_declare(s, "echo_cur", pieces, &in_list, &out_list, 0), 0);
  // With no variables passed, the open takes its inputs from the list given at the declaration.
  ASSERT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), 0) << sql_comm_area.code << sql_comm_area.message;
  ASSERT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), 0) << sql_comm_area.code;
  expect_inputs_came_back();
  EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), SQL_NOTFOUND);
  ASSERT_EQ(stmt_close(s), 0);

  // Opened again with other variables of the same count (the vars
  // argument): NULL by indicator and by the value's own pattern.
  char other_name[11] = "bob";
  int32_t null_id = INT32_MIN;
  int16_t minus = -1;
  // Copying the records copies their pointers, so entries 2, 4 and 5 still read the fixture's
  // variables and ins itself stays unchanged.
  host_var other[6] = {ins[0], ins[1], ins[2], ins[3], ins[4], ins[5]};
  other[0].data = other_name;
  other[1].indicator = &minus;
  // The indicator of this entry is still 0, so the NULL comes from INT32_MIN alone.
  other[3].data = &null_id;
  ASSERT_EQ(stmt_open(s, nullptr, nullptr, other, 0, 0), 0) << sql_comm_area.code;
  ASSERT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), 0) << sql_comm_area.code;
  EXPECT_STREQ(name, "bob       ");
  EXPECT_EQ(ind[1], -1);
  EXPECT_EQ(ind[3], -1);
  EXPECT_EQ(grade, -7);
  ASSERT_EQ(stmt_close(s), 0);
  // The statement carried six placeholders and each OPEN its six values.
  const std::string log = srv->log();
  // Request 5 carries the values and appears once per open. The fetch that returned SQL_NOTFOUND
  // added no message: each round shows a single 4,9,12.
  EXPECT_EQ(srv->requests(), "53,12 81,12 1,22,49,12 4,3,5,6,12 4,9,12 4,10,11,12 1,22,49,12 4,3,5,6,12 4,9,12 "
                             "4,10,11,12");
  EXPECT_NE(log.find("\"name\": \"command\", \"inputs\": 6"), std::string::npos) << srv->requests();
}

TEST_F(ValuesServerTest, ExecuteWithInputs) {
  serve_and_connect(0);
  stmt_rec *s = stmt_lookup_id("one", 100);
  ASSERT_NE(s, nullptr);
  const char *pieces[] = {"select name, note, grade, id, ratio, pay from echo where a = ? and b = ? and c = ?"
                          " and d = ? and e = ? and f = ?",
                          nullptr};
  ASSERT_EQ(stmt_execute(s, pieces, 6, ins, 6, outs, 0), 0) << sql_comm_area.code << sql_comm_area.message;
  expect_inputs_came_back();
  // The values travel in the same message as the statement, with no separate open, fetch or close.
  EXPECT_EQ(srv->requests(), "53,12 81,12 1,22,5,16,11,12");
  // The FLOAT went as 8 bytes of type 3.
  EXPECT_NE(srv->log().find("{\"type\": 3, \"indicator\": 0, \"length\": 0, \"value\": 1.5}"), std::string::npos)
      << srv->log();
}

TEST_F(ValuesServerTest, FloatGoesAsDecimalToAServerWithTheFourthFlag) {
  serve_and_connect(0x08);
  stmt_rec *s = stmt_lookup_id("one", 100);
  ASSERT_NE(s, nullptr);
  const char *pieces[] = {"select ratio from echo where x = ?", nullptr};
  host_var ratio_in = ins[4];
  ASSERT_EQ(stmt_execute(s, pieces, 1, &ratio_in, 6, outs, 0), 0) << sql_comm_area.code;
  EXPECT_STREQ(name, "1.5       ") << "the decimal's text came back in the CHAR column";
  // The packed bytes are C1 for a positive value with exponent 1, then the base-100 digits 0x01
  // and 0x32, that is 1 and 50, giving 1.50.
  EXPECT_NE(srv->log().find("{\"type\": 5, \"indicator\": 0, \"length\": 0, \"packed\": \"c10132\", \"value\": \"1.5\"}"),
            std::string::npos)
      << srv->log();
}

}  // namespace
