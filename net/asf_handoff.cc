// Hand-off of the process-wide words and the associations to a child.
#include "net/asf_handoff.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "net/asf_assoc.h"
#include "net/asf_flat.h"
#include "net/asf_mux.h"
#include "net/asf_proto.h"
#include "net/asf_records.h"
#include "net/asf_release.h"
#include "net/asf_request.h"
#include "oslib/os_prims.h"
#include "runtime/env_settings.h"
#include "runtime/rt_tls.h"

namespace {

// The helpers and entry points below report through these two fields of the control block. Leaving
// out the secondary word sets it to 0, so no value from an earlier failure lingers there.
void set_status(asf_control_block *cb, int32_t status, int32_t secondary = 0) {
  cb->status = status;
  cb->secondary = secondary;
}

// The secondary word is errno as it stands at this call. Callers therefore put back the errno of
// the call that failed after their cleanup, or set 0 when the content and not a system call was at
// fault. The result is -1, so a caller can return it directly.
int32_t handoff_failed(asf_control_block *cb) {
  set_status(cb, ASF_E_HANDOFF, errno);
  return -1;
}

// Writes the low byte first whatever the machine's byte order: 28 becomes 1c 00 00 00. The
// unsigned copy gives a negative value defined shifts, and get32 turns the same four bytes back
// into it.
void put32(unsigned char *p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

int32_t get32(const unsigned char *p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

// The descriptor a variable publishes, or -1 when it is unset or empty;
// -2 when its value is not a descriptor number.
int32_t published_fd(const char *var) {
  const char *v = env_get(var);
  if (!v || !*v) return -1;
  char *end = nullptr;
  errno = 0;
  long fd = strtol(v, &end, 10);
  // "7" gives 7, while "x7" and "7a" leave text behind and give -2. "-1" also gives -2, so it
  // cannot pass for an unset variable. The upper bound keeps the narrowing to 32 bits exact.
  if (errno || *end || fd < 0 || fd > 0x7fffffff) return -2;
  return static_cast<int32_t>(fd);
}

// Reads up to n bytes, repeating while interrupted: the count, or -1.
ssize_t read_all(int fd, unsigned char *buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    // End of input comes once no write end of the pipe is open, and the bytes so far are then
    // returned as a short count. The callers compare that count with the length they need.
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

// The numbering must stay the same as in role_head and asf_handoff_variable. An unknown role gives
// null, which asf_handoff_save treats like an empty list.
asf_assoc *role_list(asf_global *g, int32_t role) {
  switch (role) {
    case 1: return g->clients;
    case 2: return g->accepted;
    case 3: return g->listeners;
    default: return nullptr;
  }
}

// Gives the address of the list head and, through count, that of its counter, because an insertion
// changes both. For an unknown role count is left untouched.
asf_assoc **role_head(asf_global *g, int32_t role, int32_t **count) {
  switch (role) {
    case 1: *count = &g->client_count; return &g->clients;
    case 2: *count = &g->accepted_count; return &g->accepted;
    case 3: *count = &g->listener_count; return &g->listeners;
    default: return nullptr;
  }
}

void wipe(unsigned char *p, size_t n) {
  // Without volatile the compiler may drop these stores, since the buffer is freed right
  // afterwards and its content is not read again.
  volatile unsigned char *v = p;
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

// Ends an association of this process as an abort request would, and
// destroys it. A binding saved for a hand-off is closed with 0x100: the
// operating-system handle stays open for the child. A hard abort closes
// the handle without shutting the connection down (for an association
// whose restore failed: others may still hold the connection).
void drop_assoc(asf_assoc *a, bool linked, bool hard = false) {
  asf_request_block abort_req;
  asf_request_size(ASF_ASSOCABORT, &abort_req);
  if (hard) abort_req.p.flags.flags = ASF_ABORT_HARD;
  asf_control_block c;
  memset(&c, 0, sizeof c);
  c.assoc = a;
  c.mode = ASF_MODE_SYNC;
  // An association still in its role's list goes through asf_close_assoc. One whose restore failed
  // was not yet inserted and is ended directly.
  if (linked) asf_close_assoc(&c, a->priv, &abort_req);
  else asf_end_assoc(&c, ASF_ASSOCABORT, &abort_req);
  asf_assoc_destroy(a);
}

// The states a save moves to "handed off", for undoing it when the image
// cannot be published.
struct saved_states {
  // -1 stands for a record the association does not have.
  int32_t proto = -1, mux = -1, binding = -1;
};
saved_states states_of(asf_assoc *a) {
  saved_states s;
  if (asf_proto_state *ps = asf_proto_of(a)) s.proto = ps->state;
  if (sl_mux_state *m = sl_mux_of(a)) s.mux = m->state;
  if (a->binding) s.binding = a->binding->state;
  return s;
}
void put_states_back(asf_assoc *a, const saved_states &s) {
  if (asf_proto_state *ps = asf_proto_of(a)) ps->state = s.proto;
  if (sl_mux_state *m = sl_mux_of(a)) m->state = s.mux;
  if (a->binding && s.binding >= 0) a->binding->state = s.binding;
}

}  // namespace

extern "C" int32_t asf_assoc_save(asf_control_block *ctl, asf_flat_buffer *flat) {
  asf_assoc *a = ctl ? ctl->assoc : nullptr;
  if (!ctl) return -1;
  if (!asf_assoc_valid(a) || !a->priv) {
    set_status(ctl, ASF_E_BAD_ASSOC);
    return -1;
  }
  if (!flat) {
    set_status(ctl, ASF_E_BAD_REQUEST);
    return -1;
  }
  // The state of a communication support module on the connection stays
  // in this process: such an association is not handed off.
  if (a->module_ctx) {
    set_status(ctl, ASF_E_NOT_SUPPORTED);
    return -1;
  }
  asf_assoc_private *priv = a->priv;
  // The parameters borrow the association's own pointers for the time of the marshalling, so they
  // are not released here.
  asf_assoc_params params{};
  params.service = priv->server_service;
  // A server-side association's address record carries how it checks its
  // clients: the verification kind and the protocol version.
  asf_address_rec server_words{};
  asf_address_ref server_ref{1, &server_words};
  if (a->role != ASF_ROLE_CLIENT) {
    params.env = priv->env;
    server_words.w0 = priv->verify_kind;
    server_words.w1 = priv->version;
    params.address = &server_ref;
  }
  int32_t off = -1;
  // The image is a plain sequence: parameters, peer identity, then what asf_proto_save appends.
  // asf_assoc_restore reads in the same order, so a change on one side needs the same change on
  // the other.
  int32_t rc = asf_flat_put_params(flat, a->role, &params, &off);
  if (rc == 0)
    rc = asf_flat_put_identity(flat, &priv->peer, priv->peer_logon, priv->peer_word, priv->peer_home,
                               &off);
  if (rc != 0) {
    set_status(ctl, rc);
    return -1;
  }
  return asf_proto_save(ctl, flat);
}

extern "C" int32_t asf_assoc_restore(asf_control_block *ctl, asf_flat_buffer *flat) {
  asf_assoc *a = ctl ? ctl->assoc : nullptr;
  if (!ctl) return -1;
  if (!asf_assoc_valid(a) || !a->priv) {
    set_status(ctl, ASF_E_BAD_ASSOC);
    return -1;
  }
  if (!flat) {
    set_status(ctl, ASF_E_BAD_REQUEST);
    return -1;
  }
  asf_assoc_private *priv = a->priv;
  asf_assoc_params params{};
  // Reading starts at flat->used, the end of what has been taken so far. The caller must already
  // have reserved the block header, or the header would be read as parameters.
  int32_t rc = asf_flat_get_params(flat, a->role, flat->used, &params);
  if (rc != 0) {
    set_status(ctl, rc);
    return -1;
  }
  priv->server_service = params.service;
  // The service record now belongs to the association. Clearing the pointer keeps the release
  // below from freeing it, and the environment list is moved the same way.
  params.service = nullptr;
  if (a->role != ASF_ROLE_CLIENT) {
    // Without its verification kind a server-side association would check
    // no user: an image that lacks it, or names another kind, is refused.
    const asf_address_rec *w = params.address ? params.address->rec : nullptr;
    const int32_t kind = w ? w->w0 : -1;
    if (kind != ASF_VERIFY_NONE && kind != ASF_VERIFY_USER && kind != ASF_VERIFY_MODULE &&
        kind != ASF_VERIFY_LATER) {
      asf_release_assoc_params(flat->pool, &params);
      set_status(ctl, ASF_E_HANDOFF);
      return -1;
    }
    // Both words are copied before the parameters are released, because w points into their
    // address record.
    priv->verify_kind = kind;
    priv->version = w->w1;
    priv->env = params.env;
    params.env = nullptr;
  }
  asf_release_assoc_params(flat->pool, &params);
  if (asf_flat_get_identity(flat, flat->used, &priv->peer, &priv->peer_logon, &priv->peer_word,
                            &priv->peer_home) != 0) {
    set_status(ctl, ASF_E_NOMEM);
    return -1;
  }
  return asf_proto_restore(ctl, flat);
}

const char *asf_handoff_variable(int32_t role_code) {
  static const char *const names[] = {"ASF_G", "ASF_C", "ASF_S", "ASF_L"};
  return role_code >= 0 && role_code <= 3 ? names[role_code] : nullptr;
}

extern "C" int32_t asf_handoff_publish(asf_control_block *ctl, int32_t role_code,
                                       const void *data, int32_t length) {
  const char *var = asf_handoff_variable(role_code);
  // The whole image is written before anyone reads the pipe, so it has to fit into the pipe's
  // buffer. The limit of 4096 bytes keeps the write from waiting for a reader.
  if (!var || length < 0 || length > 4096) {
    set_status(ctl, ASF_E_HANDOFF);
    return -1;
  }
  int fds[2];
  // Both ends start out close-on-exec, so a program started from another thread meanwhile does not
  // inherit them.
  if (pipe2(fds, O_CLOEXEC) != 0) return handoff_failed(ctl);
  errno = 0;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  size_t done = 0;
  while (done < static_cast<size_t>(length)) {
    ssize_t w = write(fds[1], p + done, static_cast<size_t>(length) - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      // close may change errno, so the value of the failed call is kept for the secondary status.
      int e = errno;
      close(fds[0]);
      close(fds[1]);
      errno = e;
      return handoff_failed(ctl);
    }
    done += static_cast<size_t>(w);
  }
  // The write end must be closed here: a reader that asks for more bytes than were sent would
  // otherwise wait for the rest instead of seeing the end.
  if (close(fds[1]) != 0) {
    int e = errno;
    close(fds[0]);
    errno = e;
    return handoff_failed(ctl);
  }
  // The read end is the one descriptor the child is meant to inherit.
  int fl = fcntl(fds[0], F_GETFD);
  char value[16];
  snprintf(value, sizeof value, "%d", fds[0]);
  // The variable is set last, so it names a descriptor that is already inheritable. An older value
  // is replaced.
  if (fl < 0 || fcntl(fds[0], F_SETFD, fl & ~FD_CLOEXEC) != 0 || setenv(var, value, 1) != 0) {
    int e = errno;
    close(fds[0]);
    errno = e;
    return handoff_failed(ctl);
  }
  // The read end stays open in this process. It keeps the written bytes alive until a child has
  // inherited it.
  return 0;
}

extern "C" int32_t asf_handoff_save_global(asf_control_block *ctl) {
  asf_global *g = asf_global_state;
  if (!g) {
    set_status(ctl, ASF_E_NO_GLOBAL);
    return -1;
  }
  unsigned char rec[ASF_HANDOFF_GLOBAL_BYTES];
  // The record opens with its own length, which asf_handoff_restore_global checks against both the
  // constant and the number of bytes read.
  put32(rec, ASF_HANDOFF_GLOBAL_BYTES);
  put32(rec + 4, g->option4_word);
  put32(rec + 8, g->option4_copy);
  put32(rec + 12, g->terminating);
  put32(rec + 16, g->kept_a[0]);
  put32(rec + 20, g->kept_a[1]);
  put32(rec + 24, 0);
  return asf_handoff_publish(ctl, 0, rec, sizeof rec);
}

extern "C" int32_t asf_handoff_save(int32_t role, asf_control_block *ctl) {
  asf_global *g = asf_global_state;
  if (!g) {
    set_status(ctl, ASF_E_NO_GLOBAL);
    return -1;
  }
  asf_assoc *a = role_list(g, role);
  // Having no association of the role is a success. No variable is published, and the child's
  // restore then finds nothing to do.
  if (!a) return 0;
  if (!asf_assoc_valid(a) || !a->priv) {
    set_status(ctl, ASF_E_BAD_ASSOC);
    return -1;
  }
  // A role has one variable and one block, so a second association in the list could not be
  // described.
  if (a->priv->next) {
    set_status(ctl, ASF_E_HANDOFF_MANY);
    return -1;
  }
  auto *block = static_cast<unsigned char *>(os_pool_alloc(ASF_POOL_ASSOC, ASF_HANDOFF_SIZE));
  asf_flat_buffer *flat = block ? asf_flat_new(0, ASF_POOL_ASSOC, block, ASF_HANDOFF_SIZE) : nullptr;
  int32_t at = -1;
  // The flat buffer lies over the block itself. Reserving the header first puts it at offset 0
  // with the image directly behind it, so the first flat->used bytes of the block are what is
  // sent.
  unsigned char *h = flat ? asf_flat_reserve(flat, ASF_HANDOFF_HEADER_BYTES, &at) : nullptr;
  if (!h) {
    asf_flat_free(flat);
    os_pool_free(ASF_POOL_ASSOC, block);
    set_status(ctl, ASF_E_NOMEM, 12);
    return -1;
  }
  put32(h, ASF_HANDOFF_HEADER_BYTES);
  put32(h + 4, a->priv->state);
  if (a->caller_area) {
    h[24] = static_cast<unsigned char>(a->caller_area[0]);
    h[25] = static_cast<unsigned char>(a->caller_area[1]);
  }
  // The states have to be noted before asf_assoc_save, which changes them.
  const saved_states before = states_of(a);
  // The save works on a copy, so the caller's control block keeps its own association. A failure
  // status is copied back below, while publishing reports into ctl directly.
  asf_control_block c = *ctl;
  c.assoc = a;
  int32_t rc = asf_assoc_save(&c, flat);
  if (rc == 0) {
    rc = asf_handoff_publish(ctl, role, block, flat->used);
    // Not handed off after all: the association stays this process's.
    if (rc != 0) put_states_back(a, before);
  } else {
    set_status(ctl, c.status, c.secondary);
  }
  asf_flat_free(flat);
  // The image holds the service record's password.
  wipe(block, ASF_HANDOFF_SIZE);
  os_pool_free(ASF_POOL_ASSOC, block);
  if (rc != 0) return -1;
  // The association is dropped only once its image is published, since until then a failure must
  // leave it usable here.
  drop_assoc(a, true);
  return 0;
}

extern "C" int32_t asf_handoff_restore_global(asf_control_block *ctl) {
  int32_t fd = published_fd("ASF_G");
  if (fd == -1) return 0;
  if (fd < 0) {
    set_status(ctl, ASF_E_HANDOFF);
    return -1;
  }
  unsigned char rec[ASF_HANDOFF_GLOBAL_BYTES];
  ssize_t n = read_all(fd, rec, sizeof rec);
  // The errno of a failed read is kept across close and unsetenv. Both run before the record is
  // checked, so a refused record is not picked up a second time.
  int e = errno;
  close(fd);
  unsetenv("ASF_G");
  if (n != ASF_HANDOFF_GLOBAL_BYTES || get32(rec) != ASF_HANDOFF_GLOBAL_BYTES) {
    // A record of 20 bytes, or one of 28 bytes whose first word says 32, is refused with secondary
    // 0, as no system call failed.
    errno = n < 0 ? e : 0;
    return handoff_failed(ctl);
  }
  asf_global *g = asf_global_state;
  if (!g) {
    set_status(ctl, ASF_E_NO_GLOBAL);
    return -1;
  }
  g->option4_word = get32(rec + 4);
  g->option4_copy = get32(rec + 8);
  g->terminating = get32(rec + 12);
  g->kept_a[0] = get32(rec + 16);
  g->kept_a[1] = get32(rec + 20);
  return 0;
}

extern "C" int32_t asf_handoff_restore(int32_t role, asf_control_block *ctl, asf_init_params *p) {
  // Result slots: 0 listener, 1 accepted, 2 client; variables by role code.
  int32_t slot = role == 1 ? 2 : role == 2 ? 1 : 0;
  if (!p || !p->handoff_areas[slot]) return 0;
  const char *var = asf_handoff_variable(role);
  int32_t fd = published_fd(var);
  if (fd == -1) return 0;
  // The variable goes only after its value has been parsed, and before that value is judged, so a
  // malformed one is removed too.
  unsetenv(var);
  if (fd < 0) {
    set_status(ctl, ASF_E_HANDOFF);
    return -1;
  }
  char *area = p->handoff_areas[slot];
  asf_global *g = asf_global_state;
  asf_assoc *a = g ? asf_assoc_create(ctl, role, area) : nullptr;
  // One byte more than a block holds shows an image that is too long.
  auto *block = static_cast<unsigned char *>(os_pool_alloc(ASF_POOL_ASSOC, ASF_HANDOFF_SIZE + 1));
  ssize_t n = a && block ? read_all(fd, block, ASF_HANDOFF_SIZE + 1) : -1;
  int e = errno;
  close(fd);
  // With a 2056-byte block, 27 and 2057 bytes are refused here. Exactly 28 bytes pass, and the
  // missing image is then found by asf_assoc_restore.
  if (!a || !block || n < ASF_HANDOFF_HEADER_BYTES || n > ASF_HANDOFF_SIZE ||
      get32(block) != ASF_HANDOFF_HEADER_BYTES) {
    // Nothing has been read into the association yet and it has no connection to end, so it is
    // destroyed without drop_assoc.
    if (a) asf_assoc_destroy(a);
    if (block) wipe(block, ASF_HANDOFF_SIZE + 1);
    os_pool_free(ASF_POOL_ASSOC, block);
    errno = n < 0 ? e : 0;
    return handoff_failed(ctl);
  }
  asf_assoc_private *priv = a->priv;
  priv->role = role;
  priv->prev = priv->next = priv->parent = priv->first_child = nullptr;
  priv->caller_area = area;
  priv->state = get32(block + 4);
  memcpy(priv->server_type, block + 8, 8);
  memcpy(priv->protocol, block + 16, 8);
  area[0] = static_cast<char>(block[24]);
  area[1] = static_cast<char>(block[25]);
  // The size given is the number of bytes that arrived, not that of the block, so a cut image is
  // not continued with leftover memory.
  asf_flat_buffer *flat = asf_flat_new(0, ASF_POOL_ASSOC, block, static_cast<int32_t>(n));
  int32_t at = -1;
  int32_t rc = flat && asf_flat_reserve(flat, ASF_HANDOFF_HEADER_BYTES, &at) ? 0 : -1;
  if (rc != 0) {
    set_status(ctl, ASF_E_NOMEM, 12);
  } else {
    asf_assoc *was = ctl->assoc;
    // asf_assoc_restore works on ctl->assoc. The new association is put there for the call and the
    // caller's own is put back, while the status stays in ctl.
    ctl->assoc = a;
    rc = asf_assoc_restore(ctl, flat);
    ctl->assoc = was;
  }
  asf_flat_free(flat);
  wipe(block, ASF_HANDOFF_SIZE + 1);
  os_pool_free(ASF_POOL_ASSOC, block);
  int32_t *count = nullptr;
  // Linking waits until the whole image has been read, so the role's list does not show a
  // half-built association.
  asf_assoc **head = rc == 0 ? role_head(g, role, &count) : nullptr;
  if (rc == 0 && (!head || asf_list_insert(a, &priv->next, g->mutex, head, count) != 0)) {
    set_status(ctl, ASF_E_BAD_ASSOC);
    rc = -1;
  }
  if (rc != 0) {
    // The reason for the refusal is held across the cleanup, so the caller sees it and not how the
    // drop went.
    const int32_t status = ctl->status, secondary = ctl->secondary;
    drop_assoc(a, false, true);
    set_status(ctl, status, secondary);
    return -1;
  }
  // The handle is stored on success alone, so a refused restore leaves the result slot as the
  // caller set it.
  p->handoff_results[slot] = a;
  return 0;
}
