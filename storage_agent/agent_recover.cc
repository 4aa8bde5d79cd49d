// Recover start (procedure 16) and retrieval (procedure 12), whose data the
// agent reads from the media daemon and streams inside the RPC reply.
#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "storage_agent/agent_keys.h"
#include "storage_agent/agent_recover.h"

namespace {

constexpr u_int kBucketPiece = 9000;

psv_rlist *new_empty_list() { return static_cast<psv_rlist *>(calloc(1, sizeof(psv_rlist))); }

void free_list(psv_rlist *list) {
  if (list == nullptr) return;
  xdr_psv_rlist(&qtr_xdr_free, list);
  free(list);
}

bool put_long(XDR *x, int32_t v) { return xdr_int32_t(x, &v) != 0; }

// Moves the start reply's handed-back entries onto the end status's list;
// the start's code and text are taken when the status has no text. False
// when out of memory.
bool join_start_reply(rstatus_reply *rs, rstart_reply *started) {
  if (started->list != nullptr && started->list->psv_rlist_len != 0) {
    if (rs->list == nullptr) rs->list = new_empty_list();
    if (rs->list == nullptr) return false;
    psv_rlist &to = *rs->list;
    psv_rlist &from = *started->list;
    auto *n = static_cast<psv_rentry *>(realloc(to.psv_rlist_val, (to.psv_rlist_len + from.psv_rlist_len) * sizeof(psv_rentry)));
    if (n == nullptr) return false;
    std::memcpy(n + to.psv_rlist_len, from.psv_rlist_val, from.psv_rlist_len * sizeof(psv_rentry));
    to.psv_rlist_val = n;
    to.psv_rlist_len += from.psv_rlist_len;
    std::free(from.psv_rlist_val);  // the entries' pieces belong to the status now
    from.psv_rlist_val = nullptr;
    from.psv_rlist_len = 0;
  }
  if ((rs->text == nullptr || rs->text[0] == 0) && (started->code != 0 || started->text != nullptr)) {
    std::free(rs->text);
    rs->code = started->code;
    rs->text = started->text;
    started->text = nullptr;
  }
  return true;
}

// What one step of the copy left: every byte moved, the media stream
// failed (the client stream is still whole, and the file's framing is
// completed so that the client can decode what follows), or the client
// stream failed (nothing more reaches the client).
enum copy_result { COPY_DONE, COPY_MEDIA_FAILED, COPY_CLIENT_FAILED };

// Copies one file's data and its end marker.
copy_result copy_file_data(XDR *client, XDR *media, const sfhead *head, agent_ctx *ctx, uint64_t *bytes) {
  copy_result r = COPY_DONE;
  if (head->format == PSV_FORMAT_ASDF) {
    for (;;) {
      asdf_section sec = {0, 0, nullptr};
      if (!asdf_read_section(media, 1, &sec, &ctx->section, &ctx->section_cap, &ctx->section_len)) {
        r = COPY_MEDIA_FAILED;
        break;
      }
      if (sec.type < ASDF_TYPE_DATA_MIN) break;
      if (!asdf_write_section(client, 0, &sec, 0)) return COPY_CLIENT_FAILED;
      *bytes += 8 + ((sec.length + 3u) & ~3u);
    }
    asdf_hdr end = {0, 0};
    *bytes += 8;
    return xdr_asdf_hdr(client, &end) ? r : COPY_CLIENT_FAILED;
  }
  std::vector<char> buf(kBucketPiece);
  for (bool more_buckets = true; more_buckets && r == COPY_DONE;) {
    int32_t more = 0;
    u_int size = 0;
    if (!xdr_int32_t(media, &more)) {
      r = COPY_MEDIA_FAILED;
    } else if (more == 0) {
      more_buckets = false;
    } else if (!xdr_u_int(media, &size)) {
      r = COPY_MEDIA_FAILED;
    }
    while (r == COPY_DONE && size > 0) {
      u_int n = std::min(size, kBucketPiece);
      if (!xdr_opaque(media, buf.data(), n)) {  // pieces of 9000 keep the padding at the end
        r = COPY_MEDIA_FAILED;
        break;
      }
      size -= n;
      char *p = buf.data();
      if (!xdr_int32_t(client, &more) || !xdr_bytes(client, &p, &n, kBucketPiece)) return COPY_CLIENT_FAILED;
      *bytes += 8 + ((n + 3u) & ~3u);
    }
  }
  *bytes += 4;
  return put_long(client, 0) ? r : COPY_CLIENT_FAILED;
}

}  // namespace

