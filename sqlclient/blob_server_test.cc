// TEXT and BYTE values against the SQLI test server: values sent as inputs
// of an EXECUTE come back through a cursor with identical bytes (empty, one
// segment, many megabytes), the abort of a value whose source fails, a
// fetch that fails and leaves the connection usable, and the TEXT/BYTE part
// of an array fetch over a batch in the fetch buffer.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "net/asf_tool_env.h"
#include "runtime/rt_tls.h"
#include "runtime/val_convert.h"
#include "sqlclient/blob_io.h"
#include "sqlclient/blob_wire.h"
#include "sqlclient/conn_open.h"
#include "sqlclient/sql_test_env.h"
#include "sqlclient/sqli_proto.h"
#include "sqlclient/sqli_server_env.h"
#include "sqlclient/sqli_server_fixture.h"
#include "sqlclient/stmt.h"
#include "win32/w32_security.h"
#include "win32/w32_test_env.h"

using namespace sqltest;

namespace {

const char kScript[] = R"({"version": "7.30.UC1",
  "statements": [
   {"match": "insert into docs", "kind": 3, "rows_processed": 1},
   {"match": "from docs", "kind": 2,
    "columns": [{"name": "doc", "type": "text"}, {"name": "bin", "type": "byte"}],
    "rows": [[{"input": 0}, {"input": 1}], [{"input": 2}, {"input": 3}],
             [{"input": 4}, {"input": 5}], [null, null]]},
   {"match": "from batch", "kind": 2,
    "columns": [{"name": "n", "type": "integer"}, {"name": "doc", "type": "text"}],
    "rows": [[1, {"repeat": "ab", "times": 3000}], [2, null], [3, "x"]]}]})";

// FNV-1a over the bytes: a short fingerprint to compare megabytes by.
uint64_t fingerprint(const std::string &s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

class BlobServerTest : public sqli_server_test {
 protected:
  void start(const std::string &script) {
    serve(script);
    connect();
    st = rt_state_get();
  }
  std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // EXECUTE of the insert with a TEXT value from memory and a BYTE value
  // from a named file.
  int32_t insert(std::string &text, const std::string &bytes, const std::string &file) {
    std::ofstream(file, std::ios::binary) << bytes;
    blob_locator t{};
    t.kind = BLOB_LOC_MEMORY;
    t.data_type = SQL_TEXT;
    t.data.mem.buffer = text.data();
    t.data.mem.size = static_cast<int32_t>(text.size());
    t.size = t.data.mem.size;
    blob_locator b{};
    b.kind = BLOB_LOC_NAMED_FILE;
    b.data_type = SQL_BYTE;
    b.data.file.name = const_cast<char *>(file.c_str());
    b.size = -1;
    host_var in[2] = {{HOST_LOCATOR, 0, &t, nullptr, nullptr, 0, 0, 0, nullptr},
                      {HOST_LOCATOR, 0, &b, nullptr, nullptr, 0, 0, 0, nullptr}};
    stmt_rec *s = stmt_lookup_id("ins", 100);
    if (!s) return -1;
    const char *pieces[] = {"insert into docs values (?, ?)", nullptr};
    return stmt_execute(s, pieces, 2, in, 0, nullptr, 0);
  }
  rt_state *st = nullptr;
};

// Values of 0 bytes, one segment and six megabytes go to the server and
// come back byte for byte: TEXT into a memory locator the runtime
// allocates, BYTE into the file of a file host variable; the NULL row
// gives -1 for both without asking the server.
TEST_F(BlobServerTest, ValuesTravelBothWaysUnchanged) {
  start(kScript);
  const size_t sizes[] = {0, 700, 6u << 20};
  std::string texts[3], bytes[3];
  for (int i = 0; i < 3; ++i) {
    texts[i] = pattern(sizes[i], 2 * i + 1);
    bytes[i] = pattern(sizes[i], 2 * i + 2);
    ASSERT_EQ(insert(texts[i], bytes[i], root_ + "/in" + std::to_string(i)), 0) << i << " " << sql_comm_area.message;
  }
  const std::string log = srv->log();
  EXPECT_NE(log.find("\"length\": " + std::to_string(sizes[2])), std::string::npos);
  // (The request log's code lists are long here: searched as text.)
  EXPECT_NE(log.find("\"codes\": [1, 22, 5, 41, 39, 39, 16, 11, 12]"), std::string::npos)
      << "the two empty values: one empty segment each, streamed before 16";

  blob_locator doc{};
  doc.kind = BLOB_LOC_MEMORY;
  doc.data.mem.size = -1;
  std::string out = root_ + "/out.bin";
  int16_t ind[2] = {7, 7};
  host_var vars[2] = {{HOST_LOCATOR, 0, &doc, &ind[0], nullptr, 0, 0, 0, nullptr},
                      {HOST_FILE, static_cast<int16_t>(out.size()), out.data(), &ind[1], nullptr, 0, 0, 0, nullptr}};
  host_var_list outs{2, vars};
  stmt_rec *s = stmt_lookup_id("docs", 0);
  ASSERT_NE(s, nullptr);
  const char *pieces[] = {"select doc, bin from docs", nullptr};
  ASSERT_EQ(stmt_declare(s, "docs", pieces, nullptr, &outs, 0), 0);
  ASSERT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), 0) << sql_comm_area.message;
  for (int i = 0; i < 3; ++i) {
    // A value of 0 bytes leaves the locator without a buffer (size 0): the
    // application asks for the runtime's buffer again.
    if (!(doc.data.mem.flags & BLOB_MEM_RUNTIME_ALLOCATED)) doc.data.mem.size = -1;
    ASSERT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), 0) << i << " " << sql_comm_area.message;
    EXPECT_EQ(ind[0], 0);
    EXPECT_EQ(ind[1], 0);
    ASSERT_EQ(doc.size, static_cast<int32_t>(sizes[i])) << i;
    const std::string got(doc.data.mem.buffer ? doc.data.mem.buffer : "", static_cast<size_t>(doc.size));
    EXPECT_EQ(fingerprint(got), fingerprint(texts[i])) << i;
    const std::string file = file_bytes(out);
    EXPECT_EQ(file.size(), sizes[i]) << i;
    EXPECT_EQ(fingerprint(file), fingerprint(bytes[i])) << i;
  }
  ASSERT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ind[0], -1);
  EXPECT_EQ(ind[1], -1);
  EXPECT_EQ(file_bytes(out), "");
  EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), SQL_NOTFOUND);
  EXPECT_EQ(stmt_close(s), 0);
  if (doc.data.mem.flags & BLOB_MEM_RUNTIME_ALLOCATED) free(doc.data.mem.buffer);
}

