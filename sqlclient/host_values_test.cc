// Input values on the wire: the bytes of each host type and each SQL type,
// float as decimal by the fourth server flag, the length and NULL rules,
// conversion of character values, the request-outstanding word while a
// value is written, and the values message around them.
#include "sqlclient/host_values.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/loc_init.h"
#include "runtime/msgcat.h"
#include "runtime/rt_testing.h"
#include "runtime/rt_tls.h"
#include "runtime/val_convert.h"
#include "sqlclient/conn_open.h"
#include "sqlclient/cvo_test_env.h"
#include "sqlclient/sqli_proto.h"
#include "sqlclient/fake_conn_fixture.h"
#include "sqlclient/sql_test_env.h"
#include "sqlclient/stmt.h"

using namespace sqltest;

namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

// The three header words of one value.
std::string head(int32_t type, int32_t ind, int32_t len) { return be16(type) + be16(ind) + be16(len); }

// 123.45, 1.5 and 12.5 as records and in their packed wire form (a string
// of digit count + 1 bytes).
dec_value dec_of(int32_t exponent, std::vector<unsigned char> digits) {
  dec_value d{};
  dec_normalize(&d, DEC_SIGN_POS, exponent, digits.data(), static_cast<int32_t>(digits.size()));
  return d;
}
const std::string k12345 = str16(bytes({0xC2, 0x01, 0x17, 0x2D}));
const std::string k1_5 = str16(bytes({0xC1, 0x01, 0x32}));
const std::string k12_5 = str16(bytes({0xC1, 0x0C, 0x32}));
// A NULL decimal: one zero byte.
const std::string kNullDec = str16(std::string(1, '\0'));

// The 56-byte descriptor: zeros, flags at offset 38.
std::string blob_wire(int32_t flags) {
  std::string w(56, '\0');
  w[38] = static_cast<char>(flags >> 8);
  w[39] = static_cast<char>(flags & 0xFF);
  return w;
}

class HostValuesTest : public fake_conn_test {
 protected:
  void SetUp() override {
    open_fake();
    if (HasFatalFailure()) return;
    saved_cv = loc_state.cv_client_to_db;
    loc_state.cv_client_to_db = nullptr;
  }
  void TearDown() override {
    loc_state.cv_client_to_db = saved_cv;
    rt_tls()->apicode_active = 0;
    conn_map_sent = saved_map;
    fake_conn_test::TearDown();
  }
  // The bytes the writer puts, flushed.
  std::string sent(const std::function<void()> &write) {
    fake.sent.clear();
    write();
    EXPECT_EQ(msgbuf_flush(conn->buf), 0);
    return fake.sent;
  }
  std::string host(const void *v, int32_t c, int32_t n, const int16_t *ip = nullptr) {
    return sent([&] { val_send_host(v, c, n, ip, st); });
  }
  std::string desc(const val_desc &d, int32_t f = 0) {
    return sent([&] { val_send_desc(&d, f, st); });
  }
  qz_cv *saved_cv = nullptr;
  conn_map_fn saved_map = conn_map_sent;
};

