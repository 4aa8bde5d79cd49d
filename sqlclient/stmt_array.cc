// Insert cursors and array fetch (see stmt_array.h).
#include "sqlclient/stmt_array.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "runtime/blob_locator.h"
#include "runtime/val_convert.h"
#include "sqlclient/blob_wire.h"
#include "sqlclient/conn_open.h"
#include "sqlclient/sql_diag.h"
#include "sqlclient/sqli_proto.h"

int16_t fetch_array_size = 0;

extern "C" int32_t host_array_stride(int32_t host_type, int32_t length) {
  const int32_t t = host_type & 0xF8FF;
  switch (t) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_NCHAR: case SQL_NVARCHAR:
    case HOST_CHAR: case HOST_STRING: case HOST_VARCHAR: case HOST_FILE:
      return length;
    case SQL_BYTE: case SQL_TEXT: case HOST_LOCATOR:
      return static_cast<int32_t>(sizeof(blob_locator));
    default:
      return val_storage_size(t, length);
  }
}

extern "C" int32_t stmt_array_describe_size(int32_t row_size, int32_t fetch) {
  if (fetch_array_size <= 0) return fetch;
  const int32_t want = static_cast<int16_t>(row_size * fetch_array_size);
  return want > fetch ? want : fetch;
}

// ---- insert cursors -----------------------------------------------------------
namespace {

// Bytes of whole rows held: the fill position's distance from the buffer
// start, bounded by the buffer, so that a fill position the caller left
// outside it never makes the flush read past the buffer.
int64_t held_bytes(const stmt_rec *s) {
  if (!s->fetch_buf || !s->cur_row || s->cur_row < s->fetch_buf) return 0;
  const int64_t filled = s->cur_row - s->fetch_buf;
  return filled < s->fetch_buf_size ? filled : s->fetch_buf_size;
}

}  // namespace

extern "C" int32_t stmt_put_pending(const stmt_rec *s) {
  if (s->row_size > 0) return held_bytes(s) >= s->row_size;
  return s->row_size == 0 && s->rows_in_buf > 0;
}

extern "C" int32_t stmt_put_flush(stmt_rec *s, rt_state *st) {
  if (conn_ensure(nullptr, st) < 0) return st->status->code;
  sqli_put_stmt_id(s->server_id, st);
  const int32_t size = s->row_size;
  if (size > 0) {
    const int32_t count = static_cast<int32_t>(held_bytes(s) / size);
    st->outstanding = 1;
    sqli_put_rows(size, count, s->fetch_buf, st);
    st->outstanding = 0;
  } else {
    sqli_put_rows(0, s->rows_in_buf, nullptr, st);
  }
  s->cur_row = s->fetch_buf;
  s->rows_in_buf = size > 0 ? s->fetch_buf_size / size : 0;
  return st->status->code;
}

extern "C" int32_t stmt_insert_flush(stmt_rec *s, rt_state *st) {
  if (!stmt_put_pending(s)) return 0;
  if (stmt_put_flush(s, st) < 0) return st->status->code;
  if (!stmt_read_replies(s, st)) return st->status->code;
  return st->status->code < 0 ? st->status->code : 1;
}

// ---- array fetch --------------------------------------------------------------
namespace {

// Element sizes of one host variable's arrays.
struct strides {
  int32_t data;
  int32_t ind_var;  // 0 without a separate indicator variable
};

// The fetch size for a batch of fetch_array_size rows, clamped to the
// 16-bit field (fetch_array_size lowered to match); a buffer too small for
// it is allocated anew. 0, or -406.
int32_t size_for_batch(stmt_rec *s) {
  if (s->row_size <= 0) return 0;
  int32_t size = s->row_size * fetch_array_size;
  if (size > STMT_FETCH_MAX) {
    size = STMT_FETCH_MAX;
    fetch_array_size = static_cast<int16_t>(STMT_FETCH_MAX / s->row_size);
  }
  if (!s->fetch_buf || s->fetch_buf_size < size) {
    free(s->fetch_buf);
    s->fetch_buf = s->cur_row = static_cast<unsigned char *>(malloc(static_cast<size_t>(size)));
    s->rows_in_buf = 0;
    if (!s->fetch_buf) {
      s->fetch_buf_size = 0;
      return stmt_set_code(SQL_E_NOMEM);
    }
  }
  s->fetch_buf_size = size;
  return 0;
}

unsigned char *step(void *base, int32_t stride, int32_t i) {
  return base ? static_cast<unsigned char *>(base) + static_cast<ptrdiff_t>(stride) * i : nullptr;
}

}  // namespace

