// The request entry point: validation, the service and state tables, the
// pending-request records, completion, abort and close.
#include "net/asf_request.h"

#include <string.h>
#include <unistd.h>

#include "net/asf_proto.h"
#include "net/asf_release.h"
#include "runtime/rt_tls.h"

namespace {

// Even modes are asynchronous (0 is taken as 1).
bool is_async(int32_t mode) { return mode != 0 && (mode & 1) == 0; }

// Leaving out secondary resets it to 0, so a secondary code from an earlier failure does not stay
// beside a new status.
void set_status(asf_control_block *cb, int32_t status, int32_t secondary = 0) {
  cb->status = status;
  cb->secondary = secondary;
}

// The request group of each type 0..20.
constexpr int8_t k_group[ASF_SERVICE_COUNT] = {
    ASF_GROUP_NONE, ASF_GROUP_B,    ASF_GROUP_NONE, ASF_GROUP_A,    ASF_GROUP_B,     // 0..4
    ASF_GROUP_A,    ASF_GROUP_A,    ASF_GROUP_B,    ASF_GROUP_D,    ASF_GROUP_A,     // 5..9
    ASF_GROUP_C,    ASF_GROUP_NONE, ASF_GROUP_D,    ASF_GROUP_NONE, ASF_GROUP_NONE,  // 10..14
    ASF_GROUP_NONE, ASF_GROUP_A,    ASF_GROUP_B,    ASF_GROUP_NONE, ASF_GROUP_NONE,  // 15..19
    ASF_GROUP_B,                                                                     // 20
};

// Checks the range before indexing. An out-of-range type gets ASF_GROUP_NONE, which begin refuses
// and complete ignores.
int32_t group_of(int32_t type) {
  return type >= 0 && type < ASF_SERVICE_COUNT ? (int32_t)k_group[type] : (int32_t)ASF_GROUP_NONE;
}

asf_assoc_private *begin(asf_control_block *cb, asf_request_block *req, asf_callback callback, int32_t type,
                         int32_t group);
void complete(int32_t type, int32_t group, asf_control_block *work);

// Types that need no association and use no pending record.
bool is_direct(const asf_request_block *req) {
  // An option request is direct only for codes 4 and 260, the two that asf_svc_option answers
  // before it looks at the association.
  switch (req->type) {
    case ASF_INITIALIZE: case ASF_RESOLVE: case ASF_WAIT: case ASF_TERMINATE:
    case ASF_NOP14: case ASF_NOP15:
      return true;
    case ASF_OPTION:
      return req->p.option.code == 4 || req->p.option.code == 260;
    default:
      return false;
  }
}

}  // namespace

#define OK(n) {n, 1}
#define NO(n) {n, 0}
// The row is the request type minus 3, the column the association's current state; a cell holds
// the next state and whether the request may go ahead. A release (row 6) in state 1 finds {5, 1}:
// allowed, state becomes 5. In state 7 it finds {8, 0}: refused, yet the state still becomes 8.
extern "C" const asf_state_cell asf_state_table[8][9] = {
    /* 3 connect   */ {OK(2), NO(1), NO(2), NO(3), NO(4), NO(5), NO(6), NO(7), NO(8)},
    /* 4 accept    */ {OK(2), NO(1), NO(2), NO(3), NO(4), NO(5), NO(6), NO(7), NO(8)},
    /* 5 respond   */ {NO(0), NO(1), OK(1), NO(3), NO(4), NO(5), NO(6), NO(7), NO(8)},
    /* 6 send      */ {NO(0), OK(1), NO(2), NO(3), NO(4), NO(5), NO(6), NO(7), NO(8)},
    /* 7 receive   */ {NO(0), OK(1), NO(2), NO(3), NO(4), NO(5), NO(6), NO(7), NO(8)},
    /* 8 interrupt */ {NO(0), OK(1), NO(2), NO(3), NO(4), NO(5), NO(6), NO(7), NO(8)},
    /* 9 release   */ {NO(0), OK(5), NO(2), NO(3), NO(4), NO(5), NO(6), NO(8), NO(8)},
    /* 10 abort    */ {NO(0), OK(4), OK(4), OK(4), NO(4), OK(4), NO(6), NO(8), OK(4)},
};
#undef OK
#undef NO

