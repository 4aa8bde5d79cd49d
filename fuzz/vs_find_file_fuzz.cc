// The checker's text files read back: the find file of the -F mode (pairs of
// numbers, field widths bounded) and the extent file that the extent check
// sorts into its report. The first byte picks which one the rest becomes.
// fuzz-libs: tavl_vaultscan tavl_oslib tavl_locale tavl_runtime tavl_win32
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kqutil/vaultscan/arc_codec.h"
#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_dbspace.h"
#include "kqutil/vaultscan/arc_find_page.h"

static std::string dir;

static void remove_dir() {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (dir.empty()) {
    char tmpl[] = "/tmp/vsfindfuzzXXXXXX";
    if (!mkdtemp(tmpl)) return 0;
    dir = tmpl;
    atexit(remove_dir);
    arc_config_defaults();
    snprintf(arc_config.storage, sizeof arc_config.storage, "%s", dir.c_str());
    snprintf(arc_config.msgpath, sizeof arc_config.msgpath, "/dev/null");
    snprintf(arc_config.find_file, sizeof arc_config.find_file, "%s/find_file", dir.c_str());
    mkdir((dir + "/SAVE").c_str(), 0700);
    mkdir((dir + "/INFO").c_str(), 0700);
  }
  if (size == 0) return 0;
  bool find = data[0] & 1;
  std::string path = find ? std::string(arc_config.find_file) : dir + "/SAVE/DBS.1";
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data + 1, 1, size - 1, f);
  fclose(f);
  if (find) {
    arc_find_list *list = arc_find_list_read();
    if (list) {
      uint8_t page[4096] = {};
      for (uint32_t a : {0x100000u, 0x200010u, 0xFFFFFFFFu}) {
        arc_put32(page, (int32_t)a);
        arc_find_list_match(page, list);
      }
      free(list);
    }
  } else {
    arc_extent_check_overlap(1);
  }
  return 0;
}
