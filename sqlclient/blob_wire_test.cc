// TEXT and BYTE values on the fake association: the segments of input
// values and their abort paths, values fetched by the row copy into
// locators and files, the conversion of a character cut between chunks,
// and the TEXT/BYTE part of an array fetch with its failed checks.
#include "sqlclient/blob_wire.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "locale/qz_convert.h"
#include "runtime/loc_init.h"
#include "runtime/rt_testing.h"
#include "runtime/val_convert.h"
#include "sqlclient/blob_io.h"
#include "sqlclient/sqli_proto.h"
#include "sqlclient/stmt.h"
#include "sqlclient/fake_conn_fixture.h"
#include "sqlclient/stmt_test_env.h"
#include "tools/bytetree_writer/btw_writer.h"
#include "win32/w32_core.h"

using namespace sqltest;

namespace {

// The 56 wire bytes of a descriptor with the server's flags, size and id.
std::string desc(int32_t size, int32_t id, int32_t flags = 0) {
  blob_desc d{};
  d.s[VAL_BLOB_FLAGS] = static_cast<int16_t>(flags);
  d.t[0] = size;
  d.t[1] = id;
  unsigned char w[BLOB_DESC_WIRE_SIZE];
  blob_desc_to_wire(&d, w);
  return std::string(reinterpret_cast<char *>(w), sizeof w);
}
const std::string kNullDesc = desc(0, 0, VAL_BLOB_FLAG_NULL);

// A value as the server sends it: segments of at most piece bytes and the
// empty one.
std::string segments(const std::string &data, size_t piece = 1024) {
  std::string out;
  for (size_t i = 0; i < data.size(); i += piece) {
    const std::string part = data.substr(i, piece);
    out += be16(SR_BLOBSEG) + be16(static_cast<int32_t>(part.size())) + part;
    if (part.size() & 1) out.push_back('\0');
  }
  return out + be16(SR_BLOBSEG) + be16(0);
}

std::string error_reply(int32_t code) { return be16(SR_ERROR) + be16(code) + be16(0) + be16(0) + str16("failed"); }

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 7) % 26);
  return s;
}

// The segments of a sent value from pos on: their lengths, the bytes, and
// the position after the empty one (npos when the bytes end first).
struct parsed {
  std::vector<int32_t> lengths;
  std::string data;
  size_t end = std::string::npos;
};
int32_t be16_at(const std::string &s, size_t p) {
  return static_cast<int16_t>((static_cast<unsigned char>(s[p]) << 8) | static_cast<unsigned char>(s[p + 1]));
}
parsed parse_segments(const std::string &s, size_t pos) {
  parsed out;
  while (pos + 4 <= s.size() && be16_at(s, pos) == SQ_BLOBSEG) {
    const int32_t n = be16_at(s, pos + 2);
    out.lengths.push_back(n);
    pos += 4;
    if (n == 0) {
      out.end = pos;
      return out;
    }
    out.data += s.substr(pos, static_cast<size_t>(n));
    pos += static_cast<size_t>(n + (n & 1));
  }
  return out;
}

// A converter whose source characters are ASCII bytes (to themselves) and
// the two-byte sequences 0xC3 0x80..0xBF (to '<' and the second byte
// minus 0x40): a character cut after its first byte cannot be converted.
std::string two_byte_cvo() {
  const size_t esize = 4;
  std::vector<unsigned char> zero(esize, 0);
  btw_tree *t = btw_new(esize, zero.data(), btw_elem_cvo);
  std::vector<unsigned char> nul(esize, 0);
  nul[0] = QZ_CVE_TERM | QZ_CVE_MAPPED | 1;
  btw_add(t, reinterpret_cast<const unsigned char *>("\0"), 1, nul.data());
  for (int b = 1; b < 0x80; ++b) {
    std::vector<unsigned char> e(esize, 0);
    e[0] = QZ_CVE_MAPPED | 1;
    e[1] = static_cast<unsigned char>(b);
    const unsigned char src = static_cast<unsigned char>(b);
    btw_add(t, &src, 1, e.data());
  }
  for (int b = 0x80; b < 0xC0; ++b) {
    std::vector<unsigned char> e(esize, 0);
    e[0] = QZ_CVE_MAPPED | 2;
    e[1] = '<';
    e[2] = static_cast<unsigned char>(b - 0x40);
    const unsigned char src[2] = {0xC3, static_cast<unsigned char>(b)};
    btw_add(t, src, 2, e.data());
  }
  std::string text = "FILE_TYPE=codeset_conversion_object\nCOMPILER_VERSION=9\nHEADER_LINES=3\n0 0\n0000\n";
  text += "1 3 0 0 1 2 0\n1.0\n" + btw_write(t, BTW_NESTED) + "\n";
  btw_delete(t);
  return text;
}