TEST_F(HostValuesTest, EveryHostTypeGivesItsWireBytes) {
  char chars[8] = "ab";
  int16_t small = -2;
  int32_t integer = 7, longer = -70000, date = 36525;
  float flt = 1.5f;
  double dbl = 1.5;
  dec_value dec = dec_of(2, {1, 23, 45}), money = dec_of(1, {12, 50});
  char fixed[3] = {'a', 'b', 'c'};  // no zero byte
  char str[] = "ab  ";
  val_dt_host dt{0x0C4A, dec_of(4, {19, 98, 1, 2})}, iv{0x0524, dec_of(1, {1, 50})};
  blob_locator loc{};
  loc.data_type = SQL_TEXT;
  loc.open_flags = BLOB_OPEN_SERVER;
  char varchar[] = "hello";
  char file[] = "f.txt";
  const std::string dt_packed = str16(bytes({0xC4, 19, 98, 1, 2}));
  struct row {
    int32_t ctype;
    const void *v;
    int32_t n;
    std::string wire;
  };
  const std::vector<row> rows = {
      {100, chars, 8, head(0, 0, 0) + str16("ab")},
      {101, &small, 2, head(1, 0, 0x0500) + be16(-2)},
      {102, &integer, 4, head(2, 0, 0x0A00) + be32(7)},
      {103, &longer, 4, head(2, 0, 0x0A00) + be32(-70000)},
      {104, &flt, 4, head(4, 0, 0) + bytes({0x00, 0x00, 0xC0, 0x3F})},
      {105, &dbl, 8, head(3, 0, 0) + bytes({0, 0, 0, 0, 0, 0, 0xF8, 0x3F})},
      // No SQL type: type code -1 and no value.
      {106, &integer, 0, head(-1, 0, 0)},
      {107, &dec, 0x0502, head(5, 0, 0x0502) + k12345},
      {108, fixed, 3, head(0, 0, 0) + str16("abc")},
      {109, str, 5, head(0, 0, 0) + str16("ab  ")},
      {110, &date, 4, head(7, 0, 0x0A00) + be32(36525)},
      {111, &money, 0x0802, head(8, 0, 0x0802) + k12_5},
      {112, &dt, 24, head(10, 0, 0x0C4A) + dt_packed},
      // A locator takes its data type and its flag 0x20 as 0x10.
      {113, &loc, 0, head(12, 0, 0) + blob_wire(0x10)},
      {114, varchar, 10, head(13, 0, 0) + str16("hello")},
      {115, &iv, 24, head(14, 0, 0x0524) + k1_5},
      // A file name is BYTE with flags 0.
      {116, file, 6, head(11, 0, 0) + blob_wire(0)},
  };
  for (const row &r : rows) EXPECT_EQ(host(r.v, r.ctype, r.n), r.wire) << r.ctype;

  // A locator of another data type is BYTE; without the flag 0x20 the
  // descriptor's flags are 0.
  loc.data_type = 0;
  loc.open_flags = BLOB_MODE_SEND;
  EXPECT_EQ(host(&loc, 113, 0), head(11, 0, 0) + blob_wire(0));
  loc.data_type = SQL_BYTE;
  loc.open_flags = BLOB_OPEN_SERVER | BLOB_MODE_SEND;
  EXPECT_EQ(host(&loc, 113, 0), head(11, 0, 0) + blob_wire(0x10));
}

