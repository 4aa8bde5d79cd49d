// The association object, its lists, the global state, the process identity
// and the initialize and terminate services.
#include "net/asf_assoc.h"

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "net/asf_debug.h"
#include "net/asf_flat.h"
#include "net/asf_handoff.h"
#include "net/asf_release.h"
#include "net/asf_request.h"
#include "net/csm_config.h"
#include "net/db_dirs.h"
#include "oslib/host_names.h"
#include "oslib/nt_user.h"
#include "runtime/env_settings.h"
#include "win32/w32_process.h"

extern "C" {
// Set by asf_svc_initialize on the first create request and cleared by asf_svc_terminate. It holds
// the heads, counts and mutex of the global association lists, so the functions here that need it
// test it for null first.
asf_global *asf_global_state = nullptr;
}

namespace {

// Replaces both codes at once: a call without a secondary code resets it to 0, so a value such as
// the 12 that goes with ASF_E_NOMEM does not outlive the next status. A null control block is
// ignored.
void set_status(asf_control_block *cb, int32_t status, int32_t secondary = 0) {
  if (!cb) return;
  cb->status = status;
  cb->secondary = secondary;
}

// Tests magic2 alone, and refuses the address with all bits set before reading through it. The
// binding, buffer and handoff size functions use this check, the others asf_assoc_valid.
bool transport_valid(const asf_assoc *a) {
  return a && a != (const asf_assoc *)~(uintptr_t)0 && a->magic2 == ASF_MAGIC2;
}

const asf_identity k_empty_identity = {0, -1, -1, nullptr, nullptr, nullptr, -1, -1};

// The empty hooks of the identity set-up and the layer's start-up.
int32_t identity_hook() { return 0; }
int32_t startup_hook() { return 0; }

// The communication support module configuration goes with the
// associations that used it.
int32_t unload_module_config(asf_control_block *cb) { return csm_unload_config(cb); }

// Also takes back a half-built state when initialization fails, hence the tests for null. The
// debug stream starts out as stderr, which belongs to the process and must stay open.
void free_global(asf_global *g) {
  if (!g) return;
  if (g->debug_stream && g->debug_stream != stderr) fclose(g->debug_stream);
  if (g->mutex) os_mutex_destroy(g->mutex);
  os_pool_free(ASF_POOL_GLOBAL, g->startups);
  os_pool_free(ASF_POOL_GLOBAL, g->driver_startup);
  os_pool_free(ASF_POOL_GLOBAL, g);
}


}  // namespace

extern "C" int32_t asf_assoc_valid(const asf_assoc *a) { return asf_assoc_ok(a); }

extern "C" asf_assoc *asf_assoc_create(asf_control_block *cb, int32_t role, char *caller_area) {
  auto *a = static_cast<asf_assoc *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(asf_assoc)));
  if (!a) {
    set_status(cb, ASF_E_NOMEM, 12);
    return nullptr;
  }
  if (os_mutex_create(&a->mutex, "asf_assoc", 0) != 0) {
    os_pool_free(ASF_POOL_ASSOC, a);
    set_status(cb, ASF_E_NOMEM, 12);
    return nullptr;
  }
  // The private part is embedded in the association, so it needs no allocation of its own and goes
  // away with the block.
  a->priv = &a->private_part;
  a->priv_size = ASF_PRIVATE_SIZE;
  a->role = role;
  a->caller_area = caller_area;
  a->proto_kind = ASF_PROTO_NONE;
  a->priv->role = role;
  a->priv->caller_area = caller_area;
  a->priv->peer = k_empty_identity;
  a->priv->peer_logon = -1;
  a->priv->peer_word = -1;
  // The magics are written after the other fields, so the association does not pass
  // transport_valid before it is filled in.
  a->magic = ASF_MAGIC;
  a->magic2 = ASF_MAGIC2;
  set_status(cb, 0);
  return a;
}

