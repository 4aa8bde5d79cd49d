// Helpers of the archive-page fuzz targets: one work directory for the
// process (removed at exit) holding the find file and saved pages, a fresh
// scan state between inputs, and the input fed as 4096-byte pages.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kqutil/vaultscan/arc_chunk.h"
#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_control.h"
#include "kqutil/vaultscan/arc_init.h"
#include "kqutil/vaultscan/arc_message.h"
#include "kqutil/vaultscan/arc_reserve.h"
#include "kqutil/vaultscan/arc_scan.h"

namespace vs_fuzz {

inline std::string &work_dir() {
  static std::string dir;
  return dir;
}

inline void remove_work_dir() {
  std::error_code ec;
  std::filesystem::remove_all(work_dir(), ec);
}

// On the first call makes the work directory from tmpl (mkdtemp form),
// enters it (the find file is ./find_file) and sets the configuration
// defaults with storage there and messages discarded. False when that
// first set-up fails.
inline bool work_dir_ready(const char *tmpl) {
  std::string &dir = work_dir();
  if (!dir.empty()) return true;
  std::string made = tmpl;
  if (!mkdtemp(made.data())) return false;
  dir = made;
  atexit(remove_work_dir);
  if (chdir(dir.c_str()) != 0) return false;
  arc_config_defaults();
  snprintf(arc_config.storage, sizeof arc_config.storage, "%s", dir.c_str());
  snprintf(arc_config.msgpath, sizeof arc_config.msgpath, "/dev/null");
  arc_config.debug = 8;
  return true;
}

// A fresh work directory state: old files deleted, tables and scan state
// forgotten, so that a long run does not pile up saved pages.
inline bool fresh_state() {
  arc_reserve_tables_clear();
  arc_control_reset();
  arc_scan_reset();
  arc_delete_old_files();
  arc_chunk_system_free(arc_chunks);
  arc_chunks = nullptr;
  return arc_storage_init(1) != nullptr;
}

// The first byte picks the page version, the slot-check level and the
// control word; the rest goes through the page scan in checks mode as
// 4096-byte pages, the last one padded with zeros. size is at least 1.
inline void scan_pages(const uint8_t *data, size_t size) {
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
}

}  // namespace vs_fuzz
