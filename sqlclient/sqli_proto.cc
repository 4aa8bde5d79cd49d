// SQLI requests and replies (see sqli_proto.h).
#include "sqlclient/sqli_proto.h"

#include <string.h>

#include "runtime/cv_convert.h"
#include "runtime/loc_init.h"
#include "runtime/rt_tls.h"
#include "runtime/val_convert.h"
#include "sqlclient/host_values.h"
#include "sqlclient/conn.h"
#include "sqlclient/msgbuf.h"
#include "sqlclient/sql_diag.h"
#include "sqlclient/stmt_prepare.h"
#include "sqlclient/stmt.h"
#include "sqlclient/stmt_rec.h"

namespace {

// Writes request messages into the current connection's buffer and turns the server's replies into
// status, statement and row data. Writers append their message and leave the end marker and the
// flush to sqli_end_request; after that, stmt_reply_loop handles a full reply and sqli_reply_tail
// a short one. A reader starts after the reply code has been taken and must use up its message's
// fields exactly, because the next 16 bits are read as a code. The buffer is looked up through
// st->current again for each message, since handling a reply can drop the connection; null means
// there is none.
msgbuf *cur_buf(const rt_state *st) {
  return st->current ? st->current->buf : nullptr;
}

// Skips a text that is not kept: n bytes rounded up to even.
void skip_text(uint32_t n, msgbuf *b) {
  if (n) msgbuf_skip(n, b);
}

// Bit i sets warnings[i + 1], and any nonzero value also sets the summary flag in warnings[0]. For
// bits = 5 (bits 0 and 2), entries 0, 1 and 3 become 'W'. Nothing is cleared here, so warnings
// from several rows add up.
void warning_bytes(int32_t bits, rt_state *st) {
  if (bits == 0) return;
  st->status->warnings[0] = 'W';
  for (int i = 0; i < 7; ++i)
    if (bits & (1 << i)) st->status->warnings[i + 1] = 'W';
}

// Reads the rest of an error reply after its number.
void read_error_body(int32_t number, rt_state *st, msgbuf *b) {
  // This number has its own body layout, so it must be handled before the counters are read. It
  // leaves the status record as it was.
  if (number == SQL_E_SKIP_619) {
    msgbuf_skip(4, b);
    skip_text(static_cast<uint32_t>(msgbuf_iget_uint16(b)), b);
    return;
  }
  st->status->counters[1] = msgbuf_iget_int16(b);
  st->status->counters[4] = msgbuf_iget_int16(b);
  if (number != SQL_E_NO_TEXT) {
    const uint32_t n = static_cast<uint32_t>(msgbuf_iget_uint16(b));
    // The kept part is capped at an even size, so the skipped remainder has the same parity as the
    // whole text. For n = 100, 72 bytes are read and 28 skipped; for n = 71, all are read and the
    // skip is 0.
    const uint32_t keep = n < SQL_MESSAGE_KEEP ? n : static_cast<uint32_t>(SQL_MESSAGE_KEEP);
    char *msg = st->status->message;
    msgbuf_get_padded(msg, keep, b);
    // One byte is reserved for the terminator: a text of 72 or more bytes gives len = 71, and the
    // last byte read is overwritten by the NUL.
    uint32_t len = keep < SQL_MESSAGE_KEEP - 1 ? keep : static_cast<uint32_t>(SQL_MESSAGE_KEEP - 1);
    msg[len] = '\0';
    if (loc_state.cv_db_to_client && !rt_tls()->apicode_active && len > 0) {
      int32_t count = static_cast<int32_t>(len);
      int32_t full = 0;
      int32_t w = cv_convert_in_place(loc_state.cv_db_to_client, msg, &count, SQL_MESSAGE_KEEP - 1, &full);
      // The conversion may change the length, so the text is terminated again at the new end. A
      // result outside 0 to 71 leaves the earlier terminator alone.
      if (w >= 0 && w < SQL_MESSAGE_KEEP) msg[w] = '\0';
    }
    skip_text(n - keep, b);
  }
  // The error is set last, after the whole body has been consumed. Zero is replaced because it
  // could not be told apart from success.
  diag_set_error(number == 0 ? SQL_E_ERROR_ZERO : number);
}

}  // namespace

