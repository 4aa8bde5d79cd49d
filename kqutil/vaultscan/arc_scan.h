// The page scan: every page an input driver delivers is classified by its
// header (arc_page.h), marked in its chunk's bitmap, its slot table checked
// at level VS_SLOTCHECK and, where later checks need it, saved.
//
// Kind (pg_flags & 0x111F) and what the scan does after the mark:
//   0      partition page without flags: debug-8 line, then as 2
//   1, 16  slot check
//   2      slot check; pg_flags exactly 2: offered as the current dbspace's
//          tblspace page; saved as a partition page
//   8      chunk free-list page: saved "FL" (append); slot check
//   12     blobpage header in a blobspace: the blobspace rule, no mark here
//   13     mark only
//   14     blobspace free-map page: saved "BF" (append) when one of its 508
//          eight-byte entries from 24 has bit 31 of its first int32 set
//   4096   reserve page: automatic chunks on; mark; saved "RS" (append);
//          reserve processing; slot check (unless the reserve processing
//          refused the page); automatic chunks off
//   other  mark only
// Control pages (pg_addr -1; -5..-1 in version 5) are saved "VS" and end the
// block when pg_flags has 0x20; pages with pg_addr 0 are skipped. The first
// page of a tape is its header: a blobpage that a tape change splits goes on
// after it, so the header is never passed over as blob data.
//
// Slot check, levels: 0 none; 1 the header fields; 2 and 3 also, on pages
// whose pg_flags & 0x10F is 0, the slot table and the free count. The first
// reason found is reported as "BAD PAGE %x: <reason>\n" and the page saved
// with prefix "ER".
#pragma once
#include <stdint.h>

#include "kqutil/vaultscan/arc_chunk.h"

extern "C" {
// Scans the whole input with the selected driver: the last open's result
// (0 after a normal end) or -1. A unit whose reading failed is closed but
// not recorded as done.
int32_t arc_scan_archive(void);
// pg_flags for a control page or a page whose address is 0, otherwise 0.
int32_t arc_scan_page(const uint8_t *page, arc_chunk_system *cs);
// 1 when the blobspace rule took the page.
int32_t arc_scan_blobspace_page(const uint8_t *page);
// The smart-blob hook: 0.
int32_t arc_sblob_page(const uint8_t *page);
// 0, or 1 when the page was reported as bad.
int32_t arc_check_slots(const uint8_t *page, uint32_t expected);

// Counters of the run.
int32_t arc_pages_scanned(void);
int32_t arc_slot_errors(void);
void arc_count_slot_error(void);
}

// Forgets the scan state (counters, blobspace state); tests.
void arc_scan_reset(void);

// The scan state a restart takes up again (arc_restart.h): the slot-check
// errors counted so far and the blobpage being passed over (pages left, its
// stamp and first 36 bytes).
void arc_slot_errors_set(int32_t n);
void arc_sblobs_get(int32_t *pages_left, int32_t *stamp, uint8_t head[36]);
void arc_sblobs_set(int32_t pages_left, int32_t stamp, const uint8_t head[36]);
