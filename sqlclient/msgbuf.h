// The SQLI message buffer: one per connection, the only place where the SQL
// client runtime touches protocol bytes. Writers put values into the
// association's current send buffer; readers take them from its last receive
// buffer. The network layer owns the buffers; a msgbuf keeps cursors only.
// There is no framing: a request is what the writers put, ended by the
// end-of-request code, and a reply is read field by field.
//
// Wire encoding (integers big-endian):
//   16-bit integer  2 bytes; read back signed (msgbuf_get_int16) or unsigned
//   32-bit integer  4 bytes
//   byte            1 byte
//   string          16-bit length n, the n bytes, a zero byte when n is odd
//   padded bytes    the n bytes, a zero byte when n is odd
//   raw bytes       the n bytes
//   SMALLFLOAT      IEEE single of the argument, 4 bytes in client order
//   FLOAT           IEEE double, 8 bytes in client order
//   DECIMAL, MONEY  dec_to_packed into digit count + 1 bytes, as a string
//   TEXT/BYTE desc  the 56-byte wire form of blob_desc (runtime/wire_values.h)
//
// Writing: when the send space is used up the buffer is flushed (service
// request 6 on the connection's control block) and the next send buffer taken
// (service request 16). A send interrupted or timed out (status 6) is issued
// again, with the wait callback told phase 2, as often as it happens. Any
// other send failure is reported (diag_set_net_error) and marks the buffer
// broken: the unsent bytes are dropped, every later write is refused, and
// every later flush fails at once with the stored network error, so that the
// next statement reports that error instead of appending to a broken request
// (DISCONNECT still closes the connection; it aborts the association).
// msgbuf_put_bytes returns -1 then; the other writers return nothing.
//
// Reading: when the receive count is used up, service request 7 takes the
// next buffer (status 6: again, phase 2). Any other failure is reported and
// fills the rest of the value with 0xFF bytes, so a 16-bit reader sees -1,
// which the reply loop takes for an unexpected reply. Values may run on from
// one receive buffer into the next.
//
// Wait callback (conn_wait_callback): phase 1 before the first network call
// of a flush or read, 2 before a retry, 0 when the call ended; only while the
// runtime's request-outstanding word is set and the connection has a
// callback; each call puts the connection's callback time limit into the
// control block, which goes back to -1 after the call. No callback is
// installed by default (the conn_rec fields wait_callback and
// callback_time_limit).
//
// The protocol trace (SQLIDEBUG) sees each flushed and each received packet.
//
// Inline forms: msgbuf_iput_int16/int32/string and msgbuf_iget_int16/uint16/
// int32/padded work on the cursor directly while the buffer has room (no call, no
// allocation) and call the operation otherwise; the bytes are the same.
//
// Entries for the replication API (querylink ordinals 716-720, 726) act on
// the current connection's buffer; without a current connection the writers
// do nothing and return -1 (msgbuf_cur_put_bytes, msgbuf_cur_flush) and the
// reader returns -1.
#pragma once
#include <stdint.h>
#include <string.h>

#include "net/asf_records.h"
#include "runtime/dec_value.h"
#include "runtime/rt_state.h"
#include "runtime/wire_values.h"

struct conn_rec;

struct msgbuf {
  int32_t recv_count;       // bytes of the receive buffer not yet read
  int32_t send_space;       // bytes still free in the send buffer
  unsigned char *recv_cursor;
  unsigned char *send_cursor;
  unsigned char *recv_start;
  unsigned char *send_base;
  unsigned char *send_start;  // first byte not yet handed to the network layer
  asf_control_block cb;       // every network call of the connection
  asf_buffer *send_buffer;
  asf_buffer *recv_buffer;
  conn_rec *conn;
  rt_client_rec *client;
  int16_t *outstanding;       // the runtime's request-outstanding word
  // A send failed for good: the stored error the next flush reports.
  int32_t broken;
  int32_t broken_status;
  int32_t broken_secondary;
  char broken_message[72];
};

