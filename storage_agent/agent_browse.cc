// Recover browsing: versions and look-up of index entries, volumes of save-set
// ranges, and the device cache behind the volume locations.
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "storage_agent/agent_recover.h"

namespace {

// The handle, query and type stay for the life of the cache, while list is replaced once it is too
// old. read_at belongs to list alone.
struct DeviceCache {
  resdb_handle *db = nullptr;
  psv_attrlist *query = nullptr;
  psv_attr *type = nullptr;
  resdb_list *list = nullptr;
  time_t read_at = 0;
};

DeviceCache g_dev;

// A series of continued save sets longer than this is taken as broken.
constexpr int kMaxParts = 100000;

// The result points into the attribute and lives no longer than it does.
const char *first_value(const psv_attr *a) {
  return a != nullptr && a->values.psv_vallist_len > 0 ? a->values.psv_vallist_val[0] : nullptr;
}

void out_of_memory(agent_status *st) {
  errno = ENOMEM;
  wjperror(pb_myname());
  agent_set_error(st, 0, agent_msg(66, "out of memory"));
}

}  // namespace

// A null volname drops the whole cache. Otherwise the result points into the cached list, so it
// must be used before the next call, which may free that list. Null means either that no device
// holds the volume or that the query failed; callers cannot tell the two apart.
const char *agent_volume_location(const char *volname) {
  if (volname == nullptr) {
    attrlist_destroy(g_dev.query);
    attr_free(g_dev.type);
    resdb_list_free(g_dev.list);
    resdb_destroy(g_dev.db);
    g_dev = DeviceCache();
    return nullptr;
  }
  // Each piece is made only when it is missing, so a call that failed halfway is taken up again by
  // the next one.
  if (g_dev.db == nullptr && psv_resdb_net(getlocalhost(), &g_dev.db) != nullptr) return nullptr;
  if (g_dev.query == nullptr) g_dev.query = attrlist_build("name", "volume name", static_cast<const char *>(nullptr));
  if (g_dev.type == nullptr) g_dev.type = attr_new("type", "PSV device");
  if (g_dev.query == nullptr || g_dev.type == nullptr) return nullptr;
  time_t now = pb_time();
  // A list read at second 100 still serves at 160 and is dropped at 161. The pointer is cleared at
  // once, because the query below may fail and return early.
  if (g_dev.list != nullptr && now - g_dev.read_at > 60) {
    resdb_list_free(g_dev.list);
    g_dev.list = nullptr;
  }
  if (g_dev.list == nullptr) {
    if (resdb_query(g_dev.db, g_dev.type, g_dev.query, 0x7fff, &g_dev.list) != nullptr) return nullptr;
    g_dev.read_at = now;
  }
  for (uint32_t i = 0; i < g_dev.list->count; ++i) {
    const char *vol = first_value(attrlist_find(&g_dev.list->res[i], "volume name"));
    // Devices without a volume are passed over, so an empty volname matches nothing.
    if (vol == nullptr || vol[0] == 0 || std::strcmp(vol, volname) != 0) continue;
    return first_value(attrlist_find(&g_dev.list->res[i], "name"));
  }
  return nullptr;
}

// Writes the names as "A at loc, B" and adds to out->flags: 2 for a volume that is unknown or
// nameless, 4 for one found in a device, else 8 or 16 by the low bit of the volume's own flags. A
// name that no longer fits is left out of the text, but its flags still count.
void agent_vol_text(const uint32_t *ids, uint32_t count, int with_loc, vol_info_rec *out) {
  char buf[1025] = "";
  // Space left in buf. Each strcat below must be matched by an equal decrease, or the buffer can
  // overrun: "Vol1" leaves 1020, and " at /dev/x" then leaves 1010.
  size_t room = 1024;
  bool first = true;
  for (uint32_t i = 0; i < count; ++i) {
    psv_vol *v = find_vol(ids[i]);
    if (v == nullptr || v->name[0] == 0) {
      out->flags |= 2;
      vol_free(v);
      continue;
    }
    const char *loc = agent_volume_location(v->name);
    if (loc != nullptr) {
      out->flags |= 4;
    } else {
      out->flags |= (v->flags & 1) != 0 ? 8 : 16;
    }
    if (!first && room >= 3) {
      std::strcat(buf, ", ");
      room -= 2;
    }
    first = false;
    size_t n = std::strlen(v->name);
    if (n < room) {
      std::strcat(buf, v->name);
      room -= n;
      // The stored location serves for the text only. The flags were settled before this, so it
      // does not count as a device that holds the volume.
      if (loc == nullptr) loc = v->location;
      size_t ln = std::strlen(loc);
      if (with_loc && ln > 0 && ln + 4 < room) {
        std::strcat(buf, " at ");
        std::strcat(buf, loc);
        room -= ln + 4;
      }
    }
    vol_free(v);
  }
  // The copy belongs to the reply record. It is null when memory runs out, which callers have to
  // check.
  out->text = strdup(buf);
  if (out->text == nullptr) {
    out->flags |= 2;
    errno = ENOMEM;
    wjperror(pb_myname());
  }
}