class BlobWire : public fake_conn_test {
 protected:
  void SetUp() override {
    unsetenv("FET_BUF_SIZE");
    unsetenv("QVT_DEFERRED_PREPARE");
    w32_fault_clear();
    open_fake(CONN_CAP_V600, 4096);
    if (HasFatalFailure()) return;
    saved_to_db = loc_state.cv_client_to_db;
    saved_to_client = loc_state.cv_db_to_client;
  }
  void TearDown() override {
    loc_state.cv_client_to_db = saved_to_db;
    loc_state.cv_db_to_client = saved_to_client;
    if (cv) qz_cv_unload(cv);
    w32_fault_clear();
    fake_conn_test::TearDown();
  }
  // Ends the request the calls under test wrote, so their bytes are sent.
  std::string flushed() {
    msgbuf_flush(conn->buf);
    return sent();
  }
  qz_cv *load_two_byte() {
    dir.write("two.cvo", two_byte_cvo());
    EXPECT_EQ(qz_iconv_open1(&cv, dir.file("two.cvo").c_str()), 0);
    return cv;
  }
  blob_locator memory(const std::string &bytes, int32_t type = SQL_BYTE) {
    held.push_back(bytes);
    blob_locator l{};
    l.kind = BLOB_LOC_MEMORY;
    l.data.mem.size = static_cast<int32_t>(held.back().size());
    l.data.mem.buffer = held.back().data();
    l.size = l.data.mem.size;
    l.data_type = type;
    return l;
  }
  qz_cv *saved_to_db = nullptr, *saved_to_client = nullptr, *cv = nullptr;
  rt_temp_dir dir;
  std::vector<std::string> held;
};

// ---- sending ------------------------------------------------------------------

// 2500 bytes go as 1024, 1024, 452 and the empty segment; the 41 message
// is flushed on its own before the data; NULL and other inputs are passed
// over.
TEST_F(BlobWire, InputValueSegments) {
  const std::string value = pattern(2500);
  blob_locator loc = memory(value);
  blob_locator null_loc = memory("never");
  int16_t minus = -1;
  int32_t other = 5;
  host_var vars[3] = {{103, 4, &other, nullptr, nullptr, 0, 0, 0, nullptr},
                      {HOST_LOCATOR, 0, &null_loc, &minus, nullptr, 0, 0, 0, nullptr},
                      {HOST_LOCATOR, 0, &loc, nullptr, nullptr, 0, 0, 0, nullptr}};
  st->pending_blobs = 1;
  ASSERT_EQ(blob_send_inputs(nullptr, 3, vars, st), 0);
  EXPECT_EQ(st->outstanding, 0);
  const std::string bytes = flushed();
  ASSERT_FALSE(fake.packets.empty());
  EXPECT_EQ(fake.packets[0], be16(SQ_BLOBVALUES) + be16(1));
  const parsed p = parse_segments(bytes, 4);
  EXPECT_EQ(p.lengths, (std::vector<int32_t>{1024, 1024, 452, 0}));
  EXPECT_EQ(p.data, value);
  EXPECT_EQ(p.end, bytes.size());
  EXPECT_EQ(loc.size, 2500) << "the size after close is the count sent";

  // Nothing pending: nothing written at all.
  st->pending_blobs = 0;
  EXPECT_EQ(blob_send_inputs(nullptr, 3, vars, st), 0);
  EXPECT_EQ(flushed(), "");
}

// A locator whose separate indicator variable says NULL goes as NULL in
// the values message and is not counted: it must not be streamed either,
// or the server, told of one value, reads the second one's segments as
// requests.
TEST_F(BlobWire, InputNullByItsIndicatorVariableIsNotStreamed) {
  const std::string value = pattern(10);
  struct ind_case {
    const char *what;
    int16_t type;
    int16_t length;
  };
  const ind_case cases[] = {{"smallint indicator", 101, 2}, {"long indicator", 103, 4}, {"char indicator", 100, 3}};
  held.reserve(2 * (sizeof cases / sizeof cases[0]));  // the locators point into held
  for (const auto &c : cases) {
    blob_locator loc = memory(value);
    blob_locator null_loc = memory("never sent");
    int16_t minus16 = -1;
    int32_t minus32 = -1;
    char minus_text[3] = "-1";
    void *ind = c.type == 101 ? static_cast<void *>(&minus16)
                : c.type == 103 ? static_cast<void *>(&minus32)
                                : static_cast<void *>(minus_text);
    host_var vars[2] = {{HOST_LOCATOR, 0, &null_loc, nullptr, nullptr, 0, c.type, c.length, ind},
                        {HOST_LOCATOR, 0, &loc, nullptr, nullptr, 0, 0, 0, nullptr}};
    const host_var_list list{2, vars};
    ASSERT_EQ(sqli_put_values(SQ_BIND, &list, nullptr, st), 0) << c.what;
    EXPECT_EQ(st->pending_blobs, 1) << c.what;
    const std::string values = flushed();
    ASSERT_EQ(blob_send_inputs(&list, 0, nullptr, st), 0) << c.what;
    const std::string bytes = flushed();
    ASSERT_EQ(bytes.substr(0, 4), be16(SQ_BLOBVALUES) + be16(1)) << c.what;
    const parsed p = parse_segments(bytes, 4);
    EXPECT_EQ(p.data, value) << c.what;
    EXPECT_EQ(p.end, bytes.size()) << c.what << ": only the one value counted follows";
    EXPECT_EQ(null_loc.transferred, 0) << c.what;
    EXPECT_EQ(values.find("never sent"), std::string::npos) << c.what;
  }
}

