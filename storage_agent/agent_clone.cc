// Clone sessions: the save sets named in the start record's "save sets"
// attribute are checked, completed by the parts of continued series, and
// cloned by the media daemon onto the pool of the "volume pool" attribute,
// all before the ctxinfo reply.
#include <errno.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "storage_agent/agent_recover.h"

namespace {

constexpr int kCloneError = 5001;

// Compares values as numbers, so "9" sorts before "10". atol stops at the slash, which makes "7"
// and "7/2" equal.
int by_number(const char *a, const char *b) {
  long x = atol(a), y = atol(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Puts a copy of text at index at, which must not exceed the length. On failure the list keeps its
// values and length.
bool insert_value(psv_vallist &v, u_int at, const std::string &text) {
  if (v.psv_vallist_len >= PSV_LIST_MAX) return false;
  auto **n = static_cast<char **>(realloc(v.psv_vallist_val, (v.psv_vallist_len + 1) * sizeof(char *)));
  if (n == nullptr) return false;
  // Stored before strdup can fail, because realloc may already have released the old array.
  v.psv_vallist_val = n;
  char *copy = strdup(text.c_str());
  if (copy == nullptr) return false;
  std::memmove(&n[at + 1], &n[at], (v.psv_vallist_len - at) * sizeof(char *));
  n[at] = copy;
  ++v.psv_vallist_len;
  return true;
}

// Adds an entry with one group of one zeroed piece. The length grows only when all three
// allocations succeeded, so the list can be released at any point.
bool append_entry(psv_rlist *out, uint32_t ssid, uint32_t cloneid) {
  auto *grp = static_cast<psv_piecegroup *>(calloc(1, sizeof(psv_piecegroup)));
  auto *pc = static_cast<psv_piece *>(calloc(1, sizeof(psv_piece)));
  auto *n = static_cast<psv_rentry *>(realloc(out->psv_rlist_val, (out->psv_rlist_len + 1) * sizeof(psv_rentry)));
  if (n != nullptr) out->psv_rlist_val = n;
  if (grp == nullptr || pc == nullptr || n == nullptr) {
    free(grp);
    free(pc);
    return false;
  }
  grp->psv_piecegroup_len = 1;
  grp->psv_piecegroup_val = pc;
  psv_rentry &e = n[out->psv_rlist_len++];
  std::memset(&e, 0, sizeof e);
  e.groups.groups_len = 1;
  e.groups.groups_val = grp;
  e.cloneid = cloneid;
  e.ssid = ssid;
  return true;
}

// Common way out of a failed clone session. The text is copied into the reply first, so callers
// may pass text owned by an error or a media reply and free that afterwards.
int clone_failed(agent_ctx *ctx, ctxinfo *reply, psv_rlist *list, int code, const char *text) {
  agent_set_error(&reply->st, code, text);
  xdr_psv_rlist(&qtr_xdr_free, list);
  agent_ctx_close(ctx, 1);
  return 0;
}

}  // namespace

int clone_list_has_ssid(const psv_vallist *v, u_int from, uint32_t ssid) {
  char id[16];
  // For save set 12 this gives "12/" and n = 3. Two characters are compared and the third must be
  // a slash or the end, so "12" and "12/3" match but "123" does not.
  const int n = snprintf(id, sizeof id, "%lu/", static_cast<unsigned long>(ssid));
  for (u_int k = from; k < v->psv_vallist_len; ++k) {
    const char *s = v->psv_vallist_val[k];
    // "%lu/" as the value's start; the id alone names it as well.
    if (std::strncmp(s, id, static_cast<size_t>(n - 1)) == 0 && (s[n - 1] == '/' || s[n - 1] == 0)) return 1;
  }
  return 0;
}

const psv_clone *clone_find_cloneid(const psv_ss *ss, uint32_t cloneid) {
  for (uint32_t c = 0; ss != nullptr && c < ss->nclones; ++c)
    if (ss->clones[c].cloneid == cloneid) return &ss->clones[c];
  return nullptr;
}

// Keeps the ten-thousands and the last three digits of a positive code and puts 5 in the thousands
// place: 20123 becomes 25123, and so does 21123. Zero and negative codes other than -13 pass
// unchanged.
int agent_map_mm_error(int c) {
  if (c == -13) return -7;
  if (c > 0) return (c / 10000) * 10000 + (c % 1000) + 5000;
  return c;
}

// Accepts "id" or "id/clone" with blanks around the numbers. "12/3" gives 12 and 3, "12" gives
// clone 0, and "12/" is refused. On failure the outputs hold UINT32_MAX and 0.
int clone_parse_value(const char *text, uint32_t *ssid, uint32_t *cloneid) {
  *ssid = UINT32_MAX;
  *cloneid = 0;
  if (text == nullptr || *text == 0) return 0;
  auto number = [](const char *&p, uint32_t *out) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9') return false;  // no sign, no empty number
    char *end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success.
    errno = 0;
    unsigned long v = strtoul(p, &end, 10);
    if (errno != 0 || v > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(v);
    p = end;
    while (*p == ' ' || *p == '\t') ++p;
    return true;
  };
  const char *p = text;
  uint32_t id = 0, clone = 0;
  if (!number(p, &id)) return 0;
  if (*p == '/') {
    ++p;
    if (!number(p, &clone)) return 0;
  }
  // Trailing text is refused, as are 0 and UINT32_MAX, the latter being the value that stands for
  // no save set.
  if (*p != 0 || id == 0 || id == UINT32_MAX) return 0;
  *ssid = id;
  *cloneid = clone;
  return 1;
}

// Sorts the values and moves them one by one into out, which therefore holds just the entries
// already accepted. Values inserted on the way are checked in their turn, as the loop reads the
// length afresh. After an error out is empty.
pb_error *agent_clone_check_list(psv_attr *ssets, psv_rlist *out) {
  std::memset(out, 0, sizeof *out);
  psv_vallist &v = ssets->values;
  list_sort(&v, by_number);
  pb_error *err = nullptr;
  for (u_int i = 0; i < v.psv_vallist_len && err == nullptr; ++i) {
    uint32_t id = 0, cloneid = 0;
    const bool valid = clone_parse_value(v.psv_vallist_val[i], &id, &cloneid) != 0;
    // Compared with every entry taken so far, not only the value before:
    // the parts inserted for a continued series come between values of one
    // id ("1", "1/2" becomes "1", "2", "1/2").
    bool twice = false;
    for (u_int k = 0; valid && k < out->psv_rlist_len; ++k) twice = twice || out->psv_rlist_val[k].ssid == id;
    if (twice) {
      err = err_setstr(0, kCloneError, "%s", agent_msg(988, "cannot make two clones of an ssid at once"));
      break;
    }
    if (!valid) {
      err = err_setstr(0, kCloneError, "%s", agent_msg(989, "ssid does not exist"));
      break;
    }
    psv_ss *ss = fetchss_id(id, cloneid != 0 ? 1 : 0);
    if (ss == nullptr) {
      err = err_setstr(0, kCloneError, "%s", agent_msg(989, "ssid does not exist"));
      break;
    }
    if ((ss->flags & 0x80) != 0) {
      psv_ss *next = fetchss_prev(id);
      if (next == nullptr) {
        // Only the values still to come are searched. A missing next part is inserted right behind
        // this one with the same clone id: "5/2" continued by 8 adds "8/2".
        err = err_setstr(0, kCloneError, "%s", agent_msg(990, "cannot clone bad save set series"));
      } else if (!clone_list_has_ssid(&v, i + 1, next->ssid)) {
        std::string text = std::to_string(next->ssid);
        if (cloneid != 0) text += "/" + std::to_string(cloneid);
        if (!insert_value(v, i + 1, text)) err = err_setstr(1, ENOMEM + 5000, "%s", strerror(ENOMEM));
      }
      ss_free(next);
    }
    // A part that continues another is accepted only after its predecessor. If 8 continues 5, the
    // list "5", "8" passes and "8" alone fails.
    if (err == nullptr && ss->continues != 0) {
      bool listed = false;
      for (u_int k = 0; k < out->psv_rlist_len; ++k) listed = listed || out->psv_rlist_val[k].ssid == ss->continues;
      if (!listed) err = err_setstr(0, kCloneError, "%s", agent_msg(991, "cannot clone incomplete save set series"));
    }
    if (err == nullptr && cloneid != 0) {
      if (clone_find_cloneid(ss, cloneid) == nullptr) err = err_setstr(0, kCloneError, "%s", agent_msg(992, "nonexistant cloneid for ssid"));
    }
    if (err == nullptr && !append_entry(out, id, cloneid)) err = err_setstr(1, ENOMEM + 5000, "%s", strerror(ENOMEM));
    ss_free(ss);
  }
  if (err != nullptr) {
    xdr_psv_rlist(&qtr_xdr_free, out);
    std::memset(out, 0, sizeof *out);
  }
  return err;
}

// Runs the clone in a fixed order: check the list, connect to the media daemon, start the clone,
// read its stream, then ask for the final status. Each failure leaves through clone_failed, which
// closes the context, so ctx must not be used after a return of 0.
int agent_clone(agent_ctx *ctx, pelmsvc_parms *mparms, pelmauth_ocred *mcred, ctxinfo *reply) {
  std::memset(reply, 0, sizeof *reply);
  reply->cid = ctx->cid;
  psv_rlist list = {0, nullptr};
  psv_attr *pool_attr = attrlist_find(&ctx->pools, "volume pool");
  std::string pool = pool_attr != nullptr && pool_attr->values.psv_vallist_len > 0 ? pool_attr->values.psv_vallist_val[0]
                                                                                    : "Default Clone";
  psv_attr *ssets = attrlist_find(&ctx->pools, "save sets");
  if (ssets == nullptr || ssets->values.psv_vallist_len == 0) {
    return clone_failed(ctx, reply, &list, kCloneError, agent_msg(987, "no save sets to clone"));
  }
  if (pb_error *e = agent_clone_check_list(ssets, &list)) return clone_failed(ctx, reply, &list, e->code, e->text);
  psv_savecontext *sc = ctx->sc;
  // No clone save set is known until mm_crstart has answered.
  sc->ssid = UINT32_MAX;
  ctx->flags = AGENT_CTX_OPEN;
  if (pb_error *e = mm_pconn(&sc->mm, mparms, mcred, 0)) {
    // Set before clone_failed, since that closes the context.
    ctx->flags |= AGENT_CTX_MEDIA_FAILED;
    return clone_failed(ctx, reply, &list, e->code, e->text);
  }
  mm_set_callback(sc->mm, psv_callback, ctx);
  mm_crreply cr;
  if (pb_error *e = mm_crstart(sc->mm, &list, pool.c_str(), &cr)) {
    ctx->flags |= AGENT_CTX_MEDIA_FAILED;
    return clone_failed(ctx, reply, &list, e->code, e->text);
  }
  xdr_psv_rlist(&qtr_xdr_free, &list);
  // The start can also be refused in the reply itself, when the call succeeded but carries a text.
  // clone_failed has to copy that text before the reply is freed.
  if (cr.text != nullptr && cr.text[0] != 0) {
    ctx->flags |= AGENT_CTX_MEDIA_FAILED;
    int r = clone_failed(ctx, reply, &list, cr.code, cr.text);
    mm_crreply_free(&cr);
    return r;
  }
  const uint32_t csid = cr.words[2];
  sc->ssid = csid;
  mm_crreply_free(&cr);
  // Trouble on this stream is only printed. Whether the clone succeeded is decided by the status
  // from mm_rend below.
  if (XDR *cx = get_clone_xdrs(sc->mm)) {
    bool_t more = FALSE;
    if (!xdrrec_skiprecord(cx)) {
      printerr("%s", agent_msg(993, "xdrrec_skiprecord on clone xdr failed\n"));
    } else if (!xdr_bool(cx, &more)) {
      printerr("%s", agent_msg(994, "xdr_bool on clone xdr failed\n"));
    } else if (more) {
      printerr("%s", agent_msg(995, "clone xdr_bool got back TRUE?\n"));
    }
  }
  rstatus_reply st = {0, nullptr, nullptr};
  if (pb_error *e = mm_rend(sc->mm, csid, &st)) {
    return clone_failed(ctx, reply, &list, agent_map_mm_error(e->code), e->text);
  }
  if (st.code == 0) {
    xdr_rstatus_reply(&qtr_xdr_free, &st);
    // Registered on success alone, where the context stays open; on the failure paths clone_failed
    // has closed it already.
    svc_set_destroy_callback(ctx->xprt, agent_ctx_abort);
    reply->st.status = 0;
    return 1;
  }
  // st.text is still needed here, so the status is released only afterwards.
  int r = clone_failed(ctx, reply, &list, agent_map_mm_error(st.code), st.text);
  xdr_rstatus_reply(&qtr_xdr_free, &st);
  return r;
}
