// The archive page as the checker reads it: 4096 bytes, integers
// little-endian (arc_codec.h), never cast onto a struct.
//
//   0  int32 pg_addr    chunk number in bits 20-31, page offset in bits 0-19;
//                       -1 (versions 7 and 9) or -5..-1 (version 5) marks an
//                       archive control page; 0 marks no page
//   4  int32 pg_stamp   8  int16 pg_nslots   10 int16 pg_flags
//   12 int16 pg_frptr   14 int16 pg_frcnt
//   16 int32 next       next page (reserve, free-list pages); the restart
//                       page's highest unit
//   20 int32 count      continuation count (reserve pages), bpg_used
//                       (blobpages)
//   24 ...   data
//   4092 - 4i int16     slot i (1 = first): offset of its data
//   4094 - 4i int16     slot i: length in the low 14 bits
//   4092 int32 PG_STAMP2, equal to pg_stamp
//
// Page kind = pg_flags & 0x111F.
#pragma once
#include <stdint.h>

#include "kqutil/vaultscan/arc_codec.h"

enum {
  ARC_PG_ADDR = 0,
  ARC_PG_STAMP = 4,
  ARC_PG_NSLOTS = 8,
  ARC_PG_FLAGS = 10,
  ARC_PG_FRPTR = 12,
  ARC_PG_FRCNT = 14,
  ARC_PG_NEXT = 16,
  ARC_PG_COUNT = 20,
  ARC_PG_HEADER = 24,       // sizeof(page_t)
  ARC_PG_STAMP2 = 4092,
  ARC_RPAGESIZ = 4096,
  ARC_PAGEFREE = 4068,      // free bytes of an empty page
  ARC_PG_MAX_SLOTS = (ARC_PG_STAMP2 - ARC_PG_HEADER) / 4,  // 1017: a slot table that fits the page
  ARC_KIND_MASK = 0x111F,
};

inline int32_t arc_pg_addr(const uint8_t *p) { return arc_get32(p + ARC_PG_ADDR); }
inline int32_t arc_pg_stamp(const uint8_t *p) { return arc_get32(p + ARC_PG_STAMP); }
inline int32_t arc_pg_nslots(const uint8_t *p) { return arc_get16(p + ARC_PG_NSLOTS); }
inline int32_t arc_pg_flags(const uint8_t *p) { return (uint16_t)arc_get16(p + ARC_PG_FLAGS); }
inline int32_t arc_pg_frptr(const uint8_t *p) { return arc_get16(p + ARC_PG_FRPTR); }
inline int32_t arc_pg_frcnt(const uint8_t *p) { return arc_get16(p + ARC_PG_FRCNT); }
inline int32_t arc_pg_next(const uint8_t *p) { return arc_get32(p + ARC_PG_NEXT); }
inline int32_t arc_pg_count(const uint8_t *p) { return arc_get32(p + ARC_PG_COUNT); }
inline int32_t arc_pg_stamp2(const uint8_t *p) { return arc_get32(p + ARC_PG_STAMP2); }
inline int32_t arc_pg_kind(const uint8_t *p) { return arc_pg_flags(p) & ARC_KIND_MASK; }
// Slot i's offset (signed) and length (low 14 bits); i from 1, not checked.
inline int32_t arc_slot_offset(const uint8_t *p, int32_t i) { return arc_get16(p + ARC_PG_STAMP2 - 4 * i); }
inline int32_t arc_slot_length(const uint8_t *p, int32_t i) {
  return (uint16_t)arc_get16(p + ARC_PG_STAMP2 + 2 - 4 * i) & 0x3FFF;
}

extern "C" {
// The data of slot i read as a record of size bytes: the page's slot table
// must fit the page (0 <= pg_nslots <= 1017), i must be one of its slots and
// [offset, offset + size) must lie inside the page after the header and
// below the slot table. Null when not, with the reason (the slot-check text
// "slot %d (%d,%d) overlaps page header or slot table %d", or a slot-count
// text) in reason (at least 128 bytes) when reason is given.
const uint8_t *arc_slot_record(const uint8_t *page, int32_t i, int32_t size, char *reason);
// Reports a refused page as the slot check does: the error
// "BAD PAGE %x: %s\n" with the expected address, the page saved with prefix
// "ER" (append), one more slot-check error. Returns 1.
int32_t arc_bad_page(const uint8_t *page, uint32_t expected, const char *reason);
}