// A file input: an empty file is one empty segment; the name may carry
// trailing blanks within its declared length; an odd length is padded.
TEST_F(BlobWire, FileInputs) {
  dir.write("empty", "");
  dir.write("odd", "abc");
  std::string empty_name = dir.file("empty") + "   ";
  std::string odd_name = dir.file("odd");
  host_var vars[2] = {{HOST_FILE, static_cast<int16_t>(empty_name.size()), empty_name.data(), nullptr, nullptr, 0, 0, 0,
                       nullptr},
                      {HOST_FILE, 0, odd_name.data(), nullptr, nullptr, 0, 0, 0, nullptr}};
  st->pending_blobs = 2;
  ASSERT_EQ(blob_send_inputs(nullptr, 2, vars, st), 0);
  const std::string bytes = flushed();
  EXPECT_EQ(bytes, be16(41) + be16(2) + be16(39) + be16(0) + be16(39) + be16(3) + std::string("abc\0", 4) + be16(39) +
                       be16(0));
}

// Every failure of a value writes 40 after what was sent of it, gives its
// code, and ends the loop: the value after it is not sent.
TEST_F(BlobWire, InputFailuresAbortTheValue) {
  struct user_fail {
    static int32_t ok_open(blob_locator *, int32_t, int32_t) { return 0; }
    static int32_t bad_open(blob_locator *, int32_t, int32_t) { return -3; }
    static int32_t ok_close(blob_locator *) { return 0; }
    static int32_t bad_close(blob_locator *) { return -4; }
    static int32_t one_then_fail(blob_locator *l, char *buf, int32_t n) {
      if (l->transferred > 0) return -5;
      memset(buf, 'u', static_cast<size_t>(n));
      return n;
    }
    static int32_t empty(blob_locator *, char *, int32_t) { return 0; }
  };
  auto user = [](blob_open_fn o, blob_read_fn r, blob_close_fn c) {
    blob_locator l{};
    l.kind = BLOB_LOC_USER;
    l.size = -1;
    l.data_type = SQL_BYTE;
    l.open = o;
    l.read = r;
    l.close = c;
    return l;
  };
  dir.write("f", "0123");
  std::string missing = dir.file("missing");
  std::string too_long(129, 'x');
  std::string file = dir.file("f");
  struct {
    const char *what;
    blob_locator loc;
    const std::string *name;
    const char *fault;
    int32_t code;
    size_t data;  // value bytes sent before the 40
    bool ended;   // the close fails after the empty segment went out
  } cases[] = {
      {"open fails", user(user_fail::bad_open, user_fail::empty, user_fail::ok_close), nullptr, nullptr,
       BLOB_E_USER_OPEN, 0, false},
      {"read fails after a segment", user(user_fail::ok_open, user_fail::one_then_fail, user_fail::ok_close), nullptr,
       nullptr, BLOB_E_USER_READ, 1024, false},
      {"close fails", user(user_fail::ok_open, user_fail::empty, user_fail::bad_close), nullptr, nullptr,
       BLOB_E_USER_CLOSE, 0, true},
      {"file missing", {}, &missing, nullptr, BLOB_E_FILE_OPEN, 0, false},
      {"file name too long", {}, &too_long, nullptr, BLOB_E_FILE_OPEN, 0, false},
      {"file read fails", {}, &file, "ReadFile", BLOB_E_FILE_READ, 0, false},
      {"file close fails", {}, &file, "CloseHandle", BLOB_E_FILE_CLOSE, 4, true},
  };
  for (auto &c : cases) {
    blob_locator second = memory("second");
    host_var vars[2] = {{HOST_LOCATOR, 0, &c.loc, nullptr, nullptr, 0, 0, 0, nullptr},
                        {HOST_LOCATOR, 0, &second, nullptr, nullptr, 0, 0, 0, nullptr}};
    if (c.name) vars[0] = {HOST_FILE, 0, const_cast<char *>(c.name->c_str()), nullptr, nullptr, 0, 0, 0, nullptr};
    if (c.fault) w32_fault_arm(c.fault, 1, 5);
    st->pending_blobs = 2;
    EXPECT_EQ(blob_send_inputs(nullptr, 2, vars, st), c.code) << c.what;
    w32_fault_clear();
    EXPECT_EQ(st->outstanding, 0) << c.what;
    const std::string bytes = flushed();
    ASSERT_GE(bytes.size(), 6u) << c.what;
    EXPECT_EQ(bytes.substr(0, 4), be16(41) + be16(2)) << c.what;
    EXPECT_EQ(bytes.substr(bytes.size() - 2), be16(SQ_BLOBABORT)) << c.what;
    const parsed p = parse_segments(bytes, 4);
    EXPECT_EQ(p.data.size(), c.data) << c.what;
    if (c.ended) {
      EXPECT_EQ(p.end, bytes.size() - 2) << c.what;
    } else {
      EXPECT_EQ(p.end, std::string::npos) << c.what << ": no empty segment ends an abandoned value";
    }
    EXPECT_EQ(bytes.find("second"), std::string::npos) << c.what;
  }
}

