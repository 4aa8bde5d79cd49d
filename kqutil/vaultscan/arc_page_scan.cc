/*
 * Drives the scan of an archive. arc_scan_archive opens unit after unit through the selected input
 * driver, reads blocks of pages and passes the pages to scan_page, which offers them to the blob
 * handlers and then marks, checks or saves them by page kind. The value scan_page returns travels
 * back to the block loop, where bit 0x20 drops the rest of the block. Progress goes into the chunk
 * system arc_chunks when there is one, and a unit is recorded there only after it was read without
 * failure and closed.
 */
#include <stdio.h>

#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_input.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_page.h"
#include "kqutil/vaultscan/arc_partn.h"
#include "kqutil/vaultscan/arc_reserve.h"
#include "kqutil/vaultscan/arc_restart.h"
#include "kqutil/vaultscan/arc_scan.h"
#include "kqutil/vaultscan/arc_sv_page.h"

void arc_sblobs_reset(void);

namespace {

int32_t pages_scanned = 0;

// The input's descriptor and block buffer, kept for the whole run.
void *input_gfd = nullptr;
// Passed by address to both open and read, so the driver can replace it; page positions are worked
// out from it anew after a read.
uint8_t *input_buffer = nullptr;

// An address of -3 is a control page in version 5, but in the other versions it goes on to the
// kind switch like a normal page.
bool is_control(int32_t addr) {
  if (arc_config.kj_version == 5) return addr >= -5 && addr <= -1;
  return addr == -1;
}

// A free-map page records a blobpage in use: bit 31 of an entry's first int32.
bool free_map_in_use(const uint8_t *page) {
  // Entries are 8 bytes and little-endian, so bit 31 of the first int32 is the top bit of byte 3.
  // Entry 507 ends at 24 + 8 * 508 = 4088, still below PG_STAMP2 at 4092.
  for (int e = 0; e < 508; e++)
    if (page[ARC_PG_HEADER + 8 * e + 3] & 0x80) return true;
  return false;
}

}  // namespace

void arc_scan_reset(void) {
  pages_scanned = 0;
  arc_sblobs_reset();
}

extern "C" int32_t arc_pages_scanned(void) { return pages_scanned; }

namespace {

// One page; tape_header: the first page of a tape, which the tape driver
// checked as its header. A blobpage whose pages a tape change splits goes on
// after the next tape's header, so the header is never taken for blob data.
int32_t scan_page(const uint8_t *page, arc_chunk_system *cs, bool tape_header) {
  pages_scanned++;
  if (!tape_header && arc_scan_blobspace_page(page)) {
    arc_message(MSG_DBG8, "Processing blob page %d", pages_scanned);
    return 0;
  }
  // Unlike the blobspace test above, neither outcome here ends the work on the page: it still goes
  // through the kind switch.
  int32_t s = arc_sblob_page(page);
  if (s < 0) arc_message(MSG_ERROR, "Smart blob processing failed.");
  else if (s > 0) arc_message(MSG_DBG8, "Processing blob page %d", pages_scanned);

  int32_t addr = arc_pg_addr(page);
  int32_t flags = arc_pg_flags(page);
  if (is_control(addr)) {
    arc_save_page("VS", page, ARC_SAVE_APPEND);
    return flags;
  }
  // No page, so no chunk is marked, but the flags still go back because the caller tests them for
  // 0x20.
  if (addr == 0) return flags;

  uint32_t a = (uint32_t)addr;
  int32_t kind = flags & ARC_KIND_MASK;
  switch (kind) {
    case 0:
      arc_message(MSG_DBG8, "Partition page with pg_flags = 0 addr 0x%08X ", a);
      [[fallthrough]];
    case 2:
      arc_chunk_mark_page(a, cs);
      arc_check_slots(page, a);
      // Holding must come before saving: arc_partn_save finds its file name through the held page,
      // and the tblspace page itself is the first to need that. The exact test matters, since
      // flags of 0x802 also give kind 2.
      if (flags == 2) arc_partn_hold(page);
      arc_partn_save(page);
      break;
    case 1:
    case 16:
      arc_chunk_mark_page(a, cs);
      arc_check_slots(page, a);
      break;
    case 8:
      arc_chunk_mark_page(a, cs);
      arc_save_page("FL", page, ARC_SAVE_APPEND);
      arc_check_slots(page, a);
      break;
    case 12:
      break;
    case 14:
      arc_chunk_mark_page(a, cs);
      if (free_map_in_use(page)) arc_save_page("BF", page, ARC_SAVE_APPEND);
      break;
    case 0x1000:
      // Raised only while this reserve page is marked and processed, and lowered again before the
      // next page.
      arc_auto_chunks = 1;
      arc_chunk_mark_page(a, cs);
      arc_save_page("RS", page, ARC_SAVE_APPEND);
      if (arc_reserve_page(page, cs) != 1) arc_check_slots(page, a);
      arc_auto_chunks = 0;
      break;
    default:
      arc_chunk_mark_page(a, cs);
      break;
  }
  return 0;
}

}  // namespace

