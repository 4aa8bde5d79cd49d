// Procedure table of program 390103 version 2, the dispatcher, and the
// procedures the agent answers itself (0, 1, 15).
#include <cstdlib>
#include <cstring>

#include "storage_agent/agent.h"
#include "storage_agent/agent_recover.h"
#include "storage_agent/agent_save.h"
#include "storage_manager/rsq.h"

// Doubles as the context ID given to the client, so it must be set before a context is opened.
pid_t agent_pid = 0;
volatile int agent_debug_hold = 0;

// The agent's texts are looked up in set 13 of the message catalog, with dflt handed on as the
// fallback.
const char *agent_msg(int number, const char *dflt) { return wjcatgets(Catd, 13, number, dflt); }

const char *agent_mode_name(int mode) {
  switch (mode) {
    case MODE_SAVE:
      return "MODE_SAVE";
    case MODE_RECOVER:
      return "MODE_RECOVER";
    case MODE_CLONE:
      return "MODE_CLONE";
    default:
      return "MODE_UNKNOWN";
  }
}

// Frees the old message, so st->msg must be null or heap memory: a reply has to be zeroed before
// its first use here. The text must not be st->msg itself, since it is copied after that free.
void agent_set_error(agent_status *st, int errnum, const char *text) {
  st->status = 1;
  st->errnum = errnum;
  std::free(st->msg);
  st->msg = strdup(text != nullptr ? text : "");
}

namespace {

// Decoding space for one call. The members share one address, so each handler can cast the same
// pointer to its own type; save is itself a pointer, which is why proc_save casts to a pointer to
// a pointer.
union agent_args {
  int32_t cid;
  PSV_START_args start;
  PSV_START_POOLS_args start_pools;
  agent_save_args *save;
  PSV_RETRIEVE_args retrieve;
  PSV_VERSIONS_args versions;
  PSV_LOOKUP_args lookup;
  PSV_RSTART_args rstart;
  PSV_VOLUMES_args volumes;
};

union agent_results {
  ctxinfo info;
  ctxstatus status;
  save_reply save;
  agent_retrieve_res retrieve;
  versions_reply versions;
  lookup_reply lookup;
  rstart_reply rstart;
  volumes_reply volumes;
};

using handler_fn = void *(*)(void *args, struct svc_req *rq, void *result);

// Returns the unused result because a null return would tell agent_dispatch to send no reply at
// all.
void *proc_null(void *, struct svc_req *, void *result) { return result; }

void *proc_end(void *args, struct svc_req *rq, void *result) {
  return svcpsv_end(*static_cast<int32_t *>(args), rq, static_cast<ctxstatus *>(result));
}

void *proc_save(void *args, struct svc_req *rq, void *result) {
  return svcpsv_save(static_cast<agent_save_args **>(args), rq, static_cast<save_reply *>(result));
}

// Only prepares the reply. The file data moves later, when svc_sendreply runs
// agent_retrieve_encode on it.
void *proc_retrieve(void *args, struct svc_req *rq, void *result) {
  return svcpsv_retrieve(static_cast<PSV_RETRIEVE_args *>(args), rq, static_cast<agent_retrieve_res *>(result));
}

void *proc_versions(void *args, struct svc_req *rq, void *result) {
  return svcpsv_versions(static_cast<PSV_VERSIONS_args *>(args), rq, static_cast<versions_reply *>(result));
}

void *proc_lookup(void *args, struct svc_req *rq, void *result) {
  return svcpsv_lookup(static_cast<PSV_LOOKUP_args *>(args), rq, static_cast<lookup_reply *>(result));
}

void *proc_rstart(void *args, struct svc_req *rq, void *result) {
  return svcpsv_rstart(static_cast<PSV_RSTART_args *>(args), rq, static_cast<rstart_reply *>(result));
}

void *proc_volumes(void *args, struct svc_req *rq, void *result) {
  return svcpsv_volumes(static_cast<PSV_VOLUMES_args *>(args), rq, static_cast<volumes_reply *>(result));
}

// Procedures 1 and 15: a session cannot be started again.
void *proc_restart(void *, struct svc_req *, void *result) {
  // The arguments are ignored and the open session is left as it is; the client gets status 1 with
  // error number 13.
  auto *reply = static_cast<ctxinfo *>(result);
  std::memset(reply, 0, sizeof *reply);
  const char *text = agent_msg(59, "cannot restart session");
  printerr(agent_msg(60, "init: %s\n"), text);
  agent_set_error(&reply->st, 13, text);
  return reply;
}

// The args filter is used twice for each call, to decode the arguments and later to free them; the
// result filter likewise encodes and then frees.
struct proc_entry {
  u_int32_t proc;
  xdrproc_t args;
  xdrproc_t result;
  handler_fn handler;
  bool media_reader;  // runs the recover side of a media session
};


// The filters and the handler of a row must agree on their types: everything passes through
// untyped pointers, so the compiler cannot catch a mismatch.
const proc_entry kProcs[] = {
    {0, QTR_XDRPROC_VOID, QTR_XDRPROC_VOID, proc_null, false},
    {1, QTR_XDRPROC(xdr_PSV_START_args), QTR_XDRPROC(xdr_ctxinfo), proc_restart, false},
    {2, QTR_XDRPROC(xdr_int32_t), QTR_XDRPROC(xdr_ctxstatus), proc_end, false},
    {3, QTR_XDRPROC(agent_save_args_xdr), QTR_XDRPROC(xdr_save_reply), proc_save, false},
    {12, QTR_XDRPROC(xdr_PSV_RETRIEVE_args), QTR_XDRPROC(agent_retrieve_encode), proc_retrieve, true},
    {13, QTR_XDRPROC(xdr_PSV_VERSIONS_args), QTR_XDRPROC(xdr_versions_reply), proc_versions, false},
    {14, QTR_XDRPROC(xdr_PSV_LOOKUP_args), QTR_XDRPROC(xdr_lookup_reply), proc_lookup, false},
    {15, QTR_XDRPROC(xdr_PSV_START_POOLS_args), QTR_XDRPROC(xdr_ctxinfo), proc_restart, false},
    {16, QTR_XDRPROC(xdr_PSV_RSTART_args), QTR_XDRPROC(xdr_rstart_reply), proc_rstart, true},
    {31, QTR_XDRPROC(xdr_PSV_VOLUMES_args), QTR_XDRPROC(xdr_volumes_reply), proc_volumes, false},
};

}  // namespace

