// Media database (save sets, their clones and volumes) and the index look-ups
// of a recover session, over the store's files (layout in psv.h).
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "storage_manager/psv.h"
#include "storage_manager/psv_store.h"

namespace {

// Reads the store's text files and turns them into C records for callers. Save-set look-ups scan
// the directory of records afresh on each call and build a psv_ss from the matching one, clones
// and fragments included. Index look-ups walk the files of a client's index, each named by its
// save time, from newest to oldest and gather the entries that match a name. Results are allocated
// with malloc's family and pass to the caller, who gives them back through the free function of
// their type.
uint32_t to_u32(const std::string &s, uint32_t dflt = 0) {
  if (s.empty()) return dflt;
  char *end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(s.c_str(), &end, 0);
  if (errno != 0 || *end != 0 || v > UINT32_MAX) return dflt;
  return static_cast<uint32_t>(v);
}

// Only all-digit names count as records, so a data file such as "12.data" in the same directory is
// passed over. The ascending order makes searches that stop at the first match settle on the
// lowest id, whatever order readdir gives. An unreadable directory yields an empty list.
std::vector<uint32_t> all_ssids() {
  std::vector<uint32_t> ids;
  DIR *d = opendir((psvstore::root() + "/ss").c_str());
  if (d == nullptr) return ids;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
    uint32_t id = to_u32(n);
    if (id != 0) ids.push_back(id);
  }
  closedir(d);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// "1:0@5,1000@6;2:0@7"
bool parse_clones(const std::string &text, std::vector<psv_clone> &out) {
  // The example above gives clone 1 two fragments, offset 0 on volume 5 and offset 1000 on volume
  // 6, and clone 2 one fragment on volume 7. On false, clones parsed so far stay in out with their
  // fragment arrays, which the caller must free.
  std::stringstream all(text);
  std::string one;
  while (std::getline(all, one, ';')) {
    size_t colon = one.find(':');
    if (colon == std::string::npos) return false;
    psv_clone c = {to_u32(one.substr(0, colon)), 0, nullptr};
    std::vector<psv_frag> frags;
    std::stringstream fs(one.substr(colon + 1));
    std::string f;
    while (std::getline(fs, f, ',')) {
      size_t at = f.find('@');
      if (at == std::string::npos) return false;
      psv_frag fr = {};
      fr.offset = to_u32(f.substr(0, at));
      fr.volid = to_u32(f.substr(at + 1));
      frags.push_back(fr);
    }
    c.nfrags = static_cast<uint32_t>(frags.size());
    // One element more than needed keeps the size above zero for a clone without fragments, so a
    // null result can only mean that memory ran out.
    c.frags = static_cast<psv_frag *>(calloc(frags.size() + 1, sizeof(psv_frag)));
    if (c.frags == nullptr) return false;
    std::copy(frags.begin(), frags.end(), c.frags);
    out.push_back(c);
  }
  return true;
}

// Finds the save set whose record names ssid in "continues", by reading the records in ascending
// order; 0 means that none does. A record that names itself is not taken as its own successor.
uint32_t successor(uint32_t ssid) {
  for (uint32_t id : all_ssids()) {
    std::map<std::string, std::string> rec;
    if (psvstore::read_ss(id, rec) && to_u32(rec["continues"]) == ssid && id != ssid) return id;
  }
  return 0;
}

// Gives null for id 0, a missing record, and a save set that is still open or was aborted; other
// states, such as "interrupted" or "incomplete", do load. The result belongs to the caller and
// goes back through ss_free.
psv_ss *load_ss(uint32_t ssid) {
  std::map<std::string, std::string> rec;
  if (ssid == 0 || !psvstore::read_ss(ssid, rec)) return nullptr;
  if (rec["state"] == "aborted" || rec["state"] == "open") return nullptr;
  auto *ss = static_cast<psv_ss *>(calloc(1, sizeof(psv_ss)));
  if (ss == nullptr) return nullptr;
  ss->ssid = ssid;
  ss->savetime = to_u32(rec["savetime"]);
  ss->continues = to_u32(rec["continues"]);
  // A recorded size wins over the length of the data file; with neither, the size is 0.
  if (rec.count("size") != 0) {
    ss->size = to_u32(rec["size"]);
  } else {
    struct stat st;
    ss->size = stat((psvstore::ss_path(ssid) + ".data").c_str(), &st) == 0 ? static_cast<uint32_t>(st.st_size) : 0;
  }
  // Without recorded flags, 0x80 is set when another save set continues this one: if record 8 has
  // continues=7, loading 7 gives 0x80. This costs a further scan of all records.
  ss->flags = rec.count("flags") != 0 ? to_u32(rec["flags"]) : (successor(ssid) != 0 ? 0x80 : 0);
  snprintf(ss->client, sizeof ss->client, "%s", rec.count("client") ? rec["client"].c_str() : rec["index"].c_str());
  snprintf(ss->name, sizeof ss->name, "%s", rec["name"].c_str());
  std::vector<psv_clone> clones;
  // A record without clones counts as having clone 1, with a single fragment at offset 0 on volume
  // 1. After a parse failure ss->clones is still null, so the fragment arrays are freed from the
  // vector.
  if (!parse_clones(rec.count("clones") != 0 ? rec["clones"] : "1:0@1", clones)) {
    for (psv_clone &c : clones) free(c.frags);
    free(ss);
    return nullptr;
  }
  ss->nclones = static_cast<uint32_t>(clones.size());
  ss->clones = static_cast<psv_clone *>(calloc(clones.size() + 1, sizeof(psv_clone)));
  if (ss->clones == nullptr) {
    for (psv_clone &c : clones) free(c.frags);
    free(ss);
    return nullptr;
  }
  // The copy is shallow: the fragment arrays now belong to ss, and the vector's end does not free
  // them.
  std::copy(clones.begin(), clones.end(), ss->clones);
  return ss;
}

// A line holds id, name, flags and location, split at blanks, so only the location may contain
// blanks itself. Lines with fewer than three words are skipped and the first match wins; name is
// read only when by_name is set.
psv_vol *load_vol(bool by_name, uint32_t volid, const char *name) {
  std::ifstream in(psvstore::root() + "/volumes");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string id, vname, flags, loc;
    if (!(ls >> id >> vname >> flags)) continue;
    std::getline(ls, loc);
    // Drops the blanks between flags and location: "3 vol.a 0x1  rack 2" leaves "rack 2".
    size_t b = loc.find_first_not_of(' ');
    loc = b == std::string::npos ? "" : loc.substr(b);
    if (by_name ? vname != name : to_u32(id) != volid) continue;
    auto *v = static_cast<psv_vol *>(calloc(1, sizeof(psv_vol)));
    if (v == nullptr) return nullptr;
    v->volid = to_u32(id);
    v->flags = to_u32(flags);
    snprintf(v->name, sizeof v->name, "%s", vname.c_str());
    snprintf(v->location, sizeof v->location, "%s", loc.c_str());
    return v;
  }
  return nullptr;
}

