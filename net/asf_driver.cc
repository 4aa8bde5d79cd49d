// The driver table and the transport binding of the association core:
// driver look-up, connect, listen, accept, the data calls, close, save and
// restore for a hand-off, options, wait, and the start-up and close walks.
#include "net/asf_driver.h"

#include <errno.h>
#include <string.h>

#include "net/asf_assoc.h"
#include "net/asf_flat.h"
#include "net/asf_pipe.h"
#include "net/asf_socket.h"
#include "net/sqlhosts.h"

namespace {

// Look-ups go through table(), so replacing this pointer affects start-up, shutdown, find and
// restore at once. Bindings store row positions, which only mean something for the table they were
// taken from.
const asf_driver_row *g_table = nullptr;  // a test's table, or null

void set_status(asf_control_block *cb, int32_t status, int32_t secondary = 0) {
  cb->status = status;
  cb->secondary = secondary;
}

const asf_driver_row *table() { return g_table ? g_table : asf_driver_table; }

// A start-up record's name: 8 bytes, not necessarily terminated.
bool name_is(const char name[8], const char *what) {
  // strncmp stops at 8 bytes, so a name that fills the field needs no terminator. The length test
  // refuses a longer name that merely shares its first 8 bytes: "abcdefgh" does not match
  // "abcdefghi".
  return strncmp(name, what, 8) == 0 && strlen(what) <= 8;
}

// The association of ctl when it has a binding (and, with bound, a bound
// vector); else status -25546 and null.
asf_binding *binding_of(asf_control_block *ctl, bool bound) {
  asf_assoc *a = ctl->assoc;
  // The order matters: null and the all-ones pointer must be ruled out before magic2 is read
  // through the pointer.
  if (!a || a == (asf_assoc *)~(uintptr_t)0 || a->magic2 != ASF_MAGIC2 || !a->binding ||
      (bound && (!a->ops || !a->drv))) {
    set_status(ctl, ASF_E_BAD_ASSOC);
    return nullptr;
  }
  return a->binding;
}

// The table ends at the row with a null name, which is not counted; the built-in table gives 3.
int32_t row_count(const asf_driver_row *rows) {
  int32_t n = 0;
  while (rows[n].name) ++n;
  return n;
}

// Copies only the row's identity. The operations and the driver's state are not touched here.
void take_row(asf_binding *b, const asf_driver_row &r, asf_assoc *a) {
  b->drv.id = r.id;
  b->drv.family = r.family_name;
  b->drv.name = r.name;
  b->drv.assoc = a;
}

// Both pointers lead into the binding itself, so they are good only while it exists. Setting them
// is what lets binding_of with bound succeed, hence the calls come after the driver has succeeded.
void set_pointers(asf_assoc *a) {
  a->drv = &a->binding->drv;
  a->ops = &a->binding->drv.ops;
}


// Seven 32-bit words, 7 * 4 = 28.
enum { SAVE_BYTES = 28 };

}  // namespace

// The order of the rows is part of the hand-off: asf_driver_save writes the row's position and
// asf_driver_restore looks it up in its own table. The empty last row ends the walks. soctcp and
// socosi share the socket functions and differ in id, family and address parsing and formatting.
extern "C" const asf_driver_row asf_driver_table[] = {
    {"ipcnmp", ASF_DRV_ID_IPCNMP, nullptr, "namedpipe", asf_pipe_init, asf_pipe_terminate,
     asf_pipe_connect, asf_pipe_listen, asf_pipe_restore, nullptr, nullptr},
    {"soctcp", ASF_DRV_ID_SOCTCP, &asf_tcp_family, "socket", asf_soc_init, asf_soc_terminate,
     asf_soc_connect, asf_soc_listen, asf_soc_restore, asf_tcp_parse, asf_tcp_format},
    {"socosi", ASF_DRV_ID_SOCOSI, nullptr, "socket", asf_soc_init, asf_soc_terminate,
     asf_soc_connect, asf_soc_listen, asf_soc_restore, asf_osi_parse, asf_osi_format},
    {}};

extern "C" int32_t asf_driver_list(const asf_driver_row **out) {
  if (out) *out = table();
  return 0;
}

extern "C" void asf_driver_table_set(const asf_driver_row *rows) { g_table = rows; }

