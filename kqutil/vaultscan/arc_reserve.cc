/*
 * Files log, dbspace, chunk and mirror records from reserve pages into four tables indexed by
 * record number. Taking a first page also notes its stamp and the run of continuation pages it
 * names, so a first page has to arrive before its continuations. The re-read after a restart sorts
 * the saved pages to restore that order, while validation walks the saved chains on its own to
 * report missing pages. The tables and the noted runs are shared by the whole process and are
 * cleared together.
 */
#include "kqutil/vaultscan/arc_reserve.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_page.h"
#include "kqutil/vaultscan/arc_sv_page.h"

namespace {

struct table_def {
  int32_t max;
  int32_t size;
  const char *type;  // for the out-of-memory message
};

// Indexed by arc_reserve_kind; the order here must match k_entries, or records are copied with
// another table's size and bound.
const table_def k_tables[4] = {
    {ARC_MAX_LOG, ARC_LOG_RECORD, "logfle_t"},
    {ARC_MAX_DBSPACE, ARC_DBSPACE_RECORD, "dbspace"},
    {ARC_MAX_CHUNK, ARC_CHUNK_RECORD, "chunk_t"},
    {ARC_MAX_CHUNK, ARC_CHUNK_RECORD, "chunk_t"},
};

// Entry n holds record number n, so entry 0 stays null. Entries are heap copies owned by these
// tables.
uint8_t *logs[ARC_MAX_LOG + 1];
uint8_t *dbspaces[ARC_MAX_DBSPACE + 1];
uint8_t *chunks[ARC_MAX_CHUNK + 1];
uint8_t *mirrors[ARC_MAX_CHUNK + 1];
uint8_t **const k_entries[4] = {logs, dbspaces, chunks, mirrors};

// Copy selection per kind: the winning page's continuation run and stamp.
struct reserve_state {
  bool taken;
  int32_t stamp;
  int32_t next;
  int32_t count;
};
reserve_state states[4];

void free_all() {
  for (int k = 0; k < 4; k++)
    for (int32_t n = 0; n <= k_tables[k].max; n++) {
      free(k_entries[k][n]);
      k_entries[k][n] = nullptr;
    }
  // The stamps go with the records: one left behind would make a later pass refuse first pages
  // with lower stamps.
  memset(states, 0, sizeof states);
}

// The run is half-open: next 0x10000E with count 2 takes 0x10000E and 0x10000F. The end is summed
// in 64 bits so that a corrupt next near the top of the range cannot wrap.
bool in_run(uint32_t addr, const reserve_state &s) {
  if (!s.taken || s.count <= 0) return false;
  uint32_t start = (uint32_t)s.next;
  return addr >= start && (uint64_t)addr < (uint64_t)start + (uint32_t)s.count;
}

}  // namespace

// A record already stored is overwritten in place, so pointers from arc_reserve_get stay valid and
// show the new contents until the tables are cleared.
extern "C" int32_t arc_reserve_put(int32_t kind, int32_t number, const uint8_t *record) {
  if (kind < 0 || kind > 3 || number < 1 || number > k_tables[kind].max) return -2;
  uint8_t *&e = k_entries[kind][number];
  if (!e) e = (uint8_t *)malloc((size_t)k_tables[kind].size);
  if (!e) {
    arc_message(MSG_ERROR, "Error(%d) allocating memory for %s", errno, k_tables[kind].type);
    return -1;
  }
  memcpy(e, record, (size_t)k_tables[kind].size);
  return 0;
}

extern "C" const uint8_t *arc_reserve_get(int32_t kind, int32_t number) {
  if (kind < 0 || kind > 3 || number < 1 || number > k_tables[kind].max) return nullptr;
  return k_entries[kind][number];
}

extern "C" void arc_reserve_tables_clear(void) { free_all(); }
extern "C" void arc_reserve_tables_free(void) { free_all(); }

