// The blobspace checks after the scan: every overhead page of each
// blobspace chunk seen, and the first page of every blobpage that a saved
// free-map page marks in use on the archive.
//
// Blob address: chunk in bits 20-31, blobpage of the chunk in bits 0-19.
// Free-map page (kind 14, saved "BF"): 508 entries of 8 bytes from offset
// 24; entry i covers blobpage (page offset of the map page × 508 + i) of its
// chunk and bit 31 of its first int32 marks the blobpage in use.
// Physical page of blob address b: (b & 0xFFF00000) + the chunk's overhead
// pages + (b & 0xFFFFF) × (blobpage size in bytes / 4096).
#pragma once
#include <stdint.h>

#include "kqutil/vaultscan/arc_chunk.h"

enum { ARC_BLOBMAP_ENTRIES = 508 };

extern "C" {
// 0, or minus the number of problems.
int32_t arc_check_blob_chunks(void);
int32_t arc_check_blob_overhead(arc_chunk_system *cs);
// The chunk's bitmap image loaded in cs: minus the missing overhead pages.
int32_t arc_check_overhead_pages(int32_t chunk, arc_chunk_system *cs);
int32_t arc_check_blob_map_page(const uint8_t *page, arc_chunk_system *cs);
// 0 or -1.
int32_t ptbmap(uint32_t blob_address, uint32_t *physical);
}
