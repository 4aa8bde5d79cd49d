// The server configuration file from outside: any bytes read, printed and
// rewritten give results 0 or -1, terminated text fields within their
// widths, and a rewritten file that reads back.
// fuzz-libs: tavl_server_config tavl_net tavl_runtime tavl_oslib tavl_locale tavl_win32
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "server_config/kqconfig.h"
#include "server_config/kqconfig_struct.h"

static std::string dir;

static void remove_dir() {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

static void write_file(const std::string &path, const void *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(data, 1, size, f);
  fclose(f);
}

static void check_record(const kqconfig_rec &rec) {
  for (const kqconfig_param &p : kqconfig_params)
    if (p.kind == KQ_T && strnlen(reinterpret_cast<const char *>(&rec) + p.offset, p.size) >= p.size)
      __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (dir.empty()) {
    char tmpl[] = "/tmp/kqcfgfuzzXXXXXX";
    if (!mkdtemp(tmpl)) return 0;
    dir = tmpl;
    atexit(remove_dir);
    std::filesystem::create_directories(dir + "/etc");
    // A template naming every parameter, as the shipped one does.
    std::string t = "# template\n";
    for (const kqconfig_param &p : kqconfig_params) t += std::string(p.name) + " # " + p.name + "\n";
    write_file(dir + "/etc/kqconfig.std", t.data(), t.size());
    setenv("TAVERLINDIR", dir.c_str(), 1);
  }
  const std::string cfg = dir + "/etc/kqconfig";
  write_file(cfg, data, size);
  static kqconfig_rec rec;
  memset(&rec, 0, sizeof rec);
  int32_t rc = kqconfig_read(KQCONFIG_READ, cfg.c_str(), nullptr, &rec);
  if (rc != 0 && rc != -1) __builtin_trap();
  check_record(rec);
  if (rc != 0) return 0;
  const std::string printed = dir + "/printed";
  kqfile *print = kqfile_open(printed.c_str(), "w");
  if (kqconfig_read(KQCONFIG_PRINT, cfg.c_str(), print, &rec) != 0) __builtin_trap();
  kqfile_close(print);
  if (kqconfig_read(KQCONFIG_REWRITE, cfg.c_str(), nullptr, &rec) != 0) __builtin_trap();
  static kqconfig_rec again;
  memset(&again, 0, sizeof again);
  if (kqconfig_read(KQCONFIG_READ_NO_DEFAULTS, cfg.c_str(), nullptr, &again) != 0) __builtin_trap();
  check_record(again);
  kqconfig_langmap_clear();
  return 0;
}
