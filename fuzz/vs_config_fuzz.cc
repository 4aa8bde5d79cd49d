// The archive checker's configuration file from outside: any bytes give a
// block of settings inside its ranges (clamped cache size, version 5, 7 or 9,
// a block size that fits 32 bits, terminated texts), never a crash.
// fuzz-libs: tavl_vaultscan tavl_oslib tavl_locale tavl_runtime tavl_win32
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kqutil/vaultscan/arc_config.h"
#include "kqutil/vaultscan/arc_message.h"

static std::string dir;

static void remove_dir() {
  unlink((dir + "/cfg").c_str());
  unlink((dir + "/log").c_str());
  rmdir(dir.c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (dir.empty()) {
    char tmpl[] = "/tmp/vscfgfuzzXXXXXX";
    if (!mkdtemp(tmpl)) return 0;
    dir = tmpl;
    atexit(remove_dir);
  }
  // The log path stays the target's own: a VS_MSGPATH of the input would
  // have the fuzzer append to any file it names.
  std::string text((const char *)data, size);
  for (size_t at = 0; (at = text.find("VS_MSGPATH", at)) != std::string::npos; at += 10) text[at + 9] = 'X';
  std::string cfg = dir + "/cfg";
  FILE *f = fopen(cfg.c_str(), "wb");
  if (!f) return 0;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  arc_message_reset();
  unlink((dir + "/log").c_str());
  arc_mode = 0;
  arc_config_defaults();
  snprintf(arc_config.msgpath, sizeof arc_config.msgpath, "%s/log", dir.c_str());
  arc_read_config(cfg.c_str());
  if (arc_config.chunk_lrus < 3 || arc_config.chunk_lrus > 300) __builtin_trap();
  if (arc_config.kj_version != 5 && arc_config.kj_version != 7 && arc_config.kj_version != 9) __builtin_trap();
  if (arc_config.block_size < 0 || arc_config.block_size > ARC_TAPEBLOCK_MAX * 1024) __builtin_trap();
  for (const char *t : {arc_config.storage, arc_config.msgpath, arc_config.find_file, arc_config.tape_dev,
                        arc_config.zqbar, arc_config.bsalib})
    if (strnlen(t, ARC_TEXT_MAX + 1) > ARC_TEXT_MAX) __builtin_trap();
  for (int i = 0; i <= ARC_CHUNK_MAX; i++)
    if (arc_config.restore_table[i] != ARC_RESTORE_DENIED && (i == 0 || arc_config.restore_table[i] != ARC_RESTORE_ALLOWED))
      __builtin_trap();
  arc_message_reset();
  return 0;
}
