// Reserve pages and the four reserve tables.
//
// Reserve pages are chunk 1's pages 0x100000-0x10000B. Four kinds are read,
// each kept twice (first page, second copy):
//   logs      0x100002, 0x100003  slot 1 the log header (skipped), slots 2..n
//                                 logfle_t records (28 bytes)
//   dbspaces  0x100004, 0x100005  slots 1..n dbspace records (148 bytes)
//   chunks    0x100006, 0x100007  slots 1..n chunk_t records (152 bytes)
//   mirrors   0x100008, 0x100009  slots 1..n chunk_t records (152 bytes)
// Of the two copies the one with the higher pg_stamp wins (the later when
// equal). A kind continues on the count (offset 20) pages from next
// (offset 16) of its winning page; continuation pages hold records of the
// same kind (for logs their slot 1 too is skipped).
//
// Records (little-endian): logfle_t log number int16 at 0; dbspace record
// number int32 at 0, flags int32 at 4 (0x2 mirrored, 0x10 blobspace), first
// chunk at 8, chunk count at 12, created at 16, blobpage size at 32, name
// (18) at 120 and owner (8) at 138 (at 40 and 58 in version 5); chunk_t
// number int16 at 0 (arc_chunk.h).
//
// The tables are indexed by the record's number: logs 1..32766, dbspaces
// 1..2047, chunks and mirror chunks 1..2046. A record whose number is 0 or
// below is skipped; one above its table's bound, or a slot whose record does
// not lie inside the page below the slot table, refuses the page: it is
// reported as a bad page and saved as ER.
#pragma once
#include <stdint.h>

#include "kqutil/vaultscan/arc_chunk.h"

enum {
  ARC_LOG_RECORD = 28,
  ARC_DBSPACE_RECORD = 148,
  ARC_MAX_LOG = 32766,
  ARC_MAX_DBSPACE = 2047,
  ARC_MAX_CHUNK = 2046,
};

enum arc_reserve_kind { ARC_RS_LOGS = 0, ARC_RS_DBSPACES = 1, ARC_RS_CHUNKS = 2, ARC_RS_MIRRORS = 3 };

extern "C" {
// Processes one reserve page (only with ARC_CHECKS): 0; 1 when the page was
// refused (reported as a bad page); -1 when memory ran out.
int32_t arc_reserve_page(const uint8_t *page, arc_chunk_system *cs);
// Stores a copy of a record in a table: 0; -1 out of memory (reported);
// -2 the number is outside the table.
int32_t arc_reserve_put(int32_t kind, int32_t number, const uint8_t *record);
// A table's entry, or null.
const uint8_t *arc_reserve_get(int32_t kind, int32_t number);
void arc_reserve_tables_clear(void);
void arc_reserve_tables_free(void);
// After the scan: the missing reserve pages (each reported and added to the
// find file), or -1 when a saved reserve page was not found.
int32_t arc_validate_reserve_pages(void);
// The reserve pages saved in the work directory processed again; 0 or -1.
int32_t arc_reread_reserve_pages(arc_chunk_system *cs);
}
