// Preparation of a recover list: continued save sets, regrouping by volume
// and node when devices on other hosts are enabled, the volume needed first,
// and the connection to the media daemon.
#include <errno.h>
#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "storage_agent/agent_keys.h"
#include "storage_agent/agent_recover.h"

namespace {

// Rounds up to the next multiple of 4 and keeps exact multiples: 61 gives 64, 64 stays 64.
uint32_t round4(uint32_t n) { return (n + 3u) & ~3u; }

// The result points into the attribute, so it is valid only as long as the attribute is. A missing
// attribute and one without values both give null.
const char *first_value(const psv_attr *a) {
  return a != nullptr && a->values.psv_vallist_len > 0 ? a->values.psv_vallist_val[0] : nullptr;
}

// Inserts {one group with one piece, save time t} after entry i.
pb_error *insert_entry(psv_rlist *list, u_int i, const psv_piece &piece, uint32_t t) {
  // Checked before anything is allocated, so a list at its limit comes back unchanged.
  if (list->psv_rlist_len >= PSV_RLIST_MAX) return err_setstr(0, E2BIG, "recover list too long");
  auto *grp = static_cast<psv_piecegroup *>(calloc(1, sizeof(psv_piecegroup)));
  auto *pc = static_cast<psv_piece *>(calloc(1, sizeof(psv_piece)));
  auto *n = static_cast<psv_rentry *>(realloc(list->psv_rlist_val, (list->psv_rlist_len + 1) * sizeof(psv_rentry)));
  // A successful realloc may already have released the old array, so the new pointer is stored
  // even when one of the callocs failed. Otherwise the list would keep a stale address.
  if (n != nullptr) list->psv_rlist_val = n;
  if (grp == nullptr || pc == nullptr || n == nullptr) {
    free(grp);
    free(pc);
    errno = ENOMEM;
    wjperror(pb_myname());
    return err_set(0, ENOMEM);
  }
  *pc = piece;
  grp->psv_piecegroup_len = 1;
  grp->psv_piecegroup_val = pc;
  // Opens a gap at i + 1. With 3 entries and i = 0, entries 1 and 2 move to 2 and 3. The length is
  // raised only at the end, so the count here is still the old one.
  std::memmove(&n[i + 2], &n[i + 1], (list->psv_rlist_len - i - 1) * sizeof(psv_rentry));
  // The gap still holds the bytes of the entry that was moved, including its pointers. Clearing it
  // keeps two entries from owning the same pieces and leaves cloneid at 0.
  std::memset(&n[i + 1], 0, sizeof(psv_rentry));
  n[i + 1].groups.groups_len = 1;
  n[i + 1].groups.groups_val = grp;
  n[i + 1].savetime = t;
  ++list->psv_rlist_len;
  return nullptr;
}

// Adds the part that follows save set ss after entry i and records the pair of save times in cont.
// The media database must know the next part, or the call fails; the index is asked as well only
// when the whole-save-set range does not suit, and its answer then wins.
pb_error *add_continued_entry(agent_ctx *ctx, psv_rlist *list, u_int i, uint32_t kind, const psv_ss *ss,
                              agent_cont_list *cont) {
  uint32_t t = 0, o = 0, l = 0;
  if (pb_error *e = agent_mmdb_cont_info(ss, &t, &o, &l)) return e;
  bool known = false;
  // A next part whose save time is already in the list makes the index be consulted, as does a
  // piece that is not of the continued kind.
  for (u_int k = 0; k < list->psv_rlist_len; ++k) known = known || list->psv_rlist_val[k].savetime == t;
  uint32_t new_kind = PSV_CONT_KIND;
  if (known || kind != PSV_CONT_KIND) {
    uint32_t it = 0, io = 0, il = 0;
    if (pb_error *e = agent_index_cont_info(ss, ctx, &it, &io, &il)) {
      // The index failing is not fatal: t, o, l and new_kind still hold the media database values,
      // which are used as they are.
      pb_dprintf(2, "index cont info failed, falling back to mmdb info instead: %s\n", e->text);
    } else {
      t = it;
      o = io;
      l = il;
      new_kind = 0;
    }
  }
  psv_piece piece = {o, l, new_kind};
  // Read before the insertion, because insert_entry may move the array.
  const uint32_t from = list->psv_rlist_val[i].savetime;
  if (pb_error *e = insert_entry(list, i, piece, t)) return e;
  cont->push_back({t, from});
  pb_dprintf(1, "added [%lu, %lu] @ %lu for continued %s\n", static_cast<unsigned long>(o),
             static_cast<unsigned long>(l), static_cast<unsigned long>(t),
             new_kind == PSV_CONT_KIND ? "save set" : "file");
  return nullptr;
}

// Splits on runs of white space, so blank text gives an empty vector and no empty words.
std::vector<std::string> split_words(const std::string &s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  std::string x;
  while (in >> x) w.push_back(x);
  return w;
}

}  // namespace