extern "C" int32_t asf_driver_startup(asf_control_block *ctl, asf_init_params *req) {
  asf_global *g = asf_global_state;
  // The global record is allocated once; a later create request finds it present and goes straight
  // to the drivers.
  if ((req->flags & ASF_INIT_CREATE) && g && !g->driver_startup) {
    auto *rec = static_cast<unsigned char *>(os_pool_alloc(ASF_POOL_GLOBAL, 12));
    if (!rec) {
      set_status(ctl, ASF_E_NOMEM, 12);
      return -1;
    }
    g->driver_startup = rec;
    if (asf_driver_init_hook() != 0) {
      set_status(ctl, ASF_E_NOMEM, 12);
      return -1;
    }
    rec[0] = 0x40;
  }
  const asf_driver_row *rows = nullptr;
  asf_driver_list(&rows);
  if (req->startup_count <= 0 || !req->startups) {
    set_status(ctl, ASF_E_BAD_REQUEST);
    return -1;
  }
  // A single record with an empty name asks for every driver in the table that has an init
  // function.
  if (req->startup_count == 1 && req->startups[0].name[0] == '\0') {
    for (const asf_driver_row *r = rows; r->name; ++r) {
      if (strcmp(r->name, "sqlmux") == 0 || !r->init) continue;
      if (r->init(ctl, req, r->id, r->name) != 0) return -1;
    }
    return 0;
  }
  for (int32_t i = 0; i < req->startup_count; ++i) {
    const asf_driver_startup_rec &s = req->startups[i];
    // A request for sqlmux is passed over rather than refused, although the built-in table has no
    // such row.
    if (name_is(s.name, "sqlmux")) continue;
    const asf_driver_row *r = rows;
    while (r->name && !name_is(s.name, r->name)) ++r;
    if (!r->name) {
      set_status(ctl, ASF_E_DRIVER_NAME);
      return -1;
    }
    if (r->init && r->init(ctl, req, r->id, r->name) != 0) return -1;
  }
  return 0;
}

// Walks the whole table, not just the drivers that were asked for at start-up. The first terminate
// that fails ends the walk, and the global record is then kept; after a full walk it is freed and
// cleared so that a later create request allocates it again.
extern "C" int32_t asf_driver_shutdown(asf_control_block *ctl, asf_flags_params *req) {
  const asf_driver_row *rows = nullptr;
  asf_driver_list(&rows);
  for (const asf_driver_row *r = rows; r->name; ++r) {
    if (strcmp(r->name, "sqlmux") == 0 || !r->terminate) continue;
    if (r->terminate(ctl, req) != 0) return -1;
  }
  if (asf_global *g = asf_global_state) {
    os_pool_free(ASF_POOL_GLOBAL, g->driver_startup);
    g->driver_startup = nullptr;
  }
  return 0;
}

// Needs only a binding, not a bound vector, so that a connect or listen that failed part way can
// still be released here. The driver's own result is ignored: the binding is freed in either case
// and that result is returned.
extern "C" int32_t asf_driver_close(asf_control_block *ctl, int32_t flags) {
  asf_binding *b = binding_of(ctl, false);
  if (!b) return -1;
  asf_assoc *a = ctl->assoc;
  if (b->state == ASF_BIND_SAVED) {
    b->flags |= 0x8;
    // After a save the connection goes on in another process, so the driver is told about the
    // hand-off by the extra flag. Without driver state there is nothing for it to close.
    if (b->drv.state && b->drv.ops.close) b->drv.ops.close(&b->drv, flags | ASF_CLOSE_HANDED_OFF, ctl);
  } else {
    b->state = ASF_BIND_CLOSED;
    if (b->drv.ops.init && b->drv.ops.close) b->drv.ops.close(&b->drv, flags, ctl);
  }
  return asf_binding_free(a);
}

extern "C" int32_t asf_driver_wait(asf_control_block *ctl, int32_t time_limit) {
  asf_binding *b = binding_of(ctl, true);
  if (!b) return -1;
  if (!b->drv.ops.wait) {
    set_status(ctl, ASF_E_BAD_ASSOC);
    return -1;
  }
  return b->drv.ops.wait(&b->drv, time_limit, ctl);
}

extern "C" int32_t asf_driver_interrupt(asf_control_block *) { return 0; }

// The driver name is whatever follows the last '|', compared exactly. With the built-in table
// "a|b|soctcp" gives 1; a null address, one without a bar or an unknown name gives -1.
extern "C" int32_t asf_driver_find(const char *address) {
  if (!address) return -1;
  const char *bar = strrchr(address, '|');
  if (!bar) return -1;
  const asf_driver_row *rows = nullptr;
  asf_driver_list(&rows);
  for (int32_t i = 0; rows[i].name; ++i) {
    if (strcmp(rows[i].name, bar + 1) == 0) return i;
  }
  return -1;
}

