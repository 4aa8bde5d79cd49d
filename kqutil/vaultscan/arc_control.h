// Control pages of an archive (pg_addr -1): archive-level pages are kept as
// S/SAVE/VS.%04X (pg_flags, int16 at offset 10) under a unique name, so that
// the same flags met three times give VS.0006, VS.0006.1 and VS.0006.2;
// pages with pg_flags bit 0x4000 open and close a dbspace and go to the
// dbspace control-page saver.
#pragma once
#include <stdint.h>

extern "C" {
// 4096, or negative.
int32_t arc_save_control_page(const uint8_t *page);
}
