// The multiplexer's server side: the first message, the answer header,
// and the multiplexed listeners' queues of new sessions.
#include "net/asf_mux_server.h"

#include <string.h>

#include "net/asf_assoc.h"
#include "oslib/radix64.h"

namespace {

// Decides from the first received bytes what a client asks for, builds the header of the answer,
// and hands newly opened sessions from the session that received them to a listener's accept. The
// header functions work on the caller's memory alone. The rest share the record list in the global
// state; where both locks are held, the global mutex is taken before a record's slglobal_lock. A
// queued entry belongs to the queue until it is taken out, and then to the taker.
void parse(const unsigned char *p, mux_frame_header *h) {
  h->length = p[0] << 8 | p[1];
  h->type = p[2];
  h->byte = p[3];
  h->value = p[4] << 8 | p[5];
}

}  // namespace

// The length field decides the form. On a failure *h and *skip may already have been written, so
// they count only with 0. The length is not compared with received: the payload may still be
// incomplete.
int32_t sl_mux_first_header(const unsigned char *data, int32_t received, mux_frame_header *h,
                            int32_t *skip) {
  // A header and at least 3 bytes after it.
  if (!data || received < MUX_HEADER + 3) return ASF_E_FIRST_MESSAGE;
  parse(data, h);
  if (h->length < 7) return ASF_E_FIRST_MESSAGE;
  *skip = MUX_HEADER;
  if (h->length > MUX_FRAME_MAX) {
    // A plain text of 21 bytes gets length 27, as if a header stood in front of it, while its
    // payload starts at offset 0.
    if (h->length == 0x6462 && h->type == 'x' && h->byte == 's') {
      *h = mux_frame_header{received + MUX_HEADER, 1, 0, 0};
      *skip = 0;
    } else {
      // Nine bytes pass the first check, but the two letters and eight characters need ten.
      if (received < 10) return ASF_E_FIRST_MESSAGE;
      unsigned char hdr[8] = {0};
      os_radix64_decode(reinterpret_cast<const char *>(data + 2), hdr, 8);
      parse(hdr, h);
      *skip = 10;
    }
  }
  // Repeated because the decoded and the made-up header have not been checked: a plain text of
  // 2051 bytes would give 2057 and is refused.
  if (h->type != 1 || h->length < 7 || h->length > MUX_FRAME_MAX) return ASF_E_FIRST_MESSAGE;
  return 0;
}

void sl_mux_first_agree(int32_t byte, int32_t listener_version, int32_t mux_listeners,
                        int32_t *agreed, uint32_t *flags) {
  // Bit 7 has to go before the comparison: version 60 with the bit is 188, which would agree on a
  // listener's 61.
  int32_t v = byte & 0x7F;
  *agreed = v < listener_version ? v : listener_version;
  *flags = (byte & 0x80) && mux_listeners > 0 ? MUX_FLAG_FRAMED | MUX_FLAG_SHARED : 0;
}

mux_frame_header sl_mux_answer_header(int32_t reply_len, int32_t session, int32_t refuse,
                                      int32_t agreed, uint32_t flags, int32_t capacity) {
  mux_frame_header h;
  h.length = reply_len + MUX_HEADER;
  if (session == 0) {
    h.type = refuse ? 3 : 2;
    h.byte = agreed;
  } else {
    h.type = refuse ? 12 : 11;
    h.byte = session;
  }
  if (flags & MUX_FLAG_FRAMED) h.byte |= 0x80;
  h.value = capacity;
  return h;
}

// ---- multiplexed listeners -------------------------------------------------------

namespace {

void set_status(asf_control_block *cb, int32_t status, int32_t secondary = 0) {
  if (!cb) return;
  cb->status = status;
  cb->secondary = secondary;
}

// A reference, so that callers can relink the head in place; they hold the global mutex.
muxcon *&list_head(asf_global *g) { return reinterpret_cast<muxcon *&>(g->mux_list); }

// The listener's muxcon; the caller holds the global mutex.
muxcon *find(asf_global *g, asf_assoc *listener) {
  for (muxcon *mc = list_head(g); mc; mc = mc->next)
    if (mc->listener == listener) return mc;
  return nullptr;
}

void muxcon_free(muxcon *mc) {
  os_cond_destroy(&mc->muxcon_available);
  os_mutex_destroy(mc->slglobal_lock);
  os_pool_free(ASF_POOL_GLOBAL, mc);
}

}  // namespace

// A failed lock reads as no listener, and a count of 0 makes sl_mux_first_agree refuse framing.
extern "C" int32_t sl_mux_listener_count(void) {
  asf_global *g = asf_global_state;
  if (!g || os_mutex_lock(g->mutex) != 0) return 0;
  int32_t n = 0;
  for (muxcon *mc = list_head(g); mc; mc = mc->next) ++n;
  os_mutex_unlock(g->mutex);
  return n;
}

extern "C" int32_t sl_mux_muxcon_init(asf_control_block *cb, asf_assoc *listener) {
  asf_global *g = asf_global_state;
  if (!g) {
    set_status(cb, ASF_E_MUTEX);
    return -1;
  }
  auto *mc = static_cast<muxcon *>(os_pool_alloc(ASF_POOL_GLOBAL, sizeof(muxcon)));
  if (!mc) {
    set_status(cb, ASF_E_NOMEM, 12);
    return -1;
  }
  // The record is finished before the global mutex is taken, so no other thread can find it half
  // made.
  if (os_mutex_create(&mc->slglobal_lock, "slglobal_lock", 0) != 0 ||
      os_cond_init(&mc->muxcon_available, "muxcon_available") != 0) {
    muxcon_free(mc);
    set_status(cb, ASF_E_MUTEX);
    return -1;
  }
  mc->listener = listener;
  if (os_mutex_lock(g->mutex) != 0) {
    muxcon_free(mc);
    set_status(cb, ASF_E_MUTEX);
    return -1;
  }
  muxcon **at = &list_head(g);
  while (*at) at = &(*at)->next;
  *at = mc;
  os_mutex_unlock(g->mutex);
  return 0;
}

