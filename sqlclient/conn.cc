// Connection records, the current connection and the end of a connection
// (see conn.h).
#include "sqlclient/conn.h"

#include <stdlib.h>
#include <string.h>

#include "net/asf_request.h"
#include "sqlclient/sql_diag.h"
#include "sqlclient/sqli_proto.h"
#include "sqlclient/stmt.h"

extern "C" {
// Creates and frees connection records, switches which one is current, and ends them singly or all
// together. conn_state holds the list of records and, apart from it, the implicit one; rt_state
// holds the current pointer and the live outstanding value, which conn_make_current swaps between
// records. An orderly disconnect first has the server make the connection dormant, then conn_close
// ends the association, and after that the record is unlinked and freed. conn_free neither closes
// nor unlinks, so callers must do both before it. The closing flag marks a record whose end is
// already under way.
conn_globals conn_state;
}

namespace {

// A null source gives null without counting as a failure. The flag is set but never cleared here,
// so a caller can chain several copies and test it once.
char *dup_text(const char *s, bool *failed) {
  if (!s) return nullptr;
  char *d = strdup(s);
  if (!d) *failed = true;
  return d;
}

void free_secret(char *s) {
  if (!s) return;
  // The volatile pointer keeps the compiler from dropping these writes as dead stores just before
  // free.
  volatile char *p = s;
  while (*p) *p++ = 0;
  free(s);
}

// dst needs room for 256 bytes. A 300-byte name is cut to its first 255 bytes with the terminator
// at dst[255]; a null source gives an empty string.
void copy_name(char *dst, const char *src) {
  size_t n = src ? strnlen(src, 255) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
}

// Reads one text of a redirect reply into a new heap copy; -1 when it is
// longer than limit (the text is still consumed).
int32_t read_bounded_text(msgbuf *b, uint32_t limit, char **out) {
  const uint32_t n = static_cast<uint32_t>(msgbuf_iget_uint16(b));
  if (n > limit) {
    msgbuf_skip(n, b);
    return -1;
  }
  // n comes from a 16-bit length, so n + 1 cannot wrap. On failure *out is left untouched, and -2
  // tells lack of memory apart from the -1 of an over-long text.
  char *t = static_cast<char *>(malloc(n + 1));
  if (!t) {
    msgbuf_skip(n, b);
    return -2;
  }
  msgbuf_get_padded(t, n, b);
  t[n] = '\0';
  *out = t;
  return 0;
}

}  // namespace

extern "C" conn_rec *conn_current(void) {
  rt_state *st = rt_state_get();
  return st ? st->current : nullptr;
}

// Passing null leaves no connection current and keeps st->outstanding as it was.
extern "C" void conn_make_current(conn_rec *rec) {
  rt_state *st = rt_state_get();
  if (!st || st->current == rec) return;
  // The old value must be saved before the new one is loaded. If the current record has 3
  // outstanding and the next one saved 0, the 3 is parked in the old record and comes back when
  // that record is current again.
  if (st->current) st->current->saved_outstanding = st->outstanding;
  st->current = rec;
  if (!rec) return;
  st->outstanding = rec->saved_outstanding;
  rec->buf->conn = rec;
  // The buffer points at the live value in rt_state, not at saved_outstanding, which is stale
  // while the record is current.
  rec->buf->outstanding = &st->outstanding;
  rec->buf->client = rt_client_get();
}

// The new record is neither linked into conn_state nor made current; that is left to the caller,
// who owns it.
extern "C" conn_rec *conn_new(const char *spec, const char *name, const char *user, const char *password,
                              int32_t concurrent) {
  conn_rec *rec = static_cast<conn_rec *>(calloc(1, sizeof(conn_rec)));
  msgbuf *buf = rec ? static_cast<msgbuf *>(calloc(1, sizeof(msgbuf))) : nullptr;
  bool failed = !rec || !buf;
  if (!failed) {
    rec->buf = buf;
    rec->spec = dup_text(spec, &failed);
    rec->name = dup_text(name, &failed);
    rec->user = dup_text(user, &failed);
    rec->password = dup_text(password, &failed);
    rec->concurrent = concurrent;
    rec->callback_time_limit = -1;
    buf->conn = rec;
    buf->cb.time_limit = -1;
    buf->cb.mode = ASF_MODE_SYNC;
  }
  if (failed) {
    if (rec) {
      // calloc left the unset pointers null, so conn_free can take a half-built record, including
      // one whose buffer allocation failed.
      rec->buf = buf;
      conn_free(rec);
    } else {
      free(buf);
    }
    diag_set_error(SQL_E_NOMEM);
    return nullptr;
  }
  return rec;
}

