// TEXT/BYTE values from outside: the segments of one fetched value and the
// replies to an array fetch's TEXT/BYTE request, played by a fake
// association. The first byte chooses the road (bit 0: array fetch), the
// column type (bit 1: BYTE, else TEXT) and the locator's buffer (bit 2: a
// caller's block of 16 bytes, else the runtime's); the second cuts the
// replies into receive buffers; then the descriptors (one, or a row count
// byte and that many), then the replies. Whatever the bytes, no locator is
// written past its buffer, the transfer count never passes the buffer, and
// a connection that survives is left with no request outstanding.
// fuzz-libs: tavl_sqlclient tavl_net tavl_runtime tavl_runtime_testdata tavl_locale tavl_oslib tavl_win32
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "fuzz/fuzz_util.h"
#include "runtime/blob_locator.h"
#include "runtime/val_convert.h"
#include "runtime/wire_values.h"
#include "sqlclient/blob_wire.h"
#include "sqlclient/stmt.h"
#include "sqlclient/stmt_test_env.h"

namespace {

enum { ROWS_MAX = 4, CALLER_BUFFER = 16 };

void set_locator(blob_locator *l, bool caller_buffer, char *block) {
  *l = blob_locator{};
  l->kind = BLOB_LOC_MEMORY;
  if (caller_buffer) {
    l->data.mem.size = CALLER_BUFFER;
    l->data.mem.buffer = block;
  } else {
    l->data.mem.size = -1;
  }
}

void check_locator(const blob_locator &l, bool caller_buffer) {
  if (caller_buffer) FUZZ_CHECK(l.data.mem.size == CALLER_BUFFER);
  FUZZ_CHECK(l.transferred >= 0);
  FUZZ_CHECK(l.transferred <= (l.data.mem.size > 0 ? l.data.mem.size : 0));
}

void release(blob_locator *l) {
  if (l->data.mem.flags & BLOB_MEM_RUNTIME_ALLOCATED) free(l->data.mem.buffer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string map = std::string("quor00\0\0\0\1", 10) + std::string("\0\0\0\0\0\0\0\0" "00000", 13);
  std::filesystem::create_directories(fuzz::scratch_dir() + "/msg/en_us/0333");
  fuzz::write_file("msg/en_us/0333/quormsg.pam", reinterpret_cast<const uint8_t *>(map.data()), map.size());
  setenv("TAVERLINDIR", fuzz::scratch_dir().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3 || size > 65536) return 0;
  const bool array = (data[0] & 0x01) != 0;
  const int32_t type = (data[0] & 0x02) ? SQL_BYTE : SQL_TEXT;
  const bool caller_buffer = (data[0] & 0x04) != 0;
  const size_t piece = 1 + data[1];
  size_t pos = 2;
  int32_t rows = 1;
  if (array) rows = 1 + data[pos++] % ROWS_MAX;
  const size_t desc_bytes = static_cast<size_t>(rows) * BLOB_DESC_WIRE_SIZE;
  if (size < pos + desc_bytes) return 0;
  // The descriptors sit in a fetch buffer of exactly their size.
  unsigned char *rows_buf = static_cast<unsigned char *>(malloc(desc_bytes));
  memcpy(rows_buf, data + pos, desc_bytes);
  pos += desc_bytes;

  sqltest::reset_all();
  sqltest::fake_assoc fake;
  fake.send_size = 128;
  fake.replies = sqltest::pieces(std::string(reinterpret_cast<const char *>(data + pos), size - pos), piece);
  conn_rec *c = sqltest::fake_connection(&fake, CONN_CAP_V600);
  rt_state *st = c ? rt_state_get() : nullptr;

  char *blocks[ROWS_MAX];
  blob_locator locs[ROWS_MAX];
  for (int i = 0; i < ROWS_MAX; ++i) {
    blocks[i] = static_cast<char *>(malloc(CALLER_BUFFER));
    set_locator(&locs[i], caller_buffer, blocks[i]);
  }
  if (st) {
    stmt_column col{0, 0, static_cast<int16_t>(type), BLOB_DESC_WIRE_SIZE, 1};
    stmt_rec s{};
    s.columns = &col;
    s.column_count = 1;
    s.row_size = BLOB_DESC_WIRE_SIZE;
    s.server_id = 7;
    s.fetch_buf = rows_buf;
    s.fetch_buf_size = static_cast<int32_t>(desc_bytes);
    int16_t inds[ROWS_MAX] = {};
    if (array) {
      host_var v{HOST_LOCATOR, 0, locs, inds, nullptr, 0, 0, 0, nullptr};
      const int32_t rc = blob_array_fetch(&s, 1, &v, nullptr, 1, rows, st);
      if (conn_current() == c) {
        FUZZ_CHECK(st->outstanding == 0);
        if (rc == 0)
          for (int i = 0; i < rows; ++i) FUZZ_CHECK(inds[i] >= -1 && inds[i] <= 1);
      }
    } else {
      int32_t ind = 0;
      const int32_t rc = blob_fetch_to_locator(rows_buf, type, BLOB_DESC_WIRE_SIZE, &locs[0], &ind, st, &s);
      FUZZ_CHECK(rc == 0 || rc == -1);
      if (conn_current() == c) FUZZ_CHECK(st->outstanding == 0);
    }
  }
  for (int i = 0; i < ROWS_MAX; ++i) {
    check_locator(locs[i], caller_buffer);
    release(&locs[i]);
    free(blocks[i]);
  }
  sqltest::reset_all();
  free(rows_buf);
  return 0;
}
