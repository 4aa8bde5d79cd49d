// Test helpers of the SQL client runtime (no test framework needed, so that
// tests, benchmarks and fuzz targets share them): a fake association that
// stands in for the network layer behind sql_net_request, and a connection
// record wired to it as the current connection.
//
// The fake serves scripted receive buffers one per receive request (a script
// may also be cut into pieces of a chosen size), hands out send buffers of a
// chosen size, logs every byte sent, and can answer the Nth network call
// (counted over send, receive and next-send-buffer requests, from 1) with
// status 6 once, or lose the connection from the Nth call on (status -25580,
// secondary 104: every later call fails the same way). When the script is
// used up a receive fails as a lost connection.
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "net/asf_records.h"
#include "net/asf_request.h"
#include "sqlclient/conn.h"
#include "sqlclient/msgbuf.h"
#include "sqlclient/sql_status.h"

namespace sqltest {

enum { LOST_STATUS = -25580, LOST_ERRNO = 104 };

struct fake_assoc {
  std::vector<std::string> replies;  // one receive buffer each
  size_t next_reply = 0;
  int32_t send_size = 64;            // room of each send buffer
  std::string sent;                  // every byte sent, in order
  std::vector<std::string> packets;  // each send request's bytes
  int calls = 0;                     // send, receive and next-buffer requests
  int interrupt_on = 0;              // this call answers status 6 once (0: none)
  int lost_from = 0;                 // this call and all later ones fail (0: never)
  int releases = 0;
  int aborts = 0;
  int fail_release = 0;
  std::vector<char> send_area;
  std::vector<char> recv_area;
  asf_buffer send_buf{};
  asf_buffer recv_buf{};
};

inline fake_assoc *g_fake = nullptr;

// Cuts bytes into receive buffers of at most piece bytes.
inline std::vector<std::string> pieces(const std::string &bytes, size_t piece) {
  std::vector<std::string> out;
  for (size_t i = 0; i < bytes.size(); i += piece) out.push_back(bytes.substr(i, piece));
  return out;
}

inline void fail(asf_control_block *cb, int32_t status, int32_t secondary, const char *msg) {
  cb->status = status;
  cb->secondary = secondary;
  snprintf(cb->message, sizeof cb->message, "%s", msg);
}

inline int32_t fake_request(asf_control_block *cb, asf_request_block *req) {
  fake_assoc *f = g_fake;
  cb->status = 0;
  cb->secondary = 0;
  cb->message[0] = '\0';
  if (!f) {
    fail(cb, ASF_E_BAD_ASSOC, 0, "no fake association");
    return -1;
  }
  const bool data_call = req->type == ASF_SEND || req->type == ASF_RECEIVE || req->type == ASF_NEXT_SEND_BUFFER;
  if (data_call) {
    ++f->calls;
    if (f->lost_from && f->calls >= f->lost_from) {
      fail(cb, LOST_STATUS, LOST_ERRNO, "connection lost");
      return -1;
    }
    if (f->interrupt_on && f->calls == f->interrupt_on) {
      cb->status = ASF_ST_INTERRUPTED;
      return -1;
    }
  }
  switch (req->type) {
    case ASF_NEXT_SEND_BUFFER:
      if (f->send_area.size() != static_cast<size_t>(f->send_size)) f->send_area.assign(f->send_size, 0);
      f->send_buf.start = f->send_area.data();
      f->send_buf.cur = f->send_area.data();
      f->send_buf.len = f->send_size;
      f->send_buf.capacity = f->send_size;
      req->p.next_buffer.buffer = &f->send_buf;
      return 0;
    case ASF_SEND: {
      asf_buffer *b = req->p.data.buffer;
      if (b != &f->send_buf || b->len < 0 || b->len > f->send_size) {
        fail(cb, ASF_E_BAD_REQUEST, 0, "bad send buffer");
        return -1;
      }
      std::string bytes(b->cur, static_cast<size_t>(b->len));
      f->sent += bytes;
      f->packets.push_back(bytes);
      return 0;
    }
    case ASF_RECEIVE: {
      if (f->next_reply >= f->replies.size()) {
        fail(cb, LOST_STATUS, LOST_ERRNO, "connection lost");
        return -1;
      }
      const std::string &r = f->replies[f->next_reply++];
      f->recv_area.assign(r.begin(), r.end());
      f->recv_buf.start = f->recv_area.data();
      f->recv_buf.cur = f->recv_area.data();
      f->recv_buf.len = static_cast<int32_t>(r.size());
      req->p.data.buffer = &f->recv_buf;
      return 0;
    }
    case ASF_RELEASE:
      ++f->releases;
      if (f->fail_release) {
        fail(cb, LOST_STATUS, LOST_ERRNO, "release failed");
        return -1;
      }
      return 0;
    case ASF_ASSOCABORT:
      ++f->aborts;
      return 0;
    default:
      fail(cb, ASF_E_NOT_SUPPORTED, 0, "not faked");
      return -1;
  }
}

// A fake-handle value the trace and the control block carry.
inline asf_assoc *fake_handle() { return reinterpret_cast<asf_assoc *>(static_cast<uintptr_t>(0x5a5a0)); }

// Makes a named connection (capabilities given) over the fake, registered
// in the connection list and current, its buffer reset; null on failure.
inline conn_rec *fake_connection(fake_assoc *f, int32_t capabilities = CONN_CAP_V600 | 0x42,
                                 const char *name = "fake") {
  g_fake = f;
  sql_net_request = fake_request;
  rt_state *st = rt_state_get();
  if (!st) return nullptr;
  conn_rec *c = conn_new("@fake", name, nullptr, nullptr, 0);
  if (!c) return nullptr;
  c->capabilities = capabilities;
  c->buf->cb.assoc = fake_handle();
  c->next = conn_state.list;
  conn_state.list = c;
  conn_state.mode = 2;
  conn_make_current(c);
  rt_set_client_side(1);
  msgbuf_reset(c->buf);
  // Only what the statement under test sends is logged.
  f->calls = 0;
  return c;
}

// Big-endian builders for scripted replies.
inline std::string be16(int32_t v) {
  return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
inline std::string be32(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  return std::string{static_cast<char>(u >> 24), static_cast<char>((u >> 16) & 0xFF),
                     static_cast<char>((u >> 8) & 0xFF), static_cast<char>(u & 0xFF)};
}
// A string with its length and pad.
inline std::string str16(const std::string &s) {
  std::string out = be16(static_cast<int32_t>(s.size())) + s;
  if (s.size() & 1) out.push_back('\0');
  return out;
}

}  // namespace sqltest

namespace sqltest {

// Frees every connection and forgets the runtime state, the status record
// and the connection state; the network calls go to the real layer again.
inline void reset_all() {
  while (conn_state.list) {
    conn_rec *c = conn_state.list;
    conn_state.list = c->next;
    conn_free(c);
  }
  if (conn_state.implicit) conn_free(conn_state.implicit);
  conn_state = conn_globals{};
  rt_state_reset_for_tests();
  rt_set_client_side(0);
  sql_net_request = asf_request;
  g_fake = nullptr;
}

}  // namespace sqltest