// A 64-bit number of an index entry; false when it is no number.
bool to_u64(const std::string &s, uint64_t *out) {
  char *end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(s.c_str(), &end, 0);
  // The empty string needs its own test, as strtoull reads it as 0 with nothing left over. On
  // false, *out keeps its former value.
  if (s.empty() || errno != 0 || *end != 0) return false;
  *out = v;
  return true;
}

// Index entry line "file=<name> offset=.. length=.. ...": the record. The
// index keeps 64-bit offsets and lengths; *wide is set when one does not fit
// the record's 32-bit words (it would otherwise name other bytes).
psv_srec parse_entry(const std::string &line, uint32_t savetime, std::string *name, bool *wide = nullptr) {
  // Words are split at blanks and unknown keys are ignored. *name is set only when the line has a
  // file key. The caller owns asm_info and must free it even for an entry it discards.
  psv_srec r = {};
  if (wide != nullptr) *wide = false;
  std::istringstream ls(line);
  std::string kv;
  while (ls >> kv) {
    size_t eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
    if (k == "file") *name = v;
    else if (k == "offset" || k == "length") {
      uint64_t n = 0;
      bool number = to_u64(v, &n);
      // 4294967295 still fits; 4294967296 sets *wide and leaves the word 0. Text that is no number
      // also leaves 0, but without setting *wide.
      if (number && n > UINT32_MAX && wide != nullptr) *wide = true;
      r.words[k == "offset" ? 0 : 1] = number && n <= UINT32_MAX ? static_cast<uint32_t>(n) : 0;
    }
    else if (k == "type") r.words[3] = to_u32(v);
    else if (k == "ssid") r.words[4] = to_u32(v);
    else if (k == "w5") r.words[5] = to_u32(v);
    else if (k == "w9") r.words[9] = to_u32(v);
    else if (k == "asm") r.asm_info = strdup(v.c_str());
  }
  // The save time is the caller's, taken from the name of the index file and not from the line.
  r.words[2] = savetime;
  return r;
}

