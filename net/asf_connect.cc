// The connect service and the synchronous and asynchronous connect loops.
#include "net/asf_connect.h"

#include <string.h>

#include "net/asf_assoc.h"
#include "net/asf_mux.h"
#include "net/asf_pdu.h"
#include "net/asf_proto.h"
#include "net/asf_release.h"
#include "net/asf_request.h"
#include "net/asf_resolve.h"
#include "net/csm_assoc.h"
#include "net/csm_config.h"
#include "win32/w32_core.h"
#include "win32/w32_process.h"

namespace {

// Connects a client association to a server by trying the resolver's entries in turn within a time
// limit. asf_connect checks the request, resolves the entries and hands them to the synchronous or
// the asynchronous loop, which takes over the list. Both run a protocol attempt, let asf_classify
// turn its status into connected, retry, next or stop, and keep their time slices in the
// association's loop state. The asynchronous loop goes forward through asf_connect_continue as the
// control block's callback. asf_post_connect then links the association into its list, or closes a
// failed one.
void set_status(asf_control_block *cb, int32_t status, int32_t secondary = 0) {
  cb->status = status;
  cb->secondary = secondary;
}

// Rounds up, so a started second counts as a whole one: 1500 over 1000 gives 2499 / 1000 = 2. A
// divisor of 0 or less gives 0.
int32_t ceil_div(int32_t a, int32_t b) { return b > 0 ? (a + b - 1) / b : 0; }

// The service name against name over n bytes (at most 12), NUL-padded.
bool service_is(const asf_service_rec *s, const char *name, size_t n) {
  // The padding makes the terminator part of the comparison: "srvtavl" over 8 bytes does not match
  // a longer name that begins the same way.
  char want[12] = {};
  memcpy(want, name, strnlen(name, sizeof want));
  return memcmp(s->service, want, n) == 0;
}

// A null text leaves the message as it was. A long one is cut to ASF_MESSAGE_SIZE - 1 bytes, so
// the terminator fits.
void copy_message(asf_control_block *cb, const char *text) {
  if (!text) return;
  size_t n = strnlen(text, ASF_MESSAGE_SIZE - 1);
  memcpy(cb->message, text, n);
  cb->message[n] = '\0';
}

// Closes the connection an attempt left (a protocol abort).
void abort_attempt(asf_control_block *cb) {
  asf_request_block req{};
  asf_request_size(ASF_ASSOCABORT, &req);
  req.p.flags.flags = ASF_ABORT_HARD;
  // The close runs on a copy, so its own status does not overwrite the one in cb, which callers
  // still read after the abort to choose the next step.
  asf_control_block cc = *cb;
  asf_proto_close(&cc, ASF_ASSOCABORT, &req);
}

// The pointers are cleared as well as released. The next attempt writes into the same fields, and
// after_attempt takes a non-null reply as one received on the current connection.
void drop_results(asf_connect_params *p) {
  asf_release_service_rec(ASF_POOL_ASSOC, p->server_service);
  p->server_service = nullptr;
  asf_release_pdu_part(p->reply);
  p->reply = nullptr;
  asf_release_env_list(ASF_POOL_ASSOC, p->server_env);
  p->server_env = nullptr;
}

// A client association on the same address whose shared connection has
// room for one more session, or null.
asf_assoc *find_carrier(const asf_conn_entry *e, asf_control_block *cb, bool *failed) {
  asf_global *g = asf_global_state;
  *failed = false;
  // A lock failure is reported through failed, because a null result alone means that no carrier
  // was found and a connection of its own is to be opened.
  if (os_mutex_lock(g->mutex) != 0) {
    *failed = true;
    return nullptr;
  }
  asf_assoc *found = nullptr;
  for (asf_assoc *c = g->clients; c && !found; c = c->priv->next) {
    // A client without a stored entry or address cannot be compared, so it is passed over.
    if (!asf_assoc_valid(c) || !c->priv->entry || !c->priv->entry->addr || !e->addr) continue;
    if (strcmp(c->priv->entry->addr, e->addr) != 0) continue;
    asf_control_block q{};
    q.assoc = c;
    sl_mux_info info{};
    asf_option_params opt{9, &info};
    if (sl_mux_option(&q, &opt) == 0 && (info.flags & MUX_FLAG_SHARED) && info.sessions < MUX_SESSIONS)
      found = c;
  }
  (void)cb;
  os_mutex_unlock(g->mutex);
  return found;
}

// Brings the count into the range 0 to ASF_ENTRY_LIST_ROOM, so that the loops cannot index past
// the entries array whatever the resolver stored.
int32_t entry_count(const asf_entry_list *list) {
  return list->count < 0 ? 0 : (list->count > ASF_ENTRY_LIST_ROOM ? ASF_ENTRY_LIST_ROOM : list->count);
}

// The first entry from i on that carries no error from the resolution, or n.
int32_t first_usable(const asf_entry_list *list, int32_t i, int32_t n) {
  while (i < n && list->entries[i].error != 0) ++i;
  return i;
}

enum attempt_end { ATTEMPT_CONNECTED, ATTEMPT_FAILED, ATTEMPT_FINAL };

// What follows a successful protocol attempt: the module check, the
// confirmation when the server asked for one, the reply check. FAILED
// goes to the classification; FINAL ends the loop.
attempt_end after_attempt(asf_control_block *cb, const asf_conn_entry *e, asf_connect_params *p,
                          asf_assoc_private *priv, bool srvtavl) {
  asf_proto_state *ps = asf_proto_of(cb->assoc);
  if (e->options.csm && !srvtavl) {
    // The module authenticates and may transform the data: its chain
    // starts over the new connection, before the server's confirmation.
    // Every failure here ends the loop.
    // What the server's reply made is dropped with the connection.
    auto final = [&](int32_t status) {
      // Status 0 means that the callee which failed has already put its own status in cb, and that
      // one is kept.
      if (status != 0) set_status(cb, status);
      abort_attempt(cb);
      drop_results(p);
      return ATTEMPT_FINAL;
    };
    if (!csm_config_loaded() && csm_ensure_config(cb) != 0) return final(0);
    if (p->reply) return final(ASF_E_NO_USER);
    if (csm_assoc_start_connect(cb, const_cast<asf_conn_entry *>(e), p) != 0) return final(0);
    set_status(cb, 0);
    if (ps && ps->state == ASF_PS_CONFIRM &&
        asf_proto_confirm(cb, &p->reply, &p->server_env, &priv->peer) != 0)
      return ATTEMPT_FAILED;
    return ATTEMPT_CONNECTED;
  }
  const char *st = p->names.server_type;
  // The comparison covers the whole 8-byte field with its padding, so only exactly these three
  // types match. For them a connection without a reply part counts as a failure.
  bool needs_reply = memcmp(st, "kj\0\0\0\0\0\0", 8) == 0 || memcmp(st, "kq\0\0\0\0\0\0", 8) == 0 ||
                     memcmp(st, "kv\0\0\0\0\0\0", 8) == 0;
  if (ps && ps->state == ASF_PS_CONFIRM) {
    asf_pdu_part *extra = nullptr;
    // When the accept already brought a reply, the confirmation's reply goes to extra; writing it
    // to p->reply would lose the first one unreleased.
    if (asf_proto_confirm(cb, p->reply ? &extra : &p->reply, &p->server_env, &priv->peer) != 0) {
      // A refusal's reply part (with the server's error) replaces the
      // accept's: it is the one the caller reads.
      if (extra && cb->status == ASF_ST_REFUSED) {
        asf_release_pdu_part(p->reply);
        p->reply = extra;
      } else {
        asf_release_pdu_part(extra);
      }
      return ATTEMPT_FAILED;
    }
    // After a successful confirmation the later reply wins, and the accept's is released.
    if (extra) {
      asf_release_pdu_part(p->reply);
      p->reply = extra;
    }
  }
  if (needs_reply && !p->reply) {
    set_status(cb, ASF_E_NO_USER);
    abort_attempt(cb);
    return ATTEMPT_FINAL;
  }
  return ATTEMPT_CONNECTED;
}

// The results of a connected attempt on entry e go into the association:
// 0, or -1 with -406 after closing the connection.
int32_t store_results(asf_control_block *cb, asf_connect_params *p, asf_assoc_private *priv,
                      const asf_conn_entry *e) {
  // The pointers are handed over without a copy, and p goes on holding them too. A reply of a kind
  // other than ASF_PART_REPLY stays in p alone.
  priv->server_service = p->server_service;
  if (p->reply && p->reply->kind == ASF_PART_REPLY) priv->reply = p->reply;
  // The entry is copied because both loops release the whole list as soon as the results are
  // stored.
  priv->entry = asf_conn_entry_copy(ASF_POOL_ASSOC, e);
  if (!priv->entry) {
    abort_attempt(cb);
    set_status(cb, ASF_E_NOMEM, 12);
    return -1;
  }
  set_status(cb, 0);
  return 0;
}

// A failed loop: a refusal hands out what it produced (its abort frees
// it); some failures name the server of the last entry tried.
void end_failed(asf_control_block *cb, asf_connect_params *p, asf_assoc_private *priv,
                const asf_entry_list *list, int32_t last) {
  // A loop that failed without a status must not look like a success to the caller, so it gets one
  // here.
  if (cb->status == 0) set_status(cb, ASF_E_NO_GLOBAL);
  int32_t st = cb->status;
  if (st == ASF_ST_REFUSED) {
    priv->server_service = p->server_service;
    if (p->reply && p->reply->kind == ASF_PART_REPLY) priv->reply = p->reply;
  }
  // last is the index of the entry tried last, or -1 when the loop did not reach one; then there
  // is no server to name.
  if ((st == -25588 || st == -25559 || st == -25558 || st == -908) && list && last >= 0)
    copy_message(cb, list->entries[last].server);
}

// ---- the asynchronous loop -----------------------------------------------------
//
// An attempt runs on the transport in the calling thread and ends by
// calling the working copy's callback, the continuation. When that asks
// for another attempt of the same connect, the runner already on the stack
// starts it once the callback has returned, so retries never nest however
// many there are.
struct attempt_runner {
  // work names the connect this runner serves and becomes null once that connect has ended. due
  // asks for one more attempt. outer links to the runner further down the same stack, which exists
  // when a callback starts another connect.
  asf_control_block *work;
  bool due;
  attempt_runner *outer;
};
// The variable is per thread because a runner lives on its thread's stack, and only a callback on
// that same stack can leave the next attempt to it.
thread_local attempt_runner *t_runner = nullptr;

// One attempt on the loop's current entry; the status in work.
void run_attempt(asf_control_block *work, asf_connect_params *p) {
  asf_assoc_private *priv = work->assoc->priv;
  asf_connect_loop_state &lp = priv->loop;
  asf_conn_entry *e = &lp.entries->entries[lp.index];
  bool srvtavl = service_is(p->service, "srvtavl", 8);
  // The module authenticates: the entry's password stays at home.
  char *saved_pw = e->password;
  if (e->options.csm && !srvtavl) e->password = nullptr;
  // The last attempt's status and message are cleared first, since the continuation judges this
  // attempt by the status alone.
  set_status(work, 0);
  work->message[0] = '\0';
  int32_t rc = asf_proto_connect(work, e, p, &asf_global_state->identity, &priv->peer, nullptr);
  // The entry gets its pointer back because the same entry may be tried again, and because the
  // list is released as a whole later.
  e->password = saved_pw;
  if (rc == 0) {
    after_attempt(work, e, p, priv, srvtavl);
  } else if (work->status == 0) {
    // A failure that left status 0 would be classified as connected, so it is given an error here.
    set_status(work, ASF_E_NO_GLOBAL);
  }
}

void start_attempt(asf_control_block *work, asf_request_block *req) {
  // A retry takes this path: the attempt fails, the callback reaches asf_connect_continue, and
  // that calls back in here. Only the mark is set; the loop below starts the attempt after the
  // callback has returned.
  if (t_runner && t_runner->work == work) {
    t_runner->due = true;
    return;
  }
  attempt_runner r{work, true, t_runner};
  t_runner = &r;
  while (r.due) {
    // The mark is cleared before the attempt, so the loop goes round again only if this round's
    // callback asks for it.
    r.due = false;
    run_attempt(work, &req->p.connect);
    work->callback(work, req);
  }
  t_runner = r.outer;
}

// The connect of work has ended: no runner starts another attempt for it
// (the association may be gone when the callback returns).
void detach_runner(asf_control_block *work) {
  // The walk covers all runners of the thread, not just the innermost, because the connect may end
  // inside a callback of another one. Clearing work also keeps a later control block at the same
  // address from being taken for this one.
  for (attempt_runner *r = t_runner; r; r = r->outer) {
    if (r->work == work) {
      r->work = nullptr;
      r->due = false;
    }
  }
}

// Ends the asynchronous loop: frees the list, gives the working copy the
// caller's callback back, and finishes the request: the post-handler
// links the association (or aborts a failed one), the completion hands
// the result to the caller's block, destroys a failed association and
// calls the caller's callback once.
void finish_async(asf_control_block *work, asf_request_block *req) {
  asf_assoc_private *priv = work->assoc->priv;
  asf_connect_loop_state &lp = priv->loop;
  // end_failed comes before the release because it reads the server's name from the list.
  if (work->status != 0) end_failed(work, &req->p.connect, priv, lp.entries, lp.index);
  asf_release_entry_list(ASF_POOL_ASSOC, lp.entries);
  // The null list marks the loop as over: asf_connect_continue returns at once when it finds no
  // entries.
  lp.entries = nullptr;
  // The caller's callback must be back in place before asf_complete_request, which otherwise would
  // find the continuation there.
  work->callback = lp.caller_callback;
  lp.caller_callback = nullptr;
  detach_runner(work);
  asf_post_connect(work, priv);
  asf_complete_request(ASF_CONNECT, work);
}

}  // namespace

