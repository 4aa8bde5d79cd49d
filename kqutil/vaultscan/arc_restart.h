// The restart page SV_TAPE_PAGE, S/SAVE/TP.00000001: an archive page made by
// the checker (little-endian): pg_addr 1, pg_stamp 21845 (0x5555) and the
// same stamp at 4092, pg_flags 0, one 4-byte slot per finished input unit;
// a fresh page has no slot, pg_frptr 24 and pg_frcnt 4068.
//
// The scan state at the end of the last finished unit, S/SAVE/ST.00000001,
// rewritten whole (a new file renamed over the old) before the unit is
// recorded, so that a restart goes on exactly where that unit left off:
//   page 1, 4096 bytes, integers little-endian:
//     0    int32 1 (the file's address)   4  int32 21845, also at 4092
//     24   int32 slot-check errors counted so far
//     28   int32 pages of the current blobpage still to pass over
//     32   int32 stamp of the current blobpage
//     36   36    first 36 bytes of the current blobpage
//     72   int32 dbspace between its begin and end pages, 0 when none
//     76   int32 1 when a further begin page of it is expected
//     80   int32 1 when page 2 follows
//     84   int32 1 when 88 holds the unit
//     88   int32 the unit whose end the state is, recorded after it
//   page 2, 4096 bytes: the held tblspace page (arc_partn.h)
// A file of another length or without the stamps is not taken; without one
// (a directory of an older run) the slot-check errors are counted from the
// ER images saved, and the rest starts empty.
#pragma once
#include <stdint.h>

#include "kqutil/vaultscan/arc_chunk.h"

enum { ARC_RESTART_STAMP = 0x5555 };

enum {
  ARC_ST_SLOT_ERRORS = 24,
  ARC_ST_BLOB_LEFT = 28,
  ARC_ST_BLOB_STAMP = 32,
  ARC_ST_BLOB_HEAD = 36,
  ARC_ST_DBSPACE = 72,
  ARC_ST_MORE_BEGIN = 76,
  ARC_ST_HELD = 80,
  ARC_ST_UNIT_SET = 84,
  ARC_ST_UNIT = 88,
};

extern "C" {
// Builds a fresh restart page into page (4096 bytes).
void arc_restart_page_build(uint8_t *page);
// Saves a fresh restart page when new: 0, or -1 after
// "Unable to init restart feature".
int32_t arc_restart_page_init(int32_t is_new);
}

// Writes the scan state file: 0 or -1. Takes it up again at a restart (the
// reserve tables already re-read, so that the open dbspace has its record):
// 0, or 1 when there was none.
int32_t arc_scan_state_save(arc_chunk_system *cs);
int32_t arc_scan_state_load(arc_chunk_system *cs);
// A run that ended between saving the state of a unit and recording the
// unit: records it now (status "Tape %d was finished when the run ended; it
// is recorded now"). 0 when nothing was to do or it was recorded, -1 when the
// restart page could not be read or written.
int32_t arc_scan_state_complete_record(void);

extern "C" {
// After a finished unit: all bitmaps flushed, the scan state saved, then
// arc_save_state; when a flush or the state save fails the unit is not
// recorded (an error says so), and a restart reads it again.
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
// tape scan after the recorded units (none when the input was finished),
// with the scan state of the last finished unit and the chunk records of the
// dbspaces begun before it, refusing a page of an unknown chunk as a run
// without the restart does; pipe input reloads the dbspace and chunk records
// of the saved control pages; any other input assumes the scan was
// completed. Every input takes up the saved slot-check errors. Failures end
// the process with status 1.
int32_t arc_restart(void);
int32_t arc_restart_tape(void);
int32_t arc_restart_pipe(void);
}