int agent_copy_save_files(XDR *client, XDR *media, agent_ctx *ctx) {
  psv_savecontext *sc = ctx->sc;
  uint64_t bytes = 0, files = 0;
  int ok = 1;
  for (;;) {
    sfhead head;
    std::memset(&head, 0, sizeof head);
    if (!xdr_sfhead(media, &head)) {
      ok = 0;
      xdr_psv_sfhead(&qtr_xdr_free, &head);
      break;
    }
    if (head.more == 0) {
      xdr_psv_sfhead(&qtr_xdr_free, &head);
      break;
    }
    copy_result step = xdr_sfhead(client, &head) ? copy_file_data(client, media, &head, ctx, &bytes) : COPY_CLIENT_FAILED;
    bytes += 12 + ((std::strlen(head.name != nullptr ? head.name : "") + 3u) & ~3u);
    xdr_psv_sfhead(&qtr_xdr_free, &head);
    // A failed media stream gives the file an empty checksum, still sent, so
    // that the client's stream stays in step.
    checksum sum;
    std::memset(&sum, 0, sizeof sum);
    if (step == COPY_DONE && !xdr_checksum(media, &sum)) {
      xdr_checksum(&qtr_xdr_free, &sum);
      std::memset(&sum, 0, sizeof sum);
      step = COPY_MEDIA_FAILED;
    }
    if (step != COPY_CLIENT_FAILED && !xdr_checksum(client, &sum)) step = COPY_CLIENT_FAILED;
    bytes += 8 + ((sum.sum.sum_len + 3u) & ~3u);
    xdr_checksum(&qtr_xdr_free, &sum);
    ++files;
    if (bytes >= sc->cutoff) {
      ctx->total_kb += (bytes + 1023) / 1024;
      ctx->total_files += files;
      bytes = files = 0;
    }
    if (step != COPY_DONE) {
      ok = 0;
      break;
    }
  }
  ctx->total_kb += (bytes + 1023) / 1024;
  ctx->total_files += files;
  if (!put_long(client, 0)) ok = 0;
  return ok;
}