// The resolver is called through this variable, so another function with the same signature can
// take its place.
asf_resolver asf_connect_resolver = asf_resolve_server;

// Returns whole seconds, cut off and not rounded: 1999 ms gives 1. On failure the result is -1 and
// out is left alone.
extern "C" int32_t asf_now(int32_t *out) {
  int64_t ms = w32_now_ms();
  if (ms < 0) return -1;
  int32_t s = (int32_t)(ms / 1000);
  if (out) *out = s;
  return s;
}

// Divides the time left evenly among the entries, and one entry's slice among its retries,
// rounding up both times. With start 100, limit 30, 3 retries, 2 entries and the clock at 105, 25
// seconds remain: the slice is 13 and the interval 5. If retries, entries or limit is not
// positive, both results stay 0.
extern "C" int32_t asf_retry_timing(int32_t start, int32_t limit, int32_t retries, int32_t entries,
                                    int32_t *slice_start, int32_t *slice_length, int32_t *interval) {
  if (!slice_start || !slice_length || !interval) return ASF_E_NO_GLOBAL;
  *slice_length = 0;
  *interval = 0;
  int32_t now = 0;
  // A clock that stands before the start has been set back; the time left would come out too long,
  // so the loop is ended with an error.
  if (asf_now(&now) < 0 || now < start) return ASF_E_CLOCK;
  *slice_start = now;
  if (retries > 0 && entries > 0 && limit > 0) {
    int32_t remaining = start + limit - now;
    // Past the limit the slice becomes 0, which does not forbid the first attempt on an entry; it
    // only leaves no time for retries beyond the current second.
    if (remaining < 0) remaining = 0;
    *slice_length = ceil_div(remaining, entries);
    *interval = ceil_div(*slice_length, retries);
  }
  return 0;
}