// A source that fails after its first segment: 40 goes to the server, the
// EXECUTE fails with the read code, and the connection carries on.
int32_t fail_second_read(blob_locator *l, char *buf, int32_t n) {
  if (l->transferred > 0) return -77;
  memset(buf, 'q', static_cast<size_t>(n));
  return n;
}
int32_t user_ok_open(blob_locator *, int32_t, int32_t) { return 0; }
int32_t user_ok_close(blob_locator *) { return 0; }

TEST_F(BlobServerTest, AFailingSourceAbortsItsValue) {
  start(kScript);
  blob_locator u{};
  u.kind = BLOB_LOC_USER;
  u.data_type = SQL_BYTE;
  u.size = -1;
  u.open = user_ok_open;
  u.read = fail_second_read;
  u.close = user_ok_close;
  host_var in{HOST_LOCATOR, 0, &u, nullptr, nullptr, 0, 0, 0, nullptr};
  stmt_rec *s = stmt_lookup_id("ins", 100);
  ASSERT_NE(s, nullptr);
  const char *pieces[] = {"insert into docs values (?)", nullptr};
  EXPECT_EQ(stmt_execute(s, pieces, 1, &in, 0, nullptr, 0), BLOB_E_USER_READ);
  EXPECT_NE(srv->log().find("\"form\": \"blob-abort\", \"received\": 1024"), std::string::npos) << srv->log();
  ASSERT_NE(st->current, nullptr);
  // The same record runs the next EXECUTE: the released statement's id is
  // not sent again.
  std::string text = "after";
  EXPECT_EQ(insert(text, "bytes", root_ + "/in"), 0) << sql_comm_area.message;
  const std::string log = srv->requests();
  EXPECT_NE(log.find("1,22,5,41,39,40,11,12 1,22,5,41,39,39,39,39,16,11,12"), std::string::npos) << log;
}

