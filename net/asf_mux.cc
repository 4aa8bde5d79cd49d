// The connection multiplexer, client side.
#include "net/asf_mux.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <list>
#include <new>
#include <string>
#include <vector>

#include "net/asf_assoc.h"
#include "net/asf_flat.h"
#include "net/asf_mux_server.h"
#include "net/asf_pdu.h"
#include "net/csm_assoc.h"
#include "oslib/os_prims.h"
#include "oslib/radix64.h"

namespace {

struct frame {
  int32_t type;
  int32_t byte;
  int32_t value;
  std::vector<unsigned char> payload;
};

}  // namespace

struct slcommon {
  int32_t agreed = 0;
  int32_t peer_version = 0;
  int32_t peer_bufsize = 0;
  int32_t sessions = 1;
  os_mutex *ctl = nullptr;
  os_mutex *send = nullptr;
  os_mutex *recv = nullptr;
  asf_assoc *table[MUX_SESSIONS] = {};
  os_cond conds[MUX_SESSIONS] = {};
  int32_t wait[MUX_SESSIONS] = {};
  int32_t joining[MUX_SESSIONS] = {};  // 1 while the session's open is unanswered
  int32_t reserved[MUX_SESSIONS] = {}; // 1 while the session waits in a listener's queue
  int32_t reader = -1;       // the session reading the transport, or -1
  int32_t failed = 0;        // the error that ended the connection, or 0
  std::vector<unsigned char> pending;  // received, not yet taken
  // Lists, not deques: an empty deque allocates, and every connection has
  // 64 queues that mostly stay empty.
  std::list<frame> queues[MUX_SESSIONS];
  std::vector<unsigned char> current[MUX_SESSIONS];  // what a receive handed out
  std::vector<unsigned char> readbuf;
  std::vector<unsigned char> wrapbuf;  // a module connection's framed send
  std::string peer_addr;  // the client's address, as the accept formatted it
};

static_assert(sizeof(sl_mux_state) <= ASF_PROTO_WORK_SIZE);

namespace {

void set_status(asf_control_block *cb, int32_t status, int32_t secondary = 0) {
  cb->status = status;
  cb->secondary = secondary;
}

int32_t fail(asf_control_block *cb, sl_mux_state *m, int32_t status) {
  set_status(cb, status, cb->secondary);
  if (m) m->state = 100;
  return -1;
}

void put16(unsigned char *p, int32_t v) {
  p[0] = (unsigned char)(v >> 8);
  p[1] = (unsigned char)v;
}
int32_t get16(const unsigned char *p) { return p[0] << 8 | p[1]; }

void header_bytes(unsigned char *p, int32_t length, int32_t type, int32_t byte, int32_t value) {
  put16(p, length);
  p[2] = (unsigned char)type;
  p[3] = (unsigned char)byte;
  put16(p + 4, value);
}

// One lock record of a connection: 0, or -1 when the mutex cannot be made.
int32_t sl_mux_lock_init(os_mutex **lock, const char *name) { return os_mutex_create(lock, name, 0); }

slcommon *common_create() {
  auto *c = new (std::nothrow) slcommon;
  if (!c) return nullptr;
  if (sl_mux_lock_init(&c->ctl, "slcommon_ctl") != 0 || sl_mux_lock_init(&c->send, "slcommon_send") != 0 ||
      sl_mux_lock_init(&c->recv, "slcommon_recv") != 0) {
    os_mutex_destroy(c->ctl);
    os_mutex_destroy(c->send);
    os_mutex_destroy(c->recv);
    delete c;
    return nullptr;
  }
  return c;
}

void common_destroy(slcommon *c) {
  if (!c) return;
  os_mutex_destroy(c->ctl);
  os_mutex_destroy(c->send);
  os_mutex_destroy(c->recv);
  delete c;
}

asf_buffer *new_buffer(char *start, int32_t capacity, int32_t reserve) {
  auto *b = static_cast<asf_buffer *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(asf_buffer)));
  if (!b) return nullptr;
  b->start = b->cur = start;
  b->capacity = capacity;
  b->reserve = reserve;
  b->len = capacity;
  return b;
}

void free_buffer(asf_buffer *b, bool storage) {
  if (!b) return;
  if (storage) os_pool_free(ASF_POOL_ASSOC, b->start);
  os_pool_free(ASF_POOL_ASSOC, b);
}

// Frees a session's own buffers (all four slots).
void free_session_buffers(asf_assoc *a) {
  asf_buffer *b = nullptr;
  for (int32_t f : {ASF_SLOT_SEND | ASF_SLOT_NORMAL, ASF_SLOT_RECEIVE | ASF_SLOT_NORMAL, ASF_SLOT_SEND | ASF_SLOT_URGENT})
    if (asf_buffer_take(a, f, &b) == 0) free_buffer(b, true);
  if (asf_buffer_take(a, ASF_SLOT_RECEIVE | ASF_SLOT_URGENT, &b) == 0) free_buffer(b, false);
}

// A joining session's buffers: a send buffer of cap bytes, one byte of
// urgent send, and the byte after the caller's area as urgent receive.
bool session_buffers(asf_assoc *a, int32_t cap) {
  char *store = static_cast<char *>(os_pool_alloc(ASF_POOL_ASSOC, (size_t)cap));
  char *ustore = static_cast<char *>(os_pool_alloc(ASF_POOL_ASSOC, 1));
  asf_buffer *s = store ? new_buffer(store, cap, ASF_HEADER_RESERVE) : nullptr;
  asf_buffer *us = ustore ? new_buffer(ustore, 1, 0) : nullptr;
  char *area = a->caller_area ? a->caller_area + 1 : nullptr;
  asf_buffer *ur = new_buffer(area, area ? 1 : 0, 0);
  if (!s || !us || !ur) {
    if (s) free_buffer(s, true); else os_pool_free(ASF_POOL_ASSOC, store);
    if (us) free_buffer(us, true); else os_pool_free(ASF_POOL_ASSOC, ustore);
    free_buffer(ur, false);
    return false;
  }
  asf_buffer_put(a, ASF_SLOT_SEND | ASF_SLOT_NORMAL, s);
  asf_buffer_put(a, ASF_SLOT_SEND | ASF_SLOT_URGENT, us);
  asf_buffer_put(a, ASF_SLOT_RECEIVE | ASF_SLOT_URGENT, ur);
  return true;
}

// The payload bytes one data frame carries: the peer's buffer size when
// it is smaller than the largest frame.
int32_t frame_room(const slcommon *c) {
  int32_t max = MUX_FRAME_MAX;
  if (c->peer_bufsize > MUX_HEADER && c->peer_bufsize < max) max = c->peer_bufsize;
  return max - MUX_HEADER;
}

// A send buffer like the carrier's.
bool join_buffers(asf_assoc *a, asf_assoc *carrier) {
  return session_buffers(a, carrier->slots[ASF_BUF_SEND] ? carrier->slots[ASF_BUF_SEND]->capacity : 4096);
}