TEST_F(HostValuesTest, EverySqlTypeThroughADescriptor) {
  blob_locator loc{};
  loc.open_flags = BLOB_OPEN_SERVER;
  auto d_of = [](int16_t type, int16_t len) {
    val_desc d{};
    d.type = type;
    d.length = len;
    return d;
  };
  struct row {
    const char *what;
    val_desc d;
    std::string wire;
  };
  std::vector<row> rows;
  val_desc d = d_of(SQL_CHAR, 0);
  d.value.chars = {"abcdef", 3};  // the count, not the zero byte, ends it
  rows.push_back({"char", d, head(0, 0, 0) + str16("abc")});
  d = d_of(SQL_SMALLINT, 0x0500);
  d.value.i = -3;
  rows.push_back({"smallint", d, head(1, 0, 0x0500) + be16(-3)});
  d = d_of(SQL_INTEGER | SQL_NOT_NULL_FLAG, 0x0A00);
  d.value.i = 70000;
  rows.push_back({"integer keeps its flag bits", d, head(0x0102, 0, 0x0A00) + be32(70000)});
  d = d_of(SQL_FLOAT, 0x10FF);
  d.value.d = 1.5;
  rows.push_back({"float", d, head(3, 0, 0x10FF) + bytes({0, 0, 0, 0, 0, 0, 0xF8, 0x3F})});
  d = d_of(SQL_SMALLFLOAT, 0x08FF);
  d.value.f = 1.5f;
  rows.push_back({"smallfloat", d, head(4, 0, 0x08FF) + bytes({0x00, 0x00, 0xC0, 0x3F})});
  d = d_of(SQL_DECIMAL, 0x0502);
  d.value.dec = dec_of(2, {1, 23, 45});
  rows.push_back({"decimal", d, head(5, 0, 0x0502) + k12345});
  d = d_of(SQL_SERIAL, 0x0A00);
  d.value.i = 9;
  rows.push_back({"serial", d, head(6, 0, 0x0A00) + be32(9)});
  d = d_of(SQL_DATE, 0x0A00);
  d.value.i = 36525;
  rows.push_back({"date", d, head(7, 0, 0x0A00) + be32(36525)});
  d = d_of(SQL_MONEY, 0x0802);
  d.value.dec = dec_of(1, {12, 50});
  rows.push_back({"money", d, head(8, 0, 0x0802) + k12_5});
  rows.push_back({"no type", d_of(SQL_NOTYPE, 0), head(9, 0, 0)});
  d = d_of(SQL_DATETIME, 0x0C4A);
  d.value.dec = dec_of(1, {1, 50});
  rows.push_back({"datetime", d, head(10, 0, 0x0C4A) + k1_5});
  d = d_of(SQL_BYTE, 0);
  d.spare = VAL_SPARE_HOST_LOCATOR;
  d.value.locator = &loc;
  rows.push_back({"byte from a host locator", d, head(11, 0, 0) + blob_wire(0x10)});
  d = d_of(SQL_TEXT, 0);
  d.value.blob.s[VAL_BLOB_FLAGS] = VAL_BLOB_FLAG_LOCATOR;
  d.value.blob.w[0] = 0x41414141;  // storage fields are never taken for a pointer
  rows.push_back({"text from storage", d, head(12, 0, 0) + blob_wire(0)});
  d = d_of(SQL_VARCHAR, 0);
  d.value.chars = {"xy", 2};
  rows.push_back({"varchar", d, head(13, 0, 0) + str16("xy")});
  d = d_of(SQL_INTERVAL, 0x0524);
  d.value.dec = dec_of(2, {1, 23, 45});
  rows.push_back({"interval", d, head(14, 0, 0x0524) + k12345});
  d = d_of(SQL_NCHAR, 0);
  d.value.chars = {"n", 1};
  rows.push_back({"nchar", d, head(15, 0, 0) + str16("n")});
  d = d_of(SQL_NVARCHAR, 0);
  d.value.chars = {"", 0};
  rows.push_back({"nvarchar, empty", d, head(16, 0, 0) + str16("")});
  rows.push_back({"type 17 carries nothing", d_of(17, 4), head(17, 0, 4)});
  d = d_of(SQL_INTEGER, 0x0A00);
  d.indicator = -1;
  d.value.i = 5;
  rows.push_back({"a negative indicator ends the value", d, head(2, -1, 0x0A00)});
  for (const row &r : rows) EXPECT_EQ(desc(r.d), r.wire) << r.what;
}

TEST_F(HostValuesTest, FloatGoesAsDecimalWhenTheFourthServerFlagIsSet) {
  double dbl = 1.5;
  float flt = 1.5f;
  val_desc d{};
  d.type = SQL_FLOAT;
  d.length = 0x10FF;
  d.value.d = 1.5;
  val_desc s = d;
  s.type = SQL_SMALLFLOAT;
  s.value.f = 1.5f;
  const std::string dbl_bytes = bytes({0, 0, 0, 0, 0, 0, 0xF8, 0x3F});
  EXPECT_EQ(host(&dbl, 105, 8), head(3, 0, 0) + dbl_bytes);
  EXPECT_EQ(desc(d, val_float_as_decimal(st)), head(3, 0, 0x10FF) + dbl_bytes);
  conn->server_flags[3] = 1;
  EXPECT_EQ(host(&dbl, 105, 8), head(5, 0, 0) + k1_5);
  EXPECT_EQ(host(&flt, 104, 4), head(5, 0, 0) + k1_5);
  EXPECT_EQ(desc(d, val_float_as_decimal(st)), head(5, 0, 0x10FF) + k1_5);
  EXPECT_EQ(desc(s, val_float_as_decimal(st)), head(5, 0, 0x10FF) + k1_5);
  // A SMALLFLOAT keeps 8 digits, a FLOAT 16.
  flt = 0.1f;
  dbl = 0.1f;
  EXPECT_EQ(host(&flt, 104, 4), head(5, 0, 0) + str16(bytes({0xC0, 10})));
  EXPECT_EQ(host(&dbl, 105, 8), head(5, 0, 0) + str16(bytes({0xC0, 10, 0, 0, 0, 14, 90, 11, 61})));
  // The other types are not touched by the flag.
  int32_t i = 4;
  EXPECT_EQ(host(&i, 103, 4), head(2, 0, 0x0A00) + be32(4));
}

