/*
 * Leaves both out-parameters untouched, so a caller has no handle or buffer after the failed open.
 */
#include "kqutil/vaultscan/arc_pending.h"

#include "kqutil/vaultscan/arc_message.h"

extern "C" int32_t arc_bsa_open(void **, uint8_t **) {
  arc_message(MSG_ERROR, "XBSA input is not part of this build of vaultscan.");
  return -1;
}
extern "C" int32_t arc_bsa_read(void *, uint8_t **) { return -1; }
extern "C" int32_t arc_bsa_close(void *) { return 0; }