// Returns 1 for -13 and for five-digit codes starting with 2 whose last three digits are 008 or
// whose second digit is 4. So 20008, 21008 and 24001 can be retried, while 20004 and 30008 cannot.
int agent_retryable(int c) {
  if (c == -13) return 1;
  return c / 10000 == 2 && (c % 1000 == 8 || (c / 1000) % 10 == 4) ? 1 : 0;
}

// The name doubles as the index lookup key and as input to the header size, so its text and
// padding matter. ss is the part being continued, not the one that follows. The result is cut to
// len bytes if it is too long.
void agent_cont_name(const psv_ss *ss, char *buf, unsigned len) {
  snprintf(buf, len, wjcatgets(Catd, 1, 24, "<continued save file from ssid %9ld, savetime %9ld>"),
           static_cast<long>(ss->ssid), static_cast<long>(ss->savetime));
}

// Size of what precedes the data in a continued part: 48 fixed bytes plus the name and two further
// lengths, each rounded up to 4. A 61-byte name with both lengths 0 gives 48 + 64 = 112.
uint32_t agent_cont_header(const char *name, uint32_t w5, uint32_t w9) {
  return 48 + round4(static_cast<uint32_t>(std::strlen(name))) + round4(w5) + round4(w9);
}

// Computes the data range of the next part from its size alone. For a last part of 500 bytes with
// a 112-byte header, the offset is 112 and the length 500 - 112 - 4 = 384. The outputs are written
// only on success.
pb_error *agent_mmdb_cont_info(const psv_ss *ss, uint32_t *t, uint32_t *offset, uint32_t *length) {
  psv_ss *next = fetchss_prev(ss->ssid);
  if (next == nullptr) {
    return err_setstr(0, 0, agent_msg(72, "cannot find continued save set for ssid %lu"),
                      static_cast<unsigned long>(ss->ssid));
  }
  char name[128];
  agent_cont_name(ss, name, sizeof name);
  const uint32_t n = agent_cont_header(name, 0, 0);
  // The last part ends with 4 bytes more; a part too small for them is as
  // botched as one smaller than its header.
  const uint32_t trailer = (next->flags & 0x80) != 0 ? 0 : 4;
  // Also keeps the unsigned subtraction for the length below from wrapping.
  if (next->size < n + trailer) {
    pb_error *e = err_setstr(0, 0, agent_msg(73, "botched continued save set size %lu smaller than %lu"),
                             static_cast<unsigned long>(next->size), static_cast<unsigned long>(n));
    ss_free(next);
    return e;
  }
  *t = next->savetime;
  *offset = n;
  *length = next->size - n - trailer;
  ss_free(next);
  pb_dprintf(2, "mmdb continued save set [%lu, %lu] @ %lu\n", static_cast<unsigned long>(*offset),
             static_cast<unsigned long>(*length), static_cast<unsigned long>(*t));
  return nullptr;
}

