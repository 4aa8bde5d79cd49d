// The find-pages mode (-F): an archive read again for exactly the pages a
// find file lists, kept as <storage>/FIND.%08X (appended) or, with the
// restore switched on, written back into their chunks.
//
// Find file (VS_FIND_FILE): words separated by white space, taken two at a
// time, a start page address and a number of pages, each a number with
// prefix rules; at most 500 pairs; a word longer than 31 characters, a
// number that does not fit 32 bits or a single word left at the end refuses
// the file ("Configuration file format error").
//
// Restore: only when VS_EMR holds ARC_EMR_ENABLE and the chunk was named by
// VS_EMR_CHUNK. Pages are written in batches of up to 128 consecutive pages
// at (chunk offset + page offset) × 4096 of the chunk's device path, which
// must be absolute, end inside its chunk_t record and name an existing
// regular file or block device (never created); the path is reported in a
// status line before the first write into it.
#pragma once
#include <stdint.h>

enum {
  ARC_EMR_ENABLE = 4114,  // VS_EMR value that switches the restore on
  ARC_FIND_MAX = 500,
  ARC_RESTORE_BATCH = 128,
  ARC_FIND_WORD_MAX = 31,
};

struct arc_find_entry {
  uint32_t start;
  uint32_t count;
};

struct arc_find_list {
  arc_find_entry entries[ARC_FIND_MAX + 1];  // an empty entry after the last
  int32_t last_match;
};

extern "C" {
// The -F mode: 0.
int32_t arc_find_pages(void);
// The find file as a list (free() it), or null.
arc_find_list *arc_find_list_read(void);
// 1 when the page's address lies in an entry, else 0.
int32_t arc_find_list_match(const uint8_t *page, arc_find_list *list);
// Adds a page to the restore batch: 0 or -1.
int32_t arc_restore_page(const uint8_t *page);
// Writes what the batch holds: 0 or negative.
int32_t arc_restore_flush(void);
// Writes count consecutive pages into their chunk: the bytes written, or -1
// to -5.
int32_t arc_restore_write(const uint8_t *pages, int32_t count);
}
