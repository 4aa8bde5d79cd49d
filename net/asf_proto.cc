// The association protocol state machine, client side, and the send,
// receive, interrupt, release and end services.
#include "net/asf_proto.h"

#include <string.h>

#include "net/asf_assoc.h"
#include "net/asf_driver.h"
#include "net/asf_flat.h"
#include "net/asf_mux.h"
#include "net/asf_release.h"
#include "net/asf_request.h"
#include "net/asf_textreq.h"
#include "net/csm_assoc.h"
#include "oslib/os_prims.h"

namespace {

// Leaving out secondary resets it to 0, so an OS or server code from an earlier step does not
// linger beside a new status. The message text is not touched.
void set_status(asf_control_block *cb, int32_t status, int32_t secondary = 0) {
  cb->status = status;
  cb->secondary = secondary;
}

bool empty8(const char f[8]) { return f[0] == '\0'; }

// The lengths 4 and 3 take in the terminating NUL, so only the exact names match: "rawx" or "drx"
// is not raw.
bool is_raw(const char st[8]) { return memcmp(st, "raw", 4) == 0 || memcmp(st, "dr", 3) == 0; }

// A missing record counts as a named database. Kind 11 depends on its text: with a null or empty
// database name it is MUX_DB_NONE, otherwise MUX_DB_NAMED.
int32_t db_class_of(const asf_database_rec *d) {
  if (!d) return MUX_DB_NAMED;
  if (d->kind == 6) return MUX_DB_NONE;
  if (d->kind == 7) return MUX_DB_LIST;
  if (d->kind == 11 && (!d->database || !d->database[0])) return MUX_DB_NONE;
  return MUX_DB_NAMED;
}

// High byte first: 127 is stored as 0x00 0x7F.
void put16(unsigned char *p, int32_t v) {
  p[0] = (unsigned char)(v >> 8);
  p[1] = (unsigned char)v;
}
// The casts keep a char of 0x80 or more from being sign-extended: bytes 0x00 0xFF read as 255. The
// result lies in 0 to 65535, which lets a caller use -1 for "no word".
int32_t get16(const char *p) {
  return (int32_t)((unsigned char)p[0] << 8 | (unsigned char)p[1]);
}

// Cuts the text to 263 bytes so that the terminator fits. A null text leaves the earlier message
// standing.
void copy_message(asf_control_block *cb, const char *text) {
  if (!text) return;
  size_t n = strnlen(text, ASF_MESSAGE_SIZE - 1);
  memcpy(cb->message, text, n);
  cb->message[n] = '\0';
}

// The bytes of the first frame's room left for the request: 2056 less the
// header (binary) or the "db" and 8 radix-64 characters (text).
enum { BINARY_ROOM = MUX_FRAME_MAX - MUX_HEADER, TEXT_ROOM = MUX_FRAME_MAX - 10 };

}  // namespace

// Null covers an invalid association, one whose record is not allocated, and one without a record.
// The callers test this single result before they look at the state.
extern "C" asf_proto_state *asf_proto_of(asf_assoc *a) {
  if (!asf_assoc_valid(a) || a->proto_kind != ASF_PROTO_ALLOCATED || !a->proto) return nullptr;
  return static_cast<asf_proto_state *>(a->proto);
}

