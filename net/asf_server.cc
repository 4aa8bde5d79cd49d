// The server-side services: listen, accept, verify and respond.
#include "net/asf_server.h"

#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "net/asf_assoc.h"
#include "net/asf_driver.h"
#include "net/asf_mux.h"
#include "net/asf_mux_server.h"
#include "net/asf_pdu.h"
#include "net/asf_proto.h"
#include "net/asf_release.h"
#include "net/asf_request.h"
#include "net/asf_resolve.h"
#include "net/asf_text.h"
#include "net/asf_textreq.h"
#include "net/csm_assoc.h"
#include "net/csm_config.h"
#include "oslib/logon.h"
#include "oslib/nt_user.h"
#include "oslib/os_prims.h"
#include "win32/w32_core.h"

namespace {

void set_status(asf_control_block *cb, int32_t status, int32_t secondary = 0) {
  cb->status = status;
  cb->secondary = secondary;
}

bool is_raw(const char st[8]) { return memcmp(st, "raw", 4) == 0 || memcmp(st, "dr", 3) == 0; }

int32_t get16(const char *p) { return (int32_t)((unsigned char)p[0] << 8 | (unsigned char)p[1]); }
void put16(char *p, int32_t v) {
  p[0] = (char)(v >> 8);
  p[1] = (char)v;
}

asf_assoc *assoc_of(asf_assoc_private *priv) {
  return reinterpret_cast<asf_assoc *>(reinterpret_cast<char *>(priv) - offsetof(asf_assoc, private_part));
}

void copy_message(asf_control_block *cb, const char *text) {
  size_t n = strnlen(text, ASF_MESSAGE_SIZE - 1);
  memcpy(cb->message, text, n);
  cb->message[n] = '\0';
}

// An internal abort of a on behalf of a failed request; the status of cb
// stays as it is.
void abort_internally(asf_assoc *a) {
  if (!asf_assoc_valid(a)) return;
  asf_request_block req{};
  asf_request_size(ASF_ASSOCABORT, &req);
  req.p.flags.flags = ASF_ABORT_HARD;
  asf_control_block cc{};
  cc.mode = ASF_MODE_SYNC;
  cc.time_limit = -1;
  cc.assoc = a;
  asf_close_assoc(&cc, a->priv, &req);
}

// The host field of a formatted "host|port|driver" address.
void host_of(const asf_driver_request *addr, char *out, size_t room) {
  const char *text = addr && addr->spec ? addr->spec->text : nullptr;
  if (!text || !text[0] || text[0] == '|') {
    snprintf(out, room, "%s", "<UNKNOWN-HOST>");
    return;
  }
  const char *bar = strchr(text, '|');
  size_t n = bar ? (size_t)(bar - text) : strlen(text);
  if (n >= room) n = room - 1;
  memcpy(out, text, n);
  out[n] = '\0';
}

// The field after the last '|' of the entry's address takes the names
// record's protocol, as on the client side.
void put_protocol(char *addr, const char protocol[8]) {
  if (!addr) return;
  char *bar = strchr(addr, '|');
  bar = bar ? strchr(bar + 1, '|') : nullptr;
  if (!bar) return;
  size_t field = strlen(bar + 1);
  size_t k = field < 8 ? field : 8;
  size_t pl = strnlen(protocol, 8);
  if (pl == field || pl >= k) memcpy(bar + 1, protocol, k);
}

// The dynamic address of listen kind 3 into spec (a new text in pool 1).
int32_t dynamic_address(asf_control_block *cb, asf_listen_params *p, char **text) {
  char host[257];
  if (gethostname(host, sizeof host) != 0) {
    set_status(cb, ASF_E_NOMEM);
    return -1;
  }
  host[sizeof host - 1] = '\0';
  char server[19] = "", db[129] = "";
  if (p->spec.kind == ASF_SPEC_NAME && p->spec.name) {
    int32_t rc = asf_parse_db_at_server(p->spec.name, server, db);
    if (rc != 0) {
      set_status(cb, rc);
      return -1;
    }
  }
  if (!p->names.protocol[0]) memcpy(p->names.protocol, "ipcshm", 6);
  char proto[9] = {};
  memcpy(proto, p->names.protocol, 8);
  // The address without the line's newline: the newline belongs to the
  // file's line, and as part of the driver field no driver would match it.
  char line[400];
  if (memcmp(proto + 3, "tcp", 3) == 0) {
    int32_t secs = (int32_t)(w32_now_ms() / 1000);
    snprintf(line, sizeof line, "%s%s%d%s%s", host, "|", 20480 + (secs & 0x4FFF), "|", proto);
  } else {
    snprintf(line, sizeof line, "%s%s%d%s%s", host, "|", 0, "|", server);
  }
  *text = asf_strdup(ASF_POOL_ASSOC, line);
  if (!*text) {
    set_status(cb, ASF_E_NOMEM, 12);
    return -1;
  }
  return 0;
}

// Appends the dynamic listener's address and a newline to
// TAVLTMP/.dynamic_listener, readable and writable by the owner only. A
// file that cannot be written leaves the listener as it is: it is already
// listening.
void record_dynamic(const char *addr) {
  int fd = open("TAVLTMP/.dynamic_listener", O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  std::string line = std::string(addr) + "\n";
  ssize_t w = write(fd, line.data(), line.size());
  (void)w;
  close(fd);
}

int32_t proto_listen(asf_control_block *cb, asf_listen_params *p, asf_conn_entry *e) {
  asf_assoc *a = cb->assoc;
  asf_names_rec &n = p->names;
  if (!n.server_type[0]) memcpy(n.server_type, e->server_type, 8);
  if (n.version == -1 || n.version == 0) n.version = ASF_PROTO_VERSION;
  if (!n.protocol[0]) memcpy(n.protocol, e->protocol, 8);
  if (n.option == -1) n.option = 1;
  asf_proto_state *ps = nullptr;
  if (asf_proto_alloc(cb, 0, n.server_type, n.protocol) != 0 || !(ps = asf_proto_of(a))) {
    if (cb->status == 0) set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  memset(ps, 0, sizeof *ps);
  ps->names = n;
  ps->request_kind = -1;
  int32_t kind = (int32_t)(p->flags & ~(uint32_t)ASF_FLAG_THREADS);
  if (kind != 0 && kind != 3) {
    set_status(cb, ASF_E_NO_GLOBAL);
    return -1;
  }
  ps->state = 1;
  put_protocol(e->addr, n.protocol);
  asf_addr_spec spec{e->addr_kind, e->addr};
  asf_driver_request dreq{nullptr, nullptr, &spec, e->server, e, &e->options};
  int32_t rc;
  if (is_raw(n.server_type)) {
    ps->peer_version = -1;
    rc = asf_driver_listen(cb, &dreq, 0);
  } else {
    ps->peer_version = n.version;
    // The multiplexer checks the flags beside the kind (kinds 0 and 3 both
    // come here; any bit but thread use is refused there).
    rc = sl_mux_init_assoc(cb, &dreq, p->flags & ~(uint32_t)3);
  }
  if (rc != 0) ps->state = ASF_PS_FAILED;
  return rc;
}

int32_t listen(asf_control_block *cb, asf_listen_params *p) {
  asf_assoc *a = cb->assoc;
  asf_assoc_private *priv = a->priv;
  int32_t vk = p->verify_kind;
  if ((vk != ASF_VERIFY_NONE && vk != ASF_VERIFY_USER && vk != ASF_VERIFY_LATER) || !p->spec.name ||
      !p->spec.name[0]) {
    set_status(cb, ASF_E_BAD_REQUEST);
    return -1;
  }
  // A listener carries no credentials of its own; the entry's are unused.
  asf_credentials cred{ASF_CRED_USER, const_cast<char *>("listener"), const_cast<char *>(""), 0, 0};
  asf_entry_list *list = nullptr;
  if (asf_resolve_server(cb, 1, &cred, &p->spec, &list) != 0) return -1;
  if (!list || list->count <= 0) {
    asf_release_entry_list(ASF_POOL_ASSOC, list);
    set_status(cb, ASF_E_NO_GLOBAL);
    return -1;
  }
  asf_conn_entry *e = &list->entries[0];
  int32_t rc = 0;
  if (e->error != 0) {
    set_status(cb, e->error);
    rc = -1;
  }
  if (rc == 0 && e->options.csm && !(asf_global_state && asf_global_state->module_config)) {
    asf_control_block mc{};
    if (csm_ensure_config(&mc) != 0) {
      set_status(cb, ASF_ST_NOT_ACCEPTED, mc.status);
      rc = -1;
    }
  }
  if (rc == 0) {
    priv->server_service = nullptr;
    priv->reply = nullptr;
    rc = proto_listen(cb, p, e);
  }
  if (rc == 0) {
    priv->version = p->names.version;
    priv->verify_kind = vk;
    priv->entry = asf_conn_entry_copy(ASF_POOL_ASSOC, e);
    if (!priv->entry) {
      set_status(cb, ASF_E_NOMEM, 12);
      rc = -1;
    }
  }
  asf_release_entry_list(ASF_POOL_ASSOC, list);
  return rc;
}

// The reading of the client's request on the new association (cb's is
// the listener).
int32_t proto_accept(asf_control_block *cb, asf_assoc *na, asf_accept_params *p, char *peer_host,
                     size_t host_room) {
  asf_assoc *la = cb->assoc;
  asf_proto_state *lps = asf_proto_of(la);
  if (!lps) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  asf_control_block nc = *cb;
  nc.assoc = na;
  asf_proto_state *ps = nullptr;
  if (asf_proto_alloc(&nc, 0, lps->names.server_type, lps->names.protocol) != 0 || !(ps = asf_proto_of(na))) {
    set_status(cb, nc.status != 0 ? nc.status : ASF_E_BAD_ASSOC, nc.secondary);
    return -1;
  }
  *ps = *lps;
  ps->state = 12;
  asf_assoc_private *npriv = na->priv;
  asf_driver_request *peer = nullptr;
  if (lps->peer_version == -1) {
    if (asf_driver_accept(cb, na, &peer) != 0) {
      ps->state = ASF_PS_FAILED;
      return -1;
    }
    host_of(peer, peer_host, host_room);
    asf_driver_request_free(peer);
    ps->state = 17;
    ps->peer_version = -1;
    p->service = nullptr;
    p->part = nullptr;
    p->env = nullptr;
    set_status(cb, 0);
    return 0;
  }
  asf_buffer *rb = nullptr;
  mux_frame_header h{};
  int32_t rc = sl_mux_accept(cb, na, lps->names.version, &peer, &rb, &h);
  host_of(peer, peer_host, host_room);
  asf_driver_request_free(peer);
  if (rc != 0) {
    ps->state = ASF_PS_FAILED;
    os_pool_free(ASF_POOL_ASSOC, rb);
    return -1;
  }
  int32_t pv = 0;
  asf_service_rec *service = nullptr;
  asf_pdu_part *part = nullptr;
  conn_env_list *env = nullptr;
  asf_identity id;
  asf_identity_empty(&id);
  asf_buffer b = *rb;
  if (b.len >= 4 && get16(b.cur) == ASF_PDU_REQUEST && b.cur[2] == 0 && b.cur[3] == 'e') {
    b.cur += 2;
    b.len -= 2;
    rc = asf_connect_pdu(&nc, 2, &b, &pv, &service, &part, &env, &id, &ps->format);
  } else if (b.len >= 2 && b.cur[0] == 'd' && b.cur[1] == 'b') {
    // The reader wants the text with its NUL; one follows the payload.
    if (b.cur[b.len - 1] != '\0') ++b.len;
    rc = asf_text_request(&nc, 2, &b, &pv, &service, &part, &env, &id, &ps->format);
  } else {
    set_status(&nc, ASF_E_MALFORMED);
    rc = -1;
  }
  memset(rb->start, 0, (size_t)rb->capacity);  // it held the password
  os_pool_free(ASF_POOL_ASSOC, rb);
  // What the decode made hangs on the association, also after a failure.
  npriv->server_service = service;
  npriv->env = env;
  npriv->reply = part;
  asf_release_identity(ASF_POOL_ASSOC, &npriv->peer);
  npriv->peer = id;
  if (rc != 0) {
    set_status(cb, nc.status != 0 && nc.status != 1 ? nc.status : ASF_E_MALFORMED, nc.secondary);
    ps->state = ASF_PS_FAILED;
    return -1;
  }
  if (!npriv->peer.host) npriv->peer.host = asf_strdup(ASF_POOL_ASSOC, peer_host);
  ps->peer_version = pv;
  ps->request_kind = part && part->kind == ASF_PART_DATABASE && part->rec
                         ? static_cast<asf_database_rec *>(part->rec)->kind
                         : -1;
  if (service) ps->names = service->names;
  ps->state = pv < 61 ? 17 : 13;
  p->service = service;
  p->part = part;
  p->env = env;
  if (service) p->names = service->names;
  set_status(cb, 0);
  return 0;
}

int32_t trust_user(asf_control_block *cb, asf_assoc *a, asf_credentials *cred, const char *host) {
  char user[257] = "";
  const char *name = cred->user ? cred->user : "";
  const char *system = nt_local_system_name();
  if (system && strcasecmp(name, system) == 0) name = "taverlin";
  snprintf(user, sizeof user, "%s", name);
  asf_conn_entry *e = a->priv->entry;
  int32_t options = e ? e->options.trust : 0;
  int32_t uid = -1, word = -1;
  char home[1024] = "";
  int rc = os_trust_remote_user(user, cred->password, host, &options, &uid, &word, home);
  if (rc != 0) {
    set_status(cb, ASF_ST_NOT_ACCEPTED, rc);
    char text[ASF_MESSAGE_SIZE];
    if (rc == -951) {
      copy_message(cb, user);
    } else if (rc == -956) {
      snprintf(text, sizeof text, "(%s@%s)", user, host ? host : "");
      copy_message(cb, text);
    }
    return -1;
  }
  asf_assoc_private *priv = a->priv;
  priv->peer_logon = uid;
  priv->peer_word = word;
  os_pool_free(ASF_POOL_ASSOC, priv->peer_home);
  priv->peer_home = home[0] ? asf_strdup(ASF_POOL_ASSOC, home) : nullptr;
  return 0;
}

// The host of the client's transport address: the one the multiplexer
// kept from the connection's accept (also for a session that a client
// opened on a shared connection), else the one the driver reports for the
// association's own transport (a raw connection), else "<UNKNOWN-HOST>".
void peer_host_of(asf_control_block *cb, asf_assoc *a, char *out, size_t room) {
  if (sl_mux_peer_host(a, out, room) == 0) return;
  asf_driver_request *peer = nullptr;
  asf_driver_block *d = a->binding ? &a->binding->drv : nullptr;
  asf_control_block fc = *cb;
  if (d && d->ops.format_address && d->ops.format_address(&d->reported_addr, &peer, d, &fc) != 0)
    peer = nullptr;
  host_of(peer, out, room);
  asf_driver_request_free(peer);
}

// asf_accept_finish: the version, the listener's entry and verification
// kind; the user check unless the verification is decided later.
int32_t accept_finish(asf_control_block *cb, asf_assoc_private *lpriv, asf_assoc *na) {
  asf_assoc_private *npriv = na->priv;
  int32_t pv = asf_proto_of(na)->peer_version;
  npriv->version = pv >= 0 && pv < lpriv->version ? pv : lpriv->version;
  npriv->verify_kind = lpriv->verify_kind;
  if (npriv->verify_kind == ASF_VERIFY_LATER) return 0;
  asf_service_rec *s = npriv->server_service;
  if (s && s->cred.kind != ASF_CRED_NONE) {
    char host[257];
    peer_host_of(cb, na, host, sizeof host);
    if (asf_check_user(cb, na, npriv->verify_kind, &s->cred, host) != 0) return -1;
  }
  set_status(cb, 0);
  return 0;
}

}  // namespace

extern "C" int32_t asf_check_user(asf_control_block *cb, asf_assoc *a, int32_t kind, asf_credentials *cred,
                                  const char *peer_host) {
  switch (kind) {
    case ASF_VERIFY_NONE:
      return 0;
    case ASF_VERIFY_USER:
      if (!cred || cred->kind != ASF_CRED_USER) {
        set_status(cb, ASF_ST_NOT_ACCEPTED, ASF_E_VERIFY_KIND);
        return -1;
      }
      return trust_user(cb, a, cred, peer_host);
    case ASF_VERIFY_MODULE: {
      // The module chain verifies the client; its failure is the reason
      // the user is not accepted.
      asf_credentials verified = cred ? *cred : asf_credentials{};
      if (csm_assoc_start_accept(cb, &verified) != 0) {
        cb->secondary = cb->status;
        cb->status = ASF_ST_NOT_ACCEPTED;
        return -1;
      }
      set_status(cb, 0);
      // The module leaves the client's credential part naming the user it
      // verified; without one the verification is incomplete.
      if ((verified.kind != ASF_CRED_USER && verified.kind != ASF_CRED_USER2 &&
           verified.kind != ASF_CRED_PROCESS) ||
          !verified.user || !verified.user[0]) {
        set_status(cb, ASF_ST_NOT_ACCEPTED, ASF_E_NO_USER);
        return -1;
      }
      // The module authenticated: no logon with a password.
      verified.password = nullptr;
      return trust_user(cb, a, &verified, peer_host);
    }
    default:
      set_status(cb, ASF_ST_NOT_ACCEPTED, ASF_E_VERIFY_KIND);
      return -1;
  }
}

extern "C" int32_t asf_svc_listen(asf_control_block *cb, void *vpriv, asf_request_block *req) {
  auto *priv = static_cast<asf_assoc_private *>(vpriv);
  asf_listen_params *p = &req->p.listen;
  asf_assoc *a = cb->assoc;
  priv->role = ASF_ROLE_LISTENER;
  p->handle = a;
  int32_t kind = (int32_t)(p->flags & ~(uint32_t)ASF_FLAG_THREADS);
  if (kind > 3 || kind < 0) {
    set_status(cb, ASF_E_LISTEN_KIND);
    return -1;
  }
  if (kind == 1 || kind == 2) {
    set_status(cb, 0);
    return asf_driver_listen(cb, nullptr, kind);
  }
  set_status(cb, 0);
  char *dynamic = nullptr;
  asf_server_spec saved = p->spec;
  if (kind == 3) {
    if (dynamic_address(cb, p, &dynamic) != 0) return -1;
    p->spec = {ASF_SPEC_LITERAL, dynamic};
  }
  a->caller_area = p->state_byte;
  priv->caller_area = p->state_byte;
  asf_global *g = asf_global_state;
  int32_t rc;
  if (!g || asf_list_insert(a, &priv->next, g->mutex, &g->listeners, &g->listener_count) != 0) {
    set_status(cb, ASF_E_BAD_ASSOC);
    rc = -1;
  } else {
    rc = listen(cb, p);
    if (rc != 0) {
      asf_control_block keep = *cb;
      abort_internally(a);
      *cb = keep;
      priv->state = 8;
    }
  }
  if (rc == 0 && dynamic) record_dynamic(dynamic);
  p->spec = saved;
  os_pool_free(ASF_POOL_ASSOC, dynamic);
  return rc;
}

extern "C" int32_t asf_svc_accept(asf_control_block *cb, void *vpriv, asf_request_block *req) {
  auto *lpriv = static_cast<asf_assoc_private *>(vpriv);
  asf_accept_params *p = &req->p.accept;
  p->accepted = nullptr;
  if (p->state_byte) p->state_byte[0] = 1;
  if (cb->mode != ASF_MODE_SYNC && cb->mode != ASF_MODE_ASYNC) {
    set_status(cb, ASF_E_BAD_REQUEST);
    return -1;
  }
  asf_assoc *na = asf_assoc_create(cb, ASF_ROLE_ACCEPTED, p->state_byte);
  if (!na) return -1;
  asf_assoc_private *npriv = na->priv;
  npriv->role = ASF_ROLE_ACCEPTED;
  npriv->state = lpriv->state;
  npriv->caller_area = p->state_byte;
  if (p->flags & ASF_FLAG_THREADS) na->flags |= ASF_FLAG_THREADS;
  asf_identity_empty(&npriv->peer);
  npriv->peer_logon = -1;
  npriv->peer_word = -1;
  // The listener's entry, shared: an accepted association never frees it.
  npriv->entry = lpriv->entry;
  p->accepted = na;
  set_status(cb, 0);
  char host[257] = "";
  if (cb->mode == ASF_MODE_ASYNC) {
    // The accept ends by calling the continuation, which finishes it and
    // calls the caller's callback; the transport runs in this thread, so
    // that happens before the request returns.
    lpriv->loop.caller_callback = cb->callback;
    cb->callback = asf_accept_continue;
    proto_accept(cb, na, p, host, sizeof host);
    cb->callback(cb, req);
    return 0;
  }
  if (proto_accept(cb, na, p, host, sizeof host) != 0) return -1;
  return accept_finish(cb, lpriv, na);
}

extern "C" void asf_accept_continue(asf_control_block *work, asf_request_block *req) {
  asf_assoc *l = work ? work->assoc : nullptr;
  if (!asf_assoc_valid(l) || !req) return;
  asf_assoc_private *lpriv = l->priv;
  work->callback = lpriv->loop.caller_callback;
  lpriv->loop.caller_callback = nullptr;
  asf_assoc *na = req->p.accept.accepted;
  bool valid = asf_assoc_valid(na);
  if (work->status == 0 && valid) accept_finish(work, lpriv, na);
  asf_post_accept(work, valid ? na->priv : nullptr);
  asf_complete_request(ASF_ACCEPT, work);
}

extern "C" int32_t asf_post_accept(asf_control_block *cb, void *vpriv) {
  auto *npriv = static_cast<asf_assoc_private *>(vpriv);
  if (!npriv) return -1;
  asf_assoc *na = assoc_of(npriv);
  // A user that was not accepted (status 8) leaves the association to the
  // caller, who refuses it with a respond or aborts it.
  if (cb->status < 0) {
    asf_control_block keep = *cb;
    abort_internally(na);
    *cb = keep;
    return -1;
  }
  if (cb->status != 0) return -1;
  asf_global *g = asf_global_state;
  if (!g || asf_list_insert(na, &npriv->next, g->mutex, &g->accepted, &g->accepted_count) != 0) {
    set_status(cb, ASF_E_BAD_ASSOC);
    abort_internally(na);
    return -1;
  }
  npriv->state = 2;
  return 0;
}

namespace {

// The verification request of a module verification: the word 110, the
// binary message with the negotiated names and version (no part), the
// trailer, sent through the multiplexer's respond operation.
int32_t verify_request(asf_control_block *cb, asf_assoc *a, asf_proto_state *ps) {
  asf_assoc_private *priv = a->priv;
  char *out = static_cast<char *>(os_pool_alloc(ASF_POOL_ASSOC, MUX_FRAME_MAX));
  if (!out) {
    set_status(cb, ASF_E_NOMEM, 12);
    return -1;
  }
  ps->state = 14;
  put16(out, ASF_PDU_VERIFY);
  asf_service_rec mine{};
  if (priv->server_service) {
    memcpy(mine.service, priv->server_service->service, sizeof mine.service);
    mine.protocol = priv->server_service->protocol;
  }
  int32_t version = priv->version;
  mine.names = ps->names;
  mine.names.version = version;
  asf_service_rec *sp = &mine;
  asf_pdu_part *none = nullptr;
  asf_buffer b{};
  b.cur = out + 2;
  b.len = MUX_FRAME_MAX - MUX_HEADER - 4;
  int32_t rc = asf_connect_pdu(cb, 1, &b, &version, &sp, &none, nullptr, nullptr, nullptr);
  if (rc == 0) {
    put16(out + 2 + b.len, ASF_PDU_TRAILER);
    rc = sl_mux_respond(cb, 1, 0, reinterpret_cast<unsigned char *>(out), 2 + b.len + 2);
  }
  os_pool_free(ASF_POOL_ASSOC, out);
  if (rc != 0) {
    ps->state = ASF_PS_FAILED;
    return -1;
  }
  ps->state = 15;
  return 0;
}

}  // namespace

extern "C" int32_t asf_svc_verify(asf_control_block *cb, void *vpriv, asf_request_block *) {
  auto *priv = static_cast<asf_assoc_private *>(vpriv);
  asf_assoc *a = cb->assoc;
  priv->role = ASF_ROLE_ACCEPTED;
  asf_proto_state *ps = asf_proto_of(a);
  if (!asf_global_state || !ps) {
    set_status(cb, ASF_E_NO_GLOBAL);
    return -1;
  }
  int32_t kind = priv->verify_kind;
  if (kind == ASF_VERIFY_LATER) {
    bool module = priv->entry && priv->entry->options.csm;
    bool srvtavl = priv->server_service && memcmp(priv->server_service->service, "srvtavl", 8) == 0;
    kind = module && !srvtavl ? ASF_VERIFY_MODULE : ASF_VERIFY_USER;
  }
  asf_service_rec *s = priv->server_service;
  asf_credentials process{};
  char user[264] = "";
  asf_credentials *cred = s ? &s->cred : nullptr;
  if (!cred || cred->kind == ASF_CRED_NONE) {
    // A client without credentials stands for the current process user.
    // Without one a module verification still runs: the module may name
    // the user it verified, else the verification is incomplete.
    if (asf_current_user_name(user, sizeof user) != 0 && kind != ASF_VERIFY_MODULE) {
      set_status(cb, ASF_E_NO_USER);
      return -1;
    }
    process = {ASF_CRED_PROCESS, user, nullptr, 0, 0};
    cred = &process;
  }
  set_status(cb, 0);
  if (kind == ASF_VERIFY_MODULE) {
    if (ps->peer_version == -1) {
      ps->state = ASF_PS_OPEN;
    } else if (ps->state == 17) {
      // A client below version 61 cannot take the verification request.
      set_status(cb, ASF_ST_NOT_ACCEPTED, ASF_E_VERIFY_OLD);
      return -1;
    } else if (ps->state != 13) {
      set_status(cb, ASF_E_BAD_ASSOC);
      return -1;
    } else if (verify_request(cb, a, ps) != 0) {
      return -1;
    }
  }
  // The user check trusts only the transport's peer, never a host the
  // client's request named.
  char host[257] = "";
  peer_host_of(cb, a, host, sizeof host);
  return asf_check_user(cb, a, kind, cred, host);
}

extern "C" int32_t asf_svc_respond(asf_control_block *cb, void *vpriv, asf_request_block *req) {
  auto *priv = static_cast<asf_assoc_private *>(vpriv);
  asf_respond_params *p = &req->p.respond;
  asf_assoc *a = cb->assoc;
  priv->role = ASF_ROLE_ACCEPTED;
  if (p->version != -1) {
    if (p->version > priv->version) {
      set_status(cb, ASF_E_VERSION_HIGHER);
      return -1;
    }
    priv->version = p->version;
  }
  asf_proto_state *ps = asf_proto_of(a);
  bool refuse = p->kind == 7;
  // A raw connection has no reply to send; after a module verification it
  // is already open (state 20).
  if (ps && ps->peer_version == -1 && (ps->state == 17 || ps->state == ASF_PS_OPEN)) {
    set_status(cb, 0);
    ps->state = refuse ? ASF_PS_FAILED : ASF_PS_OPEN;
    return 0;
  }
  if (!ps || (ps->state != 13 && ps->state != 15 && ps->state != 17)) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  set_status(cb, 0);
  char *out = static_cast<char *>(os_pool_alloc(ASF_POOL_ASSOC, MUX_FRAME_MAX));
  if (!out) {
    set_status(cb, ASF_E_NOMEM, 12);
    return -1;
  }
  int32_t len = 0;
  int32_t rc = 0;
  int32_t version = priv->version;
  int32_t msg_class = 1;
  bool verified = ps->state == 15;
  asf_pdu_part *part = p->part;
  if (ps->peer_version < 60) {
    asf_buffer b{};
    b.cur = out;
    b.len = MUX_FRAME_MAX - MUX_HEADER - 4;
    if (!part || part->kind != ASF_PART_REPLY || !part->rec) {
      set_status(cb, ASF_E_OLD_KIND);
      rc = -1;
    } else {
      rc = asf_old_reply(cb, ps->request_kind, 1, &b, &version, nullptr, &part, nullptr, nullptr, nullptr);
      len = b.len;
      auto *r = static_cast<asf_connect_reply *>(part->rec);
      if ((r->kind == ASF_REPLY_NAMES) || ps->request_kind == 6 || ps->request_kind == 7) msg_class = 2;
    }
  } else {
    int32_t at = 0;
    if (verified) {
      put16(out, ASF_PDU_CONFIRM);
      put16(out + 2, refuse ? 1 : 0);
      at = 4;
    } else {
      put16(out, ASF_PDU_REQUEST);
      at = 2;
    }
    // The server's own service record: the client's names as negotiated,
    // never the client's credentials.
    asf_service_rec mine{};
    if (priv->server_service) {
      memcpy(mine.service, priv->server_service->service, sizeof mine.service);
      mine.protocol = priv->server_service->protocol;
    }
    mine.names = ps->names;
    mine.names.version = version;
    asf_service_rec *sp = &mine;
    asf_buffer b{};
    b.cur = out + at;
    b.len = MUX_FRAME_MAX - MUX_HEADER - at - 2;
    // The reply's identity sections carry this process's identity.
    asf_identity *me = asf_global_state ? &asf_global_state->identity : nullptr;
    rc = asf_connect_pdu(cb, 1, &b, &version, &sp, &part, nullptr, me, nullptr);
    if (rc == 0) {
      put16(out + at + b.len, ASF_PDU_TRAILER);
      len = at + b.len + 2;
    }
  }
  if (rc == 0) {
    if (verified) {
      ps->state = 16;
      asf_buffer t{};
      t.start = t.cur = out;
      t.len = t.capacity = len;
      t.owner = -2;
      sl_mux_state *m = sl_mux_of(a);
      if (m) m->state = 20;
      rc = sl_mux_send(cb, &t);
    } else {
      ps->state = 18;
      rc = sl_mux_respond(cb, msg_class, refuse ? 1 : 0, reinterpret_cast<unsigned char *>(out), len);
    }
  }
  os_pool_free(ASF_POOL_ASSOC, out);
  if (rc != 0) {
    ps->state = ASF_PS_FAILED;
    return -1;
  }
  // A refusal after a verification, or in an old client's reply: the
  // client gets 3 seconds to read it before the connection goes.
  if (refuse && (verified || ps->peer_version < 60)) {
    Sleep(3000);
    asf_control_block cc = *cb;
    sl_mux_close(&cc, ASF_ASSOCABORT, nullptr);
  }
  ps->state = refuse ? ASF_PS_FAILED : ASF_PS_OPEN;
  set_status(cb, 0);
  return 0;
}

extern "C" int32_t asf_post_respond(asf_control_block *cb, void *vpriv) {
  auto *priv = static_cast<asf_assoc_private *>(vpriv);
  if (!priv) return -1;
  asf_pending_rec &rec = priv->pending[ASF_GROUP_A];
  asf_request_block *req = rec.caller_req;
  bool refuse = req && req->p.respond.kind == 7;
  if (cb->status == 0 && !refuse) {
    priv->state = 1;
    if (priv->caller_area) priv->caller_area[0] = 0;
    return 0;
  }
  asf_control_block keep = *cb;
  abort_internally(assoc_of(priv));
  *cb = keep;
  return cb->status == 0 ? 0 : -1;
}
