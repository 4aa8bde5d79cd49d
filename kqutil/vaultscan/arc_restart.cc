#include "kqutil/vaultscan/arc_restart.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kqutil/vaultscan/arc_codec.h"
#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_control.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_page.h"
#include "kqutil/vaultscan/arc_reserve.h"
#include "kqutil/vaultscan/arc_scan.h"
#include "kqutil/vaultscan/arc_sv_page.h"
#include "kqutil/vaultscan/arc_sys.h"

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

namespace {

std::string state_path() { return std::string(arc_config.storage) + "/SAVE/ST.00000001"; }

// Slot-check errors as the saved ER images count them: one image per error.
int32_t count_error_images(void) {
  std::string dir = std::string(arc_config.storage) + "/SAVE";
  DIR *d = opendir(dir.c_str());
  if (!d) return 0;
  int64_t images = 0;
  while (struct dirent *e = readdir(d)) {
    if (strncmp(e->d_name, "ER.", 3) != 0) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      images += st.st_size / ARC_PAGE_SIZE;
  }
  closedir(d);
  return images > INT32_MAX ? INT32_MAX : (int32_t)images;
}

}  // namespace

int32_t arc_scan_state_save(arc_chunk_system *cs) {
  uint8_t state[2 * ARC_PAGE_SIZE];
  memset(state, 0, sizeof state);
  arc_put32(state + 0, 1);
  arc_put32(state + 4, ARC_RESTART_STAMP);
  arc_put32(state + ARC_PG_STAMP2, ARC_RESTART_STAMP);
  arc_put32(state + ARC_ST_SLOT_ERRORS, arc_slot_errors());
  int32_t left, stamp, dbspace, more;
  arc_sblobs_get(&left, &stamp, state + ARC_ST_BLOB_HEAD);
  arc_put32(state + ARC_ST_BLOB_LEFT, left);
  arc_put32(state + ARC_ST_BLOB_STAMP, stamp);
  arc_control_get(&dbspace, &more);
  arc_put32(state + ARC_ST_DBSPACE, dbspace);
  arc_put32(state + ARC_ST_MORE_BEGIN, more);
  arc_put32(state + ARC_ST_UNIT_SET, 1);
  arc_put32(state + ARC_ST_UNIT, cs ? cs->last_unit_done : 0);
  int32_t length = ARC_PAGE_SIZE;
  if (cs && cs->tblspace_page) {
    arc_put32(state + ARC_ST_HELD, 1);
    memcpy(state + ARC_PAGE_SIZE, cs->tblspace_page, ARC_PAGE_SIZE);
    length = 2 * ARC_PAGE_SIZE;
  }
  // Made anew (a new file renamed over the old): a run killed while writing
  // leaves the previous unit's state whole.
  std::string path = state_path();
  if (arc_write_file(path.c_str(), state, length, ARC_SAVE_REPLACE) != 0) {
    arc_message(MSG_ERROR, "Unable to save the scan state in %s", path.c_str());
    return -1;
  }
  return 0;
}

namespace {

// Reads the scan state file into state (2 pages): 1 when it is sound, 0 when
// there is none, -1 when there is one that is not sound.
int32_t read_scan_state(uint8_t *state) {
  ssize_t n = -1;
  int fd = arc_sys_open(state_path().c_str(), O_RDONLY);
  if (fd < 0) return 0;
  struct stat st;
  // One read more than the file may hold tells a longer file apart.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (off_t)(2 * ARC_PAGE_SIZE))
    n = arc_sys_read(fd, state, 2 * ARC_PAGE_SIZE);
  close(fd);
  bool sound = (n == ARC_PAGE_SIZE || n == 2 * ARC_PAGE_SIZE) && arc_get32(state) == 1 &&
               arc_get32(state + 4) == ARC_RESTART_STAMP && arc_get32(state + ARC_PG_STAMP2) == ARC_RESTART_STAMP &&
               (arc_get32(state + ARC_ST_HELD) == 0 || n == 2 * ARC_PAGE_SIZE);
  return sound ? 1 : -1;
}

}  // namespace

