// The restart page SV_TAPE_PAGE, S/SAVE/TP.00000001: an archive page made by
// the checker (little-endian): pg_addr 1, pg_stamp 21845 (0x5555) and the
// same stamp at 4092, pg_flags 0, one 4-byte slot per finished input unit;
// a fresh page has no slot, pg_frptr 24 and pg_frcnt 4068.
#pragma once
#include <stdint.h>

#include "kqutil/vaultscan/arc_chunk.h"

enum { ARC_RESTART_STAMP = 0x5555 };

extern "C" {
// Builds a fresh restart page into page (4096 bytes).
void arc_restart_page_build(uint8_t *page);
// Saves a fresh restart page when new: 0, or -1 after
// "Unable to init restart feature".
int32_t arc_restart_page_init(int32_t is_new);
}

extern "C" {
// After a finished unit: all bitmaps flushed, then arc_save_state.
void arc_unit_done(arc_chunk_system *cs);
// Records the chunk system's last unit done in the restart page (a new slot
// unless one holds it already): 0 or -1.
int32_t arc_save_state(arc_chunk_system *cs);
// The last recorded unit (0 when none, -1 when the restart page is
// missing); report: one status line per recorded unit.
int32_t arc_last_unit_done(int32_t report);
}

extern "C" {
// Resuming a check (-R, -T): without ARC_RESTART 0; tape input resumes the
// tape scan after the recorded units (none when the input was finished);
// pipe input reloads the dbspace and chunk records of the saved control
// pages; any other input assumes the scan was completed. Failures end the
// process with status 1.
int32_t arc_restart(void);
int32_t arc_restart_tape(void);
int32_t arc_restart_pipe(void);
}
