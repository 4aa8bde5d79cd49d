// Browse sessions, the media database cache, recover and clone sessions of
// the media daemon, and the authentication of recover requests.
#include <errno.h>
#include <fcntl.h>
#include <rpc/rpc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "storage_manager/psv.h"
#include "storage_manager/psv_store.h"
#include "storage_manager/qtr.h"

namespace {

// Serves recovers and clones from streams held in memory. A recover start copies the requested
// pieces from the data files into a buffer, a retrieve opens an XDR decoder over it, and the end
// of the recover drops both. A clone start adds a clone to each listed save set's record and
// prepares a short reply stream. This state hangs on the media session's address and must be
// released before the session is deleted, as mm_exit does through media_forget. The remaining
// functions frame sections in XDR and check the key that comes with a recover request.
int g_cache_size = 0;
uintptr_t g_next_session = 0;
// Counted up before use, so the first id is 1. Recover and clone starts draw on the same counter.
uint32_t g_next_rsid = 0;

// Once open, xdr reads straight from data, so the string must not change or move until the stream
// is destroyed. The flag tells whether there is a stream to destroy.
struct Recover {
  std::string data;           // save files of the recover, then the end header
  XDR xdr;
  bool open = false;
};

// The stream's read callback gets this object's address as its handle, so the object must stay
// where it is; it is therefore passed on by unique_ptr. The position at marks how much of bytes
// has been read.
struct Clone {
  std::string bytes;
  size_t at = 0;
  XDR xdr;
  bool open = false;
};

struct MediaState {
  std::map<uint32_t, std::unique_ptr<Recover>> recovers;
  std::unique_ptr<Clone> clone;
};

// Keyed by address, so an entry left behind could be picked up by a later session allocated at the
// same place.
std::map<mm_session *, MediaState> g_state;

// Appends `length` bytes at `offset` of one part's data (a save set of a
// series is read by its own parts, each named by its own save time),
// reading only those bytes. False when the part is shorter or unreadable.
bool part_piece(uint32_t ssid, uint64_t offset, uint64_t length, std::string *out) {
  int fd = open((psvstore::ss_path(ssid) + ".data").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The offset is checked first so that the subtraction cannot wrap. In a file of 100 bytes,
  // offset 90 with length 10 passes and length 11 does not.
  bool ok = fstat(fd, &st) == 0 && offset <= static_cast<uint64_t>(st.st_size) &&
            length <= static_cast<uint64_t>(st.st_size) - offset;
  const size_t at = out->size();
  if (ok) out->resize(at + length);
  // pread may deliver less than asked, so the loop goes on from done. An interrupted call is
  // repeated, while 0, from a file that has become shorter, counts as a failure.
  for (uint64_t done = 0; ok && done < length;) {
    ssize_t k = pread(fd, &(*out)[at + done], length - done, static_cast<off_t>(offset + done));
    if (k < 0 && errno == EINTR) continue;
    ok = k > 0;
    if (ok) done += static_cast<uint64_t>(k);
  }
  close(fd);
  // On failure the output returns to its former length, so no part of a piece is left in it.
  if (!ok) out->resize(at);
  return ok;
}

// A deep copy of a recover list entry into list (which grows by one).
bool append_entry_copy(psv_rlist *list, const psv_rentry &e) {
  auto *n = static_cast<psv_rentry *>(realloc(list->psv_rlist_val, (list->psv_rlist_len + 1) * sizeof(psv_rentry)));
  if (n == nullptr) return false;
  list->psv_rlist_val = n;
  psv_rentry &c = n[list->psv_rlist_len];
  c = e;
  c.groups.groups_val = static_cast<psv_piecegroup *>(calloc(e.groups.groups_len + 1, sizeof(psv_piecegroup)));
  if (c.groups.groups_val == nullptr) return false;
  // The entry counts only from here on, when its groups pointer is its own. Before that it could
  // still be the one copied from e, and freeing the list would release the caller's memory.
  ++list->psv_rlist_len;
  for (u_int g = 0; g < e.groups.groups_len; ++g) {
    const psv_piecegroup &from = e.groups.groups_val[g];
    psv_piecegroup &to = c.groups.groups_val[g];
    to.psv_piecegroup_val = static_cast<psv_piece *>(calloc(from.psv_piecegroup_len + 1, sizeof(psv_piece)));
    if (to.psv_piecegroup_val == nullptr) {
      // Limits the entry to the groups already copied, so that freeing the list visits only those:
      // a failure at group 2 of 5 leaves a length of 2.
      c.groups.groups_len = g;
      return false;
    }
    to.psv_piecegroup_len = from.psv_piecegroup_len;
    std::memcpy(to.psv_piecegroup_val, from.psv_piecegroup_val, from.psv_piecegroup_len * sizeof(psv_piece));
  }
  return true;
}

// Read callback of the xdrrec stream. It reports the end of the bytes as -1, which the stream
// takes as a failed read.
int clone_read(void *handle, void *buf, int len) {
  auto *c = static_cast<Clone *>(handle);
  size_t n = std::min(static_cast<size_t>(len), c->bytes.size() - c->at);
  if (n == 0) return -1;
  std::memcpy(buf, c->bytes.data() + c->at, n);
  c->at += n;
  return static_cast<int>(n);
}

void put_be32(std::string &s, uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) s += static_cast<char>((v >> sh) & 0xff);
}

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace psvstore {

// The streams are destroyed before the entry is erased, since they read from memory that the entry
// owns. A session without state is ignored.
void media_forget(mm_session *mm) {
  auto it = g_state.find(mm);
  if (it == g_state.end()) return;
  for (auto &[id, r] : it->second.recovers) {
    if (r->open) xdr_destroy(&r->xdr);
  }
  if (it->second.clone != nullptr && it->second.clone->open) xdr_destroy(&it->second.clone->xdr);
  g_state.erase(it);
}

}  // namespace psvstore

extern "C" {

void mdb_cache_setsize(int n) { g_cache_size = n < 0 ? 0 : n; }

void *psvrm_newsession(const psvrm_req *req, int) {
  if (psv_fault("psvrm_newsession")) return nullptr;
  ++g_next_session;
  psv_journal("psvrm_newsession client=%s name=%s id=%lu", req->client != nullptr ? req->client : "",
              req->ssname != nullptr ? req->ssname : "", static_cast<unsigned long>(g_next_session));
  // The id is a counter dressed as a pointer: it must not be dereferenced or freed. Counting
  // starts at 1, which leaves null to mean failure.
  return reinterpret_cast<void *>(g_next_session);
}

void psvrm_session(const psvrm_req *req) {
  psv_journal("psvrm_session end=%u id=%lu", req->flag64,
              static_cast<unsigned long>(reinterpret_cast<uintptr_t>(req->session_id)));
}

void psvrm_host(const char *) {}

pb_error *mm_rstart(mm_session *mm, const char *index, const psv_rlist *list, int maxrs, rstart_reply *reply) {
  std::memset(reply, 0, sizeof *reply);
  char text[256];
  if (int code = psv_code("mm_rstart", text, sizeof text)) {
    return err_setstr(0, code, "%s", text[0] != 0 ? text : "recover start refused");
  }
  if (mm == nullptr || list == nullptr) return err_setstr(0, EINVAL, "no recover list");
  auto r = std::make_unique<Recover>();
  size_t pieces = 0;
  // Entries that cannot be served are handed back in the reply with the
  // first one's reason; the others are recovered. Only when none can be
  // served does the start fail.
  psv_rlist refused = {0, nullptr};
  int code = 0;
  std::string why;
  for (u_int i = 0; i < list->psv_rlist_len; ++i) {
    const psv_rentry &e = list->psv_rlist_val[i];
    // Marks where this entry's bytes begin, so that they can be taken out again if one of its
    // pieces is refused.
    const size_t entry_start = r->data.size();
    int refuse = 0;
    std::string reason;
    psv_ss *ss = fetchss_time(index, e.savetime, 0);
    if (ss == nullptr) {
      refuse = ENOENT;
      reason = "no save set of " + std::string(index != nullptr ? index : "") + " at save time " +
               std::to_string(e.savetime);
    }
    for (u_int g = 0; refuse == 0 && g < e.groups.groups_len; ++g) {
      const psv_piecegroup &grp = e.groups.groups_val[g];
      for (u_int p = 0; refuse == 0 && p < grp.psv_piecegroup_len; ++p) {
        const psv_piece &pc = grp.psv_piecegroup_val[p];
        // Every piece is read from the entry's own part, a piece that covers
        // a whole continued part (kind 0x69696969) as any other.
        if (!part_piece(ss->ssid, pc.offset, pc.length, &r->data)) {
          refuse = EINVAL;
          reason = "piece [" + std::to_string(pc.offset) + ", " + std::to_string(pc.length) +
                   "] beyond save time " + std::to_string(e.savetime);
        } else {
          ++pieces;
        }
      }
    }
    ss_free(ss);
    if (refuse == 0) continue;
    // Removes pieces of this entry that were read before the failing one: if the entry began at
    // 500 and its first piece added 200 bytes, the buffer goes from 700 back to 500. The stream
    // then holds only complete entries.
    r->data.resize(entry_start);
    if (code == 0) {
      code = refuse;
      why = reason;
    }
    if (!append_entry_copy(&refused, e)) {
      xdr_psv_rlist(&qtr_xdr_free, &refused);
      return err_set(0, ENOMEM);
    }
  }
  if (refused.psv_rlist_len == list->psv_rlist_len) {
    xdr_psv_rlist(&qtr_xdr_free, &refused);
    return err_setstr(0, code, "%s", why.c_str());
  }
  reply->ok = static_cast<rstart_ok *>(calloc(1, sizeof(rstart_ok)));
  if (reply->ok == nullptr) {
    xdr_psv_rlist(&qtr_xdr_free, &refused);
    return err_set(0, ENOMEM);
  }
  if (refused.psv_rlist_len != 0) {
    reply->code = code;
    reply->text = strdup(why.c_str());
    reply->list = static_cast<psv_rlist *>(malloc(sizeof(psv_rlist)));
    // The structure copy hands the entries over to the reply, so refused must not be freed after
    // this; only its length is still read below.
    if (reply->list != nullptr) *reply->list = refused;
    else xdr_psv_rlist(&qtr_xdr_free, &refused);
  }
  // Three XDR words of 4 bytes: two zero numbers and the zero length of an empty string.
  r->data.append(12, '\0');  // header {0, 0, ""}
  uint32_t rsid = ++g_next_rsid;
  reply->ok->words[2] = rsid;
  psv_journal("mm_rstart index=%s entries=%u pieces=%zu maxrs=%d rsid=%u refused=%u", index, list->psv_rlist_len,
              pieces, maxrs, rsid, refused.psv_rlist_len);
  // The recover is registered last, so a start that fails earlier leaves nothing behind under the
  // session.
  g_state[mm].recovers[rsid] = std::move(r);
  return nullptr;
}

pb_error *mm_retrieve(mm_session *mm, uint32_t rsid, XDR **media) {
  *media = nullptr;
  char text[256];
  if (int code = psv_code("mm_retrieve", text, sizeof text)) {
    return err_setstr(0, code, "%s", text[0] != 0 ? text : "retrieve refused");
  }
  auto it = g_state[mm].recovers.find(rsid);
  if (it == g_state[mm].recovers.end()) return err_setstr(0, EINVAL, "no recover session %u", rsid);
  Recover &r = *it->second;
  // The stream is created on the first call only. A later call for the same rsid returns it at the
  // position reached so far, not at the beginning.
  if (!r.open) {
    xdrmem_create(&r.xdr, r.data.data(), static_cast<u_int>(r.data.size()), XDR_DECODE);
    r.open = true;
  }
  *media = &r.xdr;
  psv_journal("mm_retrieve rsid=%u bytes=%zu", rsid, r.data.size());
  return nullptr;
}

pb_error *mm_rend(mm_session *mm, uint32_t id, rstatus_reply *status) {
  std::memset(status, 0, sizeof *status);
  char text[256];
  int code = psv_code("mm_rend", text, sizeof text);
  // A negative code is returned as an error and leaves the recover in place. Zero or a positive
  // code goes into the status, and the recover is dropped.
  if (code < 0) return err_setstr(0, code, "%s", text[0] != 0 ? text : "media session lost");
  status->code = code;
  status->text = strdup(text);
  auto &st = g_state[mm];
  auto it = st.recovers.find(id);
  if (it != st.recovers.end()) {
    if (it->second->open) xdr_destroy(&it->second->xdr);
    st.recovers.erase(it);
  }
  psv_journal("mm_rend id=%u code=%d", id, code);
  return nullptr;
}

// Refusals, such as a pool without a volume, come back in reply->code with a null result; a
// missing save set or a failed write is returned as an error. Records are written one by one, so
// entries handled before such an error keep their new clone.
pb_error *mm_crstart(mm_session *mm, const psv_rlist *list, const char *pool, mm_crreply *reply) {
  std::memset(reply, 0, sizeof *reply);
  char text[256];
  if (int code = psv_code("mm_crstart", text, sizeof text)) {
    reply->code = code;
    reply->text = strdup(text[0] != 0 ? text : "clone refused");
    return nullptr;
  }
  std::string volname = pool != nullptr ? pool : "";
  for (char &c : volname) {
    // Names in the volumes file end at a blank, so a pool "Pool One" is looked up as volume
    // "Pool.One".
    if (c == ' ') c = '.';
  }
  psv_vol *vol = find_vol_name(volname.c_str());
  if (vol == nullptr) {
    reply->code = ENOSPC;
    reply->text = strdup(("no volume in pool " + std::string(pool != nullptr ? pool : "")).c_str());
    return nullptr;
  }
  const uint32_t volid = vol->volid;
  vol_free(vol);
  for (u_int i = 0; i < list->psv_rlist_len; ++i) {
    const psv_rentry &e = list->psv_rlist_val[i];
    psv_ss *ss = fetchss_id(e.ssid, 0);
    std::map<std::string, std::string> rec;
    if (ss == nullptr || !psvstore::read_ss(e.ssid, rec)) {
      ss_free(ss);
      return err_setstr(0, ENOENT, "save set %u does not exist", e.ssid);
    }
    const psv_clone *from = &ss->clones[0];
    uint32_t newid = 0;
    for (uint32_t c = 0; c < ss->nclones; ++c) {
      // The first clone is the source unless the entry names another by a nonzero id. The same
      // loop finds the highest id in use, from which the new one follows.
      if (e.cloneid != 0 && ss->clones[c].cloneid == e.cloneid) from = &ss->clones[c];
      newid = std::max(newid, ss->clones[c].cloneid);
    }
    // The new clone keeps the source's offsets but puts each fragment on the pool's volume. With
    // clones "1:0@5,1000@6;2:0@7", source 1 and volume 9, it becomes "3:0@9,1000@9".
    std::string text_clone = std::to_string(newid + 1) + ":";
    for (uint32_t f = 0; f < from->nfrags; ++f) {
      text_clone += (f != 0 ? "," : "") + std::to_string(from->frags[f].offset) + "@" + std::to_string(volid);
    }
    // Writes out the clone that load_ss assumes when the field is absent; otherwise the record
    // would list the new clone alone.
    if (rec.count("clones") == 0) rec["clones"] = "1:0@1";
    rec["clones"] += ";" + text_clone;
    // from points into ss, so the id is taken before ss is freed.
    const uint32_t from_id = from->cloneid;
    ss_free(ss);
    if (!psvstore::write_ss(e.ssid, rec)) return err_set(0, EIO);
    psv_journal("mm_crstart ssid=%u from=%u clone=%u pool=%s", e.ssid, from_id, newid + 1, pool);
  }
  reply->words[2] = 7000 + ++g_next_rsid;
  auto c = std::make_unique<Clone>();
  // A record mark: the high bit says last fragment, and the rest gives its length of 4 bytes. The
  // stream thus holds two records of one word each.
  put_be32(c->bytes, 0x80000004);
  put_be32(c->bytes, 1);  // status record: done
  put_be32(c->bytes, 0x80000004);
  put_be32(c->bytes, 0);  // FALSE
  xdrrec_create(&c->xdr, 0, 0, reinterpret_cast<char *>(c.get()), clone_read, nullptr);
  // xdrrec_create leaves the direction unset, so it must be chosen before the first read.
  c->xdr.x_op = XDR_DECODE;
  c->open = true;
  // The media side has taken the status record already when the stream is
  // handed over: the client's skip to the next record finds the FALSE.
  u_int status = 0;
  if (!xdrrec_skiprecord(&c->xdr) || !xdr_u_int(&c->xdr, &status))
    return err_setstr(0, EIO, "clone status record unreadable");
  // A session holds one clone stream; a new clone start ends the previous one, and pointers to it
  // from get_clone_xdrs are no longer valid.
  MediaState &st = g_state[mm];
  if (st.clone != nullptr && st.clone->open) xdr_destroy(&st.clone->xdr);
  st.clone = std::move(c);
  return nullptr;
}

void mm_crreply_free(mm_crreply *reply) {
  free(reply->text);
  reply->text = nullptr;
}

XDR *get_clone_xdrs(mm_session *mm) {
  // Uses find rather than the index operator, so that asking does not create state for a session
  // that has none.
  auto it = g_state.find(mm);
  return it != g_state.end() && it->second.clone != nullptr ? &it->second.clone->xdr : nullptr;
}

// The caller keeps *buf and *cap between calls, and the buffer grows only when a section needs
// more. sec->data borrows that buffer, so it holds only until the next read into it. Types below
// ASDF_TYPE_DATA_MIN consist of the header alone and leave *len as it was.
bool_t asdf_read_section(XDR *xdrs, int, asdf_section *sec, char **buf, int32_t *cap, int32_t *len) {
  asdf_hdr h = {0, 0};
  if (!xdr_asdf_hdr(xdrs, &h)) return FALSE;
  sec->type = h.type;
  sec->length = 0;
  sec->data = *buf;
  if (h.type < ASDF_TYPE_DATA_MIN) return TRUE;
  constexpr uint32_t kMax = 16u << 20;
  // The length comes from the stream, so it is limited to 16777216 bytes before memory is
  // requested; this also lets it fit the 32-bit signed counts.
  if (h.length > kMax) return FALSE;
  if (static_cast<int64_t>(h.length) > *cap) {
    char *n = static_cast<char *>(realloc(*buf, h.length == 0 ? 1 : h.length));
    if (n == nullptr) return FALSE;
    *buf = n;
    *cap = static_cast<int32_t>(h.length);
  }
  if (!xdr_opaque(xdrs, *buf, h.length)) return FALSE;
  sec->length = h.length;
  sec->data = *buf;
  *len = static_cast<int32_t>(h.length);
  return TRUE;
}

// The body is written by length alone, while the reader decides by type. A section with a type
// below ASDF_TYPE_DATA_MIN must therefore have length 0, or the reader would take its body for the
// next header.
bool_t asdf_write_section(XDR *xdrs, int, const asdf_section *sec, int) {
  asdf_hdr h = {sec->type, sec->length};
  if (!xdr_asdf_hdr(xdrs, &h)) return FALSE;
  return sec->length == 0 || xdr_opaque(xdrs, sec->data, sec->length);
}

pb_error *psv_authenticate(int, psv_clientauth **out, struct svc_req *rq, const uint8_t *key, int) {
  *out = nullptr;
  pb_error *refused = err_setstr(0, EACCES, "recover request not authenticated");
  // The flavor must be checked before the cast below, because only AUTH_SYS credentials have the
  // authunix_parms layout.
  if (rq == nullptr || key == nullptr || rq->rq_cred.oa_flavor != AUTH_SYS || rq->rq_clntcred == nullptr) {
    psv_journal("psv_authenticate failed");
    return refused;
  }
  const auto *cred = static_cast<const authunix_parms *>(static_cast<const void *>(rq->rq_clntcred));
  // The machine name field carries the key as 64 hexadecimal digits, two for each of the 32 key
  // bytes.
  const char *m = cred->aup_machname != nullptr ? cred->aup_machname : "";
  // Every byte is compared, whatever the first difference: the time taken
  // tells nothing of how much of the key a guess got right. Only the length,
  // which is no secret, ends the check early.
  const bool whole = strlen(m) == 64;
  unsigned diff = whole ? 0 : 1;
  for (size_t i = 0; whole && i < 32; ++i) {
    int hi = hexval(m[2 * i]), lo = hexval(m[2 * i + 1]);
    // For key byte 0x3f the digits "3f" or "3F" give 3 and 15, which combine to 0x3f and leave
    // diff unchanged. A character that is no digit gives -1, and its sign test sets diff even if
    // the masked bits happen to match.
    diff |= static_cast<unsigned>(hi < 0) | static_cast<unsigned>(lo < 0) |
            static_cast<unsigned>((((hi & 15) << 4) | (lo & 15)) ^ key[i]);
  }
  if (diff != 0) {
    psv_journal("psv_authenticate failed");
    return refused;
  }
  auto *a = static_cast<psv_clientauth *>(calloc(1, sizeof(psv_clientauth)));
  if (a == nullptr) return err_set(0, ENOMEM);
  a->uid = cred->aup_uid;
  a->gid = cred->aup_gid;
  snprintf(a->machname, sizeof a->machname, "%s", m);
  *out = a;
  psv_journal("psv_authenticate ok uid=%u", a->uid);
  return nullptr;
}

void psv_clientauth_free(psv_clientauth *auth) { free(auth); }

}  // extern "C"