// Decides from the status alone, plus the clock for failures worth repeating. A refusal moves on
// only when its secondary code is ASF_E_NO_ENTRY; other refusals, and statuses not listed here,
// stop the loop.
extern "C" int32_t asf_classify(asf_control_block *cb, int32_t slice_start, int32_t slice_length,
                                int32_t *action) {
  int32_t st = cb->status;
  if (st == 0) {
    *action = ASF_ACT_CONNECTED;
  } else if (st == ASF_ST_REFUSED) {
    *action = cb->secondary == ASF_E_NO_ENTRY ? ASF_ACT_NEXT : ASF_ACT_STOP;
  } else if (st == -27001 || st == -25582 || st == -25580 || st == -908) {
    // The same entry is retried while the elapsed time does not exceed its slice. With slice_start
    // 105 and slice_length 13, a failure at 118 is retried and one at 119 goes to the next entry.
    int32_t now = 0;
    if (asf_now(&now) < 0 || now < slice_start) {
      *action = ASF_ACT_STOP;
      return ASF_E_CLOCK;
    }
    *action = slice_length >= now - slice_start ? ASF_ACT_RETRY : ASF_ACT_NEXT;
  } else if (st == -27000 || st == -25599 || st == -25588) {
    *action = ASF_ACT_NEXT;
  } else {
    *action = ASF_ACT_STOP;
  }
  return 0;
}

