// TEXT and BYTE values on the wire (see blob_wire.h).
#include "sqlclient/blob_wire.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "locale/qz_convert.h"
#include "locale/qz_frame.h"
#include "runtime/loc_init.h"
#include "runtime/rt_tls.h"
#include "runtime/val_convert.h"
#include "runtime/wire_values.h"
#include "sqlclient/blob_io.h"
#include "sqlclient/conn.h"
#include "sqlclient/conn_open.h"
#include "sqlclient/msgbuf.h"
#include "sqlclient/sql_diag.h"
#include "sqlclient/sqli_proto.h"
#include "sqlclient/stmt_array.h"
#include "sqlclient/stmt.h"

namespace {

// The run of one array fetch: the 38 requests written so far, and whether
// a failed value already read the reply to its end (or lost it).
struct array_run {
  int32_t requests;
  bool reply_over;
};
thread_local array_run t_run{};

msgbuf *cur_buf(rt_state *st) { return st->current ? st->current->buf : nullptr; }

bool apicode_active() { return rt_tls()->apicode_active != 0; }

bool is_blob_type(int32_t t) {
  t &= 0x1F;
  return t == SQL_BYTE || t == SQL_TEXT;
}

int32_t host_type(int32_t var_type) { return var_type & 0xF8FF; }

bool is_locator_host(int32_t ht) { return ht == SQL_BYTE || ht == SQL_TEXT || ht == HOST_LOCATOR; }

// The converter of a TEXT value in one direction, or null.
qz_cv *text_converter(int32_t type, qz_cv *cv) {
  if ((type & 0x1F) != SQL_TEXT || apicode_active()) return nullptr;
  return cv;
}

// The factor a converted chunk may grow by, as a whole number of at least 1.
int32_t growth(const qz_cv *cv) {
  const double f = qz_iconv_expansion(cv);
  if (!(f > 1.0) || !isfinite(f)) return 1;
  const double k = ceil(f);
  return k > 1024.0 ? BLOB_SEGMENT_MAX : static_cast<int32_t>(k);
}

// ---- sending ------------------------------------------------------------------

// Where a value to send comes from: a locator, or an open file handle.
struct blob_source {
  blob_locator *loc;
  int32_t handle;
};

int32_t source_read(const blob_source &src, char *buf, int32_t n, int32_t *got, rt_state *st) {
  return src.loc ? blob_loc_read(src.loc, buf, n, got, st) : blob_file_read(src.handle, buf, n, got, st);
}

void put_header(unsigned char *p, int32_t n) {
  p[0] = 0x00;
  p[1] = SQ_BLOBSEG;
  p[2] = static_cast<unsigned char>((n >> 8) & 0xFF);
  p[3] = static_cast<unsigned char>(n & 0xFF);
}

// Writes 40 so that the server drops the value, and gives code.
int32_t abort_value(int32_t code, rt_state *st) {
  sqli_put_code(SQ_BLOBABORT, st);
  return code;
}

// The segments of one opened source, ended by the empty segment. 0, or
// fail_code after a read or conversion failure (its 40 written).
int32_t stream_segments(const blob_source &src, int32_t type, int32_t fail_code, rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return fail_code;
  // The 41 message goes out before the data.
  msgbuf_flush(b);
  unsigned char *seg = static_cast<unsigned char *>(st->blob_bufs[0]);
  unsigned char *conv_buf = static_cast<unsigned char *>(st->blob_bufs[1]);
  qz_cv *cv = text_converter(type, loc_state.cv_client_to_db);
  const int32_t limit = cv ? BLOB_SEGMENT_MAX / growth(cv) : BLOB_SEGMENT_MAX;
  char carry[BLOB_CARRY_MAX];
  int32_t carry_len = 0;
  for (;;) {
    char *data = reinterpret_cast<char *>(seg + 4);
    if (carry_len > 0) memcpy(data, carry, static_cast<size_t>(carry_len));
    int32_t got = 0;
    if (source_read(src, data + carry_len, limit - carry_len, &got, st) != 0) return abort_value(fail_code, st);
    if (!cv) {
      put_header(seg, got);
      msgbuf_put_padded(seg, static_cast<uint32_t>(4 + got), b);
      if (got == 0) return 0;
      if (got == BLOB_SEGMENT_MAX) msgbuf_flush(b);
      continue;
    }
    const int32_t total = carry_len + got;
    // A value that ends inside a character cannot be converted.
    if (got == 0 && carry_len > 0) return abort_value(fail_code, st);
    int32_t written = 0;
    if (total > 0 && blob_convert_chunk(cv, data, total, reinterpret_cast<char *>(conv_buf + 4), BLOB_SEGMENT_MAX,
                                        &written, carry, &carry_len) != 0)
      return abort_value(fail_code, st);
    // An empty segment would end the value: a chunk that is all carry waits.
    if (written == 0 && got > 0) continue;
    put_header(conv_buf, written);
    msgbuf_put_padded(conv_buf, static_cast<uint32_t>(4 + written), b);
    if (got == 0) return 0;
    if (got == limit - (total - got)) msgbuf_flush(b);
  }
}

// ---- receiving ----------------------------------------------------------------

// Where a received value goes: a locator, or an open file handle.
struct blob_sink {
  blob_locator *loc;
  int32_t handle;
};

int32_t sink_write(const blob_sink &k, const char *data, int32_t n, rt_state *st) {
  if (n <= 0) return 0;
  return k.loc ? blob_loc_write(k.loc, data, n, st) : blob_file_write(k.handle, data, n, st);
}

int32_t sink_close(const blob_sink &k, rt_state *st) {
  return k.loc ? blob_loc_close(k.loc, st) : blob_file_close(k.handle, st);
}

void grow_size(const blob_sink &k, int32_t delta) {
  if (!k.loc) return;
  const int64_t n = static_cast<int64_t>(k.loc->size) + delta;
  k.loc->size = n > INT32_MAX ? INT32_MAX : n < 0 ? 0 : static_cast<int32_t>(n);
}

enum recv_end { RECV_ENDED, RECV_WRITE_FAILED, RECV_FAILED };

// Skips exactly n bytes of the reply (msgbuf_skip rounds up to a whole
// 16-bit word, which a segment's rest need not be).
void skip_exact(int32_t n, msgbuf *b) {
  char scratch[256];
  while (n > 0) {
    const int32_t k = n < static_cast<int32_t>(sizeof scratch) ? n : static_cast<int32_t>(sizeof scratch);
    msgbuf_read(scratch, static_cast<uint32_t>(k), b);
    n -= k;
  }
}

// Skips the left bytes of the current segment and its pad, then the
// segments left of the value. False when the reply did not hold a
// well-formed rest.
bool skip_rest(msgbuf *b, int32_t left, int32_t length) {
  skip_exact(left + (length & 1), b);
  return msgbuf_skip_blob(1, b) == 0;
}

// The reply where a segment was due: 13 is read and must be followed by 12
// (or the server's exit); 12 cuts the value short and anything else is no
// reply of this exchange: an unexpected reply (connection dropped).
void failed_reply(int32_t code, rt_state *st) {
  if (code == SR_EOT) {
    sqli_unexpected_reply(st);
    return;
  }
  sqli_reply_tail(code, st);
}

// Reads the segments of one value into the sink, converting TEXT.
recv_end receive_segments(const blob_sink &k, int32_t type, rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return RECV_FAILED;
  char *seg = static_cast<char *>(st->blob_bufs[0]);
  char *conv_buf = static_cast<char *>(st->blob_bufs[1]);
  qz_cv *cv = text_converter(type, loc_state.cv_db_to_client);
  const bool mapped = (type & 0x1F) == SQL_TEXT && apicode_active();
  // Room for the chunk after the carry, and for its conversion.
  const int32_t conv_room = BLOB_CONVERT_BUF - 4;
  int32_t chunk_max = BLOB_SEGMENT_MAX;
  if (cv && conv_room / growth(cv) - BLOB_CARRY_MAX < chunk_max) chunk_max = conv_room / growth(cv) - BLOB_CARRY_MAX;
  char carry[BLOB_CARRY_MAX];
  int32_t carry_len = 0;
  for (;;) {
    const int32_t code = msgbuf_iget_int16(b);
    st->outstanding = 0;
    if (code != SR_BLOBSEG) {
      failed_reply(code, st);
      t_run.reply_over = true;
      return RECV_FAILED;
    }
    const int32_t length = msgbuf_iget_int16(b);
    if (length < 0) {
      sqli_unexpected_reply(st);
      t_run.reply_over = true;
      return RECV_FAILED;
    }
    if (length == 0) {
      // A value cut inside a character keeps its last bytes as they came.
      if (carry_len > 0 && sink_write(k, carry, carry_len, st) != 0) return RECV_WRITE_FAILED;
      return RECV_ENDED;
    }
    grow_size(k, length);
    int32_t left = length;
    while (left > 0) {
      const int32_t n = left < chunk_max ? left : chunk_max;
      if (carry_len > 0) memcpy(seg, carry, static_cast<size_t>(carry_len));
      msgbuf_read(seg + carry_len, static_cast<uint32_t>(n), b);
      left -= n;
      const char *out = seg + carry_len;
      int32_t out_len = n;
      if (cv) {
        const int32_t total = carry_len + n;
        if (blob_convert_chunk(cv, seg, total, conv_buf, conv_room, &out_len, carry, &carry_len) != 0) {
          // An unconvertible value is passed on as it came.
          memcpy(conv_buf, seg, static_cast<size_t>(total));
          out_len = total;
          carry_len = 0;
        }
        out = conv_buf;
        grow_size(k, out_len - n);
      } else if (mapped) {
        char *dst = rt_scratch_reserve(n + 1, st);
        if (dst) {
          conn_map_received(seg, dst, n);
          out = dst;
        }
      }
      if (sink_write(k, out, out_len, st) != 0) {
        if (!skip_rest(b, left, length)) {
          sqli_unexpected_reply(st);
          t_run.reply_over = true;
          return RECV_FAILED;
        }
        return RECV_WRITE_FAILED;
      }
    }
    if (length & 1) skip_exact(1, b);
  }
}

// The end of a reply whose first code was read: replies 10 (the statement
// is done), then 12, or 13 (read) and 12. False when the reply ended the
// connection.
bool read_reply_end_from(int32_t code, stmt_rec *s, rt_state *st) {
  msgbuf *b = cur_buf(st);
  conn_rec *c = st->current;
  if (!b) return false;
  st->outstanding = 0;
  while (code == SR_DONE) {
    stmt_mark_done(s);
    code = msgbuf_iget_int16(b);
  }
  sqli_reply_tail(code, st);
  return st->current == c && c != nullptr;
}

bool read_reply_end(stmt_rec *s, rt_state *st) {
  msgbuf *b = cur_buf(st);
  return b && read_reply_end_from(msgbuf_iget_int16(b), s, st);
}

// The value of one TEXT/BYTE column: request 38 and its segments. The
// sink is open; it is closed here. 0, or -1.
int32_t fetch_one(const blob_desc &d, const blob_sink &k, int32_t type, int32_t *ind, rt_state *st, stmt_rec *s) {
  if (blob_buffers_ensure(st) != 0) {
    sink_close(k, st);
    return -1;
  }
  sqli_put_stmt_id(s->server_id, st);
  sqli_put_fetch_blob(&d, st);
  if (sqli_end_request(st) != 0) {
    sink_close(k, st);
    return -1;
  }
  const recv_end r = receive_segments(k, type, st);
  if (r == RECV_FAILED) {
    sink_close(k, st);
    st->outstanding = 0;
    return -1;
  }
  if (r == RECV_WRITE_FAILED) {
    sink_close(k, st);
    if (!read_reply_end(s, st)) return -1;
    if (st->status->code == BLOB_E_SIZE) {
      *ind = 1;
      return 0;
    }
    return -1;
  }
  const bool alive = read_reply_end(s, st);
  if (sink_close(k, st) != 0 || !alive) return -1;
  return 0;
}

// The locator fields every fetched value starts from.
void reset_locator(blob_locator *loc, const blob_desc &d, int32_t col_type) {
  const bool null = (d.s[VAL_BLOB_FLAGS] & VAL_BLOB_FLAG_NULL) != 0;
  loc->indicator = null ? -1 : 0;
  loc->data_type = col_type & 0x1F;
  loc->size = 0;
  loc->status = 0;
  if (d.s[VAL_BLOB_FLAGS] & VAL_BLOB_FLAG_LOCATOR) loc->open_flags |= BLOB_OPEN_SERVER;
}

}  // namespace

