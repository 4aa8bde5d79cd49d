// The SQLI message buffer (see msgbuf.h).
#include "sqlclient/msgbuf.h"

#include <string.h>

#include "net/asf_request.h"
#include "runtime/sqli_trace.h"
#include "sqlclient/conn.h"
#include "sqlclient/sql_status.h"

extern "C" {
// Moves values between the runtime and the current send and receive buffers. Writers end up in
// msgbuf_put_bytes, which calls msgbuf_flush when the send space is gone; readers end up in
// read_bytes, which calls msgbuf_receive when the receive count is zero. The network calls go
// through the slot below and share one control block, so its status and time limit carry over from
// call to call and are put back explicitly. Most writers and readers return no error: a failed
// send is remembered in the broken fields, and a failed read shows in the value itself.
sql_net_request_fn sql_net_request = asf_request;
}

namespace {

enum { SKIP_PIECE = 128, DECIMAL_WORK = 20 };

// The order matters: conn_wait_callback may store the callback's time limit in the control block,
// so the -1 has to come after it.
void end_call(msgbuf *b, int32_t *cell) {
  conn_wait_callback(0, cell, b);
  b->cb.time_limit = -1;
}

// A send failed for good: the error is kept for the next flush and what was
// not sent is dropped.
void mark_broken(msgbuf *b) {
  b->broken = 1;
  b->broken_status = b->cb.status;
  b->broken_secondary = b->cb.secondary;
  // At most 71 bytes go into the 72-byte field, which leaves room for the terminator.
  size_t n = strnlen(b->cb.message, sizeof b->broken_message - 1);
  memcpy(b->broken_message, b->cb.message, n);
  b->broken_message[n] = '\0';
  b->send_cursor = b->send_start;
  // The inline writers and msgbuf_put_pad test only the space, not the broken flag. Zero space is
  // what forces them into msgbuf_put_bytes, where the flag is checked.
  b->send_space = 0;
}

void report_broken(const msgbuf *b) {
  diag_set_net_error(b->broken_status, b->broken_secondary, b->broken_message);
}

msgbuf *current_buf() {
  conn_rec *c = conn_current();
  return c ? c->buf : nullptr;
}

}  // namespace

extern "C" void conn_wait_callback(int32_t phase, int32_t *state_cell, msgbuf *b) {
  if (!b->outstanding || *b->outstanding == 0) return;
  conn_rec *c = b->conn;
  if (!c || !c->wait_callback) return;
  c->wait_callback(phase);
  if (state_cell) *state_cell = phase;
  // Read after the callback has returned, so a limit changed inside the callback already applies
  // to the next network call.
  b->cb.time_limit = c->callback_time_limit;
}

extern "C" unsigned long msgbuf_assoc_handle(const msgbuf *b) {
  return b ? reinterpret_cast<unsigned long>(b->cb.assoc) : 0;
}

// ---- writers ------------------------------------------------------------------
extern "C" int32_t msgbuf_put_bytes(const void *data, uint32_t n, msgbuf *b) {
  // A value may be split over buffers: 10 bytes with 4 free copy 4, flush, then copy the other 6
  // into the next buffer. A buffer that is exactly full is not sent until another byte arrives or
  // someone flushes.
  const unsigned char *p = static_cast<const unsigned char *>(data);
  if (b->broken) return -1;
  while (n > 0) {
    if (b->send_space <= 0) {
      if (msgbuf_flush(b) != 0) return -1;
      // A flush can succeed and still hand over a buffer with no room; without this test the loop
      // would keep flushing.
      if (b->send_space <= 0) return -1;  // no send buffer to write into
    }
    uint32_t k = n < static_cast<uint32_t>(b->send_space) ? n : static_cast<uint32_t>(b->send_space);
    memcpy(b->send_cursor, p, k);
    b->send_cursor += k;
    b->send_space -= static_cast<int32_t>(k);
    p += k;
    n -= k;
  }
  return 0;
}

extern "C" void msgbuf_put_int16(int32_t value, msgbuf *b) {
  // Only the low 16 bits go out: 70000 (0x11170) is sent as 0x11 0x70.
  const unsigned char v[2] = {static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
  msgbuf_put_bytes(v, 2, b);
}

extern "C" void msgbuf_put_len16(int32_t value, msgbuf *b) { msgbuf_put_int16(value, b); }

extern "C" void msgbuf_put_int32(int32_t value, msgbuf *b) {
  const uint32_t u = static_cast<uint32_t>(value);
  const unsigned char v[4] = {static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                              static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)};
  msgbuf_put_bytes(v, 4, b);
}