// Takes the range from the index record of the continued file instead of from the save set size.
// The record must have the continued kind, start at offset 0, carry no asm info and be at least as
// long as its header. Otherwise an error is returned and the outputs stay untouched.
pb_error *agent_index_cont_info(const psv_ss *ss, agent_ctx *ctx, uint32_t *t, uint32_t *offset, uint32_t *length) {
  char name[128];
  agent_cont_name(ss, name, sizeof name);
  pb_dprintf(2, "Doing index lookup for `%s'\n", name);
  psv_query q = {name, 0};
  psv_qbuf buf;
  index_setquery(&q, 0, &buf);
  psv_srec *rec = nullptr;
  pb_error *e = index_lookup_1(ctx->sc->isess, &buf, &rec);
  if (e != nullptr) return e;
  if (rec == nullptr) return err_setstr(0, 0, agent_msg(67, "`%s' index lookup found no matches"), name);
  // Unlike the media database path, the record supplies the two extra header lengths, so this
  // offset can be larger.
  const uint32_t n = agent_cont_header(name, rec->words[5], rec->words[9]);
  if (rec->words[3] != PSV_CONT_KIND) {
    e = err_setstr(0, 0, agent_msg(68, "`%s' is type 0x%lx and not 0x%x as expected"), name,
                   static_cast<unsigned long>(rec->words[3]), PSV_CONT_KIND);
  } else if (rec->words[0] != 0) {
    e = err_setstr(0, 0, agent_msg(69, "`%s' unexpectedly starts at offset %lu!"), name,
                   static_cast<unsigned long>(rec->words[0]));
  } else if (rec->asm_info != nullptr) {
    e = err_setstr(0, 0, agent_msg(70, "`%s' unexpectedly has non-NULL asm info!"), name);
  } else if (rec->words[1] < n) {
    e = err_setstr(0, 0, agent_msg(71, "`%s' botched continued file size %lu smaller than %lu"), name,
                   static_cast<unsigned long>(rec->words[1]), static_cast<unsigned long>(n));
  } else {
    *t = rec->words[2];
    *offset = n;
    *length = rec->words[1] - n;
    pb_dprintf(2, "index continued save set [%lu, %lu] @ %lu\n", static_cast<unsigned long>(*offset),
               static_cast<unsigned long>(*length), static_cast<unsigned long>(*t));
  }
  // Reached by the success branch and by each failed check alike, so the record is released once
  // in either case.
  srec_free(rec);
  return e;
}

// Walks the list while it grows. A new entry lands at i + 1 and is visited next, so a save set
// split over several parts is followed until a part is not flagged as continued or no piece
// reaches its end. An error stops the walk but leaves the entries added so far in the list.
pb_error *agent_add_continued_sets(agent_ctx *ctx, psv_rlist *list, agent_cont_list *cont) {
  for (u_int i = 0; i < list->psv_rlist_len; ++i) {
    const uint32_t savetime = list->psv_rlist_val[i].savetime;
    psv_ss *ss = fetchss_time(ctx->sc->index_name, savetime, 0);
    if (ss == nullptr) {
      // A save set that cannot be found is reported and passed over; the remaining entries are
      // still handled.
      printerr(agent_msg(53, "cannot look up save set for host %s and savetime %lu\n"), ctx->sc->index_name,
               static_cast<unsigned long>(savetime));
      continue;
    }
    if ((ss->flags & 0x80) != 0) {
      pb_dprintf(2, "saveset for %s:%s for time %lu continued\n", ss->client, ss->name,
                 static_cast<unsigned long>(ss->savetime));
      // The pieces that reach the end of this part; the entry may move as
      // entries are inserted, so it is looked up by index each time.
      std::vector<uint32_t> kinds;
      psv_rentry &e = list->psv_rlist_val[i];
      for (u_int g = 0; g < e.groups.groups_len; ++g) {
        psv_piecegroup &grp = e.groups.groups_val[g];
        for (u_int p = 0; p < grp.psv_piecegroup_len; ++p) {
          psv_piece &pc = grp.psv_piecegroup_val[p];
          // The sum is made in 64 bits so that it cannot wrap and match by accident. For a part of
          // 100 bytes, {0, 100} goes on into the next part, while {0, 99} and {10, 20} do not.
          if (static_cast<uint64_t>(pc.offset) + pc.length != ss->size) continue;
          // A piece from offset 0 to the end covers the whole part, so it is marked here, and the
          // kind passed on lets the media database answer suffice.
          if (pc.offset == 0) pc.kind = PSV_CONT_KIND;
          kinds.push_back(pc.kind);
        }
      }
      // Two pieces that both reach the end give two entries. The second finds the save time
      // already listed and so turns to the index.
      for (uint32_t kind : kinds) {
        if (pb_error *err = add_continued_entry(ctx, list, i, kind, ss, cont)) {
          ss_free(ss);
          return err;
        }
      }
    }
    ss_free(ss);
  }
  return nullptr;
}