extern "C" void conn_free_statements(conn_rec *rec) {
  stmt_free_chain(rec->statements);
  rec->statements = nullptr;
}

extern "C" void conn_free(conn_rec *rec) {
  if (!rec) return;
  rt_state *st = rt_state_get();
  // Clearing the current pointer first keeps rt_state from pointing at freed memory, and a later
  // conn_make_current from saving into it.
  if (st && st->current == rec) st->current = nullptr;
  conn_free_statements(rec);
  free(rec->spec);
  free(rec->name);
  free(rec->user);
  free_secret(rec->password);
  free(rec->server_name);
  free(rec->host);
  free(rec->delimident);
  free(rec->buf);
  free(rec);
}

extern "C" void conn_mark_in_use(conn_rec *rec) {
  if (rec) rec->in_use = 1;
}

extern "C" void conn_unmark_in_use(conn_rec *rec) {
  if (rec) rec->in_use = 0;
}

// Walks the links themselves rather than the records, so removing the head needs no special case.
// The implicit connection is not searched, and a record that is not in the list gives -1.
extern "C" int32_t conn_list_remove(conn_rec *rec) {
  for (conn_rec **p = &conn_state.list; *p; p = &(*p)->next) {
    if (*p == rec) {
      *p = rec->next;
      rec->next = nullptr;
      return 0;
    }
  }
  return -1;
}

extern "C" void conn_set_names(const char *server, const char *name) {
  rt_state *st = rt_state_get();
  if (!st) return;
  copy_name(st->server_name, server);
  copy_name(st->connection_name, name);
  st->names_serial++;  // the diagnostics records copy the new names
}

// Success needs both a zero return code and a zero status in the control block. The association
// pointer is cleared only then, so after a failed release conn_close can still abort it.
extern "C" int32_t conn_release_assoc(conn_rec *rec) {
  asf_request_block req;
  asf_request_size(ASF_RELEASE, &req);
  req.p.data.marker = -1;
  int32_t rc = sql_net_request(&rec->buf->cb, &req);
  if (rc != 0 || rec->buf->cb.status != 0) return -1;
  rec->buf->cb.assoc = nullptr;
  return 0;
}

extern "C" int32_t conn_close_assoc(conn_rec *rec, int32_t abort_mode) {
  // A quiet abort sends no request and leaves the association pointer as it is.
  if (abort_mode == CONN_QUIET_ABORT) return 0;
  asf_request_block req;
  asf_request_size(ASF_ASSOCABORT, &req);
  req.p.flags.flags = ASF_ABORT_HARD;
  int32_t rc = sql_net_request(&rec->buf->cb, &req);
  if (rc != 0 || rec->buf->cb.status != 0) return -1;
  rec->buf->cb.assoc = nullptr;
  return 0;
}

// Returns 0 when closing may go ahead. rec is made current for the exchange, because the sqli
// calls work on the current connection, and the previous one is put back afterwards.
extern "C" int32_t conn_make_dormant(conn_rec *rec, int32_t error_code) {
  rt_state *st = rt_state_get();
  if (!st) return -1;
  // Without this capability the server is not asked: an open database alone decides, and refuses
  // with error_code.
  if (!(rec->capabilities & CONN_CAP_V600)) {
    if (!rec->database_open) return 0;
    diag_set_error(error_code);
    return -1;
  }
  conn_rec *prev = st->current;
  conn_make_current(rec);
  int32_t result = -1;
  if (sqli_put_code(SQ_DORMANT, st), sqli_end_request(st) == 0) {
    int32_t code = msgbuf_iget_int16(rec->buf);
    st->outstanding = 0;
    if (code == SR_ERROR) {
      sqli_read_error(st);
      sqli_reply_tail(msgbuf_iget_int16(rec->buf), st);
      result = 0;
    } else if (code == SR_DORMANT) {
      // The result precedes the next message code in the reply, so it must be read before the tail
      // is processed. A nonzero result is both reported as error_code and returned.
      result = msgbuf_iget_int16(rec->buf);
      if (result != 0) diag_set_error(error_code);
      sqli_reply_tail(msgbuf_iget_int16(rec->buf), st);
    } else {
      sqli_unexpected_reply(st);
    }
  }
  // An unexpected reply dropped rec (it was current): the one current
  // before comes back unless that was rec itself.
  const bool dropped = st->current != rec;
  if (!dropped || prev != rec) conn_make_current(prev);
  return dropped ? -1 : result;
}