extern "C" int32_t blob_buffers_ensure(rt_state *st) {
  if (!st->blob_bufs[0]) st->blob_bufs[0] = malloc(BLOB_SEGMENT_BUF);
  if (!st->blob_bufs[1]) st->blob_bufs[1] = malloc(BLOB_CONVERT_BUF);
  return st->blob_bufs[0] && st->blob_bufs[1] ? 0 : SQL_E_NOMEM;
}

extern "C" int32_t blob_convert_chunk(qz_cv *cv, const char *src, int32_t len, char *dst, int32_t room,
                                      int32_t *written, char *carry, int32_t *carry_len) {
  *written = 0;
  *carry_len = 0;
  if (len <= 0) return 0;
  const char *in = src;
  int32_t left = len;
  char *out = dst;
  int32_t space = room;
  int32_t lossy = 0;
  const int32_t rc = qz_miconv(cv, &in, &left, &out, &space, &lossy);
  *written = room - space;
  if (rc == 0 && left == 0) return 0;
  // Only a character cut by the end of the chunk waits for the next one.
  if (cv->error != QZ_EINVAL || left <= 0 || left > BLOB_CARRY_MAX) return -1;
  memcpy(carry, in, static_cast<size_t>(left));
  *carry_len = left;
  return 0;
}