// A two-byte character cut by the 1024-byte read goes out whole in the
// next segment, converted; a value that ends inside a character is
// abandoned.
TEST_F(BlobWire, TextInputConvertsACharacterCutBetweenChunks) {
  loc_state.cv_client_to_db = load_two_byte();
  const std::string value = std::string(1023, 'a') + "\xC3\xA9" + "b";
  blob_locator loc = memory(value, SQL_TEXT);
  host_var v{HOST_LOCATOR, 0, &loc, nullptr, nullptr, 0, 0, 0, nullptr};
  st->pending_blobs = 1;
  ASSERT_EQ(blob_send_inputs(nullptr, 1, &v, st), 0);
  const parsed p = parse_segments(flushed(), 4);
  EXPECT_EQ(p.lengths, (std::vector<int32_t>{1023, 3, 0}));
  EXPECT_EQ(p.data, std::string(1023, 'a') + "<ib");

  // BYTE values are never converted.
  blob_locator raw = memory(value, SQL_BYTE);
  v.data = &raw;
  st->pending_blobs = 1;
  ASSERT_EQ(blob_send_inputs(nullptr, 1, &v, st), 0);
  EXPECT_EQ(parse_segments(flushed(), 4).data, value);

  blob_locator cut = memory("ab\xC3", SQL_TEXT);
  v.data = &cut;
  st->pending_blobs = 1;
  EXPECT_EQ(blob_send_inputs(nullptr, 1, &v, st), BLOB_E_USER_READ);
  const std::string bytes = flushed();
  EXPECT_EQ(bytes.substr(bytes.size() - 2), be16(SQ_BLOBABORT));
}

// The chunk converter on its own: a cut character is carried, a bad one
// fails.
TEST_F(BlobWire, ConvertChunk) {
  qz_cv *c = load_two_byte();
  char out[16], carry[BLOB_CARRY_MAX];
  int32_t written = -1, carry_len = -1;
  ASSERT_EQ(blob_convert_chunk(c, "x\xC3\xA9y\xC3", 5, out, sizeof out, &written, carry, &carry_len), 0);
  EXPECT_EQ(std::string(out, static_cast<size_t>(written)), "x<iy");
  ASSERT_EQ(carry_len, 1);
  EXPECT_EQ(carry[0], '\xC3');
  EXPECT_EQ(blob_convert_chunk(c, "x\xC3\x41", 3, out, sizeof out, &written, carry, &carry_len), -1);
  EXPECT_EQ(blob_convert_chunk(c, "abcdef", 6, out, 3, &written, carry, &carry_len), -1) << "no room";
}

// ---- fetching by the row copy -----------------------------------------------

class BlobFetch : public BlobWire {
 protected:
  // Cursor c1 over one TEXT (or BYTE) column, opened; its bytes consumed.
  stmt_rec *open_cursor(int32_t type = SQL_TEXT) {
    stmt_rec *s = stmt_lookup_id("c1", 0);
    if (!s) return nullptr;
    const char *pieces[] = {"select doc from t", nullptr};
    if (stmt_declare(s, "c1", pieces, nullptr, nullptr, 0) != 0) return nullptr;
    replies({describe_reply(2, 7, 56, {{0, 0, type, 56}}, std::string("doc\0", 4)) + eot(), eot()});
    if (stmt_open(s, nullptr, nullptr, nullptr, 0, 0) != 0) return nullptr;
    sent();
    return s;
  }
  int32_t fetch(stmt_rec *s, host_var *v) {
    host_var_list outs{1, v};
    fetch_spec spec{0, STMT_FETCH_NEXT, 0};
    return stmt_fetch(s, nullptr, &outs, nullptr, &spec);
  }
  std::string blob_request(const std::string &d) { return be16(4) + be16(7) + be16(38) + d + be16(12); }
  // The FETCH request for the next row (one row per batch with a TEXT or
  // BYTE column: the fetch size is the row size).
  std::string row_request() { return be16(4) + be16(7) + be16(9) + be16(56) + be16(12); }
};

// A value into a runtime-allocated memory locator, a NULL value without a
// message, and the next value into the same locator.
TEST_F(BlobFetch, ValuesIntoAMemoryLocator) {
  stmt_rec *s = open_cursor();
  ASSERT_NE(s, nullptr);
  const std::string value = pattern(3000);
  const std::string d = desc(3000, 1);
  replies({row_reply(d) + eot(), segments(value) + eot(), row_reply(kNullDesc) + eot(), row_reply(desc(0, 2)) + eot(),
           segments("") + eot()});
  blob_locator loc{};
  loc.kind = BLOB_LOC_MEMORY;
  loc.data.mem.size = -1;
  int16_t ind = 9;
  host_var v{HOST_LOCATOR, 0, &loc, &ind, nullptr, 0, 0, 0, nullptr};
  ASSERT_EQ(fetch(s, &v), 0) << sql_comm_area.message;
  EXPECT_EQ(ind, 0);
  EXPECT_EQ(loc.size, 3000);
  EXPECT_EQ(loc.data_type, SQL_TEXT);
  EXPECT_EQ(std::string(loc.data.mem.buffer, 3000), value);
  EXPECT_EQ(sent(), row_request() + blob_request(d));

  ASSERT_EQ(fetch(s, &v), 0);
  EXPECT_EQ(ind, -1);
  EXPECT_EQ(loc.indicator, -1);
  EXPECT_EQ(sent(), row_request()) << "a NULL value needs no message";

  ASSERT_EQ(fetch(s, &v), 0);
  EXPECT_EQ(ind, 0);
  EXPECT_EQ(loc.size, 0);
  EXPECT_EQ(sent(), row_request() + blob_request(desc(0, 2)));
  free(loc.data.mem.buffer);
}