extern "C" int32_t asf_connect_loop(asf_control_block *cb, asf_connect_params *p, asf_entry_list *list,
                                    int32_t start, int32_t limit) {
  set_status(cb, 0);
  asf_assoc *a = cb->assoc;
  // The loop owns the list from its first line, so each return, the early ones included, goes
  // through done to release it.
  auto done = [&](int32_t rc) {
    asf_release_entry_list(ASF_POOL_ASSOC, list);
    return rc;
  };
  if (!p || !list || !p->service) {
    set_status(cb, ASF_E_BAD_REQUEST);
    return done(-1);
  }
  if (!asf_global_state) {
    set_status(cb, ASF_E_NO_GLOBAL);
    return done(-1);
  }
  if (!asf_assoc_valid(a)) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return done(-1);
  }
  asf_assoc_private *priv = a->priv;
  priv->server_service = nullptr;
  priv->reply = nullptr;
  asf_service_rec *s = p->service;
  int32_t n = entry_count(list);
  asf_connect_loop_state &lp = priv->loop;
  int32_t rc = asf_retry_timing(start, limit, p->retries, n, &lp.slice_start, &lp.slice_length,
                                &lp.sleep_interval);
  if (rc != 0) {
    set_status(cb, rc);
    return done(-1);
  }
  // Holds the resolution error of entries skipped since the last real attempt. It is reported if
  // the loop runs out of entries, so a list of nothing but bad entries still ends with a
  // meaningful status.
  int32_t pending = 0;
  int32_t i = 0;
  int32_t last = -1;
  bool ok = false;
  bool srvtavl = service_is(s, "srvtavl", 8);
  while (i < n) {
    asf_conn_entry *e = &list->entries[i];
    last = i;
    if (e->error != 0) {
      pending = e->error;
      ++i;
      continue;
    }
    pending = 0;
    int32_t saved_kind = e->cred_kind;
    char *saved_pw = e->password;
    // The kind and the password are changed for the attempt only. They are put back right after
    // it, so a retry starts from the entry as the resolver made it.
    if (e->cred_kind == ASF_CRED_PROCESS) e->cred_kind = ASF_CRED_USER;
    if (e->options.csm && !srvtavl) e->password = nullptr;
    // Sharing a connection is kept only for dbxserv over a protocol other than ipcshm. This change
    // is not undone, so the copy stored in the association shows it too.
    if (!service_is(s, "dbxserv", 12) || memcmp(e->protocol, "ipcshm\0", 8) == 0) e->options.mux = 0;
    asf_assoc *carrier = nullptr;
    if (e->options.mux) {
      bool failed = false;
      carrier = find_carrier(e, cb, &failed);
      if (failed) {
        e->cred_kind = saved_kind;
        e->password = saved_pw;
        set_status(cb, ASF_E_NO_GLOBAL);
        break;
      }
    }
    set_status(cb, 0);
    cb->message[0] = '\0';
    int32_t arc = asf_proto_connect(cb, e, p, &asf_global_state->identity, &priv->peer, carrier);
    e->cred_kind = saved_kind;
    e->password = saved_pw;
    if (arc == 0) {
      attempt_end end = after_attempt(cb, e, p, priv, srvtavl);
      if (end == ATTEMPT_CONNECTED) {
        ok = true;
        break;
      }
      // after_attempt has already closed the connection and set the status, so no classification
      // follows.
      if (end == ATTEMPT_FINAL) break;
    }
    int32_t action = ASF_ACT_STOP;
    rc = asf_classify(cb, lp.slice_start, lp.slice_length, &action);
    if (rc != 0) {
      set_status(cb, rc);
      abort_attempt(cb);
      break;
    }
    // A failed attempt that left status 0 also ends here; ok is still false, so end_failed
    // supplies an error. The connection is not closed at this point: a refusal's results are still
    // to be handed out, and asf_post_connect closes the other failures.
    if (action == ASF_ACT_CONNECTED || action == ASF_ACT_STOP) break;
    if (action == ASF_ACT_RETRY) {
      // The interval is in seconds and Sleep takes milliseconds. Neither i nor the slice is
      // changed, so the same entry is tried again and its retries together stay bound to one
      // slice.
      Sleep((DWORD)lp.sleep_interval * 1000u);
      abort_attempt(cb);
      drop_results(p);
      continue;
    }
    // Next entry.
    if (cb->status == ASF_ST_REFUSED && i + 1 < n) {
      // A refusal is dropped only when another entry follows. The last entry's refusal keeps its
      // results, because end_failed passes them to the caller.
      abort_attempt(cb);
      drop_results(p);
    } else {
      abort_attempt(cb);
    }
    if (i + 1 < n) {
      // The time is divided anew among the entries still to come, so they gain what this one did
      // not use. With a limit of 30 and 3 entries, the first slice is 10; if that entry fails
      // after 4 seconds, the next slice is 26 / 2 = 13.
      rc = asf_retry_timing(start, limit, p->retries, n - i - 1, &lp.slice_start, &lp.slice_length,
                            &lp.sleep_interval);
      if (rc != 0) {
        set_status(cb, rc);
        break;
      }
    }
    ++i;
  }
  if (!ok) {
    // If the list ended on entries with resolution errors, the last of these errors replaces the
    // status of an earlier attempt.
    if (pending != 0 && (cb->status == 0 || i >= n)) set_status(cb, pending);
    end_failed(cb, p, priv, list, last);
    return done(-1);
  }
  // The argument is evaluated before done runs, so the entry is copied out of the list before the
  // list is released.
  return done(store_results(cb, p, priv, &list->entries[i]));
}

