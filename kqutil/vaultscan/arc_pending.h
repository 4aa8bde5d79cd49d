// Operations of the checker's check run, checks and input modules that this
// tree does not hold yet. Each stands in until its module is added: it
// reports that the feature is missing and fails, or (for the partition-page
// hooks of the scan, which only collect pages for the table checks) has
// nothing to do.
#pragma once
#include <stdint.h>

#include "kqutil/vaultscan/arc_chunk.h"

extern "C" {
// The scan's partition-page hooks: the current dbspace's tblspace page and
// the saving of a partition page. 0.
int32_t arc_tblspace_page(const uint8_t *page, arc_chunk_system *cs);
int32_t arc_save_partition_page(const uint8_t *page);
// Checks after the scan: -1 with an error naming the missing check.
int32_t arc_check_tables(void);
int32_t arc_check_blob_chunks(void);
// The INFO reports of a check run: a debug line only.
void arc_info_write(void);
// Resuming a check (-R, -T): a fatal error.
int32_t arc_restart(void);
// The XBSA input driver: open -1 with an error; read -1; close 0.
int32_t arc_bsa_open(void **gfd, uint8_t **buffer);
int32_t arc_bsa_read(void *gfd, uint8_t **buffer);
int32_t arc_bsa_close(void *gfd);
// The find-pages mode: a fatal error naming the missing mode.
void arc_find_pages(void);
}
