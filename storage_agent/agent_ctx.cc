// Session context: open, start of the index, media and browse sessions, the
// end of a session (procedure 2), and its abort when the client goes away.
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "storage_agent/agent.h"
#include "storage_agent/agent_save.h"
#include "storage_manager/rsq.h"

namespace {

// The one context of the process. agent_ctx_open wipes it with memset, so whatever an earlier
// session still owned must have been released by agent_ctx_close before the next open.
agent_ctx g_ctx;

// dst must hold 64 bytes: at most 63 characters are copied and a terminator always follows. A null
// source gives an empty string.
void copy63(char *dst, const char *src) {
  snprintf(dst, 64, "%.63s", src != nullptr ? src : "");
}

unsigned long parms_vers(const pelmsvc_parms *p) { return p != nullptr ? p->vers : 0; }

// A start step failed: the reply carries the error, the context is closed.
int start_failed(agent_ctx *ctx, ctxinfo *reply, int errnum, const char *text) {
  // The text is duplicated into the reply before the close makes further library calls. The 0
  // returned below is what svcpsv_start hands on as its failure value.
  agent_set_error(&reply->st, errnum, text);
  agent_ctx_close(ctx, 0);
  return 0;
}

}  // namespace

agent_ctx *agent_ctx_open(const char *index_name, const char *client, ctxstart_pools *start,
                          uint32_t ns, uint32_t access_index, SVCXPRT *xprt, uint32_t cutoff) {
  agent_ctx *ctx = &g_ctx;
  std::memset(ctx, 0, sizeof *ctx);
  psv_savecontext *sc = psv_getsc();
  psv_sc_init(sc);
  // A cutoff of 0 keeps the value left by psv_sc_init.
  if (cutoff != 0) sc->cutoff = cutoff;
  ctx->sc = sc;
  // The context ID is the agent's process ID, so agent_pid must be set before the open;
  // agent_ctx_check compares against the same variable.
  ctx->cid = static_cast<int32_t>(agent_pid);
  ctx->flags = AGENT_CTX_OPEN;
  ctx->mode = start->mode;
  ctx->start_word = start->ctxword;
  copy63(sc->index_name, index_name);
  copy63(ctx->client, client);
  ctx->xprt = xprt;
  mdb_cache_setsize(10);
  // Cuts an overlong name in the caller's own buffer, which must therefore be writable.
  if (start->ssname != nullptr && std::strlen(start->ssname) > 63) start->ssname[63] = 0;
  copy63(sc->ssname, start->ssname);
  copy63(sc->ssname2, start->ssname);
  sc->session_time = static_cast<uint32_t>(time(nullptr));
  sc->access_index = static_cast<int32_t>(access_index);
  sc->pools_word = start->scword;
  sc->expiry = start->expiry;
  // Computed in unsigned: the options word is outside data, and 0x80000000
  // minus 3 must not overflow a signed int; the word wraps as it is stored.
  sc->level = start->opts == 0 ? 11 : static_cast<int32_t>(static_cast<uint32_t>(start->opts) - 3u);
  // Only a save keeps the requested time, and svcpsv_start replaces it with the one in the media
  // session's record. Other modes store 0 here.
  sc->savetime = ctx->mode == MODE_SAVE ? start->savetime : 0;
  sc->ns = ns;
  // The attribute list changes owner: the caller's copy is emptied below so that freeing the start
  // arguments leaves it alone, and agent_ctx_close frees it.
  ctx->pools = start->pools;
  start->pools.psv_attrlist_len = 0;
  start->pools.psv_attrlist_val = nullptr;
  pb_dprintf(1, "client %s opening context for %s:%s\n", ctx->client, sc->index_name, sc->ssname);
  return ctx;
}

agent_ctx *agent_ctx_check(int32_t cid) {
  if ((g_ctx.flags & AGENT_CTX_OPEN) == 0 || cid != static_cast<int32_t>(agent_pid)) return nullptr;
  return &g_ctx;
}