extern "C" int32_t asf_connect_async(asf_control_block *cb, asf_connect_params *p, asf_entry_list *list,
                                     int32_t start, int32_t limit) {
  set_status(cb, 0);
  asf_assoc *a = cb->assoc;
  // Releases the list and clears the association's pointer to it, so that nothing reaches the
  // freed entries. A status of 0 keeps the one already in cb.
  auto fail = [&](int32_t status) {
    if (status != 0) set_status(cb, status);
    asf_release_entry_list(ASF_POOL_ASSOC, list);
    if (asf_assoc_valid(a)) a->priv->loop.entries = nullptr;
    return -1;
  };
  if (!p || !list || !p->service) return fail(ASF_E_BAD_REQUEST);
  if (!asf_global_state) return fail(ASF_E_NO_GLOBAL);
  if (!asf_assoc_valid(a)) return fail(ASF_E_BAD_ASSOC);
  asf_assoc_private *priv = a->priv;
  // The continuation finds the request through the pending record.
  const asf_pending_rec &rec = priv->pending[ASF_GROUP_A];
  asf_request_block *req = rec.caller_req;
  // p must lie inside the pending request, because the attempts work on req->p.connect and not on
  // p.
  if (!rec.busy || !req || &req->p.connect != p) return fail(ASF_E_BAD_REQUEST);
  priv->server_service = nullptr;
  priv->reply = nullptr;
  int32_t n = entry_count(list);
  asf_connect_loop_state &lp = priv->loop;
  lp = asf_connect_loop_state{};
  lp.entries = list;
  lp.start_time = start;
  lp.time_limit = limit;
  lp.retries = p->retries;
  int32_t rc = asf_retry_timing(start, limit, p->retries, n, &lp.slice_start, &lp.slice_length,
                                &lp.sleep_interval);
  if (rc != 0) return fail(rc);
  int32_t first = first_usable(list, 0, n);
  if (first >= n) {
    // Nothing to try: the last entry's error, as the synchronous loop ends.
    set_status(cb, n > 0 ? list->entries[n - 1].error : ASF_E_NO_GLOBAL);
    // This must come before fail, which releases the list that end_failed reads.
    end_failed(cb, p, priv, list, n - 1);
    return fail(0);
  }
  lp.index = first;
  // From here until finish_async the control block calls the continuation, and the caller's own
  // callback waits in the loop state.
  lp.caller_callback = cb->callback;
  cb->callback = asf_connect_continue;
  // The whole connect may be over when this returns, with the association already destroyed, so
  // neither it nor the loop state is touched afterwards. The 0 means only that the loop was
  // started; the result arrives through the callback.
  start_attempt(cb, req);
  return 0;
}