extern "C" void sqli_post_send(void) {}

extern "C" int32_t sqli_end_request(rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return -1;
  msgbuf_iput_int16(SQ_EOT, b);
  if (msgbuf_flush(b) != 0) return -1;
  // Set only after a successful flush, so a failed send does not leave the connection marked as
  // waiting for a reply.
  st->outstanding = 1;
  sqli_post_send();
  return 0;
}

// The answer bypasses sqli_end_request: no end code follows it and the outstanding mark is not
// set. The fields of c are updated before conn_disconnect, and c is not touched afterwards.
extern "C" void sqli_answer_exit(rt_state *st) {
  conn_rec *c = st->current;
  if (c && c->buf) {
    msgbuf_iput_int16(SQ_EXIT, c->buf);
    msgbuf_flush(c->buf);
    if (!(c->capabilities & CONN_CAP_V600)) c->database_open = 0;
    c->exited = 1;
  }
  conn_disconnect(CONN_DISC_CURRENT, nullptr, CONN_ORDERLY, 1);
}

// Sends the pending request, then passes each reply code to its reader until the end or exit code.
// An error reply does not stop the loop, because the server's end code still has to be consumed. A
// nonzero stop leaves at once, without waiting for that code. The result is the status code the
// readers left behind.
extern "C" int32_t stmt_reply_loop(stmt_rec *stmt, int32_t, rt_state *st) {
  if (sqli_end_request(st) != 0) return st->status->code;
  int32_t code;
  do {
    msgbuf *b = cur_buf(st);
    // A handler in the previous round may have dropped the connection, in which case there is
    // nothing left to read.
    if (!b) break;
    code = msgbuf_iget_int16(b);
    st->outstanding = 0;
    int32_t stop = 0;
    switch (code) {
      case SR_DESCRIBE: stop = stmt_route_describe(stmt, st); break;
      case SR_DONE: stmt_mark_done(stmt); break;
      case SR_EOT: break;
      case SR_ERROR: sqli_read_error(st); break;
      case SR_TUPLE: stop = stmt_read_row(stmt, st); break;
      case SR_STATUS: sqli_read_done(stmt, st); break;
      case SR_COUNTED_ERROR: sqli_read_counted_error(st); break;
      case SR_POSITION: stmt_read_position(stmt, st); break;
      case SR_COUNTERS: sqli_read_counters(st); break;
      case SR_EXIT: sqli_answer_exit(st); break;
      case SR_REDIRECT: stop = conn_read_redirect(st); break;
      default:
        sqli_unexpected_reply(st);
        stop = -1;
        break;
    }
    if (stop != 0) break;
  } while (code != SR_EOT && code != SR_EXIT);
  st->outstanding = 0;
  return st->status->code;
}

extern "C" int32_t sqli_reply_tail(int32_t code, rt_state *st) {
  for (;;) {
    msgbuf *b = cur_buf(st);
    // Error replies may come one after another; each is consumed and the next code fetched until
    // some other code appears.
    if (code == SR_ERROR && b) {
      sqli_read_error(st);
      code = msgbuf_iget_int16(b);
      continue;
    }
    break;
  }
  if (code == SR_EXIT) {
    sqli_answer_exit(st);
  } else if (code != SR_EOT) {
    sqli_unexpected_reply(st);
  }
  return st->status->code;
}

extern "C" int32_t sqli_end_and_tail(rt_state *st) {
  if (sqli_end_request(st) != 0) return st->status->code;
  msgbuf *b = cur_buf(st);
  // Without a buffer the code becomes -1, which the tail treats as an unexpected reply.
  int32_t code = b ? msgbuf_iget_int16(b) : -1;
  st->outstanding = 0;
  return sqli_reply_tail(code, st);
}

// ---- writers ------------------------------------------------------------------
extern "C" void sqli_put_code(int32_t code, rt_state *st) {
  if (msgbuf *b = cur_buf(st)) msgbuf_iput_int16(code, b);
}