// A name found only in the pending index of a save that was killed: its
// save never ended, and the answer says so rather than only "not found".
pb_error *interrupted_save_of(index_session *, const std::string &dir, const std::string &want, const psv_qbuf *buf) {
  DIR *d = opendir(dir.c_str());
  if (d == nullptr) return nullptr;
  pb_error *found = nullptr;
  while (dirent *e = readdir(d)) {
    std::string n = e->d_name;
    const size_t dot = n.find(".pending");
    // The suffix must end the name and have something before it: "1700.pending" has its dot at 4,
    // and 4 + 8 is the full length of 12. Once an answer is found the remaining names are passed
    // over, so closedir is still reached.
    if (found != nullptr || dot == 0 || dot == std::string::npos || dot + 8 != n.size()) continue;
    const uint32_t t = to_u32(n.substr(0, dot));
    // The same choice of save times as in lookup, so the pending files searched are those the
    // query would have covered.
    if (buf->selector == 1 ? t != buf->savetime : (buf->savetime != 0 && t > buf->savetime)) continue;
    bool interrupted = false;
    for (uint32_t id : all_ssids()) {
      std::map<std::string, std::string> rec;
      // Accepts both a record already marked as interrupted and one that is not marked yet but
      // that save_interrupted recognizes.
      if (psvstore::read_ss(id, rec) && to_u32(rec["savetime"]) == t &&
          (rec["state"] == "interrupted" || psvstore::save_interrupted(rec)))
        interrupted = true;
    }
    if (!interrupted) continue;
    std::ifstream in(dir + "/" + n);
    std::string line;
    while (found == nullptr && std::getline(in, line)) {
      std::string name;
      psv_srec r = parse_entry(line, t, &name);
      free(r.asm_info);
      if (name == want)
        found = err_setstr(0, ENOENT, "Not in Index: the save of %s at save time %u was interrupted", buf->name, t);
    }
  }
  closedir(d);
  return found;
}

// Adds up to max matching records to out, newest save time first. Each record owns its name and
// asm_info strings. Finding nothing is no error in itself: the result is null and out stays empty.
pb_error *lookup(index_session *session, const psv_qbuf *buf, uint32_t max, std::vector<psv_srec> &out) {
  if (session == nullptr) return err_setstr(0, EINVAL, "no index session");
  if (psv_fault("index_lookup")) return err_setstr(0, EIO, "index daemon lookup failed");
  std::string dir = psvstore::index_dir(session);
  std::vector<uint32_t> times;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      // The digits-only test also leaves out ".pending" files, so entries of an unfinished save
      // are never returned as records.
      if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
      times.push_back(to_u32(n));
    }
    closedir(d);
  }
  // Reverse iterators sort in descending order, so a limit of 1 yields the newest match. With
  // times 100, 200 and 300 and a query time of 250 under a selector other than 1, 300 is skipped
  // and 200 is read first.
  std::sort(times.rbegin(), times.rend());
  const std::string want = psvstore::component(buf->name);
  for (uint32_t t : times) {
    if (out.size() >= max) break;
    // Selector 1 asks for exactly the given save time. Otherwise the time is an upper bound, and 0
    // means no bound.
    if (buf->selector == 1 ? t != buf->savetime : (buf->savetime != 0 && t > buf->savetime)) continue;
    std::ifstream in(dir + "/" + std::to_string(t));
    std::string line;
    while (std::getline(in, line) && out.size() < max) {
      std::string name;
      bool wide = false;
      psv_srec r = parse_entry(line, t, &name, &wide);
      if (name != want) {
        free(r.asm_info);
        continue;
      }
      // One matching entry that is too wide fails the whole look-up. The caller then gets only the
      // error, so records collected from newer save times are released here.
      if (wide) {
        free(r.asm_info);
        for (psv_srec &o : out) {
          free(o.asm_info);
          free(o.name);
        }
        out.clear();
        return err_setstr(0, EFBIG, "%s of save time %u lies beyond 4 GiB in its save set: its place does not fit a recover record",
                          buf->name, t);
      }
      // The record carries the name as the caller asked for it, not the converted form used for
      // the comparison.
      r.name = strdup(buf->name);
      out.push_back(r);
    }
  }
  psv_journal("index_lookup name=%s found=%zu", buf->name, out.size());
  if (out.empty()) return interrupted_save_of(session, dir, want, buf);
  return nullptr;
}

}  // namespace