// The caller unlinks the association first, since no list is touched here. The protocol record and
// the binding have to go before the magics are cleared, because asf_proto_free and
// asf_binding_free both refuse an association that fails its check.
extern "C" int32_t asf_assoc_destroy(asf_assoc *a) {
  if (!asf_assoc_valid(a)) return -1;
  if (a->proto_kind == ASF_PROTO_ALLOCATED && asf_proto_free(a) != 0) return -1;
  if (a->binding) asf_binding_free(a);
  a->role = 0;
  a->magic = 0;
  a->magic2 = 0;
  if (os_mutex_destroy(a->mutex) != 0) return -1;
  os_pool_free(ASF_POOL_ASSOC, a);
  return 0;
}

extern "C" int32_t asf_assoc_role(asf_assoc *a, char **caller_area) {
  if (!asf_assoc_valid(a)) return -1;
  if (caller_area) *caller_area = a->caller_area;
  return a->role;
}

extern "C" int32_t asf_assoc_handoff_size(asf_assoc *a) {
  return transport_valid(a) ? ASF_HANDOFF_SIZE : -1;
}

// Gives cb->assoc a protocol record for the given names. With a record already there, the call
// fails unless reuse is set; with reuse, equal names keep the record and return 0, and different
// names replace it.
extern "C" int32_t asf_proto_alloc(asf_control_block *cb, int32_t reuse, const char *server_type,
                                   const char *protocol) {
  asf_assoc *a = cb->assoc;
  if (!asf_assoc_valid(a)) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  // Names are compared and kept as 8 bytes padded with zeros, without a terminator when all 8 are
  // used. "abcdefghij" is kept as "abcdefgh", so names that differ after the eighth byte count as
  // equal, and a null name equals an empty one.
  char st[8] = {}, pr[8] = {};
  if (server_type) memcpy(st, server_type, strnlen(server_type, sizeof st));
  if (protocol) memcpy(pr, protocol, strnlen(protocol, sizeof pr));
  if (a->proto) {
    if (!reuse) return -1;
    if (memcmp(a->server_type, st, 8) == 0 && memcmp(a->protocol, pr, 8) == 0) return 0;
    // The old record goes before the new one is allocated, so if the allocation fails the
    // association is left without a record.
    asf_proto_free(a);
  }
  void *block = os_pool_alloc(ASF_POOL_ASSOC, ASF_PROTO_SIZE + ASF_PROTO_WORK_SIZE);
  if (!block) {
    set_status(cb, ASF_E_NOMEM, 12);
    return -1;
  }
  a->proto = block;
  a->proto_size = ASF_PROTO_SIZE;
  // The work area is the tail of the same block, so freeing proto releases both and proto_work
  // must not be freed by itself.
  a->proto_work = static_cast<char *>(block) + ASF_PROTO_SIZE;
  a->proto_work_size = ASF_PROTO_WORK_SIZE;
  if (a->binding) asf_binding_free(a);  // a new record starts without a transport
  for (asf_buffer *&s : a->slots) s = nullptr;
  memcpy(a->server_type, st, 8);
  memcpy(a->protocol, pr, 8);
  a->header_reserve = ASF_HEADER_RESERVE;
  a->proto_kind = ASF_PROTO_ALLOCATED;
  return 0;
}

// Releases the block just for ASF_PROTO_ALLOCATED. With another kind, the pointers and names stay
// as they are and the kind alone is reset.
extern "C" int32_t asf_proto_free(asf_assoc *a) {
  if (!asf_assoc_valid(a)) return -1;
  if (a->proto_kind == ASF_PROTO_ALLOCATED) {
    os_pool_free(ASF_POOL_ASSOC, a->proto);
    a->proto = nullptr;
    a->proto_size = 0;
    a->proto_work = nullptr;
    a->proto_work_size = 0;
    memset(a->server_type, 0, sizeof a->server_type);
    memset(a->protocol, 0, sizeof a->protocol);
  }
  a->proto_kind = ASF_PROTO_NONE;
  return 0;
}

extern "C" int32_t asf_binding_alloc(asf_control_block *cb) {
  asf_assoc *a = cb->assoc;
  if (!transport_valid(a)) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  // The new binding is allocated before the old one is freed, so running out of memory leaves the
  // association with the binding it had.
  auto *b = static_cast<asf_binding *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(asf_binding)));
  if (!b) {
    set_status(cb, ASF_E_NOMEM, 12);
    return -1;
  }
  // Must come before the new pointer is stored, because asf_binding_free sets binding to null. It
  // also clears drv and ops, so a replaced binding does not leave its driver behind.
  if (a->binding) asf_binding_free(a);
  a->binding = b;
  a->binding_size = ASF_BINDING_SIZE;
  return 0;
}