extern "C" void sl_mux_muxcon_remove(asf_assoc *listener) {
  asf_global *g = asf_global_state;
  if (!g || os_mutex_lock(g->mutex) != 0) return;
  muxcon *mc = nullptr;
  for (muxcon **at = &list_head(g); *at; at = &(*at)->next) {
    if ((*at)->listener == listener) {
      mc = *at;
      *at = mc->next;
      break;
    }
  }
  os_mutex_unlock(g->mutex);
  if (!mc) return;
  // No receive can reach the record any more: its queue is taken whole,
  // and each entry is answered outside every queue lock (the answer takes
  // the connection's locks, which a queuing receive holds before these).
  os_mutex_lock(mc->slglobal_lock);
  sl_mux_new_session *e = mc->head;
  mc->head = mc->tail = nullptr;
  os_mutex_unlock(mc->slglobal_lock);
  muxcon_free(mc);
  while (e) {
    sl_mux_new_session *next = e->next;
    sl_mux_drop_new_session(e);
    e = next;
  }
}

extern "C" void sl_mux_free_new_session(sl_mux_new_session *e) {
  if (!e) return;
  os_pool_free(ASF_POOL_ASSOC, e->payload);
  os_pool_free(ASF_POOL_ASSOC, e);
}

extern "C" int32_t sl_mux_signal_listener(asf_control_block *cb, muxcon *mc) {
  if (!mc || os_cond_signal(&mc->muxcon_available) != 0) {
    set_status(cb, ASF_E_FRAME);
    return -1;
  }
  return 0;
}

extern "C" int32_t sl_mux_queue_new_session(asf_control_block *cb, const mux_frame_header *h,
                                            const unsigned char *payload, int32_t len, slcommon *c) {
  asf_assoc *a = cb->assoc;
  auto *e = static_cast<sl_mux_new_session *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(sl_mux_new_session)));
  // At least one byte, so that an empty payload still gives a pointer and null keeps meaning no
  // memory.
  unsigned char *copy = static_cast<unsigned char *>(os_pool_alloc(ASF_POOL_ASSOC, len > 0 ? (size_t)len : 1));
  if (!e || !copy || len < 0) {
    os_pool_free(ASF_POOL_ASSOC, e);
    os_pool_free(ASF_POOL_ASSOC, copy);
    set_status(cb, ASF_E_NOMEM, 12);
    return -1;
  }
  e->header = *h;
  if (len > 0) memcpy(copy, payload, (size_t)len);
  e->payload = copy;
  e->payload_len = len;
  e->common = c;
  e->receiver = a;
  e->binding = a->binding;
  e->binding_size = a->binding_size;
  e->drv = a->drv;
  e->ops = a->ops;
  asf_global *g = asf_global_state;
  // The global mutex stays held until the entry is in: sl_mux_muxcon_remove cannot unlink and free
  // the record meanwhile.
  if (!g || os_mutex_lock(g->mutex) != 0) {
    sl_mux_free_new_session(e);
    set_status(cb, ASF_E_FRAME);
    return -1;
  }
  muxcon *mc = list_head(g);
  if (!mc || os_mutex_lock(mc->slglobal_lock) != 0) {
    os_mutex_unlock(g->mutex);
    sl_mux_free_new_session(e);
    set_status(cb, ASF_E_FRAME);
    return -1;
  }
  // Kept for undoing the append. With A queued, B goes behind it; if the signal fails, A is the
  // tail again. The lock hides the entry from the accept until then.
  sl_mux_new_session *before = mc->tail;
  if (before) before->next = e;
  else mc->head = e;
  mc->tail = e;
  int32_t rc = sl_mux_signal_listener(cb, mc);
  if (rc != 0) {
    // Not signalled: taken out again, so that the caller refuses it.
    if (before) before->next = nullptr;
    else mc->head = nullptr;
    mc->tail = before;
  }
  os_mutex_unlock(mc->slglobal_lock);
  os_mutex_unlock(g->mutex);
  if (rc != 0) sl_mux_free_new_session(e);
  return rc;
}

extern "C" int32_t sl_mux_dequeue_new_session(asf_control_block *cb, asf_assoc *listener,
                                              sl_mux_new_session **out) {
  *out = nullptr;
  asf_global *g = asf_global_state;
  if (!g || os_mutex_lock(g->mutex) != 0) {
    set_status(cb, ASF_E_FRAME);
    return -1;
  }
  muxcon *mc = find(g, listener);
  // Released before the wait, because sl_mux_queue_new_session needs it to add the entry waited
  // for.
  os_mutex_unlock(g->mutex);
  if (!mc || os_mutex_lock(mc->slglobal_lock) != 0) {
    set_status(cb, ASF_E_FRAME);
    return -1;
  }
  // A wait can return with the queue still empty, so the head is tested again.
  while (!mc->head) {
    if (os_cond_wait(&mc->muxcon_available, mc->slglobal_lock) != 0) {
      os_mutex_unlock(mc->slglobal_lock);
      set_status(cb, ASF_E_FRAME);
      return -1;
    }
  }
  sl_mux_new_session *e = mc->head;
  mc->head = e->next;
  // A tail left on the taken entry would make the next append write into it.
  if (!mc->head) mc->tail = nullptr;
  e->next = nullptr;
  os_mutex_unlock(mc->slglobal_lock);
  *out = e;
  return 0;
}