namespace {

// The common part of a client and a listener binding.
int32_t bind_new(asf_control_block *ctl, asf_driver_request *req, bool listener) {
  // From here on a failure leaves the binding on the association; asf_driver_close releases it.
  if (asf_binding_alloc(ctl) != 0) return -1;
  asf_assoc *a = ctl->assoc;
  asf_binding *b = a->binding;
  b->flags = listener ? 0x11 : 0x2;
  b->state = listener ? ASF_BIND_LISTENING : ASF_BIND_CONNECTING;
  // Without a text address this succeeds with no driver chosen. set_pointers is not reached, and
  // the state stays connecting or listening.
  if (!req || !req->spec || req->spec->kind != ASF_ADDR_TEXT) return 0;
  int32_t index = asf_driver_find(req->spec->text);
  if (index < 0) {
    set_status(ctl, ASF_E_DRIVER_NAME);
    return -1;
  }
  const asf_driver_row *rows = nullptr;
  asf_driver_list(&rows);
  const asf_driver_row &r = rows[index];
  // Done before the driver is called, so that it finds its id, names and association already in
  // place.
  take_row(b, r, a);
  int32_t rc = -1;
  if (listener) {
    if (r.listen) rc = r.listen(&b->drv, req, 0, ctl);
    else set_status(ctl, ASF_E_NOT_SUPPORTED);
  } else {
    if (r.connect) rc = r.connect(&b->drv, req, ctl);
    else set_status(ctl, ASF_E_NOT_SUPPORTED);
  }
  if (rc != 0) {
    b->flags |= 0x4;
    b->state = ASF_BIND_FAILED;
    return -1;
  }
  // Recorded only on success; asf_driver_save later writes this index into the image.
  b->driver_index = index;
  if (!listener) b->state = ASF_BIND_CONNECTED;
  set_pointers(a);
  return 0;
}

}  // namespace

extern "C" int32_t asf_driver_connect(asf_control_block *ctl, asf_driver_request *req) {
  return bind_new(ctl, req, false);
}

// Mode 0 makes a new listener binding, 1 closes the driver's listener but keeps the binding for
// asf_driver_close, and 2 listens again on the existing one. Other modes return 0 and change
// nothing.
extern "C" int32_t asf_driver_listen(asf_control_block *ctl, asf_driver_request *req, int32_t mode) {
  if (mode == 0) return bind_new(ctl, req, true);
  if (mode != 1 && mode != 2) return 0;
  asf_binding *b = binding_of(ctl, true);
  if (!b) return -1;
  if (mode == 1) {
    b->state = ASF_BIND_FAILED;
    return b->drv.ops.close ? b->drv.ops.close(&b->drv, ASF_CLOSE_LISTENER, ctl) : 0;
  }
  b->state = ASF_BIND_LISTENING;
  return b->drv.ops.listen ? b->drv.ops.listen(&b->drv, req, 2, ctl) : 0;
}

extern "C" int32_t asf_driver_accept(asf_control_block *ctl, asf_assoc *new_assoc,
                                     asf_driver_request **addr) {
  asf_binding *lb = binding_of(ctl, true);
  if (!lb) return -1;
  asf_assoc *listener = ctl->assoc;
  // asf_binding_alloc works on ctl->assoc, so the new association is put there for the call. The
  // listener is put back before the result is tested, so a failure also leaves ctl as it was.
  ctl->assoc = new_assoc;
  int32_t rc = asf_binding_alloc(ctl);
  ctl->assoc = listener;
  if (rc != 0) return -1;
  asf_binding *nb = new_assoc->binding;
  *nb = *lb;
  // The copy brought over the listener's identity, index and operations. Its state pointer must be
  // dropped, or closing the new association would act on the listener's state.
  nb->drv.state = nullptr;
  nb->drv.assoc = new_assoc;
  nb->state = ASF_BIND_ACCEPTING;
  if (!lb->drv.ops.accept || lb->drv.ops.accept(&lb->drv, new_assoc, addr, ctl) != 0) {
    if (!lb->drv.ops.accept) set_status(ctl, ASF_E_NOT_SUPPORTED);
    // The failure flag goes on the listener, whose state stays as it was; the failed state goes on
    // the new binding.
    lb->flags |= 0x4;
    nb->state = ASF_BIND_FAILED;
    return -1;
  }
  nb->state = ASF_BIND_CONNECTED;
  set_pointers(new_assoc);
  return 0;
}

// Send, receive and urgent send go straight to the driver without testing the entry, so a bound
// driver must supply all three.
extern "C" int32_t asf_driver_send(asf_control_block *ctl, asf_buffer *buf) {
  asf_binding *b = binding_of(ctl, true);
  if (!b) return -1;
  return b->drv.ops.send(&b->drv, buf, ctl);
}

extern "C" int32_t asf_driver_receive(asf_control_block *ctl, asf_buffer **buf) {
  asf_binding *b = binding_of(ctl, true);
  if (!b) return -1;
  return b->drv.ops.receive(&b->drv, buf, ctl);
}