extern "C" void sqli_put_command(int32_t input_count, const char *const *pieces, const uint32_t *lengths,
                                 int32_t piece_count, rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return;
  uint32_t total = 0;
  // The total goes out ahead of the bytes, so it is summed first. The pieces form one text with a
  // single pad at its end: lengths 3 and 4 give total 7 and one pad, with none after the first
  // piece.
  for (int32_t i = 0; i < piece_count; ++i) total += lengths[i];
  msgbuf_iput_int16(SQ_COMMAND, b);
  msgbuf_iput_int16(input_count, b);
  msgbuf_iput_int16(static_cast<int32_t>(total), b);
  for (int32_t i = 0; i < piece_count; ++i) msgbuf_put_bytes(pieces[i], lengths[i], b);
  if (total & 1) msgbuf_put_pad(b);
}

// sqli_put_prepare: sqlclient/stmt_prepare.cc, with PREPARE.

extern "C" void sqli_put_cursor_name(const char *name, rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return;
  msgbuf_iput_int16(SQ_CURNAME, b);
  msgbuf_iput_string(name, static_cast<uint32_t>(strlen(name)), b);
}

extern "C" void sqli_put_stmt_id(int32_t id, rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return;
  msgbuf_iput_int16(SQ_ID, b);
  msgbuf_iput_int16(id, b);
}

namespace {

// A host variable's indicator: its 16-bit one, else its separate indicator
// variable taken as 16 bits, else 0.
int16_t input_indicator(const host_var &v) {
  // The 16-bit indicator wins over the separate variable. If that variable cannot be converted,
  // the result is 0, which counts as not NULL.
  if (v.indicator) return *v.indicator;
  if (!v.ind_data) return 0;
  val_desc d{};
  int16_t out = 0;
  if (val_from_host(v.ind_data, v.ind_type & 0xF8FF, &d, v.ind_length, nullptr) != 0 ||
      val_to_smallint(&d, &out) != 0)
    return 0;
  return out;
}

}  // namespace

extern "C" int32_t sqli_input_streamed(const host_var *v) {
  const int32_t t = v->type & 0xF8FF;
  if (t != HOST_LOCATOR && t != HOST_FILE) return 0;
  return input_indicator(*v) >= 0 && v->data && !val_host_is_null(t, v->data);
}

extern "C" int32_t sqli_put_values(int32_t code, const host_var_list *inputs, const val_desc_list *descs,
                                   rt_state *st) {
  // Cleared before the early return, so a call that writes nothing does not leave a count from an
  // earlier message.
  st->pending_blobs = 0;
  const bool host = inputs && inputs->vars;
  // A host list with variables is chosen even when its count is 0; the descriptors are not used as
  // a fallback then.
  const int32_t count = host ? inputs->count : descs && descs->values ? descs->count : 0;
  msgbuf *b = cur_buf(st);
  if (count <= 0 || !b) return st->status->code;
  msgbuf_iput_int16(code, b);
  msgbuf_iput_int16(count, b);
  const int32_t f = val_float_as_decimal(st);
  for (int32_t i = 0; i < count; ++i) {
    if (!host) {
      val_send_desc(&descs->values[i], f, st);
      continue;
    }
    const host_var &v = inputs->vars[i];
    const int32_t t = v.type & 0xF8FF;
    if (t < 200) {
      const int16_t ind = input_indicator(v);
      val_send_host(v.data, t, v.length, &ind, st);
      continue;
    }
    val_desc d{};
    if (val_from_host(v.data, t, &d, v.length, v.indicator) != 0) {
      // No descriptor for the variable: a NULL keeps the message whole.
      d.type = SQL_NOTYPE;
      d.indicator = -1;
    }
    val_send_desc(&d, f, st);
  }
  // Uses the same test as the streaming, so the pending count agrees with the values sent later.
  if (host)
    for (int32_t i = 0; i < count; ++i) st->pending_blobs += sqli_input_streamed(&inputs->vars[i]) ? 1 : 0;
  return st->status->code;
}

extern "C" void sqli_put_fetch(int32_t buffer_size, rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return;
  msgbuf_iput_int16(SQ_NFETCH, b);
  msgbuf_iput_int16(buffer_size, b);
}

