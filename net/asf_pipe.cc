// The named-pipe driver over the Win32 stand-in's named pipes.
#include "net/asf_pipe.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "net/asf_assoc.h"
#include "oslib/file_io.h"
#include "runtime/rt_tls.h"
#include "win32/w32_core.h"
#include "win32/w32_file.h"
#include "win32/w32_handles.h"
#include "win32/w32_pipes.h"
#include "win32/w32_process.h"

namespace {

enum { PIPE_BUFSIZE = 4096, PIPE_TIMEOUT_MS = 30000 };

int32_t &os_errno() { return rt_tls()->os_errno; }

// Besides translating, this leaves the number in the per-thread slot, so a later read of
// os_errno() still finds it. asf_pipe_connect depends on that when it reports a failed retry loop.
int32_t mapped(DWORD err) {
  int32_t e = nt_errno_from_win32((int32_t)err);
  os_errno() = e;
  return e;
}

// Layout of the address record's part bytes: the host at offset 0 and the service at offset 16,
// both NUL-terminated.
struct pipe_addr {
  char host[ASF_PIPE_HOST_ROOM];
  char service[ASF_PIPE_SERVICE_ROOM];
};
// asf_pipe_parse and addr_get copy the whole struct to and from the record with memcpy, so it must
// fit there.
static_assert(sizeof(pipe_addr) <= sizeof(asf_addr_rec::part));

// Works on a copy and forces a NUL into the last byte of both fields, so strcasecmp and snprintf
// stop inside them whatever the record held.
pipe_addr addr_get(const asf_addr_rec &rec) {
  pipe_addr a;
  memcpy(&a, rec.part, sizeof a);
  a.host[sizeof a.host - 1] = '\0';
  a.service[sizeof a.service - 1] = '\0';
  return a;
}

ipc_pipe_state *new_state() {
  return static_cast<ipc_pipe_state *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(ipc_pipe_state)));
}

// Frees the memory but leaves any pipe handle open; error paths close theirs first. The cleared
// pointer makes a later send or receive report an error and a later close return 0 at once.
void drop_state(asf_driver_block *drv) {
  os_pool_free(ASF_POOL_ASSOC, drv->state);
  drv->state = nullptr;
}

// A setting read at every busy connect: atoi of the value, the default when
// unset or empty.
int setting(const char *name, int dflt) {
  const char *v = getenv(name);
  return v && *v ? atoi(v) : dflt;
}

// A failed open gives INVALID_HANDLE_VALUE, whereas the state marks "no handle" with null, so a
// result must be tested before it is stored. OPEN_EXISTING makes a missing pipe an error.
HANDLE open_pipe(const char *path) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

int32_t unsupported(asf_control_block *ctl) {
  asf_set_status(ctl, ASF_E_NOT_SUPPORTED, 0);
  return -1;
}