// Network calls of the runtime go through this slot (asf_request); the test
// helpers (sqlclient/sql_test_env.h) put a fake association there.
typedef int32_t (*sql_net_request_fn)(asf_control_block *cb, asf_request_block *req);

extern "C" {
extern sql_net_request_fn sql_net_request;

void msgbuf_put_int16(int32_t value, msgbuf *b);
void msgbuf_put_len16(int32_t value, msgbuf *b);
void msgbuf_put_int32(int32_t value, msgbuf *b);
void msgbuf_put_byte(int32_t value, msgbuf *b);
void msgbuf_put_pad(msgbuf *b);
int32_t msgbuf_put_bytes(const void *data, uint32_t n, msgbuf *b);
void msgbuf_put_raw(const void *data, uint32_t n, msgbuf *b);
void msgbuf_put_padded(const void *data, uint32_t n, msgbuf *b);
void msgbuf_put_string(const void *data, uint32_t n, msgbuf *b);
void msgbuf_put_float(double value, msgbuf *b);
void msgbuf_put_double(double value, msgbuf *b);
void msgbuf_put_decimal(const dec_value *value, msgbuf *b);
void msgbuf_put_blob_desc(const blob_desc *desc, msgbuf *b);

int32_t msgbuf_get_int16(msgbuf *b);
int32_t msgbuf_get_uint16(msgbuf *b);
int32_t msgbuf_get_int32(msgbuf *b);
int32_t msgbuf_get_byte(msgbuf *b);
void msgbuf_read(void *dst, uint32_t n, msgbuf *b);
void msgbuf_get_padded(void *dst, uint32_t n, msgbuf *b);
void msgbuf_skip(uint32_t n, msgbuf *b);
void msgbuf_skip_words(uint32_t n, msgbuf *b);
// Skips count segmented blob values: pairs of code 39 and a length, ended by
// length 0. -1 at once on another code (the rest stays unread); else 0.
int32_t msgbuf_skip_blob(int32_t count, msgbuf *b);

int32_t msgbuf_flush(msgbuf *b);
void msgbuf_reset(msgbuf *b);
int32_t msgbuf_next_send_buffer(msgbuf *b);
int32_t msgbuf_send(msgbuf *b);
int32_t msgbuf_receive(msgbuf *b);
void conn_wait_callback(int32_t phase, int32_t *state_cell, msgbuf *b);
// The association handle the trace shows for a buffer.
unsigned long msgbuf_assoc_handle(const msgbuf *b);

// Entries on the current connection's buffer.
int32_t msgbuf_cur_get_int16(void);                  // 716
int32_t msgbuf_cur_flush(void);                      // 717
int32_t msgbuf_cur_put_bytes(const void *data, uint32_t n);  // 718
void msgbuf_cur_put_len16(int32_t value);            // 719
void msgbuf_cur_put_int16(int32_t value);            // 720
}

// ---- inline forms -------------------------------------------------------------
// Each form loads the cursor and the count once and moves the value as one
// unaligned 16- or 32-bit access. The access is typed (not a byte copy):
// a byte store may alias any object, so the compiler would reload the
// record's cursor and count after every field.
//
// Both roads end in the same two stores of the cursor and the count from
// locals: after the call out (the buffer out of room) the locals are taken
// again from the record first. Since the record's last stores on either road
// come from registers, the next field's loads of the cursor and the count
// are known values and the compiler keeps them in registers across a run of
// fields (a road that rejoins after the call with the record unknown makes
// every following field reload both from memory, right after storing them).
struct __attribute__((packed)) msgbuf_u16 {
  uint16_t v;
};
struct __attribute__((packed)) msgbuf_u32 {
  uint32_t v;
};
inline void msgbuf_iput_int16(int32_t value, msgbuf *b) {
  int32_t space = b->send_space;
  unsigned char *p = b->send_cursor;
  if (__builtin_expect(space >= 2, 1)) {
    reinterpret_cast<msgbuf_u16 *>(p)->v = __builtin_bswap16(static_cast<uint16_t>(value));
    p += 2;
    space -= 2;
  } else {
    msgbuf_put_int16(value, b);
    p = b->send_cursor;
    space = b->send_space;
  }
  b->send_cursor = p;
  b->send_space = space;
}