// Collects the volumes that hold bytes offset to offset + length of a save set, going on into its
// continuations while the range reaches past the part at hand. out is cleared first, so it must
// not own a text on entry.
void vol_info(agent_ctx *ctx, uint32_t savetime, uint32_t offset, uint32_t length, uint32_t cloneid, int with_loc,
              vol_info_rec *out) {
  std::memset(out, 0, sizeof *out);
  // The mounted volumes are wanted before the first location look-up would open the database. If
  // it cannot be opened, the clone is picked with an empty mounted list.
  if (g_dev.db == nullptr) psv_resdb_net(getlocalhost(), &g_dev.db);
  uint32_t *mounted = nullptr, nmounted = 0;
  if (g_dev.db != nullptr) get_mounted_vols(g_dev.db, &mounted, &nmounted);
  uint32_t *found = nullptr, nfound = 0;
  uint32_t s = savetime, o = offset, l = length;
  std::set<uint32_t> seen = {s};
  for (int part = 0; part < kMaxParts; ++part) {
    psv_ss *ss = find_ss(ctx->sc->index_name, s);
    // A missing save set or one without clones ends the walk without flag 2.
    if (ss == nullptr || ss->nclones == 0) {
      ss_free(ss);
      break;
    }
    psv_clone *clone = nullptr;
    if (cloneid != 0) {
      for (uint32_t c = 0; c < ss->nclones; ++c) {
        if (ss->clones[c].cloneid == cloneid) clone = &ss->clones[c];
      }
    } else {
      clone = pick_one_clone(ss, mounted, nmounted, 1);
    }
    if (clone == nullptr) {
      out->flags |= 2;
      ss_free(ss);
      break;
    }
    // Summed in 64 bits: offset 0xFFFFFFF0 with length 0x20 ends at 0x100000010, where 32 bits
    // would wrap to 0x10.
    const uint64_t end = static_cast<uint64_t>(o) + l;
    bool failed = false;
    for (uint32_t f = 0; f < clone->nfrags; ++f) {
      bool last = f + 1 == clone->nfrags;
      // A fragment reaches from its offset to the next one's, and the last has no upper limit.
      // With fragments at 0, 1000 and 2000, the range 1500 to 1800 takes only the second.
      if (clone->frags[f].offset < end && (last || clone->frags[f + 1].offset > o)) {
        // The volume joins the mounted list too, so that it counts as mounted when a clone of the
        // next part is picked.
        if (!add_vid(&found, &nfound, clone->frags[f].volid) || !add_vid(&mounted, &nmounted, clone->frags[f].volid)) {
          out->flags |= 2;
          failed = true;
          break;
        }
      }
    }
    // The walk goes on only if the save set is continued and the range reaches its end. With a
    // size of 1000, the range 800 to 900 stops here, while 800 to 1200 needs the next part.
    if (failed || (ss->flags & 0x80) == 0 || ss->size > end) {
      ss_free(ss);
      break;
    }
    // Replaces s, o and l with the save set and range of the next part. Both look-ups read ss, so
    // it is freed only after them.
    pb_error *e = agent_index_cont_info(ss, ctx, &s, &o, &l);
    if (e != nullptr) {
      pb_dprintf(2, "cannot find index cont info, using mmdb\n");
      e = agent_mmdb_cont_info(ss, &s, &o, &l);
    }
    ss_free(ss);
    if (e != nullptr) {
      err_print(e);
      out->flags |= 2;
      break;
    }
    // Parts of a series follow one another: a part met again means the
    // media database's series loops, and the range is not complete.
    if (!seen.insert(s).second) {
      out->flags |= 2;
      break;
    }
  }
  free(mounted);
  if (nfound > 0) {
    agent_vol_text(found, nfound, with_loc, out);
    free(found);
  } else {
    out->text = strdup("Unknown");
  }
  // Flag 1 stands for no volume found and no failure either, since agent_vol_text sets a flag for
  // each volume it is given.
  if (out->flags == 0) out->flags = 1;
}