// Sends n bytes, through a transient buffer record: through the
// association's module chain when it wraps (the frames and everything
// after the module's handshake travel wrapped, never in clear), else as
// they stand over the driver.
int32_t send_bytes(asf_control_block *cb, const unsigned char *p, int32_t n) {
  if (csm_assoc_wraps(cb->assoc)) {
    asf_buffer w{};
    w.start = w.cur = reinterpret_cast<char *>(const_cast<unsigned char *>(p));
    w.len = w.capacity = n;
    w.owner = -2;
    return csm_assoc_send(cb, &w);
  }
  asf_buffer t{};
  t.start = t.cur = reinterpret_cast<char *>(const_cast<unsigned char *>(p));
  t.len = n;
  t.capacity = n;
  t.owner = -2;
  return asf_driver_send(cb, &t);
}

// One transport receive appended to the pending bytes; with a module
// that unwraps, its next unwrapped block (an empty one is read past).
int32_t read_more(asf_control_block *cb, slcommon *c) {
  if (csm_assoc_unwraps(cb->assoc)) {
    for (;;) {
      asf_buffer *u = nullptr;
      if (csm_assoc_receive(cb, &u) != 0 || !u) return -1;
      if (u->len > 0) {
        c->pending.insert(c->pending.end(), reinterpret_cast<unsigned char *>(u->cur),
                          reinterpret_cast<unsigned char *>(u->cur) + u->len);
        return 0;
      }
    }
  }
  if (c->readbuf.empty()) {
    asf_assoc *a = cb->assoc;
    int32_t size = a && a->drv && a->drv->bufsize > 0 ? a->drv->bufsize : 4096;
    c->readbuf.assign((size_t)size, 0);
  }
  asf_buffer t{};
  t.start = t.cur = reinterpret_cast<char *>(c->readbuf.data());
  t.capacity = t.len = (int32_t)c->readbuf.size();
  t.owner = -2;
  asf_buffer *bp = &t;
  if (asf_driver_receive(cb, &bp) != 0) return -1;
  if (t.len <= 0) {
    set_status(cb, ASF_E_OS, 0);
    return -1;
  }
  c->pending.insert(c->pending.end(), reinterpret_cast<unsigned char *>(t.cur),
                    reinterpret_cast<unsigned char *>(t.cur) + t.len);
  return 0;
}

// Reads one whole frame from the transport (framed connection).
int32_t read_frame(asf_control_block *cb, slcommon *c, frame *f) {
  while (c->pending.size() < MUX_HEADER)
    if (read_more(cb, c) != 0) return -1;
  int32_t len = get16(c->pending.data());
  if (len < MUX_HEADER + 1 || len > MUX_FRAME_MAX) {
    set_status(cb, ASF_E_FRAME);
    return -1;
  }
  while ((int32_t)c->pending.size() < len)
    if (read_more(cb, c) != 0) return -1;
  f->type = c->pending[2];
  f->byte = c->pending[3];
  f->value = get16(c->pending.data() + 4);
  f->payload.assign(c->pending.begin() + MUX_HEADER, c->pending.begin() + len);
  c->pending.erase(c->pending.begin(), c->pending.begin() + len);
  return 0;
}

// Passes the receive turn on: wakes every session that waits for the
// transport, so that one of them reads it next (or finds its frame queued).
void sl_mux_pass_receive_turn(slcommon *c) {
  for (int32_t i = 0; i < MUX_SESSIONS; ++i)
    if (c->wait[i] == 1 && c->conds[i]) os_cond_signal(&c->conds[i]);
}

// Refuses a session the peer opens: a type-12 frame {22, 12, 0x80, 0} and
// 16 zero bytes, sent with no time limit.
void refuse_session(asf_control_block *cb, slcommon *c) {
  unsigned char r[22] = {};
  header_bytes(r, 22, 12, 0x80, 0);
  os_mutex_lock(c->send);
  int32_t saved = cb->time_limit;
  cb->time_limit = -1;
  send_bytes(cb, r, 22);
  cb->time_limit = saved;
  os_mutex_unlock(c->send);
}

// Queues a type-10 frame on a connection this side accepted for the
// multiplexed listener. The session it names must be free (1..63, neither
// in the table nor queued already); it is reserved and counted from now
// on, so that the connection stays open until the listener's association
// takes it. The caller holds slcommon_recv.
int32_t queue_session(asf_control_block *cb, sl_mux_state *m, slcommon *c, const frame &f) {
  int32_t s = f.byte;
  if ((m->flags & MUX_FLAG_OPENER) || !(m->flags & MUX_FLAG_SHARED) || s < 1 || s >= MUX_SESSIONS) return -1;
  os_mutex_lock(c->ctl);
  bool open_slot = !c->table[s] && !c->reserved[s];
  if (open_slot) {
    c->reserved[s] = 1;
    ++c->sessions;
  }
  os_mutex_unlock(c->ctl);
  if (!open_slot) return -1;
  mux_frame_header h{(int32_t)f.payload.size() + MUX_HEADER, f.type, f.byte, f.value};
  if (sl_mux_queue_new_session(cb, &h, f.payload.data(), (int32_t)f.payload.size(), c) == 0) return 0;
  os_mutex_lock(c->ctl);
  c->reserved[s] = 0;
  --c->sessions;
  os_mutex_unlock(c->ctl);
  return -1;
}

