#include "kqutil/vaultscan/arc_pending.h"

#include "kqutil/vaultscan/arc_message.h"

extern "C" void arc_reserve_tables_clear(void) {}
extern "C" void arc_reserve_tables_free(void) {}

extern "C" int32_t arc_save_dbspace_control_page(const uint8_t *) {
  arc_message(MSG_ERROR, "Dbspace control pages cannot be kept by this build of vaultscan.");
  return -1;
}

extern "C" void arc_check_run(void) {
  arc_message(MSG_ERROR | MSG_FATAL, "The check run is not part of this build of vaultscan.");
}

extern "C" void arc_find_pages(void) {
  arc_message(MSG_ERROR | MSG_FATAL, "The find-pages mode is not part of this build of vaultscan.");
}

extern "C" void arc_perf_scan(void) {
  arc_message(MSG_ERROR | MSG_FATAL, "The performance scan is not part of this build of vaultscan.");
}
