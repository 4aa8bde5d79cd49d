// The work directory S (VS_STORAGE): its set-up for a run, the wait of a run
// that reuses it, the -i mode and the deletion of old work files.
//
//   S/vs_status   empty lock file, present only while -i prepares S
//   S/SAVE/       saved pages (arc_sv_page.h)   S/CHUNK_BM/  bitmaps
//   S/INFO/       reports                       S/vs_release releases a hold
//
// Directories are made for the owner alone (0700). The deletion removes S/
// CHUNK_BM, S/SAVE and S/INFO with everything in them, never following a
// symbolic link (a link is removed as a link), and the find file
// (VS_FIND_FILE) only when it is a regular file; nothing else is touched.
#pragma once
#include <stdint.h>

#include "kqutil/vaultscan/arc_chunk.h"

extern "C" {
// Prepares S for a run (new: a fresh check run or -i); the chunk system,
// also kept as arc_chunks, or null.
arc_chunk_system *arc_storage_init(int32_t is_new);
// Waits until no -i run holds S and S/SAVE and S/CHUNK_BM exist: up to 10
// tries, sleeping 4, 6, ..., 22 seconds while S/vs_status exists and 1 second
// while a directory is missing. 0 or -1.
int32_t arc_storage_wait(void);
// The -i mode: 0, or -1 when the directory could not be prepared.
int32_t arc_initialize(void);
// 0.
int32_t arc_delete_old_files(void);
}
