#include "kqutil/vaultscan/arc_restart.h"

#include <string.h>

#include "kqutil/vaultscan/arc_codec.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_sv_page.h"

extern "C" void arc_restart_page_build(uint8_t *page) {
  memset(page, 0, ARC_PAGE_SIZE);
  arc_put32(page + 0, 1);
  arc_put32(page + 4, ARC_RESTART_STAMP);
  arc_put16(page + 12, 24);
  arc_put16(page + 14, 4068);
  arc_put32(page + 4092, ARC_RESTART_STAMP);
}

extern "C" int32_t arc_restart_page_init(int32_t is_new) {
  if (!is_new) return 0;
  uint8_t page[ARC_PAGE_SIZE];
  arc_restart_page_build(page);
  if (arc_save_page("TP", page, ARC_SAVE_REPLACE) != ARC_PAGE_SIZE) {
    arc_message(MSG_ERROR, "Unable to init restart feature");
    return -1;
  }
  return 0;
}