extern "C" void msgbuf_put_byte(int32_t value, msgbuf *b) {
  const unsigned char v = static_cast<unsigned char>(value);
  msgbuf_put_bytes(&v, 1, b);
}

extern "C" void msgbuf_put_pad(msgbuf *b) {
  if (b->send_space >= 1) {
    *b->send_cursor++ = 0;
    b->send_space--;
  } else {
    msgbuf_put_byte(0, b);
  }
}

extern "C" void msgbuf_put_raw(const void *data, uint32_t n, msgbuf *b) { msgbuf_put_bytes(data, n, b); }

extern "C" void msgbuf_put_padded(const void *data, uint32_t n, msgbuf *b) {
  msgbuf_put_bytes(data, n, b);
  // The pad depends on n being odd, not on where the cursor stands in the buffer.
  if (n & 1) msgbuf_put_pad(b);
}

extern "C" void msgbuf_put_string(const void *data, uint32_t n, msgbuf *b) {
  // The length is 16 bits: a longer string is cut to the 65535 bytes it can
  // announce, so that the bytes beyond it are never read as messages.
  if (n > 0xFFFF) n = 0xFFFF;
  msgbuf_iput_int16(static_cast<int32_t>(n), b);
  msgbuf_put_bytes(data, n, b);
  if (n & 1) msgbuf_put_pad(b);
}

extern "C" void msgbuf_put_float(double value, msgbuf *b) {
  unsigned char v[4];
  wire_put_float(value, v);
  msgbuf_put_bytes(v, 4, b);
}

extern "C" void msgbuf_put_double(double value, msgbuf *b) {
  unsigned char v[8];
  wire_put_double(value, v);
  msgbuf_put_bytes(v, 8, b);
}

extern "C" void msgbuf_put_decimal(const dec_value *value, msgbuf *b) {
  unsigned char work[DECIMAL_WORK];
  // The size is held within 1 to 20 so that it fits the work area. A count of 4 gives 5 packed
  // bytes, sent as a 2-byte length, the 5 bytes and a pad, 8 in all.
  int32_t n = value->count + 1;
  if (n < 1) n = 1;
  if (n > DECIMAL_WORK) n = DECIMAL_WORK;
  dec_to_packed(value, work, n);
  msgbuf_put_string(work, static_cast<uint32_t>(n), b);
}

extern "C" void msgbuf_put_blob_desc(const blob_desc *desc, msgbuf *b) {
  unsigned char wire[56];
  blob_desc_to_wire(desc, wire);
  msgbuf_put_bytes(wire, sizeof wire, b);
}

// ---- network calls ------------------------------------------------------------
extern "C" int32_t msgbuf_send(msgbuf *b) {
  asf_request_block req;
  asf_request_size(ASF_SEND, &req);
  req.p.data.marker = -1;
  // The buffer's cur and len must already describe the bytes to send; msgbuf_flush sets them.
  req.p.data.buffer = b->send_buffer;
  return sql_net_request(&b->cb, &req);
}

extern "C" int32_t msgbuf_next_send_buffer(msgbuf *b) {
  asf_request_block req;
  asf_request_size(ASF_NEXT_SEND_BUFFER, &req);
  int32_t rc = sql_net_request(&b->cb, &req);
  if (rc == 0 && b->cb.status == 0 && req.p.next_buffer.buffer) {
    asf_buffer *nb = req.p.next_buffer.buffer;
    b->send_buffer = nb;
    b->send_base = reinterpret_cast<unsigned char *>(nb->cur);
    // Here len is the room offered; msgbuf_flush later overwrites it with the number of bytes
    // written.
    b->send_space = nb->len > 0 ? nb->len : 0;
    b->send_start = b->send_cursor = b->send_base;
    return 0;
  }
  diag_set_net_error(b->cb.status, b->cb.secondary, b->cb.message);
  // With no buffer and no space, the next write goes to msgbuf_flush, which skips the send and
  // only asks for a buffer again.
  b->send_buffer = nullptr;
  b->send_base = nullptr;
  b->send_space = 0;
  b->send_start = b->send_cursor = nullptr;
  return -1;
}

extern "C" int32_t msgbuf_receive(msgbuf *b) {
  asf_request_block req;
  asf_request_size(ASF_RECEIVE, &req);
  req.p.data.marker = -1;
  int32_t rc = sql_net_request(&b->cb, &req);
  if (rc == 0 && b->cb.status == 0 && req.p.data.buffer) {
    asf_buffer *rb = req.p.data.buffer;
    b->recv_buffer = rb;
    b->recv_start = b->recv_cursor = reinterpret_cast<unsigned char *>(rb->cur);
    // An empty buffer still counts as a successful receive; read_bytes sees the zero count and
    // receives again.
    b->recv_count = rb->len > 0 && rb->cur ? rb->len : 0;
    return 0;
  }
  if (b->cb.status == 0) b->cb.status = ASF_E_BAD_REQUEST;  // no buffer handed back
  // An interruption is not reported, because read_bytes repeats the call.
  if (b->cb.status != ASF_ST_INTERRUPTED) {
    if (b->client) b->client->recv_failed = 1;
    diag_set_net_error(b->cb.status, b->cb.secondary, b->cb.message);
  }
  return -1;
}