// Hands out the context even when no session is open, so the caller must test AGENT_CTX_OPEN
// itself, as agent_dispatch does.
agent_ctx *agent_ctx_current(void) { return &g_ctx; }

// Releases what the session holds and returns the first error of ending the index session or
// sending the save set. A nonzero abort holds back that sending and removes a recover session's
// browse session. It does not stop an index session still present from being committed, so a
// caller that wants the entries dropped must end it first and null the pointer.
pb_error *agent_ctx_close(agent_ctx *ctx, int abort) {
  psv_savecontext *sc = ctx->sc;
  pb_dprintf(2, "context %lu closed\n", static_cast<unsigned long>(sc->ssid));
  mdb_cache_setsize(0);
  std::free(ctx->section);
  ctx->section = nullptr;
  ctx->section_cap = 0;
  ctx->section_len = 0;
  if (ctx->mode == MODE_RECOVER && abort && ctx->browse_id != nullptr) {
    psvrm_req req = {};
    req.text0 = req.text1 = req.text2 = "";
    req.client = ctx->client;
    req.ssname = sc->ssname;
    req.kind = 2;
    req.flag64 = 1;
    req.session_id = ctx->browse_id;
    psvrm_session(&req);
    ctx->browse_id = nullptr;
  }
  pb_error *result = nullptr;
  if (sc->isess != nullptr) {
    result = index_end(sc->isess, 1);
    sc->isess = nullptr;
  }
  // The connection goes after the index session that was started on it. The client is destroyed
  // first because its pointer is held in iconn.
  if (sc->iconn != nullptr) {
    sc->iconn->client->destroy(sc->iconn->client);
    sc->iconn->destroy(sc->iconn);
    sc->iconn = nullptr;
  }
  // An ssid of UINT32_MAX means that no save set was started, so there is nothing to send. The
  // sending must come before mm_exit, which ends the media session it uses.
  if (ctx->mode == MODE_SAVE && sc->ssid != UINT32_MAX && !abort) {
    pb_error *e = mm_send(sc->mm, sc->ssid, 0, sc->send_word);
    if (result == nullptr) result = e;
  }
  // A media session whose save set never started is ended too, so that it is
  // not left open on the media side.
  if (sc->mm != nullptr && ctx->mode != MODE_RECOVER) {
    mm_exit(sc->mm);
    sc->mm = nullptr;
  }
  if (ctx->mode == MODE_SAVE && sc->stream_open) {
    XDR_DESTROY(&sc->stream);
    sc->stream_open = 0;
  }
  // Only the open bit is cleared: svcpsv_end still reads AGENT_CTX_MEDIA_FAILED from these flags
  // after the close.
  ctx->flags &= ~AGENT_CTX_OPEN;
  attrlist_free(&ctx->pools);
  return result;
}

void agent_ctx_abort(SVCXPRT *xprt) {
  agent_ctx *ctx = &g_ctx;
  // Unhooked first, so that destroying the transport at the end does not call this function again.
  svc_set_destroy_callback(xprt, nullptr);
  if (ctx->flags & AGENT_CTX_OPEN) {
    psv_savecontext *sc = ctx->sc;
    if (ctx->mode == MODE_SAVE) {
      pb_dprintf(1, "Aborting context for %s savetime %lu\n", sc->index_name,
                 static_cast<unsigned long>(sc->savetime));
    } else if (ctx->mode == MODE_CLONE) {
      pb_dprintf(1, "Aborting context for %s cloning session\n", sc->index_name);
    } else {
      pb_dprintf(1, "Aborting context for %s session id %lu\n", sc->index_name,
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ctx->browse_id)));
    }
    if (ctx->mode == MODE_SAVE && sc->ssid != UINT32_MAX) {
      pb_dprintf(1, "Aborting, clearing index entries for [%s, %ld]\n", sc->index_name,
                 static_cast<long>(sc->savetime));
      // Ended with 0, the index session drops its entries; the null pointer then keeps
      // agent_ctx_close from ending it again with a commit.
      index_end(sc->isess, 0);
      sc->isess = nullptr;
    }
    agent_ctx_close(ctx, 1);
  }
  SVC_DESTROY(xprt);
  exit(0);
}

