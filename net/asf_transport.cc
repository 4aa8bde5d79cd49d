// Helpers the transport drivers share: binding a driver's vector, the
// association's four buffers, the status setter, the socket wait and the
// timed-wait mode, and the flat-buffer take of a hand-off.
#include <string.h>

#include "net/asf_assoc.h"
#include "net/asf_driver.h"
#include "net/asf_flat.h"
#include "net/asf_pipe.h"
#include "net/asf_socket.h"
#include "runtime/rt_tls.h"
#include "win32/w32_sockets.h"

// The vector is copied by value. An unknown id returns -1 and leaves ops as it was.
extern "C" int32_t asf_bind_driver_ops(void *, asf_driver_block *drv) {
  switch (drv->id) {
    case ASF_DRV_ID_SOCTCP: drv->ops = asf_tcp_ops; return 0;
    case ASF_DRV_ID_SOCOSI: drv->ops = asf_osi_ops; return 0;
    case ASF_DRV_ID_IPCNMP: drv->ops = asf_pipe_ops; return 0;
    default: return -1;
  }
}

extern "C" void asf_set_status(asf_control_block *ctl, int32_t status, int32_t secondary) {
  ctl->status = status;
  ctl->secondary = secondary;
}

namespace {

// Makes the buffer record only; the storage at start stays the caller's to free if this returns
// null. cur and len ignore the reserve here, because asf_buffer_put resets them.
asf_buffer *new_buffer(char *start, int32_t capacity, int32_t reserve) {
  auto *b = static_cast<asf_buffer *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(asf_buffer)));
  if (!b) return nullptr;
  b->start = start;
  b->cur = start;
  b->capacity = capacity;
  b->reserve = reserve;
  b->len = capacity;
  return b;
}

void free_with_storage(asf_buffer *b) {
  if (!b) return;
  os_pool_free(ASF_POOL_ASSOC, b->start);
  os_pool_free(ASF_POOL_ASSOC, b);
}

}  // namespace

// All or nothing: either the four buffers are in their slots, or everything allocated here is
// freed again and ctl holds ASF_E_NOMEM, which also stands for a slot that was already taken.
extern "C" int32_t asf_alloc_buffers(asf_driver_block *drv, asf_assoc *assoc, asf_control_block *ctl) {
  int32_t size = drv->bufsize > 0 ? drv->bufsize : 4096;
  char *send_store = static_cast<char *>(os_pool_alloc(ASF_POOL_ASSOC, (size_t)size));
  char *recv_store = static_cast<char *>(os_pool_alloc(ASF_POOL_ASSOC, (size_t)size));
  char *urgent_store = static_cast<char *>(os_pool_alloc(ASF_POOL_ASSOC, 1));
  int32_t reserve = assoc->header_reserve;
  // A reserve outside 0 to size counts as none, so that cur, which the put moves to start plus
  // reserve, stays within the storage.
  if (reserve < 0 || reserve > size) reserve = 0;
  asf_buffer *send = nullptr, *recv = nullptr, *urecv = nullptr, *usend = nullptr;
  if (send_store && recv_store && urgent_store) {
    send = new_buffer(send_store, size, reserve);
    recv = new_buffer(recv_store, size, reserve);
    // The urgent receive buffer is byte 1 of the caller's area. With no area it still gets a
    // record, of capacity 0, so its slot is filled either way.
    char *area = assoc->caller_area ? assoc->caller_area + 1 : nullptr;
    urecv = new_buffer(area, area ? 1 : 0, 0);
    usend = new_buffer(urgent_store, 1, 0);
  }
  // The slots must be free: a put into an occupied slot would fail half-way.
  bool ok = send && recv && urecv && usend;
  for (asf_buffer *slot : assoc->slots) ok = ok && slot == nullptr;
  if (ok) {
    asf_buffer_put(assoc, ASF_SLOT_SEND | ASF_SLOT_NORMAL, send);
    asf_buffer_put(assoc, ASF_SLOT_RECEIVE | ASF_SLOT_NORMAL, recv);
    asf_buffer_put(assoc, ASF_SLOT_RECEIVE | ASF_SLOT_URGENT, urecv);
    asf_buffer_put(assoc, ASF_SLOT_SEND | ASF_SLOT_URGENT, usend);
  }
  if (ok) return 0;
  // Records and storage are freed separately, because storage can exist without its record. urecv
  // loses only its record: its byte is the caller's.
  if (send) os_pool_free(ASF_POOL_ASSOC, send);
  if (recv) os_pool_free(ASF_POOL_ASSOC, recv);
  if (urecv) os_pool_free(ASF_POOL_ASSOC, urecv);
  if (usend) os_pool_free(ASF_POOL_ASSOC, usend);
  os_pool_free(ASF_POOL_ASSOC, send_store);
  os_pool_free(ASF_POOL_ASSOC, recv_store);
  os_pool_free(ASF_POOL_ASSOC, urgent_store);
  asf_set_status(ctl, ASF_E_NOMEM, rt_tls()->os_errno);
  return -1;
}