// The next frame of session s of one of the types wanted (6 data, or 11
// and 12 for a session being opened): from its queue, else read from the
// transport by this session, or waited for while another reads.
int32_t next_frame(asf_control_block *cb, sl_mux_state *m, bool want_data, frame *out) {
  slcommon *c = m->common;
  int32_t s = m->session;
  if (os_mutex_lock(c->recv) != 0) return fail(cb, m, ASF_E_FRAME);
  for (;;) {
    std::list<frame> &q = c->queues[s];
    if (!q.empty()) {
      *out = std::move(q.front());
      q.pop_front();
      os_mutex_unlock(c->recv);
      return 0;
    }
    if (c->failed) {
      os_mutex_unlock(c->recv);
      return fail(cb, m, ASF_E_FRAME);
    }
    if (c->reader >= 0) {
      os_mutex_lock(c->ctl);
      c->wait[s] = 1;
      os_mutex_unlock(c->ctl);
      int32_t rc = os_cond_wait(&c->conds[s], c->recv);
      os_mutex_lock(c->ctl);
      c->wait[s] = 0;
      os_mutex_unlock(c->ctl);
      if (rc != 0) {
        os_mutex_unlock(c->recv);
        return fail(cb, m, ASF_E_FRAME);
      }
      continue;
    }
    c->reader = s;
    os_mutex_unlock(c->recv);
    frame f;
    int32_t rc = read_frame(cb, c, &f);
    os_mutex_lock(c->recv);
    c->reader = -1;
    if (rc != 0) {
      // A time-out ends only this receive; any other failure the connection.
      if (cb->status != ASF_ST_INTERRUPTED) c->failed = cb->status;
      sl_mux_pass_receive_turn(c);
      os_mutex_unlock(c->recv);
      m->state = cb->status == ASF_ST_INTERRUPTED ? m->state : 100;
      return -1;
    }
    int32_t target = -1;
    if (f.type == 6) {
      target = (m->flags & MUX_FLAG_SHARED) ? f.byte : 0;
      if (f.byte != 0 && !(m->flags & MUX_FLAG_SHARED)) {
        os_mutex_unlock(c->recv);
        return fail(cb, m, ASF_E_FRAME);
      }
    } else if (f.type == 11 || f.type == 12) {
      if (!(m->flags & MUX_FLAG_SHARED)) {
        os_mutex_unlock(c->recv);
        return fail(cb, m, ASF_E_FRAME);
      }
      // The byte is the session with bit 7; a refusal that could not queue
      // the session names none and goes to the first one still opening.
      target = f.byte & 0x7F;
      if (target == 0 || target >= MUX_SESSIONS || !c->joining[target]) {
        target = -1;
        for (int32_t i = 1; i < MUX_SESSIONS && target < 0; ++i)
          if (c->joining[i]) target = i;
      }
      if (target > 0) c->joining[target] = 0;
    } else if (f.type == 10) {
      // The client opens another session: queued for the multiplexed
      // listener, else refused with a type-12 frame of 22 bytes.
      if (queue_session(cb, m, c, f) != 0) refuse_session(cb, c);
      set_status(cb, 0);
      continue;
    } else {
      // The frame was read whole: the sessions waiting for the turn read on.
      sl_mux_pass_receive_turn(c);
      os_mutex_unlock(c->recv);
      return fail(cb, m, ASF_E_MALFORMED);
    }
    if (target >= 0 && target < MUX_SESSIONS && c->table[target]) {
      bool is_data = f.type == 6;
      if (target == s && is_data == want_data) {
        *out = std::move(f);
        sl_mux_pass_receive_turn(c);
        os_mutex_unlock(c->recv);
        return 0;
      }
      c->queues[target].push_back(std::move(f));
    }
    sl_mux_pass_receive_turn(c);
  }
}

}  // namespace

extern "C" int32_t mux_frame_header_io(int32_t direction, asf_buffer *buf, mux_frame_header *h) {
  if (!buf || !h) return -1;
  if (direction == 1) {
    if (!buf->cur || buf->cur - buf->start < MUX_HEADER) return -1;
    buf->cur -= MUX_HEADER;
    buf->len += MUX_HEADER;
    header_bytes(reinterpret_cast<unsigned char *>(buf->cur), h->length, h->type, h->byte, h->value);
    return 0;
  }
  if (direction == 2) {
    if (!buf->cur || buf->len < MUX_HEADER) return -1;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(buf->cur);
    h->length = get16(p);
    h->type = p[2];
    h->byte = p[3];
    h->value = get16(p + 4);
    buf->cur += MUX_HEADER;
    buf->len -= MUX_HEADER;
    return 0;
  }
  return -1;
}

extern "C" sl_mux_state *sl_mux_of(asf_assoc *a) {
  if (!asf_assoc_valid(a) || a->proto_kind != ASF_PROTO_ALLOCATED || !a->proto_work) return nullptr;
  return static_cast<sl_mux_state *>(a->proto_work);
}

extern "C" int32_t sl_mux_free_session(slcommon *c) {
  for (int32_t i = 1; i < MUX_SESSIONS; ++i)
    if (!c->table[i]) return i;
  return -1;
}

extern "C" int32_t sl_mux_agreed_version(asf_assoc *a) {
  sl_mux_state *m = sl_mux_of(a);
  return m && m->common ? m->common->agreed : -1;
}

