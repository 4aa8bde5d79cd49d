#include "kqutil/vaultscan/arc_restart.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "kqutil/vaultscan/arc_codec.h"
#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_control.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_page.h"
#include "kqutil/vaultscan/arc_reserve.h"
#include "kqutil/vaultscan/arc_scan.h"
#include "kqutil/vaultscan/arc_sv_page.h"

extern "C" void arc_restart_page_build(uint8_t *page) {
  memset(page, 0, ARC_PAGE_SIZE);
  arc_put32(page + 0, 1);
  arc_put32(page + 4, ARC_RESTART_STAMP);
  arc_put16(page + 12, 24);
  arc_put16(page + 14, 4068);
  arc_put32(page + 4092, ARC_RESTART_STAMP);
}

extern "C" int32_t arc_restart_page_init(int32_t is_new) {
  if (!is_new) return 0;
  uint8_t page[ARC_PAGE_SIZE];
  arc_restart_page_build(page);
  if (arc_save_page("TP", page, ARC_SAVE_REPLACE) != ARC_PAGE_SIZE) {
    arc_message(MSG_ERROR, "Unable to init restart feature");
    return -1;
  }
  return 0;
}

namespace {

// The units recorded in a restart page, slot by slot; a slot that does not
// hold its 4 bytes inside the page ends the list.
std::vector<int32_t> recorded_units(const uint8_t *page) {
  std::vector<int32_t> units;
  int32_t nslots = arc_pg_nslots(page);
  for (int32_t i = 1; i <= nslots; i++) {
    const uint8_t *p = arc_slot_record(page, i, 4, nullptr);
    if (!p) break;
    units.push_back(arc_get32(p));
  }
  return units;
}

}  // namespace

extern "C" int32_t arc_save_state(arc_chunk_system *cs) {
  if (!cs || cs->last_unit_done < 0) {
    arc_message(MSG_DBG2, "arc_save_state bypassing do to error.");
    return 0;
  }
  int32_t unit = cs->last_unit_done;
  uint8_t *page = arc_read_page("TP", 1);
  if (!page) {
    arc_message(MSG_ERROR, "Could not find restart page");
    return -1;
  }
  for (int32_t u : recorded_units(page)) {
    if (u == unit) {
      arc_message(MSG_DBG2, "Already saved tape %d.", unit);
      free(page);
      return 0;
    }
  }
  int32_t nslots = arc_pg_nslots(page), frptr = arc_pg_frptr(page);
  int32_t result = 0;
  // Room for 4 bytes of data and 4 of slot table, and a page that is sound.
  bool room = (uint16_t)arc_pg_frcnt(page) > 7 && nslots >= 0 && nslots < ARC_PG_MAX_SLOTS &&
              frptr >= ARC_PG_HEADER && frptr + 4 <= ARC_PG_STAMP2 - 4 * (nslots + 1);
  if (!room) {
    arc_message(MSG_ERROR, "Not enough room on Tape page");
    result = -1;
  } else {
    if (unit > arc_pg_next(page)) arc_put32(page + ARC_PG_NEXT, unit);
    nslots++;
    arc_put16(page + ARC_PG_NSLOTS, nslots);
    arc_put16(page + ARC_PG_STAMP2 - 4 * nslots, frptr);
    arc_put16(page + ARC_PG_STAMP2 + 2 - 4 * nslots, 4);
    arc_put32(page + frptr, unit);
    arc_put16(page + ARC_PG_FRPTR, frptr + 4);
    arc_put16(page + ARC_PG_FRCNT, arc_pg_frcnt(page) - 8);
    if (arc_save_page("TP", page, ARC_SAVE_REPLACE) != ARC_PAGE_SIZE) {
      arc_message(MSG_ERROR, "Unable to update SV_TAPE_PAGE");
      result = -1;
    }
  }
  free(page);
  return result;
}

extern "C" void arc_unit_done(arc_chunk_system *cs) {
  arc_chunk_flush_all(cs);
  arc_save_state(cs);
}

extern "C" int32_t arc_last_unit_done(int32_t report) {
  uint8_t *page = arc_read_page("TP", 1);
  if (!page) {
    arc_message(MSG_ERROR, "Could not find restart page");
    return -1;
  }
  int32_t last = 0;
  for (int32_t u : recorded_units(page)) {
    if (report) {
      if (u != 0)
        arc_message(MSG_STATUS, "Tape %d had previously been completed", u);
      else
        arc_message(MSG_STATUS, "All tapes have previously been scaned.");
    }
    last = u;
  }
  free(page);
  return last;
}

namespace {

int32_t recorded_count(void) {
  uint8_t *page = arc_read_page("TP", 1);
  if (!page) return -1;
  int32_t n = (int32_t)recorded_units(page).size();
  free(page);
  return n;
}

}  // namespace

extern "C" int32_t arc_restart_tape(void) {
  if (arc_reread_reserve_pages(arc_chunks) != 0) arc_message(MSG_ERROR | MSG_FATAL, "Unable to read the reserve pages");
  int32_t last = arc_last_unit_done(1);
  if (last < 0) arc_message(MSG_ERROR | MSG_FATAL, "Unable to restart");
  // A run stopped before its first unit finished has nothing to resume
  // from: its scan starts again at the first tape (or the one of -T). Only a
  // recorded 0 says that the whole input was scanned.
  if (last > 0 || arc_config.restart_tape > 0 || recorded_count() == 0) arc_mode |= ARC_MORE_TAPES;
  if (!(arc_mode & ARC_MORE_TAPES)) return 0;
  if (arc_config.slotcheck != 0) arc_message(MSG_STATUS, "Slot checking enabled");
  if (arc_scan_archive() < 0) arc_message(MSG_STATUS | MSG_FATAL, "Tape Scan FAILED");
  arc_message(MSG_STATUS, "Tape Scan PASSED");
  return 0;
}

extern "C" int32_t arc_restart_pipe(void) {
  if (arc_read_all_control_pages() != 0) arc_message(MSG_STATUS | MSG_FATAL, "Restart of reserve pages FAILED");
  return 0;
}

extern "C" int32_t arc_restart(void) {
  if (!(arc_mode & ARC_RESTART)) return 0;
  if (arc_mode & ARC_TAPE) return arc_restart_tape();
  if (arc_mode & ARC_PIPE) return arc_restart_pipe();
  arc_message(MSG_STATUS, "No device specified, assuming scan phase completed.");
  return 0;
}