extern "C" int32_t msgbuf_flush(msgbuf *b) {
  if (b->broken) {
    report_broken(b);
    return -1;
  }
  // Traced before the send, while send_start and send_cursor still span the whole packet.
  if (sqli_trace_mode)
    sqli_trace_packet_out(b->send_start, static_cast<int32_t>(b->send_cursor - b->send_start), b->client, b);
  int32_t cell = 0;
  conn_wait_callback(1, &cell, b);
  if (b->send_buffer) {
    b->send_buffer->cur = reinterpret_cast<char *>(b->send_start);
    b->send_buffer->len = static_cast<int32_t>(b->send_cursor - b->send_start);
    while (msgbuf_send(b) != 0) {
      if (b->cb.status != ASF_ST_INTERRUPTED) {
        diag_set_net_error(b->cb.status, b->cb.secondary, b->cb.message);
        // The error is copied out of the control block before end_call can run the callback.
        mark_broken(b);
        end_call(b, &cell);
        return -1;
      }
      // Interrupted or timed out: the layer kept the buffer for the same send.
      b->send_start = reinterpret_cast<unsigned char *>(b->send_buffer->cur);
      // The length is taken again from the layer's cur: if that moved 100 bytes into a 300-byte
      // packet, the retry covers the remaining 200.
      b->send_buffer->len = static_cast<int32_t>(b->send_cursor - b->send_start);
      conn_wait_callback(2, &cell, b);
      // Cleared so that an old interrupted status cannot be mistaken for the result of the next
      // call.
      b->cb.status = 0;
    }
  }
  // The packet has been sent by now, so a failure here returns -1 without marking the buffer
  // broken.
  int32_t r = msgbuf_next_send_buffer(b);
  end_call(b, &cell);
  return r;
}

extern "C" void msgbuf_reset(msgbuf *b) {
  // Unread reply bytes are given up; the zero count makes the next read start with a receive.
  b->recv_start = b->recv_cursor = nullptr;
  b->recv_buffer = nullptr;
  b->recv_count = 0;
  b->cb.mode = ASF_MODE_SYNC;
  b->cb.time_limit = -1;
  b->broken = 0;
  if (!b->send_buffer) {
    msgbuf_next_send_buffer(b);
  } else {
    b->send_start = b->send_cursor = b->send_base;
  }
}

// ---- readers ------------------------------------------------------------------
// msgbuf_read: 0, or -1 when a receive failed (the rest is then 0xFF).
static int32_t read_bytes(void *dst, uint32_t n, msgbuf *b) {
  unsigned char *p = static_cast<unsigned char *>(dst);
  int32_t cell = 0;
  bool called = false;
  while (n > 0) {
    if (b->recv_count <= 0) {
      // Phase 1 is announced once per read, however many buffers the value takes.
      if (!called) {
        conn_wait_callback(1, &cell, b);
        called = true;
      }
      for (;;) {
        if (msgbuf_receive(b) == 0) {
          if (sqli_trace_mode) sqli_trace_packet_in(b->recv_count, b->recv_start, b->client, b);
          conn_wait_callback(0, &cell, b);
          break;
        }
        if (b->cb.status == ASF_ST_INTERRUPTED) {
          conn_wait_callback(2, &cell, b);
          b->cb.status = 0;
          continue;
        }
        // Only the part not yet read is filled. A 32-bit value that got 00 05 before the failure
        // reads as 0x0005FFFF, so not every failed read yields -1.
        memset(p, 0xFF, n);
        end_call(b, &cell);
        return -1;
      }
      // Back to the count test, since the packet just received may be empty.
      continue;
    }
    uint32_t k = n < static_cast<uint32_t>(b->recv_count) ? n : static_cast<uint32_t>(b->recv_count);
    memcpy(p, b->recv_cursor, k);
    b->recv_cursor += k;
    b->recv_count -= static_cast<int32_t>(k);
    p += k;
    n -= k;
  }
  // The phase 0 callback after a receive may have left its time limit in the control block.
  b->cb.time_limit = -1;
  return 0;
}

extern "C" void msgbuf_read(void *dst, uint32_t n, msgbuf *b) { read_bytes(dst, n, b); }