namespace {

// The reply of a new connection: a real frame, or an old peer's reply
// turned into a type-8 or type-9 frame.
int32_t read_first_reply(asf_control_block *cb, sl_mux_state *m, frame *f) {
  slcommon *c = m->common;
  for (;;) {
    size_t n = c->pending.size();
    if (n >= 6) break;
    if (n >= 2 && get16(c->pending.data()) == 15 && m->db_class == MUX_DB_NONE) break;
    if (read_more(cb, c) != 0) {
      if (cb->status != ASF_E_FRAME) set_status(cb, ASF_E_NO_REPLY, cb->secondary);
      m->state = 100;
      return -1;
    }
  }
  std::vector<unsigned char> &p = c->pending;
  int32_t L = get16(p.data());
  if (p.size() < 6 || L < 16) {
    // An old peer: no header. What it sent so far is the reply.
    size_t skip;
    if (L == 15 && m->db_class == MUX_DB_NONE) {
      f->type = 8;
      skip = p.size();
    } else if (L != 15 && (m->db_class & (MUX_DB_NAMED | MUX_DB_LIST | MUX_DB_NONE))) {
      f->type = 9;
      skip = 0;
    } else if (m->db_class == MUX_DB_NAMED) {
      bool twice = p[3] == 15 && p[2] == 0;
      f->type = twice ? 8 : 9;
      skip = twice ? 4 : 2;
    } else if (m->db_class == MUX_DB_LIST) {
      f->type = 8;
      skip = 2;
    } else {
      return fail(cb, m, ASF_E_FRAME);
    }
    f->byte = 0;
    f->value = 0;
    f->payload.assign(p.begin() + (long)skip, p.end());
    p.clear();
    return 0;
  }
  if (L > MUX_FRAME_MAX) return fail(cb, m, ASF_E_FRAME);
  int32_t type = p[2];
  if (type != 2 && type != 3 && type != 8 && type != 9 && type != 11 && type != 12)
    return fail(cb, m, ASF_E_FRAME);
  while ((int32_t)p.size() < L) {
    if (read_more(cb, c) != 0) {
      if (cb->status != ASF_E_FRAME) set_status(cb, ASF_E_NO_REPLY, cb->secondary);
      m->state = 100;
      return -1;
    }
  }
  f->type = type;
  f->byte = p[3];
  f->value = get16(p.data() + 4);
  f->payload.assign(p.begin() + MUX_HEADER, p.begin() + L);
  p.erase(p.begin(), p.begin() + L);
  return 0;
}

// Sends the request of a connect as its first frame: behind a header (or
// the "db" text prefix), in chunks of what the send buffer holds.
int32_t sl_mux_send_first_frame(asf_control_block *cb, sl_mux_state *m, int32_t header_type, int32_t header_byte,
                     const unsigned char *req, int32_t len) {
  slcommon *c = m->common;
  std::vector<unsigned char> out;
  if (c->agreed >= 60 || header_type == 10) {
    unsigned char h[7] = {};
    header_bytes(h, len + MUX_HEADER, header_type, header_byte, 0);
    if (m->msg_class == MUX_CLASS_TEXT) {
      char text[9];
      os_radix64_encode(h, text, 6);
      if (os_radix64_encoded_len(6) != 8) return fail(cb, m, ASF_E_FRAME);
      out.push_back('d');
      out.push_back('b');
      out.insert(out.end(), text, text + 8);
    } else {
      out.insert(out.end(), h, h + MUX_HEADER);
    }
  }
  out.insert(out.end(), req, req + len);
  // The peer accepts frames of at most 2056 bytes: checked here, at the sender.
  if ((int32_t)out.size() > MUX_FRAME_MAX) return fail(cb, m, ASF_E_FRAME);
  asf_assoc *a = cb->assoc;
  int32_t chunk = a->slots[ASF_BUF_SEND] ? a->slots[ASF_BUF_SEND]->capacity : (int32_t)out.size();
  if (chunk <= 0) chunk = (int32_t)out.size();
  os_mutex_lock(c->send);
  int32_t rc = 0;
  for (size_t at = 0; at < out.size() && rc == 0; at += (size_t)chunk) {
    int32_t n = (int32_t)std::min(out.size() - at, (size_t)chunk);
    rc = send_bytes(cb, out.data() + at, n);
  }
  os_mutex_unlock(c->send);
  // The copy of the request holds the password.
  volatile unsigned char *w = out.data();
  for (size_t i = 0; i < out.size(); ++i) w[i] = 0;
  if (rc != 0) m->state = 100;
  return rc;
}

// Takes a session back out of a connection it joined.
// Whether a is on the process's list of client associations; the caller
// holds the process's mutex, under which a release unlinks an association
// before it is freed.
bool client_listed(const asf_global *g, const asf_assoc *a) {
  for (const asf_assoc *c = g->clients; c; c = c->priv ? c->priv->next : nullptr)
    if (c == a) return true;
  return false;
}

void undo_join(asf_assoc *a, sl_mux_state *m) {
  slcommon *c = m->common;
  os_mutex_lock(c->recv);
  os_mutex_lock(c->ctl);
  c->table[m->session] = nullptr;
  c->conds[m->session] = nullptr;
  c->joining[m->session] = 0;
  c->queues[m->session].clear();
  --c->sessions;
  os_mutex_unlock(c->ctl);
  sl_mux_pass_receive_turn(c);
  os_mutex_unlock(c->recv);
  free_session_buffers(a);
  a->binding = nullptr;
  a->drv = nullptr;
  a->ops = nullptr;
  m->common = nullptr;
  m->flags = 0;
  m->session = 0;
}

// The connect state engine once the transport is there: the first frame
// goes out (state 11), the reply comes in (state 12), then the session is
// open (20, result 0) or refused (13, -1 with status 7; a new connection is
// closed at once). 1: the shared connection refused the session, which has
// left it again; the caller opens a new connection.
int32_t sl_mux_connect_step(asf_control_block *cb, sl_mux_state *m, slcommon *c, os_cond cond, int32_t type,
                            int32_t byte, const unsigned char *request, int32_t len, asf_buffer **reply) {
  m->flags |= MUX_FLAG_OPENER;
  m->state = 11;
  if (sl_mux_send_first_frame(cb, m, type, byte, request, len) != 0) return -1;
  m->state = 12;
  frame f;
  int32_t rc = type == 10 ? next_frame(cb, m, false, &f) : read_first_reply(cb, m, &f);
  if (rc != 0) {
    if (cb->status != ASF_E_FRAME && cb->status != ASF_ST_INTERRUPTED) set_status(cb, ASF_E_NO_REPLY, cb->secondary);
    m->state = 100;
    return -1;
  }
  if (!(f.byte & 0x80)) m->flags &= ~(uint32_t)(MUX_FLAG_FRAMED | MUX_FLAG_SHARED);
  int32_t b = f.byte & 0x7F;
  if (f.type != 11 && f.type != 12) {
    c->peer_version = b;
    if (b < c->agreed) c->agreed = b;
    if (c->agreed < 60) c->agreed = 0;
    c->peer_bufsize = f.value;
  }
  if (f.type == 12 && type == 10) {
    // The joined connection refused the session: a new connection.
    undo_join(cb->assoc, m);
    os_cond_destroy(&cond);
    return 1;
  }
  auto *rb = static_cast<asf_buffer *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(asf_buffer) + f.payload.size() + 1));
  if (!rb) return fail(cb, m, ASF_E_NOMEM);
  rb->start = rb->cur = reinterpret_cast<char *>(rb + 1);
  rb->len = rb->capacity = (int32_t)f.payload.size();
  if (!f.payload.empty()) memcpy(rb->start, f.payload.data(), f.payload.size());
  if (reply) *reply = rb;
  else os_pool_free(ASF_POOL_ASSOC, rb);
  if (f.type == 2 || f.type == 8 || f.type == 11) {
    m->state = 20;
    set_status(cb, 0);
    return 0;
  }
  // Refused: a new connection is closed at once.
  m->state = 13;
  set_status(cb, ASF_ST_REFUSED);
  if (type != 10) {
    asf_control_block cc = *cb;
    asf_driver_close(&cc, 10);
    c->table[0] = nullptr;
    common_destroy(c);
    m->common = nullptr;
    os_cond_destroy(&cond);
    m->cond = nullptr;
  }
  return -1;
}

}  // namespace