extern "C" int32_t asf_driver_send_urgent(asf_control_block *ctl, asf_buffer *buf) {
  asf_binding *b = binding_of(ctl, true);
  if (!b) return -1;
  return b->drv.ops.send_urgent(&b->drv, buf, ctl);
}

extern "C" int32_t asf_driver_save(asf_control_block *ctl, asf_flat_buffer *flat) {
  asf_binding *b = binding_of(ctl, false);
  if (!b) return -1;
  unsigned char *p = asf_flat_take(flat, SAVE_BYTES);
  if (!p) {
    set_status(ctl, -1, errno);
    return -1;
  }
  // The state word is taken before the binding becomes saved, so the restoring side gets the
  // earlier state, such as connected. The last word tells it whether the driver's own data
  // follows.
  const uint32_t words[7] = {b->flags, (uint32_t)b->state, (uint32_t)b->driver_index, b->drv.flags,
                             (uint32_t)b->drv.id, (uint32_t)b->drv.bufsize, b->drv.state ? 1u : 0u};
  for (int i = 0; i < 7; ++i) asf_flat_put32(p + 4 * i, words[i]);
  if (b->drv.state) {
    int32_t err[2] = {0, 0};
    if (!b->drv.ops.save_state || b->drv.ops.save_state(&b->drv, flat, err) != 0) {
      // The driver's error pair: a driver that cannot be saved says so
      // (-25592); a failed save gives -1 with the error number.
      set_status(ctl, err[0] ? err[0] : -1, err[1]);
      return -1;
    }
  }
  // Set last, so that a failed save leaves the state unchanged and a later close is an ordinary
  // one.
  b->state = ASF_BIND_SAVED;
  return 0;
}

extern "C" int32_t asf_driver_restore(asf_control_block *ctl, asf_flat_buffer *flat) {
  const unsigned char *p = asf_flat_take(flat, SAVE_BYTES);
  if (!p) {
    set_status(ctl, -1, errno);
    return -1;
  }
  uint32_t w[7];
  for (int i = 0; i < 7; ++i) w[i] = asf_flat_get32(p + 4 * i);
  const asf_driver_row *rows = nullptr;
  asf_driver_list(&rows);
  // The image comes from another process: the index must name a row, the
  // driver id must be that row's (the row's operations run over the state
  // the id's driver saved), and the buffer size must be one a sqlhosts
  // entry can ask for (it sizes the buffers the driver allocates).
  if (w[2] >= (uint32_t)row_count(rows) || (int32_t)w[4] != rows[w[2]].id ||
      w[5] > (uint32_t)ASF_BUFSIZE_MAX || (w[6] && w[5] == 0)) {
    // The index is compared as unsigned before any row is read, so a saved -1 arrives as
    // 0xFFFFFFFF and is refused. A buffer size of 0 passes only when no driver state follows.
    // Nothing has been allocated yet.
    set_status(ctl, -1, 0);
    return -1;
  }
  if (asf_binding_alloc(ctl) != 0) return -1;
  asf_assoc *a = ctl->assoc;
  asf_binding *b = a->binding;
  b->state = ASF_BIND_RESTORING;
  b->flags = w[0];
  b->driver_index = (int32_t)w[2];
  b->drv.flags = w[3];
  b->drv.id = (int32_t)w[4];
  b->drv.bufsize = (int32_t)w[5];
  b->bufsize_copy = (int32_t)w[5];
  b->state = (int32_t)w[1];
  // The image carries numbers only; the names are pointers and must come from this process's
  // table.
  const asf_driver_row &r = rows[w[2]];
  b->drv.family = r.family_name;
  b->drv.name = r.name;
  b->drv.assoc = a;
  // Without driver state the binding comes back unbound, and set_pointers is not called.
  if (w[6]) {
    if (!r.restore || r.restore(&b->drv, flat, ctl) != 0) {
      if (!r.restore) set_status(ctl, ASF_E_NOT_SUPPORTED);
      return -1;
    }
    set_pointers(a);
  }
  return 0;
}

extern "C" int32_t asf_driver_option(asf_control_block *ctl, asf_option_params *opt) {
  asf_binding *b = binding_of(ctl, true);
  if (!b) return -1;
  // Code 1 is answered here with a null pointer and 257 is accepted without effect; other codes go
  // to the driver's get_handle.
  if (opt->code == 1) {
    opt->ptr = nullptr;
    return 0;
  }
  if (opt->code == 257) return 0;
  if (!b->drv.ops.get_handle) {
    set_status(ctl, ASF_E_NOT_SUPPORTED);
    return -1;
  }
  return b->drv.ops.get_handle(&b->drv, opt, ctl);
}
