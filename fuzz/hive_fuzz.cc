// Hive files from outside. The input is the main file of a hive (its
// trailing checksum recomputed, so that mutations reach the reader rather
// than the checksum test): decoding and encoding again give the same bytes,
// and the registry calls over such a hive open, enumerate, query, export,
// create and set as they would over any other, or fail with an error.
// fuzz-libs: tavl_win32
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "win32/w32_core.h"
#include "win32/w32_reg_text.h"
#include "win32/w32_reg_tree.h"
#include "win32/w32_registry.h"

namespace {

std::string g_hive;  // the main file of HKEY_LOCAL_MACHINE

void reseal(std::string *bytes) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i + 8 < bytes->size(); i++) {
    h ^= static_cast<unsigned char>((*bytes)[i]);
    h *= 1099511628211ull;
  }
  for (int i = 0; i < 8; i++) (*bytes)[bytes->size() - 8 + i] = char((h >> (8 * i)) & 0xFF);
}

// Replaces the hive's main file (a new file, so the registry's cache sees a
// change) and removes its volatile file.
void install(const std::string &bytes) {
  std::string tmp = g_hive + ".in";
  FILE *fp = fopen(tmp.c_str(), "wb");
  if (!fp) abort();
  if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), fp) != bytes.size()) abort();
  fclose(fp);
  if (rename(tmp.c_str(), g_hive.c_str()) != 0) abort();
  unlink((g_hive + ".volatile").c_str());
}

// Every key and value below k through the calls, at most `budget` keys.
void walk(HKEY k, int depth, int *budget) {
  if (depth > 600 || --*budget < 0) return;
  DWORD nsub = 0, max_sub = 0, nval = 0, max_name = 0, max_data = 0;
  char cls[64];
  DWORD ncls = sizeof cls;
  if (RegQueryInfoKeyA(k, cls, &ncls, nullptr, &nsub, &max_sub, nullptr, &nval, &max_name,
                       &max_data, nullptr, nullptr) != 0)
    return;
  std::vector<char> name(max_name + 1);
  std::vector<BYTE> data(max_data + 1);
  for (DWORD i = 0; i < nval + 1; i++) {
    DWORD nn = DWORD(name.size()), nd = DWORD(data.size()), type = 0;
    if (RegEnumValueA(k, i, name.data(), &nn, nullptr, &type, data.data(), &nd) != 0) break;
    FUZZ_CHECK(nn < name.size() && nd <= data.size());
    DWORD q = DWORD(data.size());
    RegQueryValueExA(k, std::string(name.data(), nn).c_str(), nullptr, &type, data.data(), &q);
  }
  for (DWORD i = 0; i < nsub + 1; i++) {
    char child[256];
    DWORD n = sizeof child;
    if (RegEnumKeyExA(k, i, child, &n, nullptr, nullptr, nullptr, nullptr) != 0) break;
    FUZZ_CHECK(n < sizeof child);
    HKEY sub = nullptr;
    if (RegOpenKeyExA(k, std::string(child, n).c_str(), 0, KEY_ALL_ACCESS, &sub) == 0) {
      walk(sub, depth + 1, budget);
      RegCloseKey(sub);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string root = fuzz::scratch_dir() + "/w32";
  setenv("TAVL_W32_ROOT", root.c_str(), 1);
  setenv("TAVL_W32_COMPUTERNAME", "FUZZBOX", 1);
  w32_root_reset();
  // Creating a key makes the machine's folder; its main file is then known.
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                      nullptr) != 0)
    abort();
  RegCloseKey(k);
  g_hive = root + "/registry/FUZZBOX/HKEY_LOCAL_MACHINE";
  struct stat st;
  if (stat(g_hive.c_str(), &st) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 20)) return 0;
  std::string bytes(reinterpret_cast<const char *>(data), size);
  if (bytes.size() >= 28) reseal(&bytes);

  // The codec alone: what decodes encodes to a file that decodes to the same.
  w32_reg_key tree;
  uint64_t next = 0;
  if (w32_reg_decode(bytes, false, &tree, &next)) {
    const std::string again = w32_reg_encode(tree, false, next);
    w32_reg_key tree2;
    uint64_t next2 = 0;
    FUZZ_CHECK(w32_reg_decode(again, false, &tree2, &next2));
    FUZZ_CHECK(w32_reg_encode(tree2, false, next2) == again);
  }

  // Through the calls.
  install(bytes);
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "", 0, KEY_ALL_ACCESS, &k) == 0) {
    int budget = 2000;
    walk(k, 0, &budget);
    RegCloseKey(k);
  }
  std::string out;
  w32_reg_export("HKEY_LOCAL_MACHINE", nullptr, &out);
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &k, nullptr) == 0) {
    RegSetValueExA(k, "v", 0, REG_SZ, reinterpret_cast<const BYTE *>("x"), 2);
    RegCloseKey(k);
  }
  return 0;
}