extern "C" int32_t asf_binding_free(asf_assoc *a) {
  if (!transport_valid(a)) return -1;
  if (a->binding) os_pool_free(ASF_POOL_ASSOC, a->binding);
  a->binding = nullptr;
  a->binding_size = 0;
  a->drv = nullptr;
  a->ops = nullptr;
  return 0;
}

// Copies pointers, not contents: afterwards both associations refer to the same binding block,
// driver and operations.
extern "C" int32_t asf_binding_share(asf_assoc *from, asf_assoc *to) {
  if (!transport_valid(from) || !transport_valid(to) || !from->binding) return -1;
  to->binding = from->binding;
  to->binding_size = from->binding_size;
  to->drv = from->drv;
  to->ops = from->ops;
  return 0;
}

namespace {
// Send is tested before receive, so send wins if both flags are given. Urgent with receive gives
// ASF_BUF_URGENT_RECEIVE; neither direction gives -1, which callers must test before they index
// the slots.
int32_t slot_index(int32_t flags) {
  bool urgent = flags & ASF_SLOT_URGENT;
  if (flags & ASF_SLOT_SEND) return urgent ? ASF_BUF_URGENT_SEND : ASF_BUF_SEND;
  if (flags & ASF_SLOT_RECEIVE) return urgent ? ASF_BUF_URGENT_RECEIVE : ASF_BUF_RECEIVE;
  return -1;
}
}  // namespace

// A slot holds one buffer, and an occupied slot is refused rather than overwritten, so the old
// buffer has to be taken out first.
extern "C" int32_t asf_buffer_put(asf_assoc *a, int32_t flags, asf_buffer *buf) {
  int32_t i = slot_index(flags);
  if (!transport_valid(a) || !buf || i < 0 || a->slots[i]) return -1;
  if (flags & ASF_SLOT_SEND) {
    // A send buffer is reset so that data starts behind the reserved front part. With capacity 100
    // and reserve 20, cur is start + 20 and len is 80. A receive buffer goes in with its position
    // unchanged.
    buf->cur = buf->start + buf->reserve;
    buf->len = buf->capacity - buf->reserve;
  }
  a->slots[i] = buf;
  return 0;
}

extern "C" int32_t asf_buffer_take(asf_assoc *a, int32_t flags, asf_buffer **out) {
  int32_t i = slot_index(flags);
  if (!transport_valid(a) || !out || i < 0 || !a->slots[i]) return -1;
  *out = a->slots[i];
  // With ASF_SLOT_PEEK the buffer stays in its slot; otherwise the slot is emptied and the next
  // asf_buffer_put can fill it.
  if (!(flags & ASF_SLOT_PEEK)) a->slots[i] = nullptr;
  return 0;
}

// Puts the association at the head of the list under the mutex. The association must not be in a
// list yet, as its links are overwritten, and next_link has to be the address of its own
// priv->next, the link that asf_list_remove follows.
extern "C" int32_t asf_list_insert(asf_assoc *a, asf_assoc **next_link, os_mutex *m,
                                   asf_assoc **head, int32_t *count) {
  if (!asf_assoc_valid(a) || !next_link || !head || !count) return -1;
  int32_t rc = os_mutex_lock(m);
  if (rc != 0) return rc;
  asf_assoc *old = *head;
  // The old head is checked under the lock and before any link changes, so a bad head leaves the
  // list and the count as they were.
  if (old && !asf_assoc_valid(old)) {
    os_mutex_unlock(m);
    return -1;
  }
  *next_link = old;
  a->priv->prev = nullptr;
  if (old) old->priv->prev = a;
  *head = a;
  ++*count;
  return os_mutex_unlock(m);
}