inline void msgbuf_iput_int32(int32_t value, msgbuf *b) {
  int32_t space = b->send_space;
  unsigned char *p = b->send_cursor;
  if (__builtin_expect(space >= 4, 1)) {
    reinterpret_cast<msgbuf_u32 *>(p)->v = __builtin_bswap32(static_cast<uint32_t>(value));
    p += 4;
    space -= 4;
  } else {
    msgbuf_put_int32(value, b);
    p = b->send_cursor;
    space = b->send_space;
  }
  b->send_cursor = p;
  b->send_space = space;
}

// The readers' common shape: the 16-bit value (unsigned) at the cursor, or
// the call's result, with the record's cursor and count stored from locals
// on both roads.
inline uint32_t msgbuf_iget_u16_or(msgbuf *b, int32_t (*slow)(msgbuf *)) {
  int32_t count = b->recv_count;
  unsigned char *p = b->recv_cursor;
  uint32_t v;
  if (__builtin_expect(count >= 2, 1)) {
    v = __builtin_bswap16(reinterpret_cast<const msgbuf_u16 *>(p)->v);
    p += 2;
    count -= 2;
  } else {
    v = static_cast<uint32_t>(slow(b));
    p = b->recv_cursor;
    count = b->recv_count;
  }
  b->recv_cursor = p;
  b->recv_count = count;
  return v;
}

inline int32_t msgbuf_iget_int16(msgbuf *b) {
  return static_cast<int16_t>(msgbuf_iget_u16_or(b, msgbuf_get_int16));
}

inline int32_t msgbuf_iget_uint16(msgbuf *b) {
  return static_cast<uint16_t>(msgbuf_iget_u16_or(b, msgbuf_get_uint16));
}

inline int32_t msgbuf_iget_int32(msgbuf *b) {
  int32_t count = b->recv_count;
  unsigned char *p = b->recv_cursor;
  int32_t v;
  if (__builtin_expect(count >= 4, 1)) {
    v = static_cast<int32_t>(__builtin_bswap32(reinterpret_cast<const msgbuf_u32 *>(p)->v));
    p += 4;
    count -= 4;
  } else {
    v = msgbuf_get_int32(b);
    p = b->recv_cursor;
    count = b->recv_count;
  }
  b->recv_cursor = p;
  b->recv_count = count;
  return v;
}

// n bytes into dst and the pad byte of an odd n skipped (msgbuf_get_padded),
// as one copy while the bytes and the pad lie in the receive buffer.
inline void msgbuf_iget_padded(void *dst, uint32_t n, msgbuf *b) {
  const int64_t need = static_cast<int64_t>(n) + (n & 1);
  int32_t count = b->recv_count;
  unsigned char *p = b->recv_cursor;
  if (__builtin_expect(need <= count, 1)) {
    memcpy(dst, p, n);
    p += need;
    count -= static_cast<int32_t>(need);
  } else {
    msgbuf_get_padded(dst, n, b);
    p = b->recv_cursor;
    count = b->recv_count;
  }
  b->recv_cursor = p;
  b->recv_count = count;
}

// String writer on the inline road: length, bytes, pad; one copy while the
// whole string fits.
inline void msgbuf_iput_string(const void *data, uint32_t n, msgbuf *b) {
  const int32_t need = 2 + static_cast<int32_t>(n) + static_cast<int32_t>(n & 1);
  int32_t space = b->send_space;
  unsigned char *p = b->send_cursor;
  if (__builtin_expect(n <= 0xFFFF && space >= need, 1)) {
    reinterpret_cast<msgbuf_u16 *>(p)->v = __builtin_bswap16(static_cast<uint16_t>(n));
    memcpy(p + 2, data, n);
    if (n & 1) p[2 + n] = 0;
    p += need;
    space -= need;
  } else {
    msgbuf_put_string(data, n, b);
    p = b->send_cursor;
    space = b->send_space;
  }
  b->send_cursor = p;
  b->send_space = space;
}