extern "C" void asf_connect_continue(asf_control_block *work, asf_request_block *req) {
  asf_assoc *a = work ? work->assoc : nullptr;
  // Once a connect has finished, its list pointer is null, so a late call is ignored.
  if (!asf_assoc_valid(a) || !req || !a->priv->loop.entries) return;
  asf_assoc_private *priv = a->priv;
  asf_connect_loop_state &lp = priv->loop;
  asf_connect_params *p = &req->p.connect;
  asf_entry_list *list = lp.entries;
  int32_t n = entry_count(list);
  int32_t i = lp.index;
  int32_t action = ASF_ACT_STOP;
  int32_t rc = asf_classify(work, lp.slice_start, lp.slice_length, &action);
  if (rc != 0) {
    set_status(work, rc);
    abort_attempt(work);
    return finish_async(work, req);
  }
  if (action == ASF_ACT_CONNECTED) {
    // The return value is not needed: if the entry cannot be copied, the status in work says so,
    // and finish_async acts on that.
    store_results(work, p, priv, &list->entries[i]);
    return finish_async(work, req);
  }
  if (action == ASF_ACT_STOP) return finish_async(work, req);
  if (action == ASF_ACT_RETRY) {
    Sleep((DWORD)lp.sleep_interval * 1000u);
    abort_attempt(work);
    drop_results(p);
    return start_attempt(work, req);
  }
  // Next entry.
  abort_attempt(work);
  // On the last entry the results are kept, so that a refusal can still be handed out by
  // finish_async.
  if (i + 1 >= n) return finish_async(work, req);
  if (work->status == ASF_ST_REFUSED) drop_results(p);
  rc = asf_retry_timing(lp.start_time, lp.time_limit, lp.retries, n - i - 1, &lp.slice_start,
                        &lp.slice_length, &lp.sleep_interval);
  if (rc != 0) {
    set_status(work, rc);
    return finish_async(work, req);
  }
  int32_t next = first_usable(list, i + 1, n);
  if (next >= n) {
    // end_failed names the server at lp.index, so the index moves to the entry whose error is
    // reported.
    lp.index = n - 1;
    set_status(work, list->entries[n - 1].error);
    return finish_async(work, req);
  }
  lp.index = next;
  start_attempt(work, req);
}