// Returns 0 only with the protocol state open or waiting for the confirmation. Every failure after
// the parameter check falls through to the common end, so that the request is wiped and the
// caller's records are put back.
extern "C" int32_t asf_proto_connect(asf_control_block *cb, asf_conn_entry *entry, asf_connect_params *p,
                                     asf_identity *process, asf_identity *peer, asf_assoc *carrier) {
  set_status(cb, 0);
  if (!p || !p->service || !entry) {
    set_status(cb, ASF_E_BAD_REQUEST);
    return -1;
  }
  asf_service_rec *s = p->service;
  // The attempt fills these for itself; they are restored at the end.
  const asf_names_rec saved_names = s->names;
  const asf_credentials saved_cred = s->cred;
  asf_database_rec *db = nullptr;
  if (p->database_part && p->database_part->kind == ASF_PART_DATABASE)
    db = static_cast<asf_database_rec *>(p->database_part->rec);
  char *saved_server = db ? db->server : nullptr;
  char *saved_database = db ? db->database : nullptr;

  // A reference, not a copy: the defaults filled in below land in the service record itself, which
  // is what the request builders are given.
  asf_names_rec &n = s->names;
  if (empty8(n.server_type)) memcpy(n.server_type, entry->server_type, 8);
  if (n.version == -1) n.version = ASF_PROTO_VERSION;
  if (empty8(n.protocol)) memcpy(n.protocol, entry->protocol, 8);
  if (n.option == -1) n.option = 1;
  int32_t version = n.version;
  // User and password are replaced together. A record that names a user but has no password
  // therefore takes both from the entry.
  if (s->cred.kind == ASF_CRED_NONE || !s->cred.password) {
    s->cred.kind = entry->cred_kind;
    s->cred.user = entry->user;
    s->cred.password = entry->password;
  }
  if (db) {
    db->server = entry->server;
    db->database = entry->database;
  }

  unsigned char *request = nullptr;
  asf_buffer *reply = nullptr;
  int32_t rc = -1;
  asf_assoc *a = cb->assoc;
  asf_proto_state *ps = nullptr;
  // ps is assigned only when the allocation succeeded. While it is null the connect branches below
  // are skipped and control goes straight to the clean-up.
  if (asf_proto_alloc(cb, 1, n.server_type, n.protocol) == 0 && (ps = asf_proto_of(a))) {
    memset(ps, 0, sizeof *ps);
    ps->state = ASF_PS_SENT;
    ps->names = n;
  } else if (cb->status == 0) {
    set_status(cb, ASF_E_BAD_ASSOC);
  }

  asf_addr_spec spec{entry->addr_kind, entry->addr};
  // Points at the service record's credentials, so it must be used before they are restored at the
  // end.
  asf_driver_request dreq{&s->cred, process ? process->computer : nullptr, &spec, entry->server, entry,
                          &entry->options};
  if (ps && entry->addr) {
    // The driver field of host|service|driver takes the names record's protocol.
    char *bar = strchr(entry->addr, '|');
    // With fewer than two bars there is no driver field and the address stays as it is.
    bar = bar ? strchr(bar + 1, '|') : nullptr;
    if (bar) {
      size_t field = strlen(bar + 1);
      size_t k = field < 8 ? field : 8;
      size_t pl = strnlen(n.protocol, 8);
      // Written over the old field without a terminator, so the text keeps its length. "soctcp"
      // replaces a six-character field whole; a seven-character field is left alone, since 6 == 7
      // and 6 >= 7 both fail. The change remains in the entry after the attempt.
      if (pl == field || pl >= k) memcpy(bar + 1, n.protocol, k);
    }
  }

  // A raw connection sends no request and reads no reply: once the driver has connected, it is
  // open.
  if (ps && is_raw(n.server_type)) {
    if (asf_driver_connect(cb, &dreq) == 0) {
      ps->state = ASF_PS_OPEN;
      // This -1 is what send, receive and close test later to choose the driver instead of the
      // multiplexer.
      ps->peer_version = -1;
      ps->names.version = -1;
      n.version = -1;
      p->server_service = nullptr;
      p->reply = nullptr;
      p->server_env = nullptr;
      if (peer) memset(peer, 0, sizeof *peer);
      memset(&ps->format, 0, sizeof ps->format);
      rc = 0;
    } else {
      ps->state = ASF_PS_FAILED;
    }
  } else if (ps) {
    request = static_cast<unsigned char *>(os_pool_alloc(ASF_POOL_ASSOC, MUX_FRAME_MAX));
    if (!request) {
      set_status(cb, ASF_E_NOMEM, 12);
      ps->state = ASF_PS_FAILED;
    }
    int32_t msg_class = 0, len = 0;
    bool built = false;
    if (request) {
      int16_t kind = p->database_part ? p->database_part->kind : 0;
      // Eight bytes include the NUL after these seven-letter names, so a longer name with the same
      // beginning does not match.
      bool named = memcmp(s->service, "dbxserv", 8) == 0 || memcmp(s->service, "srvtavl", 8) == 0;
      if (kind != ASF_PART_DATABASE && kind != ASF_PART_RAW) {
        set_status(cb, ASF_E_BAD_REQUEST);
      } else if (kind == ASF_PART_DATABASE && named && asf_needs_binary_form(p) == 0) {
        asf_buffer b{};
        b.cur = reinterpret_cast<char *>(request);
        // len goes in as the room and comes out as the length written. The room is 2056 - 10 =
        // 2046 bytes.
        b.len = TEXT_ROOM;
        asf_service_rec *sp = s;
        built = asf_text_request(cb, 1, &b, &version, &sp, &p->database_part, &p->env, process, nullptr) == 0;
        len = b.len;
        msg_class = MUX_CLASS_TEXT;
      } else {
        put16(request, ASF_PDU_REQUEST);
        asf_buffer b{};
        b.cur = reinterpret_cast<char *>(request + 2);
        b.len = BINARY_ROOM - 2;
        asf_service_rec *sp = s;
        built = asf_connect_pdu(cb, 1, &b, &version, &sp, &p->database_part, &p->env, process, nullptr) == 0;
        if (built) {
          // b.len is now the body's length. For a body of 300 bytes the trailer goes to offset 302
          // and the whole request is 304 bytes long.
          put16(request + 2 + b.len, ASF_PDU_TRAILER);
          len = 2 + b.len + 2;
        }
        msg_class = MUX_CLASS_BINARY;
      }
      if (!built) {
        // Keeps a builder that failed without setting a status from looking like success to a
        // caller that reads only the status.
        if (cb->status == 0) set_status(cb, ASF_E_MALFORMED);
        ps->state = ASF_PS_FAILED;
      }
    }
    if (built) {
      ps->request_kind = db ? db->kind : -1;
      int32_t kind_word = msg_class | db_class_of(db);
      int32_t mrc = sl_mux_connect(cb, kind_word, &dreq, version, request, len, &reply, carrier);
      // A refusal is not treated as a failed connect here, because its reply may carry the
      // server's error code. A refusal without a reply ends in the last branch, with its status
      // kept.
      if (mrc != 0 && cb->status != ASF_ST_REFUSED) {
        if (cb->status == ASF_E_CONNECT && db && db->server) copy_message(cb, db->server);
        ps->state = ASF_PS_FAILED;
      } else if (reply) {
        int32_t pv = 0;
        // A copy of the descriptor: moving past the code word leaves the reply's own pointer and
        // length unchanged.
        asf_buffer rb = *reply;
        // A reply too short for a code word gets -1, which equals neither known word, and so goes
        // to the old-form reader.
        int32_t word = rb.len >= 2 ? get16(rb.cur) : -1;
        int32_t read_rc;
        // A retried or earlier attempt's identity gives way to this reply's.
        if (peer) asf_release_identity(ASF_POOL_ASSOC, peer);
        if (word != ASF_PDU_REQUEST && word != ASF_PDU_VERIFY) {
          // The old form is read from its first byte, whereas the other form has its two-byte code
          // word skipped first.
          read_rc = asf_old_reply(cb, db ? db->kind : -1, 2, &rb, &pv, &p->server_service, &p->reply,
                                  &p->server_env, peer, &ps->format);
        } else {
          rb.cur += 2;
          rb.len -= 2;
          read_rc = asf_connect_pdu(cb, 2, &rb, &pv, &p->server_service, &p->reply, &p->server_env,
                                    peer, &ps->format);
        }
        ps->peer_version = pv;
        if (read_rc != 0) {
          ps->state = ASF_PS_FAILED;
        } else if (cb->status == ASF_ST_REFUSED) {
          ps->state = ASF_PS_FAILED;
          if (p->reply && p->reply->kind == ASF_PART_REPLY && p->reply->rec) {
            auto *r = static_cast<asf_connect_reply *>(p->reply->rec);
            // The status stays ASF_ST_REFUSED and the server's own error becomes the secondary
            // code. rc is still -1, although the reply was read correctly.
            if (r->kind == ASF_REPLY_STATUS) cb->secondary = r->error;
          }
        } else {
          // After ASF_PDU_VERIFY, asf_proto_confirm must run before any data: send and receive
          // accept only the open state.
          ps->state = word == ASF_PDU_VERIFY ? ASF_PS_CONFIRM : ASF_PS_OPEN;
          rc = 0;
        }
      } else {
        ps->state = ASF_PS_FAILED;
        if (cb->status == 0) set_status(cb, ASF_E_NO_REPLY);
      }
    }
  }

  if (request) {
    memset(request, 0, MUX_FRAME_MAX);  // it held the password
    os_pool_free(ASF_POOL_ASSOC, request);
  }
  os_pool_free(ASF_POOL_ASSOC, reply);
  // Must come before the next line. n refers to s->names, so after the restore the caller would
  // get the old names instead of those used in this attempt.
  p->names = n;
  s->names = saved_names;
  s->cred = saved_cred;
  if (db) {
    db->server = saved_server;
    db->database = saved_database;
  }
  return rc;
}

