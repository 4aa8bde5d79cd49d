// Message catalogues from outside (any file under the installation
// directory): the input is installed as mirk.qxm and numbers in and around
// its index are looked up into buffers of several sizes. Every look-up ends
// in a text or an error, never a read past the file's data or a buffer.
// fuzz-libs: tavl_runtime
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "runtime/loc_init.h"
#include "runtime/msgcat.h"

namespace {

std::string g_dir, g_file;

void remove_dir() {
  unlink(g_file.c_str());
  for (const char *sub : {"/msg/en_us/0333", "/msg/en_us", "/msg", ""}) rmdir((g_dir + sub).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char dir[] = "/tmp/msgcat_fuzz_XXXXXX";
  if (mkdtemp(dir) == nullptr) abort();
  std::string d = dir;
  for (const char *sub : {"/msg", "/msg/en_us", "/msg/en_us/0333"})
    if (mkdir((d + sub).c_str(), 0755) != 0) abort();
  g_dir = d;
  g_file = d + "/msg/en_us/0333/mirk.qxm";
  atexit(remove_dir);
  setenv("TAVERLINDIR", dir, 1);
  unsetenv("DBLANG");
  setenv("CLIENT_LOCALE", "en_US.819", 1);
  // The catalogue reader is what is fuzzed: the locale is taken as started,
  // so that no locale data is needed.
  loc_state.done_mask = LOC_MODE_CLIENT;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (g_file.empty()) LLVMFuzzerInitialize(nullptr, nullptr);
  FILE *f = fopen(g_file.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  msgcat_reset_thread();
  // The numbers the first index entries name, and a few fixed ones.
  int32_t numbers[12] = {-1200, -1205, -1227, -1299, 1205, 0};
  int count = 6;
  for (size_t at = 4; count < 12 && at + 10 <= size; at += 8) {
    int32_t n16 = static_cast<int16_t>((data[at] << 8) | data[at + 1]);
    numbers[count++] = n16;
  }
  static const uint16_t sizes[] = {1, 9, 64, 600};
  for (int i = 0; i < count; ++i) {
    for (uint16_t s : sizes) {
      char *buf = static_cast<char *>(malloc(s));
      int32_t len = 0;
      int32_t r = msgcat_lookup(numbers[i], buf, s, &len, nullptr);
      if (r == 0 && (memchr(buf, '\0', s) == nullptr || len >= s)) __builtin_trap();
      if (r == MSGCAT_E_CUT && len < s) __builtin_trap();
      free(buf);
    }
  }
  const char *t = msgcat_error_text(-1205);
  if (t == nullptr || memchr(t, '\0', MSGCAT_ERROR_TEXT_SIZE) == nullptr) __builtin_trap();
  return 0;
}