extern "C" int32_t arc_reserve_page(const uint8_t *page, arc_chunk_system *cs) {
  if (!(arc_mode & ARC_CHECKS)) return 0;
  uint32_t addr = (uint32_t)arc_pg_addr(page);
  int kind = -1;
  if (addr >= 0x100002 && addr <= 0x100009) {
    // Halving the offset puts both copies in one kind: 0x100006 gives 4 / 2 and 0x100007 gives 5 /
    // 2, both 2 for chunks.
    kind = (int)(addr - 0x100002) / 2;
    reserve_state &s = states[kind];
    if (s.taken && arc_pg_stamp(page) < s.stamp) return 0;  // the other copy is newer
    s.taken = true;
    s.stamp = arc_pg_stamp(page);
    s.next = arc_pg_next(page);
    s.count = arc_pg_count(page);
  } else {
    // A continuation page is recognised only by the run its first page named; its own next and
    // count are not noted here.
    for (int k = 0; k < 4 && kind < 0; k++)
      if (in_run(addr, states[k])) kind = k;
    if (kind < 0) {
      arc_message(MSG_DBG4, "Page 0x%08X was not processed as arc_reserve_page", addr);
      return 0;
    }
  }

  const table_def &t = k_tables[kind];
  int32_t nslots = arc_pg_nslots(page);
  char reason[160];
  for (int32_t i = kind == ARC_RS_LOGS ? 2 : 1; i <= nslots; i++) {
    const uint8_t *rec = arc_slot_record(page, i, t.size, reason);
    if (!rec) return arc_bad_page(page, addr, reason);
    int32_t number = kind == ARC_RS_DBSPACES ? arc_get32(rec) : arc_get16(rec);
    if (number <= 0) continue;
    if (number > t.max) {
      snprintf(reason, sizeof reason, "slot %d: %s number %d > %d", i, t.type, number, t.max);
      return arc_bad_page(page, addr, reason);
    }
    // The number was checked above, so a failure here means memory ran out. Records from earlier
    // slots stay stored.
    if (arc_reserve_put(kind, number, rec) != 0) return -1;
    // The highest numbers only rise here, and mirror records leave the chunk system alone.
    switch (kind) {
      case ARC_RS_LOGS:
        if (cs && number > cs->highest_log) cs->highest_log = number;
        break;
      case ARC_RS_DBSPACES:
        if (cs && number > cs->highest_dbspace) cs->highest_dbspace = number;
        break;
      case ARC_RS_CHUNKS:
        if (cs) {
          if (arc_chunk_update(rec, cs) != 0) arc_message(MSG_ERROR, "Unable to update chunk(%d) information", number);
          if (number > cs->highest_chunk) cs->highest_chunk = number;
        }
        break;
      default:
        break;
    }
  }
  return 0;
}

extern "C" int32_t arc_validate_reserve_pages(void) {
  arc_chunk_system *cs = arc_chunks;
  int32_t result = 0, missing = 0;
  std::set<uint32_t> reported;  // both copies of a kind name the same run
  for (uint32_t first = 0x100000; first <= 0x10000B; first++) {
    uint32_t start = first;
    int32_t length = 1;
    // A run leads to the next; a chain that never ends is cut at a bound no
    // archive reaches (a corrupt next field must not loop the check).
    for (int hop = 0; length > 0 && hop < 64; hop++) {
      uint8_t *saved = arc_read_page("RS", start);
      if (!saved) {
        arc_message(MSG_ERROR, "Unable to find reserve page 0x%08X", start);
        result = -1;
        break;
      }
      // Without a chunk system the chain is still walked, but no page is tested for presence.
      for (int32_t j = 0; j < length && cs; j++) {
        uint32_t a = start + (uint32_t)j;
        int32_t count = 1;
        if (arc_chunk_test_pages(&a, cs, &count) == 0) continue;
        // The test receives a by address and may change it, so the page is set again before it is
        // reported.
        a = start + (uint32_t)j;
        if (!reported.insert(a).second) continue;
        arc_message(MSG_ERROR, "Missing reserve page 0x%08X", a);
        if (arc_find_file_add(a) != 0) arc_message(MSG_ERROR, "Unable to add to %s", "./find_file");
        missing++;
      }
      // The first page of a run leads to the next run: after 0x100006 with next 0x10000E and count
      // 2, both pages are tested and 0x10000E is read for the following link. A count of 0 or less
      // ends the chain.
      start = (uint32_t)arc_pg_next(saved);
      length = arc_pg_count(saved);
      if (length > ARC_BM_MAX_PAGES) length = ARC_BM_MAX_PAGES;
      free(saved);
    }
  }
  // An unreadable page ends just its own chain, but its -1 then replaces the count of missing
  // pages.
  return result < 0 ? -1 : missing;
}

extern "C" int32_t arc_reread_reserve_pages(arc_chunk_system *cs) {
  arc_message(MSG_DBG1, "Starting to re-read reserve page");
  FILE *list = arc_list_saved_pages("RS");
  int32_t seen = 0;
  if (list) {
    // The scan met the reserve pages in page order, the first pages of each
    // kind (0x100000..0x10000B) before the continuation pages they name; the
    // directory lists them in any order. They are taken again as the scan
    // took them, or a continuation page would come before its first page.
    std::vector<uint8_t *> pages;
    while (uint8_t *page = arc_next_listed_page(list)) pages.push_back(page);
    arc_list_close(list);
    // First pages get (0, address) and others (1, address), so 0x100008 sorts before 0x10000E, and
    // a continuation page at a lower address still comes after the first pages.
    auto key = [](const uint8_t *page) {
      uint32_t a = (uint32_t)arc_pg_addr(page);
      return std::make_pair(a >= 0x100000 && a <= 0x10000B ? 0 : 1, a);
    };
    // Stable, so saved images with the same address keep their listed order, which decides between
    // equal stamps.
    std::stable_sort(pages.begin(), pages.end(),
                     [&key](const uint8_t *x, const uint8_t *y) { return key(x) < key(y); });
    for (uint8_t *page : pages) {
      seen++;
      if ((arc_pg_flags(page) & 0x1000) && arc_pg_addr(page) != -1) arc_reserve_page(page, cs);
      free(page);
    }
  }
  if (!list || seen == 0) {
    arc_message(MSG_STATUS, "Could not find the reserve page.");
    return -1;
  }
  // Stays set on return; arc_restart_tape turns it off once the control pages are read.
  arc_auto_chunks = 1;
  return 0;
}