// The message is two 16-bit words, code and refusal, followed by a body in the same form as the
// connect reply. Any failure past the state check moves the association to failed, from where only
// an abort can close it.
extern "C" int32_t asf_proto_confirm(asf_control_block *cb, asf_pdu_part **reply, conn_env_list **env,
                                     asf_identity *peer) {
  asf_proto_state *ps = asf_proto_of(cb->assoc);
  if (!ps || ps->state != ASF_PS_CONFIRM) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  // Version -1 means that no multiplexed message is to come, so the association opens without
  // reading.
  if (ps->peer_version == -1) {
    ps->state = ASF_PS_OPEN;
    return 0;
  }
  asf_buffer *b = nullptr;
  if (sl_mux_receive(cb, &b) != 0) {
    ps->state = ASF_PS_FAILED;
    return -1;
  }
  // The length is tested first, and for 4 bytes, because both leading words are read before the
  // body.
  if (b->len < 4 || get16(b->cur) != ASF_PDU_CONFIRM) {
    ps->state = ASF_PS_FAILED;
    set_status(cb, ASF_E_MALFORMED);
    return -1;
  }
  // Kept until the body has been decoded, since the server's error code for a refusal is found
  // there.
  int32_t refused = get16(b->cur + 2);
  asf_buffer rb = *b;
  rb.cur += 4;
  rb.len -= 4;
  asf_service_rec *discard = nullptr;
  int32_t pv = 0;
  // The confirmation's identity replaces the one the reply carried.
  if (peer) asf_release_identity(ASF_POOL_ASSOC, peer);
  int32_t rc = asf_connect_pdu(cb, 2, &rb, &pv, &discard, reply, env, peer, &ps->format);
  // The decoder also yields a service record, which this step does not need. It is released before
  // the result is tested, so a failed decode does not leave it behind.
  asf_release_service_rec(ASF_POOL_ASSOC, discard);
  if (rc != 0) {
    ps->state = ASF_PS_FAILED;
    return -1;
  }
  if (refused) {
    ps->state = ASF_PS_FAILED;
    set_status(cb, ASF_ST_REFUSED);
    if (reply && *reply && (*reply)->kind == ASF_PART_REPLY && (*reply)->rec) {
      auto *r = static_cast<asf_connect_reply *>((*reply)->rec);
      if (r->kind == ASF_REPLY_STATUS) cb->secondary = r->error;
    }
    return -1;
  }
  ps->state = ASF_PS_OPEN;
  ps->peer_version = pv;
  return 0;
}

