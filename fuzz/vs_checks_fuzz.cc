// Archive pages from outside through the whole check run: any bytes cut
// into 4096-byte pages go through the page scan, then the table, free-list,
// extent and blobspace checks read back the partition, free-list and
// free-map pages they left, and the reports are written; nothing reads or
// writes outside a page or a table. The first byte picks the archive version
// and the slot-check level.
// fuzz-libs: tavl_vaultscan tavl_oslib tavl_locale tavl_runtime tavl_win32
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include "kqutil/vaultscan/arc_blob.h"
#include "kqutil/vaultscan/arc_control.h"
#include "kqutil/vaultscan/arc_dbspace.h"
#include "kqutil/vaultscan/arc_info.h"
#include "fuzz/vs_fuzz_util.h"

static int runs = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!vs_fuzz::work_dir_ready("/tmp/vscheckfuzzXXXXXX")) return 0;
  if (size == 0) return 0;
  if (!vs_fuzz::fresh_state()) return 0;
  runs++;
  vs_fuzz::scan_pages(data, size);
  arc_check_control_pages();
  arc_check_tables();
  arc_check_blob_chunks();
  arc_info_write();
  unlink("find_file");
  return 0;
}