extern "C" {
// Indexed by request type: the handler, then an optional post step that asf_request runs after it.
// Rows 18 and 19 have no handler; their group is ASF_GROUP_NONE, so begin refuses them before the
// handler would be called.
asf_service_row asf_service_table[ASF_SERVICE_COUNT] = {
    {asf_svc_initialize, nullptr},          // 0
    {asf_svc_listen, nullptr},              // 1
    {asf_svc_resolve, nullptr},             // 2
    {asf_svc_connect, asf_post_connect},    // 3
    {asf_svc_accept, asf_post_accept},      // 4
    {asf_svc_respond, asf_post_respond},    // 5
    {asf_svc_send, nullptr},                // 6
    {asf_svc_receive, nullptr},             // 7
    {asf_svc_interrupt, asf_post_noop},     // 8
    {asf_svc_release, asf_post_release},    // 9
    {asf_svc_abort, nullptr},               // 10
    {asf_svc_wait, nullptr},                // 11
    {asf_svc_option, nullptr},              // 12
    {asf_svc_terminate, nullptr},           // 13
    {asf_svc_nop, nullptr},                 // 14
    {asf_svc_nop, nullptr},                 // 15
    {asf_svc_next_send_buffer, nullptr},    // 16
    {asf_svc_nop, nullptr},                 // 17
    {nullptr, nullptr},                     // 18
    {nullptr, nullptr},                     // 19
    {asf_svc_verify, asf_post_noop},        // 20
};
}

extern "C" int32_t asf_request_group(int32_t type) { return group_of(type); }

// Runs one request. Direct types go straight to their handler with the caller's own block; the
// others claim a pending record through begin and work on its copy of the block. A synchronous
// request is completed before the return; an asynchronous one that started is left to
// asf_complete_request. The result is the handler's, or -1 when a check or the post step fails.
extern "C" int32_t asf_request(asf_control_block *cb, asf_request_block *req) {
  if (!cb) return -1;
  if (!req) {
    set_status(cb, ASF_E_BAD_REQUEST);
    return -1;
  }
  set_status(cb, ASF_ST_RUNNING);
  cb->message[0] = '\0';
  // Written back into the caller's block, because begin copies the mode from there and complete
  // takes a working mode of 0 to mean that no request is under way.
  if (cb->mode == 0) cb->mode = ASF_MODE_SYNC;
  int32_t type = req->type;
  if (type < 0 || type >= ASF_SERVICE_COUNT) {
    set_status(cb, ASF_E_BAD_TYPE);
    return -1;
  }
  // A connect, a wait and a new listen always make their own association.
  if (type == ASF_CONNECT || type == ASF_WAIT ||
      (type == ASF_LISTEN && (req->p.listen.flags & ~ASF_FLAG_THREADS) == 0))
    cb->assoc = nullptr;
  asf_callback callback = is_async(cb->mode) ? cb->callback : nullptr;
  const asf_service_row &row = asf_service_table[type];

  if (is_direct(req)) {
    // These handlers report only their failures.
    set_status(cb, 0);
    rt_tls()->os_errno = 0;
    return row.handler(cb, nullptr, req);
  }

  int32_t group = group_of(type);
  asf_assoc_private *priv = begin(cb, req, callback, type, group);
  if (!priv) return -1;
  // The handler reports into this working copy; complete later carries status and message over to
  // the caller's block.
  asf_control_block *work = &priv->pending[group].work;
  // Taken before the handler: an asynchronous request may have completed,
  // and its association gone, by the time the handler returns.
  bool async = is_async(cb->mode);
  rt_tls()->os_errno = 0;
  int32_t rc = row.handler(work, priv, req);
  // An asynchronous request that started skips the post step here, since it may still be running;
  // one that failed to start gets it like a synchronous request.
  if (row.post && (rc == -1 || !async)) {
    void *post_priv = priv;
    // An accept runs on the listening association, but its post step concerns the newly accepted
    // one. Without a usable accepted association the post step receives null.
    if (type == ASF_ACCEPT) {
      asf_assoc *acc = req->p.accept.accepted;
      post_priv = asf_assoc_ok(acc) ? acc->priv : nullptr;
    }
    if (row.post(work, post_priv) == -1) rc = -1;
  }
  if (!async) {
    complete(type, group, work);
  } else if (rc == -1) {
    // Nothing was started: the request ends now, its result reports the
    // failure, and the caller's callback is not called.
    asf_callback saved = cb->callback;
    // complete reads the callback from the caller's block, not from the working copy, so it has to
    // be hidden there for the length of the call.
    cb->callback = nullptr;
    complete(type, group, work);
    cb->callback = saved;
  }
  return rc;
}