extern "C" int32_t blob_send_locator(blob_locator *loc, rt_state *st) {
  if ((loc->kind == BLOB_LOC_NAMED_FILE || loc->kind == BLOB_LOC_OPEN_FILE) && (loc->open_flags & BLOB_OPEN_WHOLE))
    loc->size = -1;
  if (blob_loc_open(loc, BLOB_MODE_SEND, 0, st) != 0) return abort_value(BLOB_E_USER_OPEN, st);
  const blob_source src{loc, -1};
  const int32_t rc = stream_segments(src, loc->data_type, BLOB_E_USER_READ, st);
  if (rc != 0) {
    blob_loc_close(loc, st);
    return rc;
  }
  if (blob_loc_close(loc, st) != 0) return abort_value(BLOB_E_USER_CLOSE, st);
  return 0;
}

extern "C" int32_t blob_send_file(const char *name, int32_t name_len, int32_t type, rt_state *st) {
  char path[BLOB_NAME_MAX + 1];
  if (blob_file_name(name, name_len, path) < 0) return abort_value(BLOB_E_FILE_OPEN, st);
  const int32_t h = blob_file_open(path, 1, st);
  if (h < 0) return abort_value(BLOB_E_FILE_OPEN, st);
  const blob_source src{nullptr, h};
  const int32_t rc = stream_segments(src, type, BLOB_E_FILE_READ, st);
  if (rc != 0) {
    blob_file_close(h, st);
    return rc;
  }
  if (blob_file_close(h, st) != 0) return abort_value(BLOB_E_FILE_CLOSE, st);
  return 0;
}

