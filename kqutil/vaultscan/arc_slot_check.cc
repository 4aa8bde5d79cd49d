/*
 * Tests a page's header and slot table against each other and keeps one process-wide count of slot
 * errors. arc_check_slots stops at the first mismatch and hands its reason to arc_bad_page, which
 * logs it, saves a copy of the page and raises the count. arc_slot_record does its own bounds
 * tests for a single record but neither logs nor counts, so its caller has to act on a null
 * result.
 */
#include <stdio.h>
#include <string.h>

#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_page.h"
#include "kqutil/vaultscan/arc_scan.h"
#include "kqutil/vaultscan/arc_sv_page.h"

namespace {

int32_t slot_errors = 0;

struct range {
  int32_t start, end;
};

}  // namespace

extern "C" int32_t arc_slot_errors(void) { return slot_errors; }
extern "C" void arc_count_slot_error(void) { slot_errors++; }
void arc_slot_errors_set(int32_t n) { slot_errors = n; }

// size is the length the caller needs, not the one in the slot table. reason may be null,
// otherwise it must have room for 128 bytes. The result points into page and lives no longer than
// that buffer.
extern "C" const uint8_t *arc_slot_record(const uint8_t *page, int32_t i, int32_t size, char *reason) {
  int32_t nslots = arc_pg_nslots(page);
  if (nslots < 0 || nslots > ARC_PG_MAX_SLOTS) {
    if (reason) snprintf(reason, 128, "pg_nslots %d < 0 or > %d", nslots, ARC_PG_MAX_SLOTS);
    return nullptr;
  }
  if (i < 1 || i > nslots) {
    if (reason) snprintf(reason, 128, "slot %d missing: pg_nslots %d", i, nslots);
    return nullptr;
  }
  int32_t limit = ARC_PG_STAMP2 - 4 * nslots;
  int32_t off = arc_slot_offset(page, i);
  if (off < ARC_PG_HEADER || off + size > limit) {
    if (reason) snprintf(reason, 128, "slot %d (%d,%d) overlaps page header or slot table %d", i, off, size, limit);
    return nullptr;
  }
  return page + off;
}

// The message carries the expected address while the saved copy is named after the address in the
// page itself, so the two can differ. Returns 1 even if the copy could not be saved.
extern "C" int32_t arc_bad_page(const uint8_t *page, uint32_t expected, const char *reason) {
  arc_message(MSG_ERROR, "BAD PAGE %x: %s\n", expected, reason);
  arc_save_page("ER", page, ARC_SAVE_APPEND);
  slot_errors++;
  return 1;
}

extern "C" int32_t arc_check_slots(const uint8_t *page, uint32_t expected) {
  int32_t level = arc_config.slotcheck;
  if (level == 0) return 0;
  char reason[160];
  int32_t addr = arc_pg_addr(page), stamp = arc_pg_stamp(page), stamp2 = arc_pg_stamp2(page);
  int32_t nslots = arc_pg_nslots(page), flags = arc_pg_flags(page);
  int32_t frptr = arc_pg_frptr(page), frcnt = arc_pg_frcnt(page);
  bool kind16 = (flags & ARC_KIND_MASK) == 16;
  if ((uint32_t)addr != expected) {
    snprintf(reason, sizeof reason, "pg_addr %x != bp->bf_pagenum %x", (uint32_t)addr, expected);
  } else if (stamp != stamp2) {
    snprintf(reason, sizeof reason, "pg_stamp %d != PG_STAMP2 %d", stamp, stamp2);
  } else if (nslots < 0 || (nslots > 255 && !kind16)) {
    snprintf(reason, sizeof reason, "pg_nslots %d < 0 or > 255", nslots);
  } else if (nslots > ARC_PG_MAX_SLOTS) {
    // Kind 16 may hold more than 255 slots, never more than the page holds.
    snprintf(reason, sizeof reason, "pg_nslots %d < 0 or > %d", nslots, ARC_PG_MAX_SLOTS);
  } else if (frptr < ARC_PG_HEADER || frptr >= ARC_RPAGESIZ) {
    snprintf(reason, sizeof reason, "pg_frptr %d < sizeof(page_t) %d or > RPAGESIZ %d", frptr, ARC_PG_HEADER,
             ARC_RPAGESIZ);
  } else if (frcnt < 0 || frcnt > ARC_PAGEFREE) {
    snprintf(reason, sizeof reason, "pg_frcnt %d < 0 or > PAGEFREE %d", frcnt, ARC_PAGEFREE);
  } else if (level == 1 || (flags & 0x10F) != 0) {
    return 0;
  } else {
    reason[0] = 0;
    // The table grows down from the closing stamp, 4 bytes a slot. Two slots of 10 and 20 bytes at
    // 24 and 34 give limit 4092 - 8 = 4084, used 8 + 30 = 38 and a free count of 4068 - 38 = 4030.
    int32_t limit = ARC_PG_STAMP2 - 4 * nslots;
    int32_t used = 4 * nslots;
    // Occupied ranges in order of their start: the header, the free space
    // and the slots met so far.
    range ranges[ARC_PG_MAX_SLOTS + 2];
    int n = 0;
    ranges[n++] = {0, ARC_PG_HEADER};
    ranges[n++] = {frptr, ARC_RPAGESIZ};
    for (int32_t i = 1; i <= nslots && !reason[0]; i++) {
      int32_t off = arc_slot_offset(page, i);
      // An entry with offset 0 is passed over, but its 4 table bytes are already in used.
      if (off == 0) continue;
      int32_t len = arc_slot_length(page, i);
      used += len;
      if (off < ARC_PG_HEADER || off + len > limit) {
        snprintf(reason, sizeof reason, "slot %d (%d,%d) overlaps page header or slot table %d", i, off, len, limit);
        break;
      }
      if (len == 0) continue;
      // Slots may lie in any order, so each is inserted by its start; then only its two neighbours
      // need comparing.
      int pos = n;
      while (pos > 0 && ranges[pos - 1].start > off) pos--;
      if ((pos < n && ranges[pos].start < off + len) || (pos > 0 && ranges[pos - 1].end > off)) {
        snprintf(reason, sizeof reason, "slot %d overlaps adjacent slot", i);
        break;
      }
      memmove(&ranges[pos + 1], &ranges[pos], (size_t)(n - pos) * sizeof(range));
      ranges[pos] = {off, off + len};
      n++;
    }
    if (!reason[0] && frcnt + used != ARC_PAGEFREE)
      snprintf(reason, sizeof reason, "page->pg_frcnt %d != calculated %d", frcnt, ARC_PAGEFREE - used);
    if (!reason[0]) return 0;
  }
  return arc_bad_page(page, expected, reason);
}