// A TEXT value whose two-byte character is cut between two segments is
// converted whole; the locator's size is the converted length.
TEST_F(BlobFetch, TextConvertedAcrossSegments) {
  loc_state.cv_db_to_client = load_two_byte();
  stmt_rec *s = open_cursor(SQL_TEXT);
  ASSERT_NE(s, nullptr);
  const std::string value = std::string(1023, 'a') + "\xC3\xA9" + "b";
  replies({row_reply(desc(static_cast<int32_t>(value.size()), 1)) + eot(), segments(value) + eot()});
  blob_locator loc{};
  loc.kind = BLOB_LOC_MEMORY;
  loc.data.mem.size = -1;
  host_var v{HOST_LOCATOR, 0, &loc, nullptr, nullptr, 0, 0, 0, nullptr};
  ASSERT_EQ(fetch(s, &v), 0) << sql_comm_area.message;
  ASSERT_EQ(loc.size, 1026);
  EXPECT_EQ(std::string(loc.data.mem.buffer, 1026), std::string(1023, 'a') + "<ib");
  free(loc.data.mem.buffer);
}

// Into the file of a file host variable and a named-file locator, NULL
// included (the file is made empty); the file flag of the descriptor
// reaches the locator.
TEST_F(BlobFetch, ValuesIntoFiles) {
  stmt_rec *s = open_cursor(SQL_BYTE);
  ASSERT_NE(s, nullptr);
  dir.write("loc.out", "old contents");
  replies({row_reply(desc(5, 1, VAL_BLOB_FLAG_LOCATOR)) + eot(), segments("hello") + eot(), row_reply(kNullDesc) + eot(),
           row_reply(desc(3, 2)) + eot(), segments("xyz") + be16(SR_DONE) + eot()});
  std::string name = dir.file("loc.out");
  blob_locator loc{};
  loc.kind = BLOB_LOC_NAMED_FILE;
  loc.data.file.name = name.data();
  host_var v{HOST_LOCATOR, 0, &loc, nullptr, nullptr, 0, 0, 0, nullptr};
  ASSERT_EQ(fetch(s, &v), 0) << sql_comm_area.message;
  std::ifstream in(name);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "hello");
  EXPECT_TRUE(loc.open_flags & BLOB_OPEN_SERVER);

  std::string file = dir.file("var.out") + "  ";
  int16_t ind = 0;
  host_var f{HOST_FILE, static_cast<int16_t>(file.size()), file.data(), &ind, nullptr, 0, 0, 0, nullptr};
  ASSERT_EQ(fetch(s, &f), 0);
  EXPECT_EQ(ind, -1);
  EXPECT_TRUE(std::ifstream(dir.file("var.out")).good()) << "a NULL value leaves an empty file";
  ASSERT_EQ(fetch(s, &f), 0);
  EXPECT_EQ(ind, 0);
  std::ifstream in2(dir.file("var.out"));
  std::stringstream ss2;
  ss2 << in2.rdbuf();
  EXPECT_EQ(ss2.str(), "xyz");
  EXPECT_TRUE(s->flags & STMT_DONE) << "reply 10 after the value marks the statement done";
}

// A value larger than the caller's buffer: refused at open when the
// descriptor says so (nothing sent), skipped when the server sends more
// than it announced (indicator 1, -451); the connection goes on.
TEST_F(BlobFetch, ValueLargerThanTheBuffer) {
  stmt_rec *s = open_cursor(SQL_BYTE);
  ASSERT_NE(s, nullptr);
  replies({row_reply(desc(10, 1)) + eot(), row_reply(desc(4, 2)) + eot(), segments("0123456789", 3) + eot(),
           row_reply(desc(2, 3)) + eot(), segments("ok") + eot()});
  char buf[8] = {};
  blob_locator loc{};
  loc.kind = BLOB_LOC_MEMORY;
  loc.data.mem.size = 8;
  loc.data.mem.buffer = buf;
  int16_t ind = 0;
  host_var v{HOST_LOCATOR, 0, &loc, &ind, nullptr, 0, 0, 0, nullptr};
  EXPECT_EQ(fetch(s, &v), BLOB_E_SIZE);
  EXPECT_EQ(loc.indicator, 10);
  sent();
  EXPECT_EQ(fetch(s, &v), BLOB_E_SIZE);
  EXPECT_EQ(ind, 1);
  EXPECT_EQ(std::string(buf, 6), "012345") << "what fits is kept";
  EXPECT_EQ(sent(), row_request() + blob_request(desc(4, 2)));
  EXPECT_EQ(st->outstanding, 0);
  ASSERT_EQ(fetch(s, &v), 0);
  EXPECT_EQ(std::string(buf, 2), "ok");
}