extern "C" int32_t blob_send_inputs(const host_var_list *list, int32_t count, const host_var *vars, rt_state *st) {
  if (st->pending_blobs <= 0) return 0;
  if (list) {
    count = list->count;
    vars = list->vars;
  }
  if (!vars) count = 0;
  sqli_put_blob_values(st->pending_blobs, st);
  st->outstanding = 1;
  int32_t rc = 0;
  bool first = true;
  for (int32_t i = 0; i < count && rc == 0; ++i) {
    const host_var &v = vars[i];
    const int32_t t = host_type(v.type);
    // The values the values message counted, by the same indicator test.
    if (!sqli_input_streamed(&v)) continue;
    if (first && blob_buffers_ensure(st) != 0) {
      rc = abort_value(SQL_E_NOMEM, st);
      break;
    }
    first = false;
    if (t == HOST_LOCATOR)
      rc = blob_send_locator(static_cast<blob_locator *>(v.data), st);
    else
      rc = blob_send_file(static_cast<const char *>(v.data), v.length > 0 ? v.length : 0,
                          val_ctype_to_sqltype(HOST_FILE), st);
  }
  st->outstanding = 0;
  return rc;
}

extern "C" int32_t blob_fetch_to_locator(const unsigned char *desc, int32_t col_type, int32_t col_len,
                                         blob_locator *loc, int32_t *ind, rt_state *st, stmt_rec *s) {
  if (col_len != BLOB_DESC_WIRE_SIZE) {
    sqli_unexpected_reply(st);
    return -1;
  }
  blob_desc d;
  blob_desc_from_wire(desc, &d);
  reset_locator(loc, d, col_type);
  *ind = loc->indicator;
  if (loc->indicator == -1) {
    if (loc->kind != BLOB_LOC_NAMED_FILE) return 0;
    if (blob_loc_open(loc, BLOB_MODE_RECEIVE, 0, st) != 0) return -1;
    return blob_loc_close(loc, st) != 0 ? -1 : 0;
  }
  if (blob_loc_open(loc, BLOB_MODE_RECEIVE, d.t[0], st) != 0) return -1;
  return fetch_one(d, blob_sink{loc, -1}, col_type, ind, st, s);
}