// ---- slots -----------------------------------------------------------------------
int32_t pipe_accept(asf_driver_block *ldrv, asf_assoc *na, asf_driver_request **, asf_control_block *ctl) {
  // Two states take part: the listener's holds the new instance while it waits for a client, then
  // the accepted association's takes it over. Until that handover this function owns h, and each
  // failure closes it and clears lst->handle.
  auto *lst = static_cast<ipc_pipe_state *>(ldrv->state);
  if (!lst || !na || !na->binding) {
    asf_set_status(ctl, ASF_E_ACCEPT, 0);
    return -1;
  }
  lst->code = 3;
  char path[ASF_PIPE_PATH_ROOM];
  asf_pipe_build_native(&ldrv->request_addr, path);
  SECURITY_ATTRIBUTES sa = {sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  int32_t size = ldrv->bufsize > 0 ? ldrv->bufsize : PIPE_BUFSIZE;
  HANDLE h = CreateNamedPipeA(path, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES,
                              (DWORD)size, (DWORD)size, PIPE_TIMEOUT_MS, &sa);
  if (h == INVALID_HANDLE_VALUE) {
    asf_set_status(ctl, ASF_E_ACCEPT, mapped(GetLastError()));
    return -1;
  }
  lst->handle = h;
  // With no overlapped record this blocks the calling thread until a client has opened the
  // instance.
  if (!ConnectNamedPipe(h, nullptr)) {
    asf_set_status(ctl, ASF_E_OS, mapped(GetLastError()));
    CloseHandle(h);
    lst->handle = nullptr;
    return -1;
  }
  // The caller must have bound this block's ops already, since set_socket_options is called
  // through them below.
  asf_driver_block *nd = &na->binding->drv;
  ipc_pipe_state *st = new_state();
  if (!st) {
    asf_set_status(ctl, ASF_E_NOMEM, os_errno());
    CloseHandle(h);
    lst->handle = nullptr;
    return -1;
  }
  nd->state = st;
  os_errno() = 0;
  nd->flags |= ASF_DRV_ACCEPTED;
  nd->ops.set_socket_options(nd, 0, 0);
  // The new state does not hold the handle yet, so a failure here closes h directly and then drops
  // the state.
  if (asf_alloc_buffers(nd, na, ctl) != 0) {
    CloseHandle(h);
    lst->handle = nullptr;
    drop_state(nd);
    return -1;
  }
  st->handle = h;
  lst->handle = nullptr;  // the next accept makes a fresh instance
  return 0;
}

int32_t pipe_send(asf_driver_block *drv, asf_buffer *buf, asf_control_block *ctl) {
  auto *st = static_cast<ipc_pipe_state *>(drv->state);
  if (!st || !buf) {
    asf_set_status(ctl, ASF_E_WRITE, 0);
    return -1;
  }
  st->code = 4;
  // One write may take part of the data. With len 10 and put 4, cur moves on by 4 and the next
  // pass sends the remaining 6.
  while (buf->len > 0) {
    os_errno() = 0;
    DWORD put = 0;
    if (!WriteFile(st->handle, buf->cur, (DWORD)buf->len, &put, nullptr)) {
      int32_t e = mapped(GetLastError());
      // A buffer whose owner is -2 stays with the caller: it is neither put back here nor rewound
      // after success.
      if (buf->owner != -2 && drv->assoc) asf_buffer_put(drv->assoc, ASF_SLOT_SEND | ASF_SLOT_NORMAL, buf);
      asf_set_status(ctl, ASF_E_WRITE, e);
      return -1;
    }
    buf->cur += put;
    buf->len -= (int32_t)put;
  }
  if (buf->owner == -2) return 0;
  // Rewinds the buffer for the next message, behind its reserved front. A capacity of 4096 with a
  // reserve of 64 gives a len of 4032.
  buf->cur = buf->start + buf->reserve;
  buf->len = buf->capacity - buf->reserve;
  // Stored directly: a buffer handed out by the next-send-buffer service
  // never left the slot.
  if (drv->assoc && !drv->assoc->slots[ASF_BUF_SEND]) drv->assoc->slots[ASF_BUF_SEND] = buf;
  return 0;
}

int32_t pipe_receive(asf_driver_block *drv, asf_buffer **bufp, asf_control_block *ctl) {
  auto *st = static_cast<ipc_pipe_state *>(drv->state);
  if (!st || !bufp) {
    asf_set_status(ctl, ASF_E_OS, 0);
    return -1;
  }
  st->code = 5;
  bool from_slot = false;
  // The caller may pass its own buffer or null. Null borrows the one in the receive slot, and
  // from_slot remembers this so that a failed read returns it.
  if (!*bufp) {
    if (!drv->assoc || asf_buffer_take(drv->assoc, ASF_SLOT_RECEIVE | ASF_SLOT_NORMAL, bufp) != 0) {
      asf_set_status(ctl, ASF_E_NO_RECEIVE, 0);
      return -1;
    }
    from_slot = true;
  }
  asf_buffer *b = *bufp;
  // At most 4096 bytes, and never more than the buffer holds.
  DWORD room = (DWORD)(b->capacity < PIPE_BUFSIZE ? (b->capacity > 0 ? b->capacity : 0) : PIPE_BUFSIZE);
  DWORD got = 0;
  // A single read: the caller gets whatever it delivers, which may be less than room, and has to
  // call again for more.
  BOOL ok = ReadFile(st->handle, b->start, room, &got, nullptr);
  if (ok && got > 0) {
    b->cur = b->start;
    b->len = (int32_t)got;
    return 0;
  }
  // A read that succeeds with no bytes is also reported as a failure. There is no Win32 error to
  // translate then, so the thread's current error number is used.
  if (ok) {
    b->cur = b->start;
    asf_set_status(ctl, ASF_E_OS, os_errno());
  } else {
    asf_set_status(ctl, ASF_E_OS, mapped(GetLastError()));
  }
  if (from_slot) {
    asf_buffer_put(drv->assoc, ASF_SLOT_RECEIVE | ASF_SLOT_NORMAL, b);
    *bufp = nullptr;
  }
  return -1;
}

int32_t pipe_send_urgent(asf_driver_block *, asf_buffer *, asf_control_block *ctl) { return unsupported(ctl); }
int32_t pipe_take_urgent(asf_driver_block *, asf_buffer **, asf_control_block *ctl) { return unsupported(ctl); }
int32_t pipe_get_handle(asf_driver_block *, void *, asf_control_block *ctl) { return unsupported(ctl); }
// Unlike the other unsupported slots, this one passes on the thread's error number instead of 0.
int32_t pipe_wait(asf_driver_block *, int32_t, asf_control_block *ctl) {
  asf_set_status(ctl, ASF_E_NOT_SUPPORTED, os_errno());
  return -1;
}
// This slot has no control block; the status goes into err[0] and err[1] is left as it was.
int32_t pipe_save(asf_driver_block *, asf_flat_buffer *, int32_t err[2]) {
  err[0] = ASF_E_NOT_SUPPORTED;
  return -1;
}

// A block without state returns 0 with the control block untouched, so a second close does
// nothing. Otherwise the status is set last, replacing anything asf_free_buffers may have left in
// it.
int32_t pipe_close(asf_driver_block *drv, int32_t, asf_control_block *ctl) {
  auto *st = static_cast<ipc_pipe_state *>(drv->state);
  if (!st) return 0;
  if (st->handle) CloseHandle(st->handle);
  st->handle = nullptr;
  drv->flags |= ASF_DRV_CLOSED;
  asf_free_buffers(drv, ctl);
  drv->state = nullptr;
  asf_set_status(ctl, 0, 0);
  return 0;
}

int32_t pipe_spare(void) { return 0; }
int32_t pipe_read_native(const void *, asf_addr_rec *) { return -1; }
// Must succeed although it does nothing, because pipe_accept calls it for each accepted
// connection.
int32_t pipe_set_options(asf_driver_block *, intptr_t, int32_t) { return 0; }
int32_t pipe_arm_urgent(asf_assoc *, asf_driver_block *) { return -1; }

}  // namespace