extern "C" {

psv_ss *find_ss(const char *index, uint32_t savetime) { return fetchss_time(index, savetime, 0); }

// A null index is matched as the empty string. The search goes on when load_ss turns a match down,
// so an aborted save set does not hide a later usable one with the same index and time.
psv_ss *fetchss_time(const char *index, uint32_t savetime, int) {
  for (uint32_t id : all_ssids()) {
    std::map<std::string, std::string> rec;
    if (!psvstore::read_ss(id, rec)) continue;
    if (rec["index"] == (index != nullptr ? index : "") && to_u32(rec["savetime"]) == savetime) {
      if (psv_ss *ss = load_ss(id)) return ss;
    }
  }
  return nullptr;
}

psv_ss *fetchss_id(uint32_t ssid, int) { return load_ss(ssid); }

// Loads the save set that continues ssid. Without one, successor gives 0, which load_ss answers
// with null.
psv_ss *fetchss_prev(uint32_t ssid) { return load_ss(successor(ssid)); }

void ss_free(psv_ss *ss) {
  if (ss == nullptr) return;
  for (uint32_t i = 0; i < ss->nclones; ++i) free(ss->clones[i].frags);
  free(ss->clones);
  free(ss);
}

psv_vol *find_vol(uint32_t volid) { return load_vol(false, volid, nullptr); }
psv_vol *find_vol_name(const char *name) { return name != nullptr ? load_vol(true, 0, name) : nullptr; }
void vol_free(psv_vol *vol) { free(vol); }

// Takes the first clone with at least one fragment on a mounted volume, in the order of the clones
// and not of the mounted list; with no such clone, the first one. The result points into ss and
// ends with it.
psv_clone *pick_one_clone(psv_ss *ss, const uint32_t *mounted, uint32_t count, int) {
  if (ss == nullptr || ss->nclones == 0) return nullptr;
  for (uint32_t c = 0; c < ss->nclones; ++c) {
    for (uint32_t f = 0; f < ss->clones[c].nfrags; ++f) {
      for (uint32_t m = 0; m < count; ++m) {
        if (ss->clones[c].frags[f].volid == mounted[m]) return &ss->clones[c];
      }
    }
  }
  return &ss->clones[0];
}

// Returns 1 when the id is in the list afterwards, whether added now or present before. On 0
// memory ran out, and the old list and count still hold.
int add_vid(uint32_t **list, uint32_t *count, uint32_t id) {
  for (uint32_t i = 0; i < *count; ++i) {
    if ((*list)[i] == id) return 1;
  }
  auto *n = static_cast<uint32_t *>(realloc(*list, (*count + 1) * sizeof(uint32_t)));
  if (n == nullptr) return 0;
  n[(*count)++] = id;
  *list = n;
  return 1;
}

void index_setquery(const psv_query *q, uint32_t selector, psv_qbuf *buf) {
  std::memset(buf, 0, sizeof *buf);
  snprintf(buf->name, sizeof buf->name, "%s", q->name != nullptr ? q->name : "");
  buf->savetime = q->savetime;
  buf->selector = selector;
}

// *count goes in as the largest number of records wanted and comes out as the number found. The
// list is emptied first, so it can be passed to sreca_free after an error too.
pb_error *index_lookup(index_session *session, psv_sreca *out, const psv_qbuf *buf, uint32_t *count) {
  out->count = 0;
  out->recs = nullptr;
  std::vector<psv_srec> found;
  if (pb_error *e = lookup(session, buf, *count, found)) return e;
  *count = static_cast<uint32_t>(found.size());
  if (found.empty()) return nullptr;
  out->recs = static_cast<psv_srec *>(calloc(found.size(), sizeof(psv_srec)));
  if (out->recs == nullptr) return err_set(0, ENOMEM);
  std::copy(found.begin(), found.end(), out->recs);
  out->count = *count;
  return nullptr;
}

// With a limit of 1 this yields the newest match. *out is null both on an error and when nothing
// matches, so the returned error tells the two apart.
pb_error *index_lookup_1(index_session *session, const psv_qbuf *buf, psv_srec **out) {
  *out = nullptr;
  std::vector<psv_srec> found;
  if (pb_error *e = lookup(session, buf, 1, found)) return e;
  if (found.empty()) return nullptr;
  *out = static_cast<psv_srec *>(calloc(1, sizeof(psv_srec)));
  if (*out == nullptr) return err_set(0, ENOMEM);
  **out = found[0];
  return nullptr;
}

// Frees the records and their strings but not the list structure, and resets it so that a second
// call does nothing.
void sreca_free(psv_sreca *list) {
  for (uint32_t i = 0; i < list->count; ++i) {
    free(list->recs[i].asm_info);
    free(list->recs[i].name);
  }
  free(list->recs);
  list->recs = nullptr;
  list->count = 0;
}

void srec_free(psv_srec *rec) {
  if (rec == nullptr) return;
  free(rec->asm_info);
  free(rec->name);
  free(rec);
}

// Passes on the first five words, which parse_entry fills with offset, length, save time, type and
// ssid; the later words are left behind.
int sr_clr_to_opq(const psv_srec *rec, psv_sropq *out) {
  if (rec == nullptr || out == nullptr) return 0;
  for (int i = 0; i < 5; ++i) out->words[i] = rec->words[i];
  return 1;
}

}  // extern "C"