// The server refusing a value: FETCH gives its error, the reply is read to
// its end, and the next FETCH works on the same connection.
TEST_F(BlobServerTest, AFailedFetchLeavesTheConnectionUsable) {
  std::string script = kScript;
  script.insert(script.rfind('}'), R"(, "rules": [{"on": "fetch_blob", "times": 1, "reply": [{"error": -245}]}])");
  start(script);
  std::string text = "hello";
  ASSERT_EQ(insert(text, "world", root_ + "/in"), 0);
  blob_locator doc{}, bin{};
  doc.kind = bin.kind = BLOB_LOC_MEMORY;
  doc.data.mem.size = bin.data.mem.size = -1;
  host_var vars[2] = {{HOST_LOCATOR, 0, &doc, nullptr, nullptr, 0, 0, 0, nullptr},
                      {HOST_LOCATOR, 0, &bin, nullptr, nullptr, 0, 0, 0, nullptr}};
  host_var_list outs{2, vars};
  stmt_rec *s = stmt_lookup_id("docs", 0);
  const char *pieces[] = {"select doc, bin from docs", nullptr};
  ASSERT_EQ(stmt_declare(s, "docs", pieces, nullptr, &outs, 0), 0);
  ASSERT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), -245);
  EXPECT_EQ(st->outstanding, 0);
  ASSERT_NE(st->current, nullptr);
  // The cursor is still open: its next row comes with its values.
  EXPECT_EQ(stmt_fetch(s, nullptr, nullptr, nullptr, nullptr), 0) << sql_comm_area.message;
  EXPECT_EQ(stmt_close(s), 0);
  for (blob_locator *l : {&doc, &bin})
    if (l->data.mem.flags & BLOB_MEM_RUNTIME_ALLOCATED) free(l->data.mem.buffer);
}

// The TEXT/BYTE part of an array fetch: a batch of three rows fetched into
// the buffer, then their two values in one request (92, 4, two 38s).
TEST_F(BlobServerTest, ArrayFetchOfABatch) {
  start(kScript);
  stmt_rec *s = stmt_lookup_id("b", 0);
  ASSERT_NE(s, nullptr);
  const char *pieces[] = {"select n, doc from batch", nullptr};
  ASSERT_EQ(stmt_declare(s, "b", pieces, nullptr, nullptr, 0), 0);
  ASSERT_EQ(stmt_open(s, nullptr, nullptr, nullptr, 0, 0), 0);
  ASSERT_EQ(s->row_size, 60);
  // The batch: a buffer of three rows, filled by one fetch request.
  free(s->fetch_buf);
  s->fetch_buf_size = 3 * s->row_size;
  s->fetch_buf = static_cast<unsigned char *>(malloc(static_cast<size_t>(s->fetch_buf_size)));
  s->cur_row = s->fetch_buf;
  s->rows_in_buf = 0;
  sqli_put_stmt_id(s->server_id, st);
  sqli_put_fetch(s->fetch_buf_size, st);
  ASSERT_EQ(stmt_reply_loop(s, 0, st), 0);
  ASSERT_EQ(s->rows_in_buf, 3);

  int32_t ns[3] = {};
  blob_locator locs[3] = {};
  for (auto &l : locs) {
    l.kind = BLOB_LOC_MEMORY;
    l.data.mem.size = -1;
  }
  int16_t inds[3] = {9, 9, 9};
  host_var vars[2] = {{103, 4, ns, nullptr, nullptr, 0, 0, 0, nullptr},
                      {HOST_LOCATOR, 0, locs, inds, nullptr, 0, 0, 0, nullptr}};
  ASSERT_EQ(blob_array_fetch(s, 2, vars, nullptr, 0, 3, st), 0) << sql_comm_area.message;
  EXPECT_EQ(inds[0], 0);
  EXPECT_EQ(inds[1], -1);
  EXPECT_EQ(inds[2], 0);
  std::string big;
  for (int i = 0; i < 3000; ++i) big += "ab";
  ASSERT_EQ(locs[0].size, 6000);
  EXPECT_EQ(std::string(locs[0].data.mem.buffer, 6000), big);
  ASSERT_EQ(locs[2].size, 1);
  EXPECT_EQ(locs[2].data.mem.buffer[0], 'x');
  const std::string log = srv->requests();
  EXPECT_NE(log.find("92,4,38,38,12"), std::string::npos) << log;
  EXPECT_EQ(stmt_close(s), 0) << "the connection carries on";
  for (auto &l : locs)
    if (l.data.mem.flags & BLOB_MEM_RUNTIME_ALLOCATED) free(l.data.mem.buffer);
}

}  // namespace