// Returns 0 only when the query yields devices and each enabled one is on this host. No
// connection, a failed query or an empty result gives 1, so doubt leads to regrouping.
int any_enabled_remote_devs(void) {
  resdb_handle *db = nullptr;
  if (psv_resdb_net(getlocalhost(), &db) != nullptr) return 1;
  psv_attr *type = attr_new("type", "PSV device");
  psv_attrlist *q = attrlist_build("name", "enabled", static_cast<const char *>(nullptr));
  resdb_list *list = nullptr;
  int result = 1;
  if (type != nullptr && q != nullptr && resdb_query(db, type, q, 0x7fff, &list) == nullptr && list->count > 0) {
    result = 0;
    for (uint32_t i = 0; i < list->count && result == 0; ++i) {
      const char *enabled = first_value(attrlist_find(&list->res[i], "enabled"));
      const char *name = first_value(attrlist_find(&list->res[i], "name"));
      // Only the exact value "No" rules a device out; one without the attribute counts as enabled.
      if (enabled != nullptr && std::strcmp(enabled, "No") == 0) continue;
      pb_dprintf(3, "any_enabled_remote_devs, dev: %s\n", name != nullptr ? name : "");
      std::string host = device_host(name);
      if (!similarnames(host.c_str(), getlocalhost())) result = 1;
    }
  }
  pb_dprintf(3, "any_enabled_remote_devs, returning: %s\n", result ? "TRUE" : "FALSE");
  resdb_list_free(list);
  attr_free(type);
  attrlist_destroy(q);
  resdb_destroy(db);
  return result;
}