// Returns 0 when there is no event or the client answers the ping. For a dead client it does not
// return, because agent_ctx_abort exits the process.
int psv_callback(int *event, void *ctxp) {
  if (event == nullptr || *event == 0) return 0;
  auto *ctx = static_cast<agent_ctx *>(ctxp);
  if (svc_ping(ctx->xprt)) {
    pb_dprintf(4, "psv_callback, socket %d ok\n", ctx->xprt->xp_fd);
    return 0;
  }
  pb_dprintf(1, "psv_callback, socket %d dead!\n", ctx->xprt->xp_fd);
  agent_ctx_abort(ctx->xprt);
}

// Returns 1 with the context ID in the reply, or 0 with the error in the reply and the context
// closed. Each step stores its handle in the context at once, so start_failed can release whatever
// the earlier steps set up.
int svcpsv_start(agent_ctx *ctx, pelmsvc_parms *iparms, pelmauth_ocred *icred, pelmsvc_parms *mparms,
                 pelmauth_ocred *mcred, ctxinfo *reply) {
  std::memset(reply, 0, sizeof *reply);
  psv_savecontext *sc = ctx->sc;
  if (iparms != nullptr) {
    if (pb_error *e = index_pconn(iparms, icred, &sc->iconn)) {
      pb_dprintf(1, "client %s connection to indexd failed %s\n", ctx->client, e->text);
      return start_failed(ctx, reply, e->code, e->text);
    }
  }
  pb_error *e = nullptr;
  // A save opens an index session for any nonzero access_index, the other modes only for exactly
  // 1. A recover with access_index 2 thus gets no index session, yet still gets a browse session
  // further down.
  if (ctx->mode == MODE_SAVE && sc->access_index != 0) {
    e = index_start(sc->iconn, sc->index_name, sc->ns, 1, 1, &sc->isess);
  } else if (sc->access_index == 1) {
    e = index_start(sc->iconn, sc->index_name, sc->ns, 0, 1, &sc->isess);
  }
  if (e != nullptr) {
    pb_dprintf(1, "client %s index session for %s failed %s\n", ctx->client, sc->index_name, e->text);
    return start_failed(ctx, reply, e->code, e->text);
  }
  if (ctx->mode == MODE_SAVE) {
    if (!xdrfrw2_create(sc, agent_stream_read_cb, agent_stream_write_cb)) {
      errno = ENOMEM;
      wjperror(pb_myname());
      return start_failed(ctx, reply, ENOMEM, agent_msg(66, "out of memory"));
    }
    // Set only once the stream exists, so that a close after a failed create does not destroy it.
    sc->stream_open = 1;
    if ((e = mm_pconn(&sc->mm, mparms, mcred, 0)) != nullptr) {
      pb_dprintf(1, "mm setup to vers #%lu for %s:%s failed: %s\n", parms_vers(mparms), sc->index_name,
                 sc->ssname, e->text);
      return start_failed(ctx, reply, e->code, e->text);
    }
    mm_set_callback(sc->mm, psv_callback, ctx);
    sc->ssid = UINT32_MAX;
    mm_ssrec rec = {};
    if ((e = mm_sstart(sc->mm, &rec, sc->session_time, &sc->ssid)) != nullptr) {
      // Put back to the no-save-set mark in case the failed call wrote an ID; otherwise the close
      // would try to send that save set.
      sc->ssid = UINT32_MAX;
      pb_dprintf(1, "mm sstart to vers #%lu for %s:%s failed: %s\n", parms_vers(mparms), sc->index_name,
                 sc->ssname, e->text);
      return start_failed(ctx, reply, e->code, e->text);
    }
    sc->savetime = rec.savetime;
    sc->ssid_copy = sc->ssid;
  }
  if (ctx->mode == MODE_RECOVER && sc->access_index != 0) {
    psvrm_req req = {};
    req.client = ctx->client;
    req.ssname = sc->ssname;
    req.time = static_cast<uint32_t>(time(nullptr));
    req.kind = 2;
    ctx->browse_id = psvrm_newsession(&req, 0);
    if (ctx->browse_id == nullptr) {
      return start_failed(ctx, reply, 0, agent_msg(58, "failed to allocate browse session id"));
    }
  }
  // Hooked up only after the last step that can fail; until then start_failed does the closing.
  svc_set_destroy_callback(ctx->xprt, agent_ctx_abort);
  pb_dprintf(2, "svcpsv_start: return SUCCESS\n");
  reply->st.status = 0;
  reply->cid = ctx->cid;
  reply->savetime = sc->savetime;
  return 1;
}

