// Control pages of an archive (pg_addr -1; -5..-1 in version 5). pg_flags:
//   0x4000 clear        archive control page (the trailer has pg_flags 6),
//                       kept as S/SAVE/VS.%04X (pg_flags) under a unique
//                       name: VS.0006, VS.0006.1, ...
//   0x4000 and 0x10     dbspace begin page; 0x40 set: more begin pages follow
//   0x4000 and 0x20     dbspace end page
// Begin pages: slot 1 unused; slot 2 of the first page the 148-byte dbspace
// record (its first int32 the dbspace number); every further slot of the
// begin pages a 152-byte chunk_t, alternating primary and mirror for a
// mirrored dbspace (flag 0x2). Dbspace control pages are appended to
// S/SAVE/VS.%04X.%d (pg_flags less 0x40, dbspace): VS.4010.<d> the begin
// pages in order, VS.4020.<d> the end page; the begin page that opens the
// dbspace starts its file anew, so that begin pages met again after a
// restart make one series. An orphan goes to S/SAVE/UK.
//
// A begin page opens a dbspace (the chunk system's current dbspace becomes
// its record), further begin pages follow while 0x40 is set, the end page
// closes it. After the last begin page its dbspace and chunk records are
// loaded into the reserve tables (arc_reserve.h), so that the chunks'
// bitmaps exist before the dbspace's pages arrive.
#pragma once
#include <stdint.h>

#include <vector>

extern "C" {
// 4096, or negative.
int32_t arc_save_control_page(const uint8_t *page);
int32_t arc_save_dbspace_control_page(const uint8_t *page);
// Loads the dbspace and chunk records of dbspace d from its begin pages: 0;
// -2 no begin pages; -1 failure.
int32_t arc_read_tape_control_pages(int32_t dbspace);
// The same for every dbspace: the OR of the failures.
int32_t arc_read_all_control_pages(void);
// S/SAVE/VS.0006 must exist: 0 or -1.
int32_t arc_check_trailer_page(void);
// The control-page check of a check run: 0 or negative.
int32_t arc_check_control_pages(void);
}

// The begin pages (begin) or end pages of a dbspace as whole pages, read
// from the start of the file until a page without 0x40; empty when the file
// is missing or ends first.
std::vector<uint8_t> arc_read_dbspace_control_pages(int32_t dbspace, bool begin);
// Forgets the current control dbspace; tests.
void arc_control_reset(void);
// The dbspace between its begin and end pages (0 when none) and whether a
// further begin page is expected; a restart sets them back as the last
// finished unit left them.
void arc_control_get(int32_t *dbspace, int32_t *more_expected);
void arc_control_set(int32_t dbspace, int32_t more_expected);
