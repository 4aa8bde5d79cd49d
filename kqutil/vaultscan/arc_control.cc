#include "kqutil/vaultscan/arc_control.h"

#include <stdio.h>

#include "kqutil/vaultscan/arc_codec.h"
#include "kqutil/vaultscan/arc_pending.h"
#include "kqutil/vaultscan/arc_sv_page.h"

extern "C" int32_t arc_save_control_page(const uint8_t *page) {
  uint16_t flags = (uint16_t)arc_get16(page + 10);
  if (flags & 0x4000) return arc_save_dbspace_control_page(page);
  char name[16];
  snprintf(name, sizeof name, "VS.%04X", flags);
  return arc_save_page_as(name, page, ARC_SAVE_UNIQUE);
}
