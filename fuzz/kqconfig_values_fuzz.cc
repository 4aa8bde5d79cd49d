// Structured configuration values and the validation from outside: any
// value text given to the NETTYPE, VPCLASS and DBSERVERALIASES parsers
// gives 0 or -1 with terminated names, and any record the reader accepts
// validates to 0 or -1 with table sizes that are powers of two.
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
#include "server_config/kqconfig_validate.h"

static std::string dir;

static void remove_dir() {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (dir.empty()) {
    char tmpl[] = "/tmp/kqvalfuzzXXXXXX";
    if (!mkdtemp(tmpl)) return 0;
    dir = tmpl;
    atexit(remove_dir);
    std::filesystem::create_directories(dir + "/etc");
    setenv("TAVERLINDIR", dir.c_str(), 1);
    setenv("TAVL_W32_ROOT", (dir + "/w32").c_str(), 1);  // no message service here
    std::string t = "# template\n";
    for (const kqconfig_param &p : kqconfig_params) t += std::string(p.name) + " # " + p.name + "\n";
    FILE *f = fopen((dir + "/etc/kqconfig.std").c_str(), "wb");
    if (!f) return 0;
    fwrite(t.data(), 1, t.size(), f);
    fclose(f);
  }
  std::string value(reinterpret_cast<const char *>(data), size);
  value.resize(strnlen(value.c_str(), value.size()));

  static kqconfig_rec rec;
  memset(&rec, 0, sizeof rec);
  asf_names_rec e;
  int32_t poll, conns, cls;
  int32_t rc = kqconfig_parse_nettype(0, value.c_str(), &e, &poll, &conns, &cls, &rec);
  if (rc != 0 && rc != -1) __builtin_trap();
  if (strnlen(e.protocol, sizeof e.protocol) >= sizeof e.protocol) __builtin_trap();
  kqconfig_vpclass vp;
  rc = kqconfig_parse_vpclass(value.c_str(), &vp);
  if (rc != 0 && rc != -1) __builtin_trap();
  if (strnlen(vp.name, sizeof vp.name) >= sizeof vp.name) __builtin_trap();
  std::string copy = value;
  kqconfig_aliases(KQCONFIG_ALIASES_READ, copy.data(), (int32_t)copy.size() + 1, &rec);
  char joined[KQCONFIG_ALIAS_TEXT + 1];
  kqconfig_aliases(KQCONFIG_ALIASES_PRINT, joined, sizeof joined, &rec);
  if (strlen(joined) > KQCONFIG_ALIAS_TEXT) __builtin_trap();

  // The same bytes as a configuration file, then validated.
  const std::string cfg = dir + "/etc/kqconfig";
  FILE *f = fopen(cfg.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  memset(&rec, 0, sizeof rec);
  if (kqconfig_read(KQCONFIG_READ, cfg.c_str(), nullptr, &rec) == 0) {
    for (int32_t report : {0, 1}) {
      rc = kqconfig_validate(report, &rec);
      if (rc != 0 && rc != -1) __builtin_trap();
      int32_t t = kqconfig_lock_table(), b = kqconfig_buffer_table();
      if (t <= 0 || (t & (t - 1)) || b <= 0 || (b & (b - 1))) __builtin_trap();
      kqconfig_shm_estimate_kb(&rec);
    }
  }
  kqconfig_langmap_clear();
  return 0;
}