// Lets other code claim a pending record without the handler tables. It reads req->type at once,
// so req must not be null.
extern "C" asf_assoc_private *asf_begin_request(asf_control_block *cb, asf_request_block *req,
                                                asf_callback callback) {
  return begin(cb, req, callback, req->type, group_of(req->type));
}

// The other half of asf_begin_request. The type must be the one the request began with, since it
// selects the pending record to finish.
extern "C" void asf_complete_request(int32_t type, asf_control_block *work) {
  complete(type, group_of(type), work);
}

namespace {

// Claims the pending record of the request's group, first making an association for a connect or
// listen that has none. Returns the association's private part, or null with the reason in cb.
asf_assoc_private *begin(asf_control_block *cb, asf_request_block *req, asf_callback callback, int32_t type,
                         int32_t group) {
  bool created = false;
  asf_assoc *a = cb->assoc;
  if (!a) {
    if (type == ASF_CONNECT) {
      a = asf_assoc_create(cb, ASF_ROLE_CLIENT, req->p.connect.state_byte);
      if (a && (req->p.connect.flags & ASF_FLAG_THREADS)) a->flags |= ASF_FLAG_THREADS;
      // The request keeps the handle too, so that complete can clear it if it destroys the
      // association.
      if (a) req->p.connect.handle = a;
    } else if (type == ASF_LISTEN) {
      a = asf_assoc_create(cb, ASF_ROLE_LISTENER, nullptr);
      if (a && (req->p.listen.flags & ASF_FLAG_THREADS)) a->flags |= ASF_FLAG_THREADS;
      if (a) req->p.listen.handle = a;
    } else {
      set_status(cb, ASF_E_BAD_ASSOC);
      return nullptr;
    }
    if (!a) return nullptr;  // the create set -406
    created = true;
    cb->assoc = a;
  }

  // Undoes only what this call made: an association that existed before stays as it is, with just
  // the status reported.
  auto fail = [&](int32_t status) -> asf_assoc_private * {
    set_status(cb, status);
    if (created) {
      asf_assoc_destroy(a);
      cb->assoc = nullptr;
      if (type == ASF_CONNECT) req->p.connect.handle = nullptr;
      if (type == ASF_LISTEN) req->p.listen.handle = nullptr;
    }
    return nullptr;
  };

  if (!asf_assoc_ok(a)) return fail(ASF_E_BAD_ASSOC);
  set_status(cb, 0);
  // Has to precede the indexing of pending, as ASF_GROUP_NONE names no record there.
  if (group == ASF_GROUP_NONE) return fail(ASF_E_BAD_ASSOC);
  asf_assoc_private *priv = a->priv;
  asf_pending_rec *rec = &priv->pending[group];

  bool locked = false;
  // An association made a moment ago has no earlier request to collide with, so the lock and the
  // busy test apply only to an existing one.
  if (!created) {
    if (a->flags & ASF_FLAG_THREADS) {
      if (os_mutex_lock(a->mutex) != 0) return fail(ASF_E_MUTEX);
      locked = true;
    }
    // One request per group may be pending. Send (group A) and receive (group B) can overlap,
    // while a second send before the first completes gets ASF_E_BUSY.
    if (rec->busy) {
      if (locked) os_mutex_unlock(a->mutex);
      return fail(ASF_E_BUSY);
    }
  }

  if (type == ASF_LISTEN) priv->state = 0;
  // A connect or accept starts over from state 0, the one column in which its row of the state
  // table allows it.
  if (type == ASF_CONNECT || type == ASF_ACCEPT) priv->state = 0;
  if (type >= ASF_CONNECT && type <= ASF_ASSOCABORT) {
    int32_t st = priv->state;
    // The table has nine columns, 0 to 8; any other state would index outside the row.
    if (st < 0 || st > 8) {
      if (locked) os_mutex_unlock(a->mutex);
      return fail(ASF_E_STATE);
    }
    const asf_state_cell &cell = asf_state_table[type - ASF_CONNECT][st];
    // The next state is stored before the verdict is looked at, so a refused request can move the
    // state as well.
    priv->state = cell.next;
    if (!cell.ok) {
      if (locked) os_mutex_unlock(a->mutex);
      return fail(ASF_E_STATE);
    }
  }

  // Set while the mutex is still held, so that two threads cannot both find the group idle and
  // claim it.
  rec->busy = 1;
  // Both are kept as plain pointers: the caller's block and request must stay alive until the
  // completion.
  rec->caller_cb = cb;
  rec->caller_req = req;
  // The working copy starts as a zeroed block would, but for the message
  // past its first byte: completion copies the message only up to its
  // terminator, so those bytes are never read.
  asf_control_block &w = rec->work;
  w.status = 0;
  w.secondary = 0;
  w.message[0] = '\0';
  // complete receives only the working copy and finds its way back to the pending record through
  // this pointer.
  w.assoc = a;
  w.mode = cb->mode;
  w.time_limit = cb->time_limit;
  w.callback = callback;
  w.reserved = 0;

  if (locked && os_mutex_unlock(a->mutex) != 0) {
    // Gives the claim back; otherwise the group would stay busy for a request that never ran.
    rec->busy = 0;
    rec->caller_cb = nullptr;
    rec->caller_req = nullptr;
    rec->work.mode = 0;
    return fail(ASF_E_MUTEX);
  }
  return priv;
}

// Ends a pending request: copies the result to the caller, frees the record, closes the
// association if an abort was waiting for this, destroys it where the type and status call for
// that, and calls the callback last.
void complete(int32_t type, int32_t group, asf_control_block *work) {
  if (!work) return;
  asf_assoc *a = work->assoc;
  if (!asf_assoc_ok(a) || group == ASF_GROUP_NONE) return;
  asf_assoc_private *priv = a->priv;
  asf_pending_rec *rec = &priv->pending[group];
  // A mode of 0 marks a record with no request under way. It is set to 0 below, so a second
  // completion of the same request stops here.
  if (rec->work.mode == 0 || !rec->caller_cb) {
    set_status(work, ASF_E_MUTEX);
    return;
  }
  asf_control_block *caller = rec->caller_cb;
  caller->status = work->status;
  caller->secondary = work->secondary;
  // An empty working message leaves the caller's message as it is.
  if (work->message[0] != '\0' && work != caller) {
    // The text and zeros after it: the working copy's bytes past its
    // terminator are left from earlier requests.
    size_t n = strnlen(work->message, ASF_MESSAGE_SIZE - 1);
    // n is at most ASF_MESSAGE_SIZE - 1, so the clearing after the copy writes at least the
    // terminating zero.
    memcpy(caller->message, work->message, n);
    memset(caller->message + n, 0, ASF_MESSAGE_SIZE - n);
  }
  asf_callback callback = is_async(caller->mode) ? caller->callback : nullptr;
  // Taken out before the record is cleared, because the destroy rules and the callback below still
  // need the request.
  asf_request_block *req = rec->caller_req;
  rec->caller_req = nullptr;
  rec->work.mode = 0;

  bool closed = false;
  // State 4 is where an allowed abort puts the association. With a send and a receive pending, the
  // abort's own completion finds others busy and closes nothing; the send's does the same; the
  // receive's is the last and closes.
  if (priv->state == 4) {
    bool thread_use = (a->flags & ASF_FLAG_THREADS) != 0;
    if (thread_use && os_mutex_lock(a->mutex) != 0) {
      set_status(caller, ASF_E_MUTEX);
      return;
    }
    // Clearing the own mark and scanning the others share one locked section. Done separately, two
    // requests ending together could both see every record idle and both close.
    rec->busy = 0;
    bool all_idle = true;
    for (const asf_pending_rec &p : priv->pending) all_idle = all_idle && !p.busy;
    if (thread_use && os_mutex_unlock(a->mutex) != 0) {
      set_status(caller, ASF_E_MUTEX);
      return;
    }
    if (all_idle) {
      // When the abort itself finishes last, its own request serves. Otherwise the copies saved by
      // asf_svc_abort are used, as the abort's request has already been completed.
      int32_t rc = (type == ASF_ASSOCABORT)
                       ? asf_close_assoc(caller, priv, req)
                       : asf_close_assoc(&priv->saved_abort_cb, priv, &priv->saved_abort);
      closed = rc == 0;
    }
    // A failure during an abort is reported as the abort; a request that still ended with 0 keeps
    // its success.
    if (type != ASF_ASSOCABORT && caller->status != 0) set_status(caller, ASF_ST_ABORTED);
  } else {
    rec->busy = 0;
  }

  bool destroy = closed;
  asf_assoc **handle = nullptr;
  // Read after the abort handling above, which may have changed it.
  int32_t status = caller->status;
  switch (type) {
    case ASF_LISTEN:
      // A listen gives up its association on any nonzero status, whereas a connect below does so
      // only on a negative one.
      destroy = status != 0 || closed;
      if (req) handle = &req->p.listen.handle;
      break;
    case ASF_CONNECT:
      destroy = status < 0 || closed;
      if (req) handle = &req->p.connect.handle;
      break;
    case ASF_ACCEPT:
      // A failed accept destroys the accepted association and leaves the listening one alone; the
      // comparison with a keeps the two apart.
      if (status < 0 && req && asf_assoc_valid(req->p.accept.accepted) &&
          req->p.accept.accepted != a) {
        asf_assoc_destroy(req->p.accept.accepted);
        req->p.accept.accepted = nullptr;
      }
      break;
    case ASF_RESPOND:
      // Kind 7 ends the association even when the respond succeeded.
      destroy = (req && req->p.respond.kind == 7) || status < 0 || closed;
      break;
    case ASF_RELEASE:
      // The reverse of the others: success is what destroys the association, and a release that
      // reports a status keeps it.
      destroy = status == 0 || closed;
      break;
    default:
      break;
  }
  if (destroy) {
    asf_assoc_destroy(a);
    if (handle) *handle = nullptr;
    // The caller's block may by now refer to another association, so it is cleared only if it
    // still names this one.
    if (caller->assoc == a) caller->assoc = nullptr;
  }
  // Nothing is read from the block or the request after this, so the callback may reuse them.
  if (callback) callback(caller, req);
}

}  // namespace