extern "C" int32_t blob_fetch_to_file(const unsigned char *desc, int32_t col_len, const char *name, int32_t name_len,
                                      int32_t *ind, int32_t col_type, rt_state *st, stmt_rec *s) {
  if (col_len != BLOB_DESC_WIRE_SIZE) {
    sqli_unexpected_reply(st);
    return -1;
  }
  blob_desc d;
  blob_desc_from_wire(desc, &d);
  char path[BLOB_NAME_MAX + 1];
  if (blob_file_name(name, name_len, path) < 0) {
    diag_set_error(BLOB_E_FILE_NAME);
    return -1;
  }
  const int32_t h = blob_file_open(path, 0, st);
  if (h < 0) return -1;
  if (d.s[VAL_BLOB_FLAGS] & VAL_BLOB_FLAG_NULL) {
    *ind = -1;
    return blob_file_close(h, st) != 0 ? -1 : 0;
  }
  *ind = 0;
  return fetch_one(d, blob_sink{nullptr, h}, col_type, ind, st, s);
}

// ---- array fetch ----------------------------------------------------------------

namespace {

enum { REQUEST_BYTES = 2 + BLOB_DESC_WIRE_SIZE };

// Skips whole values until a reply code other than 39, which it returns.
int32_t drain_values(msgbuf *b) {
  for (;;) {
    const int32_t code = msgbuf_iget_int16(b);
    if (code != SR_BLOBSEG) return code;
    const int32_t n = msgbuf_iget_int16(b);
    if (n < 0) return -1;
    msgbuf_skip(static_cast<uint32_t>(n + (n & 1)), b);
  }
}

}  // namespace