extern "C" int32_t asf_pipe_init(asf_control_block *, asf_init_params *, int32_t, const char *) { return 0; }
extern "C" int32_t asf_pipe_terminate(asf_control_block *, asf_flags_params *) { return 0; }

extern "C" int32_t asf_pipe_restore(asf_driver_block *, asf_flat_buffer *, asf_control_block *ctl) {
  return unsupported(ctl);
}

extern "C" int32_t asf_pipe_parse(const char *text, asf_addr_rec *addr, asf_control_block *ctl,
                                  asf_driver_block *) {
  if (!text || !*text || strlen(text) >= ASF_ADDR_TEXT_ROOM) {
    asf_set_status(ctl, ASF_E_ADDRESS, 0);
    return -1;
  }
  // Two bars are required and the text after the second is ignored. "dbhost|sqlpipe|ipcnmp" gives
  // hlen 6 and slen 7; an empty host or service passes.
  const char *bar1 = strchr(text, '|');
  const char *bar2 = bar1 ? strchr(bar1 + 1, '|') : nullptr;
  size_t hlen = bar1 ? (size_t)(bar1 - text) : 0;
  size_t slen = bar2 ? (size_t)(bar2 - bar1 - 1) : 0;
  if (!bar2 || hlen >= ASF_PIPE_HOST_ROOM || slen >= ASF_PIPE_SERVICE_ROOM) {
    asf_set_status(ctl, ASF_E_ADDRESS, 0);
    return -1;
  }
  // Both lengths are below their field sizes, so the zeroed struct keeps a terminator after each
  // copy. The record is written last, and rejected text leaves it unchanged.
  pipe_addr a;
  memset(&a, 0, sizeof a);
  memcpy(a.host, text, hlen);
  memcpy(a.service, bar1 + 1, slen);
  memcpy(addr->part, &a, sizeof a);
  return 0;
}

extern "C" int32_t asf_pipe_build_native(asf_addr_rec *addr, void *native) {
  pipe_addr a = addr_get(*addr);
  char computer[16] = "";
  DWORD n = sizeof computer;
  const char *host = a.host;
  if (GetComputerNameA(computer, &n)) {
    if (strcasecmp(a.host, computer) == 0) host = ".";
  } else {
    host = "";  // no server can match this path
  }
  // The longest path is 2 + 15 + 6 + 275 = 298 characters, which with its NUL fits the 300 bytes
  // the caller must supply.
  snprintf(static_cast<char *>(native), ASF_PIPE_PATH_ROOM, "\\\\%s\\PIPE\\%s", host, a.service);
  return 0;
}