TEST_F(HostValuesTest, CharacterLengthByHostTypeAndDeclaredLength) {
  char five[] = "abc  ";
  struct row {
    int32_t ctype, n;
    std::string text;
  };
  for (const row &r : {row{100, 4, "abc "}, row{100, 0, "abc  "}, row{100, -1, "abc  "}, row{100, 9, "abc  "},
                       row{114, 2, "ab"}, row{114, 0, "abc  "}, row{108, 4, "abc "}, row{108, 0, ""},
                       row{108, -3, ""}, row{109, 2, "abc  "}})
    EXPECT_EQ(host(five, r.ctype, r.n), head(r.ctype == 114 ? 13 : 0, 0, 0) + str16(r.text))
        << r.ctype << " n " << r.n;
}

TEST_F(HostValuesTest, TextWithoutZeroByteIsReadNoFurtherThanItsLength) {
  // Exactly n bytes on the heap: a read past them is an overflow that the
  // address sanitizer reports.
  for (int32_t ctype : {100, 108, 114}) {
    std::unique_ptr<char[]> text(new char[4]);
    memcpy(text.get(), "wxyz", 4);
    EXPECT_EQ(host(text.get(), ctype, 4), head(ctype == 114 ? 13 : 0, 0, 0) + str16("wxyz")) << ctype;
  }
}

TEST_F(HostValuesTest, DigitCountOutsideItsRangeIsSentAsNull) {
  for (int16_t count : {17, -1, 200}) {
    dec_value dec = dec_of(2, {1, 23, 45});
    dec.count = count;
    EXPECT_EQ(host(&dec, 107, 0x1002), head(5, 0, 0x1002) + kNullDec) << count;
    EXPECT_EQ(host(&dec, 111, 0x1002), head(8, 0, 0x1002) + kNullDec) << count;
    val_dt_host dt{0x0C4A, dec};
    EXPECT_EQ(host(&dt, 112, 24), head(10, 0, 0x0C4A) + kNullDec) << count;
    val_desc d{};
    d.type = SQL_DECIMAL;
    d.length = 0x1002;
    d.value.dec = dec;
    EXPECT_EQ(desc(d), head(5, 0, 0x1002) + kNullDec) << count;
  }
}

