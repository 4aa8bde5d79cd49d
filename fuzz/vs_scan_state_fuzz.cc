// The scan state a restart takes up again, from outside: any bytes as the
// state file S/SAVE/ST.00000001 complete the restart record when they name
// an unrecorded unit, are loaded (or refused), and the held
// tblspace page they may carry then maps page addresses and names a
// partition page; nothing reads outside the file, a page or a table.
// fuzz-libs: tavl_vaultscan tavl_oslib tavl_locale tavl_runtime tavl_win32
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "kqutil/vaultscan/arc_partn.h"
#include "kqutil/vaultscan/arc_restart.h"
#include "kqutil/vaultscan/arc_sv_page.h"
#include "fuzz/vs_fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!vs_fuzz::work_dir_ready("/tmp/vsstatefuzzXXXXXX")) return 0;
  if (!vs_fuzz::fresh_state()) return 0;
  std::string path = vs_fuzz::work_dir() + "/SAVE/ST.00000001";
  if (arc_write_file(path.c_str(), data, (int32_t)(size < (1u << 16) ? size : (1u << 16)), ARC_SAVE_REPLACE) != 0)
    return 0;
  arc_mode = ARC_CHECKS | ARC_RESTART | ARC_TAPE;
  arc_scan_state_complete_record();
  arc_scan_state_load(arc_chunks);
  int32_t d = 0;
  uint32_t logical = 0;
  for (uint32_t address : {0x100000u, 0x10000Eu, 0x200010u, 0xFFFFFFFFu}) arc_partn_locate(nullptr, address, &d, &logical);
  if (size >= 2 * 4096) arc_partn_save(data + 4096);
  arc_scan_state_save(arc_chunks);
  return 0;
}
