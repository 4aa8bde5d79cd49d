// The table, free-list and extent checks after the scan, dbspace by dbspace.
//
// Extent file <storage>/SAVE/DBS.%d (text, rewritten by each check run), one
// line per extent, addresses as signed decimal numbers:
//   table extents  "%d %d  %s:%s\n"  physical start, pages, database:table
//   free extents   "%d %d  %s\n"     start, pages, "FREE"
// Extent report <storage>/INFO/DBS.%d: the extents sorted by start, each
// "%-40s 0x%08X %16d\n" (name, start, size), with "ERROR: Extent overlap\n"
// before an extent that starts inside the one before it. A line of the
// extent file whose name is longer than 39 characters, or whose numbers do
// not fit 32 bits, ends the reading there.
//
// Chunk free-list page (kind 8): pg_nslots entries of 8 bytes from offset 24
// (offset in the chunk int32, length int32); the next free-list page of the
// chunk at offset 16 (0 ends). A chunk's first one is at page offset 12 in
// chunk 1 and 2 in any other chunk.
#pragma once
#include <stdint.h>
#include <stdio.h>

enum { ARC_EXTENT_NAME_MAX = 39, ARC_FREELIST_MAX = (4092 - 24) / 8 };

extern "C" {
// The reserve-page validation of the last check of dbspace 1: 0 passed,
// above 0 missing pages, -1 a saved reserve page not found. It enters the
// verdict of the check run, not the table result.
extern int32_t arc_reserve_result;
// Every dbspace: 0 when all passed.
int32_t arc_check_tables(void);
// One dbspace: the sum of its tables' missing pages, or -1.
int32_t arc_check_dbspace(int32_t dbspace);
// One partition: its missing pages, 0 when skipped, -1 on error.
int32_t arc_check_table(uint32_t partnum, FILE *extent_file);
// 0; -1 no chunk; -2 a free-list page not saved; -3 one not on the archive;
// -4 a chain that returns to one of its pages or has more pages than its
// chunk (reported once as a bad page, and the chunk's walk ends there).
int32_t arc_check_chunk_free_lists(int32_t dbspace, int32_t first_chunk);
// Extent lines of a partition page and of a free-list page: 0 or -1.
int32_t arc_extent_write_table(FILE *extent_file, const uint8_t *page, const char *database, const char *table);
int32_t arc_extent_write_free(const uint8_t *page, int32_t dbspace);
// Sorts the extent file into INFO/DBS.%d, reporting overlaps; the number of
// overlaps, or -1.
int32_t arc_extent_check_overlap(int32_t dbspace);
// Newline characters of a file, -1 when it cannot be opened.
int32_t arc_count_lines(const char *path);
// Up to width characters of source, stopping at a blank or NUL, into target
// (width + 1 bytes), ended there.
void arc_copy_name(const char *source, int32_t width, char *target);
}