// Builds in *out the entries that can be served together: the earliest one, then those linked to
// an entry already taken by save time, continuation, volume or node. It is a single pass, so a
// skipped entry is not looked at again when a later one brings in its volume. The caller's list is
// sorted in place, and the pieces of taken entries move to *out, which the caller must free.
pb_error *aggregate_rlists(agent_ctx *ctx, psv_rlist *list, psv_rlist **out, int *skipped, std::string *node,
                           const agent_cont_list *cont) {
  *out = nullptr;
  *skipped = 0;
  node->clear();
  pb_dprintf(3, "aggregate_rlists:\n");
  if (list == nullptr) return err_setstr(0, 0, "%s", agent_msg(1457, "rlist_sort: rlist NULL"));
  for (u_int i = 0; i < list->psv_rlist_len; ++i) {
    pb_dprintf(3, "  r_savetime: %lu\n", static_cast<unsigned long>(list->psv_rlist_val[i].savetime));
  }
  for (const agent_cont &c : *cont) {
    pb_dprintf(3, "  rlist_cont, this -> from: %lu -> %lu\n", static_cast<unsigned long>(c.savetime),
               static_cast<unsigned long>(c.from));
  }
  if (list->psv_rlist_len == 0) return err_setstr(0, 0, "%s", agent_msg(1458, "rlist_sort: rlist empty"));
  // Stable, so entries with equal save times keep their relative order.
  std::stable_sort(list->psv_rlist_val, list->psv_rlist_val + list->psv_rlist_len,
                   [](const psv_rentry &a, const psv_rentry &b) { return a.savetime < b.savetime; });
  auto *n = static_cast<psv_rlist *>(calloc(1, sizeof(psv_rlist)));
  // Sized for the case that every entry is taken, so appending below needs no further allocation.
  if (n != nullptr) n->psv_rlist_val = static_cast<psv_rentry *>(calloc(list->psv_rlist_len, sizeof(psv_rentry)));
  if (n == nullptr || n->psv_rlist_val == nullptr) {
    free(n);
    return err_set(0, ENOMEM);
  }
  std::set<std::string> taken_vols;
  std::set<uint32_t> taken_times;
  std::vector<bool> take(list->psv_rlist_len, false);
  for (u_int i = 0; i < list->psv_rlist_len; ++i) {
    psv_rentry &e = list->psv_rlist_val[i];
    pb_dprintf(3, "  handling r_savetime: %lu\n", static_cast<unsigned long>(e.savetime));
    // Gathers the span from the lowest offset to the highest end over all pieces, gaps included.
    // Pieces {600, 10} and {700, 10} give low 600 and length 110.
    uint64_t low = UINT32_MAX, high = 0;
    for (u_int g = 0; g < e.groups.groups_len; ++g) {
      const psv_piecegroup &grp = e.groups.groups_val[g];
      for (u_int p = 0; p < grp.psv_piecegroup_len; ++p) {
        low = std::min<uint64_t>(low, grp.psv_piecegroup_val[p].offset);
        high = std::max<uint64_t>(high, static_cast<uint64_t>(grp.psv_piecegroup_val[p].offset) +
                                            grp.psv_piecegroup_val[p].length);
      }
    }
    // An entry without pieces leaves low at its starting maximum and high at 0; the difference
    // would wrap.
    if (low > high) low = high = 0;
    pb_dprintf(3, "earliest, low, len, cloneid: %lu, %lu, %lu, %lu\n", static_cast<unsigned long>(e.savetime),
               static_cast<unsigned long>(low), static_cast<unsigned long>(high - low),
               static_cast<unsigned long>(e.cloneid));
    vol_info_rec vi;
    vol_info(ctx, e.savetime, static_cast<uint32_t>(low), static_cast<uint32_t>(std::min<uint64_t>(high - low, UINT32_MAX)),
             e.cloneid, 1, &vi);
    if ((vi.flags & 3) != 0 || vi.text == nullptr) {
      free(vi.text);
      xdr_psv_rlist(&qtr_xdr_free, n);
      free(n);
      return err_setstr(0, 0, "%s", agent_msg(1456, "aggr_rlists: bad return from vol_info"));
    }
    const bool local = (vi.flags & (4 | 8)) != 0;
    pb_dprintf(3, "  d_str: %s.\n", vi.text);
    std::set<std::string> vols;
    std::string snode;
    std::string text = vi.text;
    free(vi.text);
    // Each part between separators is read as volume, one word, device: "vol3 at
    // rd=farhost:/dev/t1" gives volume vol3 and the host of that device. A part with one word
    // names only a volume, and an empty part adds nothing.
    for (size_t at = 0; at <= text.size();) {
      size_t sep = text.find(", ", at);
      std::string part = text.substr(at, sep == std::string::npos ? std::string::npos : sep - at);
      pb_dprintf(3, "  current vp: %s.\n", part.c_str());
      std::vector<std::string> w = split_words(part);
      if (!w.empty() && vols.insert(w[0]).second) pb_dprintf(3, "  add vol %s.\n", w[0].c_str());
      // The first part that names a device decides the node for the whole entry.
      if (w.size() >= 3 && snode.empty()) {
        snode = device_host(w[2].c_str());
        pb_dprintf(3, "  set snode %s.\n", snode.c_str());
      }
      if (sep == std::string::npos) break;
      at = sep + 2;
    }
    if (snode.empty() && local) snode = getlocalhost();
    bool cont_match = taken_times.count(e.savetime) != 0;
    // Continuation links count in both directions: the entry may continue a taken one or be
    // continued by it.
    for (const agent_cont &c : *cont) {
      if ((c.savetime == e.savetime && taken_times.count(c.from) != 0) ||
          (c.from == e.savetime && taken_times.count(c.savetime) != 0)) {
        cont_match = true;
      }
    }
    bool vol_match = false;
    for (const std::string &v : vols) vol_match = vol_match || taken_vols.count(v) != 0;
    bool node_match = local && strcasecmp(snode.c_str(), node->c_str()) == 0;
    // The first entry meets an empty result and is taken unconditionally; its volumes and node
    // seed the later matches.
    if (n->psv_rlist_len == 0 || cont_match || vol_match || node_match) {
      pb_dprintf(3, "rlist_add entry with %lu\n", static_cast<unsigned long>(e.savetime));
      n->psv_rlist_val[n->psv_rlist_len++] = e;
      // Clearing the source slot lets both lists be freed without releasing the pieces twice. The
      // save time is put back because the lines below and the caller's list still use it.
      std::memset(&e, 0, sizeof e);  // its pieces went with it
      e.savetime = n->psv_rlist_val[n->psv_rlist_len - 1].savetime;
      pb_dprintf(3, "rlist_add added %lu\n", static_cast<unsigned long>(e.savetime));
      taken_times.insert(e.savetime);
      for (const std::string &v : vols) {
        if (taken_vols.insert(v).second) pb_dprintf(3, "rlist_add added vol %s.\n", v.c_str());
      }
      // Set once, by the first taken entry with a known node. Entries taken later through a volume
      // or save time do not change it.
      if (node->empty() && !snode.empty()) {
        *node = snode;
        pb_dprintf(3, "rlist_add set needed_snode %s.\n", node->c_str());
      }
    } else {
      pb_dprintf(1, "aggr_rlists, skipping rlist: %lu\n", static_cast<unsigned long>(e.savetime));
      *skipped = 1;
    }
  }
  *out = n;
  return nullptr;
}