extern "C" int32_t sl_mux_connect(asf_control_block *cb, int32_t kind_word, asf_driver_request *dreq,
                                  int32_t version, const unsigned char *request, int32_t len,
                                  asf_buffer **reply, asf_assoc *carrier) {
  asf_assoc *a = cb->assoc;
  sl_mux_state *m = sl_mux_of(a);
  if (!m) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  if (reply) *reply = nullptr;
  for (int attempt = 0; attempt < 2; ++attempt) {
    memset(m, 0, sizeof *m);
    m->state = 10;
    os_cond cond = nullptr;
    if (os_cond_init(&cond, "sl_mux_recv") != 0) {
      set_status(cb, ASF_E_NOMEM, 12);
      return -1;
    }
    m->cond = cond;
    m->db_class = kind_word & 0xFF;
    int32_t type = 1, byte = 0;
    slcommon *c = nullptr;
    // The carrier belongs to another thread, which may be releasing it: it
    // is used only under the process's mutex and only while it is still
    // listed, and a connection whose last session has left (no sessions)
    // takes no new one. A closing session gives up its connection record
    // and buffers under the same mutex.
    asf_global *g = asf_global_state;
    const bool locked = carrier && g && os_mutex_lock(g->mutex) == 0;
    sl_mux_state *cm = locked && client_listed(g, carrier) ? sl_mux_of(carrier) : nullptr;
    int32_t session = -1;
    if (cm && cm->common && (cm->flags & MUX_FLAG_SHARED)) {
      c = cm->common;
      os_mutex_lock(c->ctl);
      session = c->sessions > 0 ? sl_mux_free_session(c) : -1;
      if (session > 0) {
        c->joining[session] = 1;
        c->table[session] = a;
        c->conds[session] = cond;
        ++c->sessions;
      }
      os_mutex_unlock(c->ctl);
      if (session < 0) c = nullptr;
    }
    if (c) {
      const bool joined = asf_binding_share(carrier, a) == 0 && join_buffers(a, carrier);
      // The reserved session keeps the connection record alive from here on.
      if (locked) os_mutex_unlock(g->mutex);
      if (!joined) {
        m->common = c;
        m->session = session;
        undo_join(a, m);
        os_cond_destroy(&cond);
        set_status(cb, ASF_E_NOMEM, 12);
        return -1;
      }
      m->common = c;
      m->session = session;
      m->flags = MUX_FLAG_FRAMED | MUX_FLAG_SHARED;
      m->msg_class = MUX_CLASS_BINARY;
      type = 10;
      byte = session;
    } else {
      if (locked) os_mutex_unlock(g->mutex);
      c = common_create();
      if (!c) {
        os_cond_destroy(&cond);
        m->cond = nullptr;
        set_status(cb, ASF_E_NO_GLOBAL);
        return -1;
      }
      m->common = c;
      m->session = 0;
      c->table[0] = a;
      c->conds[0] = cond;
      c->agreed = version >= 60 ? version : 0;
      byte = version & 0xFF;
      if (dreq && dreq->options && dreq->options->mux) {
        m->flags = MUX_FLAG_FRAMED | MUX_FLAG_SHARED;
        byte |= 0x80;
      }
      m->msg_class = kind_word & 0xF00;
      if (asf_driver_connect(cb, dreq) != 0) {
        c->table[0] = nullptr;
        common_destroy(c);
        m->common = nullptr;
        os_cond_destroy(&cond);
        m->cond = nullptr;
        m->state = 100;
        return -1;
      }
    }
    int32_t step = sl_mux_connect_step(cb, m, c, cond, type, byte, request, len, reply);
    if (step != 1) return step;
    carrier = nullptr;
  }
  set_status(cb, ASF_E_FRAME);
  return -1;
}

extern "C" int32_t sl_mux_send(asf_control_block *cb, asf_buffer *buf) {
  sl_mux_state *m = sl_mux_of(cb->assoc);
  if (!m) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  if (m->state != 20 || !m->common) {
    set_status(cb, ASF_E_STATE);
    return -1;
  }
  slcommon *c = m->common;
  int32_t rc = 0;
  const unsigned char *data = reinterpret_cast<const unsigned char *>(buf->cur);
  int32_t len = buf->len;
  const bool wrapped = csm_assoc_wraps(cb->assoc) != 0;
  if (!(m->flags & MUX_FLAG_FRAMED)) {
    // An unframed connection carries this one session, whose sends the
    // request group already runs one at a time, and its receives never
    // send: no lock.
    rc = send_bytes(cb, data, len);
  } else if (wrapped) {
    // A module connection is never shared. Its frames go to the module
    // as one block, built in the connection's own vector: a write that
    // stopped part way is finished by the same send again, which hands
    // the module the same bytes at the same place.
    if (os_mutex_lock(c->send) != 0) return fail(cb, m, ASF_E_FRAME);
    int32_t room = frame_room(c);
    size_t total = (size_t)len + (size_t)MUX_HEADER * (size_t)((len + room - 1) / room);
    c->wrapbuf.resize(total);
    unsigned char *o = c->wrapbuf.data();
    for (int32_t at = 0; at < len; at += room) {
      int32_t n = len - at < room ? len - at : room;
      header_bytes(o, n + MUX_HEADER, 6, 0, 0);
      memcpy(o + MUX_HEADER, data + at, (size_t)n);
      o += n + MUX_HEADER;
    }
    rc = send_bytes(cb, c->wrapbuf.data(), (int32_t)total);
    os_mutex_unlock(c->send);
  } else {
    if (os_mutex_lock(c->send) != 0) return fail(cb, m, ASF_E_FRAME);
    int32_t room = frame_room(c);
    int32_t byte = (m->flags & MUX_FLAG_SHARED) ? m->session : 0;
    unsigned char fr[MUX_FRAME_MAX];
    for (int32_t at = 0; at < len && rc == 0; at += room) {
      int32_t n = len - at < room ? len - at : room;
      header_bytes(fr, n + MUX_HEADER, 6, byte, 0);
      memcpy(fr + MUX_HEADER, data + at, (size_t)n);
      rc = send_bytes(cb, fr, n + MUX_HEADER);
    }
    os_mutex_unlock(c->send);
  }
  // A module's write that stopped part way leaves the buffer as it was,
  // for the same send again.
  if (rc != 0 && wrapped && cb->status == ASF_ST_INTERRUPTED) return rc;
  // The buffer stays in its slot, ready for the next message.
  buf->cur = buf->start + buf->reserve;
  buf->len = buf->capacity - buf->reserve;
  if (rc != 0 && cb->status != ASF_ST_INTERRUPTED) m->state = 100;
  return rc;
}

extern "C" int32_t sl_mux_receive(asf_control_block *cb, asf_buffer **out) {
  sl_mux_state *m = sl_mux_of(cb->assoc);
  if (!m) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  if (m->state != 20 || !m->common) {
    set_status(cb, ASF_E_STATE);
    return -1;
  }
  slcommon *c = m->common;
  std::vector<unsigned char> &cur = c->current[m->session];
  if (!(m->flags & MUX_FLAG_FRAMED)) {
    if (c->pending.empty() && read_more(cb, c) != 0) {
      if (cb->status != ASF_ST_INTERRUPTED) m->state = 100;
      return -1;
    }
    cur.swap(c->pending);
    c->pending.clear();
  } else {
    frame f;
    if (next_frame(cb, m, true, &f) != 0) return -1;
    cur.swap(f.payload);
  }
  m->view = asf_buffer{};
  m->view.start = m->view.cur = reinterpret_cast<char *>(cur.data());
  m->view.len = m->view.capacity = (int32_t)cur.size();
  m->view.owner = -2;
  *out = &m->view;
  set_status(cb, 0);
  return 0;
}

extern "C" int32_t sl_mux_interrupt(asf_control_block *cb) {
  asf_assoc *a = cb->assoc;
  sl_mux_state *m = sl_mux_of(a);
  if (!m || m->state != 20) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  if (m->session != 0 || a->role != ASF_ROLE_CLIENT) return 0;
  asf_buffer *u = nullptr;
  if (asf_buffer_take(a, ASF_SLOT_SEND | ASF_SLOT_URGENT, &u) != 0) {
    set_status(cb, ASF_E_NO_RECEIVE);
    return -1;
  }
  u->cur = u->start;
  u->cur[0] = 'B';
  u->len = 1;
  return asf_driver_send_urgent(cb, u);
}