extern "C" int32_t msgbuf_get_int16(msgbuf *b) {
  unsigned char v[2];
  msgbuf_read(v, 2, b);
  return static_cast<int16_t>((v[0] << 8) | v[1]);
}

extern "C" int32_t msgbuf_get_uint16(msgbuf *b) {
  unsigned char v[2];
  msgbuf_read(v, 2, b);
  // Bytes FF FE give 65534 here and -2 in msgbuf_get_int16; a failed receive gives 65535, not -1.
  return (v[0] << 8) | v[1];
}

extern "C" int32_t msgbuf_get_int32(msgbuf *b) {
  unsigned char v[4];
  msgbuf_read(v, 4, b);
  return static_cast<int32_t>((static_cast<uint32_t>(v[0]) << 24) | (static_cast<uint32_t>(v[1]) << 16) |
                              (static_cast<uint32_t>(v[2]) << 8) | v[3]);
}

extern "C" int32_t msgbuf_get_byte(msgbuf *b) {
  unsigned char v;
  msgbuf_read(&v, 1, b);
  return v;
}

extern "C" void msgbuf_get_padded(void *dst, uint32_t n, msgbuf *b) {
  msgbuf_read(dst, n, b);
  if (n & 1) {
    // The pad may be the first byte of the next buffer, in which case msgbuf_get_byte fetches it.
    if (b->recv_count >= 1) {
      b->recv_cursor++;
      b->recv_count--;
    } else {
      msgbuf_get_byte(b);
    }
  }
}

extern "C" void msgbuf_skip(uint32_t n, msgbuf *b) {
  unsigned char scratch[SKIP_PIECE];
  // Rounded up to even to take in the pad, in 64 bits so that the largest n does not wrap to 0.
  // Skipping 5 reads 6 bytes; 300 goes in pieces of 128, 128 and 44.
  uint64_t left = (static_cast<uint64_t>(n) + 1) & ~static_cast<uint64_t>(1);
  while (left > 0) {
    uint32_t k = left < SKIP_PIECE ? static_cast<uint32_t>(left) : static_cast<uint32_t>(SKIP_PIECE);
    // Once a receive failed there is nothing left to skip: the connection
    // is gone, and going on would only repeat the failure.
    if (read_bytes(scratch, k, b) != 0) return;
    left -= k;
  }
}

extern "C" void msgbuf_skip_words(uint32_t n, msgbuf *b) {
  uint64_t total = static_cast<uint64_t>(n) * 2;
  while (total > 0) {
    // The piece limit is even, so msgbuf_skip adds no pad between pieces. 0xFFFFFFFF words make
    // three full pieces and one of 0x7FFFFFFE bytes.
    const uint32_t k = total > 0x80000000u ? 0x80000000u : static_cast<uint32_t>(total);
    msgbuf_skip(k, b);
    total -= k;
  }
}

extern "C" int32_t msgbuf_skip_blob(int32_t count, msgbuf *b) {
  for (int32_t i = 0; i < count; ++i) {
    for (;;) {
      // Code 39 stands before each length, the closing zero included: 39, 5, six bytes, 39, 0 is
      // one whole value. A code lost to a failed receive reads as -1 and ends the skip here too.
      if (msgbuf_iget_int16(b) != 39) return -1;
      int32_t len = msgbuf_iget_uint16(b);
      if (len == 0) break;
      msgbuf_skip(static_cast<uint32_t>(len), b);
    }
  }
  return 0;
}

// ---- entries on the current connection ----------------------------------------
extern "C" int32_t msgbuf_cur_get_int16(void) {
  msgbuf *b = current_buf();
  // A -1 may be a value from the wire, a failed receive or the lack of a current connection; the
  // result alone does not tell them apart.
  return b ? msgbuf_iget_int16(b) : -1;
}

extern "C" int32_t msgbuf_cur_flush(void) {
  msgbuf *b = current_buf();
  return b ? msgbuf_flush(b) : -1;
}

extern "C" int32_t msgbuf_cur_put_bytes(const void *data, uint32_t n) {
  msgbuf *b = current_buf();
  return b ? msgbuf_put_bytes(data, n, b) : -1;
}

extern "C" void msgbuf_cur_put_len16(int32_t value) {
  if (msgbuf *b = current_buf()) msgbuf_iput_int16(value, b);
}

extern "C" void msgbuf_cur_put_int16(int32_t value) {
  // A lost write goes unnoticed here; msgbuf_cur_put_bytes is the entry that returns a result for
  // a write.
  if (msgbuf *b = current_buf()) msgbuf_iput_int16(value, b);
}
