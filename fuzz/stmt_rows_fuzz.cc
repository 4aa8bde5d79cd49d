// Row descriptions and rows from outside through a cursor: the input is a
// describe reply, then the replies to FETCH, played by a fake association;
// its first bytes choose each host variable's type and declared length. The
// cursor is opened and fetched until it ends. Whatever the bytes, a
// description is taken only when every column lies inside the row, no row
// lands past the fetch buffer, and no host variable is written past its
// declared length (each sits in a block of exactly that size). With bit
// 0x80 of the first byte the cursor is a scroll cursor, fetched by every
// fetch type and a spread of positions, so that the row position replies
// and the positioning inside the buffer are driven too.
// fuzz-libs: tavl_sqlclient tavl_net tavl_runtime tavl_runtime_testdata tavl_locale tavl_oslib tavl_win32
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "runtime/blob_locator.h"
#include "runtime/val_convert.h"
#include "sqlclient/stmt.h"
#include "sqlclient/stmt_test_env.h"

namespace {

// Host types by selector byte: character, fixed, string, varchar, short,
// long, double, float, decimal, date, money, and a TEXT locator.
const int16_t kHostTypes[] = {100, 108, 109, 114, 101, 103, 105, 104, 107, 110, 111, 113, 0, 13};
enum { HOST_VARS = 8, HEADER = 2 * HOST_VARS + 2 };

bool is_char(int16_t t) { return t == 100 || t == 108 || t == 109 || t == 114 || t == 0 || t == 13; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string map = std::string("quor00\0\0\0\2", 10) + std::string("\0\0\0\0\0\0\0\0" "00000", 13) +
                          std::string("\xFF\xFF\xFE\x68\0\0\x01\x98" "08S01", 13);
  std::filesystem::create_directories(fuzz::scratch_dir() + "/msg/en_us/0333");
  fuzz::write_file("msg/en_us/0333/quormsg.pam", reinterpret_cast<const uint8_t *>(map.data()), map.size());
  setenv("TAVERLINDIR", fuzz::scratch_dir().c_str(), 1);
  unsetenv("FET_BUF_SIZE");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < HEADER || size > 16384) return 0;
  const int32_t nvars = (data[0] & 0x7F) % (HOST_VARS + 1);
  const bool scroll = (data[0] & 0x80) != 0;
  const size_t piece = 1 + data[1];
  std::vector<host_var> vars(static_cast<size_t>(nvars));
  std::vector<void *> blocks;
  for (int32_t i = 0; i < nvars; ++i) {
    const int16_t type = kHostTypes[data[2 + 2 * i] % (sizeof kHostTypes / sizeof kHostTypes[0])];
    // Character variables get exactly their declared length (1..64); the
    // others a block their host record fits.
    const int16_t len = static_cast<int16_t>(1 + data[3 + 2 * i] % 64);
    const size_t bytes = is_char(type) ? static_cast<size_t>(len) : VAL_LOCATOR_SIZE;
    void *block = calloc(1, bytes);
    blocks.push_back(block);
    // A locator receives its TEXT/BYTE value into a buffer the runtime
    // allocates (freed below).
    if (type == 113) {
      blob_locator *l = static_cast<blob_locator *>(block);
      l->kind = BLOB_LOC_MEMORY;
      l->data.mem.size = -1;
    }
    vars[static_cast<size_t>(i)] = host_var{type, len, block, nullptr, nullptr, 0, 0, 0, nullptr};
  }
  static int16_t indicators[HOST_VARS];
  for (int32_t i = 0; i < nvars; ++i) vars[static_cast<size_t>(i)].indicator = &indicators[i];

  sqltest::reset_all();
  sqltest::fake_assoc fake;
  fake.send_size = 64;
  const std::string reply(reinterpret_cast<const char *>(data + HEADER), size - HEADER);
  fake.replies = sqltest::pieces(reply, piece);
  conn_rec *c = sqltest::fake_connection(&fake, CONN_CAP_V600);
  // The state as the connection saw it: after a dropped connection the
  // locale start-up may not find its files in the scratch folder again.
  rt_state *st = c ? rt_state_get() : nullptr;
  stmt_rec *s = st ? stmt_lookup_id("c", 0) : nullptr;
  host_var_list outs{nvars, vars.data()};
  const char *pieces[] = {"select * from t", nullptr};
  if (s && stmt_declare(s, "c", pieces, nullptr, &outs, scroll ? STMT_SCROLL : 0) == 0 &&
      stmt_open(s, nullptr, nullptr, nullptr, 0, 0) == 0) {
    // An OPEN that succeeded left the connection, and so the record, alive
    // (the server's exit closes the connection with its records and must
    // fail the statement).
    FUZZ_CHECK(conn_current() == c);
    FUZZ_CHECK(s->fetch_buf_size >= s->row_size);
    for (int32_t i = 0; i < s->column_count; ++i) {
      const stmt_column &col = s->columns[i];
      FUZZ_CHECK(col.row_offset >= 0 && col.row_offset + stmt_column_storage(col.type, col.length) <= s->row_size);
      FUZZ_CHECK(col.name_offset <= s->names_len);
    }
    // Each FETCH either copies a row or ends; a dropped connection (an
    // exit, a bad reply) frees the record and must fail the FETCH, after
    // which the loop no longer touches the record.
    for (int n = 0; n < 64; ++n) {
      const fetch_spec spec{(n * 3) % 11 - 3, 1 + (n * 5 + data[1]) % 7, 0};
      const int32_t rc = stmt_fetch(s, nullptr, nullptr, nullptr, scroll ? &spec : nullptr);
      if (conn_current() != c) {
        FUZZ_CHECK(rc < 0);
        break;
      }
      FUZZ_CHECK(s->rows_in_buf >= 0);
      FUZZ_CHECK(static_cast<int64_t>(s->rows_in_buf) * s->row_size <= s->fetch_buf_size);
      // The rows not yet handed out lie inside the buffer.
      if (s->rows_in_buf > 0)
        FUZZ_CHECK(s->cur_row >= s->fetch_buf &&
                   s->cur_row + static_cast<int64_t>(s->rows_in_buf) * s->row_size <= s->fetch_buf + s->fetch_buf_size);
      if (rc < 0 || (!scroll && rc != 0)) break;
    }
  }
  if (st) FUZZ_CHECK(st->outstanding == 0);
  sqltest::reset_all();
  for (int32_t i = 0; i < nvars; ++i) {
    const blob_locator *l = static_cast<const blob_locator *>(blocks[static_cast<size_t>(i)]);
    if (vars[static_cast<size_t>(i)].type == 113 && (l->data.mem.flags & BLOB_MEM_RUNTIME_ALLOCATED)) free(l->data.mem.buffer);
  }
  for (void *b : blocks) free(b);
  return 0;
}