// OPEN streams its TEXT/BYTE inputs right after the values message and
// before the open itself; a failing input ends the OPEN with its code
// and the request (40 sent) is ended so the connection stays usable.
TEST_F(BlobFetch, OpenStreamsItsInputs) {
  stmt_rec *s = stmt_lookup_id("c2", 0);
  ASSERT_NE(s, nullptr);
  const char *pieces[] = {"select doc from t where doc = ?", nullptr};
  blob_locator in = memory("abc");
  host_var iv{HOST_LOCATOR, 0, &in, nullptr, nullptr, 0, 0, 0, nullptr};
  host_var_list ins{1, &iv};
  ASSERT_EQ(stmt_declare(s, "c2", pieces, &ins, nullptr, 0), 0);
  replies({describe_reply(2, 8, 56, {{0, 0, SQL_TEXT, 56}}, std::string("doc\0", 4)) + eot(), eot()});
  ASSERT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), 0) << sql_comm_area.message;
  const std::string bytes = sent();
  const size_t at = bytes.find(be16(41) + be16(1) + be16(39) + be16(3) + std::string("abc\0", 4) + be16(39) + be16(0));
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(bytes.substr(at + 16), be16(SQ_OPEN) + be16(12));
  EXPECT_LT(bytes.find(be16(SQ_BIND) + be16(1)), at) << "the values message comes first";

  struct fail {
    static int32_t open(blob_locator *, int32_t, int32_t) { return -2; }
  };
  blob_locator bad{};
  bad.kind = BLOB_LOC_USER;
  bad.open = fail::open;
  iv.data = &bad;
  replies({eot()});
  ASSERT_EQ(stmt_close(s), 0);
  replies({describe_reply(2, 8, 56, {{0, 0, SQL_TEXT, 56}}, std::string("doc\0", 4)) + eot(), eot()});
  sent();
  EXPECT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), BLOB_E_USER_OPEN);
  const std::string failed = sent();
  EXPECT_EQ(failed.substr(failed.size() - 4), be16(SQ_BLOBABORT) + be16(12)) << "no open after the abort";
  ASSERT_NE(st->current, nullptr);
}

// A failed fetch reads the reply to its end: the server's error keeps the
// connection; a reply that is no part of the exchange drops it.
TEST_F(BlobFetch, FailedFetches) {
  struct {
    const char *what;
    std::string reply;
    int32_t code;
    bool alive;
  } cases[] = {
      {"error instead of a segment", error_reply(-608) + eot(), -608, true},
      {"error after a segment", be16(39) + be16(2) + "ab" + error_reply(-1) + eot(), -1, true},
      {"error after the value", segments("ab") + error_reply(-245) + eot(), -245, true},
      {"negative segment length", be16(39) + be16(-2) + eot(), SQL_E_UNEXPECTED, false},
      {"a row reply", row_reply(kNullDesc) + eot(), SQL_E_UNEXPECTED, false},
      {"end of request before the value ends", be16(39) + be16(2) + "ab" + eot(), SQL_E_UNEXPECTED, false},
      {"reply cut off", be16(39) + be16(100) + "ab", LOST_STATUS, false},
  };
  for (const auto &c : cases) {
    reset_all();
    conn = fake_connection(&fake, CONN_CAP_V600);
    st = rt_state_get();
    mark = fake.sent.size();
    stmt_rec *s = open_cursor(SQL_BYTE);
    ASSERT_NE(s, nullptr) << c.what;
    replies({row_reply(desc(2, 1)) + eot(), c.reply, row_reply(desc(0, 2)) + eot(), segments("") + eot()});
    blob_locator loc{};
    loc.kind = BLOB_LOC_MEMORY;
    loc.data.mem.size = -1;
    host_var v{HOST_LOCATOR, 0, &loc, nullptr, nullptr, 0, 0, 0, nullptr};
    EXPECT_EQ(fetch(s, &v), c.code) << c.what;
    EXPECT_EQ(st->outstanding, 0) << c.what;
    EXPECT_EQ(st->current != nullptr, c.alive) << c.what;
    if (c.alive) {
      EXPECT_EQ(fetch(s, &v), 0) << c.what << ": the connection is usable";
      EXPECT_EQ(loc.size, 0) << c.what;
    }
    free(loc.data.mem.buffer);
  }
}

// ---- array fetch ----------------------------------------------------------------

