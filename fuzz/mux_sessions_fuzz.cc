// Frames from a client on a shared connection that this side accepted
// while a multiplexed listener exists: the first byte of the input sets how
// many bytes each transport read delivers (1 to 256; the first read at
// least the 9 that a first message needs), the rest is what the
// client sends: its request, then data frames, sessions it opens (type 10,
// any session number and payload) and anything else. Session 0 receives
// until the input ends; after each receive every queued session is taken
// by the listener's accept and answered (accepted or refused). Nothing is
// read past the input, no session number outside 1..63 is taken, and
// every session closes without a leak.
// fuzz-libs: tavl_net tavl_runtime tavl_locale tavl_oslib tavl_win32
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz/fuzz_util.h"
#include "net/asf_assoc.h"
#include "net/asf_mux.h"
#include "net/asf_mux_server.h"
#include "net/asf_request.h"
#include "net/asf_tool_env.h"

namespace {

// The transport: reads hand out the input in steps; sends are dropped.
struct wire {
  const unsigned char *at = nullptr;
  size_t left = 0;
  size_t step = 1;
  bool first = true;
};
wire g_wire;

int32_t fake_init(asf_control_block *, asf_init_params *, int32_t, const char *) { return 0; }

int32_t fake_accept(asf_driver_block *, asf_assoc *na, asf_driver_request **, asf_control_block *ctl) {
  return asf_alloc_buffers(&na->binding->drv, na, ctl);
}

int32_t fake_send(asf_driver_block *, asf_buffer *, asf_control_block *) { return 0; }

int32_t fake_receive(asf_driver_block *, asf_buffer **bufp, asf_control_block *ctl) {
  asf_buffer *b = *bufp;
  if (!b || g_wire.left == 0) {
    asf_set_status(ctl, ASF_E_OS, 0);
    return -1;
  }
  size_t n = g_wire.first && g_wire.step < 9 ? 9 : g_wire.step;
  g_wire.first = false;
  if (n > g_wire.left) n = g_wire.left;
  if (n > (size_t)b->capacity) n = (size_t)b->capacity;
  memcpy(b->start, g_wire.at, n);
  g_wire.at += n;
  g_wire.left -= n;
  b->cur = b->start;
  b->len = (int32_t)n;
  return 0;
}

int32_t fake_close(asf_driver_block *drv, int32_t, asf_control_block *ctl) {
  return asf_free_buffers(drv, ctl);
}

// A plain listener of this fake transport.
asf_assoc *fake_listener() {
  asf_control_block cb{};
  asf_assoc *l = asf_assoc_create(&cb, ASF_ROLE_LISTENER, nullptr);
  if (!l) return nullptr;
  cb.assoc = l;
  if (asf_proto_alloc(&cb, 0, "kj", "fake") != 0 || asf_binding_alloc(&cb) != 0) {
    asf_assoc_destroy(l);
    return nullptr;
  }
  asf_driver_block &d = l->binding->drv;
  d.ops.init = fake_init;
  d.ops.accept = fake_accept;
  d.ops.send = fake_send;
  d.ops.receive = fake_receive;
  d.ops.close = fake_close;
  d.bufsize = 4096;
  d.assoc = l;
  l->drv = &d;
  l->ops = &d.ops;
  return l;
}

asf_assoc *new_session() {
  asf_control_block cb{};
  asf_assoc *a = asf_assoc_create(&cb, ASF_ROLE_ACCEPTED, nullptr);
  if (!a) return nullptr;
  cb.assoc = a;
  if (asf_proto_alloc(&cb, 0, "kj", "fake") != 0) {
    asf_assoc_destroy(a);
    return nullptr;
  }
  return a;
}

void end_session(asf_assoc *a) {
  asf_control_block cb{};
  cb.assoc = a;
  sl_mux_close(&cb, ASF_ASSOCABORT, nullptr);
  asf_assoc_destroy(a);
}

// The multiplexed listener, made once with the layer.
asf_assoc *g_mux_listener = nullptr;
char g_state[2];

bool start() {
  if (g_mux_listener) return true;
  setenv("TAVL_W32_ROOT", fuzz::scratch_dir().c_str(), 1);
  asf_driver_startup_rec rec{};
  asf_request_block req{};
  asftest::init_request(&req, &rec, ASF_INIT_CREATE);
  asf_control_block cb{};
  if (asf_request(&cb, &req) != 0) return false;
  asf_request_size(ASF_LISTEN, &req);
  req.p.listen.state_byte = g_state;
  req.p.listen.spec = {ASF_SPEC_LITERAL, const_cast<char *>("fuzz|0|sqlmux")};
  req.p.listen.names = asf_names_rec{{'k', 'j'}, -1, {}, -1};
  cb = {};
  if (asf_request(&cb, &req) != 0) return false;
  g_mux_listener = req.p.listen.handle;
  return g_mux_listener != nullptr;
}

int32_t queued() {
  auto *mc = static_cast<muxcon *>(asf_global_state->mux_list);
  if (!mc) return 0;
  os_mutex_lock(mc->slglobal_lock);
  int32_t n = 0;
  for (sl_mux_new_session *e = mc->head; e; e = e->next) ++n;
  os_mutex_unlock(mc->slglobal_lock);
  return n;
}

// Takes every queued session, answers it and keeps it open.
void take_queued(std::vector<asf_assoc *> &sessions, int *answered) {
  while (queued() > 0) {
    asf_assoc *na = new_session();
    FUZZ_CHECK(na != nullptr);
    asf_control_block cb{};
    cb.assoc = g_mux_listener;
    cb.time_limit = -1;
    asf_driver_request *peer = nullptr;
    asf_buffer *rb = nullptr;
    mux_frame_header h{};
    int32_t rc = sl_mux_accept(&cb, na, 61, &peer, &rb, &h);
    asf_driver_request_free(peer);
    if (rc == 0) {
      FUZZ_CHECK(h.type == 10 && h.length >= 7 && rb && rb->len == h.length - 6);
      int32_t s = sl_mux_of(na)->session;
      FUZZ_CHECK(s >= 1 && s < MUX_SESSIONS && s == h.byte);
      asf_control_block ac{};
      ac.assoc = na;
      ac.time_limit = -1;
      sl_mux_respond(&ac, 1, (*answered)++ % 2, reinterpret_cast<const unsigned char *>("ok"), 2);
    }
    os_pool_free(ASF_POOL_ASSOC, rb);
    sessions.push_back(na);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 16384 || !start()) return 0;
  // An exact-size copy, so that a read past the input is caught.
  std::vector<unsigned char> bytes(data + 1, data + size);
  g_wire.at = bytes.data();
  g_wire.left = bytes.size();
  g_wire.step = (size_t)data[0] + 1;
  g_wire.first = true;

  asf_assoc *l = fake_listener();
  asf_assoc *na0 = new_session();
  FUZZ_CHECK(l && na0);
  asf_control_block cb{};
  cb.assoc = l;
  cb.time_limit = -1;
  asf_driver_request *peer = nullptr;
  asf_buffer *rb = nullptr;
  mux_frame_header h{};
  std::vector<asf_assoc *> sessions;
  int answered = 0;
  if (sl_mux_accept(&cb, na0, 61, &peer, &rb, &h) == 0) {
    asf_control_block ac{};
    ac.assoc = na0;
    ac.time_limit = -1;
    if (sl_mux_respond(&ac, 1, 0, reinterpret_cast<const unsigned char *>("ok"), 2) == 0) {
      for (int i = 0; i < 4096; ++i) {
        asf_control_block rc{};
        rc.assoc = na0;
        rc.time_limit = -1;
        asf_buffer *view = nullptr;
        int32_t r = sl_mux_receive(&rc, &view);
        take_queued(sessions, &answered);
        if (r != 0) break;
        FUZZ_CHECK(view && view->len >= 0 && view->len <= MUX_FRAME_MAX);
      }
    }
  }
  asf_driver_request_free(peer);
  os_pool_free(ASF_POOL_ASSOC, rb);
  take_queued(sessions, &answered);
  for (asf_assoc *a : sessions) end_session(a);
  end_session(na0);
  asf_assoc_destroy(l);
  FUZZ_CHECK(queued() == 0);
  return 0;
}