// Returns the attributes that name the volume, and if known the node, needed first; null means
// only that they could not be allocated. *list may be exchanged for a regrouped one, which
// *replaced records.
psv_attrlist *agent_earliest_volume(agent_ctx *ctx, psv_rlist **list, int *maxrs, const agent_cont_list *cont,
                                    int *replaced) {
  std::string node;
  int skipped = 0;
  if (any_enabled_remote_devs()) {
    psv_rlist *n = nullptr;
    if (pb_error *e = aggregate_rlists(ctx, *list, &n, &skipped, &node, cont)) {
      printerr("vol_attr, err: %s\n", e->text);
      skipped = 0;
    } else if (n != nullptr) {
      pb_dprintf(2, "vol_attr, using new rlist\n");
      // A set flag means *list came from an earlier call and may be freed here. The list first
      // passed in is left for the caller to free.
      if (*replaced) {
        xdr_psv_rlist(&qtr_xdr_free, *list);
        free(*list);
      }
      *list = n;
      *replaced = 1;
    }
  }
  psv_attrlist *attrs = attrlist_build(static_cast<const char *>(nullptr));
  if (attrs == nullptr) return nullptr;
  const psv_rlist *l = *list;
  if (l != nullptr && l->psv_rlist_len > 0) {
    uint32_t smallest = l->psv_rlist_val[0].savetime;
    uint32_t low = UINT32_MAX, cloneid = 0;
    for (u_int i = 0; i < l->psv_rlist_len; ++i) {
      const psv_rentry &e = l->psv_rlist_val[i];
      // A smaller save time discards the offset and clone id gathered for the previous one. For
      // 2000 at 0, then 1000 at 600 with clone 4, then 1000 at 700, the result is save time 1000,
      // offset 600, clone 4.
      if (e.savetime < smallest) {
        smallest = e.savetime;
        low = UINT32_MAX;
        cloneid = 0;
        pb_dprintf(3, "earliest: %lu\n", static_cast<unsigned long>(smallest));
      }
      if (e.savetime != smallest) continue;
      // Among entries with the smallest save time, the last non-zero clone id wins.
      if (e.cloneid != 0) cloneid = e.cloneid;
      for (u_int g = 0; g < e.groups.groups_len; ++g) {
        for (u_int p = 0; p < e.groups.groups_val[g].psv_piecegroup_len; ++p) {
          low = std::min(low, e.groups.groups_val[g].psv_piecegroup_val[p].offset);
        }
      }
    }
    if (low == UINT32_MAX) low = 0;
    pb_dprintf(3, "earliest, low, cloneid: %lu, %lu, %lu\n", static_cast<unsigned long>(smallest),
               static_cast<unsigned long>(low), static_cast<unsigned long>(cloneid));
    vol_info_rec vi;
    // Asks about a single byte at the lowest offset, since only the volume that starts the recover
    // is wanted.
    vol_info(ctx, smallest, low, 1, cloneid, 0, &vi);
    if ((vi.flags & 3) != 0 || vi.text == nullptr) {
      // Not an error: the attributes are returned without a volume name.
      pb_dprintf(1, "cannot compute first volume needed\n");
    } else {
      pb_dprintf(2, "volume `%s' needed first\n", vi.text);
      attrlist_set(attrs, "volume name", vi.text);
      if (!node.empty()) {
        pb_dprintf(2, "volume needed on: %s.\n", node.c_str());
        attrlist_set(attrs, "volume location", node.c_str());
      }
    }
    free(vi.text);
  }
  // Entries left out of the regrouped list set the caller's maxrs to 0; otherwise it keeps its
  // value.
  if (skipped) *maxrs = 0;
  return attrs;
}