extern "C" void sqli_put_rows(int32_t row_size, int32_t count, const unsigned char *rows, rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return;
  msgbuf_iput_int16(SQ_PUT, b);
  msgbuf_iput_int16(row_size, b);
  msgbuf_iput_int16(count, b);
  // The count has already been written, so a zero row size still reports the number of rows but
  // sends no row bytes.
  if (row_size <= 0) return;
  // Rows lie packed in memory and are padded only on the wire. With row_size 5 they start at
  // offsets 0, 5 and 10. The size_t casts keep the product from overflowing 32 bits.
  for (int32_t i = 0; i < count; ++i)
    msgbuf_put_padded(rows + static_cast<size_t>(i) * static_cast<size_t>(row_size),
                      static_cast<uint32_t>(row_size), b);
}

extern "C" void sqli_put_scroll_fetch(int32_t type, int32_t position, int32_t buffer_size, rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return;
  msgbuf_iput_int16(SQ_SFETCH, b);
  msgbuf_iput_int16(type, b);
  msgbuf_iput_int32(position, b);
  msgbuf_iput_int16(buffer_size, b);
}

extern "C" void sqli_put_database(const char *name, int32_t mode, rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return;
  msgbuf_iput_int16(SQ_DATABASE, b);
  msgbuf_iput_string(name, static_cast<uint32_t>(strlen(name)), b);
  msgbuf_iput_int16(mode, b);
}

extern "C" void sqli_put_fetch_blob(const blob_desc *desc, rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return;
  msgbuf_iput_int16(SQ_FETCHBLOB, b);
  msgbuf_put_blob_desc(desc, b);
}

// The length field is 16 bits wide, so larger data has to be cut into several segments by the
// caller.
extern "C" void sqli_put_blob_segment(const void *data, uint32_t length, rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return;
  msgbuf_iput_int16(SQ_BLOBSEG, b);
  msgbuf_iput_string(data, length, b);
}

extern "C" void sqli_put_blob_values(int32_t count, rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return;
  msgbuf_iput_int16(SQ_BLOBVALUES, b);
  msgbuf_iput_int16(count, b);
}

extern "C" void sqli_put_blob_array(int32_t count, rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return;
  msgbuf_iput_int16(SQ_BLOBARRAY, b);
  msgbuf_iput_int16(count, b);
}

// ---- readers ------------------------------------------------------------------
extern "C" void sqli_read_error(rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return;
  read_error_body(msgbuf_iget_int16(b), st, b);
}

extern "C" void sqli_read_counted_error(rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return;
  // The row count precedes the error number on the wire, so it must be read first.
  st->status->counters[2] = msgbuf_iget_int32(b);
  read_error_body(msgbuf_iget_int16(b), st, b);
}

extern "C" void sqli_read_counters(rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return;
  st->status->counters[0] = msgbuf_iget_int32(b);
  st->status->counters[3] = msgbuf_iget_int32(b);
}

extern "C" void sqli_read_done(stmt_rec *stmt, rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return;
  // The field order is fixed by the message: warning bits, then counters 2, 5 and 1. All are
  // consumed even when stmt is null.
  const int32_t bits = msgbuf_iget_int16(b);
  diag_rebuild(st);
  rt_set_warnings(bits, st);
  st->status->counters[2] = msgbuf_iget_int32(b);
  st->status->counters[5] = msgbuf_iget_int32(b);
  st->status->counters[1] = msgbuf_iget_int32(b);
  if (stmt) stmt->flags |= STMT_DONE;
}

// stmt_read_describe: sqlclient/stmt_fetch.cc, with the statement records.