extern "C" int32_t sl_mux_close(asf_control_block *cb, int32_t reason, asf_buffer *final_msg) {
  asf_assoc *a = cb->assoc;
  sl_mux_state *m = sl_mux_of(a);
  if (!m) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  // The hurry bit goes on to the driver, for a release as for an abort:
  // the transport then closes at once, without its linger.
  int32_t drv_reason = reason;
  if (m->state == 50) return 0;
  if (m->state == 13 && !m->common) {
    m->state = 50;
    return 0;
  }
  bool abort = (reason & 0x7FFF) == 10;
  if (!abort) {
    if (m->state != 20) {
      set_status(cb, ASF_E_BAD_REQUEST);
      return -1;
    }
    if (final_msg && final_msg->len > 0) {
      m->state = 40;
      if (sl_mux_send(cb, final_msg) != 0) {
        m->state = 100;
        return -1;
      }
    }
  }
  m->state = 50;
  slcommon *c = m->common;
  if (!c) {
    // Never connected (or already closed): the transport, when bound. A
    // multiplexed listener leaves the process's list; the sessions still
    // queued for it are refused.
    if (a->binding) asf_driver_close(cb, drv_reason);
    if (a->role == ASF_ROLE_LISTENER && (m->flags & MUX_FLAG_SHARED)) sl_mux_muxcon_remove(a);
  } else {
    os_mutex_lock(c->recv);
    os_mutex_lock(c->ctl);
    int32_t left = --c->sessions;
    c->table[m->session] = nullptr;
    c->conds[m->session] = nullptr;
    c->queues[m->session].clear();
    asf_assoc *heir = nullptr;
    for (asf_assoc *s : c->table)
      if (s) heir = s;
    // The transport stays with the other sessions; the driver's own
    // association moves on to one of them when this was it, or to none
    // while only queued sessions are left (the first attached one takes it).
    if (left > 0 && a->drv && a->drv->assoc == a) a->drv->assoc = heir;
    os_mutex_unlock(c->ctl);
    if (left > 0) sl_mux_pass_receive_turn(c);
    os_mutex_unlock(c->recv);
    // A session joining through this association reads its connection
    // record and buffers under the process's mutex (sl_mux_connect): they
    // are given up under it too, before the record can be freed.
    asf_global *g = asf_global_state;
    const bool locked = g && os_mutex_lock(g->mutex) == 0;
    m->common = nullptr;
    if (left > 0) {
      free_session_buffers(a);
      a->binding = nullptr;
      a->drv = nullptr;
      a->ops = nullptr;
    }
    if (locked) os_mutex_unlock(g->mutex);
    if (left <= 0) {
      if (a->binding) asf_driver_close(cb, drv_reason);
      common_destroy(c);
    }
  }
  if (m->cond) {
    os_cond cond = static_cast<os_cond>(m->cond);
    m->cond = nullptr;
    if (os_cond_destroy(&cond) != 0) {
      set_status(cb, ASF_E_MUTEX);
      return -1;
    }
  }
  set_status(cb, 0);
  return 0;
}

extern "C" int32_t sl_mux_option(asf_control_block *cb, asf_option_params *opt) {
  sl_mux_state *m = sl_mux_of(cb->assoc);
  if (!m) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  if (opt->code == 9) {
    auto *info = static_cast<sl_mux_info *>(opt->ptr);
    if (!info || !m->common) {
      set_status(cb, ASF_E_BAD_REQUEST);
      return -1;
    }
    os_mutex_lock(m->common->ctl);
    info->sessions = m->common->sessions;
    os_mutex_unlock(m->common->ctl);
    info->flags = m->flags;
    return 0;
  }
  if (opt->code == 2 || opt->code == 258) return 0;
  return asf_driver_option(cb, opt);
}

extern "C" int32_t sl_mux_save(asf_control_block *cb, asf_flat_buffer *flat) {
  asf_assoc *a = cb->assoc;
  sl_mux_state *m = sl_mux_of(a);
  if (!m) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  unsigned char *p = asf_flat_take(flat, MUX_SAVE_BYTES);
  if (!p) {
    set_status(cb, ASF_E_NO_GLOBAL);
    return -1;
  }
  slcommon *c = m->common;
  // A connection shared with other sessions stays theirs, and bytes
  // already received but not yet taken would be lost: only a session alone
  // on its connection, with nothing pending, is handed off.
  if (c && (c->sessions > 1 || !c->pending.empty() || !c->queues[m->session].empty())) {
    set_status(cb, ASF_E_STATE);
    return -1;
  }
  asf_flat_put32(p, m->state);
  asf_flat_put32(p + 4, c ? c->agreed : 0);
  asf_flat_put32(p + 8, c ? c->peer_version : 0);
  asf_flat_put32(p + 12, (int32_t)m->flags);
  asf_flat_put32(p + 16, c ? c->peer_bufsize : 0);
  if (asf_driver_save(cb, flat) != 0) return -1;
  m->state = 60;
  return 0;
}

extern "C" int32_t sl_mux_restore(asf_control_block *cb, asf_flat_buffer *flat) {
  asf_assoc *a = cb->assoc;
  sl_mux_state *m = sl_mux_of(a);
  if (!m) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  const unsigned char *p = asf_flat_take(flat, MUX_SAVE_BYTES);
  if (!p) {
    set_status(cb, ASF_E_NO_GLOBAL);
    return -1;
  }
  memset(m, 0, sizeof *m);
  const int32_t state = asf_flat_get32(p);
  // The states a session can be handed off in: none (a raw connection),
  // listening, accepted and not yet answered, open, failed.
  if (state != 0 && state != 1 && !(state >= 15 && state <= 18) && state != 20 && state != 100) {
    m->state = 100;
    set_status(cb, ASF_E_STATE);
    return -1;
  }
  m->state = 61;
  // The flags come from another process: only the three known bits.
  m->flags = (uint32_t)asf_flat_get32(p + 12) & (MUX_FLAG_FRAMED | MUX_FLAG_SHARED | MUX_FLAG_OPENER);
  if (state != 0) {
    // A multiplexed connection (a raw one never had a multiplexer state).
    slcommon *c = common_create();
    if (!c) {
      m->state = 100;
      set_status(cb, ASF_E_MUTEX);
      return -1;
    }
    os_cond cond = nullptr;
    if (os_cond_init(&cond, "sl_mux_recv") != 0) {
      common_destroy(c);
      m->state = 100;
      set_status(cb, ASF_E_NOMEM, 12);
      return -1;
    }
    c->agreed = asf_flat_get32(p + 4);
    c->peer_version = asf_flat_get32(p + 8);
    int32_t bufsize = asf_flat_get32(p + 16);
    c->peer_bufsize = bufsize > 0 && bufsize <= 0xFFFF ? bufsize : 0;
    c->table[0] = a;
    c->conds[0] = cond;
    m->common = c;
    m->cond = cond;
    m->session = 0;
  }
  if (asf_driver_restore(cb, flat) != 0) {
    // What was made here goes again; a binding left half-made is closed
    // with the association.
    if (m->common) {
      common_destroy(m->common);
      m->common = nullptr;
    }
    if (m->cond) {
      os_cond cond = static_cast<os_cond>(m->cond);
      os_cond_destroy(&cond);
      m->cond = nullptr;
    }
    m->state = 100;
    return -1;
  }
  m->state = state;
  return 0;
}

