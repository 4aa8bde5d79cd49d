// A chunk bitmap file from outside (a work directory left by an earlier run):
// loading any bytes either refuses the file or gives a bitmap whose length
// matches the file, and marking and testing pages stays inside it.
// fuzz-libs: tavl_vaultscan tavl_oslib tavl_locale tavl_runtime tavl_win32
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "kqutil/vaultscan/arc_chunk.h"
#include "kqutil/vaultscan/arc_codec.h"
#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_message.h"

static std::string dir;

static void remove_dir() {
  unlink((dir + "/CHUNK_BM/c1").c_str());
  rmdir((dir + "/CHUNK_BM").c_str());
  unlink((dir + "/log").c_str());
  rmdir(dir.c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (dir.empty()) {
    char tmpl[] = "/tmp/vsbmfuzzXXXXXX";
    if (!mkdtemp(tmpl)) return 0;
    dir = tmpl;
    mkdir((dir + "/CHUNK_BM").c_str(), 0700);
    atexit(remove_dir);
  }
  std::string path = dir + "/CHUNK_BM/c1";
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  arc_message_reset();
  unlink((dir + "/log").c_str());
  arc_mode = 0;
  arc_config_defaults();
  snprintf(arc_config.msgpath, sizeof arc_config.msgpath, "%s/log", dir.c_str());
  arc_chunk_system *cs = arc_chunk_system_init(3, dir.c_str(), 0);
  if (!cs) return 0;
  cs->highest_chunk = 1;
  cs->state[1] = ARC_CHUNK_OPEN;
  if (getmap(1, cs) == 0) {
    int32_t length = arc_get32(cs->maps[1] + ARC_BM_LENGTH);
    if (length < 1 || length > ARC_BM_MAX_BYTES || (size_t)length + 195 != size) __builtin_trap();
    for (uint32_t p : {0u, 7u, 8u, 0xFFFFFu}) arc_chunk_mark_page(0x100000u | p, cs);
    uint32_t a = 0x100000;
    int32_t n = 0x100000;
    arc_chunk_test_pages(&a, cs, &n);
  }
  arc_chunk_system_free(cs);
  arc_message_reset();
  return 0;
}
