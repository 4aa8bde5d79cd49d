// Archive pages from outside through the whole check run: any bytes cut
// into 4096-byte pages go through the page scan, then the table, free-list,
// extent and blobspace checks read back the partition, free-list and
// free-map pages they left, and the reports are written; nothing reads or
// writes outside a page or a table. The first byte picks the archive version
// and the slot-check level.
// fuzz-libs: tavl_vaultscan tavl_oslib tavl_locale tavl_runtime tavl_win32
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kqutil/vaultscan/arc_blob.h"
#include "kqutil/vaultscan/arc_chunk.h"
#include "kqutil/vaultscan/arc_dbspace.h"
#include "kqutil/vaultscan/arc_info.h"
#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_control.h"
#include "kqutil/vaultscan/arc_init.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_reserve.h"
#include "kqutil/vaultscan/arc_scan.h"

static std::string dir;
static int runs = 0;

static void remove_dir() {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A fresh work directory state: old files deleted, tables and scan state
// forgotten, so that a long run does not pile up saved pages.
static bool fresh_state() {
  arc_reserve_tables_clear();
  arc_control_reset();
  arc_scan_reset();
  arc_delete_old_files();
  arc_chunk_system_free(arc_chunks);
  arc_chunks = nullptr;
  return arc_storage_init(1) != nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (dir.empty()) {
    char tmpl[] = "/tmp/vscheckfuzzXXXXXX";
    if (!mkdtemp(tmpl)) return 0;
    dir = tmpl;
    atexit(remove_dir);
    if (chdir(dir.c_str()) != 0) return 0;  // the find file is ./find_file
    arc_config_defaults();
    snprintf(arc_config.storage, sizeof arc_config.storage, "%s", dir.c_str());
    snprintf(arc_config.msgpath, sizeof arc_config.msgpath, "/dev/null");
    arc_config.debug = 8;
  }
  if (size == 0) return 0;
  if (!fresh_state()) return 0;
  runs++;
  static const int32_t versions[3] = {5, 7, 9};
  arc_config.kj_version = versions[(data[0] >> 2) % 3];
  arc_config.slotcheck = (int16_t)(data[0] & 3);
  arc_config.control_word = (data[0] & 0x80) ? 1u << 28 : 0;
  arc_mode = ARC_CHECKS;
  data++;
  size--;
  std::vector<uint8_t> page(4096);
  for (size_t at = 0; at < size; at += 4096) {
    size_t n = size - at < 4096 ? size - at : 4096;
    memset(page.data(), 0, page.size());
    memcpy(page.data(), data + at, n);
    arc_scan_page(page.data(), arc_chunks);
  }
  arc_check_control_pages();
  arc_check_tables();
  arc_check_blob_chunks();
  arc_info_write();
  unlink("find_file");
  return 0;
}