// Unlinks the association under the mutex and lowers the count. Removing one that is not in the
// list returns the result of the unlock and leaves the count alone.
extern "C" int32_t asf_list_remove(os_mutex *m, asf_assoc **head, asf_assoc *a, int32_t *count) {
  if (!asf_assoc_valid(a) || !head || !count) return -1;
  int32_t rc = os_mutex_lock(m);
  if (rc != 0) return rc;
  asf_assoc_private *p = a->priv;
  // An association that is not in this list is left alone.
  if (p->prev == nullptr && *head != a) return os_mutex_unlock(m);
  if (p->prev) p->prev->priv->next = p->next;
  else *head = p->next;
  if (p->next) p->next->priv->prev = p->prev;
  // With both links cleared, a second removal stops at the membership test above instead of
  // lowering the count again.
  p->prev = p->next = nullptr;
  --*count;
  asf_global *g = asf_global_state;
  // The clients of an accepted association outlive its removal: their chain is put in front of the
  // global client list. With children c1, c2 and global client g1, the list becomes c1, c2, g1 and
  // client_count grows by 2. The global lists change here under the mutex passed in, which
  // asf_assoc_unlink makes the global one for this role.
  if (a->role == ASF_ROLE_ACCEPTED && p->first_child && g) {
    asf_assoc *first = p->first_child, *last = first;
    int32_t moved = 0;
    for (asf_assoc *c = first; c; c = c->priv->next) {
      // Without a parent, a later asf_assoc_unlink looks for this client in the global list, where
      // it now is.
      c->priv->parent = nullptr;
      last = c;
      ++moved;
    }
    last->priv->next = g->clients;
    if (g->clients) g->clients->priv->prev = last;
    first->priv->prev = nullptr;
    g->clients = first;
    g->client_count += moved;
    p->first_child = nullptr;
    p->child_count = 0;
  }
  return os_mutex_unlock(m);
}

// Picks the list by role. A client whose parent is a valid accepted association is in that
// parent's child list, guarded by the parent's mutex; other clients, accepted associations and
// listeners are in the global lists under the global mutex.
extern "C" int32_t asf_assoc_unlink(asf_assoc *a) {
  if (!asf_assoc_valid(a)) return -1;
  asf_assoc *parent = a->priv->parent;
  if (a->role == ASF_ROLE_CLIENT && asf_assoc_valid(parent) && parent->role == ASF_ROLE_ACCEPTED) {
    int32_t rc = asf_list_remove(parent->mutex, &parent->priv->first_child, a,
                                 &parent->priv->child_count);
    if (rc == 0) a->priv->parent = nullptr;
    return rc;
  }
  asf_global *g = asf_global_state;
  if (!g) return -1;
  switch (a->role) {
    case ASF_ROLE_CLIENT: return asf_list_remove(g->mutex, &g->clients, a, &g->client_count);
    case ASF_ROLE_ACCEPTED: return asf_list_remove(g->mutex, &g->accepted, a, &g->accepted_count);
    case ASF_ROLE_LISTENER: return asf_list_remove(g->mutex, &g->listeners, a, &g->listener_count);
    default: return -1;
  }
}

// Returns null both for null text and for a failed allocation, so a caller that allows null text
// has to tell the two apart. The copy belongs to the given pool.
extern "C" char *asf_strdup(int32_t pool, const char *text) {
  if (!text) return nullptr;
  size_t n = strlen(text) + 1;
  auto *c = static_cast<char *>(os_pool_alloc(pool, n));
  if (c) memcpy(c, text, n);
  return c;
}

// Describes memory that the caller supplies. The descriptor comes from ASF_POOL_ASSOC whatever
// pool is passed, which is just recorded, and asf_flat_free releases the descriptor but not base.
// Unless ASF_FLAT_UNALIGNED is set, base must be a multiple of 4: 0x1000 is accepted, 0x1002 is
// not.
extern "C" asf_flat_buffer *asf_flat_new(int32_t flags, int32_t pool, void *base, int32_t capacity) {
  if (!base || capacity < 0) return nullptr;
  if (!(flags & ASF_FLAT_UNALIGNED) && ((uintptr_t)base % 4) != 0) return nullptr;
  auto *f = static_cast<asf_flat_buffer *>(os_pool_alloc(ASF_POOL_ASSOC, sizeof(asf_flat_buffer)));
  if (!f) return nullptr;
  f->flags = flags;
  f->pool = pool;
  f->base = static_cast<unsigned char *>(base);
  f->capacity = capacity;
  f->used = 0;
  return f;
}