versions_reply *svcpsv_versions(PSV_VERSIONS_args *args, struct svc_req *, versions_reply *reply) {
  std::memset(reply, 0, sizeof *reply);
  agent_ctx *ctx = agent_ctx_check(args->cid);
  if (ctx == nullptr) {
    agent_set_error(&reply->st, 0, agent_msg(65, "invalid context ID"));
    return reply;
  }
  pb_dprintf(2, "svcpsv_versions: cid %lu index %s\n", static_cast<unsigned long>(static_cast<uint32_t>(args->cid)),
             ctx->sc->index_name);
  psv_qbuf q;
  index_setquery(&args->query, args->selector, &q);
  // index_lookup takes the limit in count and leaves the number of records there.
  uint32_t count = args->maxcount < PSV_VERSIONS_MAX ? args->maxcount : PSV_VERSIONS_MAX;
  psv_sreca recs = {0, nullptr};
  if (pb_error *e = index_lookup(ctx->sc->isess, &recs, &q, &count)) {
    pb_dprintf(2, "svcpsv_versions: FAIL (%s)\n", e->text);
    agent_set_error(&reply->st, e->code, e->text);
    return reply;
  }
  if (count == 0) {
    pb_dprintf(2, "svcpsv_versions: FAIL (no entries)\n");
    agent_set_error(&reply->st, 0, agent_msg(63, "Record not in Index"));
    return reply;
  }
  reply->entries.entries_val = static_cast<versions_entry *>(calloc(count, sizeof(versions_entry)));
  bool ok = reply->entries.entries_val != nullptr;
  // The length is set before the entries are filled. They start zeroed, so the release after a
  // failure can walk the whole array, unfilled entries included.
  if (ok) reply->entries.entries_len = count;
  for (uint32_t i = 0; ok && i < count; ++i) {
    versions_entry &ent = reply->entries.entries_val[i];
    ent.rec = static_cast<psv_sropq *>(calloc(1, sizeof(psv_sropq)));
    if (ent.rec == nullptr || !sr_clr_to_opq(&recs.recs[i], ent.rec)) {
      ok = false;
      break;
    }
    const uint32_t *w = recs.recs[i].words;
    vol_info_rec vi;
    // Clone id 0 leaves the choice of clone to pick_one_clone.
    vol_info(ctx, w[2], w[0], w[1], 0, 1, &vi);
    ent.flags = vi.flags;
    ent.text = vi.text;
    if (ent.text == nullptr) ok = false;
  }
  if (!ok) {
    xdr_versions_reply(&qtr_xdr_free, reply);
    sreca_free(&recs);
    // Cleared after the release and before the error is set, so that no freed pointer and no lost
    // message remains in the reply.
    std::memset(reply, 0, sizeof *reply);
    out_of_memory(&reply->st);
    return reply;
  }
  sreca_free(&recs);
  reply->st.status = 0;
  pb_dprintf(3, "svcpsv_versions: SUCCESS\n");
  return reply;
}

lookup_reply *svcpsv_lookup(PSV_LOOKUP_args *args, struct svc_req *, lookup_reply *reply) {
  std::memset(reply, 0, sizeof *reply);
  agent_ctx *ctx = agent_ctx_check(args->cid);
  if (ctx == nullptr) {
    agent_set_error(&reply->st, 0, agent_msg(65, "invalid context ID"));
    return reply;
  }
  psv_qbuf q;
  index_setquery(&args->query, args->selector, &q);
  psv_srec *rec = nullptr;
  // There are three outcomes: an error, a record, or neither, which means that the index has no
  // such entry.
  if (pb_error *e = index_lookup_1(ctx->sc->isess, &q, &rec)) {
    agent_set_error(&reply->st, e->code, e->text);
  } else if (rec != nullptr) {
    reply->rec = static_cast<psv_sropq *>(calloc(1, sizeof(psv_sropq)));
    if (reply->rec == nullptr || !sr_clr_to_opq(rec, reply->rec)) {
      agent_set_error(&reply->st, 0, agent_msg(66, "out of memory"));
    } else {
      reply->st.status = 0;
    }
    srec_free(rec);
  } else {
    agent_set_error(&reply->st, 0, agent_msg(64, "Not in Index"));
  }
  if (Debug > 1) {
    const unsigned long cid = static_cast<uint32_t>(args->cid);
    if (reply->st.status != 0) {
      pb_dprintf(2, "svcpsv_lookup: FAIL on cid %lu index `%s'\n", cid, ctx->sc->index_name);
    } else {
      // Status 0 is set only once the record has been converted, so reply->rec can be read here.
      pb_dprintf(3, "svcpsv_lookup: cid %lu index `%s' found savetime %lu\n", cid, ctx->sc->index_name,
                 static_cast<unsigned long>(reply->rec->words[2]));
    }
  }
  return reply;
}

// Answers stand in the order of the queries. A range without known volumes still gets its record,
// with the text "Unknown", and does not fail the call; an empty query list succeeds with an empty
// reply.
volumes_reply *svcpsv_volumes(PSV_VOLUMES_args *args, struct svc_req *, volumes_reply *reply) {
  std::memset(reply, 0, sizeof *reply);
  agent_ctx *ctx = agent_ctx_check(args->cid);
  if (ctx == nullptr) {
    agent_set_error(&reply->st, 0, agent_msg(65, "invalid context ID"));
    return reply;
  }
  const u_int n = args->queries.queries_len;
  if (n != 0) {
    reply->vols.vols_val = static_cast<vol_info_rec *>(calloc(n, sizeof(vol_info_rec)));
    if (reply->vols.vols_val == nullptr) {
      out_of_memory(&reply->st);
      return reply;
    }
    reply->vols.vols_len = n;
    for (u_int i = 0; i < n; ++i) {
      const psv_volquery &q = args->queries.queries_val[i];
      vol_info(ctx, q.savetime, q.offset, q.length, q.cloneid, 1, &reply->vols.vols_val[i]);
    }
  }
  reply->st.status = 0;
  pb_dprintf(3, "svcpsv_volumes: SUCCESS\n");
  return reply;
}