// ---- writer and reader sequences ----------------------------------------
// A run of fields written (or read) one after another, as a request's
// fields or a reply's row are: the cursor and the space (or count) are
// taken into locals at the start and put back into the record at the end,
// so the compiler keeps them in registers between fields instead of storing
// them after each one. The record is also brought up to date before any
// call out of the inline road (the buffer out of room), and the locals are
// taken again after it, so the bytes and the behaviour are those of the
// single-field forms. Between begin and end nothing but the sequence may
// write (or read) the buffer.
// Whether n bytes fit between cur and end: the room left, taken as a signed
// number (none when the count went below 0), against n. Comparing the room
// rather than cur + n with the end leaves the cursor's own advance the only
// step from one field to the next (cur + n is not computed ahead and copied
// over, which makes a chain of two steps per field).
inline bool msgbuf_seq_room(const unsigned char *cur, const unsigned char *end, int64_t n) {
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(end) - reinterpret_cast<uintptr_t>(cur)) >= n;
}
struct msgbuf_wseq {
  unsigned char *cur;
  unsigned char *end;  // cur + the space left
  msgbuf *b;
};
inline msgbuf_wseq msgbuf_wseq_begin(msgbuf *b) {
  return msgbuf_wseq{b->send_cursor, b->send_cursor + b->send_space, b};
}
inline void msgbuf_wseq_end(msgbuf_wseq *s) {
  s->b->send_cursor = s->cur;
  s->b->send_space = static_cast<int32_t>(s->end - s->cur);
}
inline void msgbuf_wseq_reload(msgbuf_wseq *s) {
  s->cur = s->b->send_cursor;
  s->end = s->cur + s->b->send_space;
}
// Reserved runs: a known run of fixed-size fields (a row of integers) takes
// one room check for the whole run, then the store (take) forms with no
// check per field. The check only says whether the run fits as things
// stand: it never flushes or receives, so when it fails the caller writes
// (reads) the run through the checked forms and the packets come out as
// they do field by field. The store and take forms are only for bytes a
// successful reserve covered.
inline bool msgbuf_wseq_reserve(const msgbuf_wseq *s, uint32_t n) {
  return msgbuf_seq_room(s->cur, s->end, n);
}
inline void msgbuf_wseq_store_int16(msgbuf_wseq *s, int32_t value) {
  reinterpret_cast<msgbuf_u16 *>(s->cur)->v = __builtin_bswap16(static_cast<uint16_t>(value));
  s->cur += 2;
}
inline void msgbuf_wseq_store_int32(msgbuf_wseq *s, int32_t value) {
  reinterpret_cast<msgbuf_u32 *>(s->cur)->v = __builtin_bswap32(static_cast<uint32_t>(value));
  s->cur += 4;
}
inline void msgbuf_wseq_put_int16(msgbuf_wseq *s, int32_t value) {
  if (__builtin_expect(msgbuf_seq_room(s->cur, s->end, 2), 1)) {
    msgbuf_wseq_store_int16(s, value);
  } else {
    msgbuf_wseq_end(s);
    msgbuf_put_int16(value, s->b);
    msgbuf_wseq_reload(s);
  }
}
inline void msgbuf_wseq_put_int32(msgbuf_wseq *s, int32_t value) {
  if (__builtin_expect(msgbuf_seq_room(s->cur, s->end, 4), 1)) {
    msgbuf_wseq_store_int32(s, value);
  } else {
    msgbuf_wseq_end(s);
    msgbuf_put_int32(value, s->b);
    msgbuf_wseq_reload(s);
  }
}
inline void msgbuf_wseq_put_string(msgbuf_wseq *s, const void *data, uint32_t n) {
  const int64_t need = 2 + static_cast<int64_t>(n) + (n & 1);
  if (__builtin_expect(n <= 0xFFFF && msgbuf_seq_room(s->cur, s->end, need), 1)) {
    unsigned char *p = s->cur;
    reinterpret_cast<msgbuf_u16 *>(p)->v = __builtin_bswap16(static_cast<uint16_t>(n));
    memcpy(p + 2, data, n);
    if (n & 1) p[2 + n] = 0;
    s->cur = p + need;
  } else {
    msgbuf_wseq_end(s);
    msgbuf_put_string(data, n, s->b);
    msgbuf_wseq_reload(s);
  }
}