extern "C" int32_t arc_scan_page(const uint8_t *page, arc_chunk_system *cs) { return scan_page(page, cs, false); }

extern "C" int32_t arc_scan_archive(void) {
  const arc_input_driver *drv = arc_selected_driver();
  if (!drv) {
    arc_message(MSG_ERROR, "No device driver selected.");
    return -1;
  }
  arc_chunk_system *cs = arc_chunks;
  bool screen_dots = (arc_mode & ARC_SCREEN) && (arc_mode & ARC_VERBOSE);
  int64_t counted = 0;
  int32_t result;
  for (;;) {
    int32_t unit = drv->open(&input_gfd, &input_buffer);
    if (unit == 0) {
      if (cs) {
        // With no further unit to open, the recorded number goes back to 0 in place of the last
        // unit's own.
        cs->last_unit_done = 0;
        arc_unit_done(cs);
      }
      result = 0;
      break;
    }
    if (unit < 0) {
      result = unit;
      break;
    }
    bool failed = false;
    bool tape_header = (arc_mode & ARC_TAPE) != 0;  // the unit's first page is its header
    for (;;) {
      int32_t n = drv->read(input_gfd, &input_buffer);
      if (n <= 0) {
        failed = n < 0;
        break;
      }
      for (int32_t i = 0; i < n; i++) {
        counted++;
        // One dot per 12800 pages, and a line break after 512000, so a line holds 40 dots. The
        // count runs on across units.
        if (counted % 12800 == 0 && screen_dots) {
          printf(".");
          if (counted % 512000 == 0) printf("\n");
          fflush(stdout);
        } else if (counted % 512000 == 0 && (arc_mode & ARC_VERBOSE)) {
          printf("\n");
          fflush(stdout);
        }
        int32_t r = scan_page(input_buffer + (size_t)i * ARC_RPAGESIZ, cs, tape_header);
        tape_header = false;
        // Leaves the block loop only: with n = 15 and the bit set on page 3, pages 4 to 14 are
        // skipped and the next block is read.
        if (r & 0x20) break;
      }
    }
    if (drv->close(input_gfd) != 0) {
      arc_message(MSG_ERROR, "Unable to close tape device");
      result = -1;
      break;
    }
    if (!cs) continue;
    if (failed) {
      // Not recorded: a restart reads this unit again.
      arc_chunk_flush_all(cs);
      arc_message(MSG_WARNING, "Reading of tape %d failed; it is not recorded as done", unit);
    } else {
      cs->last_unit_done = unit;
      arc_unit_done(cs);
    }
  }
  if (cs) arc_chunk_flush_all(cs);
  drv->close(input_gfd);
  if (screen_dots) printf("\n");
  fflush(stdout);
  // The driver needs the descriptor here, so the pointers are cleared only afterwards; a later
  // scan then starts from null again.
  if (drv->release) drv->release(input_gfd);
  input_gfd = nullptr;
  input_buffer = nullptr;
  return result;
}