extern "C" int32_t asf_connect(asf_control_block *cb, asf_connect_params *p) {
  set_status(cb, 0);
  if (!p || !p->service || !p->database_part || !p->database_part->rec) {
    set_status(cb, ASF_E_BAD_REQUEST);
    return -1;
  }
  asf_assoc *a = cb->assoc;
  if (!asf_assoc_valid(a)) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  asf_assoc_private *priv = a->priv;
  // These fields are reset before anything can fail, so that values from an earlier connect on
  // this association do not survive.
  priv->loop = asf_connect_loop_state{};
  priv->verify_kind = 0;
  priv->version = 0;
  asf_identity_empty(&priv->peer);
  priv->peer_logon = -1;
  priv->peer_word = -1;
  priv->peer_home = nullptr;
  asf_service_rec *s = p->service;
  // A user without a password is turned away before the resolver is called. The srvtavl service is
  // exempt.
  if (s->cred.kind == ASF_CRED_USER && s->cred.user && !s->cred.password && !service_is(s, "srvtavl", 8)) {
    set_status(cb, ASF_E_NO_PASSWORD);
    return -1;
  }
  // A negative limit stands for the default, which is written back to the control block. The loops
  // count in seconds, rounded up, so a limit of 1 ms still gives 1 second.
  if (cb->time_limit < 0) cb->time_limit = ASF_CONNECT_DEFAULT_MS;
  int32_t limit = ceil_div(cb->time_limit, 1000);
  // The record is read as a database record only if the part says it is one; otherwise the kind is
  // 0.
  int32_t kind = p->database_part->kind == ASF_PART_DATABASE
                     ? static_cast<asf_database_rec *>(p->database_part->rec)->kind
                     : 0;
  asf_entry_list *list = nullptr;
  if (asf_connect_resolver(cb, kind == 1, &s->cred, &p->spec, &list) != 0) return -1;
  if (!list) {
    set_status(cb, ASF_E_NO_GLOBAL);
    return -1;
  }
  if (list->count <= 0) {
    asf_release_entry_list(ASF_POOL_ASSOC, list);
    set_status(cb, ASF_E_NO_ENTRY);
    return -1;
  }
  // The clock is read after the resolver has returned, so the time spent on resolution does not
  // count against the limit.
  int32_t start = 0;
  if (asf_now(&start) < 0) {
    asf_release_entry_list(ASF_POOL_ASSOC, list);
    set_status(cb, ASF_E_CLOCK);
    return -1;
  }
  if (!service_is(s, "srvtavl", 8) && asf_global_state)
    asf_global_state->identity.thread_id = (int32_t)GetCurrentThreadId();
  // Only the two modes a connect knows (the dispatch made mode 0 mode 1);
  // another synchronous-looking mode such as 3 is refused.
  if (cb->mode == ASF_MODE_SYNC) return asf_connect_loop(cb, p, list, start, limit);
  if (cb->mode == ASF_MODE_ASYNC) return asf_connect_async(cb, p, list, start, limit);
  // Neither loop has taken the list over, so it is released here.
  asf_release_entry_list(ASF_POOL_ASSOC, list);
  set_status(cb, ASF_E_BAD_REQUEST);
  return -1;
}