// Ends the association and frees the statements, but leaves the record itself allocated and
// linked. On failure it returns -1 with closing cleared and the statements still in place.
extern "C" int32_t conn_close(conn_rec *rec, int32_t abort_mode) {
  rt_state *st = rt_state_get();
  if (!st) return -1;
  conn_rec *prev = st->current;
  conn_make_current(rec);
  rec->closing = 1;
  msgbuf *b = rec->buf;
  // Nothing more can be sent on a connection whose send failed: abort it.
  if (b->broken && abort_mode == CONN_ORDERLY) abort_mode = CONN_ABORT;
  if (abort_mode == CONN_ORDERLY) {
    if ((rec->capabilities & CONN_CAP_V600) && !rec->exited) {
      msgbuf_iput_int16(SQ_EXIT, b);
      // The answer to the exit message is read and discarded, and is waited for only if the flush
      // worked.
      if (msgbuf_flush(b) == 0) msgbuf_iget_int16(b);
    }
    if (conn_release_assoc(rec) != 0) {
      // A failed release is followed by a hard abort, yet the close still counts as failed
      // whatever the abort returns.
      conn_close_assoc(rec, CONN_ABORT);
      rec->closing = 0;
      conn_make_current(prev);
      return -1;
    }
    if (!rec->exited) rt_status_reset(st);
  } else if (conn_close_assoc(rec, abort_mode) != 0) {
    rec->closing = 0;
    conn_make_current(prev);
    return -1;
  }
  rec->server_flags[1] = rec->server_flags[3] = rec->server_flags[5] = 0;
  conn_free_statements(rec);
  rec->closing = 0;
  conn_make_current(prev);
  return 0;
}

extern "C" int32_t conn_close_one(conn_rec *rec, int32_t abort_mode) {
  // The dormant request needs a working conversation, so it is skipped for an abort, after an exit
  // or on a broken buffer. If the server refuses, -1 is returned before anything is closed.
  if (abort_mode == CONN_ORDERLY && !rec->exited && !rec->buf->broken) {
    rec->closing = 1;
    int32_t r = conn_make_dormant(rec, CONN_E_NOT_DORMANT);
    rec->closing = 0;
    if (r != 0) return -1;
  }
  return conn_close(rec, abort_mode);
}

namespace {

const char k_tape_name[] = "__NULL_WQTAPE__";

// conn_check_dormant: asks one connection of DISCONNECT ALL to become
// dormant when it is current or concurrent; 0, or -1 when it refused.
int32_t check_dormant(conn_rec *rec, bool implicit, rt_state *st) {
  const bool current = st->current == rec;
  if (!current) conn_mark_in_use(rec);
  // A protocol error here fails DISCONNECT ALL without freeing rec under it.
  rec->closing = 1;
  // The names are set before the request so that diagnostics raised by it carry this connection's
  // names; the implicit connection is shown with empty ones.
  conn_set_names(implicit ? nullptr : rec->server_name, implicit ? nullptr : rec->name);
  int32_t r = 0;
  if (current || rec->concurrent) r = conn_make_dormant(rec, CONN_E_NOT_DORMANT);
  rec->closing = 0;
  if (!current) conn_unmark_in_use(rec);
  return r;
}

}  // namespace

// Stops at the first refusal. As conn_disconnect_all runs this before its closing loops, one
// refusal leaves all the records linked and allocated.
extern "C" int32_t conn_check_dormant(rt_state *st) {
  if (conn_state.implicit && check_dormant(conn_state.implicit, true, st) != 0) return -1;
  for (conn_rec *c = conn_state.list; c; c = c->next)
    if (check_dormant(c, false, st) != 0) return -1;
  return 0;
}

extern "C" int32_t conn_disconnect_all(int32_t abort_mode, rt_state *st) {
  if (!conn_state.list && !conn_state.implicit) {
    if (abort_mode == CONN_ORDERLY) diag_set_error(CONN_E_NOTHING);
    return st->status->code;
  }
  if (abort_mode == CONN_ORDERLY && conn_check_dormant(st) != 0) return st->status->code;
  while (conn_rec *c = conn_state.list) {
    // Each record is unlinked before it is closed and freed, so the list never holds a freed one.
    // A failed close is recorded, but the loop goes on and the record is freed anyway.
    conn_state.list = c->next;
    c->next = nullptr;
    if (conn_close(c, abort_mode) != 0) diag_set_error(CONN_E_CLOSE_ALL);
    conn_free(c);
  }
  if (conn_rec *c = conn_state.implicit) {
    conn_state.implicit = nullptr;
    if (conn_close(c, abort_mode) != 0) diag_set_error(CONN_E_CLOSE_ALL);
    conn_free(c);
  }
  conn_make_current(nullptr);
  conn_state = conn_globals{};
  return st->status->code;
}