// Ends the association and unlinks it but does not destroy it; complete does that, and only when
// this returns 0. The control block must carry the association that priv belongs to.
extern "C" int32_t asf_close_assoc(asf_control_block *cb, asf_assoc_private *priv,
                                   asf_request_block *abort_req) {
  asf_assoc *a = cb ? cb->assoc : nullptr;
  if (!asf_assoc_valid(a) || a->priv != priv || !abort_req) {
    if (cb) set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  int32_t rc = asf_end_assoc(cb, abort_req->type, abort_req);
  if (rc == 0) {
    priv->state = 4;
    if (asf_assoc_unlink(a) != 0) {
      set_status(cb, ASF_E_MUTEX);
      rc = -1;
    } else {
      // In state 7 the table refuses a further abort.
      priv->state = 7;
    }
  }
  // A descriptor of an unfinished hand-off; close is never repeated on Linux.
  if (priv->handoff_fd > 0) {
    close(priv->handoff_fd);
    priv->handoff_fd = 0;
  }
  return rc;
}

// Does no closing itself. The state table has already moved the association to state 4, and
// complete closes it once every group is idle. Group C is not tested because it is the abort's
// own.
extern "C" int32_t asf_svc_abort(asf_control_block *cb, void *vpriv, asf_request_block *req) {
  auto *priv = static_cast<asf_assoc_private *>(vpriv);
  bool others = priv->pending[ASF_GROUP_A].busy || priv->pending[ASF_GROUP_B].busy ||
                priv->pending[ASF_GROUP_D].busy;
  if (others) {
    // Carried out by the completion of the last pending request.
    priv->saved_abort = *req;
    // Copied by value, because the abort completes and its blocks may be reused before the other
    // requests end.
    priv->saved_abort_cb = *cb;
    asf_driver_interrupt(cb);
  }
  return 0;
}

extern "C" int32_t asf_svc_option(asf_control_block *cb, void *vpriv, asf_request_block *req) {
  auto *priv = static_cast<asf_assoc_private *>(vpriv);
  asf_option_params &o = req->p.option;
  // Codes 4 and 260 come first because asf_request sends them here without an association, with
  // vpriv null.
  if (o.code == 4) {
    if (!asf_global_state) {
      set_status(cb, ASF_E_NO_GLOBAL);
      return -1;
    }
    o.ptr = &asf_global_state->option4_word;
    return 0;
  }
  if (o.code == 260) return 0;
  asf_assoc *a = cb->assoc;
  if (!asf_assoc_valid(a) || !priv) {
    set_status(cb, ASF_E_BAD_ASSOC);
    return -1;
  }
  switch (o.code) {
    case 8:
      // Hands out the address of the live field, not a copy, so it holds only as long as the
      // association does.
      o.ptr = &a->flags;
      return 0;
    case 264:
      if (!o.ptr) {
        set_status(cb, ASF_E_BAD_REQUEST);
        return -1;
      }
      // Replaces the whole word, including ASF_FLAG_THREADS, which decides whether begin and
      // complete take the mutex.
      a->flags = *static_cast<const uint32_t *>(o.ptr);
      return 0;
    case 3:
      o.ptr = &priv->peer;
      return 0;
    case 5:
      o.ptr = &priv->server_service;
      return 0;
    case 7:
      // Other roles get a null pointer and still a successful return, so the caller has to check
      // the pointer.
      o.ptr = (a->role == ASF_ROLE_CLIENT || a->role == ASF_ROLE_LISTENER) ? priv->entry : nullptr;
      return 0;
    // Accepted without any effect; o.ptr stays as the caller set it.
    case 259: case 261: case 263:
      return 0;
    default:
      break;
  }
  // The protocol record's options (2, 258), then the multiplexer's and
  // the transport's.
  return asf_proto_option(cb, &o);
}

extern "C" int32_t asf_svc_nop(asf_control_block *, void *, asf_request_block *) { return 0; }

// Lends out the buffer in the send slot, which stays in place. It uses cb->assoc unchecked, since
// begin has already verified it.
extern "C" int32_t asf_svc_next_send_buffer(asf_control_block *cb, void *, asf_request_block *req) {
  asf_buffer *b = cb->assoc->slots[ASF_BUF_SEND];
  if (!b) {  // the transport keeps a send buffer there while the connection is open
    req->p.next_buffer.buffer = nullptr;
    set_status(cb, ASF_E_BAD_REQUEST);
    return -1;
  }
  req->p.next_buffer.buffer = b;
  b->owner = -1;
  return 0;
}

extern "C" int32_t asf_svc_release(asf_control_block *cb, void *, asf_request_block *req) {
  return asf_end_assoc(cb, ASF_RELEASE, req);
}

// Settles the state after asf_svc_release. On success it unlinks the association before complete
// destroys it.
extern "C" int32_t asf_post_release(asf_control_block *cb, void *vpriv) {
  auto *priv = static_cast<asf_assoc_private *>(vpriv);
  if (!priv) return -1;
  // The release did not succeed, so the association stays linked and goes to state 8. The 0 says
  // only that this step worked; the status still tells the caller.
  if (cb->status != 0) {
    priv->state = 8;
    return 0;
  }
  if (asf_assoc_unlink(cb->assoc) != 0) {
    set_status(cb, ASF_E_MUTEX);
    return -1;
  }
  priv->state = 6;
  if (priv->caller_area) priv->caller_area[0] = 1;
  return 0;
}

extern "C" int32_t asf_post_noop(asf_control_block *, void *) { return 0; }

extern "C" int32_t asf_svc_wait(asf_control_block *cb, void *, asf_request_block *) {
  int32_t rc = asf_driver_wait(cb, cb->time_limit);
  // A wait is direct, so this is the caller's own block; it ends without an association whatever
  // the wait left there.
  cb->assoc = nullptr;
  return rc;
}

// ---- request sizes -----------------------------------------------------------
extern "C" int32_t asf_request_param_bytes(int32_t type) {
  // Fixed numbers, not sizeof values as in k_param_record, so a change to a parameter record does
  // not carry over here. Types without parameters, such as 18, give -1.
  switch (type) {
    case 0: return 92;
    case 1: case 4: return 52;
    case 2: return 24;
    case 3: return 80;
    case 5: return 44;
    case 6: case 7: case 9: case 11: case 14: case 15: return 12;
    case 8: case 10: case 13: return 4;
    case 12: case 16: case 17: return 8;
    case 20: return 36;
    default: return -1;
  }
}

namespace {

// The parameter record that asf_request_size clears for each type 0..20; 0
// for 18 and 19, which have none.
const size_t k_param_record[ASF_SERVICE_COUNT] = {
    sizeof(asf_init_params),    sizeof(asf_listen_params),  sizeof(asf_resolve_params),
    sizeof(asf_connect_params), sizeof(asf_accept_params),  sizeof(asf_respond_params),
    sizeof(asf_data_params),    sizeof(asf_data_params),    sizeof(asf_flags_params),
    sizeof(asf_data_params),    sizeof(asf_flags_params),   sizeof(asf_words_params),
    sizeof(asf_option_params),  sizeof(asf_flags_params),   sizeof(asf_words_params),
    sizeof(asf_words_params),   sizeof(asf_next_buffer_params), sizeof(asf_flags_params),
    0, 0, sizeof(asf_verify_params),
};

}  // namespace

// Prepares a request for filling in: clears the parameter record of its type and sets the type. It
// returns 0 or -1, not a size, and a refused type such as 19 leaves the request untouched.
extern "C" int32_t asf_request_size(int32_t type, asf_request_block *req) {
  if (!req || type < 0 || type >= ASF_SERVICE_COUNT || k_param_record[type] == 0) return -1;
  // Only the record of this type is cleared; bytes of a larger parameter record beyond it keep
  // their old contents.
  memset(&req->p, 0, k_param_record[type]);
  req->type = type;
  return 0;
}