struct msgbuf_rseq {
  const unsigned char *cur;
  const unsigned char *end;  // cur + the count left
  msgbuf *b;
};
inline msgbuf_rseq msgbuf_rseq_begin(msgbuf *b) {
  return msgbuf_rseq{b->recv_cursor, b->recv_cursor + b->recv_count, b};
}
inline void msgbuf_rseq_end(msgbuf_rseq *s) {
  s->b->recv_cursor = const_cast<unsigned char *>(s->cur);
  s->b->recv_count = static_cast<int32_t>(s->end - s->cur);
}
inline void msgbuf_rseq_reload(msgbuf_rseq *s) {
  s->cur = s->b->recv_cursor;
  s->end = s->cur + s->b->recv_count;
}
inline bool msgbuf_rseq_reserve(const msgbuf_rseq *s, uint32_t n) {
  return msgbuf_seq_room(s->cur, s->end, n);
}
inline int32_t msgbuf_rseq_take_uint16(msgbuf_rseq *s) {
  const uint16_t be = reinterpret_cast<const msgbuf_u16 *>(s->cur)->v;
  s->cur += 2;
  return __builtin_bswap16(be);
}
inline int32_t msgbuf_rseq_take_int16(msgbuf_rseq *s) {
  return static_cast<int16_t>(msgbuf_rseq_take_uint16(s));
}
inline int32_t msgbuf_rseq_take_int32(msgbuf_rseq *s) {
  const uint32_t be = reinterpret_cast<const msgbuf_u32 *>(s->cur)->v;
  s->cur += 4;
  return static_cast<int32_t>(__builtin_bswap32(be));
}
inline int32_t msgbuf_rseq_get_int16(msgbuf_rseq *s) {
  if (__builtin_expect(msgbuf_seq_room(s->cur, s->end, 2), 1)) return msgbuf_rseq_take_int16(s);
  msgbuf_rseq_end(s);
  const int32_t v = msgbuf_get_int16(s->b);
  msgbuf_rseq_reload(s);
  return v;
}
inline int32_t msgbuf_rseq_get_uint16(msgbuf_rseq *s) {
  if (__builtin_expect(msgbuf_seq_room(s->cur, s->end, 2), 1)) return msgbuf_rseq_take_uint16(s);
  msgbuf_rseq_end(s);
  const int32_t v = msgbuf_get_uint16(s->b);
  msgbuf_rseq_reload(s);
  return v;
}
inline int32_t msgbuf_rseq_get_int32(msgbuf_rseq *s) {
  if (__builtin_expect(msgbuf_seq_room(s->cur, s->end, 4), 1)) return msgbuf_rseq_take_int32(s);
  msgbuf_rseq_end(s);
  const int32_t v = msgbuf_get_int32(s->b);
  msgbuf_rseq_reload(s);
  return v;
}
// n bytes into dst and the pad byte of an odd n skipped (msgbuf_get_padded).
inline void msgbuf_rseq_get_padded(msgbuf_rseq *s, void *dst, uint32_t n) {
  const int64_t need = static_cast<int64_t>(n) + (n & 1);
  if (__builtin_expect(msgbuf_seq_room(s->cur, s->end, need), 1)) {
    memcpy(dst, s->cur, n);
    s->cur += need;
    return;
  }
  msgbuf_rseq_end(s);
  msgbuf_get_padded(dst, n, s->b);
  msgbuf_rseq_reload(s);
}