namespace {

struct array_cell {
  const host_var *v;
  const stmt_column *col;
  const unsigned char *desc;  // the row's descriptor
  blob_locator *loc;          // element of the row, or null for a host type without locators
};

const host_var *vars_of(host_var_list *outputs, int32_t *count, host_var *vars) {
  if (outputs) {
    *count = outputs->count;
    return outputs->vars;
  }
  return vars;
}

// The columns the copy pairs with host variables: the fewer of the two.
int32_t paired(const stmt_rec *s, int32_t count, const host_var *vars) {
  if (!vars || !s->columns) return 0;
  return s->column_count < count ? s->column_count : count;
}

array_cell cell_at(const stmt_rec *s, const host_var &v, int32_t col, int32_t row) {
  array_cell c{&v, &s->columns[col], nullptr, nullptr};
  c.desc = s->fetch_buf + static_cast<int64_t>(row) * s->row_size + s->columns[col].row_offset;
  if (v.data && is_locator_host(host_type(v.type))) c.loc = static_cast<blob_locator *>(v.data) + row;
  return c;
}

// The indicator into element row of the 16-bit array or the indicator
// variable; false when neither is there.
bool put_indicator(const host_var &v, int32_t row, int32_t value) {
  if (v.indicator) {
    v.indicator[row] = static_cast<int16_t>(value);
    return true;
  }
  if (v.ind_data) {
    const int32_t stride = host_array_stride(v.ind_type, v.ind_length);
    if (stride <= 0) return false;
    stmt_put_indicator(value, v.ind_type, static_cast<char *>(v.ind_data) + static_cast<int64_t>(row) * stride,
                       v.ind_length);
    return true;
  }
  return false;
}

// A descriptor row that lies inside the fetch buffer.
bool row_in_buffer(const stmt_rec *s, int32_t row, const stmt_column &col) {
  const int64_t end = static_cast<int64_t>(row) * s->row_size + col.row_offset + BLOB_DESC_WIRE_SIZE;
  return s->fetch_buf && col.row_offset >= 0 && end <= s->fetch_buf_size;
}

}  // namespace

extern "C" int32_t blob_array_prepare(stmt_rec *s, int32_t count, host_var *vars, host_var_list *outputs, int32_t rows) {
  const host_var *hv = vars_of(outputs, &count, vars);
  const int32_t n = paired(s, count, hv);
  int32_t values = 0;
  for (int32_t row = 0; row < rows; ++row) {
    for (int32_t i = 0; i < n; ++i) {
      const stmt_column &col = s->columns[i];
      if (!is_blob_type(col.type) || col.length != BLOB_DESC_WIRE_SIZE || !row_in_buffer(s, row, col)) continue;
      const array_cell c = cell_at(s, hv[i], i, row);
      blob_desc d;
      blob_desc_from_wire(c.desc, &d);
      const bool null = (d.s[VAL_BLOB_FLAGS] & VAL_BLOB_FLAG_NULL) != 0;
      if (!null) ++values;
      if (!c.loc) continue;
      reset_locator(c.loc, d, col.type);
      put_indicator(hv[i], row, null ? -1 : 0);
    }
  }
  return values;
}

extern "C" int32_t blob_array_request(const unsigned char *desc, int32_t col_len, rt_state *st) {
  if (col_len != BLOB_DESC_WIRE_SIZE) {
    sqli_unexpected_reply(st);
    return -1;
  }
  blob_desc d;
  blob_desc_from_wire(desc, &d);
  sqli_put_fetch_blob(&d, st);
  ++t_run.requests;
  return 0;
}