extern "C" int32_t conn_disconnect(uint32_t type, const char *name, int32_t abort_mode, int32_t no_reset) {
  rt_state *st = rt_state_get();
  if (!st) return sql_comm_area.code;
  if (!no_reset) rt_status_reset(st);
  if (type > CONN_DISC_TAPE) {
    diag_set_error(CONN_E_TYPE);
    return st->status->code;
  }
  conn_rec *target = nullptr;
  switch (type) {
    case CONN_DISC_DEFAULT:
    case CONN_DISC_IMPLICIT:
      target = conn_state.implicit;
      break;
    case CONN_DISC_ALL:
      conn_disconnect_all(abort_mode, st);
      break;
    case CONN_DISC_CURRENT:
      target = st->current;
      break;
    default: {
      if (type == CONN_DISC_NAMED && (!name || !*name)) {
        diag_set_error(CONN_E_EMPTY_NAME);
        return st->status->code;
      }
      if (type == CONN_DISC_TAPE && (!name || !*name)) name = k_tape_name;
      if (!*name) {
        diag_set_error(CONN_E_EMPTY_NAME);
        return st->status->code;
      }
      for (conn_rec *c = conn_state.list; c; c = c->next)
        if (c->name && strcmp(c->name, name) == 0) target = c;
      break;
    }
  }
  if (type != CONN_DISC_ALL) {
    if (!target) {
      diag_set_error(CONN_E_NONE);
      return st->status->code;
    }
    // A nested call returns here without a new error, leaving the outer call to finish closing and
    // free the record.
    if (target->closing) return st->status->code;  // already being closed further up
    if (target->in_use && target != st->current) {
      diag_set_error(CONN_E_EXISTS);
      return st->status->code;
    }
    // Taken before the close and conn_free, since conn_free resets st->current when it frees the
    // current record.
    const bool was_current = target == st->current;
    if (conn_close_one(target, abort_mode) != 0) return st->status->code;
    if (target == conn_state.implicit) {
      conn_state.implicit = nullptr;
      conn_state.implicit_kind = 0;
    } else if (conn_list_remove(target) != 0) {
      diag_set_error(CONN_E_TYPE);
    }
    conn_free(target);
    if (was_current || type == CONN_DISC_CURRENT) conn_make_current(nullptr);
  }
  conn_rec *cur = st->current;
  if (!conn_state.list && !conn_state.implicit) rt_set_client_side(0);
  // An implicit connection, or none at all, is shown with empty names. This has to come before
  // diag_rebuild, which would otherwise work with the names of the closed connection.
  if (cur && cur != conn_state.implicit) {
    conn_set_names(cur->server_name, cur->name);
  } else {
    conn_set_names(nullptr, nullptr);
  }
  diag_rebuild(st);
  rt_set_warnings(0x10, st);
  return st->status->code;
}

// Replaces the stored redirect with one read from the current connection. redirect_pending is set
// only once all fields have arrived.
extern "C" int32_t conn_read_redirect(rt_state *st) {
  msgbuf *b = st->current ? st->current->buf : nullptr;
  if (!b) return -1;
  rt_redirect_rec &r = st->redirect;
  free(r.server);
  free(r.database);
  free(r.text3);
  free(r.text4);
  // Zeroing after the frees leaves null for any text not reached, so the cleanup below can free
  // all four whichever read failed.
  memset(&r, 0, sizeof r);
  // The reads follow the order of the fields in the reply, and each text is read only if the
  // earlier ones succeeded. A first text of 19 bytes exceeds its limit of 18, gives -1 and ends as
  // an unexpected reply.
  int32_t bad = read_bounded_text(b, 18, &r.server);
  if (bad == 0) bad = read_bounded_text(b, 128, &r.database);
  if (bad == 0) {
    r.kind = msgbuf_iget_int16(b);
    r.flags = msgbuf_iget_int32(b);
    bad = read_bounded_text(b, 128, &r.text3);
  }
  if (bad == 0) bad = read_bounded_text(b, 128, &r.text4);
  if (bad != 0) {
    free(r.server);
    free(r.database);
    free(r.text3);
    free(r.text4);
    memset(&r, 0, sizeof r);
    if (bad == -2) {
      diag_set_error(SQL_E_NOMEM);
      return 0;
    }
    sqli_unexpected_reply(st);
    return -1;
  }
  st->redirect_pending = 1;
  return 0;
}
