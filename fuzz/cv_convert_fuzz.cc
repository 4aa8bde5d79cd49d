// Text from outside (process environment values, server replies) through the
// conversion helpers: every helper, on any bytes and with buffers of several
// sizes, writes only inside its buffer and reports what it wrote within it.
// The converters are the locale library's .cvo test fixtures.
// fuzz-libs: tavl_runtime
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "runtime/cv_convert.h"

namespace {

// A plain array, so that the converters stay reachable after the static
// destructors have run (the leak check comes after them).
qz_cv *g_cvs[6];
int g_count = 0;

void load_fixtures() {
  const char *src = getenv("TAVL_SOURCE_DIR");
  const std::string dir = std::string(src ? src : ".") + "/locale/testdata/cvo/";
  for (const char *name : {"byte.cvo", "generic.cvo", "to2.cvo", "from2.cvo", "shift.cvo"}) {
    qz_cv *cv = nullptr;
    if (qz_iconv_open1(&cv, (dir + name).c_str()) == 0) g_cvs[g_count++] = cv;
  }
  g_cvs[g_count++] = nullptr;  // no conversion
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (g_count == 0) load_fixtures();
  if (size == 0 || size > 4096) return 0;
  const int32_t count = static_cast<int32_t>(size);
  const char *in = reinterpret_cast<const char *>(data);
  // A NUL-terminated form too: the terminator of the source code set, which
  // is two zero bytes for a converter of two-byte units; four cover any.
  std::string terminated = std::string(in, size) + std::string(4, '\0');
  for (int i = 0; i < g_count; ++i) {
    qz_cv *cv = g_cvs[i];
    for (int32_t room : {1, 3, count, 2 * count + 5}) {
      char *dst = static_cast<char *>(malloc(static_cast<size_t>(room)));
      int32_t full = 0;
      int32_t r = cv_convert(cv, in, &count, dst, room, &full);
      if (r > room) __builtin_trap();
      r = cv_convert(cv, terminated.data(), nullptr, dst, room, &full);
      if (r > room) __builtin_trap();
      free(dst);
      char *text = static_cast<char *>(malloc(static_cast<size_t>(count + room)));
      memcpy(text, in, size);
      r = cv_convert_in_place(cv, text, &count, count + room, &full);
      if (r > count + room) __builtin_trap();
      free(text);
    }
    char *out = nullptr;
    int32_t n = cv_convert_alloc(cv, in, &count, &out);
    if (n >= 0 && out == nullptr) __builtin_trap();
    if (n >= 0 && cv != nullptr && n > cv_buffer_size(cv, in, &count) + 4) __builtin_trap();
    free(out);
    cv_converted_len(cv, terminated.data(), nullptr);
    cv_growbuf g{0, nullptr};
    n = cv_convert_growbuf(cv, in, &count, &g);
    if (n > g.capacity) __builtin_trap();
    free(g.bytes);
  }
  return 0;
}