extern "C" int32_t stmt_array_fetch(stmt_rec *s, host_var_list *outputs, int32_t desc_flag,
                                    int32_t null_needs_indicator, rt_state *st) {
  int32_t count = s->output_count;
  host_var *vars = s->outputs;
  if (outputs) {
    count = outputs->count;
    vars = outputs->vars;
  }
  if (!vars || count < 0) count = 0;

  // Every element size is known before anything is sent or copied.
  strides small[16];
  host_var small_elems[16];
  strides *sz = count <= 16 ? small : static_cast<strides *>(malloc(sizeof(strides) * static_cast<size_t>(count)));
  host_var *elems =
      count <= 16 ? small_elems : static_cast<host_var *>(malloc(sizeof(host_var) * static_cast<size_t>(count)));
  int32_t code = 0;
  if (!sz || !elems) code = stmt_set_code(SQL_E_NOMEM);
  for (int32_t j = 0; code == 0 && j < count; ++j) {
    sz[j].data = host_array_stride(vars[j].type, vars[j].length);
    sz[j].ind_var = vars[j].ind_data ? host_array_stride(vars[j].ind_type, vars[j].ind_length) : 0;
    if (sz[j].data <= 0 || (vars[j].ind_data && sz[j].ind_var <= 0)) code = stmt_set_code(VAL_E_NO_SIZE);
  }

  bool message = false;
  if (code == 0 && s->rows_in_buf <= 0) {
    if (!(s->flags & STMT_DONE) && !desc_flag) code = size_for_batch(s);
    if (code == 0) {
      code = stmt_fetch_batch(s, st);
      if (code == SQL_NOTFOUND) st->status->counters[2] = 0;
      message = code == 0;
    }
  }
  if (code == 0 && s->cur_row != s->fetch_buf && s->rows_in_buf > 0) {
    // Rows left from an earlier FETCH move to the buffer start: row i of
    // the batch is then row i of the buffer, where the TEXT and BYTE step
    // finds its descriptor.
    memmove(s->fetch_buf, s->cur_row, static_cast<size_t>(s->rows_in_buf) * static_cast<size_t>(s->row_size));
    s->cur_row = s->fetch_buf;
  }
  if (code == 0) {
    // Rows beyond fetch_array_size (a buffer filled before the setting, or
    // sized for a named descriptor) stay for the next FETCH.
    const int32_t limit = fetch_array_size > 0 ? fetch_array_size : 1;
    int32_t rows = 0;
    s->flags |= STMT_ARRAY_COPY;
    while (s->rows_in_buf > 0 && rows < limit) {
      for (int32_t j = 0; j < count; ++j) {
        elems[j] = vars[j];
        elems[j].data = step(vars[j].data, sz[j].data, rows);
        elems[j].indicator = reinterpret_cast<int16_t *>(step(vars[j].indicator, sizeof(int16_t), rows));
        elems[j].ind_data = step(vars[j].ind_data, sz[j].ind_var, rows);
      }
      code = stmt_copy_row(s, count, elems, nullptr, null_needs_indicator, st);
      s->rows_in_buf--;
      s->cur_row += s->row_size;
      ++rows;
      if (code < 0) break;
    }
    s->flags &= ~STMT_ARRAY_COPY;
    // The batch's TEXT and BYTE values: locators and indicators set up, and
    // the values not NULL fetched in one more request. A failure there may
    // take the connection and this record with it.
    if (code >= 0 && rows > 0 && blob_array_prepare(s, count, vars, nullptr, rows) > 0) {
      message = true;
      code = blob_array_fetch(s, count, vars, nullptr, null_needs_indicator, rows, st);
    }
    st->status->counters[2] = rows;
    if (code == 0 && !message) diag_rebuild(st);
  }
  if (sz != small) free(sz);
  if (elems != small_elems) free(elems);
  return code;
}