void agent_dispatch(struct svc_req *rq, SVCXPRT *xprt) {
  const proc_entry *entry = nullptr;
  for (const proc_entry &e : kProcs) {
    if (e.proc == rq->rq_proc) entry = &e;
  }
  // Numbers not in the table, such as 4, are handed to rsq_program_3 with their arguments still
  // undecoded.
  if (entry == nullptr) {
    rsq_program_3(rq, xprt);
    return;
  }
  // A save session's media session writes its save set: the procedures that
  // would end it or read through it (recover start, retrieval) are not this
  // session's and are refused before their arguments are read, so the save
  // goes on untouched.
  if (entry->media_reader) {
    agent_ctx *ctx = agent_ctx_current();
    if ((ctx->flags & AGENT_CTX_OPEN) != 0 && ctx->mode == MODE_SAVE) {
      pb_dprintf(1, "procedure %lu refused in a save session\n", static_cast<unsigned long>(rq->rq_proc));
      svcerr_noproc(xprt);
      return;
    }
  }
  agent_args args;
  agent_results result;
  // Zeroed because XDR decoding allocates where it finds a null pointer, and because freeing after
  // a half-finished decode must meet only null or allocated pointers.
  std::memset(&args, 0, sizeof args);
  std::memset(&result, 0, sizeof result);
  // A failed decode may already have allocated some fields, so the arguments are freed on this
  // path too.
  if (!svc_getargs(xprt, entry->args, reinterpret_cast<char *>(&args))) {
    svcerr_decode(xprt);
    (*entry->args)(&qtr_xdr_free, &args);
    return;
  }
  // A handler may keep part of its arguments by moving the pointer into the result and nulling the
  // original, as svcpsv_retrieve does with its list; the two frees below then do not overlap.
  void *reply = entry->handler(&args, rq, &result);
  // A filter that returns FALSE while encoding, as agent_retrieve_encode does after a failed copy,
  // can also bring control to the system error reply.
  if (reply != nullptr && !svc_sendreply(xprt, entry->result, reinterpret_cast<char *>(reply))) {
    svcerr_systemerr(xprt);
  }
  (*entry->args)(&qtr_xdr_free, &args);
  // Freed only after the sending, since encoding reads from it.
  if (reply != nullptr) (*entry->result)(&qtr_xdr_free, reply);
}