extern "C" int32_t asf_flat_free(asf_flat_buffer *flat) {
  if (!flat) return -1;
  os_pool_free(ASF_POOL_ASSOC, flat);
  return 0;
}

// Fills the identity in the global state when ASF_INIT_CREATE is set; without that flag it changes
// nothing.
extern "C" int32_t asf_identity_init(asf_control_block *cb, uint32_t flags) {
  if (flags & ASF_INIT_CREATE) {
    asf_global *g = asf_global_state;
    if (!g) {
      set_status(cb, ASF_E_NO_GLOBAL);
      return -1;
    }
    asf_identity &id = g->identity;
    // A repeated create request finds the strings of the previous one here, so they are released
    // before new ones are stored.
    asf_release_identity(ASF_POOL_GLOBAL, &id);
    id.thread_id = (int32_t)GetCurrentThreadId();
    id.word = 0;
    id.uid = nt_getuid();
    id.gid = nt_getgid();
    char host[257] = "";
    if (os_gethostname(host, sizeof host) != 0) {
      set_status(cb, ASF_E_NOMEM);
      return -1;
    }
    char cwd[DB_CWD_SIZE];
    if (os_getcwd_conv(cwd) != 0) {
      set_status(cb, DB_E_CWD);
      return -1;
    }
    const char *computer = nt_computer_name();
    id.host = asf_strdup(ASF_POOL_GLOBAL, host);
    id.computer = computer ? asf_strdup(ASF_POOL_GLOBAL, computer) : nullptr;
    id.cwd = asf_strdup(ASF_POOL_GLOBAL, cwd);
    // A missing computer name is allowed and leaves the field null; a null copy is an error just
    // when there was a name to copy.
    if (!id.host || (computer && !id.computer) || !id.cwd) {
      asf_release_identity(ASF_POOL_GLOBAL, &id);
      set_status(cb, ASF_E_NOMEM, 12);
      return -1;
    }
  }
  return identity_hook();
}

extern "C" int32_t asf_identity_free(asf_control_block *cb) {
  if (!asf_global_state) {
    set_status(cb, ASF_E_NO_GLOBAL);
    return -1;
  }
  asf_release_identity(ASF_POOL_GLOBAL, &asf_global_state->identity);
  return 0;
}

// Builds the global state on the first create request, then sets up the identity and starts the
// drivers on each request, and finally restores a parent's associations if asked to. A repeated
// create request keeps the existing global state and its settings.
extern "C" int32_t asf_svc_initialize(asf_control_block *cb, void *, asf_request_block *req) {
  cb->assoc = nullptr;
  set_status(cb, 0);
  asf_init_params &p = req->p.init;
  if ((p.flags & ASF_INIT_CREATE) && !asf_global_state) {
    if (p.startup_count < 0 || (p.startup_count > 0 && !p.startups)) {
      set_status(cb, ASF_E_BAD_REQUEST);
      return -1;
    }
    auto *g = static_cast<asf_global *>(os_pool_alloc(ASF_POOL_GLOBAL, sizeof(asf_global)));
    if (!g) {
      set_status(cb, ASF_E_NOMEM, 12);
      return -1;
    }
    g->debug_stream = stderr;
    if (os_mutex_create(&g->mutex, "asf_global", 0) != 0) {
      free_global(g);
      set_status(cb, ASF_E_NOMEM, 12);
      return -1;
    }
    // The state is published before the debug set-up runs, so the failure paths below must set the
    // pointer back to null before they free the block.
    asf_global_state = g;
    if (asf_debug_init() != 0) {
      asf_global_state = nullptr;
      free_global(g);
      set_status(cb, ASF_E_DEBUG);
      return -1;
    }
    if (p.startup_count > 0) {
      // The count is widened before the multiplication, so the product is formed in size_t and not
      // in 32 bits.
      size_t n = (size_t)p.startup_count * sizeof(asf_driver_startup_rec);
      g->startups = static_cast<asf_driver_startup_rec *>(os_pool_alloc(ASF_POOL_GLOBAL, n));
      if (!g->startups) {
        asf_global_state = nullptr;
        free_global(g);
        set_status(cb, ASF_E_NOMEM, 12);
        return -1;
      }
      // The table is copied into the global pool, so the state does not depend on the caller's
      // array after the request.
      memcpy(g->startups, p.startups, n);
    }
    g->startup_count = p.startup_count;
    g->init_flags = p.flags;
    memcpy(g->kept_a, p.kept_a, sizeof g->kept_a);
    memcpy(g->kept_b, p.kept_b, sizeof g->kept_b);
    memcpy(g->kept5, p.kept5, sizeof g->kept5);
    g->option4_word = p.option4_word;
    g->option4_copy = p.option4_word;
  }
  if (asf_identity_init(cb, p.flags) != 0) return -1;
  if (startup_hook() != 0) return -1;
  if (asf_driver_startup(cb, &p) != 0) return -1;
  if ((p.flags & ASF_INIT_CREATE) && (p.flags & ASF_INIT_RESTORE)) {
    // A child restores what its parent published: the global words, then
    // the accepted, listener and client association.
    if (asf_handoff_restore_global(cb) != 0) return -1;
    for (int32_t role : {2, 3, 1})
      if (asf_handoff_restore(role, cb, &p) != 0) return -1;
    // Cleared after the restore, so that whatever the restored state holds, this process does not
    // begin as terminating.
    if (asf_global_state) asf_global_state->terminating = 0;
  }
  cb->assoc = nullptr;
  return 0;
}

