// Partition pages: the pages of the tblspace tblspace, each describing one
// partition (a table or a table fragment) of its dbspace.
//
// Partnum: dbspace × 0x100000 + partition (versions 7 and 9), dbspace ×
// 0x1000000 + partition (version 5); partition 1 of a dbspace is its
// tblspace tblspace, and its logical page i is the partition page of
// partition i.
//
// Partition page (kind 2, 5 or 6 slots), integers little-endian:
//   slot 1 + 0   int32 partnum        slot 1 + 4  int32 flags (version 9:
//                                     0xE0 in byte 4 marks a temp table)
//   slot 1 + 14  int16 extents (0..508)
//   slot 1 + 32  int32 npages         slot 1 + 36 int32 npused
//   slot 2 + 0   18 characters database name, blank-padded
//   slot 2 + 28  18 characters table name
//   slot 5 + 8k  int32 L(k), int32 P(k): extent k covers the logical pages
//                L(k)..L(k+1)-1 at the physical pages from P(k); the entry
//                k = extents holds the total logical pages in L.
// The first 56 bytes of slot 1 are the partition structure. Slot 1 must
// hold those 56 bytes and the extent list (extents + 1 entries) must lie
// inside the page; a page where they do not is corrupt.
//
// Saved as <storage>/SAVE/PT.%08X under the partnum it describes.
#pragma once
#include <stdint.h>

#include "kqutil/vaultscan/arc_chunk.h"

enum {
  ARC_PARTN_STRUCT = 56,
  ARC_PARTN_MAX_EXTENTS = 508,
  ARC_PARTN_FLAGS = 4,
  ARC_PARTN_NEXTENTS = 14,
  ARC_PARTN_NPAGES = 32,
  ARC_PARTN_NPUSED = 36,
};

// The extent list of a partition page: the first entry and the number of
// extents (the terminating entry follows them); all of it inside the page.
struct arc_extent_list {
  const uint8_t *entries;
  int32_t count;
};

extern "C" {
// Partnum of partition i of dbspace d, and the dbspace and partition of a
// partnum, for the configured archive version.
uint32_t arc_partnum(int32_t d, int32_t i);
int32_t arc_partnum_dbspace(uint32_t partnum);
uint32_t arc_partnum_limit(void);  // partitions a dbspace can number

// Slot 1 (the 56-byte structure) and the extent list of a page, or null /
// -1 when they do not lie inside the page.
const uint8_t *arc_partn_struct(const uint8_t *page);
int32_t arc_partn_extents(const uint8_t *page, arc_extent_list *list);

// The scan's hook: a page of kind 2 whose pg_flags is exactly 2, kept when
// it is the current dbspace's tblspace tblspace page. 0; -1 out of memory;
// -2 no current dbspace.
int32_t arc_partn_hold(const uint8_t *page);
// Saves a partition page under the partnum it describes: 0 or -1.
int32_t arc_partn_save(const uint8_t *page);
// Reads and checks a saved partition page into page (4096 bytes): 0; -2
// missing, dropped or altered in place (skip quietly); -1, -3, -4 errors.
int32_t arc_partn_read(uint32_t partnum, uint8_t *page);
// 0; -1 corrupt; -2 in-place alter; -3 dropped.
int32_t arc_partn_sanity(const uint8_t *page);
// The dbspace and logical page of a page address, from page (or the held
// page when null): 0 or -1.
int32_t arc_partn_locate(const uint8_t *page, uint32_t address, int32_t *dbspace, uint32_t *logical);
// The physical page of a logical page, and the pages left in its extent
// from there; 0 on error.
uint32_t arc_partn_log_to_phys(const uint8_t *partition, const arc_extent_list *extents, uint32_t logical,
                               int32_t *run);
// The partition structure of the tblspace tblspace of the partnum's dbspace
// into out (56 bytes): 0, or 1 when it cannot be had.
int32_t arc_partn_get_tblspace(uint32_t partnum, uint8_t *out);
// 0, or minus the number of open dbspaces whose tblspace page is missing.
int32_t arc_partn_check_roots(void);
// 0 when the chunk is in the dbspace's chunk list, else -1.
int32_t arc_dbspace_has_chunk(int32_t chunk, int32_t dbspace);
}