// The protocol record is freed only at the successful end. Each -1 return for an existing record
// leaves it in place, so that an abort can still follow.
extern "C" int32_t asf_proto_close(asf_control_block *cb, int32_t type, asf_request_block *req) {
  asf_assoc *a = cb->assoc;
  asf_proto_state *ps = asf_proto_of(a);
  // A release fills the data parameters rather than these, but flags is the first member of both,
  // so the same read serves either type.
  uint32_t flags = req ? req->p.flags.flags : 0;
  if (!ps) {
    // With nothing to close, an abort has already reached its goal; a release is an error.
    if (type == ASF_ASSOCABORT) return 0;
    set_status(cb, ASF_E_MUTEX);
    return -1;
  }
  int32_t hard = (int32_t)(flags & ASF_ABORT_HARD);
  // On a raw connection the module chain ends first, while the transport
  // is still there: the release with the module's orderly end (a failure
  // fails the release and leaves the abort); an abort abandons it. On a
  // multiplexed connection the final message still goes through the chain,
  // which is abandoned once the multiplexer has closed (the module's own
  // end messages would fall among the frames).
  if (csm_has_context(a) && ps->peer_version == -1) {
    if (type == ASF_RELEASE && ps->state == ASF_PS_OPEN) {
      if (csm_assoc_end(cb) != 0) return -1;
    } else {
      // The abort works on a copy of the control block, so its status and message do not overwrite
      // the caller's.
      asf_control_block cc = *cb;
      csm_assoc_abort(&cc);
    }
  }
  if (ps->peer_version == -1) {
    ps->state = ASF_PS_CLOSING;
    if (a->binding) asf_driver_close(cb, type | hard);
    // What the driver's close reported is dropped: from here the close counts as done and the
    // record is freed.
    set_status(cb, 0);
  } else if (type == ASF_ASSOCABORT) {
    // Also after a release that failed half-way: the multiplexer closes
    // what is still open (nothing when it is already closed).
    ps->state = ASF_PS_CLOSING;
    asf_control_block cc = *cb;
    sl_mux_close(&cc, ASF_ASSOCABORT | hard, nullptr);
    set_status(cb, 0);
  } else {
    if (ps->state == ASF_PS_FAILED) {
      set_status(cb, ASF_ST_ABORTED);
      return -1;
    }
    // Also stops a second release after one that failed in sl_mux_close, since that left the state
    // at closing.
    if (ps->state != ASF_PS_OPEN) {
      set_status(cb, ASF_E_BAD_REQUEST);
      return -1;
    }
    // A final message is passed on only when the marker is -1; otherwise the buffer field is not
    // used.
    asf_buffer *last = req && req->p.data.marker == -1 ? req->p.data.buffer : nullptr;
    ps->state = ASF_PS_CLOSING;
    if (sl_mux_close(cb, ASF_RELEASE | hard, last) != 0) return -1;
  }
  if (csm_has_context(a)) {
    asf_control_block cc = *cb;
    csm_assoc_abort(&cc);
  }
  asf_proto_free(a);
  return 0;
}