// Chooses the first volume, authenticates to the media daemon with attributes describing it and
// the session, then connects. The list and replaced are in-out, so a retry must pass the same
// variables again.
pb_error *agent_mm_recover_connect(agent_ctx *ctx, psv_rlist **list, const psv_clientauth *auth, int *maxrs,
                                   const agent_cont_list *cont, int *replaced) {
  psv_savecontext *sc = ctx->sc;
  psv_attrlist *attrs = agent_earliest_volume(ctx, list, maxrs, cont, replaced);
  if (attrs == nullptr) return err_set(0, ENOMEM);
  psv_info2attrs(attrs, 1, sc->ns, sc->index_name, sc->ssname, 0, -2, 0, 0, 0, 0);
  pelmauth_ocred cred;
  pelmsvc_parms parms;
  pb_error *e = pelm_auth_service("psvmmd", attrs, 11, agent_auth_identity, auth, &cred, &parms);
  attrlist_destroy(attrs);
  if (e != nullptr) {
    pb_dprintf(1, "pelm_auth MMD recover failed for %s:%s: %s\n", sc->index_name, sc->ssname, e->text);
    xdr_pelmauth_ocred(&qtr_xdr_free, &cred);
    return e;
  }
  // The old connection is closed only after authentication has succeeded, so a failure there
  // leaves it in place.
  if (sc->mm != nullptr) {  // a retry connects again
    mm_exit(sc->mm);
    sc->mm = nullptr;
  }
  e = mm_pconn(&sc->mm, &parms, &cred, 0);
  if (e != nullptr) {
    struct in_addr a;
    // inet_ntoa expects network byte order, while parms.host is in host order.
    a.s_addr = htonl(parms.host);
    pb_dprintf(1, "mm recover connect prog %lu vers %lu on `%s' failed: %s\n", static_cast<unsigned long>(parms.prog),
               static_cast<unsigned long>(parms.vers), inet_ntoa(a), e->text);
  } else {
    mm_set_callback(sc->mm, psv_callback, ctx);
  }
  xdr_pelmauth_ocred(&qtr_xdr_free, &cred);
  return e;
}