rstart_reply *svcpsv_rstart(PSV_RSTART_args *args, struct svc_req *rq, rstart_reply *reply) {
  std::memset(reply, 0, sizeof *reply);
  pb_dprintf(2, "svcpsv_rstart:\n");
  psv_clientauth *auth = nullptr;
  if (pb_error *e = psv_authenticate(0, &auth, rq, agent_recover_auth_key, 1)) {
    err_dup2(e, &reply->code, &reply->text);
    reply->list = args->list;
    args->list = nullptr;
    return reply;
  }
  agent_ctx *ctx = nullptr;
  if (args->list == nullptr || args->list->psv_rlist_len == 0) {
    reply->code = AGENT_CODE_NOTHING;
    reply->text = strdup(agent_msg(50, "nothing to recover"));
    reply->list = new_empty_list();
  } else if ((ctx = agent_ctx_check(args->cid)) == nullptr) {
    reply->code = AGENT_CODE_NOTHING;
    reply->text = strdup(agent_msg(65, "invalid context ID"));
    reply->list = args->list;
    args->list = nullptr;
  }
  if (reply->text != nullptr) {
    psv_clientauth_free(auth);
    return reply;
  }
  agent_cont_list cont;
  psv_rlist *list = args->list;
  int replaced = 0;
  bool hand_back = false;
  int maxrs = args->maxrs;
  pb_error *e = agent_add_continued_sets(ctx, list, &cont);
  if (e != nullptr) {
    hand_back = true;
  } else if ((e = agent_mm_recover_connect(ctx, &list, auth, &maxrs, &cont, &replaced)) == nullptr) {
    // The media side's answer is the reply: its session record, and the
    // entries it could not serve with their reason.
    if ((e = mm_rstart(ctx->sc->mm, ctx->sc->index_name, list, maxrs, reply)) != nullptr)
      hand_back = !agent_retryable(e->code);
  }
  if (e != nullptr) err_dup2(e, &reply->code, &reply->text);
  if (hand_back && reply->list == nullptr) {
    reply->list = list;
    if (list == args->list) args->list = nullptr;
  } else if (replaced) {
    free_list(list);
  }
  pb_dprintf(3, "svcpsv_rstart: maxrs: %d\n", maxrs);
  psv_clientauth_free(auth);
  mdb_cache_setsize(0);
  pb_dprintf(3, "svcpsv_rstart: returns %s\n", reply->ok != nullptr ? "success" : reply->list != nullptr ? "fail" : "retry");
  return reply;
}

agent_retrieve_res *svcpsv_retrieve(PSV_RETRIEVE_args *args, struct svc_req *rq, agent_retrieve_res *reply) {
  std::memset(reply, 0, sizeof *reply);
  pb_dprintf(2, "svcpsv_retrieve:\n");
  agent_ctx *ctx = agent_ctx_check(args->cid);
  if (ctx == nullptr) {
    agent_set_error(&reply->st, 0, agent_msg(65, "invalid context ID"));
    return reply;
  }
  psv_clientauth *auth = nullptr;
  if (pb_error *e = psv_authenticate(0, &auth, rq, agent_recover_auth_key, 1)) {
    agent_set_error(&reply->st, e->code, e->text);
    return reply;
  }
  reply->st.status = 0;
  reply->auth = auth;
  reply->list = args->list;
  args->list = nullptr;
  reply->ctx = ctx;
  mdb_cache_setsize(0);
  pb_dprintf(3, "svcpsv_retrieve: return\n");
  return reply;
}