int32_t arc_scan_state_complete_record(void) {
  uint8_t state[2 * ARC_PAGE_SIZE];
  if (read_scan_state(state) != 1 || arc_get32(state + ARC_ST_UNIT_SET) != 1) return 0;
  int32_t unit = arc_get32(state + ARC_ST_UNIT);
  uint8_t *page = arc_read_page("TP", 1);
  if (!page) return -1;
  std::vector<int32_t> units = recorded_units(page);
  free(page);
  for (int32_t u : units)
    if (u == unit) return 0;
  // The state was saved after the unit's bitmaps, and the run ended before
  // the unit was recorded: the unit is finished, and the state is that of
  // its end, so the record is completed rather than the unit read again
  // from a state that has it read already.
  arc_message(MSG_STATUS, "Tape %d was finished when the run ended; it is recorded now", unit);
  arc_chunk_system record{};
  record.last_unit_done = unit;
  return arc_save_state(&record);
}

int32_t arc_scan_state_load(arc_chunk_system *cs) {
  uint8_t state[2 * ARC_PAGE_SIZE];
  int32_t got = read_scan_state(state);
  if (got != 1) {
    if (got < 0) arc_message(MSG_WARNING, "Scan state %s is not sound; it is not taken", state_path().c_str());
    arc_slot_errors_set(count_error_images());
    return 1;
  }
  int32_t errors = arc_get32(state + ARC_ST_SLOT_ERRORS);
  arc_slot_errors_set(errors < 0 ? 0 : errors);
  arc_sblobs_set(arc_get32(state + ARC_ST_BLOB_LEFT), arc_get32(state + ARC_ST_BLOB_STAMP), state + ARC_ST_BLOB_HEAD);
  int32_t d = arc_get32(state + ARC_ST_DBSPACE), more = arc_get32(state + ARC_ST_MORE_BEGIN);
  arc_control_set(d, more);
  arc_control_get(&d, &more);
  if (!cs) return 0;
  // The open dbspace as the scan had it: after its last begin page its
  // records come from those pages, before it from the reserve pages.
  cs->current_dbspace = nullptr;
  if (d != 0 && (more || arc_read_tape_control_pages(d) != 0))
    cs->current_dbspace = (void *)arc_reserve_get(ARC_RS_DBSPACES, d);
  if (arc_get32(state + ARC_ST_HELD) == 1) {
    if (!cs->tblspace_page) cs->tblspace_page = (uint8_t *)malloc(ARC_PAGE_SIZE);
    if (!cs->tblspace_page) {
      arc_message(MSG_ERROR, "Error %d Malloc(%d) failed\n", errno, ARC_PAGE_SIZE);
      return -1;
    }
    memcpy(cs->tblspace_page, state + ARC_PAGE_SIZE, ARC_PAGE_SIZE);
  }
  return 0;
}

extern "C" void arc_unit_done(arc_chunk_system *cs) {
  // The unit is recorded only when what it found is on disk: a restart skips
  // a recorded unit, so one whose bitmaps or state could not be written is
  // left for the restart to read again. The bitmaps that failed stay loaded
  // and are written with the next unit's.
  if (arc_chunk_flush_all(cs) != 0) {
    arc_message(MSG_ERROR, "Unit %d is not recorded as done: its bitmaps could not be written", cs->last_unit_done);
    return;
  }
  // The state first: a run killed between the two reads the unit again
  // rather than going on without what it found.
  if (arc_scan_state_save(cs) != 0) {
    arc_message(MSG_ERROR, "Unit %d is not recorded as done: its scan state could not be written", cs->last_unit_done);
    return;
  }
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
  arc_scan_state_complete_record();
  int32_t last = arc_last_unit_done(1);
  if (last < 0) arc_message(MSG_ERROR | MSG_FATAL, "Unable to restart");
  arc_scan_state_load(arc_chunks);
  // The chunk records of the dbspaces begun on the finished tapes, as the
  // scan had loaded them from their begin pages; with them the resumed scan
  // refuses a page of an unknown chunk as the uninterrupted scan does,
  // instead of making it a bitmap.
  arc_read_all_control_pages();
  arc_auto_chunks = 0;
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
  arc_scan_state_load(arc_chunks);
  if (arc_read_all_control_pages() != 0) arc_message(MSG_STATUS | MSG_FATAL, "Restart of reserve pages FAILED");
  return 0;
}

extern "C" int32_t arc_restart(void) {
  if (!(arc_mode & ARC_RESTART)) return 0;
  if (arc_mode & ARC_TAPE) return arc_restart_tape();
  if (arc_mode & ARC_PIPE) return arc_restart_pipe();
  arc_message(MSG_STATUS, "No device specified, assuming scan phase completed.");
  arc_scan_state_load(arc_chunks);
  return 0;
}