// The protocol is closed before anything else is given up. If that fails, the private records stay
// whole for a later abort. Released pointers are set to null so that ending the association again
// does not free them twice.
extern "C" int32_t asf_end_assoc(asf_control_block *cb, int32_t type, asf_request_block *req) {
  set_status(cb, 0);
  asf_assoc *a = cb->assoc;
  if (!asf_assoc_valid(a)) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  if (asf_proto_close(cb, type, req) != 0) return -1;
  // A transport left bound without a protocol record.
  if (a->binding && a->proto_kind != ASF_PROTO_ALLOCATED) asf_driver_close(cb, type);
  set_status(cb, 0);
  asf_assoc_private *priv = a->priv;
  asf_release_service_rec(ASF_POOL_ASSOC, priv->server_service);
  priv->server_service = nullptr;
  asf_release_pdu_part(priv->reply);
  priv->reply = nullptr;
  // For a client association the environment list is neither freed nor cleared here.
  if (a->role != ASF_ROLE_CLIENT) {
    asf_release_env_list(ASF_POOL_ASSOC, priv->env);
    priv->env = nullptr;
  }
  asf_release_identity(ASF_POOL_ASSOC, &priv->peer);
  os_pool_free(ASF_POOL_ASSOC, priv->peer_home);
  priv->peer_home = nullptr;
  // An accepted association only drops its pointer to the entry, without releasing it.
  if (a->role != ASF_ROLE_ACCEPTED) asf_release_conn_entry(ASF_POOL_ASSOC, priv->entry, 1);
  priv->entry = nullptr;
  return 0;
}

