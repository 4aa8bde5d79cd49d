// Server replies from outside through the SQL client's reply readers: the
// input scripts a fake association's receive buffers (cut into pieces of a
// size the input chooses) and picks the statement's row and fetch buffer
// sizes; the reply loop, the short-reply tail and the blob skipper read it.
// Whatever the bytes, nothing is read or written outside the buffers, no
// row lands past the fetch buffer, the message stays terminated, and the
// loop ends with no request outstanding. The version and dormant-check
// replies of a connection are read the same way, and the message buffer's
// reader sequence reads length-prefixed fields until the reply runs out.
// fuzz-libs: tavl_sqlclient tavl_net tavl_runtime tavl_runtime_testdata tavl_locale tavl_oslib tavl_win32
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "fuzz/fuzz_util.h"
#include "sqlclient/conn_open.h"
#include "sqlclient/sql_test_env.h"
#include "sqlclient/sqli_proto.h"
#include "sqlclient/stmt.h"

// A small SQLSTATE mapping file in the scratch folder, so that the table is
// read once and a lost connection's many failed reads cost no file search.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string map = std::string("quor00\0\0\0\2", 10) + std::string("\0\0\0\0\0\0\0\0" "00000", 13) +
                          std::string("\xFF\xFF\xFE\x68\0\0\x01\x98" "08S01", 13);
  std::filesystem::create_directories(fuzz::scratch_dir() + "/msg/en_us/0333");
  fuzz::write_file("msg/en_us/0333/quormsg.pam", reinterpret_cast<const uint8_t *>(map.data()), map.size());
  setenv("TAVERLINDIR", fuzz::scratch_dir().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4 || size > 8192) return 0;
  const int mode = data[0] % 6;
  const size_t piece = 1 + data[1];
  const int32_t row_size = data[2] % 64;
  const int32_t fetch_size = data[3];
  const std::string reply(reinterpret_cast<const char *>(data + 4), size - 4);

  sqltest::reset_all();
  sqltest::fake_assoc fake;
  fake.send_size = 16;
  fake.replies = sqltest::pieces(reply, piece);
  conn_rec *c = sqltest::fake_connection(&fake);
  if (!c) return 0;
  rt_state *st = rt_state_get();
  FUZZ_CHECK(st != nullptr);

  // A fetch buffer of exactly its size, so that the sanitizers see any byte
  // written past it.
  unsigned char *area = static_cast<unsigned char *>(malloc(fetch_size ? fetch_size : 1));
  stmt_rec stmt{};
  stmt.row_size = row_size;
  stmt.fetch_buf = stmt.cur_row = area;
  stmt.fetch_buf_size = fetch_size;

  switch (mode) {
    case 0:
      stmt_reply_loop(&stmt, 0, st);
      break;
    case 1:
      sqli_end_and_tail(st);
      break;
    case 2:
      if (msgbuf *b = c->buf) msgbuf_skip_blob(2, b);
      break;
    case 3:
      conn_server_version(c, st);
      break;
    case 4:
      conn_make_dormant(c, CONN_E_NOT_DORMANT);
      break;
    default: {
      msgbuf_rseq s = msgbuf_rseq_begin(c->buf);
      char text[64];
      for (int i = 0; i < 32 && sql_comm_area.code == 0; ++i) {
        const uint32_t n = static_cast<uint32_t>(msgbuf_rseq_get_uint16(&s)) % sizeof text;
        msgbuf_rseq_get_padded(&s, text, n);
        (void)msgbuf_rseq_get_int32(&s);
        (void)msgbuf_rseq_get_int16(&s);
      }
      msgbuf_rseq_end(&s);
      FUZZ_CHECK(c->buf->recv_count >= 0);
      break;
    }
  }
  FUZZ_CHECK(st->outstanding == 0);
  // A describe reply replaces the fetch buffer with one of its own size.
  if (stmt.fetch_buf) FUZZ_CHECK(stmt.cur_row >= stmt.fetch_buf && stmt.cur_row <= stmt.fetch_buf + stmt.fetch_buf_size);
  if (stmt.stmt_type != STMT_KIND_INSERT)
    FUZZ_CHECK(static_cast<int64_t>(stmt.rows_in_buf) * stmt.row_size <= stmt.fetch_buf_size);
  FUZZ_CHECK(memchr(sql_comm_area.message, '\0', sizeof sql_comm_area.message) != nullptr);
  FUZZ_CHECK(strlen(sql_sqlstate) == 5);
  stmt_reset_description(&stmt);
  sqltest::reset_all();
  return 0;
}