class BlobArray : public BlobWire {
 protected:
  // Rows of an INTEGER and a TEXT column (60 bytes) in the fetch buffer.
  void rows(const std::vector<std::string> &descs) {
    buf.clear();
    for (size_t i = 0; i < descs.size(); ++i) buf += be32(static_cast<int32_t>(i)) + descs[i];
    rec = stmt_rec{};
    cols[0] = stmt_column{0, 0, SQL_INTEGER, 4, 1};
    cols[1] = stmt_column{0, 4, SQL_TEXT, 56, 1};
    rec.columns = cols;
    rec.column_count = 2;
    rec.row_size = 60;
    rec.server_id = 7;
    rec.fetch_buf = reinterpret_cast<unsigned char *>(buf.data());
    rec.fetch_buf_size = static_cast<int32_t>(buf.size());
    for (auto &l : locs) {
      if (l.data.mem.flags & BLOB_MEM_RUNTIME_ALLOCATED) free(l.data.mem.buffer);
      l = blob_locator{};
      l.kind = BLOB_LOC_MEMORY;
      l.data.mem.size = -1;
    }
  }
  void TearDown() override {
    for (auto &l : locs)
      if (l.data.mem.flags & BLOB_MEM_RUNTIME_ALLOCATED) free(l.data.mem.buffer);
    BlobWire::TearDown();
  }
  // The TEXT/BYTE part of a batch of n rows, as one FETCH runs it.
  int32_t batch(int32_t null_needs_indicator, int32_t n) {
    rt_status_reset(st);
    return blob_array_fetch(&rec, 2, vars, nullptr, null_needs_indicator, n, st);
  }
  std::string loc_text(int i) const { return std::string(locs[i].data.mem.buffer, static_cast<size_t>(locs[i].size)); }
  std::string buf;
  stmt_rec rec{};
  stmt_column cols[2];
  int32_t ints[4] = {};
  blob_locator locs[4] = {};
  int16_t inds[4] = {7, 7, 7, 7};
  host_var vars[2] = {{103, 4, ints, nullptr, nullptr, 0, 0, 0, nullptr},
                      {HOST_LOCATOR, 0, locs, inds, nullptr, 0, 0, 0, nullptr}};
};

// Three rows with a NULL in the second: 92 with count 2, 4 and the id, two
// 38s, the end; indicators 0, -1, 0 and the values in their elements.
TEST_F(BlobArray, BatchWithANull) {
  rows({desc(3, 1), kNullDesc, desc(1500, 2)});
  const std::string big = pattern(1500);
  replies({segments("one") + segments(big) + eot()});
  ASSERT_EQ(batch(0, 3), 0) << sql_comm_area.message;
  EXPECT_EQ(sent(), be16(92) + be16(2) + be16(4) + be16(7) + be16(38) + desc(3, 1) + be16(38) + desc(1500, 2) + be16(12));
  EXPECT_EQ(inds[0], 0);
  EXPECT_EQ(inds[1], -1);
  EXPECT_EQ(inds[2], 0);
  EXPECT_EQ(locs[1].indicator, -1);
  EXPECT_EQ(loc_text(0), "one");
  EXPECT_EQ(loc_text(2), big);
  EXPECT_EQ(locs[2].data_type, SQL_TEXT);
  EXPECT_EQ(st->outstanding, 0);

  // All NULL: nothing is sent.
  rows({kNullDesc, kNullDesc});
  ASSERT_EQ(batch(0, 2), 0);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(inds[0], -1);
}

// Indicators into an indicator variable array (32-bit here), and a NULL
// without any indicator: -467 only when asked for.
TEST_F(BlobArray, IndicatorVariablesAndMissingIndicators) {
  rows({kNullDesc, desc(2, 1)});
  int32_t ind32[2] = {5, 5};
  vars[1].indicator = nullptr;
  vars[1].ind_type = 103;
  vars[1].ind_length = 4;
  vars[1].ind_data = ind32;
  replies({segments("xy") + eot()});
  ASSERT_EQ(batch(1, 2), 0);
  EXPECT_EQ(ind32[0], -1);
  EXPECT_EQ(ind32[1], 0);

  rows({kNullDesc, desc(2, 1)});
  vars[1].ind_data = nullptr;
  replies({segments("xy") + eot()});
  EXPECT_EQ(batch(1, 2), SQL_E_NEEDS_INDICATOR);
  EXPECT_EQ(st->outstanding, 0);
  EXPECT_EQ(fake.next_reply, fake.replies.size()) << "the reply is read to its end";
  rows({kNullDesc, desc(2, 1)});
  replies({segments("xy") + eot()});
  EXPECT_EQ(batch(0, 2), 0);
}

// A value that does not fit its locator is no error: its indicator is 1,
// the warning is set, and the values after it arrive where they belong.
TEST_F(BlobArray, ValueTooLargeForItsLocator) {
  rows({desc(10, 1), desc(6, 2), desc(2, 3)});
  char small0[4], small1[4];
  locs[0].data.mem.size = 4;
  locs[0].data.mem.buffer = small0;
  locs[1].data.mem.size = 4;
  locs[1].data.mem.buffer = small1;
  locs[1].data.mem.flags = 0;
  // Rows 0 and 1 announce more than their buffers hold (refused at
  // open, the value skipped); row 2 fits.
  replies({segments("0123456789") + segments("abcdef", 4) + segments("ok") + eot()});
  ASSERT_EQ(batch(0, 3), 0) << sql_comm_area.message;
  EXPECT_EQ(inds[0], 1);
  EXPECT_EQ(inds[1], 1);
  EXPECT_EQ(inds[2], 0);
  EXPECT_EQ(loc_text(2), "ok");
  EXPECT_EQ(sql_comm_area.warnings[0], 'W');
  EXPECT_EQ(sql_comm_area.warnings[1], 'W');
  EXPECT_STREQ(sql_sqlstate, "01004");

  // More than announced: the rest of that value is skipped.
  rows({desc(3, 1), desc(2, 2)});
  char three[3];
  locs[0].data.mem.size = 3;
  locs[0].data.mem.buffer = three;
  replies({segments("abcdefg", 2) + segments("zz") + eot()});
  ASSERT_EQ(batch(0, 2), 0) << sql_comm_area.message;
  EXPECT_EQ(inds[0], 1);
  EXPECT_EQ(std::string(three, 2), "ab");
  EXPECT_EQ(loc_text(1), "zz");
}

