/*
 * Checks blobspace pages against the bitmaps that the scan filled. arc_check_blob_chunks drives
 * it: first the overhead pages of the blobspace chunks, then the saved map pages, whose entries
 * ptbmap turns into physical addresses for arc_chunk_test_pages. The chunk and dbspace records
 * must already be in the reserve store and arc_chunks must be set; without arc_chunks the result
 * is -1.
 */
#include "kqutil/vaultscan/arc_blob.h"

#include <stdlib.h>
#include <string.h>

#include "kqutil/vaultscan/arc_codec.h"
#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_page.h"
#include "kqutil/vaultscan/arc_reserve.h"
#include "kqutil/vaultscan/arc_sv_page.h"

extern "C" int32_t ptbmap(uint32_t b, uint32_t *physical) {
  int32_t c = (int32_t)(b >> 20);
  const uint8_t *chunk = c >= 1 && c <= ARC_MAX_CHUNK ? arc_reserve_get(ARC_RS_CHUNKS, c) : nullptr;
  if (!chunk) {
    arc_message(MSG_ERROR, "Chunk %d pointer it null", c);
    return -1;
  }
  int32_t d = arc_get16(chunk + 16);
  const uint8_t *dbs = arc_reserve_get(ARC_RS_DBSPACES, d);
  if (!dbs) {
    arc_message(MSG_ERROR, "Dbspace %d pointer is null", d);
    return -1;
  }
  int32_t overhead = arc_get16(chunk + 18);
  int32_t bpsize = arc_get32(dbs + 32);
  int32_t factor = bpsize / 4096;
  if (overhead < 0 || factor <= 0) factor = 1;
  // The sum is kept in 64 bits so that the limit test sees it before it is narrowed; a value that
  // is too large would otherwise carry into the chunk bits. With 4 overhead pages and 8 KB
  // blobpages, 0x400007 gives 7 × 2 + 4 = 18, so 0x400012.
  uint64_t p = (uint64_t)(b & 0xFFFFF) * (uint64_t)factor + (uint64_t)(overhead < 0 ? 0 : overhead);
  if (p > ARC_BM_MAX_PAGES) return -1;  // beyond any chunk; the caller names the address
  *physical = (b & 0xFFF00000u) + (uint32_t)p;
  return 0;
}

extern "C" int32_t arc_check_overhead_pages(int32_t c, arc_chunk_system *cs) {
  const uint8_t *image = cs->maps[c];
  if (!image) return 0;
  int32_t overhead = arc_get16(image + 18);
  arc_message(MSG_STATUS, "Check overhead pages for blobchunk %.*s ", 128, (const char *)image + 24);
  int32_t problems = 0;
  for (int32_t i = 0; i < overhead; i++) {
    uint32_t a = ((uint32_t)c << 20) + (uint32_t)i;
    arc_message(MSG_DBG1, "Check ovrhd page 0x%X", a);
    // The test lowers count and may rewrite a, so both are set afresh for each page.
    int32_t count = 1;
    if (arc_chunk_test_pages(&a, cs, &count) != 0) problems++;  // the test names the page
  }
  return -problems;
}

extern "C" int32_t arc_check_blob_overhead(arc_chunk_system *cs) {
  int32_t r = 0;
  for (int32_t c = 1; c <= cs->highest_chunk && c <= ARC_MAX_CHUNK; c++) {
    const uint8_t *rec = arc_reserve_get(ARC_RS_CHUNKS, c);
    if (!rec || arc_get16(rec) == 0) continue;
    if (getmap(c, cs) != 0) {
      arc_message(MSG_ERROR, "Could not get chunk %d\n", c);
      continue;
    }
    if (arc_get16(cs->maps[c] + 20) & 0x200) r += arc_check_overhead_pages(c, cs);
  }
  return r;
}

extern "C" int32_t arc_check_blob_map_page(const uint8_t *page, arc_chunk_system *cs) {
  uint32_t addr = (uint32_t)arc_pg_addr(page);
  uint32_t base = (addr & 0xFFF00000u) + (addr & 0xFFFFF) * ARC_BLOBMAP_ENTRIES;
  int32_t problems = 0;
  for (int32_t i = 0; i < ARC_BLOBMAP_ENTRIES; i++) {
    uint32_t b = base + (uint32_t)i;
    uint32_t physical = 0;
    // The page offset times 508 can run past 20 bits: on map page 2064, entry 64 would be blobpage
    // 1048576, which already carries into the next chunk's number.
    if ((b & 0xFFF00000u) != (addr & 0xFFF00000u) || ptbmap(b, &physical) != 0) {
      arc_message(MSG_ERROR, "BLOB Page 0x%08x cannot be mapped to a physical page", b);
      problems++;
      continue;
    }
    if (!((uint32_t)arc_get32(page + ARC_PG_HEADER + 8 * i) & 0x80000000u)) continue;
    uint32_t a = physical;
    int32_t count = 1;
    if (arc_chunk_test_pages(&a, cs, &count) != 0) {
      arc_message(MSG_ERROR, "BLOB Page 0x%08x, addr 0x%08x not found", b, physical);
      problems++;
    }
  }
  return -problems;
}

extern "C" int32_t arc_check_blob_chunks(void) {
  arc_chunk_system *cs = arc_chunks;
  if (!cs) return -1;
  int32_t r = arc_check_blob_overhead(cs);
  FILE *list = arc_list_saved_pages("BF");
  int32_t pages = 0;
  while (uint8_t *page = arc_next_listed_page(list)) {
    pages++;
    // A map page with problems lowers the result by one, however many of its blobpages failed,
    // while the overhead check counts single pages.
    if (arc_check_blob_map_page(page, cs) < 0) r--;
    free(page);
  }
  arc_list_close(list);
  // No free-map page was saved (no list, or an empty one): nothing marks a
  // blobpage in use.
  if (pages == 0) arc_message(MSG_STATUS, "NO Blob chunks to validate.");
  return r;
}
