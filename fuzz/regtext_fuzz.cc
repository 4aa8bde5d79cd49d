// Registry text (".reg") from outside. Import into an empty registry either
// fails with an error and the line, or succeeds; then every hive is
// exported, the registry emptied, the export imported, and exported again:
// the two exports are the same text (export, import, export is an
// identity: nothing stored is lost or changed on the way out and in).
// fuzz-libs: tavl_win32
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "win32/w32_core.h"
#include "win32/w32_reg_text.h"
#include "win32/w32_registry.h"

namespace {

std::string g_machine_dir;
const char *const kRoots[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS",
                              "HKEY_CLASSES_ROOT"};

void empty_registry() {
  std::error_code ec;
  std::filesystem::remove_all(g_machine_dir, ec);
}

// One ".reg" text per hive.
std::vector<std::string> export_all() {
  std::vector<std::string> out;
  for (const char *r : kRoots) {
    out.emplace_back();
    FUZZ_CHECK(w32_reg_export(r, nullptr, &out.back()) == 0);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string root = fuzz::scratch_dir() + "/w32";
  setenv("TAVL_W32_ROOT", root.c_str(), 1);
  setenv("TAVL_W32_COMPUTERNAME", "FUZZBOX", 1);
  w32_root_reset();
  g_machine_dir = root + "/registry/FUZZBOX";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1 << 16)) return 0;
  empty_registry();
  std::string text(reinterpret_cast<const char *>(data), size);
  int line = -1;
  LONG rc = w32_reg_import(text, nullptr, &line);
  if (rc != 0) {
    FUZZ_CHECK(line >= 0);
    return 0;
  }
  const std::vector<std::string> once = export_all();
  empty_registry();
  for (const std::string &hive : once) {
    line = -1;
    rc = w32_reg_import(hive, nullptr, &line);
    if (rc != 0) {
      fprintf(stderr, "the export does not import: error %ld at line %d\n%s", long(rc), line,
              hive.c_str());
      abort();
    }
  }
  const std::vector<std::string> twice = export_all();
  for (size_t i = 0; i < once.size(); ++i) {
    if (once[i] != twice[i]) {
      fprintf(stderr, "export, import, export differ:\n%s----\n%s", once[i].c_str(),
              twice[i].c_str());
      abort();
    }
  }
  return 0;
}