TEST_F(HostValuesTest, NullByIndicatorAndByTheValuesOwnPattern) {
  int32_t i = 5, inull = INT32_MIN;
  int16_t snull = -32768;
  double dnull;
  memset(&dnull, 0xFF, sizeof dnull);
  dec_value dec{};
  dec_set_null(&dec);
  char empty[4] = {};
  blob_locator loc{};
  loc.indicator = -1;
  loc.data_type = SQL_TEXT;
  const int16_t minus = -1, minus5 = -5, zero = 0, plus = 3;
  struct row {
    const char *what;
    const void *v;
    int32_t ctype;
    const int16_t *ip;
    std::string wire;
  };
  for (const row &r : {row{"indicator -1", &i, 103, &minus, head(2, -1, 0)},
                       row{"indicator -5", &i, 103, &minus5, head(2, -1, 0)},
                       row{"INTEGER pattern", &inull, 103, nullptr, head(2, -1, 0)},
                       row{"SMALLINT pattern", &snull, 101, &zero, head(1, -1, 0)},
                       row{"FLOAT pattern", &dnull, 105, nullptr, head(3, -1, 0)},
                       row{"DECIMAL sign", &dec, 107, nullptr, head(5, -1, 0)},
                       row{"empty text", empty, 100, nullptr, head(0, -1, 0)},
                       row{"locator indicator", &loc, 113, nullptr, head(12, -1, 0)},
                       row{"empty file name", empty, 116, nullptr, head(11, -1, 0)},
                       row{"no variable", nullptr, 103, nullptr, head(2, -1, 0)},
                       row{"a positive indicator is not NULL", &i, 103, &plus, head(2, 0, 0x0A00) + be32(5)}})
    EXPECT_EQ(host(r.v, r.ctype, 4, r.ip), r.wire) << r.what;
}

// The send map of the test: every byte + 1.
int32_t map_plus_one(const char *src, char *dst, int32_t len) {
  for (int32_t i = 0; i < len; ++i) dst[i] = static_cast<char>(src[i] + 1);
  dst[len] = 0;
  return 0;
}

class HostConvertTest : public HostValuesTest {
 protected:
  void SetUp() override {
    HostValuesTest::SetUp();
    dir.write("upper.cvo", cvo_text(1, "1.0", 1, true));
    dir.write("triple.cvo", cvo_text(3, "3.0", 3, false));
    ASSERT_EQ(qz_iconv_open1(&upper, dir.file("upper.cvo").c_str()), 0);
    ASSERT_EQ(qz_iconv_open1(&triple, dir.file("triple.cvo").c_str()), 0);
  }
  void TearDown() override {
    HostValuesTest::TearDown();
    qz_cv_unload(upper);
    qz_cv_unload(triple);
  }
  val_desc chars(const char *text, int16_t n) {
    val_desc d{};
    d.type = SQL_CHAR;
    d.value.chars = {text, n};
    return d;
  }
  rt_temp_dir dir;
  qz_cv *upper = nullptr, *triple = nullptr;
};

TEST_F(HostConvertTest, TextGoesToTheDatabaseCodeSet) {
  loc_state.cv_client_to_db = upper;
  char text[] = "abc  ";
  EXPECT_EQ(host(text, 100, 4), head(0, 0, 0) + str16("ABC "));
  EXPECT_EQ(desc(chars("xyz", 2)), head(0, 0, 0) + str16("XY"));
  // The length sent is the converted one.
  loc_state.cv_client_to_db = triple;
  EXPECT_EQ(host(text, 108, 2), head(0, 0, 0) + str16("aaabbb"));
  EXPECT_EQ(desc(chars("xyz", 2)), head(0, 0, 0) + str16("xxxyyy"));
  EXPECT_EQ(sql_comm_area.code, 0);
  // A text longer than the conversion buffer had room for grows it.
  const std::string big(700, 'q');
  EXPECT_EQ(host(big.c_str(), 109, 0), head(0, 0, 0) + str16(std::string(2100, 'q')));
  // Other types are not converted.
  int32_t i = 0x61616161;
  EXPECT_EQ(host(&i, 103, 4), head(2, 0, 0x0A00) + be32(0x61616161));
}

TEST_F(HostConvertTest, FailedConversionSetsTheLocaleErrorAndSendsTheTextAsItIs) {
  loc_state.cv_client_to_db = upper;
  const char bad[] = "a\x7f" "b";  // 0x7F has no mapping
  rt_status_reset(st);
  EXPECT_EQ(host(bad, 109, 0), head(0, 0, 0) + str16(bad));
  EXPECT_EQ(sql_comm_area.code, LOC_E_BAD_SEQUENCE);
  rt_status_reset(st);
  EXPECT_EQ(desc(chars(bad, 3)), head(0, 0, 0) + str16(bad));
  EXPECT_EQ(sql_comm_area.code, LOC_E_BAD_SEQUENCE);
}