namespace {

// The checks of a row's TEXT/BYTE host variable; 0 or the error code.
int32_t check_var(const host_var &v) {
  const int32_t ht = host_type(v.type);
  if (!v.data) return SQL_E_NO_DATA_PTR;
  if (ht == HOST_FILE) return BLOB_E_NO_BLOB_FILE;
  if (!is_locator_host(ht)) return SQL_E_BLOB_HOST;
  return 0;
}

// The row's column i when it is a TEXT/BYTE column to exchange, its host
// variable checked: 1 (*c filled), 0 for a column of another type, -1 when
// a check failed (the error set; a column length other than 56 or a row
// past the fetch buffer is an unexpected reply, the connection dropped).
int32_t blob_cell(const stmt_rec *s, const host_var *hv, int32_t i, int32_t row, rt_state *st, array_cell *c) {
  const stmt_column &col = s->columns[i];
  if (!is_blob_type(col.type)) return 0;
  const int32_t rc = check_var(hv[i]);
  if (rc != 0) {
    stmt_set_code(rc);
    return -1;
  }
  if (col.length != BLOB_DESC_WIRE_SIZE || !row_in_buffer(s, row, col)) {
    sqli_unexpected_reply(st);
    return -1;
  }
  *c = cell_at(s, hv[i], i, row);
  return 1;
}

}  // namespace

extern "C" int32_t blob_array_request_row(stmt_rec *s, int32_t count, host_var *vars, host_var_list *outputs,
                                          int32_t row, rt_state *st) {
  const host_var *hv = vars_of(outputs, &count, vars);
  const int32_t n = paired(s, count, hv);
  for (int32_t i = 0; i < n; ++i) {
    array_cell c;
    const int32_t k = blob_cell(s, hv, i, row, st, &c);
    if (k < 0) return st->status->code;
    if (k == 0) continue;
    blob_desc d;
    blob_desc_from_wire(c.desc, &d);
    if (d.s[VAL_BLOB_FLAGS] & VAL_BLOB_FLAG_NULL) continue;
    if (blob_array_request(c.desc, c.col->length, st) != 0) return st->status->code;
  }
  return st->status->code;
}

extern "C" int32_t blob_array_receive(const unsigned char *desc, int32_t col_type, int32_t col_len, blob_locator *loc,
                                      int32_t *ind, rt_state *st) {
  if (col_len != BLOB_DESC_WIRE_SIZE) {
    sqli_unexpected_reply(st);
    return -1;
  }
  blob_desc d;
  blob_desc_from_wire(desc, &d);
  if (d.s[VAL_BLOB_FLAGS] & VAL_BLOB_FLAG_NULL) {
    *ind = -1;
    if (loc->kind != BLOB_LOC_NAMED_FILE) return 0;
    if (blob_loc_open(loc, BLOB_MODE_RECEIVE, 0, st) != 0) return -1;
    return blob_loc_close(loc, st) != 0 ? -1 : 0;
  }
  *ind = 0;
  msgbuf *b = cur_buf(st);
  if (blob_buffers_ensure(st) != 0 || !b) {
    diag_set_error(SQL_E_NOMEM);
    return -1;
  }
  if (blob_loc_open(loc, BLOB_MODE_RECEIVE, d.t[0], st) != 0) {
    // The server sends this value whatever happens here: it is skipped, so
    // that the values after it are read where they lie.
    st->outstanding = 0;
    if (msgbuf_skip_blob(1, b) != 0) {
      sqli_unexpected_reply(st);
      t_run.reply_over = true;
      return -1;
    }
    if (loc->status != BLOB_E_SIZE) return -1;
    *ind = 1;
    diag_set_error(0);
    return 0;
  }
  const recv_end r = receive_segments(blob_sink{loc, -1}, col_type, st);
  if (r == RECV_FAILED) {
    blob_loc_close(loc, st);
    st->outstanding = 0;
    return -1;
  }
  if (r == RECV_WRITE_FAILED) {
    const int32_t status = loc->status;
    blob_loc_close(loc, st);
    if (status != BLOB_E_SIZE) return -1;
    *ind = 1;
    diag_set_error(0);
    return 0;
  }
  return blob_loc_close(loc, st) != 0 ? -1 : 0;
}

