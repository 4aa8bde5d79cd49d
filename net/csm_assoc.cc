// The module chain of an association: its context, transport callbacks and
// the association-level operations.
#include "net/csm_assoc.h"

#include <string.h>

#include <new>

#include "net/asf_assoc.h"
#include "net/asf_driver.h"
#include "net/csm_chain.h"
#include "net/csm_config.h"

namespace {

// Transport states.
enum { TP_FAILED = 1, TP_DONE = 2, TP_WRITE_INCOMPLETE = 3 };
// Transport flag: a receive buffer is out with the chain.
enum { TP_BUFFER_OUT = 1 };

struct assoc_ctx {
  csm_context *cx;
  asf_assoc *assoc;
  int32_t tp_state;
  int32_t tp_flags;
  asf_buffer *in_buf;     // the receive buffer out with the chain
  int32_t in_owner;       // its ownership word when it was read
  csm_buffer in_view;     // the chain's view of it
  asf_buffer view;        // what a receive hands out
  // What the connection information points to.
  asf_credentials cred;
  asf_addr_spec addr;
  csm_conn_info info;
};

// The control block of the request a chain operation runs for, on this
// thread: the callbacks run inside that operation, on its thread, and a
// send and a receive of one association may run at once on two threads.
thread_local asf_control_block *t_cb = nullptr;

struct current_request {
  asf_control_block *saved;
  explicit current_request(asf_control_block *cb) : saved(t_cb) { t_cb = cb; }
  ~current_request() { t_cb = saved; }
};

void set_status(asf_control_block *cb, int32_t status, int32_t secondary = 0) {
  cb->status = status;
  cb->secondary = secondary;
}

assoc_ctx *ctx_of(asf_assoc *a) {
  return asf_assoc_valid(a) ? static_cast<assoc_ctx *>(a->module_ctx) : nullptr;
}

int32_t tp_write(void *vctx, csm_buffer *block) {
  auto *g = static_cast<assoc_ctx *>(vctx);
  if (!block || block->size <= 0) return 0;
  asf_buffer t{};
  t.start = t.cur = static_cast<char *>(block->data);
  t.len = t.capacity = block->size;
  t.owner = -2;
  asf_control_block *cb = t_cb;
  if (!cb) return -1;
  cb->assoc = g->assoc;
  if (asf_driver_send(cb, &t) == 0) {
    g->tp_state = TP_DONE;
    return block->size;
  }
  if (cb->status == ASF_ST_INTERRUPTED) {
    g->tp_state = TP_WRITE_INCOMPLETE;
    return block->size - (t.len > 0 ? t.len : 0);
  }
  g->tp_state = TP_FAILED;
  return -1;
}

int32_t tp_read(void *vctx, csm_buffer **out) {
  auto *g = static_cast<assoc_ctx *>(vctx);
  *out = nullptr;
  asf_control_block *cb = t_cb;
  if (!cb) return -1;
  if (g->tp_flags & TP_BUFFER_OUT) {
    set_status(cb, CSM_E_READ_OUT);
    return -1;
  }
  cb->assoc = g->assoc;
  asf_buffer *b = nullptr;
  if (asf_driver_receive(cb, &b) != 0 || !b) return -1;
  g->in_buf = b;
  g->in_owner = b->owner;
  g->in_view = csm_buffer{b->cur, b->len};
  g->tp_flags |= TP_BUFFER_OUT;
  *out = &g->in_view;
  return b->len;
}

int32_t tp_release(void *vctx, csm_buffer *block) {
  auto *g = static_cast<assoc_ctx *>(vctx);
  if (block == &g->in_view && g->in_buf) {
    g->in_buf->len = 0;
    asf_buffer_put(g->assoc, ASF_SLOT_RECEIVE | ASF_SLOT_NORMAL, g->in_buf);
    g->in_buf = nullptr;
  }
  g->tp_flags &= ~TP_BUFFER_OUT;
  return 1;
}

void free_ctx(asf_assoc *a, assoc_ctx *g) {
  // A receive buffer still out with the chain goes home first.
  if (g->in_buf) tp_release(g, &g->in_view);
  a->module_ctx = nullptr;
  delete g;
}

// Makes the association's context and fills the connection information.
assoc_ctx *new_ctx(asf_control_block *cb, asf_assoc *a, asf_conn_entry *e) {
  auto *g = new (std::nothrow) assoc_ctx{};
  if (!g) {
    set_status(cb, ASF_E_NOMEM, 12);
    return nullptr;
  }
  g->assoc = a;
  g->in_owner = -2;
  g->addr = asf_addr_spec{e->addr_kind, e->addr};
  void **w = g->info.words;
  w[0] = &g->cred;
  w[3] = asf_global_state ? &asf_global_state->identity : nullptr;
  w[7] = &a->priv->peer;
  w[8] = e->server;
  w[9] = &g->addr;
  w[10] = e;
  return g;
}

int32_t start(asf_control_block *cb, assoc_ctx *g, int32_t side, const char *text) {
  asf_control_block lc{};
  if (csm_ensure_config(&lc) != 0) {
    set_status(cb, lc.status, lc.secondary);
    memcpy(cb->message, lc.message, sizeof cb->message);
    delete g;
    return -1;
  }
  csm_transport tp{g, tp_write, tp_read, tp_release};
  g->assoc->module_ctx = g;
  current_request cur(cb);
  int32_t rc = side == 0 ? csm_start_connect(cb, &g->cx, csm_config(), text, &g->info,
                                             CSM_FLAG_WRAP | CSM_FLAG_UNWRAP, &tp)
                         : csm_start_accept(cb, &g->cx, csm_config(), text, &g->info, &tp);
  if (rc != 0) {
    free_ctx(g->assoc, g);
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" int32_t csm_assoc_start_connect(asf_control_block *cb, asf_conn_entry *e, asf_connect_params *p) {
  asf_assoc *a = cb->assoc;
  if (!e || !e->options.csm) {
    set_status(cb, CSM_E_NO_TEXT);
    return -1;
  }
  if (!p) {
    set_status(cb, ASF_E_BAD_REQUEST);
    return -1;
  }
  if (!asf_assoc_valid(a)) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  if (a->module_ctx) {
    set_status(cb, CSM_E_HAS_CONTEXT);
    return -1;
  }
  assoc_ctx *g = new_ctx(cb, a, e);
  if (!g) return -1;
  bool srvtavl = p->service && memcmp(p->service->service, "srvtavl", 8) == 0;
  // As the attempt sent it: kind 17 goes as 1, the password stays at home.
  g->cred = asf_credentials{e->cred_kind == ASF_CRED_PROCESS ? ASF_CRED_USER : e->cred_kind, e->user,
                            srvtavl ? e->password : nullptr, e->cred_word, e->cred_word2};
  void **w = g->info.words;
  w[1] = p->service;
  w[4] = p->database_part;
  w[5] = p->env;
  return start(cb, g, 0, e->options.csm);
}

extern "C" int32_t csm_assoc_start_accept(asf_control_block *cb, asf_credentials *cred) {
  asf_assoc *a = cb->assoc;
  if (!asf_assoc_valid(a)) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  asf_assoc_private *priv = a->priv;
  asf_conn_entry *e = priv->entry;
  if (!e || !e->options.csm) {
    set_status(cb, CSM_E_NO_TEXT);
    return -1;
  }
  if (!cred) {
    set_status(cb, ASF_E_BAD_REQUEST);
    return -1;
  }
  if (a->module_ctx) {
    set_status(cb, CSM_E_HAS_CONTEXT);
    return -1;
  }
  assoc_ctx *g = new_ctx(cb, a, e);
  if (!g) return -1;
  void **w = g->info.words;
  // The module sees a copy of the client's credential part: one that
  // authenticates the client may name the user it found there, with texts
  // of its own, which never reach the records the layer frees.
  g->cred = *cred;
  w[1] = priv->server_service;
  w[4] = priv->reply;
  w[5] = priv->env;
  if (start(cb, g, 1, e->options.csm) != 0) return -1;
  *cred = g->cred;
  return 0;
}

extern "C" int32_t csm_has_context(asf_assoc *a) { return ctx_of(a) ? 1 : 0; }

extern "C" int32_t csm_assoc_wraps(asf_assoc *a) {
  assoc_ctx *g = ctx_of(a);
  return g ? csm_wraps(g->cx) : 0;
}

extern "C" int32_t csm_assoc_unwraps(asf_assoc *a) {
  assoc_ctx *g = ctx_of(a);
  return g ? csm_unwraps(g->cx) : 0;
}

extern "C" csm_context *csm_assoc_context(asf_assoc *a) {
  assoc_ctx *g = ctx_of(a);
  return g ? g->cx : nullptr;
}

extern "C" int32_t csm_assoc_send(asf_control_block *cb, asf_buffer *buf) {
  assoc_ctx *g = ctx_of(cb->assoc);
  if (!asf_assoc_valid(cb->assoc) || !buf) {
    set_status(cb, ASF_E_BAD_REQUEST);
    return -1;
  }
  if (!g) {
    set_status(cb, CSM_E_NO_CONTEXT);
    return -1;
  }
  current_request cur(cb);
  return csm_send(cb, g->cx, buf->cur, buf->len);
}

extern "C" int32_t csm_assoc_receive(asf_control_block *cb, asf_buffer **out) {
  if (!out) {
    set_status(cb, ASF_E_BAD_REQUEST);
    return -1;
  }
  *out = nullptr;
  assoc_ctx *g = ctx_of(cb->assoc);
  if (!g) {
    set_status(cb, CSM_E_NO_CONTEXT);
    return -1;
  }
  current_request cur(cb);
  csm_buffer *v = nullptr;
  if (csm_receive(cb, g->cx, &v) != 0 || !v) return -1;
  g->view = asf_buffer{};
  g->view.start = g->view.cur = static_cast<char *>(v->data);
  g->view.len = g->view.capacity = v->size;
  g->view.owner = g->in_owner;
  *out = &g->view;
  return 0;
}

extern "C" int32_t csm_assoc_end(asf_control_block *cb) {
  asf_assoc *a = cb->assoc;
  assoc_ctx *g = ctx_of(a);
  if (!g) return 0;
  current_request cur(cb);
  if (csm_end(cb, g->cx) != 0) return -1;
  g->cx = nullptr;
  free_ctx(a, g);
  return 0;
}

extern "C" int32_t csm_assoc_abort(asf_control_block *cb) {
  asf_assoc *a = cb->assoc;
  assoc_ctx *g = ctx_of(a);
  if (!g) return 0;
  current_request cur(cb);
  csm_abort(cb, g->cx);
  g->cx = nullptr;
  free_ctx(a, g);
  return 0;
}