namespace {

// Aborts each association of the list whose head is *first, until the list
// is empty (each abort unlinks its association): 0, or -1 with -25546 for
// an association that is not valid or the status of an abort that failed.
int32_t asf_close_all(asf_assoc **first, asf_control_block *cb) {
  while (*first) {
    // The head is read afresh in each round, since the abort has taken the previous one out of the
    // list.
    asf_assoc *a = *first;
    if (!asf_assoc_valid(a)) {
      set_status(cb, ASF_E_BAD_ASSOC);
      return -1;
    }
    asf_request_block abort_req;
    asf_request_size(ASF_ASSOCABORT, &abort_req);
    // Each abort gets its own control block, so the caller's block keeps its association and
    // receives a status only when something fails.
    asf_control_block c;
    memset(&c, 0, sizeof c);
    c.assoc = a;
    c.mode = ASF_MODE_SYNC;
    if (asf_close_assoc(&c, a->priv, &abort_req) != 0) {
      set_status(cb, c.status, c.secondary);
      return -1;
    }
    asf_assoc_destroy(a);
  }
  return 0;
}

}  // namespace

// Hands the state over if asked, aborts the associations, then releases identity, drivers, module
// configuration and the global state, in that order. A failing step ends the request early and
// leaves asf_global_state set.
extern "C" int32_t asf_svc_terminate(asf_control_block *cb, void *, asf_request_block *req) {
  set_status(cb, 0);
  asf_global *g = asf_global_state;
  // The handoff has to come first, because the aborts below empty the lists.
  if (req->p.flags.flags & ASF_TERMINATE_HANDOFF) {
    // The global words, then the accepted, client and listener association,
    // for a child process; the first failure ends the request.
    if (asf_handoff_save_global(cb) != 0) return -1;
    for (int32_t role : {2, 1, 3})
      if (asf_handoff_save(role, cb) != 0) return -1;
  }
  // Abort every association; removing an accepted association moves its
  // clients into the client list, so the lists are walked until all are empty.
  while (g && (g->clients || g->listeners || g->accepted))
    for (asf_assoc **list : {&g->clients, &g->listeners, &g->accepted})
      if (asf_close_all(list, cb) != 0) return -1;
  // Fails with ASF_E_NO_GLOBAL when there is no global state, so g is not null in the lines after
  // this one.
  if (asf_identity_free(cb) != 0) return -1;
  if (asf_driver_shutdown(cb, &req->p.flags) != 0) return -1;
  if (unload_module_config(cb) != 0) {
    // A status already set by the unload is kept; this one is used when the unload failed without
    // giving a reason.
    if (cb->status == 0) set_status(cb, ASF_E_NO_GLOBAL);
    return -1;
  }
  g->terminating = 1;
  // The pointer is cleared before the block is freed, so that it does not refer to released
  // memory.
  asf_global_state = nullptr;
  free_global(g);
  cb->assoc = nullptr;
  return 0;
}
