// Archive pages from outside (a tape, the backup tool's pipe): any bytes cut
// into 4096-byte pages go through the page scan with every check on, the
// reserve and control pages they leave are read back, and nothing reads or
// writes outside a page or a table. The first byte picks the archive version
// and the slot-check level.
// fuzz-libs: tavl_vaultscan tavl_oslib tavl_locale tavl_runtime tavl_win32
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include "kqutil/vaultscan/arc_control.h"
#include "kqutil/vaultscan/arc_reserve.h"
#include "fuzz/vs_fuzz_util.h"

static int runs = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!vs_fuzz::work_dir_ready("/tmp/vspagefuzzXXXXXX")) return 0;
  if (size == 0) return 0;
  if (runs++ % 64 == 0 && !vs_fuzz::fresh_state()) return 0;
  vs_fuzz::scan_pages(data, size);
  arc_check_control_pages();
  arc_validate_reserve_pages();
  return 0;
}