TEST_F(HostConvertTest, DbapicodeMapsHostTextInsteadOfTheConverter) {
  loc_state.cv_client_to_db = upper;
  rt_tls()->apicode_active = 1;
  conn_map_sent = map_plus_one;
  char text[] = "abc";
  EXPECT_EQ(host(text, 100, 0), head(0, 0, 0) + str16("bcd"));
  // The copy is made in the scratch buffer, the caller's text is left alone.
  EXPECT_STREQ(text, "abc");
  ASSERT_NE(st->scratch, nullptr);
  EXPECT_GE(st->scratch_size, 4);
  // A descriptor's text goes as it is under DBAPICODE: neither map nor
  // converter.
  EXPECT_EQ(desc(chars("abc", 3)), head(0, 0, 0) + str16("abc"));
}

TEST_F(HostValuesTest, TooLongTextFailsTheStatementAndKeepsTheMessageWhole) {
  const std::string big(VAL_TEXT_MAX + 10, 'z');
  rt_status_reset(st);
  const std::string wire = host(big.c_str(), 109, 0);
  EXPECT_EQ(wire, head(0, 0, 0) + be16(VAL_TEXT_MAX) + big.substr(0, VAL_TEXT_MAX) + std::string(1, '\0'));
  EXPECT_EQ(sql_comm_area.code, SQL_E_TEXT_TOO_LONG);
}

TEST_F(HostValuesTest, RequestIsOutstandingWhileAValueIsWritten) {
  // Send buffers of 16 bytes: a 40-byte text flushes twice while it is
  // written, and the wait callback is told only while the request is
  // outstanding.
  static int calls;
  static int16_t seen;
  calls = 0;
  seen = 0;
  reset_all();
  fake = fake_assoc{};
  fake.send_size = 16;
  conn = fake_connection(&fake);
  ASSERT_NE(conn, nullptr);
  st = rt_state_get();
  conn->wait_callback = [](int32_t phase) {
    if (phase == 1) ++calls;
    seen = rt_state_get()->outstanding;
  };
  const std::string text(40, 't');
  fake.sent.clear();
  val_send_host(text.c_str(), 109, 0, nullptr, st);
  EXPECT_GE(calls, 2);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(st->outstanding, 0);
  val_desc d{};
  d.type = SQL_CHAR;
  d.value.chars = {text.c_str(), 40};
  calls = 0;
  val_send_desc(&d, 0, st);
  EXPECT_GE(calls, 2);
  EXPECT_EQ(st->outstanding, 0);
  ASSERT_EQ(msgbuf_flush(conn->buf), 0);
  EXPECT_EQ(fake.sent, (head(0, 0, 0) + str16(text)) + (head(0, 0, 0) + str16(text)));
  // A NULL value writes no value and never sets the word.
  calls = 0;
  const int16_t minus = -1;
  for (int k = 0; k < 10; ++k) val_send_host(text.c_str(), 109, 0, &minus, st);
  EXPECT_EQ(calls, 0);
}