// Returns to the dispatcher only for an invalid context ID. Otherwise it sends the reply itself
// and exits, so the code after the handler call in agent_dispatch does not run.
ctxstatus *svcpsv_end(int32_t cid, struct svc_req *rq, ctxstatus *reply) {
  std::memset(reply, 0, sizeof *reply);
  pb_dprintf(2, "svcpsv_end: cid %lu\n", static_cast<unsigned long>(static_cast<uint32_t>(cid)));
  agent_ctx *ctx = agent_ctx_check(cid);
  if (ctx == nullptr) {
    agent_set_error(&reply->st, 0, agent_msg(65, "invalid context ID"));
    pb_dprintf(1, "svcpsv_end: return FAIL (%s)\n", reply->st.msg);
    return reply;
  }
  psv_savecontext *sc = ctx->sc;
  gen_ctxstatus(sc, reply, ctx->mode == MODE_SAVE ? 1 : 0);
  const bool cut = ctx->mode == MODE_SAVE && (ctx->flags & AGENT_CTX_SAVE_CUT) != 0;
  if (cut) {
    // A save with half a file is not sent; its index entries are cleared so
    // that nothing points into it.
    pb_dprintf(1, "svcpsv_end: save of %s broken inside a file, clearing its index entries\n", sc->ssname);
    index_end(sc->isess, 0);
    sc->isess = nullptr;
  }
  // Abort is true for recover, clone and a cut save, so only a whole save is sent, and a recover's
  // browse session is removed at its normal end too.
  pb_error *e = agent_ctx_close(ctx, ctx->mode != MODE_SAVE || cut);
  // Taken after the close: the close flushes the last chunk, and a refusal
  // of that one fails the save as well as any earlier refusal.
  bool pending = (ctx->flags & AGENT_CTX_MEDIA_FAILED) || sc->srvfail[0] != 0 || sc->srvfail[1] != 0;
  // One reason reaches the client, in this order: an error from the close, a save cut inside a
  // file, an earlier server failure. A cut save that also had a server failure reports the cut.
  if (e != nullptr) {
    agent_set_error(&reply->st, e->code, e->text);
  } else if (cut) {
    agent_set_error(&reply->st, 0, "save data ended inside a file");
  } else if (pending) {
    agent_set_error(&reply->st, 0, agent_msg(61, "server failure during save"));
  } else {
    pb_dprintf(2, "svcpsv_end: return SUCCESS for %s\n", sc->ssname);
  }
  if (reply->st.status != 0) pb_dprintf(1, "svcpsv_end: return FAIL for %s (%s)\n", sc->ssname, reply->st.msg);
  if (!svc_sendreply(rq->rq_xprt, QTR_XDRPROC(xdr_ctxstatus), reinterpret_cast<char *>(reply))) {
    printerr("%s", agent_msg(62, "svcpsv_end: failed sendreply\n"));
  }
  SVC_CONTROL(rq->rq_xprt, QTR_CTL_SET_NAME, nullptr);
  pb_dprintf(1, "pid %d exiting...\n", static_cast<int>(agent_pid));
  psvrm_host(nullptr);
  xdr_ctxstatus(&qtr_xdr_free, reply);
  exit(0);
}