extern "C" int32_t asf_proto_send(asf_control_block *cb, asf_data_params *p) {
  asf_assoc *a = cb->assoc;
  asf_proto_state *ps = asf_proto_of(a);
  if (!ps || ps->state != ASF_PS_OPEN) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  if (p->marker != -1) {
    set_status(cb, ASF_E_BAD_REQUEST);
    return -1;
  }
  // On a multiplexed connection the buffer is left to sl_mux_send; the resets below concern raw
  // connections only.
  if (ps->peer_version != -1) return sl_mux_send(cb, p->buffer);
  if (csm_assoc_wraps(cb->assoc)) {
    int32_t rc = csm_assoc_send(cb, p->buffer);
    // Status 6: the write stopped part way; the caller sends the same
    // buffer again, as it stands, for the rest.
    if (rc != 0 && cb->status == ASF_ST_INTERRUPTED) return rc;
    // Back to an empty buffer, whether the send worked or not. With capacity 4096 and reserve 16,
    // cur is start + 16 and len, now meaning room, is 4080.
    p->buffer->cur = p->buffer->start + p->buffer->reserve;
    p->buffer->len = p->buffer->capacity - p->buffer->reserve;
    return rc;
  }
  int32_t rc = asf_driver_send(cb, p->buffer);
  // The buffer never left its slot: ready for the next message.
  p->buffer->cur = p->buffer->start + p->buffer->reserve;
  p->buffer->len = p->buffer->capacity - p->buffer->reserve;
  return rc;
}

extern "C" int32_t asf_proto_receive(asf_control_block *cb, asf_data_params *p) {
  asf_proto_state *ps = asf_proto_of(cb->assoc);
  // Cleared before any check, so a failed receive never leaves a stale buffer for the caller to
  // use.
  p->marker = 0;
  p->buffer = nullptr;
  if (!ps || ps->state != ASF_PS_OPEN) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  asf_buffer *b = nullptr;
  // The peer version decides first. Only a raw connection is asked whether the module chain
  // unwraps, which is a separate question from whether it wraps on sending.
  int32_t rc = ps->peer_version != -1      ? sl_mux_receive(cb, &b)
               : csm_assoc_unwraps(cb->assoc) ? csm_assoc_receive(cb, &b)
                                              : asf_driver_receive(cb, &b);
  // A success that delivered no buffer is also reported as -1.
  if (rc != 0 || !b) return -1;
  p->marker = -1;
  p->buffer = b;
  b->owner = -1;
  return 0;
}

extern "C" int32_t asf_proto_option(asf_control_block *cb, asf_option_params *opt) {
  asf_proto_state *ps = asf_proto_of(cb->assoc);
  if (!ps) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  if (opt->code == 2) {
    // Hands out the address inside the protocol record, not a copy, so it is valid only until the
    // association is closed.
    opt->ptr = &ps->names;
    return 0;
  }
  // Accepted without effect; opt->ptr is left as it was.
  if (opt->code == 258) return 0;
  return sl_mux_option(cb, opt);
}

// ---- services ----------------------------------------------------------------
extern "C" int32_t asf_svc_send(asf_control_block *cb, void *, asf_request_block *req) {
  asf_assoc *a = cb->assoc;
  asf_data_params &p = req->p.data;
  asf_buffer *own = a->slots[ASF_BUF_SEND];
  // Only the association's own send buffer may be sent. On a mismatch that buffer is emptied as
  // well, so data already placed in it is lost.
  if (!p.buffer || p.buffer != own) {
    if (own) {
      own->cur = own->start + own->reserve;
      own->len = own->capacity - own->reserve;
    }
    set_status(cb, ASF_E_BAD_REQUEST);
    return -1;
  }
  // An empty message succeeds without sending anything, and without checking the protocol state.
  if (p.buffer->len == 0) {
    p.buffer->cur = p.buffer->start + p.buffer->reserve;
    p.buffer->len = p.buffer->capacity - p.buffer->reserve;
    return 0;
  }
  return asf_proto_send(cb, &p);
}

extern "C" int32_t asf_svc_receive(asf_control_block *cb, void *, asf_request_block *req) {
  return asf_proto_receive(cb, &req->p.data);
}

extern "C" int32_t asf_svc_interrupt(asf_control_block *cb, void *, asf_request_block *) {
  asf_proto_state *ps = asf_proto_of(cb->assoc);
  if (!ps || ps->state != ASF_PS_OPEN) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  return sl_mux_interrupt(cb);
}