extern "C" int32_t asf_pipe_connect(asf_driver_block *drv, asf_driver_request *req, asf_control_block *ctl) {
  drv->flags |= ASF_DRV_CONNECTING;
  // The ops must be bound before the address is parsed, since parse_address is called through
  // them.
  if (asf_bind_driver_ops(nullptr, drv) != 0) {
    asf_set_status(ctl, ASF_E_DRIVER_ID, 0);
    return -1;
  }
  ipc_pipe_state *st = new_state();
  if (!st) {
    asf_set_status(ctl, ASF_E_NOMEM, os_errno());
    return -1;
  }
  drv->state = st;
  // Without address text the connect uses whatever drv->request_addr already holds.
  if (req && req->spec && req->spec->kind == ASF_ADDR_TEXT &&
      drv->ops.parse_address(req->spec->text, &drv->request_addr, ctl, drv) != 0) {
    drop_state(drv);
    return -1;
  }
  char path[ASF_PIPE_PATH_ROOM];
  asf_pipe_build_native(&drv->request_addr, path);
  HANDLE h = open_pipe(path);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err != ERROR_PIPE_BUSY) {
      asf_set_status(ctl, ASF_E_OS, mapped(err));
      drop_state(drv);
      return -1;
    }
    // Stays 1 until an open succeeds, which is how the check after the loop recognises that the
    // retries ran out.
    st->busy = 1;
    int wait_s = setting("TAVL_NPIPE_CONN_TIMEOUT", 3);
    int retries = setting("TAVL_NPIPE_CONN_RETRY", 60);
    bool failed = false;
    // Each pass sleeps before it opens, and the count is tested afterwards, so a count of 0 still
    // gives one pass. The defaults add up to 60 sleeps of 3 seconds, 180 seconds in all.
    do {
      os_sleep(wait_s > 0 ? (uint32_t)wait_s : 0);
      h = open_pipe(path);
      if (h != INVALID_HANDLE_VALUE) {
        st->busy = 0;
        break;
      }
      err = GetLastError();
      if (err != ERROR_PIPE_BUSY) {
        // The status set here is replaced after the loop, but mapped() has stored the error number
        // that the final status then reports.
        asf_set_status(ctl, ASF_E_OS, mapped(err));
        failed = true;
        break;
      }
    } while (--retries > 0);
    if (st->busy || failed) {
      asf_set_status(ctl, ASF_E_CONNECT, os_errno());
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      drop_state(drv);
      return -1;
    }
  }
  drv->bufsize = req && req->options && req->options->bufsize > 0 ? req->options->bufsize : PIPE_BUFSIZE;
  if (asf_alloc_buffers(drv, drv->assoc, ctl) != 0) {
    CloseHandle(h);
    drop_state(drv);
    return -1;
  }
  // Stored last: until here h belongs to this function, and the failure path above closes it
  // itself because drop_state would not.
  st->handle = h;
  return 0;
}

extern "C" int32_t asf_pipe_listen(asf_driver_block *drv, asf_driver_request *req, int32_t mode,
                                   asf_control_block *ctl) {
  // Mode 0 takes the address from the request, mode 2 keeps the one already in the block, and
  // other modes succeed without touching it.
  if (mode != 0 && mode != 2) return 0;
  drv->flags |= ASF_DRV_LISTENING;
  ipc_pipe_state *st = new_state();
  if (!st) {
    asf_set_status(ctl, ASF_E_NOMEM, os_errno());
    return -1;
  }
  // The old state is released once its replacement exists, so a failed allocation leaves the
  // block's state as it was.
  os_pool_free(ASF_POOL_ASSOC, drv->state);
  drv->state = st;
  if (asf_bind_driver_ops(nullptr, drv) != 0) {
    drop_state(drv);
    asf_set_status(ctl, ASF_E_DRIVER_ID, 0);
    return -1;
  }
  if (mode == 0 && req && req->spec && req->spec->kind == ASF_ADDR_TEXT &&
      drv->ops.parse_address(req->spec->text, &drv->request_addr, ctl, drv) != 0) {
    drop_state(drv);
    return -1;
  }
  // pipe_accept reads this size for each instance it creates.
  drv->bufsize = req && req->options && req->options->bufsize > 0 ? req->options->bufsize : PIPE_BUFSIZE;
  st->code = 2;
  return 0;
}

// The entries are positional and must follow the field order of asf_driver_ops. The null one is
// format_address, and pipe_spare fills two slots.
extern "C" const asf_driver_ops asf_pipe_ops = {
    asf_pipe_init, asf_pipe_terminate, asf_pipe_connect, asf_pipe_listen, pipe_accept, pipe_send,
    pipe_receive, pipe_send_urgent, pipe_take_urgent, pipe_close, pipe_save, asf_pipe_restore,
    pipe_get_handle, pipe_wait, asf_pipe_parse, nullptr, pipe_spare,
    asf_pipe_build_native, pipe_read_native,
    pipe_set_options, pipe_arm_urgent, pipe_spare};
