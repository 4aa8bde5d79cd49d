// vaultd: the storage manager's agent for one save, recover or clone session.
//
// The storage manager's server starts one agent per session. The agent reads
// its start arguments as XDR items from standard input (agent_args.h), builds
// an RPC transport over the connected socket it inherited, answers the server
// with a ctxinfo reply that carries the server's transaction id, and then
// serves program 390103 version 2 on that socket until the session ends.
//
// Context id. Every procedure but 0 carries a context id, which must be the
// agent's process id (agent_ctx_check). That id is no secret and proves
// nothing about the caller: it is enough only because the socket is one per
// session, connected by the starting server to the one client of the session,
// and never shared; the id merely guards against a client talking to the wrong
// session.
//
// Procedures (agent_dispatch):
//   0  null                         -> empty reply
//   1  restart (PSV_START_args)     -> ctxinfo {1, 13, "cannot restart session"}
//   2  end (context id)             -> ctxstatus, sent by svcpsv_end, then exit 0
//   3  save (context id + stream)   -> save_reply; the data is copied while the
//                                      arguments are decoded (agent_save.h)
//   12 retrieve (PSV_RETRIEVE_args)  -> streamed by agent_retrieve_encode
//   13 versions (PSV_VERSIONS_args)  -> versions_reply
//   14 lookup (PSV_LOOKUP_args)      -> lookup_reply
//   15 restart (PSV_START_POOLS_args) as 1
//   16 recover start (PSV_RSTART_args) -> rstart_reply
//   31 volumes (PSV_VOLUMES_args)    -> volumes_reply
//   (agent_recover.h)
//   any other procedure goes whole, with the transport, to rsq_program_3.
// A request whose arguments cannot be decoded (beyond a bound of psv_proto.x
// among them) gets the RPC's garbage-arguments error; a reply that cannot be
// sent, the system error.
//
// Messages go to standard error through printerr, traces through pb_dprintf
// by level (-D<level> or -D <level> on the command line; the last one wins).
#ifndef TAVL_STORAGE_AGENT_AGENT_H
#define TAVL_STORAGE_AGENT_AGENT_H

#include <stdint.h>
#include <sys/types.h>

#include "storage_manager/pbase.h"
#include "storage_manager/psv.h"
#include "storage_manager/qtr.h"

enum agent_mode { MODE_SAVE = 0, MODE_RECOVER = 1, MODE_CLONE = 2 };

// AGENT_CTX_SAVE_CUT: a procedure 3 stream ended inside a file; the end
// then drops the save set and its index entries and fails.
enum { AGENT_CTX_OPEN = 1, AGENT_CTX_MEDIA_FAILED = 2, AGENT_CTX_SAVE_CUT = 4 };

enum { AGENT_PROG = 390103, AGENT_VERS = 2 };

// The one session context of the process.
typedef struct agent_ctx {
  int32_t mode;
  int32_t start_word;
  int32_t cid;
  int32_t flags;
  SVCXPRT *xprt;
  void *browse_id;           // recover: psvrm_newsession's id
  psv_savecontext *sc;
  psv_attrlist pools;        // taken over from the start record
  char client[64];
  char *section;             // retrieval section buffer
  int32_t section_cap;
  int32_t section_len;
  uint64_t total_files;      // retrieval: files and kilobytes sent to the client
  uint64_t total_kb;
} agent_ctx;

extern pid_t agent_pid;
extern volatile int agent_debug_hold;

// Text of message `number` of the agent's catalogue set 13.
const char *agent_msg(int number, const char *dflt);
const char *agent_mode_name(int mode);
// Status 1, the error number and a fresh copy of text (the old one freed).
void agent_set_error(agent_status *st, int errnum, const char *text);

agent_ctx *agent_ctx_open(const char *index_name, const char *client, ctxstart_pools *start,
                          uint32_t ns, uint32_t access_index, SVCXPRT *xprt, uint32_t cutoff);
agent_ctx *agent_ctx_check(int32_t cid);
// The process's context, open or not.
agent_ctx *agent_ctx_current(void);
pb_error *agent_ctx_close(agent_ctx *ctx, int abort);
[[noreturn]] void agent_ctx_abort(SVCXPRT *xprt);
int psv_callback(int *event, void *ctx);

int svcpsv_start(agent_ctx *ctx, pelmsvc_parms *iparms, pelmauth_ocred *icred,
                 pelmsvc_parms *mparms, pelmauth_ocred *mcred, ctxinfo *reply);
// Clone session (mode 2), run whole at start-up: 1 when the clone is done
// (the session stays open), 0 when it failed (reply filled, context closed).
int agent_clone(agent_ctx *ctx, pelmsvc_parms *mparms, pelmauth_ocred *mcred, ctxinfo *reply);
ctxstatus *svcpsv_end(int32_t cid, struct svc_req *rq, ctxstatus *reply);

void agent_dispatch(struct svc_req *rq, SVCXPRT *xprt);

// Start-up; returns the exit status of a start that does not reach the
// service loop or of a loop that returned.
int vaultd_main(int argc, char **argv);

#endif