// ---- hand-off -----------------------------------------------------------------
extern "C" int32_t asf_proto_save(asf_control_block *cb, asf_flat_buffer *flat) {
  asf_proto_state *ps = asf_proto_of(cb->assoc);
  if (!ps) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  unsigned char *p = asf_flat_take(flat, ASF_PROTO_SAVE_BYTES);
  if (!p) {
    set_status(cb, ASF_E_NO_GLOBAL);
    return -1;
  }
  // The fields fill bytes 0 to 59 (36 + 6 * 4 = 60), so this also supplies the closing zero word.
  memset(p, 0, ASF_PROTO_SAVE_BYTES);
  asf_flat_put32(p, ps->state);
  asf_flat_put32(p + 4, ps->peer_version);
  asf_flat_put32(p + 8, ps->request_kind);
  memcpy(p + 12, ps->names.server_type, 8);
  asf_flat_put32(p + 20, ps->names.version);
  memcpy(p + 24, ps->names.protocol, 8);
  asf_flat_put32(p + 32, ps->names.option);
  // The order is part of the saved layout: asf_proto_restore reads these words back one by one
  // from offset 36.
  const int32_t fw[6] = {ps->format.sizes[0], ps->format.sizes[1], ps->format.sizes[2],
                         ps->format.code,     ps->format.copy,     ps->format.last};
  for (int i = 0; i < 6; ++i) asf_flat_put32(p + 36 + 4 * i, fw[i]);
  if (sl_mux_save(cb, flat) != 0) return -1;
  // Changed only after the multiplexer was saved, so a failure before this keeps the old state.
  // The image holds the state from before the hand-off, and from here send and receive are
  // refused.
  ps->state = ASF_PS_HANDED_OFF;
  return 0;
}

extern "C" int32_t asf_proto_restore(asf_control_block *cb, asf_flat_buffer *flat) {
  const unsigned char *p = asf_flat_take(flat, ASF_PROTO_SAVE_BYTES);
  if (!p) {
    set_status(cb, ASF_E_NO_GLOBAL);
    return -1;
  }
  // The names are read ahead of the other fields because the new record is allocated under them.
  asf_names_rec names{};
  memcpy(names.server_type, p + 12, 8);
  names.version = asf_flat_get32(p + 20);
  memcpy(names.protocol, p + 24, 8);
  names.option = asf_flat_get32(p + 32);
  if (asf_proto_alloc(cb, 0, names.server_type, names.protocol) != 0) {
    if (cb->status == 0) set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  asf_proto_state *ps = asf_proto_of(cb->assoc);
  // The state stays 0 until the image has passed the checks below, so a half-restored association
  // does not count as open.
  memset(ps, 0, sizeof *ps);
  ps->peer_version = asf_flat_get32(p + 4);
  ps->request_kind = asf_flat_get32(p + 8);
  ps->names = names;
  ps->format.sizes[0] = asf_flat_get32(p + 36);
  ps->format.sizes[1] = asf_flat_get32(p + 40);
  ps->format.sizes[2] = asf_flat_get32(p + 44);
  ps->format.code = asf_flat_get32(p + 48);
  ps->format.copy = asf_flat_get32(p + 52);
  ps->format.last = asf_flat_get32(p + 56);
  if (sl_mux_restore(cb, flat) != 0) {
    ps->state = ASF_PS_FAILED;
    return -1;
  }
  // A raw connection (peer version -1) has no multiplexed connection, and
  // any other has one; the state is one an association can be handed off
  // in (listening, accepted, open or failed). An image that says otherwise
  // is closed again.
  const sl_mux_state *m = sl_mux_of(cb->assoc);
  const int32_t state = asf_flat_get32(p);
  const bool known = state == 1 || (state >= 12 && state <= 18) || state == ASF_PS_OPEN ||
                     state == ASF_PS_FAILED;
  // Version -1 with multiplexer state 0 passes (true against true), as does another version with a
  // nonzero state. A version of 5 with state 0 is rejected, and so is a saved state of 11,
  // whatever the version.
  if ((ps->peer_version == -1) != (m->state == 0) || !known) {
    asf_control_block cc = *cb;
    // Closed without a shutdown: the connection may still be another's.
    sl_mux_close(&cc, (int32_t)ASF_ASSOCABORT | ASF_ABORT_HARD, nullptr);
    ps->state = ASF_PS_FAILED;
    set_status(cb, ASF_E_STATE);
    return -1;
  }
  ps->state = state;
  return 0;
}
