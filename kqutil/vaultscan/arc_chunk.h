// Chunk bitmaps: one bit per page of each chunk, kept in files under
// <storage>/CHUNK_BM with at most cache-size bitmaps in memory at once.
//
// A page address names the chunk in bits 20-31 and the page offset in the
// chunk in bits 0-19. Chunk numbers are 1..2046; others are refused.
//
// Bitmap file <storage>/CHUNK_BM/c<n>, integers little-endian, L + 195 bytes,
// always written whole from offset 0:
//   0    152  the chunk's chunk_t record as the archive holds it: chunk number
//             int16 at 0, size in pages int32 at 8, overhead pages int16 at
//             18, flags int16 at 20, path at 24
//   152  4    L = bitmap bytes = size / 8 + 1 (the size clamped to 0..0xFFFFF
//             pages first, so that no record can ask for more than 128 KB)
//   156  4    load stamp        160  4  writes       164  4  puts
//   168  4    reads             172  4  -1
//   176  16   sixteen bytes 0x7C
//   192  L    the bitmap: page p is bit (p mod 8) of byte (p / 8)
//   192+L 3   zero
// A file whose L is not 1..131072 or whose length is not L + 195 is refused.
//
// The cache hands back (writes and frees) the bitmap loaded earliest (the
// smallest load stamp; the lowest chunk number among equal stamps) when a
// further one must be loaded. Load stamps come from one process-wide sequence
// that also numbers the list files of the saved pages.
#pragma once
#include <stdint.h>

enum {
  ARC_CHUNK_RECORD = 152,   // chunk_t
  ARC_BM_HEADER = 192,      // record and counters before the bitmap
  ARC_BM_TRAILER = 3,
  ARC_BM_MAX_PAGES = 0xFFFFF,
  ARC_BM_MAX_BYTES = ARC_BM_MAX_PAGES / 8 + 1,
  ARC_CHUNK_SLOTS = 2047,   // chunk numbers 1..2046
  ARC_CHUNK_OPEN = 1,       // chunk state: the bitmap file exists
  ARC_CHUNK_AUTO = 2,       // chunk state: created automatically
};

// Offsets in a bitmap image.
enum {
  ARC_BM_LENGTH = 152,
  ARC_BM_STAMP = 156,
  ARC_BM_WRITES = 160,
  ARC_BM_PUTS = 164,
  ARC_BM_READS = 168,
  ARC_BM_MINUS1 = 172,
  ARC_BM_BARS = 176,
};

struct arc_chunk_system {
  char storage[256];
  int32_t last_unit_done;
  int32_t highest_chunk;
  int32_t pipe_handle;        // -1 when none
  int32_t highest_dbspace;
  void *current_dbspace;      // the dbspace record whose pages the input carries
  uint8_t *tblspace_page;     // 4096 bytes, made on first use
  int32_t highest_log;
  int32_t tables_validated;
  int32_t tables_missing;
  int32_t missing_pages;
  int32_t cache_size;
  int32_t in_memory;
  uint8_t *maps[ARC_CHUNK_SLOTS];  // loaded images by chunk number
  int16_t state[2048];
};

extern "C" {
// The run's chunk system (set by the work-directory set-up) and whether a
// page of a chunk without a bitmap may create one.
extern arc_chunk_system *arc_chunks;
extern int32_t arc_auto_chunks;

// The next value of the process-wide sequence (1, 2, ...).
int32_t arc_sequence_next(void);

// The root; new creates <storage>/CHUNK_BM (owner only). None on failure.
arc_chunk_system *arc_chunk_system_init(int32_t cache_size, const char *storage, int32_t is_new);
// Frees the bitmaps and the root without writing them.
void arc_chunk_system_free(arc_chunk_system *cs);
// Creates the bitmap file of a chunk from its 152-byte record: 0 or -1.
int32_t chunk_init(const uint8_t *record, arc_chunk_system *cs);
// Brings a chunk's bitmap in line with a record read from the archive.
int32_t arc_chunk_update(const uint8_t *record, arc_chunk_system *cs);
int32_t getmap(int32_t chunk, arc_chunk_system *cs);
int32_t putmap(int32_t chunk, arc_chunk_system *cs);
int32_t writemap(int32_t chunk, arc_chunk_system *cs);
int32_t readmap(int32_t chunk, arc_chunk_system *cs);
// 0 newly seen, -10 seen before, -1 or -2 refused.
int32_t arc_chunk_mark_page(uint32_t address, arc_chunk_system *cs);
// Tests a run of pages: 0 when all were seen (the address is left after the
// run); -5 at the first page not seen (the address is left there and the
// count holds the pages after it); -4 past the chunk's end or no bitmap; -2
// chunk not open; -1 bad chunk number. The count is 0 unless -5.
int32_t arc_chunk_test_pages(uint32_t *address, arc_chunk_system *cs, int32_t *count);
int32_t arc_chunk_flush_all(arc_chunk_system *cs);
int32_t arc_chunk_profile(arc_chunk_system *cs);
}