namespace {

// The row replies that follow a row in the receive buffer, read as the
// reply loop would read them one by one (code, warning bits, length,
// bytes), for as long as each lies whole in the buffer, has the row size
// and fits the fetch buffer; the first that does not is left to the loop,
// which reads (or refuses) it field by field.
void read_row_run(stmt_rec *stmt, rt_state *st, msgbuf *b) {
  // The caller has already stored one row, so the length is positive and fetch_buf and cur_row are
  // set.
  const uint32_t len = static_cast<uint32_t>(stmt->row_size);
  // Three 16-bit fields, the row and its pad: a 5-byte row needs 6 + 5 + 1 = 12 bytes.
  const uint32_t need = 6 + len + (len & 1);
  const unsigned char *const buf_end = stmt->fetch_buf + stmt->fetch_buf_size;
  unsigned char *row = stmt->cur_row;
  int32_t rows = 0;
  msgbuf_rseq q = msgbuf_rseq_begin(b);
  while (msgbuf_rseq_reserve(&q, need) && buf_end - row >= static_cast<int64_t>(len)) {
    // Fields are taken through a copy; q moves on only once the whole row is accepted. After a
    // break the reply loop therefore sees the refused message from its code onwards.
    msgbuf_rseq r = q;
    if (msgbuf_rseq_take_int16(&r) != SR_TUPLE) break;
    const int32_t bits = msgbuf_rseq_take_int16(&r);
    if (msgbuf_rseq_take_int16(&r) != static_cast<int32_t>(len)) break;
    warning_bytes(bits, st);
    // Copies the row without its pad, so rows stay packed in the fetch buffer while q advances by
    // the padded size.
    memcpy(row, r.cur, len);
    row += len;
    ++rows;
    q.cur += need;
  }
  msgbuf_rseq_end(&q);
  stmt->cur_row = row;
  stmt->rows_in_buf += rows;
}

}  // namespace

extern "C" int32_t stmt_read_row(stmt_rec *stmt, rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return -1;
  warning_bytes(msgbuf_iget_int16(b), st);
  const int32_t len = msgbuf_iget_int16(b);
  // Without a statement the expected size is 0, so any row that carries bytes is skipped as a
  // length mismatch.
  const int32_t row_size = stmt ? stmt->row_size : 0;
  if (len != row_size) {
    if (len > 0) skip_text(static_cast<uint32_t>(len), b);
    diag_set_error(SQL_E_ROW_LENGTH);
    if (stmt) stmt->flags &= ~STMT_DONE;
    return 0;
  }
  // The row must fit the fetch buffer; the server promised as much, but the
  // bytes come from outside.
  const int64_t used = stmt && stmt->fetch_buf && stmt->cur_row ? stmt->cur_row - stmt->fetch_buf : 0;
  // The sum is done in 64 bits. With a 100-byte buffer and 40-byte rows, the third row has used =
  // 80 and 80 + 40 exceeds 100, so it is refused before any copy. A zero-length row needs no
  // buffer.
  const bool fits = len == 0 || (stmt && stmt->fetch_buf && stmt->cur_row && used >= 0 &&
                                 used + len <= stmt->fetch_buf_size);
  if (!fits) {
    sqli_unexpected_reply(st);
    return -1;
  }
  if (!stmt) return 0;
  if (len > 0) msgbuf_iget_padded(stmt->cur_row, static_cast<uint32_t>(len), b);
  stmt->flags &= ~STMT_DONE;
  stmt->rows_in_buf++;
  if (stmt->cur_row) stmt->cur_row += len;
  // Takes rows already received in one pass, saving a trip through the reply loop for each.
  if (len > 0) read_row_run(stmt, st, b);
  return 0;
}

extern "C" void stmt_read_position(stmt_rec *stmt, rt_state *st) {
  msgbuf *b = cur_buf(st);
  if (!b) return;
  // Read before the null check, so the stream stays aligned without a statement.
  const int32_t first = msgbuf_iget_int32(b);
  if (!stmt) return;
  stmt->flags &= ~STMT_POSITION_UNKNOWN;
  if (stmt->rows_in_buf > 0) {
    stmt->first_row = first;
    // Relies on rows_in_buf being up to date, so the rows must be read before this reply: first =
    // 101 with 10 rows gives last_row = 110. With no rows, both fields keep their old values.
    stmt->last_row = first + stmt->rows_in_buf - 1;
  }
}

extern "C" void stmt_mark_done(stmt_rec *stmt) {
  if (!stmt) return;
  stmt->flags |= STMT_DONE;
  // Sets this apart from sqli_read_done, which raises only STMT_DONE.
  stmt->open_options |= STMT_OPT_DONE_REPLY;
}