extern "C" int32_t asf_svc_connect(asf_control_block *cb, void *vpriv, asf_request_block *req) {
  auto *priv = static_cast<asf_assoc_private *>(vpriv);
  if (priv) priv->role = ASF_ROLE_CLIENT;
  if (priv && priv->caller_area) priv->caller_area[0] = 1;
  return asf_connect(cb, &req->p.connect);
}

extern "C" int32_t asf_post_connect(asf_control_block *cb, void *vpriv) {
  auto *priv = static_cast<asf_assoc_private *>(vpriv);
  asf_assoc *a = cb->assoc;
  if (!priv || !asf_assoc_valid(a)) return -1;
  asf_pending_rec &rec = priv->pending[ASF_GROUP_A];
  asf_request_block *req = rec.caller_req;
  // A refusal is not closed here: the association is linked below like a connected one, so that
  // the caller can still read the server's reply through it.
  if (cb->status != 0 && cb->status != ASF_ST_REFUSED) {
    asf_request_block abort_req{};
    asf_request_size(ASF_ASSOCABORT, &abort_req);
    abort_req.p.flags.flags = ASF_ABORT_HARD;
    // A control block of its own keeps the close from changing the failure status in cb.
    asf_control_block cc{};
    cc.mode = ASF_MODE_SYNC;
    cc.assoc = a;
    asf_close_assoc(&cc, priv, &abort_req);
    priv->state = 8;
    if (priv->caller_area) priv->caller_area[0] = 1;
    return -1;
  }
  asf_connect_params *p = req ? &req->p.connect : nullptr;
  asf_assoc *parent = p ? p->parent : nullptr;
  int32_t rc;
  if (parent) {
    if (!asf_assoc_valid(parent)) {
      set_status(cb, ASF_E_BAD_ASSOC);
      return -1;
    }
    priv->parent = parent;
    // A child goes into its parent's list under the parent's mutex; the global mutex guards only
    // the process-wide lists.
    rc = asf_list_insert(a, &priv->next, parent->mutex, &parent->priv->first_child,
                         &parent->priv->child_count);
  } else {
    asf_global *g = asf_global_state;
    rc = g ? asf_list_insert(a, &priv->next, g->mutex, &g->clients, &g->client_count) : -1;
  }
  if (rc != 0) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  if (p) p->handle = a;
  bool refused = cb->status == ASF_ST_REFUSED;
  priv->state = refused ? 8 : 1;
  // A refusal returns -1 although the association is linked and its handle has been set. State 8
  // tells it from a connected one, which has state 1.
  return refused ? -1 : 0;
}