// ---- server side ---------------------------------------------------------------

namespace {

// The request buffer handed to the accept's caller: pool 1, record and
// data in one block, a NUL after the payload.
asf_buffer *request_buffer(const unsigned char *payload, int32_t n) {
  auto *rb = static_cast<asf_buffer *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(asf_buffer) + (size_t)n + 1));
  if (!rb) return nullptr;
  memset(rb, 0, sizeof *rb);
  rb->start = rb->cur = reinterpret_cast<char *>(rb + 1);
  rb->len = rb->capacity = n;
  if (n > 0) memcpy(rb->start, payload, (size_t)n);
  rb->start[n] = '\0';
  return rb;
}

// The client address of a queued session's connection, as a request that
// asf_driver_request_free frees; null when it is not known.
asf_driver_request *peer_copy(const slcommon *c) {
  if (c->peer_addr.empty()) return nullptr;
  auto *r = static_cast<asf_driver_request *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(asf_driver_request)));
  auto *spec = static_cast<asf_addr_spec *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(asf_addr_spec)));
  char *text = asf_strdup(ASF_POOL_ASSOC, c->peer_addr.c_str());
  if (!r || !spec || !text) {
    os_pool_free(ASF_POOL_ASSOC, r);
    os_pool_free(ASF_POOL_ASSOC, spec);
    os_pool_free(ASF_POOL_ASSOC, text);
    return nullptr;
  }
  spec->kind = ASF_ADDR_TEXT;
  spec->text = text;
  r->spec = spec;
  return r;
}

// Accept on a multiplexed listener: the first queued session becomes na.
int32_t accept_queued(asf_control_block *cb, asf_assoc *na, sl_mux_state *m, asf_driver_request **peer,
                      asf_buffer **request, mux_frame_header *hdr) {
  sl_mux_new_session *e = nullptr;
  if (sl_mux_dequeue_new_session(cb, cb->assoc, &e) != 0) {
    m->state = 100;
    return -1;
  }
  asf_control_block nc = *cb;
  nc.assoc = na;
  if (sl_mux_attach_session(&nc, e, na) != 0) {
    set_status(cb, nc.status, nc.secondary);
    sl_mux_drop_new_session(e);
    m->state = 100;
    return -1;
  }
  m->state = 16;
  // From here on na is a session of the connection: a failure ends with
  // its abort, which gives the session's count back.
  mux_frame_header h = e->header;
  asf_buffer *rb = nullptr;
  if (h.type == 10 && h.length >= 7) rb = request_buffer(e->payload, e->payload_len);
  slcommon *c = e->common;
  sl_mux_free_new_session(e);
  if (h.type != 10 || h.length < 7) return fail(cb, m, ASF_E_FIRST_MESSAGE);
  if (!rb) return fail(cb, m, ASF_E_NOMEM);
  if (peer) *peer = peer_copy(c);
  *hdr = h;
  *request = rb;
  m->state = 17;
  set_status(cb, 0);
  return 0;
}

}  // namespace

extern "C" int32_t sl_mux_attach_session(asf_control_block *cb, sl_mux_new_session *e, asf_assoc *na) {
  sl_mux_state *m = sl_mux_of(na);
  if (!m || !e || !e->common || !e->binding) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  slcommon *c = e->common;
  int32_t s = e->header.byte;
  // The connection's binding, as asf_binding_share gives it to a session.
  na->binding = e->binding;
  na->binding_size = e->binding_size;
  na->drv = e->drv;
  na->ops = e->ops;
  int32_t cap = na->drv && na->drv->bufsize > 0 ? na->drv->bufsize : 4096;
  if (!session_buffers(na, cap)) {
    na->binding = nullptr;
    na->drv = nullptr;
    na->ops = nullptr;
    set_status(cb, ASF_E_NOMEM, 12);
    return -1;
  }
  os_mutex_lock(c->recv);
  os_mutex_lock(c->ctl);
  bool ok = s > 0 && s < MUX_SESSIONS && c->reserved[s] && !c->table[s];
  if (ok) {
    c->reserved[s] = 0;
    c->table[s] = na;
    c->conds[s] = static_cast<os_cond>(m->cond);
    if (na->drv && !na->drv->assoc) na->drv->assoc = na;
  }
  os_mutex_unlock(c->ctl);
  os_mutex_unlock(c->recv);
  if (!ok) {
    free_session_buffers(na);
    na->binding = nullptr;
    na->drv = nullptr;
    na->ops = nullptr;
    set_status(cb, ASF_E_FIRST_MESSAGE);
    return -1;
  }
  m->common = c;
  m->session = s;
  m->flags = MUX_FLAG_FRAMED | MUX_FLAG_SHARED;
  return 0;
}

extern "C" void sl_mux_drop_new_session(sl_mux_new_session *e) {
  if (!e) return;
  slcommon *c = e->common;
  int32_t s = e->header.byte;
  // A shell association carries the connection's binding for the answer
  // and, when this was the connection's last session, for the close.
  asf_control_block sc{};
  sc.mode = ASF_MODE_SYNC;
  sc.time_limit = -1;
  asf_assoc *shell = c && e->binding ? asf_assoc_create(&sc, ASF_ROLE_ACCEPTED, nullptr) : nullptr;
  if (shell) {
    shell->binding = e->binding;
    shell->binding_size = e->binding_size;
    shell->drv = e->drv;
    shell->ops = e->ops;
    sc.assoc = shell;
  }
  if (c) {
    os_mutex_lock(c->recv);
    os_mutex_lock(c->ctl);
    if (s > 0 && s < MUX_SESSIONS) c->reserved[s] = 0;
    int32_t left = --c->sessions;
    os_mutex_unlock(c->ctl);
    bool failed = c->failed != 0;
    if (left > 0) sl_mux_pass_receive_turn(c);
    os_mutex_unlock(c->recv);
    if (shell && !failed) refuse_session(&sc, c);
    if (left <= 0) {
      if (shell) asf_driver_close(&sc, 10);
      common_destroy(c);
    }
  }
  if (shell) {
    shell->binding = nullptr;
    shell->drv = nullptr;
    shell->ops = nullptr;
    asf_assoc_destroy(shell);
  }
  sl_mux_free_new_session(e);
}