TEST_F(HostValuesTest, ValuesMessageTakesHostVariablesOrDescriptors) {
  char name[8] = "ann";
  int32_t id = 42, ind32 = -1;
  int16_t ind16 = 0;
  blob_locator loc{};
  loc.data_type = SQL_TEXT;
  blob_locator null_loc{};
  null_loc.indicator = -1;
  char file[] = "in.txt";
  char no_file[4] = {};
  // The separate indicator variable holds -1 as an int32.
  host_var vars[] = {{100, 8, name, &ind16, nullptr, 0, 0, 0, nullptr},
                     {103 | 0x0100, 4, &id, nullptr, nullptr, 0, 103, 4, &ind32},
                     {113, 0, &loc, nullptr, nullptr, 0, 0, 0, nullptr},
                     {113, 0, &null_loc, nullptr, nullptr, 0, 0, 0, nullptr},
                     {116, 7, file, nullptr, nullptr, 0, 0, 0, nullptr},
                     {116, 4, no_file, nullptr, nullptr, 0, 0, 0, nullptr},
                     {103, 4, &id, nullptr, nullptr, 0, 0, 0, nullptr}};
  host_var_list list{7, vars};
  EXPECT_EQ(sent([&] { EXPECT_EQ(sqli_put_values(SQ_BIND, &list, nullptr, st), 0); }),
            be16(5) + be16(7) + head(0, 0, 0) + str16("ann") + head(2, -1, 0) + head(12, 0, 0) + blob_wire(0) +
                head(11, -1, 0) + head(11, 0, 0) + blob_wire(0) + head(11, -1, 0) + head(2, 0, 0x0A00) + be32(42));
  // The locator and the file name that are not NULL are streamed after.
  EXPECT_EQ(st->pending_blobs, 2);
  // A locator NULL by its host variable's indicator is not streamed.
  int16_t minus = -1;
  vars[2].indicator = &minus;
  sent([&] { sqli_put_values(SQ_BIND, &list, nullptr, st); });
  EXPECT_EQ(st->pending_blobs, 1);
  // So is a file name NULL by its separate indicator variable.
  vars[4].ind_type = 103;
  vars[4].ind_length = 4;
  vars[4].ind_data = &ind32;
  sent([&] { sqli_put_values(SQ_BIND, &list, nullptr, st); });
  EXPECT_EQ(st->pending_blobs, 0);

  // A host type of 200 or more that makes no descriptor goes as NULL.
  host_var odd[] = {{250, 4, &id, nullptr, nullptr, 0, 0, 0, nullptr}};
  host_var_list odd_list{1, odd};
  EXPECT_EQ(sent([&] { sqli_put_values(SQ_BIND, &odd_list, nullptr, st); }), be16(5) + be16(1) + head(9, -1, 0));

  // Without host variables the descriptors are written, with the fourth
  // server flag.
  val_desc d[2] = {};
  d[0].type = SQL_FLOAT;
  d[0].value.d = 1.5;
  d[1].type = SQL_SMALLINT;
  d[1].value.i = 3;
  const val_desc_list descs{2, d};
  conn->server_flags[3] = 1;
  EXPECT_EQ(sent([&] { sqli_put_values(SQ_BIND, nullptr, &descs, st); }),
            be16(5) + be16(2) + head(5, 0, 0) + k1_5 + head(1, 0, 0) + be16(3));
  EXPECT_EQ(st->pending_blobs, 0);

  // No values: nothing at all, and the pending count cleared.
  st->pending_blobs = 9;
  host_var_list none{0, vars};
  EXPECT_EQ(sent([&] { sqli_put_values(SQ_BIND, &none, &descs, st); }), "");
  EXPECT_EQ(st->pending_blobs, 0);
  EXPECT_EQ(sent([&] { sqli_put_values(SQ_BIND, nullptr, nullptr, st); }), "");
}

TEST_F(HostValuesTest, BufferResizeBySizeOfTheType) {
  void *buf = malloc(1);
  ASSERT_EQ(val_buffer_resize(&buf, SQL_DECIMAL, 0x1002, st), 0);
  ASSERT_NE(buf, nullptr);
  memset(buf, 0, static_cast<size_t>(val_storage_size(SQL_DECIMAL, 0x1002)));  // the whole size is there
  ASSERT_EQ(val_buffer_resize(&buf, HOST_CHAR, 20, st), 0);
  memset(buf, 'x', 21);
  void *kept = buf;
  EXPECT_EQ(val_buffer_resize(&buf, HOST_NONE, 4, st), VAL_E_NO_SIZE);
  EXPECT_EQ(sql_comm_area.code, VAL_E_NO_SIZE);
  EXPECT_EQ(buf, kept);
  char text[200] = {};
  EXPECT_EQ(msgcat_get_text(VAL_E_NO_SIZE, text, sizeof text), 0);
  EXPECT_NE(text[0], 0);
  free(buf);
}

}  // namespace