// A failed check while the request is written: with nothing flushed the
// request is dropped from the send buffer (the next statement's bytes
// stand alone); when part of it went out, the connection is aborted.
TEST_F(BlobArray, FailedChecksLeaveNoHalfRequest) {
  struct {
    const char *what;
    int16_t second_type;
    bool null_data;
    int32_t code;
  } cases[] = {{"file host variable", HOST_FILE, false, BLOB_E_NO_BLOB_FILE},
               {"integer host variable", 103, false, SQL_E_BLOB_HOST},
               {"no data pointer", HOST_LOCATOR, true, SQL_E_NO_DATA_PTR}};
  for (const auto &c : cases) {
    rows({desc(3, 1), desc(3, 2)});
    vars[1].type = c.second_type;
    vars[1].data = c.null_data ? nullptr : locs;
    // The checks of the first row's column fail: nothing of it was flushed.
    EXPECT_EQ(batch(0, 2), c.code) << c.what;
    EXPECT_EQ(st->outstanding, 0) << c.what;
    EXPECT_EQ(conn->buf->send_cursor, conn->buf->send_start) << c.what;
    sqli_put_code(SQ_CLOSE, st);
    EXPECT_EQ(flushed(), be16(SQ_CLOSE)) << c.what;
    EXPECT_EQ(fake.aborts, 0) << c.what;
  }
  vars[1].type = HOST_LOCATOR;
  vars[1].data = locs;
}

TEST_F(BlobArray, FailedCheckAfterAFlushAbortsTheConnection) {
  // Two TEXT columns, the second into a file host variable: its check
  // fails after the first column's request was written, and with send
  // buffers of 64 bytes that request has already gone out in part.
  reset_all();
  fake.send_size = 64;
  conn = fake_connection(&fake, CONN_CAP_V600);
  ASSERT_NE(conn, nullptr);
  st = rt_state_get();
  buf = desc(3, 1) + desc(3, 2);
  rec = stmt_rec{};
  cols[0] = stmt_column{0, 0, SQL_TEXT, 56, 1};
  cols[1] = stmt_column{0, 56, SQL_TEXT, 56, 1};
  rec.columns = cols;
  rec.column_count = 2;
  rec.row_size = 112;
  rec.server_id = 7;
  rec.fetch_buf = reinterpret_cast<unsigned char *>(buf.data());
  rec.fetch_buf_size = 112;
  locs[0] = blob_locator{};
  locs[0].kind = BLOB_LOC_MEMORY;
  std::string name = dir.file("x");
  host_var two[2] = {{HOST_LOCATOR, 0, locs, nullptr, nullptr, 0, 0, 0, nullptr},
                     {HOST_FILE, 0, name.data(), nullptr, nullptr, 0, 0, 0, nullptr}};
  EXPECT_EQ(blob_array_fetch(&rec, 2, two, nullptr, 0, 1, st), BLOB_E_NO_BLOB_FILE);
  EXPECT_EQ(sql_comm_area.code, BLOB_E_NO_BLOB_FILE);
  EXPECT_EQ(st->current, nullptr) << "the connection is gone";
  EXPECT_EQ(fake.aborts, 1);
}

// A row whose descriptor would lie past the fetch buffer is an unexpected
// reply, never read.
TEST_F(BlobArray, RowPastTheBufferIsUnexpected) {
  rows({desc(3, 1), desc(3, 2), desc(3, 3)});
  rec.fetch_buf_size = 60 * 2 + 30;
  EXPECT_EQ(batch(0, 3), SQL_E_UNEXPECTED);
  EXPECT_EQ(st->current, nullptr);
}

// Replies that break the exchange: the server's error ends the fetch with
// the reply read; a code out of place drops the connection.
TEST_F(BlobArray, FailedReplies) {
  rows({desc(2, 1), desc(2, 2)});
  replies({error_reply(-608) + eot()});
  EXPECT_EQ(batch(0, 2), -608);
  EXPECT_NE(st->current, nullptr);
  EXPECT_EQ(st->outstanding, 0);

  rows({desc(2, 1), desc(2, 2)});
  replies({segments("ab") + be16(SR_TUPLE) + eot()});
  EXPECT_EQ(batch(0, 2), SQL_E_UNEXPECTED);
  EXPECT_EQ(st->current, nullptr);
}

}  // namespace