extern "C" int32_t blob_array_receive_row(stmt_rec *s, int32_t count, host_var *vars, host_var_list *outputs,
                                          int32_t null_needs_indicator, int32_t row, rt_state *st) {
  const host_var *hv = vars_of(outputs, &count, vars);
  const int32_t n = paired(s, count, hv);
  for (int32_t i = 0; i < n; ++i) {
    array_cell c;
    const int32_t k = blob_cell(s, hv, i, row, st, &c);
    if (k < 0) return st->status->code;
    if (k == 0) continue;
    int32_t ind = 0;
    if (blob_array_receive(c.desc, c.col->type, c.col->length, c.loc, &ind, st) != 0) {
      if (st->status->code >= 0) diag_set_error(SQL_E_UNEXPECTED);
      return st->status->code;
    }
    if (ind > 0) {
      st->status->warnings[0] = 'W';
      st->status->warnings[1] = 'W';
      diag_warning_by_kind(1);
    }
    if (!put_indicator(hv[i], row, ind) && ind == -1 && null_needs_indicator)
      return stmt_set_code(SQL_E_NEEDS_INDICATOR);
  }
  return st->status->code;
}

extern "C" int32_t blob_array_reply_end(rt_state *st, stmt_rec *s) {
  conn_rec *c = st->current;
  read_reply_end(s, st);
  return st->current == c && c != nullptr && st->status->code >= 0 ? 0 : -1;
}

extern "C" int32_t blob_array_fetch(stmt_rec *s, int32_t count, host_var *vars, host_var_list *outputs,
                                    int32_t null_needs_indicator, int32_t rows, rt_state *st) {
  const int32_t values = blob_array_prepare(s, count, vars, outputs, rows);
  if (values <= 0) return st->status->code;
  msgbuf *b = cur_buf(st);
  if (!b) return stmt_set_code(SQL_E_CONN_LOST);
  conn_rec *conn = st->current;
  t_run = array_run{};
  // What a failed check must undo depends on whether the send buffer
  // filled (and went out) while the request was written.
  unsigned char *const mark = b->send_cursor;
  st->outstanding = 1;
  sqli_put_blob_array(values, st);
  sqli_put_stmt_id(s->server_id, st);
  for (int32_t row = 0; row < rows; ++row) {
    const int32_t rc = blob_array_request_row(s, count, vars, outputs, row, st);
    if (st->current != conn) return rc;  // an unexpected column length dropped the connection
    if (rc >= 0) continue;
    st->outstanding = 0;
    const int64_t written = 8 + static_cast<int64_t>(REQUEST_BYTES) * t_run.requests;
    if (!b->broken && b->send_cursor && b->send_cursor - mark == written) {
      // Nothing of the request went out: it is dropped from the buffer, so
      // that the next statement does not append to it.
      b->send_cursor = mark;
      b->send_space += static_cast<int32_t>(written);
    } else {
      // Part of it is at the server, which waits for its end: only an
      // abort gets the connection out of that.
      conn_disconnect(CONN_DISC_CURRENT, nullptr, CONN_ABORT, 1);
      diag_set_error(rc);
    }
    return rc;
  }
  if (sqli_end_request(st) != 0) return st->status->code;
  for (int32_t row = 0; row < rows; ++row) {
    const int32_t rc = blob_array_receive_row(s, count, vars, outputs, null_needs_indicator, row, st);
    if (st->current != conn) return st->status->code;
    if (rc >= 0) continue;
    if (!t_run.reply_over) {
      // The values left and the end of the reply are read, so that the
      // connection stays usable; the error stays the statement's.
      const int32_t first = drain_values(b);
      read_reply_end_from(first, s, st);
      if (st->current == conn) diag_set_error(rc);
    }
    return rc;
  }
  if (blob_array_reply_end(st, s) != 0 && st->status->code >= 0) return stmt_set_code(SQL_E_UNEXPECTED);
  return st->status->code;
}