extern "C" int32_t sl_mux_peer_host(asf_assoc *a, char *out, size_t room) {
  sl_mux_state *m = sl_mux_of(a);
  if (!m || !m->common || m->common->peer_addr.empty() || !out || room == 0) return -1;
  const std::string &t = m->common->peer_addr;
  size_t n = t.find('|');
  if (n == std::string::npos) n = t.size();
  if (n >= room) n = room - 1;
  memcpy(out, t.data(), n);
  out[n] = '\0';
  return 0;
}

extern "C" int32_t sl_mux_init_assoc(asf_control_block *cb, asf_driver_request *dreq, uint32_t flags) {
  sl_mux_state *m = sl_mux_of(cb->assoc);
  if (!m) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  memset(m, 0, sizeof *m);
  if (flags & ~(uint32_t)ASF_FLAG_THREADS) return fail(cb, m, ASF_E_NO_GLOBAL);
  m->state = 1;
  m->flags = MUX_FLAG_FRAMED;
  const char *text = dreq && dreq->spec ? dreq->spec->text : nullptr;
  const char *last = text ? strrchr(text, '|') : nullptr;
  if (last && strcmp(last + 1, "sqlmux") == 0) {
    // A multiplexed listener: no transport, a queue of new sessions.
    m->flags |= MUX_FLAG_SHARED;
    if (sl_mux_muxcon_init(cb, cb->assoc) != 0) return fail(cb, m, cb->status);
    return 0;
  }
  if (asf_driver_listen(cb, dreq, 0) != 0) {
    m->state = 100;
    return -1;
  }
  return 0;
}

extern "C" int32_t sl_mux_accept(asf_control_block *cb, asf_assoc *na, int32_t listener_version,
                                 asf_driver_request **peer, asf_buffer **request, mux_frame_header *hdr) {
  sl_mux_state *m = sl_mux_of(na);
  if (!m || !request || !hdr) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  *request = nullptr;
  memset(m, 0, sizeof *m);
  m->state = 15;
  os_cond cond = nullptr;
  if (os_cond_init(&cond, "sl_mux_recv") != 0) return fail(cb, m, ASF_E_NOMEM);
  m->cond = cond;
  sl_mux_state *lm = sl_mux_of(cb->assoc);
  if (lm && (lm->flags & MUX_FLAG_SHARED)) return accept_queued(cb, na, m, peer, request, hdr);
  slcommon *c = common_create();
  if (!c) return fail(cb, m, ASF_E_MUTEX);
  m->common = c;
  c->table[0] = na;
  c->conds[0] = cond;
  if (asf_driver_accept(cb, na, peer) != 0) {
    m->state = 100;
    return -1;
  }
  if (peer && *peer && (*peer)->spec && (*peer)->spec->text) c->peer_addr = (*peer)->spec->text;
  m->state = 16;
  asf_control_block nc = *cb;
  nc.assoc = na;
  if (nc.time_limit < 0) nc.time_limit = 180000;
  auto receive = [&]() {
    if (read_more(&nc, c) == 0) return 0;
    set_status(cb, nc.status == ASF_ST_INTERRUPTED || nc.status == ASF_E_OS ? ASF_E_NO_REPLY : nc.status,
               nc.secondary);
    if (nc.status == 6) set_status(cb, ASF_E_NO_REPLY, nc.secondary);
    m->state = 100;
    return -1;
  };
  if (receive() != 0) return -1;
  int32_t skip = 0;
  mux_frame_header h{};
  if (sl_mux_first_header(c->pending.data(), (int32_t)c->pending.size(), &h, &skip) != 0)
    return fail(cb, m, ASF_E_FIRST_MESSAGE);
  int32_t agreed = 0;
  uint32_t flags = 0;
  sl_mux_first_agree(h.byte, listener_version, sl_mux_listener_count(), &agreed, &flags);
  c->agreed = agreed;
  c->peer_version = h.byte & 0x7F;
  m->flags = flags;
  m->session = 0;
  int32_t payload = h.length - MUX_HEADER;
  while ((int32_t)c->pending.size() < skip + payload)
    if (receive() != 0) return -1;
  asf_buffer *rb = request_buffer(c->pending.data() + skip, payload);
  if (!rb) return fail(cb, m, ASF_E_NOMEM);
  // What followed the request stays pending for the first receive.
  c->pending.erase(c->pending.begin(), c->pending.begin() + skip + payload);
  *hdr = h;
  *request = rb;
  m->state = 17;
  set_status(cb, 0);
  return 0;
}

extern "C" int32_t sl_mux_respond(asf_control_block *cb, int32_t prefix_kind, int32_t refuse,
                                  const unsigned char *reply, int32_t len) {
  sl_mux_state *m = sl_mux_of(cb->assoc);
  if (!m || !m->common) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  if (m->state != 17) {
    set_status(cb, ASF_E_STATE);
    return -1;
  }
  asf_assoc *a = cb->assoc;
  asf_buffer *sb = a->slots[ASF_BUF_SEND];
  if (!sb) return fail(cb, m, ASF_E_NO_RECEIVE);
  slcommon *c = m->common;
  std::vector<unsigned char> out;
  if (c->agreed >= 60) {
    mux_frame_header h = sl_mux_answer_header(len, m->session, refuse, c->agreed, m->flags, sb->capacity);
    if (h.length > MUX_FRAME_MAX) return fail(cb, m, ASF_E_FRAME);
    unsigned char hb[MUX_HEADER];
    header_bytes(hb, h.length, h.type, h.byte, h.value);
    out.insert(out.end(), hb, hb + MUX_HEADER);
  } else if (!refuse) {
    static const unsigned char prefix[4] = {0x00, 0x0F, 0x00, 0x0F};
    out.insert(out.end(), prefix, prefix + (prefix_kind == 1 ? 4 : 2));
  }
  out.insert(out.end(), reply, reply + len);
  m->state = 18;
  int32_t chunk = sb->capacity > 0 ? sb->capacity : (int32_t)out.size();
  int32_t rc = 0;
  os_mutex_lock(c->send);
  for (size_t at = 0; at < out.size() && rc == 0; at += (size_t)chunk)
    rc = send_bytes(cb, out.data() + at, (int32_t)std::min(out.size() - at, (size_t)chunk));
  os_mutex_unlock(c->send);
  if (rc != 0) {
    m->state = 100;
    return -1;
  }
  if (!refuse) {
    m->state = 20;
    set_status(cb, 0);
    return 0;
  }
  m->state = 13;
  if (m->session == 0) {
    // The client closes on a refusal; wait a moment for it.
    asf_control_block wc = *cb;
    if (wc.time_limit < 0) wc.time_limit = 1000;
    read_more(&wc, c);
    m->state = 100;
  }
  set_status(cb, 0);
  return 0;
}
