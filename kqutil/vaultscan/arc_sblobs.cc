// The blobspace rule of the scan and the smart-blob hook.
#include <string.h>

#include "kqutil/vaultscan/arc_chunk.h"
#include "kqutil/vaultscan/arc_codec.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_page.h"
#include "kqutil/vaultscan/arc_scan.h"

namespace {

// Pages of the current blobpage still to pass over, its stamp and its first
// 36 bytes (blob address at 0, bpg_used at 20).
int32_t blob_pages_left = 0;
int32_t blob_stamp = 0;
uint8_t blob_head[36];

}  // namespace

void arc_sblobs_reset(void) {
  blob_pages_left = 0;
  blob_stamp = 0;
  memset(blob_head, 0, sizeof blob_head);
}

void arc_sblobs_get(int32_t *pages_left, int32_t *stamp, uint8_t head[36]) {
  *pages_left = blob_pages_left;
  *stamp = blob_stamp;
  memcpy(head, blob_head, sizeof blob_head);
}

void arc_sblobs_set(int32_t pages_left, int32_t stamp, const uint8_t head[36]) {
  // A blobpage spans at most ceil((0x7FFFFFFF + 40) / 4096) archive pages.
  blob_pages_left = pages_left < 0 ? 0 : pages_left > (1 << 19) ? (1 << 19) : pages_left;
  blob_stamp = stamp;
  memcpy(blob_head, head, sizeof blob_head);
}

extern "C" int32_t arc_sblob_page(const uint8_t *) { return 0; }

extern "C" int32_t arc_scan_blobspace_page(const uint8_t *page) {
  int32_t kind = arc_pg_kind(page);
  if (blob_pages_left == 0 && kind != 12) return 0;
  const uint8_t *space = arc_chunks ? (const uint8_t *)arc_chunks->current_dbspace : nullptr;
  if (space && !(arc_get32(space + 4) & 0x10)) {
    arc_message(MSG_ERROR, "Incorrectly processing blobspaces (dbspace %d)", arc_get32(space));
    return 0;
  }
  if (blob_pages_left > 0) {
    blob_pages_left--;
    return 1;
  }
  if (kind != 12 || arc_pg_addr(page) == 1) return 0;
  memcpy(blob_head, page, sizeof blob_head);
  int32_t used = arc_get32(blob_head + 20);
  if (used < 0) {
    arc_message(MSG_ERROR,
                "BLOB space incorrect (bpg_used).\n blob_pg_stamp 0x%X != bstamp2 0x%X blobaddr = 0x%X, blobused %d",
                (uint32_t)blob_stamp, (uint32_t)arc_pg_stamp2(page), (uint32_t)arc_get32(blob_head), used);
    blob_pages_left = 0;  // nothing sound to pass over: the next page is scanned
  } else {
    // The blobpage spans ceil((bpg_used + 40) / 4096) archive pages.
    blob_pages_left = (int32_t)((((int64_t)used + 4135) >> 12) - 1);
  }
  blob_stamp = arc_pg_stamp(page);
  if (arc_chunks) arc_chunk_mark_page((uint32_t)arc_pg_addr(page), arc_chunks);
  return 1;
}