bool_t agent_retrieve_encode(XDR *xdrs, agent_retrieve_res *res) {
  if (xdrs->x_op == XDR_FREE) {
    std::free(res->st.msg);
    res->st.msg = nullptr;
    psv_clientauth_free(res->auth);
    res->auth = nullptr;
    free_list(res->list);
    res->list = nullptr;
    return TRUE;
  }
  if (xdrs->x_op != XDR_ENCODE) return FALSE;
  agent_ctx *ctx = res->ctx;
  psv_clientauth *auth = res->auth;
  psv_rlist *list = res->list;
  res->ctx = nullptr;
  res->auth = nullptr;
  res->list = nullptr;

  agent_status st = {0, 0, nullptr};
  rstatus_reply rs = {0, nullptr, nullptr};
  bool ok = true;
  bool status_sent = false;
  bool copy_failed = false;
  pb_error *e = nullptr;
  if (ctx == nullptr) {
    e = err_setstr(0, 0, "%s", agent_msg(49, "no retrieve context"));
  } else if (list == nullptr) {
    e = err_setstr(0, 0, "%s", agent_msg(50, "nothing to recover"));
  }
  agent_cont_list cont;
  psv_rlist *cur = list;
  int replaced = 0;
  rstart_reply started = {0, nullptr, nullptr, nullptr};
  if (e == nullptr) {
    int maxrs = 1;
    e = agent_add_continued_sets(ctx, cur, &cont);
    if (e == nullptr) e = agent_mm_recover_connect(ctx, &cur, auth, &maxrs, &cont, &replaced);
    int tries4 = 0, tries = 0;
    while (e == nullptr) {
      xdr_rstart_reply(&qtr_xdr_free, &started);
      e = mm_rstart(ctx->sc->mm, ctx->sc->index_name, cur, 1, &started);
      if (e == nullptr || !agent_retryable(e->code)) break;
      const bool kind4 = e->code != -13 && (e->code / 1000) % 10 == 4 && e->code % 1000 != 8;
      if (kind4 ? ++tries4 > 3 : ++tries >= AGENT_RETRY_MAX) break;
      pb_dprintf(1, "retryable recover start failure\n");
      snooze(static_cast<unsigned>(std::min(tries4 + tries, 10)));
      maxrs = 1;
      e = agent_mm_recover_connect(ctx, &cur, auth, &maxrs, &cont, &replaced);
    }
    if (e != nullptr) pb_dprintf(1, "recover start failure %s\n", e->text);
  }
  if (replaced) free_list(cur);
  if (e != nullptr) {
    // Failure: the status, the end word, and the request's list handed back.
    st = {1, e->code, strdup(e->text)};
    rs.code = e->code;
    rs.text = strdup(e->text);
    rs.list = list;
    list = nullptr;
  } else {
    const uint32_t rsid = started.ok != nullptr ? started.ok->words[2] : 0;
    ok = xdr_agent_status(xdrs, &st);
    status_sent = true;
    XDR *media = nullptr;
    if (ok) {
      pb_dprintf(3, "calling mm_retrieve for rsid %lu\n", static_cast<unsigned long>(rsid));
      e = mm_retrieve(ctx->sc->mm, rsid, &media);
    }
    if (!ok) {
      // nothing more can reach the client
    } else if (e != nullptr) {
      printerr(agent_msg(51, "mm_retrieve failed %s\n"), e->text);
      rs.code = e->code;
      rs.text = strdup(e->text);
    } else {
      const bool copied = agent_copy_save_files(xdrs, media, ctx) != 0;
      if (pb_error *re = mm_rend(ctx->sc->mm, rsid, &rs)) {
        printerr(agent_msg(52, "mm_rend failed %s\n"), re->text);
        xdr_rstatus_reply(&qtr_xdr_free, &rs);
        rs.code = re->code;
        rs.text = strdup(re->text);
        rs.list = nullptr;
      }
      // The entries the start left out join the end status; its code and
      // text stand when the end has none of its own.
      if (!join_start_reply(&rs, &started)) rs.code = rs.code != 0 ? rs.code : ENOMEM;
      if (!copied && rs.code == 0 && (rs.text == nullptr || rs.text[0] == 0)) {
        // The client must not take a recover cut short for a whole one.
        std::free(rs.text);
        rs.code = EIO;
        rs.text = strdup("recover data could not be copied");
      }
      copy_failed = !copied;
    }
  }
  if (ok && !status_sent) ok = xdr_agent_status(xdrs, &st);
  if (ok && !(status_sent && e == nullptr)) ok = put_long(xdrs, 0);
  // After a failed copy the end status still follows, so the client reads
  // why instead of a reply it cannot decode.
  if (ok) {
    rstatus_reply *p = rs.code != 0 || (rs.text != nullptr && rs.text[0] != 0) ? &rs : nullptr;
    ok = xdr_pointer(xdrs, reinterpret_cast<char **>(&p), sizeof(rstatus_reply),
                     QTR_XDRPROC(xdr_rstatus_reply));
  }
  if (copy_failed) ok = false;
  xdr_rstart_reply(&qtr_xdr_free, &started);
  if (ctx != nullptr && ctx->sc->mm != nullptr) {
    mm_exit(ctx->sc->mm);
    ctx->sc->mm = nullptr;
  }
  xdr_rstatus_reply(&qtr_xdr_free, &rs);
  std::free(st.msg);
  free_list(list);
  psv_clientauth_free(auth);
  return ok ? TRUE : FALSE;
}