// Frees just what sits in the slots; a buffer that was taken out stays with its holder, who has to
// free it. The driver's state goes even without an association.
extern "C" int32_t asf_free_buffers(asf_driver_block *drv, asf_control_block *) {
  asf_assoc *a = drv->assoc;
  asf_buffer *b = nullptr;
  if (a) {
    for (int32_t f : {ASF_SLOT_SEND | ASF_SLOT_NORMAL, ASF_SLOT_RECEIVE | ASF_SLOT_NORMAL,
                      ASF_SLOT_SEND | ASF_SLOT_URGENT}) {
      if (asf_buffer_take(a, f, &b) == 0) free_with_storage(b);
    }
    // The urgent receive buffer's storage is the caller's area.
    if (asf_buffer_take(a, ASF_SLOT_RECEIVE | ASF_SLOT_URGENT, &b) == 0) os_pool_free(ASF_POOL_ASSOC, b);
  }
  if (drv->state) {
    os_pool_free(ASF_POOL_ASSOC, drv->state);
    drv->state = nullptr;
  }
  return 0;
}

// Returns 0 when the socket is ready, -1 on a timeout, an error or a bad kind. Nonzero seconds win
// over ms: 2 and 700 wait 2 s. With seconds 0, a negative ms waits without limit; both 0 return 0
// before kind is checked.
extern "C" int32_t asf_sock_wait(intptr_t socket, int32_t seconds, int32_t ms, int32_t kind) {
  if (seconds == 0 && ms == 0) return 0;
  if (kind < 1 || kind > 5) return -1;
  w32_timeval tv{};
  const w32_timeval *tp = &tv;
  if (seconds != 0) {
    tv.tv_sec = seconds;
  } else if (ms < 0) {
    tp = nullptr;
  } else {
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
  }
  rt_tls()->os_errno = 0;
  // Only the first entry of each set is read (count 1): the rest of the
  // large arrays is left unset rather than cleared on every wait.
  w32_fd_set r, w, e;
  r.fd_count = w.fd_count = e.fd_count = 1;
  r.fd_array[0] = w.fd_array[0] = e.fd_array[0] = (SOCKET)socket;
  // Kind 1 waits to read, 2 to write, 3 for both; 4 and 5 are 1 and 2 with the exception set
  // added, which 3 has as well.
  bool want_r = kind == 1 || kind == 3 || kind == 4;
  bool want_w = kind == 2 || kind == 3 || kind == 5;
  bool want_e = kind >= 3;
  int n = w32_select(0, want_r ? &r : nullptr, want_w ? &w : nullptr, want_e ? &e : nullptr, tp);
  return n > 0 ? 0 : -1;
}

extern "C" int32_t asf_sock_timed_on(asf_driver_block *drv, intptr_t, asf_control_block *) {
  rt_tls()->os_errno = 0;
  drv->flags |= ASF_DRV_TIMED;
  return 0;
}

extern "C" int32_t asf_sock_timed_off(asf_driver_block *drv, intptr_t, asf_control_block *) {
  rt_tls()->os_errno = 0;
  drv->flags ^= ASF_DRV_TIMED;
  return 0;
}

extern "C" void asf_driver_request_free(asf_driver_request *req) {
  if (!req) return;
  if (req->spec) {
    os_pool_free(ASF_POOL_ASSOC, req->spec->text);
    os_pool_free(ASF_POOL_ASSOC, req->spec);
  }
  os_pool_free(ASF_POOL_ASSOC, req);
}

extern "C" int32_t asf_driver_init_hook(void) { return 0; }
extern "C" int32_t asf_release_hook(void) { return 0; }
extern "C" int32_t asf_mux_hook(void) { return -1; }

extern "C" unsigned char *asf_flat_take(asf_flat_buffer *flat, int32_t n) {
  if (!flat || !flat->base || n < 0 || flat->used < 0 || flat->used > flat->capacity) return nullptr;
  // Compared by subtraction, as used + n could overflow for a large n. A refused take leaves used
  // alone, so a smaller one can still follow.
  if (n > flat->capacity - flat->used) return nullptr;
  unsigned char *p = flat->base + flat->used;
  int32_t next = flat->used + n;
  if (!(flat->flags & ASF_FLAT_UNALIGNED)) {
    // Padding follows the piece: 5 bytes from offset 0 move used to 8. It is cut at capacity: with
    // capacity 10, 1 byte taken at offset 8 gives 10, not 12, so used never passes the end.
    next = (next + 3) & ~3;
    if (next > flat->capacity) next = flat->capacity;
  }
  flat->used = next;
  return p;
}
